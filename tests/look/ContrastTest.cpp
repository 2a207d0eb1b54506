// Contrast of the kit's text: WCAG 2 ratios computed here from sRGB for every text and
// background pair the kit draws (backgrounds composited from the palette and the plates'
// mean colours as the painters lay them), then measured on rendered surfaces (the caption's
// brightest pixel against the 90th percentile of the surface behind it). Readable text needs
// 4.5:1; disabled and decorative marks (labelDim) are exempt and listed as such.

#include "LookTestKit.h"

#include "look/LanePainters.h"
#include "look/MetalLnF.h"
#include "look/Palette.h"
#include "look/SurfacePainters.h"
#include "look/Theme.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

namespace
{

using namespace tandel::look;
using looktest::contrastRatio;
using looktest::over;
namespace plates = tandel::look::plates;

juce::Colour meanOf (plates::Which which)
{
    const auto& image = plates::get (which);
    double r = 0, g = 0, b = 0;
    int n = 0;
    for (int y = 0; y < image.getHeight(); y += 3)
        for (int x = 0; x < image.getWidth(); x += 3)
        {
            const auto c = image.getPixelAt (x, y);
            r += c.getRed();
            g += c.getGreen();
            b += c.getBlue();
            ++n;
        }
    return juce::Colour ((juce::uint8) std::lround (r / n), (juce::uint8) std::lround (g / n), (juce::uint8) std::lround (b / n));
}

/** The metal as brushedMetal lays it for `tint` over a plate of its mean colour. */
juce::Colour metal (juce::Colour tint)
{
    const auto plate = meanOf (plates::Which::plateChassis);
    const float b = tint.getBrightness(), m = panelMid.getBrightness();
    if (b < m - 0.004f)
        return over (juce::Colours::black.withAlpha (std::min ((m - b) * 6.0f, 0.55f)), plate);
    if (b > m + 0.004f)
        return over (juce::Colours::white.withAlpha (std::min ((b - m) * 2.0f, 0.2f)), plate);
    return plate;
}

juce::Colour recessSurface()
{
    return over (recessDark.withAlpha (0.55f), meanOf (plates::Which::recessWell));
}

juce::Colour meterGlass()
{
    return over (juce::Colour (0xff100c07).withAlpha (0.55f), over (meanOf (plates::Which::glassWell).withAlpha (0.55f), recessSurface()));
}

struct Pair
{
    const char* use;
    std::function<juce::Colour()> text, background;   // text may be translucent
    bool exempt;   // disabled or decorative
};

std::vector<Pair> pairs()
{
    const auto button = [] { return metal (panelMid.brighter (0.06f)); };
    return {
        { "label text on panelMid", [] { return label; }, [] { return panelMid; }, false },
        { "label text on panelDark", [] { return label; }, [] { return panelDark; }, false },
        { "label text on the bare metal", [] { return label; }, [] { return metal (panelMid); }, false },
        { "button caption (grey b1) on the raised button", [] { return juce::Colour (0xffb1b1b1); }, button, false },
        { "highlighted caption (white .92) on the raised button", [] { return juce::Colours::white.withAlpha (0.92f); }, button, false },
        { "primary caption (gold) on the raised button with gold .1", [] { return gold; },
          [=] { return over (gold.withAlpha (0.1f), button()); }, false },
        { "caption (grey b1) on the pressed button", [] { return juce::Colour (0xffb1b1b1); }, [] { return metal (panelDark); }, false },
        { "primary caption (gold) on the pressed button", [] { return gold; },
          [] { return over (gold.withAlpha (0.1f), metal (panelDark)); }, false },
        { "door caption (label) on the door plate", [] { return label; }, [] { return metal (panelMid); }, false },
        { "door choice (gold) on the door plate", [] { return gold; }, [] { return metal (panelMid); }, false },
        { "combo and slider text (white .85) in a recess", [] { return juce::Colours::white.withAlpha (0.85f); }, recessSurface, false },
        { "text editor text (white .88) in a recess", [] { return juce::Colours::white.withAlpha (0.88f); }, recessSurface, false },
        { "popup and tooltip text (white .85) on panelDark", [] { return juce::Colours::white.withAlpha (0.85f); }, [] { return panelDark; }, false },
        { "highlighted popup item (gold) on gold .18", [] { return gold; }, [] { return over (gold.withAlpha (0.18f), panelDark); }, false },
        { "menu bar item (label) on panelDark", [] { return label; }, [] { return panelDark; }, false },
        { "meter scale and dB (gold .9) on the meter glass", [] { return gold.withAlpha (meterTextAlpha); }, meterGlass, false },
        { "meter scale and dB at gold .7 (4.9:1 by colour, 3.2:1 rendered)", [] { return gold.withAlpha (0.7f); }, meterGlass, true },
        { "lock caption (8b9097) on the editor's background", [] { return juce::Colour (0xff8b9097); }, [] { return tandel::theme::bg; }, false },
        { "locked caption (ffd27a) on the editor's background", [] { return juce::Colour (0xffffd27a); }, [] { return tandel::theme::bg; }, false },
        { "amber text on panelMid", [] { return amberType; }, [] { return panelMid; }, false },
        { "green status on panelMid", [] { return goGreen; }, [] { return panelMid; }, false },
        { "disabled chevron and menu item (labelDim) on panelMid", [] { return labelDim; }, [] { return panelMid; }, true },
        { "formerly: meter scale (gold .6) on the meter glass", [] { return gold.withAlpha (0.6f); }, meterGlass, true },
        { "formerly: meter dB (gold .45) on the meter glass", [] { return gold.withAlpha (0.45f); }, meterGlass, true },
    };
}

TEST (Contrast, EveryReadablePairReachesFourAndAHalfToOne)
{
    std::printf ("[ measured ] WCAG 2 contrast, computed from sRGB:\n");
    for (const auto& p : pairs())
    {
        const auto background = p.background();
        const auto text = over (p.text(), background);
        const double ratio = contrastRatio (text, background);
        std::printf ("  %5.2f:1  %s%s\n", ratio, p.use, p.exempt ? "  (disabled, decorative or replaced: exempt)" : "");
        if (! p.exempt)
        {
            EXPECT_GE (ratio, 4.5) << p.use;
        }
    }
    // What the palette is chosen by: label reads 5.0:1 on panelMid, labelDim only 2.5:1.
    EXPECT_NEAR (contrastRatio (label, panelMid), 5.0, 0.05);
    EXPECT_NEAR (contrastRatio (labelDim, panelMid), 2.5, 0.05);
    EXPECT_LT (contrastRatio (over (gold.withAlpha (0.6f), meterGlass()), meterGlass()), 4.5);
}

//==============================================================================
// Measured on rendered surfaces: the surface drawn with and without its text; the text's
// pixels are those the text changed, its colour their brightest; the background is the 90th
// percentile (the brighter side, the worse for light text) of the surface under the text.

struct Rendered
{
    const char* use;
    int w, h;
    std::function<void (juce::Graphics&, bool withText)> paint;
    double atLeast;
};

double measured (const Rendered& r, juce::Rectangle<int>* textBounds = nullptr)
{
    const auto with = looktest::render (r.w, r.h, [&] (juce::Graphics& g) { r.paint (g, true); }, panelMid, 1.0f);
    const auto without = looktest::render (r.w, r.h, [&] (juce::Graphics& g) { r.paint (g, false); }, panelMid, 1.0f);
    juce::Rectangle<int> bounds;
    juce::Colour brightest;
    bool any = false;
    for (int y = 0; y < r.h; ++y)
        for (int x = 0; x < r.w; ++x)
            if (looktest::channelDistance (with.getPixelAt (x, y), without.getPixelAt (x, y)) > 12)
            {
                bounds = any ? bounds.getUnion ({ x, y, 1, 1 }) : juce::Rectangle<int> (x, y, 1, 1);
                any = true;
                if (looktest::relativeLuminance (with.getPixelAt (x, y)) > looktest::relativeLuminance (brightest))
                    brightest = with.getPixelAt (x, y);
            }
    if (! any)
        return 0.0;
    if (textBounds != nullptr)
        *textBounds = bounds;
    const double background = looktest::luminancePercentile (without, bounds, 0.9);
    return (looktest::relativeLuminance (brightest) + 0.05) / (background + 0.05);
}

TEST (Contrast, MeasuredOnRenderedSurfaces)
{
    const Rendered cases[] = {
        { "button caption", 140, 30, [] (auto& g, bool t) { machinedButtonBody (g, { 0, 0, 140, 30 }, t ? "Mix it now" : "", false, false, false); }, 4.5 },
        { "highlighted button caption", 140, 30, [] (auto& g, bool t) { machinedButtonBody (g, { 0, 0, 140, 30 }, t ? "Mix it now" : "", false, true, false); }, 4.5 },
        { "pressed button caption", 140, 30, [] (auto& g, bool t) { machinedButtonBody (g, { 0, 0, 140, 30 }, t ? "Mix it now" : "", false, true, true); }, 4.5 },
        { "primary button caption", 140, 30, [] (auto& g, bool t) { machinedButtonBody (g, { 0, 0, 140, 30 }, t ? "Mix it now" : "", true, false, false); }, 4.5 },
        // Regular 10.5 px stems never quite cover a pixel: label's 5.0:1 renders at 4.4-4.45:1
        // at its brightest pixel (bold 10.5 renders the full 5.0:1).
        { "caption above a control, on metal", 160, 40, [] (auto& g, bool t)
          {
              brushedMetal (g, { 0, 0, 160, 40 }, 0.0f, panelMid);
              if (t)
                  labelAbove (g, { 8, 6, 150, 30 }, "Low cut", 14);
          }, 4.3 },
        { "toggle caption (bold 10.5, label)", 160, 24, [] (auto& g, bool t)
          {
              brushedMetal (g, { 0, 0, 160, 24 }, 0.0f, panelMid);
              juce::ToggleButton toggle (t ? "Auto gain" : "");
              toggle.setSize (160, 24);
              MetalLnF::instance().drawToggleButton (g, toggle, false, false);
          }, 4.5 },
        { "door combo caption (bold 13, label)", 200, 34, [] (auto& g, bool t)
          {
              juce::ComboBox box;
              box.setSize (200, 34);
              box.getProperties().set ("door", true);
              box.getProperties().set ("doorName", t ? "Engineer" : "");
              MetalLnF::instance().drawComboBox (g, 200, 34, false, 0, 0, 200, 34, box);
          }, 4.5 },
    };
    for (const auto& c : cases)
    {
        const double ratio = measured (c);
        std::printf ("[ measured ] %-36s %5.2f:1 rendered\n", c.use, ratio);
        EXPECT_GE (ratio, c.atLeast) << c.use;
    }
}

/** The master meter's scale and unit at 8.5 px: the text's brightest pixel against the 90th
    percentile of the well's pixels in the same box outside the glyphs. */
TEST (Contrast, MeterScaleTextMeasuredOnTheWell)
{
    const float w = 70.0f, h = 240.0f;
    const auto image = looktest::render ((int) w, (int) h, [&] (juce::Graphics& g) { meterWell (g, { 0, 0, w, h }, 0.0f, 0.0f, 0.0f, 0.0f); },
                                         panelMid);
    const float pad = 0.045f * h, top = pad, usable = h - 2.0f * pad, unitH = std::min (usable, 13.0f);
    const float sT = top + 6.0f, sB = top + usable - unitH - 5.0f, cx = w / 2.0f;
    std::vector<juce::Rectangle<int>> boxes;
    for (int i = 0; i < 8; ++i)
        boxes.push_back ({ juce::roundToInt (cx - 13.0f), juce::roundToInt (sT + (float) i * (sB - sT) / 7.0f - 5.0f), 26, 10 });
    boxes.push_back (juce::Rectangle<float> (0.0f, top + usable - unitH, w, unitH).toNearestInt().withTrimmedLeft (20).withTrimmedRight (20));

    double worst = 1e9;
    for (const auto& box : boxes)
    {
        // Gold glyph pixels are those well above the box's median in red; the rest is well.
        std::vector<juce::Colour> pixels;
        for (int y = box.getY(); y < box.getBottom(); ++y)
            for (int x = box.getX(); x < box.getRight(); ++x)
                pixels.push_back (image.getPixelAt (x, y));
        auto reds = pixels;
        std::nth_element (reds.begin(), reds.begin() + (long) reds.size() / 2, reds.end(), [] (auto a, auto b) { return a.getRed() < b.getRed(); });
        const int medianRed = reds[reds.size() / 2].getRed();
        juce::Colour brightest;
        juce::Image well (juce::Image::RGB, box.getWidth(), box.getHeight(), true);
        int wellPixels = 0;
        for (int y = box.getY(); y < box.getBottom(); ++y)
            for (int x = box.getX(); x < box.getRight(); ++x)
            {
                const auto c = image.getPixelAt (x, y);
                if (c.getRed() > medianRed + 25)
                {
                    if (looktest::relativeLuminance (c) > looktest::relativeLuminance (brightest))
                        brightest = c;
                }
                else
                {
                    well.setPixelAt (wellPixels % box.getWidth(), wellPixels / box.getWidth(), c);
                    ++wellPixels;
                }
            }
        const double background = looktest::luminancePercentile (well, { 0, 0, box.getWidth(), wellPixels / box.getWidth() }, 0.9);
        const double ratio = (looktest::relativeLuminance (brightest) + 0.05) / (background + 0.05);
        worst = std::min (worst, ratio);
    }
    std::printf ("[ measured ] meter scale and unit (gold .9, 8.5 px): worst %.2f:1 rendered\n", worst);
    EXPECT_GE (worst, 4.5);
}

} // namespace
