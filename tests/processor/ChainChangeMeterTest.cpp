// The chain's change of level: a strip's output against its own input over the same blocks. Each
// row plays a part through a known "chain" (a gain, a delay standing for the strip's latency, a
// tail after each hit) and compares the reading with the chain's gain in dB, or with the energy
// ratio the test works out itself from the samples.

#include "processor/audio/ChainChangeMeter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <vector>

namespace
{
using tandel::audio::ChainChangeMeter;

constexpr double kRate = 48000.0;
constexpr int kBlock = 480;

/** A part: a 997 Hz sine at -20 dBFS RMS, either steady or in 20 ms bursts every 0.5 s (a sparse
    drum's hits, most blocks silent). */
float partSample (bool sparse, std::size_t i)
{
    const double amp = std::sqrt (2.0) * 0.1;
    if (sparse && std::fmod ((double) i / kRate, 0.5) >= 0.02)
        return 0.0f;
    return (float) (amp * std::sin (2.0 * M_PI * 997.0 * (double) i / kRate));
}

struct Row
{
    const char* what;
    bool sparse;
    double chainDb;       ///< the chain's own gain
    int latency;          ///< samples the strip delays both sides by
    double stagesDb;      ///< the strip's gain stages on the output, taken back out by the meter
};

class ChainChange : public ::testing::TestWithParam<Row> {};
std::ostream& operator<< (std::ostream& os, const Row& r) { return os << r.what; }

TEST_P (ChainChange, ReadsTheChainsGainOverTheBlocksWhereTheInputSounds)
{
    const auto& row = GetParam();
    ChainChangeMeter meter;
    meter.prepare (kRate);
    const double g = std::pow (10.0, (row.chainDb + row.stagesDb) / 20.0);
    std::deque<float> line ((std::size_t) row.latency, 0.0f);
    std::vector<float> in (kBlock), out (kBlock);
    const float* ins[] = { in.data(), in.data() };
    const float* outs[] = { out.data(), out.data() };
    const auto stages = (float) std::pow (10.0, row.stagesDb / 20.0);
    std::size_t n = 0;
    for (int b = 0; b < (int) (20.0 * kRate / kBlock); ++b)
    {
        // Both sides leave the strip delayed by its latency: the input by its pad, the output by
        // the chain and its pad.
        for (int i = 0; i < kBlock; ++i, ++n)
        {
            line.push_back (partSample (row.sparse, n));
            in[(std::size_t) i] = line.front();
            out[(std::size_t) i] = (float) (g * line.front());
            line.pop_front();
        }
        meter.add (ins, outs, 2, kBlock, stages);
    }
    EXPECT_NEAR (meter.changeDb(), row.chainDb, 0.01);
}

INSTANTIATE_TEST_SUITE_P (Rows, ChainChange, ::testing::Values (
    Row { "steady, no change", false, 0.0, 0, 0.0 },
    Row { "steady, 6 dB down", false, -6.0, 0, 0.0 },
    Row { "sparse hits, no change", true, 0.0, 0, 0.0 },
    Row { "sparse hits, 3 dB up, 1000 samples late", true, 3.0, 1000, 0.0 },
    Row { "sparse hits, 4 dB down, 4800 samples late", true, -4.0, 4800, 0.0 },
    Row { "through 9 dB of the gain stages", true, -2.0, 64, 9.0 },
    Row { "under 12 dB of cut from the gain stages", false, 1.5, 0, -12.0 }));

TEST (ChainChangeMeter, AnInputTakenBeforeTheLatencyReadsASparsePartOff)
{
    // The fault the alignment mends: the output 1000 samples late against the input as it came
    // in. The hits' blocks of input hold little of what the chain put out for them.
    ChainChangeMeter meter;
    meter.prepare (kRate);
    std::deque<float> line (1000, 0.0f);
    std::vector<float> in (kBlock), out (kBlock);
    const float* ins[] = { in.data() };
    const float* outs[] = { out.data() };
    std::size_t n = 0;
    for (int b = 0; b < (int) (20.0 * kRate / kBlock); ++b)
    {
        for (int i = 0; i < kBlock; ++i, ++n)
        {
            in[(std::size_t) i] = partSample (true, n);
            line.push_back (in[(std::size_t) i]);
            out[(std::size_t) i] = line.front();
            line.pop_front();
        }
        meter.add (ins, outs, 1, kBlock, 1.0f);
    }
    EXPECT_LT (meter.changeDb(), -3.0f) << "a chain that changes nothing";
}

TEST (ChainChangeMeter, ATailAfterThePartIsNotThePartsLevel)
{
    // A 200 ms tail at the hit's level after each 20 ms hit (an echo): the reading counts the
    // blocks where the input sounds, where the output is the hit itself plus the tail's start.
    ChainChangeMeter meter;
    meter.prepare (kRate);
    std::vector<float> in (kBlock), out (kBlock);
    const float* ins[] = { in.data() };
    const float* outs[] = { out.data() };
    double sumIn = 0.0, sumOut = 0.0;
    std::size_t n = 0;
    for (int b = 0; b < (int) (20.0 * kRate / kBlock); ++b)
    {
        double blockIn = 0.0, blockOut = 0.0;
        for (int i = 0; i < kBlock; ++i, ++n)
        {
            in[(std::size_t) i] = partSample (true, n);
            const double t = std::fmod ((double) n / kRate, 0.5);
            out[(std::size_t) i] = t < 0.22 ? partSample (false, n) : 0.0f;
            blockIn += (double) in[(std::size_t) i] * in[(std::size_t) i];
            blockOut += (double) out[(std::size_t) i] * out[(std::size_t) i];
        }
        if (blockIn / kBlock > 1.0e-6)
            sumIn += blockIn, sumOut += blockOut;
        meter.add (ins, outs, 1, kBlock, 1.0f);
    }
    EXPECT_NEAR (meter.changeDb(), 10.0 * std::log10 (sumOut / sumIn), 0.01);
}

TEST (ChainChangeMeter, NothingUntilAQuarterSecondSoundsAndAFreshStartForgets)
{
    ChainChangeMeter meter;
    meter.prepare (kRate);
    std::vector<float> in (kBlock), out (kBlock);
    const float* ins[] = { in.data() };
    const float* outs[] = { out.data() };
    const auto feed = [&] (double seconds, double chainDb, int mark)
    {
        const auto g = (float) std::pow (10.0, chainDb / 20.0);
        for (int b = 0; b < (int) std::lround (seconds * kRate / kBlock); ++b)
        {
            for (int i = 0; i < kBlock; ++i)
            {
                in[(std::size_t) i] = partSample (false, (std::size_t) (b * kBlock + i));
                out[(std::size_t) i] = g * in[(std::size_t) i];
            }
            meter.add (ins, outs, 1, kBlock, 1.0f, mark);
        }
    };
    EXPECT_TRUE (std::isnan (meter.changeDb()));
    feed (0.2, -3.0, 0);
    EXPECT_TRUE (std::isnan (meter.changeDb())) << "0.2 s heard";
    feed (0.1, -3.0, 0);
    EXPECT_NEAR (meter.changeDb(), -3.0, 0.01);
    feed (0.2, 5.0, 1);
    EXPECT_TRUE (std::isnan (meter.changeDb())) << "started afresh, 0.2 s heard since";
    feed (2.0, 5.0, 1);
    EXPECT_NEAR (meter.changeDb(), 5.0, 0.01) << "the new chain alone";
    feed (5.0, 0.0, 1);
    // A block whose input is silent counts on neither side, whatever comes out (a tail).
    for (auto& v : in)
        v = 0.0f;
    meter.add (ins, outs, 1, kBlock, 1.0f, 1);
    EXPECT_NEAR (meter.changeDb(), 10.0 * std::log10 ((2.2 * std::pow (10.0, 0.5) + 5.0) / 7.2), 0.01);
}
} // namespace
