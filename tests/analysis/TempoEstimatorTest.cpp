#include "analysis/TempoEstimator.h"
#include "support/DetectionSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

using tandel::analysis::TempoEstimator;
namespace det = qvtest::detection;

namespace
{
    constexpr double kRate = 48000.0;
    constexpr std::size_t kHop = 512;
    constexpr double kHopSec = (double) kHop / kRate;

    /** An estimator whose ring received `values` as onset values, in order. */
    TempoEstimator withOnsets (const std::vector<float>& values, double hopSec)
    {
        TempoEstimator t;
        t.hopSec = hopSec;
        for (float v : values)
        {
            t.onsets[(size_t) (t.count % TempoEstimator::ringSize)] = v;
            ++t.count;
        }
        return t;
    }

    /** An onset value of 1 every `period` values, the first at `phase`. */
    std::vector<float> impulseTrain (std::size_t length, std::size_t period, std::size_t phase = 0)
    {
        std::vector<float> v (length, 0.0f);
        for (std::size_t i = phase; i < length; i += period)
            v[i] = 1.0f;
        return v;
    }
}

//==============================================================================

TEST (TempoEstimator, PushStoresTheRiseAboveTheLastLevel)
{
    struct Step { float level; float expectedOnset; };
    const Step steps[] = { { 0.5f, 0.5f }, { 0.2f, 0.0f }, { 0.7f, 0.5f }, { 0.7f, 0.0f }, { -1.0f, 0.0f }, { 0.0f, 1.0f } };
    TempoEstimator t;
    std::uint64_t n = 0;
    for (const auto& s : steps)
    {
        t.push (s.level);
        ++n;
        EXPECT_EQ (t.count, n);
        EXPECT_FLOAT_EQ (t.onsets[(size_t) (n - 1)], s.expectedOnset) << n;
        EXPECT_EQ (t.last, s.level);
    }
    // The ring wraps: value 513 lands on slot 0.
    for (int i = 0; i < 512 - (int) n; ++i)
        t.push (0.0f);
    t.push (0.25f);
    EXPECT_EQ (t.count, 513u);
    EXPECT_FLOAT_EQ (t.onsets[0], 0.25f);
}

TEST (TempoEstimator, ClicksEveryHalfSecondAre120Bpm)
{
    const auto t = withOnsets (impulseTrain (600, 50, 7), 0.01);
    const auto r = t.estimate();
    ASSERT_TRUE (r.valid);
    EXPECT_NEAR (r.bpm, 120.0, 1e-9);
    EXPECT_GT (r.confidence, 0.5);
    EXPECT_LE (r.confidence, 1.0 + 1e-9);
}

TEST (TempoEstimator, NoTempoWithoutEnoughVariedValuesOrAUsableHop)
{
    const auto clicks = impulseTrain (600, 50);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case { const char* what; std::vector<float> values; double hopSec; };
    const Case cases[] = {
        { "fewer than 512 values", impulseTrain (511, 50), 0.01 },
        { "flat envelope", std::vector<float> (600, 0.3f), 0.01 },
        { "all zero", std::vector<float> (600, 0.0f), 0.01 },
        { "hop 0", clicks, 0.0 },
        { "negative hop", clicks, -0.01 },
        { "NaN hop", clicks, nan },
        { "infinite hop", clicks, inf },
        { "hop so short that 200 BPM is beyond the ring", clicks, 1.0e-4 },
        { "denormal hop", clicks, 1.0e-310 },
        { "hop so long that the lags collapse", clicks, 5.0 },
    };
    for (const auto& c : cases)
        EXPECT_FALSE (withOnsets (c.values, c.hopSec).estimate().valid) << c.what;

    // An owner that resized the ring gets no tempo instead of a read past its end.
    auto shrunk = withOnsets (clicks, 0.01);
    shrunk.onsets.resize (100);
    EXPECT_FALSE (shrunk.estimate().valid);
    shrunk.push (1.0f);
    EXPECT_EQ (shrunk.onsets.size(), 100u);
}

TEST (TempoEstimator, NonFiniteOnsetValuesCountAsZero)
{
    auto values = impulseTrain (600, 50, 3);
    auto zeroed = values;
    values[200] = std::numeric_limits<float>::quiet_NaN();
    values[300] = std::numeric_limits<float>::infinity();
    zeroed[200] = zeroed[300] = 0.0f;
    const auto r = withOnsets (values, 0.01).estimate();
    const auto z = withOnsets (zeroed, 0.01).estimate();
    ASSERT_TRUE (r.valid);
    EXPECT_EQ (r.bpm, z.bpm);
    EXPECT_EQ (r.confidence, z.confidence);
}

//==============================================================================
// The ring is read oldest value first. Read in storage order, its wrap point joins the newest
// value to the oldest as if they were neighbours, and a click train whose period does not
// divide 512 gets a phase jump there: the confidence drops and borderline tempi move.

TEST (TempoEstimator, WrappedRingReadsLikeItsLast512ValuesInOrder)
{
    // 90 BPM is 62.5 values per beat at this hop: 512 is not a whole number of beats.
    const auto levels = det::blockLevels (det::clickTrack (90.0, kRate, 20.0), kHop);
    TempoEstimator running;
    running.hopSec = kHopSec;
    std::vector<float> history;
    int compared = 0;
    for (float level : levels)
    {
        running.push (level);
        history.push_back (running.onsets[(size_t) ((running.count - 1) % TempoEstimator::ringSize)]);
        if (running.count < 512 || running.count % 23 != 0)
            continue;

        const auto fresh = withOnsets (std::vector<float> (history.end() - 512, history.end()), kHopSec);
        const auto a = running.estimate();
        const auto b = fresh.estimate();
        ASSERT_TRUE (b.valid);
        EXPECT_EQ (a.valid, b.valid) << "count " << running.count;
        EXPECT_EQ (a.bpm, b.bpm) << "count " << running.count;
        EXPECT_EQ (a.confidence, b.confidence) << "count " << running.count;
        ++compared;
    }
    EXPECT_GT (compared, 20);
}

//==============================================================================
// Click tracks through the level envelope, as the whole-song pass feeds it: 12 s of clicks,
// one RMS level per 512 samples at 48 kHz (10.7 ms hops). The estimator works in whole hops,
// so the best it can do is the lag nearest the true beat period (at 160 BPM neighbouring lags
// are 4.5 BPM apart). Above about 135 BPM a beat period that falls between two lags spreads
// its autocorrelation peak over both, while twice the period lands on one lag: some of those
// tempi come out at half speed. Those octave errors are counted, and must be exact halvings.

TEST (TempoEstimator, ClickTracksFrom80To160Bpm)
{
    int octaveErrors = 0;
    for (double bpm = 80.0; bpm <= 160.0; bpm += 1.0)
    {
        const auto levels = det::blockLevels (det::clickTrack (bpm, kRate, 12.0), kHop);
        const auto r = det::songTempo (levels, kHopSec);
        ASSERT_TRUE (r.valid) << bpm;
        EXPECT_GT (r.confidence, 0.3) << bpm;

        const double periodHops = 60.0 / (kHopSec * bpm);
        const double lag = 60.0 / (kHopSec * r.bpm);
        if (std::abs (lag - periodHops) <= 0.5 + 1e-9)
            continue;
        ++octaveErrors;
        EXPECT_GE (bpm, 135.0) << "octave error at " << bpm << " BPM";
        EXPECT_LE (std::abs (lag - 2.0 * periodHops), 0.5 + 1e-9) << bpm << " BPM gave " << r.bpm;
    }
    RecordProperty ("octaveErrors", octaveErrors);
    std::printf ("[ tempo    ] 80..160 BPM in 1 BPM steps: %d octave errors of 81\n", octaveErrors);
}
