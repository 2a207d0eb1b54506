/*
 * Paints a large door-shaped button from its public texts and lit flag. paintButton draws the
 * plate first, then the badge in the corner, then the title, subtitle and tagline as one
 * vertically centred block.
 */
#include "app/Door.h"

#include "look/Fonts.h"
#include "look/KitText.h"
#include "look/Palette.h"
#include "look/SurfacePainters.h"

namespace tandel::appshell
{

Door::Door() : juce::Button ({}) {}

Door::~Door() = default;

float Door::glowFor (bool isLit, bool highlighted, bool down)
{
    // Tested first, so a press overrides the hover glow.
    if (down)
        return 0.7f;
    return highlighted && isLit ? 1.25f : 1.0f;
}

// A width of 300 gives 30; a width of 100 gives 18.
int Door::marginFor (int width) { return juce::jmax (18, width / 10); }

float Door::blockHeight() const
{
    // The 18 and 16 must match the row heights paintButton removes, or the block sits off centre.
    // With all three texts and the default title: 24 + 18 + 16 = 58.
    return titleSize + (subtitle.isNotEmpty() ? 18.0f : 0.0f) + (tagline.isNotEmpty() ? 16.0f : 0.0f);
}

void Door::mouseEnter (const juce::MouseEvent& e)
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    juce::Button::mouseEnter (e);
}

void Door::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto bounds = getLocalBounds();
    look::door (g, bounds.toFloat(), lit, glowFor (lit, highlighted, down));

    const int m = marginFor (getWidth());
    // Capped at half of each dimension so the insets cannot cross: a door 30 wide uses 15, not 18.
    const auto inner = bounds.reduced (juce::jmin (m, getWidth() / 2), juce::jmin (m, getHeight() / 2));

    if (badge.isNotEmpty())
    {
        g.setFont (look::font (10.0f, true));
        look::drawText (g, badge, bounds.reduced (24, 22), juce::Justification::topRight, look::label);
    }

    // When space is short the last rows shrink: 50 pixels for a block of 58 leaves the tagline 8.
    const float block = juce::jmin (blockHeight(), (float) inner.getHeight());
    auto rest = juce::Rectangle<float> ((float) inner.getX(), (float) inner.getY() + ((float) inner.getHeight() - block) * 0.5f,
                                        (float) inner.getWidth(), block);

    g.setFont (look::font (titleSize, true));
    look::drawText (g, title, rest.removeFromTop (titleSize), juce::Justification::centred, lit ? look::gold : look::labelDim);
    if (subtitle.isNotEmpty())
    {
        g.setFont (look::font (11.0f));
        look::drawText (g, subtitle, rest.removeFromTop (18.0f), juce::Justification::centred, lit ? look::label : look::labelDim);
    }
    if (tagline.isNotEmpty())
    {
        g.setFont (look::font (10.5f));
        look::drawText (g, tagline, rest.removeFromTop (16.0f), juce::Justification::centred, look::label);
    }
}

} // namespace tandel::appshell
