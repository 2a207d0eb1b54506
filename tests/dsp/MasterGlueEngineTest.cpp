// The master glue: untouched while silent, the same output for oversize blocks as for prepared
// ones without allocating, a wet high-pass that keeps lows out, a click-free switch, mono
// buffers, and the engine contract.

#include "dsp/MasterGlueEngine.h"
#include "EngineContract.h"
#include "EngineTestKit.h"
#include "support/AllocationCounter.h"
#include "support/Material.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
    constexpr double kRate = 48000.0;

    juce::AudioBuffer<float> stereoOf (const std::vector<std::vector<float>>& x)
    {
        juce::AudioBuffer<float> b ((int) x.size(), (int) x[0].size());
        for (int c = 0; c < (int) x.size(); ++c)
            b.copyFrom (c, 0, x[(size_t) c].data(), (int) x[0].size());
        return b;
    }

    void configure (MasterGlueEngine& e, float amount, double hpfHz = 200.0)
    {
        e.enabled = true;
        e.amount = amount;
        e.highPassCoeff = MasterGlueEngine::highPassCoeffFor (hpfHz, kRate);
    }

    /** Energy the glue adds (output minus input) at frequency f, dB. */
    double wetDbAt (double f, double hpfHz)
    {
        MasterGlueEngine e;
        e.prepare (kRate, 512);
        configure (e, 0.5f, hpfHz);
        const auto tone = qvtest::sine (f, kRate, 96000, 0.5);
        auto in = stereoOf ({ tone, tone });
        auto out = qvtest::runInBlocks (in, 512, [&] (juce::AudioBuffer<float>& b) { e.process (b); });
        double energy = 0.0;
        for (int i = 48000; i < 96000; ++i)
        {
            const double d = out.getSample (0, i) - in.getSample (0, i);
            energy += d * d;
        }
        return 10.0 * std::log10 (energy / 48000.0 + 1e-30);
    }
}

TEST (MasterGlueEngine, SilentGlueLeavesTheBufferUntouched)
{
    MasterGlueEngine e;
    e.prepare (kRate, 256);
    auto song = stereoOf (qvtest::material::song (kRate, 1.0, 0.5));
    auto x = song;
    e.enabled = true;          // on, but at amount 0
    e.process (x);
    e.enabled = false;
    e.amount = 0.5f;           // an amount, but off
    e.process (x);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < x.getNumSamples(); ++i)
            ASSERT_EQ (x.getSample (c, i), song.getSample (c, i));
}

TEST (MasterGlueEngine, OversizeBlocksMatchPreparedBlocksWithoutAllocating)
{
    const auto song = stereoOf (qvtest::material::song (kRate, 2.0, 0.5));
    MasterGlueEngine a, b;
    for (auto* e : { &a, &b })
    {
        e->prepare (kRate, 64);
        configure (*e, 0.3f);
    }
    const auto expected = qvtest::runInBlocks (song, 64, [&] (juce::AudioBuffer<float>& x) { a.process (x); });
    juce::AudioBuffer<float> out;
    {
        qvtest::AllocationGuard guard;
        out = qvtest::runInBlocks (song, 1000, [&] (juce::AudioBuffer<float>& x) { b.process (x); });
        // runInBlocks allocates its output once; the engine must add nothing.
        if (qvtest::allocationCountingAvailable())
        {
            EXPECT_LE (guard.count(), 2);
        }
    }
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < song.getNumSamples(); ++i)
            ASSERT_EQ (out.getSample (c, i), expected.getSample (c, i)) << i;
}

TEST (MasterGlueEngine, WetHighPassKeepsTheLowsOut)
{
    // The one-pole high-pass at 400 Hz takes a 40 Hz tone's wet down by about 20 dB (10x below
    // the corner) against the same glue high-passed at 10 Hz, and leaves 4 kHz nearly alone.
    const double lowCut = wetDbAt (40.0, 400.0) - wetDbAt (40.0, 10.0);
    const double highCut = wetDbAt (4000.0, 400.0) - wetDbAt (4000.0, 10.0);
    EXPECT_LT (lowCut, -15.0);
    EXPECT_GT (highCut, -1.0);
}

TEST (MasterGlueEngine, SwitchingOnAndOffGlides)
{
    MasterGlueEngine e;
    e.prepare (kRate, 256);
    e.highPassCoeff = MasterGlueEngine::highPassCoeffFor (200.0, kRate);
    e.amount = 1.0f;
    const auto tone = qvtest::sine (300.0, kRate, 96000, 0.4);
    auto in = stereoOf ({ tone, tone });
    int block = 0;
    auto out = qvtest::runInBlocks (in, 256, [&] (juce::AudioBuffer<float>& b) {
        e.enabled = block >= 50 && block < 250;
        ++block;
        e.process (b);
    });
    const double steady = qvtest::largestStep (in, 0, 0, 12800);
    EXPECT_LT (qvtest::largestStep (out, 0, 12700, 14000), steady * 1.5) << "switched on";
    EXPECT_LT (qvtest::largestStep (out, 0, 63900, 66000), steady * 3.0) << "switched off";
}

TEST (MasterGlueEngine, MonoBufferGetsTheLeftWet)
{
    MasterGlueEngine e;
    e.prepare (kRate, 256);
    configure (e, 0.5f);
    auto in = stereoOf ({ qvtest::material::song (kRate, 1.0, 0.5)[0] });
    auto out = qvtest::runInBlocks (in, 256, [&] (juce::AudioBuffer<float>& b) { e.process (b); });
    EXPECT_TRUE (qvtest::allFinite (out));
    double diff = 0.0;
    for (int i = 0; i < out.getNumSamples(); ++i)
        diff += std::abs (out.getSample (0, i) - in.getSample (0, i));
    EXPECT_GT (diff, 1.0);
}

//==============================================================================
// The engine contract: the wet amount changed, and the glue switched off (the amount glides to
// silence). Switching on cannot be registered (switched off, the busy decision would do nothing);
// its glide is checked above: the reverb's own build-up there steps a little beyond the steady
// tone's. A reverb carries the gap a non-finite burst leaves in its input for
// as long as its tail lasts (about a second at this room size), so recovery is given 2.5 s.
namespace
{
    enum class GluePath { amount, switchedOff };

    template <GluePath path>
    struct GlueUnderContract final : qvtest::ContractEngine
    {
        MasterGlueEngine engine;
        void prepare (const juce::dsp::ProcessSpec& spec) override { engine.prepare (spec); }
        void decide (qvtest::ContractDecision d) override
        {
            const bool busy = d == qvtest::ContractDecision::busy;
            engine.enabled = path == GluePath::amount || (path == GluePath::switchedOff) == busy;
            engine.amount = path == GluePath::amount && ! busy ? 0.08f : 0.3f;
            engine.roomSize = 0.32f;
            engine.damping = 0.55f;
            engine.width = 0.9f;
            engine.highPassCoeff = MasterGlueEngine::highPassCoeffFor (200.0, 48000.0);
        }
        void settle() override { engine.reset(); }
        void process (juce::dsp::AudioBlock<float>& block) noexcept override { engine.process (block); }
        int reportedLatencySamples() const override { return engine.getLatencySamples(); }
    };
}

INSTANTIATE_TEST_SUITE_P (MasterGlueEngine, EngineContract,
                          ::testing::Values (qvtest::contractFor<GlueUnderContract<GluePath::amount>> ("MasterGlue").withRecoveryMs (2500.0),
                                             qvtest::contractFor<GlueUnderContract<GluePath::switchedOff>> ("MasterGlueSwitchedOff").withRecoveryMs (2500.0)),
                          qvtest::contractName);
