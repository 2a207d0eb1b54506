/*
 * Draws a two-part pill and turns a mouse release on it into a choice: mouseUp stores the picked
 * half in `mine`, asks for a repaint and then reports the change, and paint reads `mine` back to
 * place the thumb and light the word.
 */
#include "app/IxoMineSwitch.h"

#include "look/Fonts.h"
#include "look/KitText.h"
#include "look/Palette.h"
#include "look/SurfacePainters.h"

namespace tandel::appshell
{

IxoMineSwitch::IxoMineSwitch() = default;

IxoMineSwitch::~IxoMineSwitch() = default;

void IxoMineSwitch::mouseEnter (const juce::MouseEvent&) { setMouseCursor (juce::MouseCursor::PointingHandCursor); }

void IxoMineSwitch::mouseUp (const juce::MouseEvent& e)
{
    if (! getLocalBounds().contains (e.getPosition()))
        return;
    // On a switch 101 wide the middle is 50.5, so x = 50 gives false and x = 51 gives true.
    const bool picked = sidePicked (e.getPosition().x, getWidth());
    if (picked == mine)
        return;
    // Stored before the callback runs, so a listener that reads `mine` sees the new value.
    mine = picked;
    repaint();
    if (onChange)
        onChange (mine);
}

void IxoMineSwitch::paint (juce::Graphics& g)
{
    const auto track = getLocalBounds().toFloat().reduced (1.0f);
    look::recess (g, track, track.getHeight() * 0.5f);

    auto inner = getLocalBounds().toFloat().reduced (3.0f);
    const auto left = inner.removeFromLeft (inner.getWidth() * 0.5f);
    const auto right = inner;
    const auto thumb = mine ? right : left;
    look::brushedMetal (g, thumb, thumb.getHeight() * 0.5f, look::panelMid.withMultipliedBrightness (1.06f));

    g.setFont (look::font (10.0f, true));
    look::drawText (g, "IXO", left, juce::Justification::centred, mine ? look::labelDim : look::gold);
    look::drawText (g, "MINE", right, juce::Justification::centred, mine ? look::mine : look::labelDim);
}

} // namespace tandel::appshell
