/*
 * Paints one selectable card from three public values, the title, the description and the selected
 * flag, and turns a mouse release into a call of onClick. paint() works out its positions from the
 * current bounds on each call: first the plate, then the icon tile, then the texts to the right of
 * the tile. Nothing here repaints when a value changes, so whoever sets one must ask for the
 * repaint.
 */
#include "app/SoundCard.h"

#include "app/HouseNames.h"
#include "look/Fonts.h"
#include "look/KitText.h"
#include "app/TradePageStyle.h"

namespace tandel::appshell
{

namespace
{
    const juce::Colour& kText = appshell::style::text;
    const juce::Colour& kDim = appshell::style::dim;
    // A reference, so the value is read from the style when the card paints instead of being
    // copied at start-up.
    const juce::Colour& kGold = appshell::style::gold;
} // namespace

void SoundCard::paint (juce::Graphics& g)
{
    const auto b = getLocalBounds().toFloat();
    // Half a pixel in, so the 1 px outline centred on this edge stays inside the bounds instead of
    // losing its outer half.
    const auto plate = b.reduced (0.5f);
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff1d222a), 0.0f, b.getY(), juce::Colour (0xff141820), 0.0f, b.getBottom(), false));
    g.fillRoundedRectangle (plate, 13.0f);
    g.setColour (selected ? kGold : juce::Colour (0x16ffffff));
    g.drawRoundedRectangle (plate, 13.0f, selected ? 1.8f : 1.0f);
    if (selected)
    {
        g.setColour (kGold);
        g.fillPath (sparkle (b.getRight() - 16.0f, b.getY() + 16.0f, 6.0f, 2.6f));
    }

    // The icon tile: 40 square at most the height less 26, 13 in from the left, centred.
    const float side = juce::jmax (0.0f, juce::jmin (40.0f, b.getHeight() - 26.0f));
    // At height 80 the tile is 40 square from y 20; at height 50 it is 24 square from y 13; at 26
    // or less its side is 0.
    const juce::Rectangle<float> tile (13.0f, (b.getHeight() - side) * 0.5f, side, side);
    const auto base = selected ? juce::Colour (0xffe8a33d) : juce::Colour (0xff565b66);
    g.setGradientFill (juce::ColourGradient (base.brighter (0.45f), tile.getX() + 12.0f, tile.getY() + 10.0f, base.darker (0.5f),
                                             tile.getRight(), tile.getBottom(), false));
    g.fillRoundedRectangle (tile, 11.0f);
    g.setColour (juce::Colour (0xdd1a1205));
    const auto c = tile.getCentre();
    if (selected)
        g.fillPath (sparkle (c.x, c.y, 10.5f, 4.2f));
    else
    {
        // A note: a head 9 by 7, a stem 2.4 by 15 from its right side, a flag 7 by 2.4 at the top.
        const float headX = c.x - 6.0f, headY = c.y + 2.0f;
        g.fillEllipse (headX, headY, 9.0f, 7.0f);
        // The stem's right edge meets the head's right edge, and its foot ends 3.5 down, at half
        // the head's height.
        const float stemX = headX + 9.0f - 2.4f, stemTop = headY + 3.5f - 15.0f;
        g.fillRect (stemX, stemTop, 2.4f, 15.0f);
        g.fillRect (stemX, stemTop, 7.0f, 2.4f);
    }

    // The title above the middle, the description under it in at most two lines.
    const float textX = tile.getRight() + 12.0f;
    const float textW = juce::jmax (0.0f, b.getWidth() - textX - 12.0f);
    // The title box ends 2 above this line and the description starts 1 below it, so the pair
    // stays centred at different card heights.
    const float mid = b.getCentreY();
    g.setFont (look::font (16.0f, true));
    look::drawText (g, title, juce::Rectangle<float> (textX, mid - 22.0f, textW, 20.0f), juce::Justification::bottomLeft,
                    selected ? kGold : kText, true);
    g.setFont (look::font (12.5f));
    look::drawFittedText (g, description, juce::Rectangle<float> (textX, mid + 1.0f, textW, 30.0f).toNearestInt(),
                          juce::Justification::topLeft, kDim, 2);
}

void SoundCard::mouseEnter (const juce::MouseEvent&) { setMouseCursor (juce::MouseCursor::PointingHandCursor); }

void SoundCard::mouseUp (const juce::MouseEvent& e)
{
    // JUCE sends the release to the component that was pressed even if the pointer has left it, so
    // dragging off the card cancels the click.
    if (onClick && getLocalBounds().contains (e.getPosition()))
        onClick();
}

} // namespace tandel::appshell
