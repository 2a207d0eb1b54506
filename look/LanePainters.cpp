#include "look/LanePainters.h"

#include "look/Fonts.h"
#include "look/PaintHelpers.h"
#include "look/PlateSet.h"
#include "look/SurfacePainters.h"

#include <cmath>
#include <utility>
#include <vector>

namespace tandel::look
{

using paint::drawable;
using paint::hLine;
using paint::ink;
using plates::Which;

namespace
{

/** One well's recipe: its plate and veil, its fallback gradient, its edge lines and outline. */
struct WellLook
{
    Which plate;
    juce::Colour veil;
    juce::Colour top, bottom;
    std::vector<std::pair<double, juce::Colour>> stops;
    float insetOfRadius;   // the edge lines stop this many corner radii from each side
    juce::Colour topLine;
    float topLineY, topLineThickness;      // from the top
    juce::Colour bottomLine;
    float bottomLineY, bottomLineThickness;   // from the bottom
    juce::Colour outline;
};

void well (juce::Graphics& g, juce::Rectangle<float> area, float cornerRadius, const PlateSet& set, const WellLook& look)
{
    const float r = paint::cornerFor (area, cornerRadius);
    const auto& plate = set[look.plate];
    if (plate.isValid())
    {
        drawCover (g, plate, area, r);
        g.setColour (look.veil);
        g.fillRoundedRectangle (area, r);
    }
    else
    {
        juce::ColourGradient fill = juce::ColourGradient::vertical (look.top, area.getY(), look.bottom, area.getBottom());
        for (const auto& [at, colour] : look.stops)
            fill.addColour (at, colour);
        g.setGradientFill (fill);
        g.fillRoundedRectangle (area, r);
    }

    {
        // The top line is 2.4 pixels thick: in a shallower well it would paint below it.
        juce::Graphics::ScopedSaveState saved (g);
        g.reduceClipRegion (area.getSmallestIntegerContainer().getIntersection (g.getClipBounds()));
        const float inset = look.insetOfRadius * r;
        g.setColour (look.topLine);
        hLine (g, area.getX() + inset, area.getRight() - inset, area.getY() + look.topLineY, look.topLineThickness);
        g.setColour (look.bottomLine);
        hLine (g, area.getX() + inset, area.getRight() - inset, area.getBottom() - look.bottomLineY, look.bottomLineThickness);
    }
    g.setColour (look.outline);
    paint::outlineRounded (g, area.reduced (0.5f), r, 1.0f);
}

/** The rectangle a column band takes, its top at `mid - high * half`. */
juce::Rectangle<float> band (float x, float mid, float half, float width, float high, float depth, float minimum)
{
    return { x, mid - high * half, width, juce::jmax (minimum, depth * half) };
}

float clampedSample (float v, float lo, float hi)
{
    return juce::jlimit (lo, hi, paint::orZero (v));
}

void meterColumn (juce::Graphics& g, float c, float bw, float sT, float sB, float span, float level, float peak)
{
    const float left = c - bw / 2.0f;
    g.setColour (ink (juce::Colour (0xff26190e), 0.85f));
    paint::fillRounded (g, { left, sT, bw, span }, 1.5f);

    const float f = juce::jmin (span, paint::unitOrZero (level) * span);
    if (f > 0.0f)
    {
        g.setGradientFill (juce::ColourGradient (amberLit.brighter (0.04f), left, sT, amberLit.darker (0.18f), left, sB, false));
        paint::fillRounded (g, { left, sT + span - f, bw, f }, 1.5f);
    }

    const float k = paint::orZero (peak);
    if (k > 0.01f)
    {
        g.setColour (k > 0.97f ? mine : amberLit.brighter (0.35f));
        g.fillRect (juce::Rectangle<float> (left, sB - juce::jmin (1.0f, k) * span - 2.0f, bw, 2.0f));
    }
}

} // namespace

//==============================================================================
void laneSlot (juce::Graphics& g, juce::Rectangle<float> area, float cornerRadius, const PlateSet& set)
{
    if (! drawable (area))
        return;
    well (g, area, cornerRadius, set,
          { Which::slotLane, ink (juce::Colour (0xff0d1013), 0.42f), juce::Colour (0xff07080a), juce::Colour (0xff1c2126),
            { { 0.18, juce::Colour (0xff0d1013) }, { 0.85, juce::Colour (0xff161a1e) } }, 1.0f,
            ink (juce::Colours::black, 0.92f), 1.2f, 2.4f, ink (juce::Colours::white, 0.13f), 0.8f, 1.6f,
            ink (juce::Colours::black, 0.6f) });
}

void namePlate (juce::Graphics& g, juce::Rectangle<float> area, float cornerRadius, const PlateSet& set)
{
    if (! drawable (area))
        return;
    const float r = paint::cornerFor (area, cornerRadius);
    const float x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();
    g.setColour (ink (juce::Colours::black, 0.2f));
    g.fillRoundedRectangle ({ x - 3.0f, y + 1.0f, w + 6.0f, h + 6.0f }, r + 3.0f);
    g.setColour (ink (juce::Colours::black, 0.4f));
    g.fillRoundedRectangle ({ x - 1.2f, y + 1.3f, w + 2.4f, h + 2.4f }, r + 1.0f);
    well (g, area, r, set,
          { Which::plateName, ink (juce::Colour (0xff0a0d10), 0.3f), juce::Colour (0xff0a0d10), juce::Colour (0xff1a1f24),
            { { 0.2, juce::Colour (0xff12161a) } }, 0.7f, ink (juce::Colours::black, 0.85f), 1.0f, 2.0f,
            ink (juce::Colours::white, 0.15f), 1.0f, 1.4f, ink (juce::Colours::black, 0.55f) });
}

void waveWell (juce::Graphics& g, juce::Rectangle<float> area, float cornerRadius, const PlateSet& set)
{
    if (! drawable (area))
        return;
    well (g, area, cornerRadius, set,
          { Which::wellWave, ink (juce::Colour (0xff030405), 0.55f), juce::Colour (0xff030405), juce::Colour (0xff0b0e11),
            { { 0.3, juce::Colour (0xff06080a) } }, 1.0f, ink (juce::Colours::black, 0.95f), 1.2f, 2.4f,
            ink (juce::Colours::white, 0.11f), 0.6f, 1.2f, ink (juce::Colours::black, 0.55f) });
}

void waveRibbon (juce::Graphics& g, juce::Rectangle<float> area, const std::vector<float>& peakLow,
                 const std::vector<float>& peakHigh, const std::vector<float>& bodyLow, const std::vector<float>& bodyHigh,
                 const WaveInk& colours, float alpha, float columnStep, float columnWidth)
{
    const size_t n = juce::jmin (peakLow.size(), peakHigh.size(), juce::jmin (bodyLow.size(), bodyHigh.size()));
    if (n < 2 || ! drawable (area) || area.getWidth() < 2.0f || area.getHeight() < 2.0f)
        return;
    const float x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();
    const float half = h / 2.0f, mid = y + half;
    alpha = paint::unitOrZero (alpha);
    // A column starting on the right edge is still drawn, and is wider than nothing.
    juce::Graphics::ScopedSaveState saved (g);
    g.reduceClipRegion (area.getSmallestIntegerContainer());

    // A step of zero, a negative one or NaN would stack every column on the left edge (or
    // walk left for ever): only the centre line then.
    if (columnWidth > 0.0f && std::isfinite (columnWidth) && columnStep > 0.0f && std::isfinite (columnStep))
    {
        // Columns cut to what can be seen: the framework fills a list of rectangles through a
        // table with a row for every pixel row the list spans, visible or not (a ribbon 900,000
        // pixels tall took seconds per paint).
        const auto visible = g.getClipBounds().toFloat();
        const auto add = [&visible] (juce::RectangleList<float>& list, juce::Rectangle<float> r)
        {
            r = r.getIntersection (visible);
            if (! r.isEmpty())
                list.addWithoutMerging (r);
        };
        juce::RectangleList<float> peaks, bodies;
        for (size_t j = 0; j < n; ++j)
        {
            const float X = x + (float) j * columnStep;
            if (X > area.getRight())
                break;
            const float lo = clampedSample (peakLow[j], -1.0f, 0.0f), hi = clampedSample (peakHigh[j], 0.0f, 1.0f);
            add (peaks, band (X, mid, half, columnWidth, hi, hi - lo, 0.8f));
            const float below = clampedSample (-paint::orZero (bodyLow[j]), 0.0f, 1.0f);
            const float above = clampedSample (bodyHigh[j], 0.0f, 1.0f);
            add (bodies, band (X, mid, half, columnWidth, above, above + below, 0.6f));
        }
        const auto gradient = [&] (juce::Colour top, juce::Colour middle, juce::Colour bottom)
        {
            juce::ColourGradient fill (top.withAlpha (alpha), x + w / 2.0f, y, bottom.withAlpha (alpha), x + w / 2.0f, area.getBottom(), false);
            fill.addColour (0.5, middle.withAlpha (alpha));
            return fill;
        };
        g.setGradientFill (gradient (colours.peakTop, colours.peakMiddle, colours.peakBottom));
        g.fillRectList (peaks);
        g.setGradientFill (gradient (colours.bodyTop, colours.bodyMiddle, colours.bodyBottom));
        g.fillRectList (bodies);
    }

    g.setColour (colours.centreLine.withAlpha (0.28f * alpha));
    g.fillRect (juce::Rectangle<float> (x, mid - 0.5f, w, 1.0f));
}

void meterWell (juce::Graphics& g, juce::Rectangle<float> area, float levelLeft, float levelRight, float peakLeft,
                float peakRight, const PlateSet& set)
{
    if (! drawable (area))
        return;
    const float x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();
    // The scale's numbers and ticks take 34 pixels across: a narrower well cuts them off
    // rather than painting beside itself.
    juce::Graphics::ScopedSaveState saved (g);
    g.reduceClipRegion (area.getSmallestIntegerContainer());
    recess (g, area, 9.0f, set);
    g.setColour (ink (juce::Colours::white, 0.45f));
    hLine (g, x + 9.0f, area.getRight() - 9.0f, area.getBottom() - 1.2f, 1.6f);

    const auto& glass = set[Which::glassWell];
    if (glass.isValid())
    {
        const juce::Rectangle<float> pane (x + 1.5f, y + 1.5f, juce::jmax (0.0f, w - 3.0f), juce::jmax (0.0f, h - 3.0f));
        drawCover (g, glass, pane, 8.0f, 0.55f);
        if (drawable (pane))
        {
            juce::Graphics::ScopedSaveState inPane (g);
            g.reduceClipRegion (paint::roundedOutline (pane, 8.0f));
            g.setColour (ink (juce::Colour (0xff100c07), 0.55f));
            g.fillRoundedRectangle (pane, paint::cornerFor (pane, 8.0f));
        }
    }

    const float pad = 0.045f * h, top = y + pad, usable = juce::jmax (0.0f, h - 2.0f * pad);
    const float unitH = juce::jmin (usable, 13.0f);
    const float sT = top + 6.0f, sB = top + usable - unitH - 5.0f, span = sB - sT;
    const float cx = x + w / 2.0f;

    // Below about 27 pixels the scale has no room: its span would turn negative and draw the
    // bars upside down.
    if (span > 0.0f)
    {
        g.setFont (font (8.5f));
        for (int i = 0; i < 8; ++i)
        {
            const float yi = sT + (float) i * span / 7.0f;
            paint::captionIn (g, i == 0 ? juce::String ("0") : juce::String ((int) kMeterScaleDb[i]),
                              { juce::roundToInt (cx - 13.0f), juce::roundToInt (yi - 5.0f), 26, 10 }, juce::Justification::centred,
                              ink (gold, meterTextAlpha));
            g.setColour (ink (gold, 0.28f));
            g.fillRect (juce::Rectangle<float> (cx - 17.0f, yi - 0.5f, 3.0f, 1.0f));
            g.fillRect (juce::Rectangle<float> (cx + 14.0f, yi - 0.5f, 3.0f, 1.0f));
        }
        paint::captionIn (g, "dB", juce::Rectangle<float> (x, top + usable - unitH, w, unitH).toNearestInt(), juce::Justification::centred,
                          ink (gold, meterTextAlpha));

        const float bw = 0.16f * w;
        meterColumn (g, x + 0.295f * w, bw, sT, sB, span, levelLeft, peakLeft);
        meterColumn (g, x + 0.705f * w, bw, sT, sB, span, levelRight, peakRight);
    }

    g.setColour (ink (juce::Colours::white, 0.05f));
    paint::fillRounded (g, { x + 2.0f, y + 2.0f, juce::jmax (0.0f, w - 4.0f), juce::jmin (juce::jmax (0.0f, h - 4.0f), 0.3f * h) }, 2.0f);
}

//==============================================================================
void laneSlot (juce::Graphics& g, juce::Rectangle<float> area, float cornerRadius)
{
    laneSlot (g, area, cornerRadius, embeddedPlates());
}

void namePlate (juce::Graphics& g, juce::Rectangle<float> area, float cornerRadius)
{
    namePlate (g, area, cornerRadius, embeddedPlates());
}

void waveWell (juce::Graphics& g, juce::Rectangle<float> area, float cornerRadius)
{
    waveWell (g, area, cornerRadius, embeddedPlates());
}

void meterWell (juce::Graphics& g, juce::Rectangle<float> area, float levelLeft, float levelRight, float peakLeft, float peakRight)
{
    meterWell (g, area, levelLeft, levelRight, peakLeft, peakRight, embeddedPlates());
}

} // namespace tandel::look
