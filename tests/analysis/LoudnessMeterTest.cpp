// The shared BS.1770 meter: K-weighting coefficients as the standard lists them at 48 kHz, and
// the integrated loudness of whole buffers against libebur128 on Tech 3341-style signals and
// music with pauses, at several rates.

#include "analysis/LoudnessMeter.h"
#include "support/Material.h"
#include "support/ReferenceLoudness.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

using namespace tandel::analysis;

TEST (LoudnessMeter, KWeightingMatchesTheStandardAt48k)
{
    // Each row is one filter section in the order b0, b1, b2, a1, a2, with a0 normalised to 1. The
    // feedback terms keep the sign of the denominator, so a filter loop has to subtract them. For
    // the second section only the two feedback terms are pinned here.
    const auto k = kWeighting (48000.0);
    EXPECT_NEAR (k[0][0], 1.53512485958697, 1e-9);
    EXPECT_NEAR (k[0][1], -2.69169618940638, 1e-9);
    EXPECT_NEAR (k[0][2], 1.19839281085285, 1e-9);
    EXPECT_NEAR (k[0][3], -1.69065929318241, 1e-9);
    EXPECT_NEAR (k[0][4], 0.73248077421585, 1e-9);
    EXPECT_NEAR (k[1][3], -1.99004745483398, 1e-9);
    EXPECT_NEAR (k[1][4], 0.99007225036621, 1e-9);
}

namespace
{
    using Channels = std::vector<std::vector<float>>;

    // Segments are joined end to end, and each level is turned into an amplitude: -23 dBFS gives
    // 10^(-23/20) = 0.0708. All channels get identical samples, so a stereo case carries twice the
    // summed power of a mono one, 3 dB more.
    Channels sines (double rate, std::initializer_list<std::pair<double, double>> secondsAndDbfs, int channels = 2)
    {
        Channels out ((size_t) channels);
        for (auto [seconds, dbfs] : secondsAndDbfs)
        {
            const auto s = qvtest::sine (1000.0, rate, (std::size_t) (seconds * rate), std::pow (10.0, dbfs / 20.0));
            for (auto& ch : out)
                ch.insert (ch.end(), s.begin(), s.end());
        }
        return out;
    }

    struct Case
    {
        const char* label;
        double rate;
        // Takes the rate as an argument so that the signal is built at the same rate the meter is
        // told.
        std::function<Channels (double)> make;
    };
    // Lets GoogleTest print the label for a failing case. It must stay in the namespace of Case to
    // be found by argument-dependent lookup.
    std::ostream& operator<< (std::ostream& os, const Case& c) { return os << c.label; }
    class LoudnessAgainstLibebur128 : public ::testing::TestWithParam<Case> {};
}

TEST_P (LoudnessAgainstLibebur128, IntegratedWithinATenthOfAnLu)
{
    const auto& c = GetParam();
    const auto x = c.make (c.rate);
    // These pointers borrow from x, and the length of x[0] is passed for all channels, so a case
    // must give at least one channel and equal lengths.
    std::vector<const float*> ptrs;
    for (const auto& ch : x)
        ptrs.push_back (ch.data());
    const double ours = integratedLoudness (ptrs.data(), (int) ptrs.size(), x[0].size(), c.rate);
    EXPECT_NEAR (ours, qvtest::referenceLufs (x, c.rate), 0.1);
}

// In gated36_23_36 the mean power of 20 s at -23 and 20 s at -36 is about -25.8, which puts the
// relative gate near -35.8, just above the quiet parts. The -72 parts fall under the absolute gate
// at -70 instead.
INSTANTIATE_TEST_SUITE_P (Cases, LoudnessAgainstLibebur128, ::testing::Values (
    Case { "stereoMinus23At48k", 48000.0, [] (double r) { return sines (r, { { 20.0, -23.0 } }); } },
    Case { "stereoMinus33At44k", 44100.0, [] (double r) { return sines (r, { { 20.0, -33.0 } }); } },
    Case { "monoMinus23At96k", 96000.0, [] (double r) { return sines (r, { { 10.0, -23.0 } }, 1); } },
    Case { "gated36_23_36", 48000.0, [] (double r) { return sines (r, { { 10.0, -36.0 }, { 20.0, -23.0 }, { 10.0, -36.0 } }); } },
    Case { "absoluteGate72_23_72", 48000.0, [] (double r) { return sines (r, { { 10.0, -72.0 }, { 20.0, -23.0 }, { 10.0, -72.0 } }); } },
    Case { "songWithPauses", 44100.0, [] (double r) { return qvtest::material::song (r, 20.0, 0.7, 2.0, 0.5); } }));

TEST (LoudnessMeter, EdgeCases)
{
    const double rate = 48000.0;
    // Shorter than one 400 ms block, silence, and non-finite samples.
    auto shortTone = qvtest::sine (1000.0, rate, 19000, 0.5);
    // The meter takes an array of channel pointers, so the address of this single pointer serves
    // as a mono buffer.
    const float* p = shortTone.data();
    // 19000 samples fall short of the 19200 in 400 ms at 48 kHz, so no block completes and the
    // result is exactly -70.
    EXPECT_EQ (integratedLoudness (&p, 1, shortTone.size(), rate), -70.0);
    std::vector<float> silence (48000, 0.0f);
    p = silence.data();
    EXPECT_EQ (integratedLoudness (&p, 1, silence.size(), rate), -70.0);
    auto tone = qvtest::sine (1000.0, rate, 96000, 0.1);
    auto dirty = tone;
    dirty[100] = std::numeric_limits<float>::quiet_NaN();
    dirty[200] = std::numeric_limits<float>::infinity();
    const float* a = tone.data();
    const float* b = dirty.data();
    // A NaN that entered the recursive filters would stay in their state and spoil every later
    // block, so near equality shows that two bad samples stay local.
    EXPECT_NEAR (integratedLoudness (&b, 1, dirty.size(), rate), integratedLoudness (&a, 1, tone.size(), rate), 0.01);
    EXPECT_EQ (integratedLoudness (nullptr, 1, 10, rate), -70.0);
}
