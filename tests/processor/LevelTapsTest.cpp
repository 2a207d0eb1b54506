// The fade tap's level taps: the energy of a host block at the strip's 23 taps, measured here
// against the block's own sum of squares (double precision, over the samples as handed in) and
// against gains the test sets at known places of the chain (the input gain before "pre-chain",
// the fader between "sends" and "ride"); a host block cut into the processor's pieces counts
// whole; a master fills its entry and exit taps; an armed processor sounds bit for bit as an
// unarmed one; the switch is read from the environment (the suite's own CTest entry sets it).

#include "support/AudioPathKit.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace
{
using Tap = tandel::audio::LevelTaps;

class LevelTaps : public qvtest::TempHome
{
protected:
    void SetUp() override
    {
        qvtest::TempHome::SetUp();
        juce_ = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    }
    void TearDown() override
    {
        juce_.reset();
        qvtest::TempHome::TearDown();
    }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce_;
};

/** Σ x² over every channel and sample of a buffer, as a reader of the block would sum it. */
double sumOfSquares (const juce::AudioBuffer<float>& b)
{
    long double sum = 0.0L;
    for (int c = 0; c < b.getNumChannels(); ++c)
        for (int i = 0; i < b.getNumSamples(); ++i)
            sum += (long double) b.getSample (c, i) * (long double) b.getSample (c, i);
    return (double) sum;
}

/** One host block through `p`; returns the block's energy as it arrived. */
double runOne (TandelAudioProcessor& p, juce::AudioBuffer<float>& block)
{
    const double in = sumOfSquares (block);
    juce::MidiBuffer midi;
    p.processBlock (block, midi);
    return in;
}

double tapDb (const TandelAudioProcessor& p, Tap::Tap t)
{
    return 10.0 * std::log10 (p.levelTapEnergy (t) + 1.0e-30);
}
} // namespace

//==============================================================================
TEST_F (LevelTaps, NamesAreTheStudiosInStageOrder)
{
    const std::vector<std::string> expected {
        "arrived", "input-measure", "pre-chain", "dehum", "clean-fixups", "clean-demud", "clean-denoise", "clean-depeak",
        "gate", "pitch", "rider", "eq+deess", "comps", "mb+bass+trans", "sat+racks", "doubler+ms+harsh", "duck", "pan",
        "sends", "ride", "cleanfades", "futz+softstart", "safety-limiter",
    };
    ASSERT_EQ (TandelAudioProcessor::numLevelTaps, (int) expected.size());
    for (int t = 0; t < TandelAudioProcessor::numLevelTaps; ++t)
        EXPECT_EQ (TandelAudioProcessor::lvlTapName (t), expected[(size_t) t]) << t;
    for (int outside : { -1, 23, 1000 })
        EXPECT_STREQ (TandelAudioProcessor::lvlTapName (outside), "?");
}

TEST_F (LevelTaps, TheArrivingTapIsTheWholeHostBlocksEnergy)
{
    // Prepared for the host's block, for a smaller one (the processor cuts the block into
    // pieces) and blocks of odd lengths; the level changes from block to block.
    struct Row { int prepared; std::vector<int> blocks; };
    const std::vector<Row> rows {
        { 512, { 512, 512, 512 } },
        { 128, { 512, 300, 1 } },
        { 64, { 7, 4096, 65 } },
    };
    for (const auto& row : rows)
    {
        auto p = qvtest::strip::prepared (48000.0, row.prepared);
        p->levelTaps.arm (true);
        std::uint32_t seed = 11;
        double gain = 0.05;
        for (int n : row.blocks)
        {
            auto block = qvtest::strip::noise (2, n, seed++, gain);
            gain *= 3.0;
            const double in = runOne (*p, block);
            EXPECT_NEAR (p->levelTapEnergy (Tap::arrived), in, 1.0e-9 * in + 1.0e-12) << row.prepared << "/" << n;
            EXPECT_NEAR (p->levelTapEnergy (Tap::inputMeasure), in, 1.0e-9 * in + 1.0e-12) << "listening changes nothing";
        }
        EXPECT_EQ (p->levelTaps.blocks(), row.blocks.size()) << "one published reading per host block";
    }
}

TEST_F (LevelTaps, GainsSetAtKnownPlacesShowBetweenTheirTaps)
{
    // +6 dB of input gain shows between "input-measure" and "pre-chain"; a fader at -9 dB
    // between "sends" and "ride". Steady noise, read after the gain ramps have arrived.
    auto p = qvtest::strip::prepared (48000.0, 512);
    p->fileGainShown.store (6.0f);
    p->faderShown.store (-9.0f);
    p->levelTaps.arm (true);
    for (int b = 0; b < 200; ++b)
    {
        auto block = qvtest::strip::noise (2, 512, 40u + (std::uint32_t) b, 0.05);
        runOne (*p, block);
    }
    EXPECT_NEAR (tapDb (*p, Tap::preChain) - tapDb (*p, Tap::inputMeasure), 6.0, 0.05);
    EXPECT_NEAR (tapDb (*p, Tap::ride) - tapDb (*p, Tap::sends), -9.0, 0.05);
    // A standing strip changes nothing else between them but delays: the level holds within a dB.
    EXPECT_NEAR (tapDb (*p, Tap::sends), tapDb (*p, Tap::preChain), 1.0);
}

TEST_F (LevelTaps, AMasterFillsItsEntryAndItsExit)
{
    auto p = qvtest::strip::prepared (48000.0, 512);
    p->parameters.getParameter ("mode")->setValueNotifyingHost (1.0f);
    p->prepareToPlay (48000.0, 512);
    p->levelTaps.arm (true);
    double in = 0.0;
    for (int b = 0; b < 20; ++b)
    {
        auto block = qvtest::strip::noise (2, 512, 70u + (std::uint32_t) b, 0.05);
        in = runOne (*p, block);
    }
    EXPECT_NEAR (p->levelTapEnergy (Tap::arrived), in, 1.0e-9 * in);
    // The strip's stage groups are not on a master's path: each holds the entry's value.
    for (int t = Tap::preChain; t < Tap::safetyLimiter; ++t)
        EXPECT_EQ (p->levelTapEnergy (t), p->levelTapEnergy (Tap::inputMeasure)) << TandelAudioProcessor::lvlTapName (t);
    EXPECT_GT (p->levelTapEnergy (Tap::safetyLimiter), 0.0);
}

TEST_F (LevelTaps, ArmedSoundsBitForBitAsUnarmedAndUnarmedReadsNothing)
{
    const auto input = qvtest::strip::noise (2, 48000, 5, 0.2);
    auto quiet = qvtest::strip::prepared (48000.0, 256);
    auto tapped = qvtest::strip::prepared (48000.0, 256);
    quiet->levelTaps.arm (false);
    tapped->levelTaps.arm (true);
    const auto a = qvtest::strip::render (*quiet, input, { 256, 13, 243, 1 });
    const auto b = qvtest::strip::render (*tapped, input, { 256, 13, 243, 1 });
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < input.getNumSamples(); ++i)
            ASSERT_EQ (a.getSample (c, i), b.getSample (c, i)) << "channel " << c << " sample " << i;
    EXPECT_EQ (quiet->levelTaps.blocks(), 0u);
    for (int t = 0; t < TandelAudioProcessor::numLevelTaps; ++t)
        EXPECT_EQ (quiet->levelTapEnergy (t), 0.0) << t;
    EXPECT_GT (tapped->levelTapEnergy (Tap::safetyLimiter), 0.0);
}

TEST_F (LevelTaps, TheEnvironmentSwitchArmsAtPrepare)
{
    // Run by its own CTest entry with QUORVEN_FADE_TAP set (read once per process).
    if (std::getenv ("QUORVEN_FADE_TAP") == nullptr)
        GTEST_SKIP() << "QUORVEN_FADE_TAP is not set in this process";
    auto p = qvtest::strip::prepared (48000.0, 512);
    EXPECT_TRUE (p->levelTapsOn());
    // The clean-up's own marks stand in its three inner taps while it runs.
    p->cleanupWanted.store (true);
    for (int b = 0; b < 100; ++b)
    {
        auto block = qvtest::strip::noise (2, 512, 90u + (std::uint32_t) b, 0.1);
        runOne (*p, block);
    }
    for (int t : { Tap::cleanFixups, Tap::cleanDemud, Tap::cleanDenoise, Tap::cleanDepeak })
        EXPECT_GT (p->levelTapEnergy (t), 0.0) << TandelAudioProcessor::lvlTapName (t);
    EXPECT_NEAR (tapDb (*p, Tap::cleanFixups), tapDb (*p, Tap::dehum), 3.0) << "the clean-up's input is the de-hum's output";
}
