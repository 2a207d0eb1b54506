// Settled stretches taken in one step against the same values taken one at a time: the running
// minimum's repeated push and the look-ahead gain's skip at rest give the same values out, then
// and in everything that follows, bit for bit.

#include "dsp/LookaheadGain.h"
#include "dsp/RunningMinimum.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

namespace
{
bool sameBits (float a, float b)
{
    return std::memcmp (&a, &b, sizeof a) == 0;
}

struct MinimumCase
{
    const char* name;
    int span;
    std::vector<int> runs;   ///< lengths of the repeated stretches, taken in turn
};

class RunningMinimumRepeated : public ::testing::TestWithParam<MinimumCase> {};

TEST_P (RunningMinimumRepeated, SameAsOneAtATime)
{
    const auto& row = GetParam();
    RunningMinimum<float> one, many;
    one.prepare (row.span, 1.0f);
    many.prepare (row.span, 1.0f);
    std::mt19937 rng (17);
    std::uniform_real_distribution<float> value (0.0f, 1.0f);
    for (int round = 0; round < 300; ++round)
    {
        // A few single values (rising and falling), then a stretch of one value: sometimes the
        // smallest in the window, sometimes above older smaller ones that must expire in it.
        for (int k = 0; k < 1 + round % 5; ++k)
        {
            const float v = value (rng);
            ASSERT_TRUE (sameBits (one.push (v), many.push (v))) << "round " << round;
        }
        const float v = round % 3 == 0 ? 1.0f : value (rng);
        const int run = row.runs[(size_t) round % row.runs.size()];
        float expected = 0.0f;
        for (int k = 0; k < run; ++k)
            expected = one.push (v);
        const float got = many.pushRepeated (v, run);
        if (run > 0)
        {
            ASSERT_TRUE (sameBits (expected, got)) << "round " << round << " run " << run;
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Rows, RunningMinimumRepeated, ::testing::Values (
    MinimumCase { "SpanOne", 1, { 0, 1, 2, 5 } },
    MinimumCase { "SpanTwo", 2, { 1, 2, 3, 0, 40 } },
    MinimumCase { "SpanSeven", 7, { 6, 7, 8, 1, 13, 100 } },
    MinimumCase { "SpanOf1200", 1200, { 1199, 1200, 1201, 3, 600, 5000 } }),
    [] (const auto& info) { return std::string (info.param.name); });

struct GainCase
{
    const char* name;
    int attack, hold;
    float release;
    int dipEvery;            ///< a stretch under 1 every this many samples
    std::vector<int> takes;  ///< at most this many settled samples per skip, taken in turn
};

class LookaheadGainSkip : public ::testing::TestWithParam<GainCase> {};

TEST_P (LookaheadGainSkip, SameGainsAsOneAtATime)
{
    const auto& row = GetParam();
    LookaheadGain one, skipping;
    one.prepare (row.attack, row.hold, row.release);
    skipping.prepare (row.attack, row.hold, row.release);
    std::mt19937 rng (5);
    std::uniform_real_distribution<float> depth (0.05f, 1.0f);

    const int total = 200000;
    std::vector<float> allowed ((size_t) total, 1.0f);
    for (int i = 0; i < total; i += row.dipEvery)
    {
        const float d = depth (rng);
        for (int k = 0; k < 1 + (i / row.dipEvery) % 40 && i + k < total; ++k)
            allowed[(size_t) (i + k)] = k % 3 == 2 ? 1.0f : d;   // dips with ones inside them
    }
    // Every 20000 samples both start over at 1 (as a prepare or reset does) with a stretch of
    // ones after it: a gain released slowly after a dip settles just under 1 and never rests.
    const int period = 20000, calm = 6000;
    for (int i = 0; i < total; i += period)
        std::fill (allowed.begin() + i, allowed.begin() + std::min (total, i + calm), 1.0f);

    long skipped = 0;
    size_t take = 0;
    for (int i = 0; i < total;)
    {
        if (i % period == 0)
        {
            one.restart (1.0f);
            skipping.restart (1.0f);
        }
        if (skipping.restingAtOne() && allowed[(size_t) i] == 1.0f)
        {
            int end = i;
            const int most = row.takes[take++ % row.takes.size()];
            while (end < total && end - i < most && allowed[(size_t) end] == 1.0f && (end == i || end % period != 0))
                ++end;
            for (int k = i; k < end; ++k)
                ASSERT_TRUE (sameBits (one.next (1.0f), 1.0f)) << "sample " << k << " not 1 at rest";
            skipping.skipAtOne (end - i);
            skipped += end - i;
            i = end;
            continue;
        }
        const float a = one.next (allowed[(size_t) i]);
        const float b = skipping.next (allowed[(size_t) i]);
        ASSERT_TRUE (sameBits (a, b)) << "sample " << i;
        ++i;
    }
    EXPECT_GT (skipped, total / 4);   // the rows do reach rest
    // Restarted at a value under 1 it is not at rest; at 1 it is.
    skipping.restart (0.5f);
    EXPECT_FALSE (skipping.restingAtOne());
    skipping.restart (1.0f);
    EXPECT_TRUE (skipping.restingAtOne());
}

INSTANTIATE_TEST_SUITE_P (Rows, LookaheadGainSkip, ::testing::Values (
    GainCase { "LimiterSpans", 161, 1361, 0.99974f, 9000, { 512, 37, 1 } },
    GainCase { "EqualSpans", 64, 64, 0.999f, 3000, { 1000000 } },
    GainCase { "ShortSpansFastRelease", 1, 3, 0.5f, 50, { 2, 1, 7 } },
    GainCase { "LongHoldSlowRelease", 200, 4800, 0.99999f, 40000, { 4096, 100 } }),
    [] (const auto& info) { return std::string (info.param.name); });

} // namespace
