// The path delay against the sample-by-sample line it replaced on steady delays (kept here as
// the reference): every output sample the same to the bit, through steady stretches, changes
// of delay (cross-fades), blocks longer than the line, the longest delay the line holds, one
// and two channels.

#include "processor/audio/DelayLine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

namespace
{
/** The line as it worked before: one sample at a time, written, then read `to` back. */
struct ReferenceLine
{
    std::vector<float> data;
    int channels = 1, size = 2, mask = 1, write = 0, from = 0, to = 0, fadeLeft = 0, fadeLength = 1;

    void prepare (int ch, int samples, int fadeSamples)
    {
        channels = std::clamp (ch, 1, 2);
        size = 2;
        while (size <= std::max (samples, 1))
            size <<= 1;
        mask = size - 1;
        data.assign ((size_t) size * (size_t) channels, 0.0f);
        write = from = to = fadeLeft = 0;
        fadeLength = std::max (fadeSamples, 1);
    }

    void process (float* const* ch, int chans, int n, int delay)
    {
        const int c = std::min (chans, channels);
        delay = std::clamp (delay, 0, mask);
        if (delay != to && fadeLeft == 0)
        {
            from = to;
            to = delay;
            fadeLeft = fadeLength;
        }
        for (int i = 0; i < n; ++i)
        {
            const int w = (write + i) & mask;
            float weight = 1.0f;
            if (fadeLeft > 0)
                weight = (float) (fadeLength - fadeLeft + 1) / (float) fadeLength;
            for (int k = 0; k < c; ++k)
            {
                float* line = data.data() + (size_t) k * (size_t) size;
                line[w] = ch[k][i];
                const float now = line[(w - to) & mask];
                ch[k][i] = weight < 1.0f ? line[(w - from) & mask] + weight * (now - line[(w - from) & mask]) : now;
            }
            if (fadeLeft > 0)
                --fadeLeft;
        }
        write = (write + n) & mask;
    }
};

struct LineCase
{
    const char* name;
    int channels;
    int room;         ///< asked of prepare (the line is the power of two above)
    int fade;
    std::vector<int> delays;   ///< taken in turn, one every `hold` blocks
    int hold;
    std::vector<int> blocks;   ///< block sizes taken in turn
};

class DelayLineAgainstSampleBySample : public ::testing::TestWithParam<LineCase> {};

TEST_P (DelayLineAgainstSampleBySample, EverySampleIsTheSame)
{
    const auto& row = GetParam();
    tandel::audio::DelayLine line;
    ReferenceLine reference;
    line.prepare (row.channels, row.room, row.fade);
    reference.prepare (row.channels, row.room, row.fade);
    ASSERT_EQ (line.room(), reference.mask);

    std::mt19937 rng (77);
    std::uniform_real_distribution<float> sample (-1.0f, 1.0f);
    std::vector<float> a[2], b[2];
    long compared = 0;
    for (int block = 0; block < 400; ++block)
    {
        const int n = row.blocks[(size_t) block % row.blocks.size()];
        const int delay = row.delays[(size_t) (block / row.hold) % row.delays.size()];
        for (int k = 0; k < 2; ++k)
        {
            a[k].resize ((size_t) n);
            for (auto& v : a[k])
                v = sample (rng);
            b[k] = a[k];
        }
        float* x[2] = { a[0].data(), a[1].data() };
        float* y[2] = { b[0].data(), b[1].data() };
        // Asked for two channels even when prepared for one: the second passes unchanged.
        line.process (x, 2, n, delay);
        reference.process (y, 2, n, delay);
        for (int k = 0; k < 2; ++k)
            ASSERT_EQ (std::memcmp (a[k].data(), b[k].data(), sizeof (float) * (size_t) n), 0)
                << "block " << block << " channel " << k << " delay " << delay << " n " << n;
        EXPECT_EQ (line.delayInUse(), reference.to);
        EXPECT_EQ (line.fading(), reference.fadeLeft > 0);
        compared += n;
    }
    EXPECT_GT (compared, 0);
}

INSTANTIATE_TEST_SUITE_P (Rows, DelayLineAgainstSampleBySample, ::testing::Values (
    LineCase { "SteadyStereo512", 2, 4000, 256, { 1200 }, 1000, { 512 } },
    LineCase { "ChangesEveryFewBlocks", 2, 4000, 256, { 0, 37, 1200, 1, 4095, 300 }, 3, { 512, 7, 64 } },
    LineCase { "BlocksLongerThanTheLine", 2, 100, 16, { 5, 127, 64, 0, 100 }, 4, { 512, 1000, 129 } },
    LineCase { "LongestDelaySingleSamples", 1, 60, 8, { 63, 62, 1 }, 50, { 1, 3, 70 } },
    LineCase { "MonoFadesLongerThanBlocks", 1, 2000, 700, { 10, 900, 2047, 0 }, 5, { 256, 33 } },
    LineCase { "DelayAboveTheRoomHeldAtIt", 2, 200, 32, { 5000, 3, 255 }, 6, { 100, 300 } }),
    [] (const auto& info) { return std::string (info.param.name); });

} // namespace
