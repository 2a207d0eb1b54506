/*
 * Checks a set of small channel effects against results worked out by hand or in closed form, then
 * registers each one with the shared engine contract suite. A test synthesises its signal, sets
 * the engine's public fields, runs the audio through and compares levels or samples of input and
 * output. The level checks mostly look at a late stretch, so that gain envelopes and filters have
 * settled, and where an engine delays, the input slice is moved back by its reported latency. The
 * adapters at the end wrap the engines in one common interface, through which the contract suite
 * drives them.
 */
#include "dsp/AutoPanEngine.h"
#include "dsp/BassEnhancerEngine.h"
#include "dsp/BreathTamer.h"
#include "dsp/DynHighDuckEngine.h"
#include "dsp/LevelRiderEngine.h"

#include "EngineContract.h"
#include "EngineTestKit.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>

namespace
{
// The rate behind the sample counts written out below: 24000 samples are half a second, 2400 are
// 50 ms. Changing it alters the durations and the worked expectations of the tests.
constexpr double kRate = 48000.0;
constexpr int kBlock = 256;

using qvtest::engineSpec;
using qvtest::processThrough;

/** A sung-like note: 220 Hz with six harmonics falling 1/h, scaled to `rmsDb` RMS. */
std::vector<float> note (double rmsDb, int n, double f0 = 220.0)
{
    // Starts at zero because the harmonics are summed into it. With the default 220 Hz the highest
    // one is 1320 Hz, so the zero-crossing rate stays low, which the breath test relies on.
    std::vector<float> x ((size_t) n, 0.0f);
    for (int h = 1; h <= 6; ++h)
    {
        const auto p = qvtest::sine (f0 * h, kRate, (size_t) n, 1.0 / h, 0.3 * h);
        for (int i = 0; i < n; ++i)
            x[(size_t) i] += p[(size_t) i];
    }
    // The RMS is measured on the finished sum, so the level comes out exact whatever the
    // harmonics' phases do. An empty or silent signal would divide by zero here.
    const double scale = std::pow (10.0, rmsDb / 20.0) / qvtest::rms (x);
    for (auto& v : x)
        v = (float) (v * scale);
    return x;
}

// Works on its own copy, so the caller's signal stays as it was. The input must not be silent,
// since its RMS is the divisor.
std::vector<float> scaledTo (std::vector<float> x, double rmsDb)
{
    const double scale = std::pow (10.0, rmsDb / 20.0) / qvtest::rms (x);
    for (auto& v : x)
        v = (float) (v * scale);
    return x;
}

// Positive when the output is louder. It compares RMS only, so the caller has to pass slices
// holding the same material, moved by the engine's latency where there is one.
double gainDb (const std::vector<float>& in, const std::vector<float>& out)
{
    return qvtest::rmsDb (out) - qvtest::rmsDb (in);
}

//==============================================================================
TEST (LevelRiderEngine, DelaysByExactlyTwelveMsEnabledOrNot)
{
    for (bool on : { false, true })
    {
        LevelRiderEngine e;
        e.prepare (engineSpec (2, kBlock, 44100.0));
        e.enabled = on;
        // 12 ms at 44.1 kHz is 529.2 samples, which gives 529 whole ones. The impulse at 100 must
        // therefore peak at 629, and in both states, so that switching the rider never moves the
        // audio in time.
        ASSERT_EQ (e.getLatencySamples(), 529);
        auto in = qvtest::bufferOf (qvtest::impulse (4096, 100, 0.5));
        auto out = processThrough (e, in);
        EXPECT_EQ (qvtest::peakIndex (out, 0), 100 + 529) << on;
    }
}

// Voice and noise have the same RMS, so only the character of the sound can explain the different
// outcome. The target lies 20 dB above the -38 dB note, more than the upward range, so the lift
// must stop at 12 dB.
TEST (LevelRiderEngine, LiftsASungNoteByItsRangeButNotNoise)
{
    const int n = 96000;
    LevelRiderEngine sung, hiss;
    for (auto* e : { &sung, &hiss })
    {
        e->prepare (engineSpec());
        e->enabled = true;
        e->targetDb = -18.0f;
        e->maxUpDb = 12.0f;
    }
    const auto voice = note (-38.0, n);
    const auto noise = scaledTo (qvtest::whiteNoise ((size_t) n, 1.0, 5), -38.0);
    auto outVoice = processThrough (sung, qvtest::bufferOf (voice));
    auto outNoise = processThrough (hiss, qvtest::bufferOf (noise));
    // Output sample i carries input sample i - d. The output's second half, 48000 to 95999, is
    // therefore set against the input from 48000 - d to 95999 - d; the first half is left out as
    // settling time.
    const int d = sung.getLatencySamples();
    const std::vector<float> inTail (voice.begin() + n / 2 - d, voice.end() - d);
    const std::vector<float> noiseTail (noise.begin() + n / 2 - d, noise.end() - d);
    EXPECT_NEAR (gainDb (inTail, qvtest::channelOf (outVoice, 0, n / 2)), 12.0, 0.3);
    EXPECT_NEAR (gainDb (noiseTail, qvtest::channelOf (outNoise, 0, n / 2)), 0.0, 0.5);
    EXPECT_TRUE (sung.riding.load());
}

/** A square wave of constant |x| at `levelDb`: its power envelope is exactly its level. */
std::vector<float> square (double levelDb, int n, int halfPeriod = 40)
{
    // The default half period of 40 samples makes a 600 Hz wave at 48 kHz. Since the square of
    // every sample is the same, the level has no ripple that could blur the expected cut.
    std::vector<float> x ((size_t) n);
    const float a = (float) std::pow (10.0, levelDb / 20.0);
    for (int i = 0; i < n; ++i)
        x[(size_t) i] = (i / halfPeriod) % 2 == 0 ? a : -a;
    return x;
}

TEST (LevelRiderEngine, CutsALoudNoteByAtMostItsDownRange)
{
    LevelRiderEngine e;
    e.prepare (engineSpec());
    e.enabled = true;
    e.targetDb = -18.0f;
    e.maxDownDb = 6.0f;
    const int n = 96000;
    // One level inside the downward range and one beyond it. At -15 dB the target asks for -3 dB
    // and gets it; at -6 dB it asks for -12 dB and is held at the -6 dB limit.
    for (double level : { -15.0, -6.0 })
    {
        // Both levels share one engine, so the gain reached on the first must be cleared before
        // the second is measured.
        e.reset();
        const auto loud = square (level, n);
        auto out = processThrough (e, qvtest::bufferOf (loud));
        const int d = e.getLatencySamples();
        const std::vector<float> inTail (loud.begin() + n / 2 - d, loud.end() - d);
        EXPECT_NEAR (gainDb (inTail, qvtest::channelOf (out, 0, n / 2)), std::max (-18.0 - level, -6.0), 0.3) << level;
    }
}

//==============================================================================
struct BreathFixture
{
    // Each run builds its own fixture, so the breath count and the detector's state start fresh.
    // The voice and floor levels are given by hand here, and the test signals are placed between
    // them.
    BreathTamer t;
    BreathFixture()
    {
        t.prepare (engineSpec());
        t.enabled = true;
        t.reductionDb = 7.0f;
        t.sensitivity = 0.5f;
        t.voiceDb = -20.0f;
        t.floorDb = -70.0f;
    }
};

/** Peak-normalised: scaled so the largest |sample| is 10^(peakDb/20). */
std::vector<float> atPeak (std::vector<float> x, double peakDb)
{
    // Divides by the peak, so a silent signal is not allowed. Any earlier RMS scaling is
    // overridden, which is why the notes below can be made at 0 dB first.
    const double scale = std::pow (10.0, peakDb / 20.0) / qvtest::peak (x);
    for (auto& v : x)
        v = (float) (v * scale);
    return x;
}

TEST (BreathTamer, LowersABreathBetweenPhrasesButNotAVowel)
{
    BreathFixture f;
    // Half a second of voice, 0.3 s of noise, then voice again at another pitch. The noise peaks
    // 25 dB under the phrases, so it reads as one breath between them.
    const int phrase = 24000, breath = 14400;
    auto x = atPeak (note (0.0, phrase), -20.0);
    const auto b = atPeak (qvtest::whiteNoise ((size_t) breath, 1.0, 3), -45.0);
    x.insert (x.end(), b.begin(), b.end());
    const auto p2 = atPeak (note (0.0, phrase, 247.0), -20.0);
    x.insert (x.end(), p2.begin(), p2.end());
    auto out = processThrough (f.t, qvtest::bufferOf (x));

    // Leaves out 50 ms at either end of the breath, where the gain is still moving, so that the
    // full 7 dB reduction can be held to a tight tolerance.
    const int from = phrase + 2400, to = phrase + breath - 2400; // inside the breath
    EXPECT_NEAR (gainDb (std::vector<float> (x.begin() + from, x.begin() + to), qvtest::channelOf (out, 0, from, to)), -7.0, 0.3);
    EXPECT_EQ (f.t.breathCount.load(), 1);
    EXPECT_NEAR (gainDb (std::vector<float> (x.begin() + 2400, x.begin() + phrase), qvtest::channelOf (out, 1, 2400, phrase)), 0.0, 0.05);

    // The control case: a note peaking at the same -45 dB as the breath must pass untouched and
    // leave the count at zero, which shows that level alone does not trigger the reduction.
    BreathFixture vowel;
    const auto held = atPeak (note (0.0, 48000), -45.0); // same level, low zero-crossing rate
    auto outHeld = processThrough (vowel.t, qvtest::bufferOf (held));
    EXPECT_NEAR (gainDb (held, qvtest::channelOf (outHeld, 0)), 0.0, 0.01);
    EXPECT_EQ (vowel.t.breathCount.load(), 0);
}

TEST (BreathTamer, MonoBlockTouchesOnlyItsChannel)
{
    BreathFixture f;
    auto mono = qvtest::bufferOf (atPeak (qvtest::whiteNoise (9600, 1.0, 4), -45.0), 1);
    auto out = processThrough (f.t, mono);
    // Only the second half is measured, and a drop of 5 dB is enough although 7 is set: the point
    // here is that a block with a single channel is handled at all.
    EXPECT_LT (qvtest::rmsDb (qvtest::channelOf (out, 0, 4800)), qvtest::rmsDb (qvtest::channelOf (mono, 0, 4800)) - 5.0);
}

//==============================================================================
TEST (BassEnhancerEngine, AddsTheOctaveOfTheBassAndLeavesTheMidsAlone)
{
    BassEnhancerEngine e;
    e.prepare (engineSpec());
    e.setSourceBand (40.0f, 120.0f);
    e.amount = 0.5f;
    e.enabled = true;
    const int n = 96000;
    const auto bass = qvtest::sine (60.0, kRate, (size_t) n, 0.5);
    auto out = processThrough (e, qvtest::bufferOf (bass));
    const auto tail = qvtest::channelOf (out, 0, n / 2);
    // A pure 60 Hz tone has nothing at 120 Hz, which the last check of this half confirms on the
    // input, so whatever is found there was added by the engine. The limit of -20 dB against the
    // 0.5 source means an amplitude above 0.05.
    const double octave = qvtest::toneAmplitude (tail, 120.0, kRate);
    EXPECT_GT (20.0 * std::log10 (octave / 0.5), -20.0);
    EXPECT_LT (qvtest::toneAmplitude (qvtest::channelOf (qvtest::bufferOf (bass), 0, n / 2), 120.0, kRate), 1e-4);

    BassEnhancerEngine mid;
    mid.prepare (engineSpec());
    mid.setSourceBand (40.0f, 120.0f);
    mid.amount = 0.5f;
    mid.enabled = true;
    const auto tone = qvtest::sine (1000.0, kRate, (size_t) n, 0.5);
    auto outMid = processThrough (mid, qvtest::bufferOf (tone));
    const auto midTail = qvtest::channelOf (outMid, 0, n / 2);
    EXPECT_NEAR (20.0 * std::log10 (qvtest::toneAmplitude (midTail, 1000.0, kRate) / 0.5), 0.0, 0.05);
    // The added octave is the source band's level there times amount / 2: the band is the
    // difference of two one-poles' outputs (x − low-pass at 40 Hz, then low-pass at 120 Hz).
    auto onePole = [] (double hz, double f) {
        // The complex response of the recursion y += (x - y) * c at frequency f. The phase has to
        // be kept, because the band below is formed by subtracting one such response from 1 before
        // taking the magnitude.
        const double c = 1.0 - std::exp (-2.0 * M_PI * hz / kRate);
        const auto z1 = std::polar (1.0, -2.0 * M_PI * f / kRate);
        return c / (1.0 - (1.0 - c) * z1);
    };
    // At 1 kHz the 40 Hz high-pass passes nearly everything and the 120 Hz low-pass about 0.119,
    // so the band is about 0.059. Times 0.5 / 2 this predicts about 0.015 at 2 kHz, near -36.6 dB.
    const double band = 0.5 * std::abs ((1.0 - onePole (40.0, 1000.0)) * onePole (120.0, 1000.0));
    EXPECT_NEAR (20.0 * std::log10 (qvtest::toneAmplitude (midTail, 2000.0, kRate)), 20.0 * std::log10 (band * 0.5 / 2.0), 1.0);
}

//==============================================================================
TEST (AutoPanEngine, ConstantPowerAndFullSweepAtDepthOne)
{
    AutoPanEngine e;
    e.prepare (engineSpec());
    e.enabled = true;
    e.rateHz = 2.0f;
    e.depth = 1.0f;
    // Called after the rate and depth are set, so the sweep starts from them; the power check
    // below begins at the very first sample.
    e.reset();
    // One second at 2 Hz covers two whole sweeps, so both extremes are reached. A constant input
    // makes each output sample show its channel's gain directly: 0.25 + 0.25 gives the constant
    // power of 0.5.
    juce::AudioBuffer<float> in (2, 48000);
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill (in.getWritePointer (c), 0.5f, 48000);
    auto out = processThrough (e, in);
    float maxL = 0, minL = 2;
    for (int i = 0; i < 48000; ++i)
    {
        const float l = out.getSample (0, i), r = out.getSample (1, i);
        ASSERT_NEAR (l * l + r * r, 0.5f, 1e-5f) << i;
        maxL = std::max (maxL, l);
        minL = std::min (minL, l);
    }
    EXPECT_NEAR (maxL, 0.5f * std::sqrt (2.0f), 1e-4f); // hard left
    EXPECT_NEAR (minL, 0.0f, 1e-3f);                    // hard right
}

TEST (AutoPanEngine, PublishesWhereItHoldsTheSound)
{
    // A quarter and three quarters of a 0.5 Hz sweep at depth 0.6: sin(phase) · 0.6.
    AutoPanEngine e;
    e.prepare (engineSpec());
    e.enabled = true;
    e.rateHz = 0.5f;
    e.depth = 0.6f;
    e.reset();
    EXPECT_EQ (e.position.load(), 0.0f);
    // A sweep at 0.5 Hz lasts 96000 samples, so one run of this buffer is a quarter of it and ends
    // close to +0.6.
    juce::AudioBuffer<float> in (2, 24000);
    in.clear();
    auto out = processThrough (e, in);
    const double step = 2.0 * M_PI * 0.5 / kRate;
    // The published position belongs to the last sample processed, hence 23999 and not 24000.
    // After two more runs that sample is 71999, near -0.6.
    EXPECT_NEAR (e.position.load(), 0.6 * std::sin (23999 * step), 1e-4);
    out = processThrough (e, juce::AudioBuffer<float> (in));
    out = processThrough (e, juce::AudioBuffer<float> (in));
    EXPECT_NEAR (e.position.load(), 0.6 * std::sin (71999 * step), 1e-3);
    e.enabled = false;   // glides out in 20 ms, then rests at the centre
    // One run is already half a second, far longer than the glide, so the position must be exactly
    // zero and not merely close to it.
    out = processThrough (e, juce::AudioBuffer<float> (in));
    out = processThrough (e, juce::AudioBuffer<float> (in));
    EXPECT_EQ (e.position.load(), 0.0f);
}

TEST (AutoPanEngine, ShallowDepthStaysNearTheCentreAndToggleGlides)
{
    AutoPanEngine e;
    e.prepare (engineSpec());
    e.enabled = true;
    e.rateHz = 2.0f;
    e.depth = 0.01f;
    e.reset();
    const int n = 96000;
    auto in = qvtest::bufferOf (qvtest::sine (1000.0, kRate, (size_t) n, 0.5));
    const double steady = qvtest::largestStep (in, 0, 1, n);
    // Counts blocks from 1, so the depth jumps at sample 99 * 256 = 25344 and the engine is
    // switched off at 249 * 256 = 63744.
    int k = 0;
    auto out = qvtest::runInBlocks (in, kBlock, [&] (juce::AudioBuffer<float>& b) {
        ++k;
        if (k == 100) e.depth = 1.0f;
        if (k == 250) e.enabled = false;
        juce::dsp::AudioBlock<float> blk (b);
        e.process (blk);
    });
    // Stops where the depth changes. The allowance is a gain error of 0.0112 on a 0.5 peak, or
    // 0.0056; magnitudes are compared, so the sign is not checked.
    for (int i = 0; i < 99 * kBlock; ++i)
        ASSERT_NEAR (std::abs (out.getSample (0, i)), std::abs (in.getSample (0, i)), 0.5 * 0.0112);
    EXPECT_LT (qvtest::largestStep (out, 0, 1, n), steady * 1.45); // √2 · the steady step at hard left
    // The last 100 ms begin more than half a second after the switch-off, so the glide is over and
    // the samples must equal the input exactly.
    for (int i = n - 4800; i < n; ++i)
        ASSERT_EQ (out.getSample (1, i), in.getSample (1, i));
}

//==============================================================================
struct HighDuckRow
{
    // Becomes the test's name suffix, so it must be unique among the rows and hold only letters,
    // digits or underscores.
    const char* name;
    float amplitude;
    float ratio;
};

class DynHighDuckTable : public ::testing::TestWithParam<HighDuckRow> {};

// Equal attack and release make the envelope the mean square of the high band, so the settled
// gain is (P/T)^(−(1 − 1/ratio)/2) above the threshold; Linkwitz-Riley parts add in phase.
TEST_P (DynHighDuckTable, HighBandGainFollowsTheRatio)
{
    const auto row = GetParam();
    DynHighDuckEngine e;
    e.crossoverHz = 3000.0f;
    e.prepare (engineSpec());
    e.enabled = true;
    e.thresholdDb = -28.0f;
    e.ratio = row.ratio;
    e.setTimes (40.0, 40.0);
    const int n = 48000;
    auto out = processThrough (e, qvtest::bufferOf (qvtest::sine (12000.0, kRate, (size_t) n, row.amplitude)));
    // The framework's crossover is the bilinear image of the analogue one, cutoff prewarped.
    const double r4 = std::pow (std::tan (M_PI * 12000.0 / kRate) / std::tan (M_PI * 3000.0 / kRate), 4.0);
    // With 12 kHz over a 3 kHz crossover r4 is about 639, so the high part passes 0.998 of the
    // tone and the low part 0.0016. The two sum to 1, and without ducking the tone keeps its
    // level.
    const double hp = r4 / (1.0 + r4), lp = 1.0 / (1.0 + r4);
    // Both are powers: a sine of amplitude A has a mean square of A² / 2, and -28 dB as a power is
    // 10^-2.8.
    const double power = 0.5 * std::pow (row.amplitude * hp, 2.0), threshold = std::pow (10.0, -2.8);
    const double g = power > threshold ? std::pow (power / threshold, -0.5 * (1.0 - 1.0 / row.ratio)) : 1.0;
    const double heard = qvtest::toneAmplitude (qvtest::channelOf (out, 0, n / 2), 12000.0, kRate) / row.amplitude;
    // Only the high part is ducked; the small low part is added back at full level, which matters
    // more the deeper the duck.
    EXPECT_NEAR (20.0 * std::log10 (heard), 20.0 * std::log10 (hp * g + lp), 0.1);
}

// Amplitude 0.03 is about -33.5 dB of power, under the threshold, so its gain stays 1. Amplitude
// 0.3 is about 14.5 dB over: ratio 3 takes off two thirds of that, 9.7 dB, and ratio 8 seven
// eighths, 12.7 dB. Amplitude 0.8 is 23 dB over and loses 15.4 dB.
INSTANTIATE_TEST_SUITE_P (Rows, DynHighDuckTable, ::testing::Values (
    HighDuckRow { "Under", 0.03f, 3.0f },
    HighDuckRow { "Ratio3", 0.3f, 3.0f },
    HighDuckRow { "Ratio8", 0.3f, 8.0f },
    HighDuckRow { "LoudRatio3", 0.8f, 3.0f }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (DynHighDuckEngine, QuietBlockIsBitIdenticalAndToggleDoesNotClick)
{
    DynHighDuckEngine e;
    e.prepare (engineSpec());
    e.enabled = true;
    const int n = 96000;
    auto quiet = qvtest::bufferOf (qvtest::whiteNoise ((size_t) n, 0.005, 9));
    auto out = processThrough (e, quiet);
    // Equality to the bit requires that the split is not heard while no ducking is needed, since
    // its recombined parts are shifted in phase and could not match the input.
    for (int i = 0; i < n; ++i)
        ASSERT_EQ (out.getSample (0, i), quiet.getSample (0, i));

    auto loud = qvtest::bufferOf (qvtest::sine (8000.0, kRate, (size_t) n, 0.5));
    // The split shifts the tone's phase, so its samples fall elsewhere on the wave: bound by the
    // largest step a 0.5 tone at 8 kHz can take at any phase, 2 · 0.5 · sin(π f / fs).
    const double steady = 2.0 * 0.5 * std::sin (M_PI * 8000.0 / kRate);
    // The engine goes off at sample 25344 and on again at 50944, both in mid-tone. The step bound
    // works out as sin(30°) = 0.5, so a jump above 0.51 at either switch fails the test.
    int k = 0;
    auto outLoud = qvtest::runInBlocks (loud, kBlock, [&] (juce::AudioBuffer<float>& b) {
        ++k;
        if (k == 100) e.enabled = false;
        if (k == 200) e.enabled = true;
        juce::dsp::AudioBlock<float> blk (b);
        e.process (blk);
    });
    EXPECT_LT (qvtest::largestStep (outLoud, 0, 1, n), steady * 1.02);
}

//==============================================================================
// Engine contract registrations.

struct RiderUnderContract final : qvtest::ContractEngine
{
    LevelRiderEngine engine;
    void prepare (const juce::dsp::ProcessSpec& s) override { engine.prepare (s); }
    void decide (qvtest::ContractDecision d) override
    {
        engine.enabled = true;
        engine.gateDb = -52.0f;
        // The two decisions differ by 6 dB in target while gate and ranges stay the same, so a
        // change of decision moves the target alone.
        engine.targetDb = d == qvtest::ContractDecision::busy ? -18.0f : -12.0f;
        engine.maxUpDb = 12.0f;
        engine.maxDownDb = 9.0f;
    }
    void settle() override { engine.reset(); }
    void process (juce::dsp::AudioBlock<float>& block) noexcept override { engine.process (block); }
    int reportedLatencySamples() const override { return engine.getLatencySamples(); }
};

struct BreathUnderContract final : qvtest::ContractEngine
{
    BreathTamer engine;
    void prepare (const juce::dsp::ProcessSpec& s) override { engine.prepare (s); }
    void decide (qvtest::ContractDecision d) override
    {
        // A voice level far above the programme, so its noisy stretches read as breaths.
        engine.enabled = true;
        engine.voiceDb = 20.0f;
        engine.floorDb = -60.0f;
        engine.sensitivity = 0.5f;
        // The decisions differ in the depth of the reduction only; what counts as a breath is the
        // same for both.
        engine.reductionDb = d == qvtest::ContractDecision::busy ? 7.0f : 12.0f;
    }
    void settle() override { engine.reset(); }
    void process (juce::dsp::AudioBlock<float>& block) noexcept override { engine.process (block); }
    int reportedLatencySamples() const override { return engine.getLatencySamples(); }
};

struct BassUnderContract final : qvtest::ContractEngine
{
    BassEnhancerEngine engine;
    void prepare (const juce::dsp::ProcessSpec& s) override { engine.prepare (s); }
    void decide (qvtest::ContractDecision d) override
    {
        engine.enabled = true;
        engine.setSourceBand (40.0f, 120.0f);
        // The source band is the same for both decisions, so changing between them alters how much
        // is added and not where it comes from.
        engine.amount = d == qvtest::ContractDecision::busy ? 0.4f : 0.9f;
    }
    void settle() override { engine.reset(); }
    void process (juce::dsp::AudioBlock<float>& block) noexcept override { engine.process (block); }
    int reportedLatencySamples() const override { return engine.getLatencySamples(); }
};

struct AutoPanUnderContract final : qvtest::ContractEngine
{
    AutoPanEngine engine;
    void prepare (const juce::dsp::ProcessSpec& s) override { engine.prepare (s); }
    void decide (qvtest::ContractDecision d) override
    {
        engine.enabled = true;
        engine.rateHz = 0.01f; // a slow sweep: the probe's steady step barely moves with it
        engine.depth = d == qvtest::ContractDecision::busy ? 0.5f : 0.9f;
    }
    void settle() override { engine.reset(); }
    void process (juce::dsp::AudioBlock<float>& block) noexcept override { engine.process (block); }
    int reportedLatencySamples() const override { return engine.getLatencySamples(); }
};

struct HighDuckUnderContract final : qvtest::ContractEngine
{
    DynHighDuckEngine engine;
    void prepare (const juce::dsp::ProcessSpec& s) override { engine.prepare (s); }
    void decide (qvtest::ContractDecision d) override
    {
        engine.enabled = true;
        engine.crossoverHz = 5000.0f;
        engine.thresholdDb = -28.0f;
        // Only the ratio tells the decisions apart. Attack and release differ here, unlike in the
        // ratio table, whose closed form needs them equal.
        engine.ratio = d == qvtest::ContractDecision::busy ? 3.0f : 6.0f;
        engine.setTimes (5.0, 120.0);
    }
    void settle() override { engine.reset(); }
    void process (juce::dsp::AudioBlock<float>& block) noexcept override { engine.process (block); }
    int reportedLatencySamples() const override { return engine.getLatencySamples(); }
    // Declared apart from the reported latency, so the contract can allow for the phase shift of
    // the split without taking it for a wrongly reported delay.
    double unreportedDelaySamples() const override { return 4.0; } // the split's all-pass, see the header
};

} // namespace

// The breath tamer and the high duck act on noise-like and high material only: their change is
// probed with an 8 kHz tone; the bass enhancer's with a bass tone.
INSTANTIATE_TEST_SUITE_P (SmallChannelEngines, EngineContract,
                          ::testing::Values (qvtest::contractFor<RiderUnderContract> ("LevelRider"),
                                             qvtest::contractFor<BreathUnderContract> ("BreathTamer").withProbe (8000.0, 0.5),
                                             qvtest::contractFor<BassUnderContract> ("BassEnhancer").withProbe (60.0, 0.5),
                                             qvtest::contractFor<AutoPanUnderContract> ("AutoPan"),
                                             qvtest::contractFor<HighDuckUnderContract> ("DynHighDuck").withProbe (8000.0, 0.5)),
                          qvtest::contractName);
