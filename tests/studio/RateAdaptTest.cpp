// The stem rate adapter against an independent reference: numpy fits the degree-4 polynomial
// through the five inputs around each output's point and evaluates it there
// (tests/studio/rate_adapt_reference.py printed the rows below). The same output in any split
// into blocks, and no input read twice or skipped.

#include "studio/RateAdapt.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{

using tandel::RateAdapt;

// Two sines of amplitude 0.5 and 0.3, so no sample goes beyond 0.8. At i = 0 it gives 0.3 x sin 1
// = 0.252441295, the first row of both reference cases that start at output 0.
float signalAt (int i)
{
    return (float) (0.5 * std::sin (0.05 * i) + 0.3 * std::sin (0.31 * i + 1.0));
}

// The right channel is the left negated, which lets adapt() check both channels while returning
// one.
juce::AudioBuffer<float> testSignal (int length)
{
    juce::AudioBuffer<float> b (2, length);
    for (int i = 0; i < length; ++i)
    {
        b.setSample (0, i, signalAt (i));
        b.setSample (1, i, -signalAt (i));
    }
    return b;
}

/** Runs the adapter from output `start` in blocks of `block` and returns `count` outputs (left). */
std::vector<float> adapt (double ratio, std::int64_t start, int count, int block)
{
    // The source is told not to copy, so this buffer must outlive it. 70000 inputs are enough for
    // every caller: the furthest point asked for is 52095 x 0.91875, about input 47862.
    auto input = testSignal (70000);
    juce::MemoryAudioSource source (input, false, false);
    RateAdapt a (&source, ratio);
    a.prepareToPlay (block, 48000.0);
    a.setNextReadPosition (start);
    std::vector<float> out;
    juce::AudioBuffer<float> buf (2, block);
    while ((int) out.size() < count)
    {
        // The last block is cut short so that exactly `count` outputs come back: 4096 in blocks of
        // 37 is 110 full blocks and one of 26.
        const int n = std::min (block, count - (int) out.size());
        // The buffer is reused, so an output left unwritten shows as zero and not as a plausible
        // sample of the block before.
        buf.clear();
        a.getNextAudioBlock (juce::AudioSourceChannelInfo (&buf, 0, n));
        for (int k = 0; k < n; ++k)
        {
            out.push_back (buf.getSample (0, k));
            EXPECT_EQ (buf.getSample (1, k), -buf.getSample (0, k)) << "channels are interpolated alike";
        }
    }
    return out;
}

// `k` counts outputs from the case's start, not from the start of the song.
struct Row
{
    int k;
    double value;
};

// `ratio` is inputs per output: output n sits on input n x ratio. With ratio 2/3 and start 7 the
// first output lies between inputs, at 4.667.
struct ReferenceCase
{
    double ratio;
    std::int64_t start;
    Row rows[10];
};

// Rows 511 to 513 straddle the first edge of a 512 block, and row 37 opens the second block of 37.
const ReferenceCase referenceCases[] = {
    { 0.91874999999999996, 0, { { 0, 0.252441295 }, { 1, 0.316895180 }, { 2, 0.343861043 }, { 3, 0.356701877 }, { 37, 0.238924414 }, { 511, -0.228605926 }, { 512, -0.278002415 }, { 513, -0.344196913 }, { 1000, 0.485228722 }, { 4095, -0.479842655 } } },
    { 1.08843537414966, 0, { { 0, 0.252441295 }, { 1, 0.317903894 }, { 2, 0.352692672 }, { 3, 0.352513086 }, { 37, 0.690084603 }, { 511, 0.047035679 }, { 512, -0.047786183 }, { 513, -0.115314553 }, { 1000, -0.655319623 }, { 4095, 0.217888493 } } },
    { 0.91874999999999996, 48000, { { 0, -0.256705811 }, { 1, -0.150385210 }, { 2, -0.045477278 }, { 3, 0.051271267 }, { 37, 0.246617620 }, { 511, -0.223873885 }, { 512, -0.185087976 }, { 513, -0.166883716 }, { 1000, 0.787671895 }, { 4095, -0.512115845 } } },
    { 0.66666666666666663, 7, { { 0, 0.307715506 }, { 1, 0.272492334 }, { 2, 0.231125881 }, { 3, 0.186063149 }, { 37, 0.311342607 }, { 511, -0.216311239 }, { 512, -0.202225917 }, { 513, -0.200257622 }, { 1000, 0.712420284 }, { 4095, -0.350447335 } } },
};

struct BlockedCase
{
    ReferenceCase reference;
    int block;
};

class RateAdaptAgainstNumpy : public ::testing::TestWithParam<BlockedCase>
{
};

TEST_P (RateAdaptAgainstNumpy, EveryOutputSitsOnItsPointInAnyBlocks)
{
    const auto& c = GetParam();
    // 4096 outputs, because the last row of each case is output 4095.
    const auto out = adapt (c.reference.ratio, c.reference.start, 4096, c.block);
    for (const auto& row : c.reference.rows)
        EXPECT_NEAR (out[(size_t) row.k], row.value, 1e-6) << "output " << row.k;
}

std::vector<BlockedCase> blockedCases()
{
    // Four cases in three block sizes make twelve runs; 37 does not divide 4096, so its block
    // edges drift against those of 512.
    std::vector<BlockedCase> all;
    for (const auto& r : referenceCases)
        for (int block : { 512, 37, 1 })
            all.push_back ({ r, block });
    return all;
}

INSTANTIATE_TEST_SUITE_P (RatiosAndBlocks, RateAdaptAgainstNumpy, ::testing::ValuesIn (blockedCases()));

// Compared for equality, without a tolerance: a position whose rounding depended on where the
// blocks end would fail here even if it stayed within the 1e-6 of the reference test.
TEST (RateAdapt, BlocksOf512And37And1GiveIdenticalSamples)
{
    const auto a = adapt (0.91875, 0, 20000, 512);
    const auto b = adapt (0.91875, 0, 20000, 37);
    const auto c = adapt (0.91875, 0, 20000, 1);
    EXPECT_EQ (a, b);
    EXPECT_EQ (a, c);
}

/** Counts what a source hands out, so skipped or repeated inputs show. */
class CountingSource : public juce::PositionableAudioSource
{
public:
    void prepareToPlay (int, double) override {}
    void releaseResources() override {}
    void getNextAudioBlock (const juce::AudioSourceChannelInfo& info) override
    {
        // Each sample's value is its own input index, so an output read from this ramp tells which
        // input point it came from.
        for (int k = 0; k < info.numSamples; ++k)
            for (int c = 0; c < info.buffer->getNumChannels(); ++c)
                info.buffer->setSample (c, info.startSample + k, (float) (pos + k));
        // `pos` also moves on a seek, `handed` only on a read; the two part when the reader jumps.
        pos += info.numSamples;
        handed += info.numSamples;
    }
    void setNextReadPosition (juce::int64 p) override { pos = p; }
    juce::int64 getNextReadPosition() const override { return pos; }
    juce::int64 getTotalLength() const override { return 1 << 30; }
    bool isLooping() const override { return false; }

    juce::int64 pos = 0, handed = 0;
};

TEST (RateAdapt, HundredBlocksAt44100On48000TakeEveryInputOnce)
{
    CountingSource src;
    RateAdapt a (&src, 44100.0 / 48000.0);
    a.prepareToPlay (512, 48000.0);
    a.setNextReadPosition (0);
    juce::AudioBuffer<float> buf (2, 512);
    for (int b = 0; b < 100; ++b)
        a.getNextAudioBlock (juce::AudioSourceChannelInfo (&buf, 0, 512));
    // 51200 outputs cover the points 0 .. 51199 x 0.91875 = 47039.1; the window reaches two
    // inputs past the last point, and nothing before the file's start is read.
    EXPECT_EQ (src.handed, 47039 + 3);
    // Both counts must agree: stepping back to read inputs again would leave `handed` above `pos`,
    // and jumping over inputs would leave it below.
    EXPECT_EQ (src.pos, 47039 + 3);
    // A ramp source interpolates exactly: the last output is its own point.
    EXPECT_NEAR (buf.getSample (0, 511), 51199 * 0.91875, 1e-2);
}

TEST (RateAdapt, SeekPointsTheSourceTwoInputsBeforeTheInterpolatedPoint)
{
    CountingSource src;
    RateAdapt a (&src, 0.91875);
    a.prepareToPlay (512, 48000.0);
    // Positions are given in outputs: 48000 x 0.91875 is exactly input 44100, so no fraction blurs
    // the checks below.
    a.setNextReadPosition (48000);
    EXPECT_EQ (a.getNextReadPosition(), 48000);
    // Checked before any block is read, since reading moves `pos` on. The five-input window opens
    // two inputs before its point.
    EXPECT_EQ (src.pos, 44100 - 2);
    juce::AudioBuffer<float> buf (2, 64);
    a.getNextAudioBlock (juce::AudioSourceChannelInfo (&buf, 0, 64));
    EXPECT_FLOAT_EQ (buf.getSample (0, 0), 44100.0f) << "no delay: output 48000 is input 44100";
    // The length is in outputs too, rounded to the nearest: 2^30 inputs become 1168698584.
    EXPECT_EQ (a.getTotalLength(), (juce::int64) std::llround ((double) (1 << 30) / 0.91875));
}

} // namespace
