/*
 * Draws the two pieces the desk's panels share; a panel paints the plate first and the title line
 * after it, since the metal would cover text drawn earlier.
 */
#include "studio/window/DeskCard.h"

#include "look/Fonts.h"
#include "look/Palette.h"
#include "look/SurfacePainters.h"

namespace tandel::deskcard
{

void paintPlate (juce::Graphics& g, juce::Rectangle<int> card)
{
    if (card.isEmpty())
        return;
    juce::DropShadow (juce::Colours::black.withAlpha (0.75f), 34, { 0, 12 }).drawForRectangle (g, card);
    look::brushedMetal (g, card.toFloat(), 10.0f, look::panelDark);
    g.setColour (look::gold.withAlpha (0.22f));
    // Inset by 1 with a corner of 9, the rim runs parallel to the plate's own corner of 10.
    g.drawRoundedRectangle (card.toFloat().reduced (1.0f), 9.0f, 1.0f);
}

void paintTitleLine (juce::Graphics& g, juce::Rectangle<int> area, const juce::String& title, const juce::String& tail)
{
    if (area.isEmpty())
        return;
    juce::AttributedString line;
    line.setJustification (juce::Justification::centredLeft);
    line.setWordWrap (juce::AttributedString::none);
    line.append (title, look::font (15.0f, true), look::gold);
    line.append (tail, look::font (11.5f), look::label);
    // Restores the caller's clip on return, so the cut to `area` does not affect later painting.
    juce::Graphics::ScopedSaveState keep (g);
    g.reduceClipRegion (area);
    line.draw (g, area.toFloat());
}

} // namespace tandel::deskcard
