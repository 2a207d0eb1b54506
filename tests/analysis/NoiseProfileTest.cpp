#include "analysis/NoiseProfile.h"
#include "support/Signals.h"
#include "support/Voices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

using tandel::analysis::NoiseProfile;

namespace
{
    constexpr double kRate = 48000.0;
    constexpr int kFrame = 960; // 20 ms at 48 kHz

    /** Frame levels computed independently of the profile: full band and x minus the two
        cascaded 4 kHz one-poles, in double precision, frame by frame. */
    struct Levels { std::vector<double> full, high; };

    Levels frameLevels (const std::vector<float>& x, double rate, int frame)
    {
        const double a = 1.0 - std::exp (-2.0 * M_PI * 4000.0 / rate);
        double l1 = 0.0, l2 = 0.0, s = 0.0, sh = 0.0;
        Levels out;
        for (size_t i = 0; i < x.size(); ++i)
        {
            l1 += a * (x[i] - l1);
            l2 += a * (l1 - l2);
            s += (double) x[i] * x[i];
            sh += (x[i] - l2) * (x[i] - l2);
            if ((i + 1) % (size_t) frame == 0)
            {
                out.full.push_back (10.0 * std::log10 (s / frame + 1e-14));
                out.high.push_back (10.0 * std::log10 (sh / frame + 1e-14));
                s = sh = 0.0;
            }
        }
        return out;
    }

    /** Percentile by sorting the rounded, clamped levels: the value at rank max (floor (p·n), 1). */
    double sortedPercentile (std::vector<double> levels, double p)
    {
        for (auto& l : levels)
            l = std::clamp (std::round (l), -141.0, -1.0);
        std::sort (levels.begin(), levels.end());
        const size_t rank = std::max<size_t> ((size_t) (p * (double) levels.size()), 1);
        return levels[rank - 1];
    }

    NoiseProfile::Report reportOf (const std::vector<float>& x)
    {
        NoiseProfile p;
        p.prepare (kRate, false);
        p.addSamples (x.data(), (int) x.size());
        return p.report();
    }
}

TEST (NoiseProfile, BinsRoundHalvesAwayFromZeroAndClampAtTheEnds)
{
    struct Case { double db; int bin; };
    const Case cases[] = { { -200.0, 0 }, { -140.6, 0 }, { -140.4, 1 }, { -60.5, 80 }, { -60.49, 81 },
                           { -1.6, 139 }, { -1.4, 140 }, { 3.0, 140 }, { std::nan (""), 0 } };
    for (const auto& c : cases)
        EXPECT_EQ (NoiseProfile::binOf (c.db), c.bin) << c.db;
}

TEST (NoiseProfile, FrameLengthAndRateFallback)
{
    NoiseProfile p;
    p.prepare (0.0, false);
    EXPECT_EQ (p.sampleRate(), 44100.0);
    EXPECT_EQ (p.frameLength(), 882);
    p.prepare (100.0, false);
    EXPECT_EQ (p.frameLength(), 16);
}

TEST (NoiseProfile, NinetyNineFramesAreNotReliable)
{
    const auto noise = qvtest::whiteNoise (99 * kFrame, 0.01, 3);
    const auto r = reportOf (noise);
    EXPECT_EQ (r.frames, 99);
    EXPECT_FALSE (r.reliable);
    EXPECT_EQ (r.floorDb, -140.0);
    EXPECT_EQ (r.rangeDb, 0.0);
    EXPECT_EQ (r.highShare, 0.0);
}

TEST (NoiseProfile, SilentFrameIsAGapAndStartsNoDecay)
{
    // Frame 1 loud, frame 2 one quarter silent (a gap), frame 3 quieter: without the gap the
    // fall from frame 1 to 3 would be a decay step.
    std::vector<float> x = qvtest::sine (1000.0, kRate, kFrame, 0.5);
    auto gap = qvtest::sine (1000.0, kRate, kFrame, 0.5);
    std::fill (gap.begin(), gap.begin() + kFrame / 4, 0.0f);
    x.insert (x.end(), gap.begin(), gap.end());
    const auto quiet = qvtest::sine (1000.0, kRate, kFrame, 0.05);
    x.insert (x.end(), quiet.begin(), quiet.end());
    x.insert (x.end(), 97 * kFrame, 0.0f); // make up to 100 measured frames with gaps
    const auto extra = qvtest::whiteNoise (98 * kFrame, 0.01, 9);
    x.insert (x.end(), extra.begin(), extra.end());
    const auto r = reportOf (x);
    EXPECT_EQ (r.gapFrames, 1 + 97);
    EXPECT_EQ (r.frames, 100);
    // The only decay steps are inside the noise (small random falls), never the 20 dB step.
    EXPECT_LT (r.decayDbPerSec, 200.0);
}

TEST (NoiseProfile, PercentilesMatchAnIndependentFrameMeasurement)
{
    // Speech over a steady floor of white noise, then pauses: percentiles against a sort of
    // levels computed apart from the profile.
    // Phrases with pauses between them, as a sung or spoken take has.
    auto voice = qvtest::spokenTake ({ "she sells sea shells", "by the sea shore", "the shells she sells are surely sea shells" },
                                     kRate, 0.8);
    ASSERT_FALSE (voice.empty()) << "espeak-ng and sox are needed for this test";
    voice.insert (voice.end(), (size_t) kRate, 0.0f);
    const auto noise = qvtest::whiteNoise (voice.size(), 0.003, 11);
    for (size_t i = 0; i < voice.size(); ++i)
        voice[i] = 0.5f * voice[i] + noise[i];
    voice.resize (voice.size() / kFrame * kFrame);

    const auto r = reportOf (voice);
    const auto levels = frameLevels (voice, kRate, kFrame);
    ASSERT_EQ ((size_t) r.frames, levels.full.size());
    EXPECT_TRUE (r.reliable);
    EXPECT_EQ (r.loudDb, sortedPercentile (levels.full, 0.9));
    EXPECT_EQ (r.loudHighDb, sortedPercentile (levels.high, 0.9));
    // Noise of amplitude 0.003 (uniform): RMS 0.003/sqrt(3), -55.2 dB.
    EXPECT_NEAR (r.floorDb, -55.2, 1.5);
    // A steady floor: its top end hardly moves, and the loud frames stand far above it.
    EXPECT_LT (r.floorHighSpreadDb, 4.0) << r.floorDb << " " << r.floorHighDb << " " << r.loudDb << " " << r.loudHighDb << " frames " << r.frames << " floor " << r.floorFrames;
    EXPECT_GT (r.highRangeDb, 20.0);
    EXPECT_GT (r.rangeDb, 25.0);
}

TEST (NoiseProfile, ReportFromAnotherThreadNeverBlocksOrTears)
{
    NoiseProfile p;
    p.prepare (kRate, false);
    const auto noise = qvtest::whiteNoise (kFrame * 400, 0.01, 5);
    std::atomic<bool> done { false };
    std::thread reader ([&] {
        while (! done.load())
        {
            const auto r = p.report();
            EXPECT_LE (r.floorFrames, r.frames);
            EXPECT_TRUE (std::isfinite (r.floorDb));
        }
    });
    for (int i = 0; i < 400; ++i)
        p.addSamples (noise.data() + i * kFrame, kFrame);
    done = true;
    reader.join();
    EXPECT_EQ (p.report().frames, 400);
}

TEST (NoiseProfile, SettledProfileSurvivesPrepareAtTheSameRateOnly)
{
    const auto noise = qvtest::whiteNoise (kFrame * 150, 0.01, 5);
    NoiseProfile p;
    p.prepare (kRate, false);
    p.addSamples (noise.data(), (int) noise.size());
    p.prepare (kRate, true);
    EXPECT_EQ (p.report().frames, 150);
    p.prepare (kRate, false);
    EXPECT_EQ (p.report().frames, 0);
    p.addSamples (noise.data(), (int) noise.size());
    p.prepare (44100.0, true);
    EXPECT_EQ (p.report().frames, 0);
}
