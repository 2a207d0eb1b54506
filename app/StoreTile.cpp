/*
 * Paints a store tile as a lit or unlit door plate with a title, a subtitle and an optional
 * ownership mark. boxes() is the one source of the text positions: paintButton() uses it directly
 * and ownedArea() cuts the mark's place from what it leaves over.
 */
#include "app/StoreTile.h"

#include "look/Fonts.h"
#include "look/KitText.h"
#include "look/Palette.h"
#include "look/SurfacePainters.h"

namespace tandel::appshell
{

StoreTile::StoreTile() : juce::Button ({}) {}

StoreTile::~StoreTile() = default;

float StoreTile::glowFor (bool isVariant, bool highlighted, bool down)
{
    // Tested first, so a pressed variant also dims to 0.7.
    if (down)
        return 0.7f;
    return highlighted && ! isVariant ? 1.2f : 0.85f;
}

StoreTile::Boxes StoreTile::boxes() const
{
    // 24 in from the sides, 20 from the top; each row takes at most what is left.
    auto inner = getLocalBounds().withTrimmedLeft (juce::jmin (24, getWidth() / 2)).withTrimmedRight (juce::jmin (24, getWidth() / 2));
    inner = inner.withTrimmedTop (juce::jmin (20, inner.getHeight()));
    Boxes b;
    // On a 200 by 100 product tile the title takes y 20 to 40, the subtitle 42 to 58, and the
    // rest, 58 to 100, is left for the mark.
    b.title = inner.removeFromTop (juce::jmin (variant ? 34 : 20, inner.getHeight()));
    inner.removeFromTop (juce::jmin (2, inner.getHeight()));
    b.subtitle = inner.removeFromTop (juce::jmin (16, inner.getHeight()));
    b.owned = inner;
    return b;
}

juce::Rectangle<int> StoreTile::ownedArea() const
{
    if (! owned)
        return {};
    const auto area = boxes().owned;
    // The bottom 18 px, at most 70 wide: in that same tile x 24 to 94, y 82 to 100. A lower box is
    // used whole.
    return area.withTop (juce::jmax (area.getY(), area.getBottom() - 18)).withWidth (juce::jmin (area.getWidth(), 70));
}

void StoreTile::mouseEnter (const juce::MouseEvent& e)
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    juce::Button::mouseEnter (e);
}

void StoreTile::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    look::door (g, getLocalBounds().toFloat(), ! variant, glowFor (variant, highlighted, down));
    const auto b = boxes();

    g.setFont (look::font (15.0f, true));
    look::drawFittedText (g, title, b.title, juce::Justification::centredLeft, variant ? look::label : look::gold, 2);
    g.setFont (look::font (11.5f));
    look::drawFittedText (g, subtitle, b.subtitle, juce::Justification::centredLeft, look::label, 1);
    if (owned)
    {
        g.setFont (look::font (13.0f, true));
        look::drawText (g, "OWNED", ownedArea(), juce::Justification::bottomLeft, look::mine);
    }
}

} // namespace tandel::appshell
