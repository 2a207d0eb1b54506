// The surface painters against pixels computed here: the metal's tint step composited over a
// plate of one colour, meter bar heights, door shading, caption rows, the padlock's two
// states, and every painter kept inside its area at any size, position and display scale,
// with and without its plates.

#include "LookTestKit.h"

#include "look/LanePainters.h"
#include "look/Palette.h"
#include "look/SurfacePainters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

namespace
{

using namespace tandel::look;
using looktest::keyColour;
using looktest::over;

const juce::Colour plateGrey (0xff3c3c3c);

/** HSB brightness as the framework defines it: the largest channel. */
double brightnessOf (juce::Colour c)
{
    return std::max ({ c.getRed(), c.getGreen(), c.getBlue() }) / 255.0;
}

//==============================================================================
struct TintCase
{
    const char* name;
    juce::Colour tint;
};

class MetalTint : public ::testing::TestWithParam<TintCase>
{
};

TEST_P (MetalTint, OnlyDarkensOrLightensThePlateByTheBrightnessStep)
{
    const auto tint = GetParam().tint;
    const auto set = looktest::uniformPlates (plateGrey);
    const auto image = looktest::render (80, 50, [&] (juce::Graphics& g) { brushedMetal (g, { 10, 10, 60, 30 }, 4.0f, tint, set); });

    const double b = brightnessOf (tint), m = brightnessOf (panelMid);
    juce::Colour want = plateGrey;
    if (b < m - 0.004)
        want = over (juce::Colours::black.withAlpha ((float) std::clamp ((m - b) * 6.0, 0.0, 0.55)), plateGrey);
    else if (b > m + 0.004)
        want = over (juce::Colours::white.withAlpha ((float) std::min ((b - m) * 2.0, 0.2)), plateGrey);
    EXPECT_LE (looktest::channelDistance (image.getPixelAt (40, 25), want), 1) << image.getPixelAt (40, 25).toDisplayString (false)
                                                                                 << " want " << want.toDisplayString (false);
    // The tint never colours the plate.
    const auto c = image.getPixelAt (40, 25);
    EXPECT_TRUE (c.getRed() == c.getGreen() && c.getGreen() == c.getBlue());
    // Top edge line lighter, bottom darker than the middle.
    EXPECT_GT (image.getPixelAt (40, 10).getBrightness(), c.getBrightness());
    EXPECT_LT (image.getPixelAt (40, 39).getBrightness(), c.getBrightness());
}

INSTANTIATE_TEST_SUITE_P (Tints, MetalTint,
                          ::testing::Values (TintCase { "PanelMidShowsTheBarePlate", panelMid },
                                             TintCase { "WithinTheStepShowsTheBarePlate", juce::Colour (0xff1c1c22) },
                                             TintCase { "BlackDarkensAtMost055", juce::Colours::black },
                                             TintCase { "WhiteLightensAtMost02", juce::Colours::white },
                                             TintCase { "PanelDark", panelDark },
                                             TintCase { "RaisedButton", panelMid.brighter (0.06f) },
                                             TintCase { "SaturatedRed", juce::Colour (0xffc02020) }),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST (BrushedMetal, WithoutItsPlateAVerticalGradientWithFaintHairlines)
{
    const auto image = looktest::render (80, 50, [] (juce::Graphics& g)
    {
        brushedMetal (g, { 10, 10, 60, 30 }, 4.0f, panelMid, FixedPlates());
    });
    EXPECT_GT (image.getPixelAt (40, 13).getBrightness(), image.getPixelAt (40, 36).getBrightness());
    // Rows y + 1, y + 3, ... carry the white 0.013 hairline: a level or so above their neighbours.
    const int withLine = image.getPixelAt (40, 21).getRed(), without = image.getPixelAt (40, 22).getRed();
    EXPECT_GE (withLine - without, 0);
    EXPECT_LE (withLine - without, 4);
}

//==============================================================================
// Every painter stays inside its area, with and without its plates, at any size, position
// within a pixel and display scale.

using Painter = std::function<void (juce::Graphics&, juce::Rectangle<float>, const PlateSet&)>;

struct PainterCase
{
    const char* name;
    Painter paint;
    float overhangLeft = 0, overhangRight = 0, overhangTop = 0, overhangBottom = 0;   // what the design paints outside
};

std::vector<PainterCase> surfacePainters()
{
    return {
        { "BrushedMetal", [] (auto& g, auto a, auto& s) { brushedMetal (g, a, 6.0f, panelMid, s); } },
        { "BrushedMetalDark", [] (auto& g, auto a, auto& s) { brushedMetal (g, a, 40.0f, juce::Colours::black, s); } },
        { "Recess", [] (auto& g, auto a, auto& s) { recess (g, a, 4.0f, s); } },
        { "ButtonPrimaryDown", [] (auto& g, auto a, auto& s) { machinedButtonBody (g, a, "Mix it", true, false, true, s); } },
        { "ButtonPlain", [] (auto& g, auto a, auto& s) { machinedButtonBody (g, a, "A rather long caption", false, true, false, s); } },
        { "MeterVertical", [] (auto& g, auto a, auto& s) { meter (g, a, 0.7f, true, s); } },
        { "MeterHorizontalFull", [] (auto& g, auto a, auto& s) { meter (g, a, 1.5f, false, s); } },
        { "DoorLit", [] (auto& g, auto a, auto& s) { door (g, a, true, 1.25f, s); } },
        { "DoorUnlit", [] (auto& g, auto a, auto& s) { door (g, a, false, 1.0f, s); } },
        { "LaneSlot", [] (auto& g, auto a, auto& s) { laneSlot (g, a, 8.0f, s); } },
        { "WaveWell", [] (auto& g, auto a, auto& s) { waveWell (g, a, 8.0f, s); } },
        { "NamePlate", [] (auto& g, auto a, auto& s) { namePlate (g, a, 5.0f, s); }, 3.0f, 3.0f, 0.0f, 7.0f },
        { "MeterWell", [] (auto& g, auto a, auto& s) { meterWell (g, a, 0.8f, 0.5f, 1.0f, 0.6f, s); } },
    };
}

struct AreaCase
{
    const char* name;
    juce::Rectangle<float> area;
};

const AreaCase areas[] = {
    { "Typical", { 20.0f, 16.0f, 120.0f, 60.0f } },
    { "Fractional", { 20.3f, 16.6f, 61.5f, 33.2f } },
    { "Tall", { 30.0f, 10.0f, 24.0f, 120.0f } },
    { "ThreeByTwo", { 40.0f, 40.0f, 3.0f, 2.0f } },
    { "OneByOne", { 40.0f, 40.0f, 1.0f, 1.0f } },
    { "ZeroWide", { 40.0f, 40.0f, 0.0f, 30.0f } },
    { "ZeroByZero", { 40.0f, 40.0f, 0.0f, 0.0f } },
    { "NegativeSize", { 40.0f, 40.0f, -10.0f, 20.0f } },
};

class InsideItsArea : public ::testing::TestWithParam<int>
{
};

TEST_P (InsideItsArea, NothingIsPaintedOutside)
{
    const auto c = surfacePainters()[(size_t) GetParam()];
    for (const auto& [areaName, area] : areas)
        for (const float scale : { 1.0f, 2.0f })
            for (const bool withPlates : { true, false })
            {
                SCOPED_TRACE (std::string (areaName) + (scale > 1.0f ? " at scale 2" : " at scale 1") + (withPlates ? " with plates" : " drawn"));
                const auto& set = withPlates ? static_cast<const PlateSet&> (looktest::decodedPlates()) : static_cast<const PlateSet&> (FixedPlates());
                const auto image = looktest::render (160, 140, [&] (juce::Graphics& g) { c.paint (g, area, set); }, keyColour, scale);
                const auto changed = looktest::changedBounds (image, keyColour);
                if (area.getWidth() <= 0.0f || area.getHeight() <= 0.0f)
                {
                    EXPECT_TRUE (changed.isEmpty()) << changed.toString();
                    continue;
                }
                if (area.getWidth() >= 20.0f && area.getHeight() >= 20.0f)
                {
                    EXPECT_FALSE (changed.isEmpty());
                }
                if (changed.isEmpty())
                    continue;   // a button of one pixel has no body left inside its half-pixel inset
                const auto allowed = juce::Rectangle<float>::leftTopRightBottom (area.getX() - c.overhangLeft, area.getY() - c.overhangTop,
                                                                                 area.getRight() + c.overhangRight, area.getBottom() + c.overhangBottom)
                                         .transformedBy (juce::AffineTransform::scale (scale))
                                         .getSmallestIntegerContainer();
                EXPECT_TRUE (allowed.contains (changed)) << "painted " << changed.toString() << ", allowed " << allowed.toString();
            }
}

INSTANTIATE_TEST_SUITE_P (Painters, InsideItsArea, ::testing::Range (0, (int) surfacePainters().size()),
                          [] (const auto& info) { return std::string (surfacePainters()[(size_t) info.param].name); });

TEST (SmallAreas, AZeroWideRecessLightsNothing)
{
    // Its edge lines ran from x + r to right - r: for a 0-wide area, 8 pixels lit.
    for (const float r : { 0.0f, 4.0f, 9.0f })
    {
        const auto image = looktest::render (60, 40, [r] (juce::Graphics& g) { recess (g, { 30.0f, 10.0f, 0.0f, 20.0f }, r); });
        EXPECT_TRUE (looktest::changedBounds (image, keyColour).isEmpty()) << r;
    }
}

TEST (SmallAreas, EdgeLinesOfANarrowAreaStayInside)
{
    // 6 wide with corner 9: the lines from x + 9 to right - 9 would run backwards.
    const auto image = looktest::render (60, 40, [] (juce::Graphics& g) { recess (g, { 30.0f, 10.0f, 6.0f, 20.0f }, 9.0f, FixedPlates()); });
    EXPECT_EQ (looktest::changedBounds (image, keyColour), juce::Rectangle<int> (30, 10, 6, 20));
}

//==============================================================================
struct MeterCase
{
    const char* name;
    float value;
    double wantFraction;
};

class MeterHeight : public ::testing::TestWithParam<MeterCase>
{
};

int litRun (const juce::Image& image, bool vertical, int across, int from, int to)
{
    int lit = 0;
    for (int i = from; i < to; ++i)
    {
        const auto c = vertical ? image.getPixelAt (across, i) : image.getPixelAt (i, across);
        lit += c.getRed() > 100 && c.getRed() > c.getBlue() + 40 ? 1 : 0;
    }
    return lit;
}

TEST_P (MeterHeight, TheBarCoversItsShareOfTheInnerWell)
{
    const auto c = GetParam();
    for (const bool withPlates : { false, true })
    {
        const auto& set = withPlates ? static_cast<const PlateSet&> (looktest::decodedPlates()) : static_cast<const PlateSet&> (FixedPlates());
        // Vertical: inner well rows 12 .. 108 (96 high); horizontal: columns 12 .. 108.
        const auto up = looktest::render (40, 120, [&] (juce::Graphics& g) { meter (g, { 10, 10, 20, 100 }, c.value, true, set); });
        const auto across = looktest::render (120, 40, [&] (juce::Graphics& g) { meter (g, { 10, 10, 100, 20 }, c.value, false, set); });
        EXPECT_NEAR (litRun (up, true, 20, 0, 120), c.wantFraction * 96.0, 1.0) << withPlates;
        EXPECT_NEAR (litRun (across, false, 24, 0, 120), c.wantFraction * 96.0, 1.0) << withPlates;
        if (c.wantFraction > 0)
        {
            EXPECT_EQ (litRun (up, true, 20, 107, 108), 1);   // grows from the bottom
            EXPECT_EQ (litRun (across, false, 24, 12, 13), 1);   // and from the left
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Values, MeterHeight,
                          ::testing::Values (MeterCase { "NegativeIsEmpty", -0.5f, 0.0 }, MeterCase { "Zero", 0.0f, 0.0 },
                                             MeterCase { "Quarter", 0.25f, 0.25 }, MeterCase { "One", 1.0f, 1.0 },
                                             MeterCase { "AboveOneIsFull", 1.5f, 1.0 },
                                             // An empty slider range hands NaN, which a clamp passes: it showed a full bar.
                                             MeterCase { "NaNIsEmpty", std::numeric_limits<float>::quiet_NaN(), 0.0 },
                                             MeterCase { "InfinityIsFull", std::numeric_limits<float>::infinity(), 1.0 }),
                          [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
struct DoorCase
{
    const char* name;
    bool lit;
    float glow;
    juce::Colour shade;   // laid over the plate's colour at the opening's centre
};

class DoorShade : public ::testing::TestWithParam<DoorCase>
{
};

TEST_P (DoorShade, OpeningShowsThePlateShadedByTheGlow)
{
    const auto c = GetParam();
    const auto set = looktest::uniformPlates (plateGrey);
    const auto image = looktest::render (120, 180, [&] (juce::Graphics& g) { door (g, { 10, 10, 100, 160 }, c.lit, c.glow, set); });
    const auto want = c.lit ? over (c.shade, plateGrey) : juce::Colour (0xff09090b);
    EXPECT_LE (looktest::channelDistance (image.getPixelAt (60, 90), want), 1)
        << image.getPixelAt (60, 90).toDisplayString (false) << " want " << want.toDisplayString (false);
}

INSTANTIATE_TEST_SUITE_P (Glows, DoorShade,
                          ::testing::Values (DoorCase { "Resting", true, 1.0f, juce::Colours::transparentBlack },
                                             DoorCase { "Pressed", true, 0.7f, juce::Colours::black.withAlpha (0.3f * 0.7f) },
                                             DoorCase { "Hovered", true, 1.2f, gold.withAlpha (0.2f * 0.7f) },
                                             DoorCase { "BrightCapsAt022", true, 1.6f, gold.withAlpha (0.22f) },
                                             DoorCase { "NegativeDarkensFully", true, -1.0f, juce::Colours::black },
                                             DoorCase { "NaNIsResting", true, std::numeric_limits<float>::quiet_NaN(), juce::Colours::transparentBlack },
                                             DoorCase { "UnlitIgnoresTheGlow", false, 1.6f, {} },
                                             DoorCase { "UnlitIgnoresNaN", false, std::numeric_limits<float>::quiet_NaN(), {} }),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST (Door, UnlitShowsADashedEdge)
{
    const auto image = looktest::render (120, 180, [] (juce::Graphics& g) { door (g, { 10, 10, 100, 160 }, false, 1.0f, FixedPlates()); });
    // Along the opening's left edge (x = 16) light dashes alternate with gaps.
    int changes = 0;
    for (int y = 40; y < 140; ++y)
        changes += std::abs (image.getPixelAt (16, y).getRed() - image.getPixelAt (16, y + 1).getRed()) > 3 ? 1 : 0;
    EXPECT_GE (changes, 16);   // 100 rows of 9-pixel dash periods: about 22 edges
}

//==============================================================================
struct LabelCase
{
    const char* name;
    juce::Rectangle<int> area;
    int height;
    juce::Rectangle<int> wantLeft;
};

class LabelAbove : public ::testing::TestWithParam<LabelCase>
{
};

TEST_P (LabelAbove, LeavesTheAreaBelowTheCaptionAndAGap)
{
    const auto c = GetParam();
    juce::Rectangle<int> left;
    const auto image = looktest::render (140, 90, [&] (juce::Graphics& g) { left = labelAbove (g, c.area, "Tone", c.height); });
    EXPECT_EQ (left, c.wantLeft);
    const auto changed = looktest::changedBounds (image, keyColour);
    const int lh = std::clamp (c.height, 0, std::max (0, c.area.getHeight()));
    if (lh >= 8)
    {
        ASSERT_FALSE (changed.isEmpty());
        EXPECT_GE (changed.getY(), c.area.getY());
        EXPECT_LE (changed.getBottom(), c.area.getY() + lh);
        EXPECT_LE (changed.getX(), c.area.getX() + 2);   // left-aligned
    }
    else if (lh == 0)
    {
        EXPECT_TRUE (changed.isEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P (Rows, LabelAbove,
                          ::testing::Values (LabelCase { "Typical", { 10, 20, 100, 50 }, 14, { 10, 37, 100, 33 } },
                                             LabelCase { "TallerThanTheArea", { 10, 20, 100, 50 }, 60, { 10, 70, 100, 0 } },
                                             LabelCase { "TwoLeftGivesAGapOfTwo", { 10, 20, 100, 16 }, 14, { 10, 36, 100, 0 } },
                                             LabelCase { "ExactFit", { 10, 20, 100, 14 }, 14, { 10, 34, 100, 0 } },
                                             LabelCase { "ZeroHeightCaption", { 10, 20, 100, 30 }, 0, { 10, 23, 100, 27 } },
                                             LabelCase { "NegativeHeightIsZero", { 10, 20, 100, 30 }, -8, { 10, 23, 100, 27 } }),
                          [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
TEST (ButtonBody, PrimaryRimIsGoldAndWeakestWhenDown)
{
    const auto set = looktest::uniformPlates (plateGrey);
    const auto rimRedness = [&] (bool primary, bool highlighted, bool down)
    {
        const auto image = looktest::render (120, 40, [&] (juce::Graphics& g)
        {
            machinedButtonBody (g, { 0, 0, 120, 40 }, {}, primary, highlighted, down, set);
        });
        const auto c = image.getPixelAt (1, 20);   // on the rim, mid-height
        return c.getRed() - c.getBlue();
    };
    EXPECT_LE (std::abs (rimRedness (false, false, false)), 2);   // plain: a grey rim
    EXPECT_LT (rimRedness (true, false, true), rimRedness (true, false, false));   // 0.55 down, 0.8 resting
    EXPECT_LT (rimRedness (true, false, false), rimRedness (true, true, false));   // 0.95 highlighted
}

TEST (ButtonBody, EmptyCaptionDrawsOnlyTheBody)
{
    const auto set = looktest::uniformPlates (plateGrey);
    const auto image = looktest::render (120, 40, [&] (juce::Graphics& g) { machinedButtonBody (g, { 0, 0, 120, 40 }, {}, true, false, false, set); });
    const auto captioned = looktest::render (120, 40, [&] (juce::Graphics& g) { machinedButtonBody (g, { 0, 0, 120, 40 }, "Go", true, false, false, set); });
    // The middle of the body is one colour without a caption; a caption changes it.
    const auto middle = image.getPixelAt (60, 20);
    for (int y = 12; y < 28; ++y)
        for (int x = 40; x < 80; ++x)
            ASSERT_LE (looktest::channelDistance (image.getPixelAt (x, y), middle), 1) << x << "," << y;
    EXPECT_GT (looktest::differingPixels (image, captioned, 20), 20);
}

//==============================================================================
TEST (Padlock, OpenRaisesTheShackleAndShortensItsRightLeg)
{
    const juce::Rectangle<float> area (10, 10, 20, 30);
    const auto draw = [&] (bool locked)
    {
        return looktest::render (40, 50, [&] (juce::Graphics& g) { tandel::drawPadlock (g, area, locked, juce::Colours::white); },
                                 juce::Colours::black);
    };
    const auto locked = draw (true), open = draw (false);
    // The right leg at x + 0.78 w (pixel 25), two rows above the body's top (yb = 24.4): the
    // closed leg runs from 20 down to the body, the open one ends above 19.
    const int legX = 25, legY = 22;
    EXPECT_GT (locked.getPixelAt (legX, legY).getBrightness(), 0.5f);
    EXPECT_LT (open.getPixelAt (legX, legY).getBrightness(), 0.3f);
    // The shackle's top row: higher when open.
    EXPECT_LT (looktest::changedBounds (open, juce::Colours::black, 60).getY(),
               looktest::changedBounds (locked, juce::Colours::black, 60).getY());
    // Both draw the same body with its keyhole.
    EXPECT_EQ (locked.getPixelAt (20, 35), open.getPixelAt (20, 35));
    EXPECT_LT (locked.getPixelAt (20, 33).getBrightness(), locked.getPixelAt (14, 35).getBrightness());
}

} // namespace
