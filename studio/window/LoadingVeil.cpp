// The loading veil's card. Reads nothing of the desk; no timer.
#include "studio/window/LoadingVeil.h"

#include "look/Fonts.h"
#include "look/Palette.h"

namespace tandel
{

StudioWindow::LoadingVeil::LoadingVeil (const juce::String& text) : message (text)
{
    setInterceptsMouseClicks (true, true);
    // Keeps the veil above ordinary siblings that are added to the desk after it.
    setAlwaysOnTop (true);
}

void StudioWindow::LoadingVeil::paint (juce::Graphics& g)
{
    // The alpha of 0xe6 is 230 of 255, so about a tenth of the desk still shows through.
    g.fillAll (juce::Colour (0xe60a0a0c));
    const auto c = getLocalBounds().getCentre();
    // A fixed 420 x 132 around the centre, 210 and 66 being the halves; it does not shrink with
    // the window.
    const juce::Rectangle<float> card ((float) c.x - 210.0f, (float) c.y - 66.0f, 420.0f, 132.0f);
    g.setColour (look::panelMid);
    g.fillRoundedRectangle (card, 12.0f);
    g.setColour (look::seam);
    g.drawRoundedRectangle (card, 12.0f, 1.2f);
    // The three texts hang from the card's corner in whole pixels, so they move with it.
    const int x = (int) card.getX(), y = (int) card.getY();
    g.setColour (look::gold);
    g.setFont (look::font (12.0f, true));
    g.drawText ("QUORVEN", x, y + 16, 420, 14, juce::Justification::centred, true);
    g.setColour (look::mine);
    g.setFont (look::font (17.0f, true));
    g.drawText (message, x, y + 46, 420, 22, juce::Justification::centred, true);
    g.setColour (look::label);
    g.setFont (look::font (12.5f));
    g.drawText ("One moment - the desk answers as soon as this is done.", x, y + 76, 420, 18,
                juce::Justification::centred, true);
}

} // namespace tandel
