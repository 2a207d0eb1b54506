// The send return's inner loops against the sample-by-sample loops they replaced, kept here as
// they ran in the engine: a push and an interpolated read a sample for the pre-delay (the ring's
// own arithmetic), one channel after the other for the tail high-pass with the gain's ramp asked
// every sample. Every output sample and the state left behind (the ring's contents and write
// slot, the high-pass memories) the same to the bit after every block, over the shared exactness
// material (silence, noise, a song with pauses, non-finite bursts, a subnormal tail) at 44.1, 48
// and 96 kHz in blocks of 1, 32, 512 and 4096; the pre-delay's reads eight at a time (AVX2) and
// one at a time (the path without it, forced on) both.

#include "dsp/SendReturnLoops.h"

#include "dsp/InstructionSet.h"

#include "support/ExactnessSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace
{
using qvtest::exactness::Row;

/** The pre-delay ring as the engine sizes it: a power of two holding 0.05 s and a few samples. */
struct ReferenceRing
{
    std::vector<float> data;
    int mask = 0, write = 0;

    explicit ReferenceRing (double rate)
    {
        int size = 1;
        while (size < (int) (0.05 * rate) + 4 + 2)
            size <<= 1;
        data.assign ((size_t) size, 0.0f);
        mask = size - 1;
    }
    void push (float x) { data[(size_t) write] = x; write = (write + 1) & mask; }
    float back (float delay) const
    {
        const float position = (float) (write - 1) - delay;
        const float whole = std::floor (position);
        const int i = (int) whole;
        const float a = data[(size_t) (i & mask)], b = data[(size_t) ((i + 1) & mask)];
        return a + (b - a) * (position - whole);
    }
};

::testing::AssertionResult sameFloats (const float* a, const float* b, int n, const char* what)
{
    for (int i = 0; i < n; ++i)
        if (std::memcmp (a + i, b + i, sizeof (float)) != 0)
            return ::testing::AssertionFailure() << what << " differs at " << i << ": " << a[i] << " against " << b[i];
    return ::testing::AssertionSuccess();
}

class SendReturnLoopsAgainstTheSampleLoop : public ::testing::TestWithParam<Row> {};

void checkPreDelay (const Row& row)
{
    const auto input = qvtest::exactness::signal (row.kind, row.rate, 0.6);
    const int frames = (int) input[0].size();
    // One sample, fractions of a sample, the engine's 22 ms, its 45 ms ceiling, and the longest
    // delay that still leaves the loop its stretch in the ring.
    const ReferenceRing sized (row.rate);
    const std::vector<float> delays { 1.0f, 1.37f, 2.5f, (float) (0.022 * row.rate), (float) (0.045 * row.rate) + 0.61f,
                                      (float) (sized.mask + 1 - 67) + 0.25f };
    for (const float delay : delays)
    {
        ASSERT_TRUE (SendReturnLoops::takes (sized.mask, delay)) << delay;
        for (int c = 0; c < 2; ++c)
        {
            ReferenceRing reference (row.rate), tested (row.rate);
            std::vector<float> wantRead ((size_t) row.block), gotRead ((size_t) row.block);
            for (int at = 0; at < frames; at += row.block)
            {
                const int n = std::min (row.block, frames - at);
                const float* x = input[(size_t) c].data() + at;
                for (int i = 0; i < n; ++i)
                {
                    reference.push (x[i]);
                    wantRead[(size_t) i] = reference.back (delay);
                }
                SendReturnLoops::preDelay (tested.data.data(), tested.mask, tested.write, delay, x, gotRead.data(), n);
                ASSERT_TRUE (sameFloats (gotRead.data(), wantRead.data(), n, "read")) << "delay " << delay << ", block at " << at;
                ASSERT_EQ (tested.write, reference.write);
            }
            EXPECT_TRUE (sameFloats (tested.data.data(), reference.data.data(), tested.mask + 1, "ring"));
        }
    }
}

TEST_P (SendReturnLoopsAgainstTheSampleLoop, PreDelayReadsAsAPushAndAReadASample)
{
    checkPreDelay (GetParam());
}

TEST_P (SendReturnLoopsAgainstTheSampleLoop, PreDelayNarrowInstructionsToo)
{
    tandel::simd::useNarrowOnly (true);
    checkPreDelay (GetParam());
    tandel::simd::useNarrowOnly (false);
}

TEST_P (SendReturnLoopsAgainstTheSampleLoop, HighPassAsOneChannelAfterTheOther)
{
    const Row row = GetParam();
    const auto input = qvtest::exactness::signal (row.kind, row.rate, 0.6);
    const int frames = (int) input[0].size();
    // The reverb's output stands in for the return; the block it is added to is the other channel.
    for (const int channels : { 1, 2 })
        for (const float hz : { 20.0f, 300.0f, 1000.0f })
        {
            const float coeff = 1.0f - std::exp (-6.2831853f * hz / (float) row.rate);
            float lpTested[2] { 0.0f, 0.0f }, lpReference[2] { 0.0f, 0.0f };
            qvtest::exactness::Twin twin;
            std::vector<float> gains ((size_t) row.block), duck ((size_t) row.block);
            for (int at = 0; at < frames; at += row.block)
            {
                const int n = std::min (row.block, frames - at);
                twin.take (input, at, n);
                // A gain that ramps, then holds; a duck that follows the block's level.
                for (int i = 0; i < n; ++i)
                {
                    const long s = at + i;
                    gains[(size_t) i] = s % 9000 < 960 ? 0.1f + 0.6f * (float) (s % 9000) / 960.0f : 0.7f;
                    duck[(size_t) i] = 1.0f - 0.5f * std::min (std::abs (input[0][(size_t) s]) * 3.0f, 1.0f);
                }
                const float* w[2] { input[1].data() + at, input[channels - 1 == 0 ? 1 : 0].data() + at };
                for (int c = 0; c < channels; ++c)
                {
                    float lp = lpReference[c];
                    float* out = twin.reference()[c];
                    for (int i = 0; i < n; ++i)
                    {
                        lp += (w[c][i] - lp) * coeff;
                        out[i] += (w[c][i] - lp) * gains[(size_t) i] * duck[(size_t) i];
                    }
                    lpReference[c] = lp;
                }
                SendReturnLoops::highPassInto (w, twin.tested(), lpTested, channels, coeff, gains.data(), duck.data(), n);
                ASSERT_TRUE (twin.same (channels)) << channels << " channel(s), " << hz << " Hz, block at " << at;
                ASSERT_TRUE (sameFloats (lpTested, lpReference, channels, "high-pass memory"));
            }
        }
}

INSTANTIATE_TEST_SUITE_P (Material, SendReturnLoopsAgainstTheSampleLoop, ::testing::ValuesIn (qvtest::exactness::rows()),
                          qvtest::exactness::RowName());

TEST (SendReturnLoops, TakesOnlyDelaysThatLeaveTheRingAStretch)
{
    const int mask = 4095;
    EXPECT_FALSE (SendReturnLoops::takes (mask, 0.0f));   // the input itself: the next slot is read too
    EXPECT_FALSE (SendReturnLoops::takes (mask, 0.99f));
    EXPECT_TRUE (SendReturnLoops::takes (mask, 1.0f));
    EXPECT_TRUE (SendReturnLoops::takes (mask, 4096.0f - 67.0f));
    EXPECT_FALSE (SendReturnLoops::takes (mask, 4096.0f - 66.0f));
    EXPECT_FALSE (SendReturnLoops::takes (mask, std::nanf ("")));
}

} // namespace
