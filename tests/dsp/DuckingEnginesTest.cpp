#include "dsp/BleedDuckEngine.h"
#include "dsp/DoublerEngine.h"
#include "dsp/DuckEngine.h"
#include "dsp/DynHighDuckEngine.h"
#include "dsp/HarmonicDuckEngine.h"

#include "EngineContract.h"
#include "EngineTestKit.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <limits>
#include <string>
#include <vector>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 256;

using qvtest::engineSpec;
using qvtest::processThrough;

/** A low tone (50 Hz, in the ducked band) plus a high tone (4 kHz, above it). */
juce::AudioBuffer<float> lowAndHigh (int samples, float lowAmp = 0.5f, float highAmp = 0.25f)
{
    auto low = qvtest::sine (50.0, kRate, (size_t) samples, lowAmp);
    const auto high = qvtest::sine (4000.0, kRate, (size_t) samples, highAmp);
    for (size_t i = 0; i < low.size(); ++i)
        low[i] += high[i];
    return qvtest::bufferOf (low);
}

//==============================================================================
struct DuckRow
{
    const char* name;
    float depth;
    float key;
};

class DuckTable : public ::testing::TestWithParam<DuckRow> {};

// The low band settles at 1 − depth · clamp((key − 0.02)/0.35, 0, 1); the high band is untouched.
TEST_P (DuckTable, LowBandSettlesAtFormulaHighBandUntouched)
{
    const auto row = GetParam();
    DuckEngine e;
    e.prepare (engineSpec());
    e.enabled = true;
    e.depth = row.depth;
    e.frequencyHz = 120.0f;
    e.releaseCoeff = (float) std::exp (-1.0 / (0.05 * kRate));
    const int n = (int) kRate;
    auto in = lowAndHigh (n);
    auto out = qvtest::runInBlocks (in, kBlock, [&] (juce::AudioBuffer<float>& b) {
        juce::dsp::AudioBlock<float> block (b);
        e.process (block, row.key);
    });
    const double expected = 1.0 - row.depth * std::clamp ((row.key - 0.02) / 0.35, 0.0, 1.0);
    const auto tail = qvtest::channelOf (out, 0, n / 2);
    // Linkwitz-Riley (4th order) parts are in phase: |LP| = 1/(1 + r^4), |HP| = r^4/(1 + r^4).
    const double r4 = std::pow (50.0 / 120.0, 4.0);
    const double heard = expected / (1.0 + r4) + r4 / (1.0 + r4);
    EXPECT_NEAR (qvtest::toneAmplitude (tail, 50.0, kRate) / 0.5, heard, 0.002);
    EXPECT_NEAR (qvtest::toneAmplitude (tail, 4000.0, kRate) / 0.25, 1.0, 0.005);
    EXPECT_NEAR (e.currentGain(), expected, 1e-3);
}

INSTANTIATE_TEST_SUITE_P (Rows, DuckTable, ::testing::Values (
    DuckRow { "KeyInsideTheRamp", 0.5f, 0.2f },
    DuckRow { "KeyBelowStart", 0.5f, 0.01f },
    DuckRow { "KeyAtFull", 0.5f, 0.37f },
    DuckRow { "KeyAboveFull", 0.8f, 1.0f },
    DuckRow { "HalfWay", 0.3f, 0.195f }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (DuckEngine, SplitAtUnityGainIsFlatWithinHundredthDb)
{
    DuckEngine e;
    e.prepare (engineSpec (1));
    e.enabled = true;
    e.depth = 0.5f;
    // Key 0: the split runs with the gain at 1. The first 10 ms fade the split in.
    juce::AudioBuffer<float> warm (1, 4 * kBlock);
    warm.clear();
    juce::dsp::AudioBlock<float> wb (warm);
    e.process (wb, 0.0f);
    auto ir = qvtest::impulse (16384);
    auto buf = qvtest::bufferOf (ir, 1);
    auto out = qvtest::runInBlocks (buf, kBlock, [&] (juce::AudioBuffer<float>& b) {
        juce::dsp::AudioBlock<float> block (b);
        e.process (block, 0.0f);
    });
    const auto response = qvtest::channelOf (out, 0);
    for (double f : { 20.0, 60.0, 100.0, 120.0, 140.0, 300.0, 1000.0, 5000.0, 15000.0 })
        EXPECT_NEAR (qvtest::magnitudeDbAt (response, f, kRate), 0.0, 0.01) << f;
}

TEST (DuckEngine, AttackReachesSixtyThreePercentInFiveMs)
{
    DuckEngine e;
    e.prepare (engineSpec (1, 1));
    e.enabled = true;
    e.depth = 0.5f;
    juce::AudioBuffer<float> one (1, 1);
    int reached = -1;
    for (int i = 0; i < 4800 && reached < 0; ++i)
    {
        one.setSample (0, 0, 0.1f);
        juce::dsp::AudioBlock<float> b (one);
        e.process (b, 1.0f);
        if (e.currentGain() <= 1.0f - 0.5f * 0.632f)
            reached = i + 1;
    }
    EXPECT_NEAR (reached, 0.005 * kRate, 2.0);
}

TEST (DuckEngine, FirstDuckAndToggleDoNotClick)
{
    DuckEngine e;
    e.prepare (engineSpec());
    e.enabled = true;
    e.depth = 0.0f; // idle: untouched
    const int n = 48000;
    auto in = lowAndHigh (n, 0.4f, 0.05f);
    const double steady = qvtest::largestStep (in, 0, 1, n);
    int blockIndex = 0;
    auto out = qvtest::runInBlocks (in, kBlock, [&] (juce::AudioBuffer<float>& b) {
        ++blockIndex;
        if (blockIndex == 40) e.depth = 0.9f;        // the first duck
        if (blockIndex == 80) e.enabled = false;     // switched off mid-duck
        if (blockIndex == 120) e.enabled = true;     // and on again
        juce::dsp::AudioBlock<float> block (b);
        e.process (block, 1.0f);
    });
    EXPECT_LT (qvtest::largestStep (out, 0, 1, n), steady * 1.2);
    // Before the first duck the block is bit-identical.
    for (int i = 0; i < 39 * kBlock; ++i)
        ASSERT_EQ (out.getSample (0, i), in.getSample (0, i));
}

//==============================================================================
// Switching a duck off while it ducks, or stopping it (its depth set to 0), at every block size:
// whatever the cross-fade back to the dry signal and the gain's return do, they must not splash
// energy above 14 kHz (the signal has none there). Measured through a 16th-order high-pass,
// against -90 dBFS, on a tone as loud as a bass part (-6 dBFS) and on a quiet one.
struct ClickCase
{
    const char* engine;   ///< "duck", "bleed" or "high"
    int blockSize;
    bool stop = false;    ///< the depth goes to 0 instead of the engine being switched off
    double amplitude = 0.02;
};

class DuckSwitchedOff : public ::testing::TestWithParam<ClickCase> {};

TEST_P (DuckSwitchedOff, LeavesNothingAbove14kHz)
{
    const auto c = GetParam();
    const int n = (int) (1.0 * kRate), switchAt = (int) (0.5 * kRate);
    const std::string which = c.engine;
    // The duck and the bleed duck work on an 80 Hz tone (under their crossovers), the high duck
    // on a 6 kHz one (over its 5 kHz crossover, above its threshold).
    const auto tone = qvtest::sine (which == "high" ? 6000.0 : 80.0, kRate, (size_t) n, which == "high" ? 0.5 : c.amplitude);
    auto in = qvtest::bufferOf (tone);

    DuckEngine duck;
    BleedDuckEngine bleed;
    DynHighDuckEngine high;
    const auto spec = engineSpec (2, 1024);
    duck.prepare (spec);
    bleed.prepare (spec);
    high.prepare (spec);
    duck.depth = 0.7f;
    bleed.depth = 0.7f;
    bleed.bleedRef = 0.05f;
    high.thresholdDb = -28.0f;
    high.ratio = 4.0f;
    duck.enabled = bleed.enabled = high.enabled = true;

    int done = 0;
    auto out = qvtest::runInBlocks (in, c.blockSize, [&] (juce::AudioBuffer<float>& b) {
        if (done >= switchAt && c.stop)
            duck.depth = bleed.depth = 0.0f;
        else if (done >= switchAt)
            duck.enabled = bleed.enabled = high.enabled = false;
        done += b.getNumSamples();
        juce::dsp::AudioBlock<float> block (b);
        if (which == "duck")
            duck.process (block, 1.0f);
        else if (which == "bleed")
            bleed.process (block, 0.0f);
        else
            high.process (block);
    });
    const auto x = qvtest::channelOf (out, 0);
    const double floor = qvtest::peakAboveDb (x, 14000.0, kRate, (size_t) (0.2 * kRate), (size_t) (0.45 * kRate));
    const double atSwitch = qvtest::peakAboveDb (x, 14000.0, kRate, (size_t) (0.45 * kRate), (size_t) n);
    std::cout << (c.stop ? "[stop] " : "[switch off] ") << which << " at " << c.amplitude << " in blocks of " << c.blockSize << ": " << atSwitch
              << " dBFS above 14 kHz (while ducking "
              << floor << ")\n";
    EXPECT_LT (atSwitch, -90.0);
}

INSTANTIATE_TEST_SUITE_P (EveryBlockSize, DuckSwitchedOff, ::testing::ValuesIn ([] {
    std::vector<ClickCase> cases;
    for (const char* engine : { "duck", "bleed", "high" })
        for (int block : { 1, 2, 16, 64, 256, 1024 })
        {
            cases.push_back ({ engine, block });
            if (std::string (engine) != "high")
            {
                cases.push_back ({ engine, block, false, 0.5 });
                cases.push_back ({ engine, block, true, 0.5 });
            }
        }
    return cases;
}()), [] (const auto& info) {
    const auto& c = info.param;
    return std::string (c.engine) + (c.stop ? "_stopped" : "") + (c.amplitude > 0.1 ? "_loud" : "") + "_" + std::to_string (c.blockSize);
});

// The duck letting a loud bass go every way it can while it ducks: its depth set to 0, switched
// off, taken out of a chain (process's `heard`), the key going silent (the release runs its
// course and the split fades out), and the depth set to 0 half-way through that release; at
// several depths, release times, rates and block sizes. Nothing may reach -90 dBFS above 14 kHz.
struct StopCase
{
    double rate;
    float depth;
    double releaseMs;
    const char* how;   ///< "depth0", "off", "outOfChain", "keySilent", "midRelease"
    int blockSize;
};

class DuckStops : public ::testing::TestWithParam<StopCase> {};

/** The peak above 14 kHz of channel 0 of `out` (dBFS) over the half second before `stopAt`
    (while ducking) and from `stopAt` on (stopping). */
std::pair<double, double> clickAtStop (const juce::AudioBuffer<float>& out, double rate, int stopAt)
{
    const auto x = qvtest::channelOf (out, 0);
    return { qvtest::peakAboveDb (x, 14000.0, rate, (size_t) (stopAt - (int) (0.5 * rate)), (size_t) stopAt),
             qvtest::peakAboveDb (x, 14000.0, rate, (size_t) stopAt, x.size()) };
}

TEST_P (DuckStops, LeaveNothingAbove14kHz)
{
    const auto c = GetParam();
    const std::string how = c.how;
    const int n = (int) (2.5 * c.rate), stopAt = (int) (1.0 * c.rate), releaseSamples = (int) (c.releaseMs * 0.001 * c.rate);
    auto in = qvtest::bufferOf (qvtest::sine (80.0, c.rate, (size_t) n, 0.5));
    DuckEngine duck;
    duck.prepare (engineSpec (2, 1024, c.rate));
    duck.depth = c.depth;
    duck.releaseCoeff = (float) std::exp (-1.0 / (c.releaseMs * 0.001 * c.rate));
    duck.enabled = true;
    int done = 0;
    auto out = qvtest::runInBlocks (in, c.blockSize, [&] (juce::AudioBuffer<float>& b) {
        const bool stopped = done >= stopAt;
        float key = 1.0f;
        if (stopped && how == "depth0")
            duck.depth = 0.0f;
        if (stopped && how == "off")
            duck.enabled = false;
        if (stopped && (how == "keySilent" || how == "midRelease"))
            key = 0.0f;
        if (how == "midRelease" && done >= stopAt + releaseSamples / 2)
            duck.depth = 0.0f;
        done += b.getNumSamples();
        juce::dsp::AudioBlock<float> block (b);
        duck.process (block, key, ! (stopped && how == "outOfChain"));
    });
    const auto [ducking, stopping] = clickAtStop (out, c.rate, stopAt);
    std::cout << "[duck stop] " << how << " at " << c.rate << " Hz, depth " << c.depth << ", release " << c.releaseMs << " ms, blocks of "
              << c.blockSize << ": " << stopping << " dBFS above 14 kHz (while ducking " << ducking << "), gain then " << duck.currentGain() << "\n";
    EXPECT_LT (stopping, -90.0);
    EXPECT_NEAR (duck.currentGain(), 1.0f, 1.0e-3f) << "the bass is let go";
}

INSTANTIATE_TEST_SUITE_P (Table, DuckStops, ::testing::ValuesIn ([] {
    std::vector<StopCase> cases;
    for (double rate : { 44100.0, 48000.0, 96000.0 })
        for (float depth : { 0.3f, 0.95f })
            for (double releaseMs : { 20.0, 150.0 })
                for (const char* how : { "depth0", "off", "outOfChain", "keySilent", "midRelease" })
                    for (int block : { 1, 16, 1024 })
                        cases.push_back ({ rate, depth, releaseMs, how, block });
    return cases;
}()), [] (const auto& info) {
    const auto& c = info.param;
    return std::string (c.how) + "_" + std::to_string ((int) c.rate) + "_depth" + std::to_string ((int) std::lround (c.depth * 100)) + "_release"
           + std::to_string ((int) c.releaseMs) + "_" + std::to_string (c.blockSize);
});

// The bleed ducks let go the same ways: depth to 0, switched off, taken out of the chain (its
// own `heard` switch, as the strip takes it out), the bleeding source silent. An 80 Hz spill
// under the 160 Hz corner at -6 dBFS, ducked by a held key, comes back without a click.
class BleedDuckStops : public ::testing::TestWithParam<StopCase> {};

TEST_P (BleedDuckStops, LeaveNothingAbove14kHz)
{
    const auto c = GetParam();
    const std::string how = c.how;
    const int n = (int) (2.0 * c.rate), stopAt = (int) (1.0 * c.rate);
    auto in = qvtest::bufferOf (qvtest::sine (80.0, c.rate, (size_t) n, 0.5));
    BleedDuckEngine duck;
    duck.frequencyHz = 160.0f;
    duck.prepare (engineSpec (2, 1024, c.rate));
    duck.depth = c.depth;
    duck.bleedRef = 0.01f;   // the spill learned; the track's own hits stand far above it
    duck.ownFloor = 0.9f;
    duck.enabled = true;
    int done = 0;
    auto out = qvtest::runInBlocks (in, c.blockSize, [&] (juce::AudioBuffer<float>& b) {
        const bool stopped = done >= stopAt;
        if (stopped && how == "depth0")
            duck.depth = 0.0f;
        if (stopped && how == "off")
            duck.enabled = false;
        const float key = stopped && how == "keySilent" ? 0.0f : 1.0f;
        done += b.getNumSamples();
        juce::dsp::AudioBlock<float> block (b);
        duck.process (block, key, ! (stopped && how == "outOfChain"));
    });
    const auto [ducking, stopping] = clickAtStop (out, c.rate, stopAt);
    std::cout << "[bleed duck stop] " << how << " at " << c.rate << " Hz, depth " << c.depth << ", blocks of " << c.blockSize << ": " << stopping
              << " dBFS above 14 kHz (while ducking " << ducking << "), gain then " << duck.gain.load() << "\n";
    EXPECT_LT (stopping, -90.0);
    EXPECT_NEAR (duck.gain.load(), 1.0f, 1.0e-3f) << "the spill is let go";
}

INSTANTIATE_TEST_SUITE_P (Table, BleedDuckStops, ::testing::ValuesIn ([] {
    std::vector<StopCase> cases;
    for (double rate : { 44100.0, 48000.0, 96000.0 })
        for (float depth : { 0.3f, 0.95f })
            for (const char* how : { "depth0", "off", "outOfChain", "keySilent" })
                for (int block : { 1, 16, 1024 })
                    cases.push_back ({ rate, depth, 70.0, how, block });
    return cases;
}()), [] (const auto& info) {
    const auto& c = info.param;
    return std::string (c.how) + "_" + std::to_string ((int) c.rate) + "_depth" + std::to_string ((int) std::lround (c.depth * 100)) + "_"
           + std::to_string (c.blockSize);
});

TEST (DuckEngine, CrossoverOutOfRangeIsHeldInside)
{
    for (float hz : { 0.0f, -50.0f, 24000.0f, 1.0e9f, std::numeric_limits<float>::quiet_NaN() })
    {
        DuckEngine e;
        e.frequencyHz = hz;
        e.prepare (engineSpec());
        e.enabled = true;
        e.depth = 0.5f;
        auto in = lowAndHigh (4096);
        auto out = qvtest::runInBlocks (in, kBlock, [&] (juce::AudioBuffer<float>& b) {
            juce::dsp::AudioBlock<float> block (b);
            e.process (block, 0.3f);
        });
        EXPECT_TRUE (qvtest::allFinite (out)) << hz;
        EXPECT_GE (e.crossoverInUseHz(), 20.0f);
        EXPECT_LE (e.crossoverInUseHz(), 0.45f * (float) kRate);
    }
}

//==============================================================================
/** A tom-like track: a decaying 80 Hz ring (spill band) with a 3 kHz click on each hit. */
struct BleedFixture
{
    BleedDuckEngine e;
    BleedFixture()
    {
        e.prepare (engineSpec (1, 1));
        e.enabled = true;
        e.depth = 0.75f;
        e.frequencyHz = 170.0f;
        e.bleedRef = 0.05f;
        e.holdSamples = 4800;
    }
    float run (float x, float key)
    {
        juce::AudioBuffer<float> one (1, 1);
        one.setSample (0, 0, x);
        juce::dsp::AudioBlock<float> b (one);
        e.process (b, key);
        return one.getSample (0, 0);
    }
};

TEST (BleedDuckEngine, WithoutTheBleedingSourceNothingIsDucked)
{
    BleedFixture f;
    const auto ring = qvtest::sine (80.0, kRate, 24000, 0.2);
    for (float x : ring)
        f.run (x, 0.0f); // no kick playing
    EXPECT_NEAR (f.e.gain.load(), 1.0f, 1e-4f);
}

TEST (BleedDuckEngine, DuckDepthFollowsTheKey)
{
    for (float key : { 0.1f, 0.2f, 0.5f })
    {
        BleedFixture f;
        const auto ring = qvtest::sine (80.0, kRate, 24000, 0.02);
        for (float x : ring)
            f.run (x, key);
        EXPECT_NEAR (f.e.gain.load(), DuckEngine::targetGain (0.75f, key), 1e-3f) << key;
    }
}

TEST (BleedDuckEngine, OwnHitOpensAtOnceAndHoldsToTheSample)
{
    BleedFixture f;
    std::vector<float> x = qvtest::sine (80.0, kRate, 12000, 0.02);
    const auto burst = qvtest::sine (3000.0, kRate, 960, 0.5); // the track's own hit
    x.insert (x.end(), burst.begin(), burst.end());
    x.resize (x.size() + 20000, 0.0f);

    std::vector<float> gains;
    for (float v : x)
    {
        f.run (v, 0.5f);
        gains.push_back (f.e.gain.load());
    }
    ASSERT_LT (gains[11999], 0.5f);
    EXPECT_EQ (gains[12002], 1.0f); // opens at once

    // Reference detector: the framework's crossover (the engine's split) gives the high part;
    // its peak envelope has 0.5 ms attack and 40 ms release. The hold starts where
    // max(|high|, envelope) last exceeds 1.6 · bleedRef.
    juce::dsp::LinkwitzRileyFilter<float> split;
    split.prepare ({ kRate, 1, 1 });
    split.setCutoffFrequency (170.0f);
    const float attack = (float) std::exp (-1.0 / (0.0005 * kRate)), release = (float) std::exp (-1.0 / (0.040 * kRate));
    float env = 0.0f;
    int lastAbove = -1;
    for (size_t i = 0; i < x.size(); ++i)
    {
        float lo = 0.0f, hi = 0.0f;
        split.processSample (0, x[i], lo, hi);
        const float p = std::abs (hi);
        env = p > env ? attack * env + (1.0f - attack) * p : release * env + (1.0f - release) * p;
        if (std::max (p, env) > 1.6f * 0.05f)
            lastAbove = (int) i;
    }
    int falls = -1;
    for (size_t i = (size_t) lastAbove + 1; i < gains.size() && falls < 0; ++i)
        if (gains[i] < 1.0f)
            falls = (int) i;
    EXPECT_NEAR (falls - lastAbove, 4800, 1);
}

TEST (BleedDuckEngine, NothingLearnedLeavesItOpen)
{
    BleedFixture f;
    f.e.bleedRef = 0.0f;
    const auto ring = qvtest::sine (80.0, kRate, 12000, 0.02);
    for (float x : ring)
        f.run (x, 1.0f);
    EXPECT_EQ (f.e.gain.load(), 1.0f);
}

//==============================================================================
TEST (HarmonicDuckEngine, KeyAboveHiReachesTheFullCutBelowLoTheDrySignal)
{
    for (float key : { 0.5f, 0.0f })
    {
        HarmonicDuckEngine e;
        e.prepare (engineSpec());
        e.enabled = true;
        e.gainDb = -6.0f;
        e.frequencyHz = 2200.0f;
        e.updateCoeffs();
        e.key = key;
        const int n = 48000;
        auto in = qvtest::bufferOf (qvtest::sine (2200.0, kRate, (size_t) n, 0.5));
        auto out = qvtest::runInBlocks (in, kBlock, [&] (juce::AudioBuffer<float>& b) {
            juce::dsp::AudioBlock<float> block (b);
            e.process (block);
        });
        const double amp = qvtest::toneAmplitude (qvtest::channelOf (out, 1, n / 2), 2200.0, kRate) / 0.5;
        EXPECT_NEAR (20.0 * std::log10 (amp), key > 0.1f ? -6.0 : 0.0, 0.05) << key;
    }
}

TEST (HarmonicDuckEngine, RetuneAndSwitchOffDoNotClick)
{
    HarmonicDuckEngine e;
    e.prepare (engineSpec());
    e.enabled = true;
    e.gainDb = -12.0f;
    e.updateCoeffs();
    e.key = 1.0f;
    const int n = 96000;
    auto in = qvtest::bufferOf (qvtest::sine (1500.0, kRate, (size_t) n, 0.5));
    const double steady = qvtest::largestStep (in, 0, 1, n);
    int blockIndex = 0;
    auto out = qvtest::runInBlocks (in, kBlock, [&] (juce::AudioBuffer<float>& b) {
        ++blockIndex;
        if (blockIndex == 100) { e.frequencyHz = 1600.0f; e.updateCoeffs(); }
        if (blockIndex == 200) e.enabled = false;
        juce::dsp::AudioBlock<float> block (b);
        e.process (block);
    });
    EXPECT_LT (qvtest::largestStep (out, 0, 1, n), steady * 1.05);
    EXPECT_EQ (e.currentMix(), 0.0f); // faded out, then left untouched
}

//==============================================================================
void setUpDoubler (DoublerEngine& d, int channels)
{
    if (channels > 0)
        d.prepare (engineSpec (channels));
    d.enabled = true;
    d.amount = 1.0f;
    d.baseDelayLeft = 0.012f * (float) kRate;
    d.baseDelayRight = 0.019f * (float) kRate;
    d.depthSamples = 0.0018f * (float) kRate;
    d.rateHz = 1.5f;
    d.hpfCoeff = 1.0f - (float) std::exp (-2.0 * M_PI * 200.0 / kRate);
    d.dryDuck = 0.5f;
}

// A mono block takes both sides from the input: its output is the mean of the two sides of the
// same signal played in stereo (never a side computed from an already-written side).
TEST (DoublerEngine, MonoBlockIsTheMeanOfBothSidesOfTheInput)
{
    DoublerEngine mono, stereo;
    setUpDoubler (mono, 1);
    setUpDoubler (stereo, 2);
    const auto voice = qvtest::whiteNoise (24000, 0.3, 7);
    auto m = qvtest::runInBlocks (qvtest::bufferOf (voice, 1), kBlock, [&] (juce::AudioBuffer<float>& b) {
        juce::dsp::AudioBlock<float> block (b);
        mono.process (block);
    });
    auto s = qvtest::runInBlocks (qvtest::bufferOf (voice, 2), kBlock, [&] (juce::AudioBuffer<float>& b) {
        juce::dsp::AudioBlock<float> block (b);
        stereo.process (block);
    });
    for (int i = 0; i < (int) voice.size(); ++i)
        ASSERT_NEAR (m.getSample (0, i), 0.5f * (s.getSample (0, i) + s.getSample (1, i)), 1e-6f) << i;
}

// With no modulation and no high-pass each side is the input delayed by its base delay.
TEST (DoublerEngine, EachSideIsTheMonoSumDelayedByItsBaseDelay)
{
    DoublerEngine d;
    setUpDoubler (d, 2);
    d.depthSamples = 0.0f;
    d.hpfCoeff = 0.0f;
    d.dryDuck = 1.0f;
    // Full mix after the glide: out = x · (1 − mix) + delayed · mix with mix → 1.
    const int n = 48000;
    const auto x = qvtest::whiteNoise ((size_t) n, 0.3, 3);
    auto out = qvtest::runInBlocks (qvtest::bufferOf (x, 2), kBlock, [&] (juce::AudioBuffer<float>& b) {
        juce::dsp::AudioBlock<float> block (b);
        d.process (block);
    });
    const int dl = (int) std::lround (0.012 * kRate), dr = (int) std::lround (0.019 * kRate);
    for (int i = n - 1000; i < n; ++i)
    {
        ASSERT_NEAR (out.getSample (0, i), x[(size_t) (i - dl)], 2e-4f);
        ASSERT_NEAR (out.getSample (1, i), x[(size_t) (i - dr)], 2e-4f);
    }
}

TEST (DoublerEngine, BloomIsHeldToTheSectionRange)
{
    // The hub's "no section" (-1) counts as an ordinary section, never as a 1.6 bloom.
    EXPECT_FLOAT_EQ (DoublerEngine::bloomedAmount (0.35f, -1.0f, 0.4f, 0.6f, 12.0f, 0.8f),
                     DoublerEngine::bloomedAmount (0.35f, 0.0f, 0.4f, 0.6f, 12.0f, 0.8f));
    EXPECT_FLOAT_EQ (DoublerEngine::bloomedAmount (0.35f, 0.0f, 0.4f, 0.6f, 12.0f, 0.8f), 0.35f + 0.12f);
    EXPECT_FLOAT_EQ (DoublerEngine::bloomedAmount (0.35f, 1.0f, 0.4f, 0.6f, 12.0f, 0.8f), 0.35f + 0.4f * 0.12f);
    EXPECT_FLOAT_EQ (DoublerEngine::bloomedAmount (0.75f, 0.0f, 0.4f, 0.6f, 12.0f, 0.8f), 0.8f);
}

//==============================================================================
// Engine contract registrations. The ducks are heard below their crossover, so their change is
// probed with a low tone.

struct DuckUnderContract final : qvtest::ContractEngine
{
    DuckEngine engine;
    void prepare (const juce::dsp::ProcessSpec& s) override { engine.prepare (s); }
    void decide (qvtest::ContractDecision d) override
    {
        engine.enabled = true;
        engine.frequencyHz = 150.0f;
        engine.depth = d == qvtest::ContractDecision::busy ? 0.5f : 0.8f;
        engine.releaseCoeff = (float) std::exp (-1.0 / (0.1 * kRate));
    }
    void settle() override { engine.reset(); }
    void process (juce::dsp::AudioBlock<float>& block) noexcept override { engine.process (block, 0.3f); }
    int reportedLatencySamples() const override { return engine.getLatencySamples(); }
};

struct BleedDuckUnderContract final : qvtest::ContractEngine
{
    BleedDuckEngine engine;
    void prepare (const juce::dsp::ProcessSpec& s) override { engine.prepare (s); }
    void decide (qvtest::ContractDecision d) override
    {
        engine.enabled = true;
        engine.frequencyHz = 170.0f;
        engine.depth = d == qvtest::ContractDecision::busy ? 0.5f : 0.8f;
        engine.bleedRef = 0.5f; // the programme's own high band stays mostly under 0.8
        engine.ownFloor = 0.1f;
        engine.holdSamples = 2400;
    }
    void settle() override { engine.reset(); }
    void process (juce::dsp::AudioBlock<float>& block) noexcept override { engine.process (block, 0.4f); }
    int reportedLatencySamples() const override { return engine.getLatencySamples(); }
};

struct HarmonicDuckUnderContract final : qvtest::ContractEngine
{
    HarmonicDuckEngine engine;
    void prepare (const juce::dsp::ProcessSpec& s) override { engine.prepare (s); }
    void decide (qvtest::ContractDecision d) override
    {
        engine.enabled = true;
        engine.frequencyHz = d == qvtest::ContractDecision::busy ? 1000.0f : 1300.0f;
        engine.gainDb = d == qvtest::ContractDecision::busy ? -6.0f : -10.0f;
        engine.lo = 0.02f;
        engine.hi = 0.1f;
        engine.updateCoeffs();
    }
    void settle() override { engine.reset(); }
    void process (juce::dsp::AudioBlock<float>& block) noexcept override
    {
        engine.key = 0.5f;
        engine.process (block);
    }
    int reportedLatencySamples() const override { return engine.getLatencySamples(); }
};

struct DoublerUnderContract final : qvtest::ContractEngine
{
    DoublerEngine engine;
    void prepare (const juce::dsp::ProcessSpec& s) override { engine.prepare (s); }
    void decide (qvtest::ContractDecision d) override
    {
        setUpDoubler (engine, 0); // settings only
        // Unmodulated: a swept delay beats with the probe tone, so its steady step would change
        // with the sweep's phase rather than with the decision.
        engine.depthSamples = 0.0f;
        engine.amount = d == qvtest::ContractDecision::busy ? 0.4f : 0.9f;
    }
    void settle() override { engine.reset(); }
    void process (juce::dsp::AudioBlock<float>& block) noexcept override { engine.process (block); }
    int reportedLatencySamples() const override { return engine.getLatencySamples(); }
};

} // namespace

INSTANTIATE_TEST_SUITE_P (DuckingEngines, EngineContract,
                          ::testing::Values (qvtest::contractFor<DuckUnderContract> ("Duck").withProbe (60.0, 0.5),
                                             qvtest::contractFor<BleedDuckUnderContract> ("BleedDuck").withProbe (60.0, 0.3),
                                             qvtest::contractFor<HarmonicDuckUnderContract> ("HarmonicDuck"),
                                             qvtest::contractFor<DoublerUnderContract> ("Doubler")),
                          qvtest::contractName);
