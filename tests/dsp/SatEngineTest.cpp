#include "dsp/SatEngine.h"

#include "EngineContract.h"
#include "EngineTestKit.h"
#include "support/ExactnessSignals.h"
#include "support/HarmonicFit.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <tuple>
#include <utility>

namespace
{
    constexpr double kRate = 48000.0;
    constexpr int kMaxBlock = 256;

    struct Settings
    {
        bool console = false, tape = false, tube = false;
        float drive = 1.0f;
        float cleanLowCoeff = 0.0f;
        bool airOn = false;
        float airCoeff = 0.0f, airDrive = 3.0f, airAmount = 0.0f;
    };

    const Settings kAllFlavours { true, true, true, 1.0f };
    const Settings kEverything { true, true, true, 1.5f, 0.03f, true, 0.6f, 3.0f, 0.12f };

    /** What an owner does with a decision: the flavours, the any-flavour switch and the rest. */
    void apply (SatEngine& e, const Settings& s)
    {
        e.console = s.console;
        e.tape = s.tape;
        e.tube = s.tube;
        e.enabled = s.console || s.tape || s.tube;
        e.drive = s.drive;
        e.cleanLowCoeff = s.cleanLowCoeff;
        e.airOn = s.airOn;
        e.airCoeff = s.airCoeff;
        e.airDrive = s.airDrive;
        e.airAmount = s.airAmount;
    }

    /** A prepared engine at the decided sound (glides snapped), as an offline render starts. */
    void prepareSettled (SatEngine& e, const Settings& s, int channels, double rate = kRate, int maxBlock = kMaxBlock)
    {
        e.prepare ({ rate, (juce::uint32) maxBlock, (juce::uint32) channels });
        apply (e, s);
        e.reset();
    }

    juce::AudioBuffer<float> bufferOf (const std::vector<std::vector<float>>& channels)
    {
        juce::AudioBuffer<float> b ((int) channels.size(), (int) channels[0].size());
        for (size_t c = 0; c < channels.size(); ++c)
            b.copyFrom ((int) c, 0, channels[c].data(), (int) channels[c].size());
        return b;
    }

    juce::AudioBuffer<float> run (SatEngine& e, const juce::AudioBuffer<float>& in, int blockSize)
    {
        return qvtest::runInBlocks (in, blockSize, [&e] (juce::AudioBuffer<float>& b)
        {
            juce::dsp::AudioBlock<float> block (b);
            e.process (block);
        });
    }

    std::vector<float> channel (const juce::AudioBuffer<float>& b, int ch, int from = 0, int count = -1)
    {
        if (count < 0)
            count = b.getNumSamples() - from;
        return std::vector<float> (b.getReadPointer (ch) + from, b.getReadPointer (ch) + from + count);
    }

    bool sameBits (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int ch, int from = 0)
    {
        const int n = a.getNumSamples() - from;
        return n == b.getNumSamples() - from
            && std::memcmp (a.getReadPointer (ch) + from, b.getReadPointer (ch) + from, sizeof (float) * (size_t) n) == 0;
    }

    double maxAbsDiff (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int ch, int from, int to)
    {
        double d = 0.0;
        for (int i = from; i < to; ++i)
            d = std::max (d, (double) std::abs (a.getSample (ch, i) - b.getSample (ch, i)));
        return d;
    }

    //==============================================================================
    // The naive reference: the same three curves and strengths at the base rate, no
    // oversampling, no antiderivative, no delay compensation.
    double naiveConsole (double x) { return std::tanh (1.4 * x) / std::tanh (1.4); }
    double naiveTape (double x) { return std::atan (1.56 * x) / std::atan (1.56); }
    double naiveTube (double x)
    {
        return (std::tanh (1.72 * (x + 0.15)) - std::tanh (0.258)) / (std::tanh (1.978) - std::tanh (0.258));
    }

    /** The static transfer of the stage chain (what a constant input settles to). */
    double staticChain (double x, const Settings& s)
    {
        const double drive = s.drive;
        if (s.console)
            x = x * (1.0 - 0.06 * drive) + naiveConsole (x) * 0.06 * drive;
        if (s.tape)
            x = x * (1.0 - 0.08 * drive) + naiveTape (x) * 0.08 * drive;
        if (s.tube)
            x = x * (1.0 - 0.1 * drive) + naiveTube (x) * 0.1 * drive;
        return x;
    }

    std::vector<float> naiveShaper (const std::vector<float>& in, const Settings& s)
    {
        std::vector<float> out (in.size());
        for (size_t i = 0; i < in.size(); ++i)
            out[i] = (float) staticChain (in[i], s);
        return out;
    }
}

//==============================================================================
namespace
{
    /** Busy and changed settings for one registration of the saturation. */
    struct SatPair
    {
        Settings busy, changed;
    };

    const SatPair kEverythingToConsole { kEverything, { true, false, false, 0.6f, 0.0f, true, 0.6f, 3.0f, 0.04f } };
    const SatPair kConsoleTapeToTubeSplit { { true, true, false, 1.0f }, { false, false, true, 1.8f, 0.03f } };
    // A split heard at rest and gliding out: the clean band carries the shaped path's delay too.
    const SatPair kSplitToWhole { { true, true, true, 1.0f, 0.1f }, { true, true, true, 1.0f, 0.0f } };

    /** The saturation under the engine contract, moving between the settings of `pair`. */
    template <const SatPair& pair>
    struct SatUnderContract final : qvtest::ContractEngine
    {
        SatEngine engine;

        void prepare (const juce::dsp::ProcessSpec& s) override { engine.prepare (s); }
        void decide (qvtest::ContractDecision which) override
        {
            apply (engine, which == qvtest::ContractDecision::busy ? pair.busy : pair.changed);
        }
        void settle() override { engine.reset(); }
        void process (juce::dsp::AudioBlock<float>& block) noexcept override { engine.process (block); }
        int reportedLatencySamples() const override { return engine.getLatencySamples(); }
    };
}

// The oversampler flushes filter memories below 1e-8 to zero at the end of each call, so
// outputs cut into different blocks agree to about 1e-8, not to the bit.
INSTANTIATE_TEST_SUITE_P (SatEngine, EngineContract, ::testing::Values (
    qvtest::contractFor<SatUnderContract<kEverythingToConsole>> ("EverythingToConsole").withBlockTolerance (1.0e-6f),
    qvtest::contractFor<SatUnderContract<kConsoleTapeToTubeSplit>> ("ConsoleTapeToTubeSplit").withBlockTolerance (1.0e-6f),
    qvtest::contractFor<SatUnderContract<kSplitToWhole>> ("SplitToWhole").withBlockTolerance (1.0e-6f)),
    qvtest::contractName);

//==============================================================================
TEST (SatEngine, NoAllocationAfterPrepareWhileDecisionsChange)
{
    SatEngine e;
    prepareSettled (e, kEverything, 2);
    auto in = bufferOf ({ qvtest::whiteNoise (kMaxBlock, 0.5, 3), qvtest::whiteNoise (kMaxBlock, 0.5, 4) });
    juce::dsp::AudioBlock<float> settle (in);
    e.process (settle);

    // Every combination of switches, drives and exciter settings, changed between blocks,
    // including oversize blocks, single samples and the crossfades to and from rest.
    juce::AudioBuffer<float> big (2, kMaxBlock * 3 + 5);
    const qvtest::AllocationGuard guard;
    for (int round = 0; round < 400; ++round)
    {
        Settings s;
        s.console = (round & 1) != 0;
        s.tape = (round & 2) != 0;
        s.tube = (round & 4) != 0;
        s.drive = (float) (round % 5) * 0.5f;
        s.cleanLowCoeff = (round & 8) != 0 ? 0.02f : 0.0f;
        s.airOn = (round & 16) != 0;
        s.airCoeff = 0.5f;
        s.airAmount = 0.2f;
        if (round > 300)
            s = Settings {}; // let everything glide back to rest
        apply (e, s);

        const int n = (round % 7 == 0) ? 1 : (round % 11 == 0 ? big.getNumSamples() : kMaxBlock);
        juce::AudioBuffer<float>& src = n > kMaxBlock ? big : in;
        juce::dsp::AudioBlock<float> block (src.getArrayOfWritePointers(), 2, 0, (size_t) n);
        e.process (block);
    }
    EXPECT_EQ (guard.count(), 0);
    EXPECT_FALSE (e.isShaping());
}

//==============================================================================
// Each prepared channel has its own memories: a channel processed beside others equals the same
// signal processed alone.
TEST (SatEngine, ChannelsDoNotLeakIntoEachOther)
{
    const int n = 4000;
    const std::vector<std::vector<float>> signals {
        qvtest::sine (110.0, kRate, n, 0.9),
        qvtest::whiteNoise (n, 0.5, 11),
        qvtest::sweep (200.0, 15000.0, kRate, n, 0.7),
        std::vector<float> (n, 0.0f),
    };

    SatEngine four;
    prepareSettled (four, kEverything, 4);
    const auto together = run (four, bufferOf (signals), 100);

    for (size_t ch = 0; ch < signals.size(); ++ch)
    {
        SatEngine mono;
        prepareSettled (mono, kEverything, 1);
        const auto alone = run (mono, bufferOf ({ signals[ch] }), 100);
        EXPECT_EQ (channel (together, (int) ch), channel (alone, 0)) << "channel " << ch;
    }
}

//==============================================================================
TEST (SatEngine, ImpulseArrivesAtTheReportedLatency)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        SatEngine e;
        Settings quiet = kAllFlavours;
        quiet.drive = 0.01f; // shaping on but nearly linear for a small impulse
        prepareSettled (e, quiet, 1, rate);
        ASSERT_TRUE (e.isShaping());

        const int at = 200;
        const auto out = run (e, bufferOf ({ qvtest::impulse (1024, at, 0.05) }), 128);
        const int latency = e.getLatencySamples();
        EXPECT_GT (latency, e.getShapedPathLatencySamples());
        EXPECT_NEAR ((double) qvtest::peakIndex (out) - at, latency, 1.0) << rate;

        // Delay at low frequencies from the phase of the response: the whole samples reported,
        // within what the levelling leaves.
        std::vector<float> ir (channel (out, 0, at, 800));
        const double f = rate / 200.0;
        std::complex<double> sum;
        for (size_t k = 0; k < ir.size(); ++k)
            sum += (double) ir[k] * std::polar (1.0, -2.0 * M_PI * f * (double) k / rate);
        const double delay = -std::arg (sum) / (2.0 * M_PI * f / rate);
        EXPECT_NEAR (delay, latency, 0.25) << rate;
    }
}

// A copy of the input delayed by the reported latency, added to the output of a nearly linear
// setting, must not comb: the sum stays within 0.5 dB of twice the input up to 16 kHz (the
// shaped path 3.09 samples late against a reported 0 put a notch near 7.8 kHz). Tones measured
// one by one by DFT over whole periods.
TEST (SatEngine, ParallelCopyAtTheReportedLatencyDoesNotComb)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        SatEngine e;
        Settings quiet = kAllFlavours;
        quiet.drive = 0.01f;
        prepareSettled (e, quiet, 1, rate);
        const int d = e.getLatencySamples();
        for (double f : { 100.0, 1000.0, 4000.0, 7800.0, 12000.0, 16000.0 })
        {
            const int n = (int) (0.2 * rate);
            const auto x = qvtest::sine (f, rate, (size_t) n, 0.1);
            e.reset();
            const auto y = channel (run (e, bufferOf ({ x }), 256), 0);
            std::vector<float> sum;
            for (int i = n / 2; i < n; ++i)
                sum.push_back (y[(size_t) i] + x[(size_t) (i - d)]);
            const double gainDb = 20.0 * std::log10 (qvtest::toneAmplitude (sum, f, rate) / 0.2);
            EXPECT_NEAR (gainDb, 0.0, 0.5) << f << " Hz at " << rate;
        }
    }
}

TEST (SatEngine, AtRestTheBlockIsOnlyDelayedBitForBit)
{
    const auto in = bufferOf ({ qvtest::whiteNoise (5000, 1.5, 21), qvtest::sweep (20.0, 20000.0, kRate, 5000, 0.9) });
    const auto delayedBy = [&] (const juce::AudioBuffer<float>& out, int ch, int d) {
        for (int i = 0; i < out.getNumSamples(); ++i)
            if (out.getSample (ch, i) != (i >= d ? in.getSample (ch, i - d) : 0.0f))
                return false;
        return true;
    };

    // Fresh: nothing on.
    SatEngine fresh;
    fresh.prepare ({ kRate, (juce::uint32) kMaxBlock, 2 });
    const int d = fresh.getLatencySamples();
    EXPECT_EQ (d, 5);
    const auto out = run (fresh, in, kMaxBlock);
    EXPECT_TRUE (delayedBy (out, 0, d));
    EXPECT_TRUE (delayedBy (out, 1, d));

    // After everything was on and has glided out again (drive ~60 blocks, flavours ~90).
    SatEngine used;
    prepareSettled (used, kEverything, 2);
    run (used, in, kMaxBlock);
    apply (used, Settings {});
    juce::AudioBuffer<float> settle (2, kMaxBlock);
    for (int b = 0; b < 200; ++b)
    {
        settle.clear();
        juce::dsp::AudioBlock<float> block (settle);
        used.process (block);
    }
    EXPECT_FALSE (used.isShaping());
    const auto after = run (used, in, 64);
    EXPECT_TRUE (delayedBy (after, 0, d));
    EXPECT_TRUE (delayedBy (after, 1, d));

    // Switches on but drive at zero: nothing to shape either.
    SatEngine noDrive;
    Settings zero = kAllFlavours;
    zero.drive = 0.0f;
    prepareSettled (noDrive, zero, 2);
    EXPECT_TRUE (delayedBy (run (noDrive, in, 100), 0, d));
}

TEST (SatEngine, RecoversFromNonFiniteInput)
{
    const int n = 24000;
    const auto clean = qvtest::sine (440.0, kRate, n, 0.5);
    auto dirty = clean;
    for (int i = 4000; i < 4300; ++i)
        dirty[(size_t) i] = (i % 3 == 0) ? std::numeric_limits<float>::quiet_NaN()
                          : (i % 3 == 1 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity());
    dirty[5000] = 3.0e38f; // finite but absurd

    SatEngine a, b;
    prepareSettled (a, kEverything, 1);
    prepareSettled (b, kEverything, 1);
    const auto outDirty = run (a, bufferOf ({ dirty }), 128);
    const auto outClean = run (b, bufferOf ({ clean }), 128);

    // 200 ms after the last bad sample the output is finite and back on the clean run's track.
    const int from = 5000 + (int) (0.2 * kRate);
    juce::AudioBuffer<float> tail (1, n - from);
    tail.copyFrom (0, 0, outDirty, 0, from, n - from);
    EXPECT_TRUE (qvtest::allFinite (tail));
    EXPECT_LT (maxAbsDiff (outDirty, outClean, 0, from, n), 1.0e-4);
}

//==============================================================================
// A constant input takes the midpoint branch (identical neighbours, no division by zero) and
// settles to the static curve of the stage chain.
TEST (SatEngine, ConstantInputSettlesOnTheStaticCurve)
{
    struct Case { Settings s; double level; };
    const Case cases[] = {
        { { true, false, false, 1.0f }, 0.5 },
        { { false, true, false, 1.0f }, 0.5 },
        { { false, false, true, 1.0f }, 0.5 },
        { { false, false, true, 2.0f }, -0.8 },
        { { true, true, true, 2.0f }, 0.9 },
        { { true, true, true, 2.0f }, -0.9 },
        { { true, true, true, 0.3f }, 0.2 },
        { { false, true, false, 2.0f }, 1.7 },
    };
    for (const auto& c : cases)
    {
        SatEngine e;
        prepareSettled (e, c.s, 1);
        const auto out = run (e, bufferOf ({ std::vector<float> (8000, (float) c.level) }), 64);
        EXPECT_TRUE (qvtest::allFinite (out));
        EXPECT_NEAR (out.getSample (0, 7999), staticChain (c.level, c.s), 1.0e-4)
            << c.s.console << c.s.tape << c.s.tube << " drive " << c.s.drive << " level " << c.level;
    }
}

TEST (SatEngine, TapeRampsInOverAboutThirtyBlocks)
{
    SatEngine e;
    e.prepare ({ kRate, 64, 1 });
    apply (e, { false, true, false, 1.0f });
    juce::AudioBuffer<float> b (1, 64);
    std::vector<float> tapeGlide;
    for (int block = 0; block < 40; ++block)
    {
        b.clear();
        juce::dsp::AudioBlock<float> blk (b);
        e.process (blk);
        tapeGlide.push_back (e.smoothedSwitch (SatEngine::Curve::tape));
    }
    EXPECT_NEAR (tapeGlide[0], 0.08, 1e-6);                           // 8 % of the way after one block
    EXPECT_NEAR (tapeGlide[29], 1.0 - std::pow (0.92, 30), 1e-4);      // ~92 % after thirty
    EXPECT_LT (tapeGlide[9], 0.6);
    EXPECT_EQ (e.smoothedSwitch (SatEngine::Curve::tube), 0.0f);
}

//==============================================================================
namespace
{
    /** Runs `before` for `leadBlocks`, then `after` until `totalBlocks`, in blocks of
        `blockSize`, on a sine; returns the output. */
    juce::AudioBuffer<float> switchOnSine (const Settings& before, const Settings& after, int blockSize,
                                           double freqHz, double amplitude, int leadSamples, int totalSamples)
    {
        SatEngine e;
        prepareSettled (e, before, 1, kRate, 512);
        auto signal = bufferOf ({ qvtest::sine (freqHz, kRate, (size_t) totalSamples, amplitude) });
        for (int pos = 0; pos < totalSamples; pos += blockSize)
        {
            if (pos >= leadSamples)
                apply (e, after);
            juce::dsp::AudioBlock<float> block (signal.getArrayOfWritePointers(), 1, (size_t) pos,
                                                (size_t) std::min (blockSize, totalSamples - pos));
            e.process (block);
        }
        return signal;
    }
}

struct GlideCase
{
    const char* name;
    Settings before, after;
    int blockSize;
    double freqHz = 1000.0;
    double amplitude = 0.5;
};

class SatEngineGlides : public ::testing::TestWithParam<GlideCase> {};

// The hand-over between the delayed shaped path and the undelayed rest, and flavours dropping in
// and out, never jump: the largest sample-to-sample step stays near that of the steady signal
// before and after the change (a saturated sine is a little steeper than a clean one).
TEST_P (SatEngineGlides, NoClick)
{
    const auto& c = GetParam();
    const int lead = 4800, total = 4800 + (int) (2.5 * kRate);
    const auto out = switchOnSine (c.before, c.after, c.blockSize, c.freqHz, c.amplitude, lead, total);
    const double steady = std::max (qvtest::largestStep (out, 0, lead - 2400, lead),
                                    qvtest::largestStep (out, 0, total - 2400, total));
    EXPECT_LT (qvtest::largestStep (out, 0, lead, total), 1.05 * steady);
}

INSTANTIATE_TEST_SUITE_P (Cases, SatEngineGlides, ::testing::Values (
    GlideCase { "allOutBlock512", kAllFlavours, Settings {}, 512 },
    GlideCase { "allOutBlock64", kAllFlavours, Settings {}, 64 },
    GlideCase { "allOutBlock1", kAllFlavours, Settings {}, 1 },
    GlideCase { "allInBlock512", Settings {}, kAllFlavours, 512 },
    GlideCase { "allInBlock7", Settings {}, kAllFlavours, 7 },
    GlideCase { "consoleLeavesTapeStays", kAllFlavours, { false, true, true, 1.0f }, 256 },
    GlideCase { "tubeJoinsTape", { false, true, false, 1.0f }, { false, true, true, 1.0f }, 256 },
    GlideCase { "driveToZero", kAllFlavours, { true, true, true, 0.0f }, 256 },
    GlideCase { "everythingOut", kEverything, Settings {}, 128 },
    // In blocks of the engine's prepared length every glide moves its whole per-block step at
    // once: the largest moves any block boundary sees.
    GlideCase { "everythingOutBlock512", kEverything, Settings {}, 512 },
    GlideCase { "everythingInBlock512", Settings {}, kEverything, 512 },
    // A loud bass through the asymmetric tube curve at full drive: the stage's strength moves a
    // lot per block, and a bass sine's own steps are small.
    GlideCase { "loudBassTubeOut", { false, false, true, 2.0f }, Settings {}, 512, 80.0, 1.0 },
    GlideCase { "loudBassTubeIn", Settings {}, { false, false, true, 2.0f }, 512, 80.0, 1.0 },
    GlideCase { "loudBassDriveJump", { true, true, true, 0.2f }, { true, true, true, 2.0f }, 1024, 80.0, 1.0 },
    GlideCase { "splitOff", { true, true, true, 2.0f, 0.05f }, { true, true, true, 2.0f, 0.0f }, 256, 150.0, 0.9 }
), [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
// While every glide moves (a whole decision coming or going), the same signal cut into other
// block lengths gives the same samples as whole prepared blocks: the glides follow time. When
// they moved once per block, two 256-sample blocks went 1 - 0.92^2 of a switch's way where one
// 512-sample block went 0.08.
struct CutCase
{
    const char* name;
    std::vector<int> pattern; ///< block lengths, repeated
};

class SatEngineCuts : public ::testing::TestWithParam<CutCase> {};

TEST_P (SatEngineCuts, GlidingGivesTheSameSamplesAsWholePreparedBlocks)
{
    constexpr int prepared = 512;
    const int total = (int) (1.5 * kRate), change = 9 * prepared, back = 72 * prepared;
    const auto in = bufferOf ({ qvtest::sine (1000.0, kRate, (size_t) total, 0.5), qvtest::sine (190.0, kRate, (size_t) total, 0.7) });
    const auto render = [&] (const std::vector<int>& pattern)
    {
        SatEngine e;
        prepareSettled (e, kEverything, 2, kRate, prepared);
        juce::AudioBuffer<float> out (in);
        for (int pos = 0, k = 0; pos < total; ++k)
        {
            // Decisions arrive between blocks: at the first block boundary at or after each mark.
            if (pos >= back)
                apply (e, { false, true, true, 2.0f, 0.05f, true, 0.5f, 8.0f, 0.3f });
            else if (pos >= change)
                apply (e, Settings {});
            const int n = std::min (pattern[(size_t) k % pattern.size()], total - pos);
            juce::dsp::AudioBlock<float> block (out.getArrayOfWritePointers(), 2, (size_t) pos, (size_t) n);
            e.process (block);
            pos += n;
        }
        return out;
    };
    // Both runs meet each decision at the same sample: every pattern has a boundary at the marks.
    const auto whole = render ({ prepared });
    const auto cut = render (GetParam().pattern);
    for (int ch = 0; ch < 2; ++ch)
        EXPECT_LE (maxAbsDiff (whole, cut, ch, 0, total), 1.0e-6) << "channel " << ch;
}

INSTANTIATE_TEST_SUITE_P (Patterns, SatEngineCuts, ::testing::Values (
    CutCase { "halves", { 256, 256 } },
    CutCase { "oneSevenThreeHundredTwoHundredFour", { 1, 7, 300, 204 } },
    CutCase { "sixtyFours", { 64 } },
    CutCase { "longerThanPrepared", { 1536 } },
    CutCase { "odd", { 13, 499 } }
), [] (const auto& info) { return std::string (info.param.name); });

// Handing over from the shaped path straight to the raw input would jump by the path's delay;
// make sure the check above would see that.
TEST (SatEngine, GlideCheckWouldSeeAnUncompensatedHandOver)
{
    const int total = 4800, splice = 2400; // a zero crossing of the 1 kHz sine at 48 kHz
    const auto in = bufferOf ({ qvtest::sine (1000.0, kRate, total, 0.5) });
    SatEngine e;
    prepareSettled (e, kAllFlavours, 1);
    ASSERT_GE (e.getShapedPathLatencySamples(), 1.0f);
    auto out = run (e, in, 256);
    out.copyFrom (0, splice, in, 0, splice, total - splice);
    const double steady = std::max (qvtest::largestStep (out, 0, 0, splice - 1), qvtest::largestStep (in, 0, 0, total));
    EXPECT_GT (qvtest::largestStep (out, 0, 0, total), 1.5 * steady);
}

//==============================================================================
// Aliasing of a bright, loud tone: -3 dBFS at 7 kHz, 44.1 kHz, every flavour at drive 2. The
// residue after removing DC and the harmonics is what folded back below Nyquist.
TEST (SatEngine, AliasesFarLessThanANaiveShaper)
{
    const double rate = 44100.0, freqHz = 7000.0;
    const double amplitude = std::pow (10.0, -3.0 / 20.0);
    Settings s = kAllFlavours;
    s.drive = 2.0f;
    const auto in = qvtest::sine (freqHz, rate, 44100, amplitude);

    SatEngine e;
    prepareSettled (e, s, 1, rate, 512);
    const auto ours = run (e, bufferOf ({ in }), 512);
    const auto naive = naiveShaper (in, s);

    const size_t from = 8192, length = 32768;
    const auto oursSplit = qvtest::splitHarmonics (ours.getReadPointer (0) + from, length, freqHz, rate);
    const auto naiveSplit = qvtest::splitHarmonics (naive.data() + from, length, freqHz, rate);
    const double improvementDb = 10.0 * std::log10 (naiveSplit.residueEnergy / oursSplit.residueEnergy);

    std::printf ("[ aliasing ] residue re fundamental: naive %.1f dB, engine %.1f dB, %.1f dB less\n",
                 naiveSplit.residueDb(), oursSplit.residueDb(), improvementDb);
    EXPECT_GE (improvementDb, 25.0);
    // Same colour otherwise: the harmonics below Nyquist are of the same order.
    EXPECT_NEAR (oursSplit.thdDb(), naiveSplit.thdDb(), 6.0);
}

// Aliasing of bright, loud tones at two rates: -3 dBFS, every flavour at drive 2. What the
// harmonic fit leaves is aliasing (and noise); its spectrum (Blackman-Harris window, 32768 points)
// must stay below -90 dBc everywhere from 20 Hz to 20 kHz. Above 20 kHz it is reported only: the
// oversampler's half-band filter lets harmonics in its transition band fold to just below Nyquist.
struct AliasCase
{
    const char* name;
    double freqHz, sampleRate;
};

class SatEngineAliasing : public ::testing::TestWithParam<AliasCase> {};

TEST_P (SatEngineAliasing, NothingAboveMinus90DbcInTheAudibleBand)
{
    const auto& c = GetParam();
    const double amplitude = std::pow (10.0, -3.0 / 20.0);
    Settings s = kAllFlavours;
    s.drive = 2.0f;
    const int order = 15, length = 1 << order;
    const auto in = qvtest::sine (c.freqHz, c.sampleRate, (std::size_t) (length + 8192), amplitude);

    SatEngine e;
    prepareSettled (e, s, 1, c.sampleRate, 512);
    const auto out = run (e, bufferOf ({ in }), 512);

    std::vector<double> residue;
    const auto split = qvtest::splitHarmonics (out.getReadPointer (0) + 8192, (std::size_t) length, c.freqHz, c.sampleRate, 40, &residue);
    const double fundamentalAmplitude = std::sqrt (2.0 * split.fundamentalEnergy / length);

    std::vector<float> spectrum ((size_t) (2 * length), 0.0f);
    double windowSum = 0.0;
    for (int n = 0; n < length; ++n)
    {
        const double t = 2.0 * M_PI * n / length;
        const double w = 0.35875 - 0.48829 * std::cos (t) + 0.14128 * std::cos (2 * t) - 0.01168 * std::cos (3 * t);
        spectrum[(size_t) n] = (float) (residue[(size_t) n] * w);
        windowSum += w;
    }
    juce::dsp::FFT (order).performFrequencyOnlyForwardTransform (spectrum.data());

    double worstInBandDb = -400.0, worstInBandHz = 0.0, worstAboveDb = -400.0, worstAboveHz = 0.0;
    for (int k = 1; k < length / 2; ++k)
    {
        const double hz = k * c.sampleRate / length;
        const double db = 20.0 * std::log10 (std::max (1e-300, spectrum[(size_t) k] / (0.5 * windowSum) / fundamentalAmplitude));
        if (hz >= 20.0 && hz <= 20000.0 && db > worstInBandDb)
            std::tie (worstInBandDb, worstInBandHz) = std::make_pair (db, hz);
        if (hz > 20000.0 && db > worstAboveDb)
            std::tie (worstAboveDb, worstAboveHz) = std::make_pair (db, hz);
    }
    std::printf ("[ aliasing ] %s: worst %.1f dBc at %.0f Hz in 20 Hz-20 kHz; %.1f dBc at %.0f Hz above\n",
                 c.name, worstInBandDb, worstInBandHz, worstAboveDb, worstAboveHz);
    RecordProperty ("worstInBandDbc", std::to_string (worstInBandDb));
    RecordProperty ("worstAboveDbc", std::to_string (worstAboveDb));
    EXPECT_LT (worstInBandDb, -90.0) << "at " << worstInBandHz << " Hz";
}

INSTANTIATE_TEST_SUITE_P (Table, SatEngineAliasing, ::testing::Values (
    AliasCase { "Tone5kAt48k", 5000.0, 48000.0 },
    AliasCase { "Tone9kAt48k", 9000.0, 48000.0 },
    AliasCase { "Tone5kAt96k", 5000.0, 96000.0 },
    AliasCase { "Tone9kAt96k", 9000.0, 96000.0 }),
    [] (const auto& info) { return std::string (info.param.name); });

// Quiet material must not pick up noise from the anti-aliasing: its difference quotient divides
// tiny differences of the antiderivative by tiny steps, so any rounding there is magnified.
TEST (SatEngine, QuietSignalsStayClean)
{
    struct Case { double levelDb; double freqHz; };
    for (const Case c : { Case { -60.0, 1000.0 }, Case { -80.0, 200.0 }, Case { -40.0, 5000.0 } })
    {
        Settings s = kAllFlavours;
        s.drive = 2.0f;
        SatEngine e;
        prepareSettled (e, s, 1);
        const auto in = qvtest::sine (c.freqHz, kRate, 48000, std::pow (10.0, c.levelDb / 20.0));
        const auto out = run (e, bufferOf ({ in }), 256);
        const auto split = qvtest::splitHarmonics (out.getReadPointer (0) + 8000, 32768, c.freqHz, kRate);
        EXPECT_LT (split.residueDb(), -100.0) << c.levelDb << " dBFS at " << c.freqHz << " Hz";
    }
}

//==============================================================================
// With the clean low split on and the drive near zero, the engine must be as flat as without the
// split: the clean band and the shaped band are summed again and must line up in time at every
// frequency (unaligned, a 1 kHz corner combed +-1.8 dB and a 3 kHz one +2.2/-6.8 dB).
struct SplitCase
{
    const char* name;
    double cornerHz, sampleRate;
};

class SatEngineSplitFlatness : public ::testing::TestWithParam<SplitCase> {};

TEST_P (SatEngineSplitFlatness, FlatWithinTwoTenthsOfADecibelAtNearZeroDrive)
{
    const auto& c = GetParam();
    auto responseOf = [&] (float cleanLowCoeff) {
        Settings s = kAllFlavours;
        s.drive = 0.001f;
        s.cleanLowCoeff = cleanLowCoeff;
        SatEngine e;
        prepareSettled (e, s, 1, c.sampleRate, 256);
        std::vector<float> impulse (16384, 0.0f);
        impulse[1000] = 0.5f;
        const auto out = run (e, bufferOf ({ impulse }), 256);
        std::vector<float> ir (out.getReadPointer (0) + 1000, out.getReadPointer (0) + 16384);
        for (auto& v : ir)
            v *= 2.0f;
        return ir;
    };
    const auto plain = responseOf (0.0f);
    const auto split = responseOf ((float) (1.0 - std::exp (-2.0 * M_PI * c.cornerHz / c.sampleRate)));

    double worstDb = 0.0, worstHz = 0.0, worstVsPlainDb = 0.0;
    for (double hz = 20.0; hz <= 20000.0; hz *= 1.02)
    {
        const double db = qvtest::magnitudeDbAt (split, hz, c.sampleRate);
        const double plainDb = qvtest::magnitudeDbAt (plain, hz, c.sampleRate);
        if (hz <= 15000.0 && std::abs (db) > worstDb)
            std::tie (worstDb, worstHz) = std::make_pair (std::abs (db), hz);
        worstVsPlainDb = std::max (worstVsPlainDb, std::abs (db - plainDb));
    }
    RecordProperty ("worstDb", std::to_string (worstDb));
    RecordProperty ("worstVsPlainDb", std::to_string (worstVsPlainDb));
    EXPECT_LT (worstDb, 0.2) << "at " << worstHz << " Hz";
    EXPECT_LT (worstVsPlainDb, 0.05);
}

INSTANTIATE_TEST_SUITE_P (Table, SatEngineSplitFlatness, ::testing::Values (
    SplitCase { "Corner120At48k", 120.0, 48000.0 },
    SplitCase { "Corner1kAt48k", 1000.0, 48000.0 },
    SplitCase { "Corner3kAt48k", 3000.0, 48000.0 },
    SplitCase { "Corner1kAt44k", 1000.0, 44100.0 },
    SplitCase { "Corner3kAt96k", 3000.0, 96000.0 }),
    [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
TEST (SatEngine, CleanLowSplitKeepsTheLowBandClean)
{
    const double rate = kRate, freqHz = 60.0, amplitude = 0.9;
    Settings s = kAllFlavours;
    s.drive = 2.0f;
    const auto in = qvtest::sine (freqHz, rate, 48000, amplitude);

    SatEngine plain;
    prepareSettled (plain, s, 1);
    const auto shaped = run (plain, bufferOf ({ in }), 256);

    s.cleanLowCoeff = (float) (1.0 - std::exp (-2.0 * M_PI * 1000.0 / rate)); // clean below 1 kHz
    SatEngine splitEngine;
    prepareSettled (splitEngine, s, 1);
    const auto kept = run (splitEngine, bufferOf ({ in }), 256);

    const auto plainThd = qvtest::splitHarmonics (shaped.getReadPointer (0) + 8000, 38400, freqHz, rate).thdDb();
    const auto keptThd = qvtest::splitHarmonics (kept.getReadPointer (0) + 8000, 38400, freqHz, rate).thdDb();
    EXPECT_GT (plainThd, -40.0);
    EXPECT_LT (keptThd, plainThd - 15.0);
}

TEST (SatEngine, AirExciterEasesOffAsTheHighBandGetsLouder)
{
    auto addedShare = [] (double amplitude)
    {
        Settings s;
        s.airOn = true;
        s.airCoeff = (float) (1.0 - std::exp (-2.0 * M_PI * 7000.0 / kRate));
        s.airAmount = 0.2f;
        SatEngine e;
        prepareSettled (e, s, 1);
        const auto in = qvtest::sine (12000.0, kRate, 9600, amplitude);
        const auto out = run (e, bufferOf ({ in }), 128);
        const int d = e.getLatencySamples(); // the output carries the engine's latency
        std::vector<float> added (in.size() - 4800);
        for (size_t i = 0; i < added.size(); ++i)
            added[i] = out.getSample (0, (int) (i + 4800)) - in[i + 4800 - (size_t) d];
        return qvtest::rms (added) / qvtest::rms (std::vector<float> (in.begin() + 4800, in.end()));
    };
    const double quiet = addedShare (0.01);
    const double loud = addedShare (0.8);
    EXPECT_GT (quiet, 0.05);     // a quiet high band is lifted clearly
    EXPECT_LT (loud, quiet * 0.5); // a loud one much less, relative to itself
}

TEST (SatEngine, ResetSnapsTheGlidesToTheSettings)
{
    SatEngine e;
    e.prepare ({ kRate, 64, 2 });
    apply (e, { false, true, true, 1.7f });
    e.reset();
    EXPECT_EQ (e.smoothedSwitch (SatEngine::Curve::tape), 1.0f);
    EXPECT_EQ (e.smoothedSwitch (SatEngine::Curve::tube), 1.0f);
    EXPECT_EQ (e.smoothedSwitch (SatEngine::Curve::console), 0.0f);
    EXPECT_TRUE (e.isShaping());

    // Two renders after reset are identical: no memory survives from the first.
    const auto in = bufferOf ({ qvtest::whiteNoise (3000, 0.8, 2), qvtest::whiteNoise (3000, 0.8, 3) });
    Settings withAir { false, true, true, 1.7f, 0.05f, true, 0.5f, 4.0f, 0.3f };
    apply (e, withAir);
    e.reset();
    const auto first = run (e, in, 64);
    e.reset();
    const auto second = run (e, in, 64);
    EXPECT_TRUE (sameBits (first, second, 0));
    EXPECT_TRUE (sameBits (first, second, 1));
}

TEST (SatEngine, OutOfRangeSettingsStayFinite)
{
    SatEngine e;
    Settings wild { true, true, true, 50.0f, 7.0f, true, -3.0f, -1.0f, 9.0f };
    prepareSettled (e, wild, 2);
    e.cleanLowCoeff = std::numeric_limits<float>::quiet_NaN();
    const auto out = run (e, bufferOf ({ qvtest::whiteNoise (4000, 1.0, 8), qvtest::sine (300.0, kRate, 4000, 1.0) }), 64);
    EXPECT_TRUE (qvtest::allFinite (out));
    EXPECT_LT (qvtest::peak (channel (out, 0)), 4.0);
}

TEST (SatEngine, ProcessBeforePrepareLeavesTheBlock)
{
    SatEngine e;
    apply (e, kEverything);
    const auto in = bufferOf ({ qvtest::whiteNoise (300, 0.5, 1) });
    EXPECT_TRUE (sameBits (run (e, in, 300), in, 0));
}

//==============================================================================
// The path's alignment is fitted once per rate and block size in a process and remembered: a
// prepare that takes the remembered fit gives the latency and every sample that a prepare which
// fits gives (first prepares at rates and block sizes nothing else in the suite uses, so the
// first one here fits), and a fit is never taken for another rate or block size.
struct RememberedFitCase
{
    double rate;
    int block;
};

class SatEngineRememberedFit : public ::testing::TestWithParam<RememberedFitCase> {};

TEST_P (SatEngineRememberedFit, SameLatencyAndSamplesAsAFreshFit)
{
    const auto& c = GetParam();
    const auto song = qvtest::exactness::signal (qvtest::exactness::Kind::nonFiniteBursts, c.rate, 0.5);
    const auto in = bufferOf (song);
    SatEngine fits, takes;
    prepareSettled (fits, kEverything, 2, c.rate, c.block);
    prepareSettled (takes, kEverything, 2, c.rate, c.block);
    ASSERT_EQ (takes.getLatencySamples(), fits.getLatencySamples());
    const auto taken = run (takes, in, c.block), fitted = run (fits, in, c.block);
    for (int ch = 0; ch < 2; ++ch)
        EXPECT_TRUE (sameBits (taken, fitted, ch)) << "channel " << ch;
}

INSTANTIATE_TEST_SUITE_P (Rates, SatEngineRememberedFit,
                          ::testing::Values (RememberedFitCase { 44101.0, 333 }, RememberedFitCase { 48001.0, 333 },
                                             RememberedFitCase { 96001.0, 333 }, RememberedFitCase { 48001.0, 17 }));

TEST (SatEngine, RememberedFitsStayWithTheirRate)
{
    // 5 whole samples at 44.1 kHz, 4 at 96 kHz (the class comment), prepared in turn.
    for (int round = 0; round < 3; ++round)
        for (const auto& [rate, latency] : { std::pair { 44103.0, 5 }, std::pair { 96003.0, 4 } })
        {
            SatEngine e;
            prepareSettled (e, kEverything, 2, rate, 257);
            EXPECT_EQ (e.getLatencySamples(), latency) << rate << " round " << round;
        }
}
