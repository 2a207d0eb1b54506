// The lane and master-meter painters and the shared constants they use: the waveform's
// column bands measured in rows, the master meter's bars, peaks and scale, and the meter
// scale's positions computed by hand.

#include "LookTestKit.h"

#include "look/LanePainters.h"
#include "look/Palette.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace
{

using namespace tandel::look;

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

//==============================================================================
struct ScaleCase
{
    float levelDb;
    float want;
};

class MeterScale : public ::testing::TestWithParam<ScaleCase>
{
};

TEST_P (MeterScale, PositionIsPiecewiseLinearBetweenTheMarks)
{
    EXPECT_NEAR (meterScalePos (GetParam().levelDb), GetParam().want, 1e-6f) << GetParam().levelDb;
}

INSTANTIATE_TEST_SUITE_P (Levels, MeterScale,
                          ::testing::Values (ScaleCase { 0.0f, 1.0f }, ScaleCase { 6.0f, 1.0f }, ScaleCase { inf, 1.0f },
                                             ScaleCase { -3.0f, 6.0f / 7.0f }, ScaleCase { -1.5f, 6.5f / 7.0f },
                                             ScaleCase { -10.0f, 4.0f / 7.0f }, ScaleCase { -12.5f, 0.5f },
                                             ScaleCase { -20.0f, 2.0f / 7.0f }, ScaleCase { -27.5f, 0.5f / 7.0f },
                                             ScaleCase { -30.0f, 0.0f }, ScaleCase { -30.001f, 0.0f }, ScaleCase { -120.0f, 0.0f },
                                             ScaleCase { -inf, 0.0f }, ScaleCase { nan, 0.0f }));

TEST (MeterScale, MarksAreTheDrawnLabels)
{
    const float marks[8] = { 0, -3, -6, -10, -15, -20, -25, -30 };
    for (int i = 0; i < 8; ++i)
    {
        EXPECT_EQ (kMeterScaleDb[i], marks[i]);
        EXPECT_NEAR (meterScalePos (marks[i]), (7.0f - (float) i) / 7.0f, 1e-6f);
    }
}

//==============================================================================
/** An ink whose bands are told apart by channel: peaks pure red, bodies pure blue, the centre
    line (drawn at 0.28 of the alpha whatever its own) in `centre`. */
WaveInk bandInk (juce::Colour centre)
{
    return { juce::Colours::red, juce::Colours::red, juce::Colours::red,
             juce::Colours::blue, juce::Colours::blue, juce::Colours::blue, centre };
}

struct ColumnCase
{
    const char* name;
    float peakLow, peakHigh, bodyLow, bodyHigh;
    int peakTop, peakRows;   // rows of the 40-high area (mid 30) the peak band covers fully
    int bodyTop, bodyRows;
};

class RibbonColumn : public ::testing::TestWithParam<ColumnCase>
{
};

TEST_P (RibbonColumn, BandsCoverTheirShareOfTheHalfHeight)
{
    const auto c = GetParam();
    // Two columns, the second past the right edge: only the first is drawn, 3 pixels wide.
    const std::vector<float> pl { c.peakLow, 0 }, ph { c.peakHigh, 0 }, bl { c.bodyLow, 0 }, bh { c.bodyHigh, 0 };
    const auto image = looktest::render (70, 60, [&] (juce::Graphics& g)
    {
        // A blue centre line leaves blue rows blue.
        waveRibbon (g, { 10, 10, 50, 40 }, pl, ph, bl, bh, bandInk (juce::Colours::blue), 1.0f, 100.0f, 3.0f);
    }, juce::Colours::black);
    int peakTop = -1, peakRows = 0, bodyTop = -1, bodyRows = 0;
    for (int y = 0; y < 60; ++y)
    {
        const auto p = image.getPixelAt (11, y);
        if (p.getRed() > 240)
        {
            peakRows++;
            peakTop = peakTop < 0 ? y : peakTop;
        }
        if (p.getBlue() > 240)
        {
            bodyRows++;
            bodyTop = bodyTop < 0 ? y : bodyTop;
        }
    }
    // Where the body lies over the peak, the row is blue: the peak band is red or blue.
    EXPECT_EQ (peakRows + bodyRows, c.peakRows);
    EXPECT_EQ (bodyRows, c.bodyRows);
    if (c.peakRows > 0)
    {
        EXPECT_EQ (std::min (peakTop < 0 ? 99 : peakTop, bodyTop < 0 ? 99 : bodyTop), c.peakTop);
    }
    if (c.bodyRows > 0)
    {
        EXPECT_EQ (bodyTop, c.bodyTop);
    }
    // One column only: right of it, nothing but the centre line (rows 29 and 30).
    EXPECT_TRUE (looktest::changedBounds (image.getClippedImage ({ 13, 0, 57, 29 }), juce::Colours::black).isEmpty());
    EXPECT_TRUE (looktest::changedBounds (image.getClippedImage ({ 13, 31, 57, 29 }), juce::Colours::black).isEmpty());
}

INSTANTIATE_TEST_SUITE_P (Columns, RibbonColumn,
                          ::testing::Values (ColumnCase { "HalfPeaksQuarterBody", -0.5f, 0.5f, -0.25f, 0.25f, 20, 20, 25, 10 },
                                             ColumnCase { "FullScale", -1.0f, 1.0f, -1.0f, 1.0f, 10, 40, 10, 40 },
                                             ColumnCase { "BeyondFullScaleClamps", -3.0f, 2.0f, -5.0f, 4.0f, 10, 40, 10, 40 },
                                             ColumnCase { "OnlyAbove", 0.0f, 0.5f, 0.0f, 0.25f, 20, 10, 25, 5 },
                                             // A silent column keeps slivers (0.8 and 0.6 high): no whole row.
                                             ColumnCase { "SilentSlivers", 0.0f, 0.0f, 0.0f, 0.0f, -1, 0, -1, 0 },
                                             ColumnCase { "WrongSignsClampToSlivers", 0.5f, -0.5f, 0.5f, -0.3f, -1, 0, -1, 0 },
                                             ColumnCase { "NaNIsSilent", nan, nan, nan, nan, -1, 0, -1, 0 }),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST (WaveRibbon, SilentColumnShowsItsSlivers)
{
    const std::vector<float> zero (4, 0.0f);
    const auto image = looktest::render (70, 60, [&] (juce::Graphics& g)
    {
        waveRibbon (g, { 10, 10, 50, 40 }, zero, zero, zero, zero, bandInk (juce::Colours::black), 1.0f, 10.0f, 3.0f);
    }, juce::Colours::black);
    // Row 30 (mid): body 0.6 over peak 0.8 high; nothing above or below.
    EXPECT_GT (image.getPixelAt (11, 30).getBlue(), 100);
    EXPECT_GT (image.getPixelAt (11, 30).getRed(), 20);
    EXPECT_EQ (image.getPixelAt (11, 29), juce::Colours::black);
    EXPECT_EQ (image.getPixelAt (11, 31), juce::Colours::black);
}

struct RibbonCase
{
    const char* name;
    size_t columns;
    juce::Rectangle<float> area;
    float step, width;
    bool centreOnly;   // else nothing at all
};

class RibbonEdge : public ::testing::TestWithParam<RibbonCase>
{
};

TEST_P (RibbonEdge, DrawsOnlyTheCentreLineOrNothing)
{
    const auto c = GetParam();
    const std::vector<float> lo (c.columns, -0.8f), hi (c.columns, 0.8f);
    const auto image = looktest::render (80, 60, [&] (juce::Graphics& g)
    {
        waveRibbon (g, c.area, lo, hi, lo, hi, bandInk (juce::Colours::white), 1.0f, c.step, c.width);
    }, juce::Colours::black);
    const auto changed = looktest::changedBounds (image, juce::Colours::black);
    if (! c.centreOnly)
    {
        EXPECT_TRUE (changed.isEmpty()) << changed.toString();
        return;
    }
    // The centre line: white at 0.28, one pixel high at mid - 0.5 (mid = 30).
    EXPECT_EQ (changed, juce::Rectangle<int> (10, 29, 50, 2));
    EXPECT_NEAR (image.getPixelAt (30, 29).getRed(), 0.28 * 255 / 2, 2);
}

INSTANTIATE_TEST_SUITE_P (Cases, RibbonEdge,
                          ::testing::Values (RibbonCase { "OneColumnDrawsNothing", 1, { 10, 10, 50, 40 }, 2.0f, 1.4f, false },
                                             RibbonCase { "NoColumnsDrawNothing", 0, { 10, 10, 50, 40 }, 2.0f, 1.4f, false },
                                             RibbonCase { "UnderTwoWideDrawsNothing", 10, { 10, 10, 1.5f, 40 }, 2.0f, 1.4f, false },
                                             RibbonCase { "UnderTwoHighDrawsNothing", 10, { 10, 10, 50, 1.9f }, 2.0f, 1.4f, false },
                                             RibbonCase { "ZeroWidthCentreLineOnly", 10, { 10, 10, 50, 40 }, 2.0f, 0.0f, true },
                                             RibbonCase { "NegativeWidthCentreLineOnly", 10, { 10, 10, 50, 40 }, 2.0f, -1.0f, true },
                                             // A step of 0 stacked every column on the left edge; a negative one walked
                                             // left past the area; NaN compared false with the edge and drew everything.
                                             RibbonCase { "ZeroStepCentreLineOnly", 10, { 10, 10, 50, 40 }, 0.0f, 1.4f, true },
                                             RibbonCase { "NegativeStepCentreLineOnly", 10, { 10, 10, 50, 40 }, -2.0f, 1.4f, true },
                                             RibbonCase { "NaNStepCentreLineOnly", 10, { 10, 10, 50, 40 }, nan, 1.4f, true }),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST (WaveRibbon, ColumnsPastTheRightEdgeAreLeftOut)
{
    const std::vector<float> lo (1000, -1.0f), hi (1000, 1.0f);
    const auto image = looktest::render (80, 60, [&] (juce::Graphics& g)
    {
        waveRibbon (g, { 10, 10, 50, 40 }, lo, hi, lo, hi, bandInk (juce::Colours::black), 1.0f, 2.0f, 1.4f);
    }, juce::Colours::black);
    EXPECT_EQ (looktest::changedBounds (image, juce::Colours::black), juce::Rectangle<int> (10, 10, 50, 40));
    // Column j at 10 + 2j, 1.4 wide: pixel 11 is the gap between the first two.
    EXPECT_LT (image.getPixelAt (11, 30).getBlue(), image.getPixelAt (10, 30).getBlue());
}

TEST (WaveRibbon, AlphaScalesEveryColour)
{
    const std::vector<float> lo (4, -1.0f), hi (4, 1.0f);
    const auto image = looktest::render (80, 60, [&] (juce::Graphics& g)
    {
        waveRibbon (g, { 10, 10, 50, 40 }, lo, hi, lo, hi, bandInk (juce::Colours::black), 0.5f, 10.0f, 3.0f);
    }, juce::Colours::black);
    EXPECT_NEAR (image.getPixelAt (11, 15).getBlue(), 128, 2);
}

//==============================================================================
/** A 60 x 200 master meter: pad 9, scale 15 .. 173 (span 158), columns 9.6 wide centred on
    17.7 and 42.3. */
constexpr float sT = 15.0f, sB = 173.0f, span = sB - sT;

bool amber (juce::Colour c)
{
    return c.getRed() > 100 && c.getRed() > c.getBlue() + 40;
}

int amberRows (const juce::Image& image, int x)
{
    int n = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        n += amber (image.getPixelAt (x, y)) ? 1 : 0;
    return n;
}

struct LevelCase
{
    const char* name;
    float level;
    double wantFraction;
};

class MasterMeterLevel : public ::testing::TestWithParam<LevelCase>
{
};

TEST_P (MasterMeterLevel, BarsFillTheirShareOfTheSpan)
{
    const auto c = GetParam();
    for (const bool withPlates : { false, true })
    {
        const auto& set = withPlates ? static_cast<const PlateSet&> (looktest::decodedPlates()) : static_cast<const PlateSet&> (FixedPlates());
        const auto image = looktest::render (60, 200, [&] (juce::Graphics& g) { meterWell (g, { 0, 0, 60, 200 }, c.level, 0.5f, 0.0f, 0.0f, set); },
                                             juce::Colours::black);
        EXPECT_NEAR (amberRows (image, 17), c.wantFraction * span, 1.0) << withPlates;
        EXPECT_NEAR (amberRows (image, 42), 0.5 * span, 1.0) << withPlates;
        if (c.wantFraction > 0)
        {
            EXPECT_TRUE (amber (image.getPixelAt (17, (int) sB - 1)));   // grows from the bottom
            EXPECT_FALSE (amber (image.getPixelAt (17, (int) sB + 1)));
        }
        EXPECT_FALSE (amber (image.getPixelAt (17, (int) sT - 2)));   // never beyond the top
    }
}

INSTANTIATE_TEST_SUITE_P (Levels, MasterMeterLevel,
                          ::testing::Values (LevelCase { "NegativeIsEmpty", -0.5f, 0.0 }, LevelCase { "Zero", 0.0f, 0.0 },
                                             LevelCase { "Third", 1.0f / 3.0f, 1.0 / 3.0 }, LevelCase { "One", 1.0f, 1.0 },
                                             LevelCase { "AboveOneStopsAtTheTop", 1.5f, 1.0 },
                                             LevelCase { "NaNIsEmpty", nan, 0.0 }),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST (MasterMeter, PeakBarsSitAboveTheirLevelInTheirColour)
{
    const auto draw = [] (float peak)
    {
        return looktest::render (60, 200, [peak] (juce::Graphics& g) { meterWell (g, { 0, 0, 60, 200 }, 0.0f, 0.0f, peak, 0.0f, FixedPlates()); },
                                 juce::Colours::black);
    };
    // 0.01 and below: none.
    EXPECT_EQ (amberRows (draw (0.01f), 17), 0);
    EXPECT_EQ (looktest::differingPixels (draw (0.01f), draw (0.0f)), 0);
    EXPECT_EQ (looktest::differingPixels (draw (nan), draw (0.0f)), 0);
    // Exactly 1: two rows just above the scale top, in mine.
    const auto full = draw (1.0f);
    EXPECT_LE (looktest::channelDistance (full.getPixelAt (17, (int) sT - 1), mine), 2);
    EXPECT_LE (looktest::channelDistance (full.getPixelAt (17, (int) sT - 2), mine), 2);
    // One half: two rows ending half the span up, in the lit amber brightened.
    const auto half = draw (0.5f);
    const int row = (int) std::floor (sB - 0.5f * span - 1.0f);
    EXPECT_LE (looktest::channelDistance (half.getPixelAt (17, row), amberLit.brighter (0.35f)), 2);
    EXPECT_EQ (amberRows (half, 17), 2);
}

TEST (MasterMeter, ScaleLabelsSitAtTheirMarks)
{
    const auto image = looktest::render (60, 200, [] (juce::Graphics& g) { meterWell (g, { 0, 0, 60, 200 }, 0.0f, 0.0f, 0.0f, 0.0f, FixedPlates()); },
                                         juce::Colours::black);
    for (int i = 0; i < 8; ++i)
    {
        const float yi = sT + (float) i * span / 7.0f;
        // Gold text between the ticks (x 17 .. 43) within 5 rows of its mark; the ticks themselves.
        const auto label = looktest::changedBounds (image.getClippedImage ({ 18, (int) yi - 5, 24, 10 }), juce::Colours::black, 40);
        EXPECT_FALSE (label.isEmpty()) << i;
        EXPECT_GT (image.getPixelAt (14, (int) std::floor (yi)).getRed(), 20) << i;
    }
}

TEST (MasterMeter, ShortWellsShowNoScaleAndNoBars)
{
    // Under about 27 pixels the span turns negative: bars drew upside down above the scale.
    for (int h = 4; h <= 40; ++h)
    {
        const auto image = looktest::render (60, 60, [h] (juce::Graphics& g) { meterWell (g, { 0, 5, 60, (float) h }, 1.0f, 1.0f, 1.0f, 1.0f, FixedPlates()); },
                                             juce::Colours::black);
        const float pad = 0.045f * (float) h, usable = (float) h - 2.0f * pad;
        const float spanHere = (5.0f + pad + usable - std::min (usable, 13.0f) - 5.0f) - (5.0f + pad + 6.0f);
        int lit = 0;
        for (int y = 0; y < 60; ++y)
            for (int x = 0; x < 60; ++x)
                lit += amber (image.getPixelAt (x, y)) ? 1 : 0;
        if (spanHere <= 0.0f)
        {
            EXPECT_EQ (lit, 0) << h;
        }
        else
        {
            EXPECT_GT (lit, 0) << h;
        }
        EXPECT_TRUE (juce::Rectangle<int> (0, 5, 60, h).contains (looktest::changedBounds (image, juce::Colours::black))) << h;
    }
}

//==============================================================================
TEST (Wells, WithoutPlatesTheirGradientsRunTopToBottom)
{
    using Well = void (*) (juce::Graphics&, juce::Rectangle<float>, float, const PlateSet&);
    const Well wells[] = { laneSlot, namePlate, waveWell };
    for (const auto well : wells)
    {
        const auto image = looktest::render (120, 80, [well] (juce::Graphics& g) { well (g, { 10, 10, 100, 60 }, 6.0f, FixedPlates()); });
        EXPECT_LT (image.getPixelAt (60, 14).getBrightness(), image.getPixelAt (60, 64).getBrightness());
        // The dark top line and the light bottom line.
        EXPECT_LT (image.getPixelAt (60, 11).getBrightness(), image.getPixelAt (60, 14).getBrightness());
        EXPECT_GT (image.getPixelAt (60, 68).getBrightness(), image.getPixelAt (60, 64).getBrightness());
    }
}

} // namespace
