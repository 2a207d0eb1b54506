// The meter rail and the spectrum picture against figures worked out from their drawing rules:
// bar tops read back from painted pixels against (dB + 60) / 60 of the bar height, the red top
// segments, the target line, the advice sentences, the smoothing steps, non-finite readings,
// the spark cap and a view too small for its plot.

#include "EditorFixture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using Meters = qvtest::EditorTest;

juce::Image paintOf (juce::Component& c, int w, int h, float scale = 1.0f)
{
    c.setSize (w, h);
    juce::Image image (juce::Image::RGB, juce::roundToInt ((float) w * scale), juce::roundToInt ((float) h * scale), true);
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale (scale));
    c.paintEntireComponent (g, false);
    return image;
}

bool isSegment (juce::Colour c) { return c.getRed() > 150 && c.getRed() - c.getBlue() > 60; }
bool isRed (juce::Colour c) { return c.getRed() > 180 && c.getGreen() < 110 && c.getBlue() < 100; }

/** The topmost row of a bar's segments in column x (image pixels), or -1. */
int topSegmentRow (const juce::Image& image, int x)
{
    for (int y = 0; y < image.getHeight(); ++y)
        if (isSegment (image.getPixelAt (x, y)) || isRed (image.getPixelAt (x, y)))
            return y;
    return -1;
}

// A 212 x 200 rail: inner area (12, 12, 188, 176), header 58, bars from y 80 to 140 (R 60),
// columns 42.5 wide, 48.5 apart, from x 12.
constexpr float kBarsTop = 80.0f, kBarsBottom = 140.0f, kR = 60.0f;
float columnCentre (int bar) { return 12.0f + (float) bar * 48.5f + 21.0f; }

struct BarCase
{
    float inDb, outDb, peakDb, grDb;
};

class RailBars : public qvtest::EditorTest, public ::testing::WithParamInterface<BarCase> {};

TEST_P (RailBars, SegmentTopsFollowTheLevels)
{
    const auto& c = GetParam();
    TandelAudioProcessor p;
    MeterRail rail (p);
    rail.stopTimer();
    rail.inDb = c.inDb;
    rail.outDb = c.outDb;
    rail.peakDb = c.peakDb;
    rail.grDb = c.grDb;
    for (float scale : { 1.0f, 2.0f })
    {
        const auto image = paintOf (rail, 212, 200, scale);
        const float fractions[4] = { (c.inDb + 60) / 60, (c.outDb + 60) / 60, (c.peakDb + 60) / 60, c.grDb / 12 };
        for (int bar = 0; bar < 4; ++bar)
        {
            const float f = juce::jlimit (0.0f, 1.0f, fractions[bar]);
            const float h = f * kR;
            const int row = topSegmentRow (image, juce::roundToInt (columnCentre (bar) * scale));
            if (h <= 6.0f)
            {
                EXPECT_EQ (row, -1) << "bar " << bar << " at scale " << scale;
                continue;
            }
            // The top segment starts above bottom - h by less than one 6-pixel step.
            const float top = (float) row / scale;
            EXPECT_GT (top, kBarsBottom - h - 1.0f) << "bar " << bar << " at scale " << scale;
            EXPECT_LE (top, kBarsBottom - h + 6.0f + 1.0f) << "bar " << bar << " at scale " << scale;
            // Red exactly where a segment stands above 82 % of the bar height.
            for (float s = kBarsBottom - 6.0f; s > kBarsBottom - h; s -= 6.0f)
            {
                const auto px = image.getPixelAt (juce::roundToInt (columnCentre (bar) * scale), juce::roundToInt ((s + 2.0f) * scale));
                EXPECT_EQ (isRed (px), (kBarsBottom - s) / kR > 0.82f) << "bar " << bar << " segment at " << s;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Table, RailBars, ::testing::Values (
    BarCase { -30.0f, -12.0f, -3.0f, 6.0f }, BarCase { -60.0f, -120.0f, 0.0f, 12.0f },
    BarCase { -57.0f, -6.0f, -45.0f, 20.0f }, BarCase { 10.0f, -59.0f, -20.0f, 0.0f }));

TEST_F (Meters, TargetLineOnTheOutBar)
{
    TandelAudioProcessor p;
    MeterRail rail (p);
    rail.stopTimer();
    rail.targetPos = (-18.0f + 60.0f) / 60.0f;
    const auto image = paintOf (rail, 212, 200);
    const int expected = juce::roundToInt (kBarsBottom - rail.targetPos * kR);
    int whiteRow = -1;
    for (int y = (int) kBarsTop; y < (int) kBarsBottom && whiteRow < 0; ++y)
        if (image.getPixelAt ((int) columnCentre (1), y).getBrightness() > 0.35f)
            whiteRow = y;
    EXPECT_NEAR (whiteRow, expected, 1);
    // Not on the IN bar.
    for (int y = (int) kBarsTop; y < (int) kBarsBottom; ++y)
        EXPECT_LT (image.getPixelAt ((int) columnCentre (0), y).getBrightness(), 0.35f);
}

TEST_F (Meters, AdviceSentences)
{
    TandelAudioProcessor p;
    MeterRail rail (p);
    rail.stopTimer();
    EXPECT_EQ (rail.adviceText(), "Play the song - I'll show you where this track sits.");
    rail.targetDb = -18.0f;
    const std::pair<float, const char*> rows[] = {
        { -24.0f, "Quiet - bring Volume up toward the white line." }, { -20.0f, "A touch quiet - nudge Volume up." },
        { -18.5f, "Sitting right on target." }, { -16.0f, "A touch hot - nudge Volume down." },
        { -12.0f, "Hot - ease Volume down toward the white line." }
    };
    for (const auto& [out, text] : rows)
    {
        rail.outDb = out;
        EXPECT_EQ (rail.adviceText(), juce::String (text)) << out;
    }
    rail.outDb = -20.0f;
    rail.grDb = 10.0f;
    EXPECT_EQ (rail.adviceText(), "A touch quiet - nudge Volume up. Comp is squeezing hard - Punch down a touch if it sounds pinched.");
}

TEST_F (Meters, SmoothingRisesFastFallsSlowAndKeepsThroughNonFinite)
{
    float x = -60.0f;
    MeterRail::smooth (x, -20.0f);
    EXPECT_FLOAT_EQ (x, -36.0f);   // 60 % of the gap
    x = -20.0f;
    MeterRail::smooth (x, -60.0f);
    EXPECT_FLOAT_EQ (x, -24.0f);   // 10 % of the gap
    for (float bad : { std::nanf (""), INFINITY, -INFINITY })
    {
        MeterRail::smooth (x, bad);
        EXPECT_FLOAT_EQ (x, -24.0f);
    }
}

TEST_F (Meters, ARailFedNaNStillReadsAfterwards)
{
    TandelAudioProcessor p;
    MeterRail rail (p);
    rail.stopTimer();
    p.outRmsDb.store (std::nanf (""));
    rail.timerCallback();
    EXPECT_TRUE (std::isfinite (rail.outDb));
    p.outRmsDb.store (-20.0f);
    rail.timerCallback();
    EXPECT_NEAR (rail.outDb, -120.0f + 100.0f * 0.6f, 1e-3);
}

TEST_F (Meters, ReadingsAtTheFloatsEndsLeaveTheRailFiniteAndItRecovers)
{
    // A level tap that alternates between the largest floats each way: the gap between the
    // smoothed value and the next reading must not overflow into infinity and then NaN.
    TandelAudioProcessor p;
    MeterRail rail (p);
    rail.stopTimer();
    for (int tick = 0; tick < 12; ++tick)
    {
        const float v = tick % 2 == 0 ? 3.0e38f : -3.0e38f;
        p.outRmsDb.store (v);
        p.outPeakDb.store (v);
        p.comp.meterAvgGrDb.store (v);
        rail.timerCallback();
        ASSERT_TRUE (std::isfinite (rail.outDb) && std::isfinite (rail.peakDb) && std::isfinite (rail.grDb)) << tick;
    }
    // Then a steady -20 dB: the fall of 10 % a tick from at most 120 dB leaves under
    // 240 * 0.9^100 = 0.006 dB of the gap after 100 ticks.
    p.outRmsDb.store (-20.0f);
    for (int tick = 0; tick < 100; ++tick)
        rail.timerCallback();
    EXPECT_NEAR (rail.outDb, -20.0f, 0.01f);
}

TEST_F (Meters, ClickingABarShowsItsMeaningAndClickingAgainGoesBack)
{
    TandelAudioProcessor p;
    MeterRail rail (p);
    rail.stopTimer();
    (void) paintOf (rail, 212, 200);
    const auto centre = rail.barRects[1].getCentre();
    rail.mouseDown (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), centre.toFloat(), {}, 1.0f, 0, 0, 0, 0,
                                      &rail, &rail, juce::Time::getCurrentTime(), centre.toFloat(), juce::Time::getCurrentTime(), 1, false));
    EXPECT_EQ (rail.selected, 1);
    rail.mouseDown (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), centre.toFloat(), {}, 1.0f, 0, 0, 0, 0,
                                      &rail, &rail, juce::Time::getCurrentTime(), centre.toFloat(), juce::Time::getCurrentTime(), 1, false));
    EXPECT_EQ (rail.selected, -1);
}

TEST_F (Meters, SparksNeverPastTheirCapAndSilenceSettles)
{
    TandelAudioProcessor p;
    SpectrumView view (p);
    view.stopTimer();
    view.setSize (700, 200);
    size_t most = 0;
    for (int i = 0; i < 2000; ++i)
    {
        view.step (0.0f, 0.4f, 0.4f);
        most = std::max (most, view.sparks.size());
    }
    EXPECT_LE (most, SpectrumView::kMaxSparks);
    EXPECT_GT (most, 40u) << "a loud track makes sparks";
    for (int i = 0; i < 200; ++i)
        view.step (-80.0f, 0.4f, 0.4f);
    EXPECT_TRUE (view.sparks.empty()) << "sparks fade once the track stops";
    for (float b : view.bins)
        EXPECT_NEAR (b, 0.04f, 1e-3);
    // A NaN level leaves the columns as they stand.
    view.step (-20.0f, 0.5f, 0.0f);
    const auto before = view.bins;
    view.step (std::nanf (""), 0.5f, 0.0f);
    EXPECT_EQ (view.bins, before);
    view.step (-20.0f, std::nanf (""), INFINITY);
    for (float b : view.bins)
        EXPECT_TRUE (std::isfinite (b));
}

TEST_F (Meters, TinyViewsPaint)
{
    TandelAudioProcessor p;
    SpectrumView view (p);
    MeterRail rail (p);
    view.stopTimer();
    rail.stopTimer();
    view.step (-10.0f, 0.3f, 0.3f);
    for (auto size : { juce::Point<int> (23, 27), juce::Point<int> (1, 1), juce::Point<int> (24, 28) })
    {
        EXPECT_TRUE (paintOf (view, size.x, size.y).isValid());
        EXPECT_TRUE (paintOf (rail, size.x, size.y).isValid());
    }
}

} // namespace
