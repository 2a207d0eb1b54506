// The two per-frame steps of the spectral engines against the bin-by-bin and sample-by-sample
// loops they replaced (kept here as the reference): the smoothed-down gains and the windowed
// copy out of a ring with its longest near-silent run, every value the same to the bit, for
// sizes 0 to 4097, rings that wrap anywhere (or not at all), near-silent runs at the frame's
// edges, across a wrap and inside groups, NaN, infinities and subnormals.

#include "dsp/RealFft.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace
{
void referenceGains (std::complex<float>* spectrum, const float* gains, int bins)
{
    for (int k = 0; k < bins; ++k)
    {
        const float own = gains[k];
        const float below = k > 0 ? gains[k - 1] : own;
        const float above = k + 1 < bins ? gains[k + 1] : own;
        const float mean = k == 0 ? (2.0f * own + above) / 3.0f : (below + own + above) / 3.0f;
        spectrum[k] *= std::min (mean, own);
    }
}

int referenceFrame (const float* ring, int ringMask, int start, const float* window, int size, float* frame)
{
    int run = 0, longest = 0;
    for (int i = 0; i < size; ++i)
    {
        const float x = ring[(start + i) & ringMask];
        run = std::abs (x) < 1.0e-7f ? run + 1 : 0;
        longest = std::max (longest, run);
        frame[i] = x * window[i];
    }
    return longest;
}

enum class Fill { music, silentRuns, hostile };

struct FrameCase
{
    const char* name;
    int ringSize;              ///< a power of two
    std::vector<int> sizes;    ///< frame sizes taken in turn
    Fill fill;
};

std::vector<float> filled (int n, Fill fill, std::mt19937& rng)
{
    std::uniform_real_distribution<float> u (-1.0f, 1.0f);
    std::uniform_int_distribution<int> len (1, 40);
    std::vector<float> v ((size_t) n);
    for (auto& x : v)
        x = u (rng);
    if (fill != Fill::music)
        for (int i = 0; i < n;)   // near-silent runs of 1 to 40 samples every so often
        {
            const int gap = len (rng) * 3, run = len (rng);
            for (int k = i + gap; k < std::min (n, i + gap + run); ++k)
                v[(size_t) k] = (k % 3 == 0) ? 0.0f : 9.0e-8f * u (rng);
            i += gap + run;
        }
    if (fill == Fill::hostile)
        for (int i = 0; i < n; i += 37)
        {
            const float odd[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                  -std::numeric_limits<float>::infinity(), 1.0e-40f, -1.0e-7f, 1.0e-7f, 3.0e38f };
            v[(size_t) i] = odd[(size_t) (i / 37) % std::size (odd)];
        }
    return v;
}

class SpectrumStepsAgainstOneByOne : public ::testing::TestWithParam<FrameCase> {};

TEST_P (SpectrumStepsAgainstOneByOne, EveryValueIsTheSame)
{
    const auto& row = GetParam();
    std::mt19937 rng (99);
    const auto ring = filled (row.ringSize, row.fill, rng);
    int withRuns = 0;
    for (int size : row.sizes)
    {
        const auto window = filled (size, Fill::music, rng);
        for (int start : { 0, 1, row.ringSize / 2, row.ringSize - 1, row.ringSize - 7, row.ringSize + 5 })
        {
            std::vector<float> a ((size_t) size + 1, -5.0f), b ((size_t) size + 1, -5.0f);
            const int got = windowedFrameFromRing (ring.data(), row.ringSize - 1, start, window.data(), size, a.data());
            const int expected = referenceFrame (ring.data(), row.ringSize - 1, start, window.data(), size, b.data());
            ASSERT_EQ (got, expected) << "size " << size << " start " << start;
            ASSERT_EQ (std::memcmp (a.data(), b.data(), sizeof (float) * a.size()), 0) << "size " << size << " start " << start;
            withRuns += expected > 0 ? 1 : 0;
        }

        const auto gains = filled (size, row.fill == Fill::hostile ? Fill::hostile : Fill::music, rng);
        std::vector<std::complex<float>> s ((size_t) size + 1), t;   // one past the bins: untouched by both
        std::uniform_real_distribution<float> u (-3.0f, 3.0f);
        for (auto& z : s)
            z = { u (rng), u (rng) };
        t = s;
        applyGainsSmoothedDown (s.data(), gains.data(), size);
        referenceGains (t.data(), gains.data(), size);
        ASSERT_EQ (std::memcmp (s.data(), t.data(), sizeof (float) * 2 * s.size()), 0) << "bins " << size;
    }
    if (row.fill != Fill::music)
    {
        EXPECT_GT (withRuns, 0);
    }
}

INSTANTIATE_TEST_SUITE_P (Rows, SpectrumStepsAgainstOneByOne, ::testing::Values (
    FrameCase { "Music", 4096, { 0, 1, 2, 3, 7, 8, 9, 2048, 4096 }, Fill::music },
    FrameCase { "SilentRuns", 2048, { 1, 15, 16, 17, 1024, 2047, 2048 }, Fill::silentRuns },
    FrameCase { "FrameLongerThanTheRing", 64, { 65, 130, 4097 }, Fill::silentRuns },
    FrameCase { "Hostile", 1024, { 2, 31, 513, 1024 }, Fill::hostile }),
    [] (const auto& info) { return std::string (info.param.name); });

} // namespace
