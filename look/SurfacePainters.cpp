#include "look/SurfacePainters.h"

#include "look/Fonts.h"
#include "look/MeterParts.h"
#include "look/PaintHelpers.h"
#include "look/Palette.h"
#include "look/PlateSet.h"

#include <cmath>

namespace tandel::look
{

using paint::cornerFor;
using paint::drawable;
using paint::hLine;
using paint::ink;
using plates::Which;

namespace
{

/** The edge lines every metal surface ends with: a light line along the top and a dark one
    along the bottom, between the rounded corners. */
void edgeLines (juce::Graphics& g, juce::Rectangle<float> area, float r, juce::Colour top, juce::Colour bottom)
{
    if (area.getHeight() < 1.0f)
        return;   // each line is a pixel high: a thinner surface has no room for them
    g.setColour (top);
    hLine (g, area.getX() + r, area.getRight() - r, area.getY() + 0.5f, 1.0f);
    g.setColour (bottom);
    hLine (g, area.getX() + r, area.getRight() - r, area.getBottom() - 0.5f, 1.0f);
}

/** One-pixel hairlines across the area at rows y + 1, y + 3, ... (each truncated to a whole
    row) while the row is above the bottom; only the rows inside the clip are visited. */
void hairlines (juce::Graphics& g, juce::Rectangle<float> area)
{
    const auto clip = g.getClipBounds().toFloat().getIntersection (area);
    if (clip.isEmpty())
        return;
    const float first = area.getY() + 1.0f;
    const float skipped = std::floor (juce::jmax (0.0f, clip.getY() - 1.0f - first) / 2.0f);
    for (float row = first + 2.0f * skipped; row < area.getBottom() && row < clip.getBottom() + 1.0f; row += 2.0f)
    {
        const auto line = juce::Rectangle<float> (area.getX(), std::trunc (row), area.getWidth(), 1.0f).getIntersection (area);
        if (! line.isEmpty())
            g.fillRect (line);
    }
}

/** Clips `g` to `area` (a pixel wider each side, for a display scale that puts its edges
    between two physical pixels) while a painter that draws only inside it runs. The framework
    builds every filled or stroked shape's table over all the rows of the clip, and a window's
    own paint clips to the whole window: inside the area the tables span its rows alone. What
    is drawn does not change. */
struct ClippedTo
{
    ClippedTo (juce::Graphics& context, juce::Rectangle<float> area) : saved (context)
    {
        context.reduceClipRegion (area.getSmallestIntegerContainer().expanded (1));
    }
    juce::Graphics::ScopedSaveState saved;
};

} // namespace

//==============================================================================
void brushedMetal (juce::Graphics& g, juce::Rectangle<float> area, float cornerRadius, juce::Colour tint, const PlateSet& set)
{
    if (! drawable (area))
        return;
    const ClippedTo inside (g, area);
    const float r = cornerFor (area, cornerRadius);
    const auto& plate = set[Which::plateChassis];
    if (plate.isValid())
    {
        drawCover (g, plate, area, r);
        const float b = tint.getBrightness(), m = panelMid.getBrightness();
        if (b < m - 0.004f)
        {
            g.setColour (ink (juce::Colours::black, juce::jlimit (0.0f, 0.55f, (m - b) * 6.0f)));
            g.fillRoundedRectangle (area, r);
        }
        else if (b > m + 0.004f)
        {
            g.setColour (ink (juce::Colours::white, juce::jmin ((b - m) * 2.0f, 0.2f)));
            g.fillRoundedRectangle (area, r);
        }
    }
    else
    {
        g.setGradientFill (juce::ColourGradient::vertical (tint.brighter (0.1f), area.getY(), tint.darker (0.16f), area.getBottom()));
        g.fillRoundedRectangle (area, r);
        g.setColour (ink (juce::Colours::white, 0.013f));
        hairlines (g, area);
    }
    edgeLines (g, area, r, ink (juce::Colours::white, 0.16f), ink (juce::Colours::black, 0.45f));
}

void recess (juce::Graphics& g, juce::Rectangle<float> area, float cornerRadius, const PlateSet& set)
{
    if (! drawable (area))
        return;
    const ClippedTo inside (g, area);
    const float r = cornerFor (area, cornerRadius);
    const auto& plate = set[Which::recessWell];
    if (plate.isValid())
    {
        drawCover (g, plate, area, r);
        g.setColour (ink (recessDark, 0.55f));
    }
    else
    {
        g.setColour (recessDark);
    }
    g.fillRoundedRectangle (area, r);
    edgeLines (g, area, r, ink (juce::Colours::black, 0.55f), ink (juce::Colours::white, 0.07f));
    g.setColour (ink (juce::Colours::black, 0.35f));
    paint::outlineRounded (g, area.reduced (0.5f), r, 1.0f);
}

void machinedButtonBody (juce::Graphics& g, juce::Rectangle<float> area, const juce::String& caption,
                         bool primary, bool highlighted, bool down, const PlateSet& set)
{
    if (! drawable (area))
        return;
    // Its lines and rims have fixed insets and thicknesses: a button a pixel or two high
    // would carry them past its edges.
    juce::Graphics::ScopedSaveState saved (g);
    g.reduceClipRegion (area.getSmallestIntegerContainer());
    const auto b = area.reduced (0.5f);
    brushedMetal (g, b, 4.0f, down ? panelDark : panelMid.brighter (0.06f), set);

    g.setColour (ink (juce::Colours::white, down ? 0.1f : 0.3f));
    hLine (g, b.getX() + 4.0f, b.getRight() - 4.0f, b.getY() + 0.8f, 1.4f);
    g.setColour (ink (juce::Colours::black, 0.6f));
    hLine (g, b.getX() + 3.0f, b.getRight() - 3.0f, b.getBottom() - 0.6f, 1.4f);

    juce::Colour text;
    if (primary)
    {
        g.setColour (ink (gold, down ? 0.55f : (highlighted ? 0.95f : 0.8f)));
        paint::outlineRounded (g, b.reduced (0.5f), 4.0f, 1.2f);
        g.setColour (ink (gold, 0.1f));
        paint::fillRounded (g, b.reduced (1.0f), 4.0f);
        text = gold;
    }
    else
    {
        g.setColour (ink (juce::Colours::white, highlighted ? 0.16f : 0.09f));
        paint::outlineRounded (g, b.reduced (0.5f), 4.0f, 1.0f);
        text = highlighted ? ink (juce::Colours::white, 0.92f) : juce::Colour (0xffb1b1b1);
    }

    if (caption.isNotEmpty())
    {
        g.setFont (font (11.5f, true));
        paint::captionIn (g, caption.toUpperCase(), b.toNearestInt().getIntersection (area.getSmallestIntegerContainer()),
                          juce::Justification::centred, text);
    }
}

juce::Rectangle<int> labelAbove (juce::Graphics& g, juce::Rectangle<int> area, const juce::String& text, int height)
{
    const int h = juce::jmax (0, area.getHeight());
    const int lh = juce::jlimit (0, h, height);
    g.setFont (font (10.5f));
    paint::captionIn (g, text.toUpperCase(), { area.getX(), area.getY(), juce::jmax (0, area.getWidth()), lh },
                      juce::Justification::centredLeft, label);
    const int gap = juce::jmin (3, h - lh);
    return { area.getX(), area.getY() + lh + gap, juce::jmax (0, area.getWidth()), h - lh - gap };
}

void meterWell (juce::Graphics& g, juce::Rectangle<float> area, const PlateSet& set)
{
    if (! drawable (area))
        return;
    recess (g, area, 3.0f, set);

    const auto& glass = set[Which::glassWell];
    if (glass.isValid())
    {
        const juce::Rectangle<float> pane (area.getX() + 1.5f, area.getY() + 1.5f,
                                           juce::jmax (0.0f, area.getWidth() - 3.0f), juce::jmax (0.0f, area.getHeight() - 3.0f));
        drawCover (g, glass, pane, 2.5f, 0.85f);
    }
}

void meterFill (juce::Graphics& g, juce::Rectangle<float> area, float value, bool vertical)
{
    if (! drawable (area))
        return;
    const juce::Rectangle<float> inner (area.getX() + 2.0f, area.getY() + 2.0f,
                                        juce::jmax (0.0f, area.getWidth() - 4.0f), juce::jmax (0.0f, area.getHeight() - 4.0f));
    // An empty slider range hands a NaN proportion: it draws as an empty bar, not a full one.
    const float v = paint::unitOrZero (value);
    const auto bar = vertical ? inner.withTop (inner.getBottom() - juce::jmin (inner.getHeight(), v * inner.getHeight()))
                              : inner.withWidth (juce::jmin (inner.getWidth(), v * inner.getWidth()));
    if (drawable (bar))
    {
        g.setGradientFill (juce::ColourGradient (gold.brighter (0.25f), bar.getTopLeft(), gold.darker (0.3f), bar.getBottomRight(), false));
        paint::fillRounded (g, bar, 2.0f);
    }

    g.setColour (ink (juce::Colours::white, 0.05f));
    paint::fillRounded (g, inner.withHeight (juce::jmin (inner.getHeight(), 0.3f * area.getHeight())), 2.0f);
}

void meter (juce::Graphics& g, juce::Rectangle<float> area, float value, bool vertical, const PlateSet& set)
{
    meterWell (g, area, set);
    meterFill (g, area, value, vertical);
}

void door (juce::Graphics& g, juce::Rectangle<float> area, bool lit, float glow, const PlateSet& set)
{
    if (! drawable (area))
        return;
    if (! std::isfinite (glow))
        glow = 1.0f;
    // The opening's strokes straddle its edge: on a door a few pixels wide they would cross
    // the frame and paint outside the tile.
    juce::Graphics::ScopedSaveState saved (g);
    g.reduceClipRegion (area.getSmallestIntegerContainer());
    brushedMetal (g, area, 10.0f, panelDark, set);

    const float m = juce::jmin (0.06f * area.getWidth(), 14.0f);
    const auto opening = area.reduced (m);
    if (! drawable (opening))
        return;
    g.setColour (juce::Colour (0xff09090b));
    paint::fillRounded (g, opening, 8.0f);

    if (! lit)
    {
        juce::Path dashed;
        const float dashes[] = { 5.0f, 4.0f };
        juce::PathStrokeType (1.0f).createDashedStroke (dashed, paint::roundedOutline (opening, 8.0f), dashes, 2);
        g.setColour (ink (juce::Colours::white, 0.1f));
        g.fillPath (dashed);
        return;
    }

    const auto& plate = set[Which::doorInner];
    if (plate.isValid())
    {
        {
            juce::Graphics::ScopedSaveState inOpening (g);
            g.reduceClipRegion (paint::roundedOutline (opening, 8.0f));
            const float corner = juce::jlimit (8.0f, 64.0f, 0.2f * juce::jmin (opening.getWidth(), opening.getHeight()));
            // The corner pieces are a quarter of the plate's shorter side at every copy, so
            // a halved copy keeps the proportions while sampling closer to the screen's size.
            const auto& full = plate.image();
            const float pieceScale = corner * g.getInternalContext().getPhysicalPixelScaleFactor()
                                   / (float) (juce::jmin (full.getWidth(), full.getHeight()) / 4);
            plates::nineSlice (g, plate.forScale (pieceScale), opening, corner);
            if (glow < 0.999f)
            {
                g.setColour (ink (juce::Colours::black, (1.0f - glow) * 0.7f));
                g.fillRect (opening);
            }
            else if (glow > 1.001f)
            {
                g.setColour (ink (gold, juce::jmin ((glow - 1.0f) * 0.7f, 0.22f)));
                g.fillRect (opening);
            }
        }
        g.setColour (ink (gold, juce::jlimit (0.0f, 0.95f, 0.55f * glow)));
        paint::outlineRounded (g, opening.reduced (0.5f), 8.0f, 1.2f);
    }
    else
    {
        for (int k = 0; k < 6; ++k)
        {
            g.setColour (ink (gold, glow * (0.02f + 0.055f * (float) k / 6.0f)));
            paint::outlineRounded (g, opening.reduced (9.0f - 1.5f * (float) k), 8.0f, 2.4f);
        }
        g.setColour (ink (gold, 0.85f * glow));
        paint::outlineRounded (g, opening.reduced (0.5f), 8.0f, 1.4f);
        const auto inner = opening.reduced (1.0f);
        if (drawable (inner))
        {
            g.setGradientFill (juce::ColourGradient::vertical (ink (gold, 0.1f * glow), inner.getBottom(),
                                                               juce::Colours::transparentBlack, inner.getY()));
            paint::fillRounded (g, inner, 8.0f);
        }
    }
}

//==============================================================================
void brushedMetal (juce::Graphics& g, juce::Rectangle<float> area, float cornerRadius, juce::Colour tint)
{
    brushedMetal (g, area, cornerRadius, tint, embeddedPlates());
}

void groove (juce::Graphics& g, int x0, int x1, int y)
{
    if (x1 <= x0)
        return;
    g.setColour (juce::Colours::black.withAlpha (0.5f));
    g.fillRect (x0, y, x1 - x0, 1);
    g.setColour (juce::Colours::white.withAlpha (0.05f));
    g.fillRect (x0, y + 1, x1 - x0, 1);
}

void recess (juce::Graphics& g, juce::Rectangle<float> area, float cornerRadius)
{
    recess (g, area, cornerRadius, embeddedPlates());
}

void machinedButtonBody (juce::Graphics& g, juce::Rectangle<float> area, const juce::String& caption,
                         bool primary, bool highlighted, bool down)
{
    machinedButtonBody (g, area, caption, primary, highlighted, down, embeddedPlates());
}

void meter (juce::Graphics& g, juce::Rectangle<float> area, float value, bool vertical)
{
    meter (g, area, value, vertical, embeddedPlates());
}

void meterWell (juce::Graphics& g, juce::Rectangle<float> area)
{
    meterWell (g, area, embeddedPlates());
}

void door (juce::Graphics& g, juce::Rectangle<float> area, bool lit, float glow)
{
    door (g, area, lit, glow, embeddedPlates());
}

} // namespace tandel::look

namespace tandel
{

void drawPadlock (juce::Graphics& g, juce::Rectangle<float> area, bool locked, juce::Colour colour)
{
    if (! look::paint::drawable (area))
        return;
    const float x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();
    const float hb = 0.52f * h, yb = y + h - hb;
    const float ax = x + 0.22f * w, aw = 0.56f * w, at = y + (locked ? 0.1f : 0.02f) * h, ah = 0.95f * hb;

    juce::Path shackle;
    shackle.addCentredArc (ax + aw * 0.5f, at + ah * 0.5f, aw * 0.5f, ah * 0.5f, 0.0f,
                           -juce::MathConstants<float>::halfPi, juce::MathConstants<float>::halfPi, true);
    shackle.startNewSubPath (ax, at + 0.45f * hb);
    shackle.lineTo (ax, yb);
    shackle.startNewSubPath (ax + aw, at + 0.45f * hb);
    shackle.lineTo (ax + aw, locked ? yb : yb - 0.5f * hb);
    g.setColour (colour);
    g.strokePath (shackle, juce::PathStrokeType (1.6f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

    look::paint::fillRounded (g, { x, yb, w, hb }, 2.2f);
    g.setColour (look::paint::ink (juce::Colours::black, 0.55f));
    g.fillEllipse (x + w / 2.0f - 1.5f, yb + hb / 2.0f - 1.0f, 3.0f, 3.0f);
}

} // namespace tandel
