/*
 * Checks three stereo processors, mid/side, dynamic EQ and resonance tamer, against closed-form
 * predictions. Known tones or noise go through an engine that has been prepared and configured,
 * and the output or the reported cut is compared with a value worked out independently in the
 * test. Where a stage must leave audio alone the comparison is sample-exact; where settings change
 * mid-stream, the largest sample-to-sample step is compared with that of the input. The adapters
 * at the end give the three engines one common interface, so that the shared EngineContract suite
 * can run on them too.
 */
#include "dsp/DynamicEqEngine.h"
#include "dsp/MidSideEngine.h"
#include "dsp/ResonanceTamer.h"

#include "EngineContract.h"
#include "EngineTestKit.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>

namespace
{
// Test signals and expected values are computed at this rate, while engines get theirs from
// engineSpec(), so its default must agree with this constant.
constexpr double kRate = 48000.0;
// Tests that change settings mid-run count blocks of this size: a change at k == 50 lands before
// sample 49 · 256 = 12544, and 96000 samples make 375 blocks.
constexpr int kBlock = 256;

using qvtest::engineSpec;
using qvtest::processThrough;

// Correlation without subtracting the means, which is enough for zero-mean noise. b must be at
// least as long as a, and an all-zero input gives 0/0, a NaN that fails the comparison.
double pearson (const std::vector<float>& a, const std::vector<float>& b)
{
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = 0; i < a.size(); ++i)
    {
        ab += (double) a[i] * b[i];
        aa += (double) a[i] * a[i];
        bb += (double) b[i] * b[i];
    }
    return ab / std::sqrt (aa * bb);
}

//==============================================================================
// Mid/side

/** Independent mid and side noises: L = M + S, R = M − S with RMS of M and S given. */
juce::AudioBuffer<float> midSideNoise (int n, double midAmp, double sideAmp)
{
    // The two seeds must differ: with equal ones S would be a scaled copy of M, the cross terms
    // would not average out, and the correlation formula below would no longer hold.
    const auto m = qvtest::whiteNoise ((size_t) n, midAmp, 11);
    const auto s = qvtest::whiteNoise ((size_t) n, sideAmp, 12);
    juce::AudioBuffer<float> b (2, n);
    for (int i = 0; i < n; ++i)
    {
        b.setSample (0, i, m[(size_t) i] + s[(size_t) i]);
        b.setSample (1, i, m[(size_t) i] - s[(size_t) i]);
    }
    return b;
}

class MidSideWidth : public ::testing::TestWithParam<float> {};

// Narrowing scales the side: the output correlation is (Pm − w²Ps)/(Pm + w²Ps).
TEST_P (MidSideWidth, CorrelationFollowsTheSideGain)
{
    // L·R averages to Pm − Ps and both channel powers to Pm + Ps, because M and S are independent.
    // At w = 0.5 the side power is 0.04 · 0.25 = 0.01, so the expected value is 0.08 / 0.10 = 0.8;
    // at w = 0 it is exactly 1.
    const float w = GetParam();
    MidSideEngine e;
    e.prepare (engineSpec());
    e.width = w;
    e.widthOn = true;
    const int n = 96000;
    auto out = processThrough (e, midSideNoise (n, 0.3, 0.2));
    const double pm = 0.09, ps = 0.04 * w * w;
    const double expected = (pm - ps) / (pm + ps);
    // Only the second half is measured, so the start of the run, where the width may still be
    // settling, does not count. The 0.01 tolerance covers the random error of a finite stretch of
    // noise.
    EXPECT_NEAR (pearson (qvtest::channelOf (out, 0, n / 2), qvtest::channelOf (out, 1, n / 2)), expected, 0.01) << w;
}

// The widths stop at 1: beyond that a delayed mid is mixed into the side, so the two are no longer
// independent and the simple formula fails.
INSTANTIATE_TEST_SUITE_P (Widths, MidSideWidth, ::testing::Values (0.0f, 0.25f, 0.5f, 0.75f, 1.0f));

TEST (MidSideEngine, WideningAddsPointSixOfTheDelayedMidPerUnit)
{
    MidSideEngine e;
    e.prepare (engineSpec());
    e.width = 1.5f;
    e.widthOn = true;
    const int n = 48000;
    auto in = midSideNoise (n, 0.3, 0.1);
    auto out = processThrough (e, in);
    const int d = e.widthDelaySamples();
    // 0.018 · 48000 = 864 samples. This asserts rather than expects because d is used as an index
    // offset below, and a wrong value would make the comparisons meaningless.
    ASSERT_EQ (d, (int) std::lround (0.018 * kRate));
    // Checking only the last 2000 samples leaves the width time to settle and keeps i − d well
    // above zero.
    for (int i = n - 2000; i < n; ++i)
    {
        // Halving undoes the encoding: (L + R) / 2 gives M and (L − R) / 2 gives S.
        const float m = 0.5f * (in.getSample (0, i) + in.getSample (1, i));
        const float s = 0.5f * (in.getSample (0, i) - in.getSample (1, i));
        const float md = 0.5f * (in.getSample (0, i - d) + in.getSample (1, i - d));
        const float sOut = 1.5f * s + 0.3f * md;
        ASSERT_NEAR (out.getSample (0, i), m + sOut, 2e-5f);
        ASSERT_NEAR (out.getSample (1, i), m - sOut, 2e-5f);
    }
}

TEST (MidSideEngine, WidthDelayIsEighteenMsAtEveryRate)
{
    for (double rate : { 44100.0, 96000.0, 192000.0 })
    {
        MidSideEngine e;
        e.prepare (engineSpec (2, kBlock, rate));
        // Rounded to the nearest sample rather than truncated: 44100 Hz gives 793.8 and so 794,
        // while 96000 Hz gives exactly 1728.
        EXPECT_EQ (e.widthDelaySamples(), (int) std::lround (0.018 * rate));
    }
}

// Mono below removes the side under the crossover with the Linkwitz-Riley high-pass's own
// slope and leaves the mid and the upper side alone.
TEST (MidSideEngine, MonoBelowRemovesLowSideOnly)
{
    MidSideEngine e;
    e.prepare (engineSpec());
    e.setMonoBelow (true, 100.0f);
    const int n = 96000;
    const auto lowSide = qvtest::sine (30.0, kRate, (size_t) n, 0.4);
    const auto highSide = qvtest::sine (1000.0, kRate, (size_t) n, 0.2);
    // The mid shares the 30 Hz of the low side but has another phase, so a filter acting on left
    // and right instead of on the side alone would also weaken it and fail the last check.
    const auto mid = qvtest::sine (30.0, kRate, (size_t) n, 0.3, 1.0);
    juce::AudioBuffer<float> in (2, n);
    for (int i = 0; i < n; ++i)
    {
        const float s = lowSide[(size_t) i] + highSide[(size_t) i];
        in.setSample (0, i, mid[(size_t) i] + s);
        in.setSample (1, i, mid[(size_t) i] - s);
    }
    auto out = processThrough (e, in);
    std::vector<float> side, m;
    // The second half skips the filter's start-up and spans one second, which holds whole cycles
    // of both 30 Hz and 1000 Hz.
    for (int i = n / 2; i < n; ++i)
    {
        side.push_back (0.5f * (out.getSample (0, i) - out.getSample (1, i)));
        m.push_back (0.5f * (out.getSample (0, i) + out.getSample (1, i)));
    }
    // A fourth-order Linkwitz-Riley high-pass has magnitude r⁴ / (1 + r⁴) with r = f / fc. Here r
    // = 0.3 and r⁴ = 0.0081, so about 0.008 of the low side remains, roughly −42 dB.
    const double r4 = std::pow (30.0 / 100.0, 4.0);
    EXPECT_NEAR (qvtest::toneAmplitude (side, 30.0, kRate) / 0.4, r4 / (1.0 + r4), 2e-3);
    EXPECT_NEAR (20.0 * std::log10 (qvtest::toneAmplitude (side, 1000.0, kRate) / 0.2), 0.0, 0.01);
    EXPECT_NEAR (qvtest::toneAmplitude (m, 30.0, kRate) / 0.3, 1.0, 1e-3);
}

TEST (MidSideEngine, MonoCrossoverIsClamped)
{
    // No prepare() here: the setting must be clamped to 40–200 Hz and readable as soon as it is
    // set.
    MidSideEngine e;
    e.setMonoBelow (true, 20.0f);
    EXPECT_EQ (e.monoHzSetting(), 40.0f);
    e.setMonoBelow (true, 500.0f);
    EXPECT_EQ (e.monoHzSetting(), 200.0f);
}

TEST (MidSideEngine, MonoBlockAndSettledOffAreUntouched)
{
    MidSideEngine e;
    e.prepare (engineSpec());
    e.width = 2.0f;
    e.widthOn = true;
    // One channel has no side to widen, so even width 2 must return the very same samples, which
    // is why the check uses equality and not a tolerance.
    auto mono = qvtest::bufferOf (qvtest::whiteNoise (2048, 0.3), 1);
    auto outMono = processThrough (e, mono);
    for (int i = 0; i < 2048; ++i)
        ASSERT_EQ (outMono.getSample (0, i), mono.getSample (0, i));

    // A fresh engine with no stage switched on: encoding to mid/side and back could round the last
    // bits, so exact equality demands that the samples come through unaltered.
    MidSideEngine off;
    off.prepare (engineSpec());
    auto st = midSideNoise (4096, 0.3, 0.1);
    auto outOff = processThrough (off, st);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 4096; ++i)
            ASSERT_EQ (outOff.getSample (c, i), st.getSample (c, i));
}

TEST (MidSideEngine, SwitchingStagesDoesNotClick)
{
    MidSideEngine e;
    e.prepare (engineSpec());
    const int n = 96000;
    // A low side tone: the stage that removes it is the one that would click.
    auto in = midSideNoise (n, 0.0, 0.0);
    const auto s = qvtest::sine (40.0, kRate, (size_t) n, 0.5);
    for (int i = 0; i < n; ++i)
    {
        in.setSample (0, i, s[(size_t) i]);
        in.setSample (1, i, -s[(size_t) i]);
    }
    // The tone's own steepest step is about 0.5 · 2π · 40 / 48000 ≈ 0.0026, so an added jump far
    // smaller than the tone itself shows up against the limit.
    const double steady = qvtest::largestStep (in, 0, 1, n);
    int k = 0;
    auto out = qvtest::runInBlocks (in, kBlock, [&] (juce::AudioBuffer<float>& b) {
        ++k;
        // Changes are made between blocks, just before process(), and 50 blocks apart (about 0.27
        // s), so each transition has time to finish before the next begins.
        if (k == 50) e.setMonoBelow (true, 150.0f);
        // The gain is written first, then updateSide() is called, and only then is the stage
        // switched on; the contract adapter below keeps the same order.
        if (k == 100) { e.sideShelfDb = 12.0f; e.updateSide(); e.sideShelfOn = true; }
        if (k == 150) { e.width = 0.2f; e.widthOn = true; }
        // The low cut is released while shelf and width are still on, so the returning tone passes
        // through the other stages during its transition.
        if (k == 200) e.setMonoBelow (false, 150.0f);
        if (k == 250) e.widthOn = false;
        juce::dsp::AudioBlock<float> blk (b);
        e.process (blk);
    });
    EXPECT_LT (qvtest::largestStep (out, 0, 1, n), steady * 1.1);
}

//==============================================================================
// Dynamic EQ

/** |H| of the constant-peak band-pass at f for a band at f0 with Q. */
double bandPassGain (double f, double f0, double q)
{
    const double w0 = 2.0 * M_PI * f0 / kRate, alpha = std::sin (w0) / (2.0 * q);
    const std::complex<double> z = std::polar (1.0, 2.0 * M_PI * f / kRate), zi = 1.0 / z;
    const auto num = alpha - alpha * zi * zi;
    const auto den = (1.0 + alpha) - 2.0 * std::cos (w0) * zi + (1.0 - alpha) * zi * zi;
    return std::abs (num / den);
}

/** Mean of |a·sin u + b·sin v| over independent uniform phases (numerical, 720² points). */
double meanAbsTwoTones (double a, double b)
{
    // The half-step offset samples the middle of each cell. With b = 0 the result tends to 2a/π,
    // and with a = b to 8a/π², which is handy for checking the table by hand.
    const int steps = 720;
    double sum = 0.0;
    for (int i = 0; i < steps; ++i)
        for (int j = 0; j < steps; ++j)
            sum += std::abs (a * std::sin (2.0 * M_PI * (i + 0.5) / steps) + b * std::sin (2.0 * M_PI * (j + 0.5) / steps));
    return sum / (steps * steps);
}

struct DynRow
{
    const char* name;
    float otherAmp;     ///< a second tone at 8 kHz, relative to the 1 kHz band tone
    // Added to the band-to-total ratio in dB, so a larger value cuts more; a band holding all the
    // energy has ratio 0 dB and is cut by the threshold itself.
    float thresholdDb;
    float maxCutDb;
};

class DynamicEqTable : public ::testing::TestWithParam<DynRow> {};

// With equal attack and release the envelopes are mean |x|: the settled cut is
// clamp(20·log10(E|band| / E|x|) + threshold, 0, max cut), heard at the band's centre.
TEST_P (DynamicEqTable, SettledCutFollowsTheLaw)
{
    const auto row = GetParam();
    DynamicEqEngine e;
    e.prepare (engineSpec());
    DynamicEqEngine::Band b;
    b.on = true;
    b.freqHz = 1000.0f;
    b.q = 1.4f;
    b.thresholdDb = row.thresholdDb;
    b.maxCutDb = row.maxCutDb;
    b.attackMs = b.releaseMs = 40.0f;
    e.setBands (&b, 1, -60.0f);

    const int n = 96000;
    auto x = qvtest::sine (1000.0, kRate, (size_t) n, 0.3);
    // Slightly off the eighth harmonic: at exactly 8000 Hz the phase between the tones would stay
    // fixed, whereas the expected means average over independent phases.
    const auto y = qvtest::sine (8000.0 * 1.0001, kRate, (size_t) n, 0.3 * row.otherAmp, 0.3);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] += y[i];
    auto out = processThrough (e, qvtest::bufferOf (x));

    // The detector hears the second tone only through the band-pass, so h weakens it in the band
    // mean but not in the overall level.
    const double h = bandPassGain (8000.0 * 1.0001, 1000.0, 1.4);
    const double band = meanAbsTwoTones (0.3, 0.3 * row.otherAmp * h);
    const double level = meanAbsTwoTones (0.3, 0.3 * row.otherAmp);
    const double expectedCut = std::clamp (20.0 * std::log10 (band / level) + row.thresholdDb, 0.0, (double) row.maxCutDb);
    // The cut is checked twice: as the engine reports it, and as the 1 kHz tone's measured loss
    // over the second half of the output.
    EXPECT_NEAR (e.cutDb (0), expectedCut, 0.1);
    const auto tail = qvtest::channelOf (out, 0, n / 2);
    EXPECT_NEAR (20.0 * std::log10 (qvtest::toneAmplitude (tail, 1000.0, kRate) / 0.3), -expectedCut, 0.1);
}

// A lone tone has ratio 0 dB, so the first three rows give 3 (capped), 2 and 0 dB. An equally
// strong second tone lowers the ratio to about −2.1 dB, leaving a cut of about 3.9 dB. At three
// times the amplitude the ratio is about −9.7 dB, which no threshold used here overcomes, so the
// last two rows expect 0.
INSTANTIATE_TEST_SUITE_P (Rows, DynamicEqTable, ::testing::Values (
    DynRow { "ToneAloneCappedByMaxCut", 0.0f, 6.0f, 3.0f },
    DynRow { "ToneAloneThreshold", 0.0f, 2.0f, 10.0f },
    DynRow { "NegativeThresholdNoCut", 0.0f, -3.0f, 10.0f },
    DynRow { "SecondTonePartial", 1.0f, 6.0f, 10.0f },
    DynRow { "SecondToneLoud", 3.0f, 6.0f, 10.0f },
    DynRow { "SecondToneBelowThreshold", 3.0f, 1.0f, 10.0f }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (DynamicEqEngine, NeverCutsUnderTheGate)
{
    // Without the gate this lone tone would get the full 6 dB cut, so a reported cut of zero can
    // only come from the gate. The samples must match exactly, not merely closely.
    DynamicEqEngine e;
    e.prepare (engineSpec());
    DynamicEqEngine::Band b;
    b.on = true;
    b.freqHz = 1000.0f;
    b.thresholdDb = 6.0f;
    b.maxCutDb = 6.0f;
    e.setBands (&b, 1, -30.0f);
    auto in = qvtest::bufferOf (qvtest::sine (1000.0, kRate, 48000, 0.01)); // −40 dBFS, under the gate
    auto out = processThrough (e, in);
    EXPECT_EQ (e.cutDb (0), 0.0f);
    for (int i = 0; i < 48000; ++i)
        ASSERT_EQ (out.getSample (0, i), in.getSample (0, i));
}

TEST (DynamicEqEngine, WorksWithBandZeroOff)
{
    DynamicEqEngine e;
    e.prepare (engineSpec());
    DynamicEqEngine::Band bands[2];
    bands[0].on = false;
    bands[1].on = true;
    bands[1].freqHz = 1000.0f;
    bands[1].thresholdDb = 6.0f;
    bands[1].maxCutDb = 4.0f;
    e.setBands (bands, 2, -60.0f);
    processThrough (e, qvtest::bufferOf (qvtest::sine (1000.0, kRate, 48000, 0.3)));
    // The index into cutDb() is the band's place in the array passed in, not its rank among active
    // bands. The cut is 6 dB by threshold, capped at 4.
    EXPECT_NEAR (e.cutDb (1), 4.0f, 0.05f);
}

TEST (DynamicEqEngine, KeepsNineBandsAsSixAndSwitchesTheRestOff)
{
    DynamicEqEngine e;
    e.prepare (engineSpec());
    DynamicEqEngine::Band bands[9];
    for (auto& b : bands)
        b.on = true;
    e.setBands (bands, 9, -60.0f);
    processThrough (e, qvtest::bufferOf (qvtest::sine (300.0, kRate, 512, 0.3)));
    // Each count is read after a block of audio has run, first with nine bands sent and then with
    // two, so the second check shows that a shorter list replaces the longer one.
    EXPECT_EQ (e.bandCount(), 6);
    e.setBands (bands, 2, -60.0f);
    processThrough (e, qvtest::bufferOf (qvtest::sine (300.0, kRate, 512, 0.3)));
    EXPECT_EQ (e.bandCount(), 2);
}

// The tick re-sends its bands twice a second: an unchanged set must not restart a held cut.
TEST (DynamicEqEngine, UnchangedBandsResentChangeNothing)
{
    DynamicEqEngine a, b;
    DynamicEqEngine::Band band;
    band.on = true;
    band.freqHz = 1000.0f;
    band.maxCutDb = 5.0f;
    // Pointers, so that the loop configures the two engines themselves and not copies of them.
    for (auto* e : { &a, &b })
    {
        e->prepare (engineSpec());
        e->setBands (&band, 1, -60.0f);
    }
    auto in = qvtest::bufferOf (qvtest::sine (1000.0, kRate, 96000, 0.3));
    auto outA = processThrough (a, in);
    int k = 0;
    auto outB = qvtest::runInBlocks (in, kBlock, [&] (juce::AudioBuffer<float>& buf) {
        // Every 40 blocks is about 0.21 s, more often than the real tick, giving nine resends over
        // the run. Any restarted envelope or filter would break the exact match with engine a.
        if (++k % 40 == 0)
            b.setBands (&band, 1, -60.0f);
        juce::dsp::AudioBlock<float> blk (buf);
        b.process (blk);
    });
    for (int i = 0; i < 96000; ++i)
        ASSERT_EQ (outA.getSample (0, i), outB.getSample (0, i));
}

TEST (DynamicEqEngine, SwitchingOffGlidesTheCutBack)
{
    DynamicEqEngine e;
    e.prepare (engineSpec());
    DynamicEqEngine::Band band;
    band.on = true;
    band.freqHz = 1000.0f;
    band.maxCutDb = 12.0f;
    band.thresholdDb = 12.0f;
    e.setBands (&band, 1, -60.0f);
    const int n = 96000;
    auto in = qvtest::bufferOf (qvtest::sine (1000.0, kRate, (size_t) n, 0.3));
    // The cut reaches up to 12 dB, about a factor of four in amplitude, so removing it in one step
    // would easily exceed the 2 % allowance over the tone's own slope.
    const double steady = qvtest::largestStep (in, 0, 1, n);
    int k = 0;
    auto out = qvtest::runInBlocks (in, kBlock, [&] (juce::AudioBuffer<float>& buf) {
        if (++k == 150)
            e.switchOff();
        juce::dsp::AudioBlock<float> blk (buf);
        e.process (blk);
    });
    EXPECT_LT (qvtest::largestStep (out, 0, 1, n), steady * 1.02);
    // Exact zero: the glide has to arrive within the remaining 1.2 s, not merely approach its end.
    // The last 0.1 s must then be back at the input's level.
    EXPECT_EQ (e.cutDb (0), 0.0f);
    EXPECT_NEAR (qvtest::toneAmplitude (qvtest::channelOf (out, 0, n - 4800), 1000.0, kRate), 0.3, 1e-3);
}

// Channels beyond the two it cuts pass through unchanged and leave the first two as a stereo
// block would have them.
TEST (DynamicEqEngine, ChannelsBeyondTwoPassUnchanged)
{
    DynamicEqEngine e, stereo;
    DynamicEqEngine::Band band;
    band.on = true;
    band.freqHz = 1000.0f;
    // Identical settings on both engines, so any difference in channel 0 could come only from the
    // extra channels, for instance by their entering the level detector.
    for (auto* x : { &e, &stereo })
    {
        x->prepare (engineSpec());
        x->setBands (&band, 1, -60.0f);
    }
    auto in = qvtest::bufferOf (qvtest::sine (1000.0, kRate, 4096, 0.3), 4);
    auto out = processThrough (e, in);
    auto outStereo = processThrough (stereo, qvtest::bufferOf (qvtest::sine (1000.0, kRate, 4096, 0.3), 2));
    for (int i = 0; i < 4096; ++i)
    {
        ASSERT_EQ (out.getSample (0, i), outStereo.getSample (0, i));
        ASSERT_EQ (out.getSample (2, i), in.getSample (2, i));
        ASSERT_EQ (out.getSample (3, i), in.getSample (3, i));
    }
}

//==============================================================================
// Resonance tamer

struct TamerRow
{
    const char* name;
    // Works against the sign used by the dynamic EQ: here a lower, more negative value cuts more,
    // and zero or above gives no cut for a tone at the slot.
    float thresholdDb;
    float depth;
    float maxCutDb;
};

class TamerTable : public ::testing::TestWithParam<TamerRow> {};

// A tone at a slot's frequency gives D = 0: the cut is min(max(−threshold, 0) · depth, max cut).
TEST_P (TamerTable, ToneAtTheSlotSettlesAtTheLaw)
{
    const auto row = GetParam();
    ResonanceTamer t;
    t.prepare (engineSpec());
    t.count = 1;
    t.freqs[0] = 3000.0f;
    t.thresholdDb = row.thresholdDb;
    t.depth = row.depth;
    t.maxCutDb = row.maxCutDb;
    const int n = 48000;
    auto out = processThrough (t, qvtest::bufferOf (qvtest::sine (3000.0, kRate, (size_t) n, 0.3)));
    // The inner maximum keeps a positive threshold from turning into a boost. With −8 dB and depth
    // 0.5 the cut is 4 dB; at depth 1 it would be 8 but is capped at 6; −3 dB at depth 0.4 gives
    // 1.2.
    const double expected = std::min (std::max (-row.thresholdDb, 0.0f) * row.depth, row.maxCutDb);
    EXPECT_NEAR (t.cutDb (0), expected, 0.05);
    EXPECT_NEAR (20.0 * std::log10 (qvtest::toneAmplitude (qvtest::channelOf (out, 1, n / 2), 3000.0, kRate) / 0.3), -expected, 0.06);
}

INSTANTIATE_TEST_SUITE_P (Rows, TamerTable, ::testing::Values (
    TamerRow { "HalfDepth", -8.0f, 0.5f, 6.0f },
    TamerRow { "FullDepthCapped", -8.0f, 1.0f, 6.0f },
    TamerRow { "ThresholdAboveZero", 2.0f, 1.0f, 6.0f },
    TamerRow { "Shallow", -3.0f, 0.4f, 6.0f }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (ResonanceTamer, DepthZeroLeavesTheBlockUntouched)
{
    // Depth is not set here, so the test also relies on the engine's default being zero.
    ResonanceTamer t;
    t.prepare (engineSpec());
    auto in = qvtest::bufferOf (qvtest::whiteNoise (8192, 0.3));
    auto out = processThrough (t, in);
    for (int i = 0; i < 8192; ++i)
        ASSERT_EQ (out.getSample (0, i), in.getSample (0, i));
}

TEST (ResonanceTamer, SlotAboveNyquistIsHeldStable)
{
    ResonanceTamer t;
    // At 32 kHz Nyquist is 16 kHz, so a 20 kHz slot cannot be realised as given. A filter gone
    // unstable would show as non-finite samples or a growing peak, which the two checks below
    // catch.
    t.prepare (engineSpec (2, kBlock, 32000.0));
    t.count = 1;
    t.freqs[0] = 20000.0f;
    t.depth = 1.0f;
    auto out = processThrough (t, qvtest::bufferOf (qvtest::whiteNoise (32000, 0.5)));
    EXPECT_TRUE (qvtest::allFinite (out));
    EXPECT_LT (qvtest::peak (qvtest::channelOf (out, 0)), 1.0);
}

TEST (ResonanceTamer, MovingASlotAndSwitchingOffDoNotClick)
{
    ResonanceTamer t;
    t.prepare (engineSpec());
    t.count = 2;
    t.freqs[0] = 3000.0f;
    t.freqs[1] = 5000.0f;
    t.depth = 1.0f;
    const int n = 96000;
    auto in = qvtest::bufferOf (qvtest::sine (3000.0, kRate, (size_t) n, 0.3));
    const double steady = qvtest::largestStep (in, 0, 1, n);
    int k = 0;
    auto out = qvtest::runInBlocks (in, kBlock, [&] (juce::AudioBuffer<float>& buf) {
        ++k;
        // Resetting every slot when one moves would drop the 3 kHz cut at once, and the step limit
        // would catch that jump.
        if (k == 100) t.freqs[1] = 5200.0f;     // another slot moves: the cut at 3 kHz stays
        if (k == 200) t.depth = 0.0f;
        juce::dsp::AudioBlock<float> blk (buf);
        t.process (blk);
    });
    EXPECT_LT (qvtest::largestStep (out, 0, 1, n), steady * 1.02);
    // After depth goes to zero about 0.9 s remain, in which the cut must return to exactly zero.
    EXPECT_EQ (t.cutDb (0), 0.0f);
}

//==============================================================================
// Engine contract registrations.

struct MidSideUnderContract final : qvtest::ContractEngine
{
    MidSideEngine engine;
    void prepare (const juce::dsp::ProcessSpec& s) override { engine.prepare (s); }
    // Two distinct settings: busy widens to 1.4, which brings in the delayed mid, with a gentle 3
    // dB shelf; otherwise the side is narrowed to 0.5 with a 9 dB shelf. Mono below stays on in
    // both.
    void decide (qvtest::ContractDecision d) override
    {
        const bool busy = d == qvtest::ContractDecision::busy;
        engine.setMonoBelow (true, 120.0f);
        engine.sideShelfHz = busy ? 8000.0f : 3000.0f;
        engine.sideShelfDb = busy ? 3.0f : 9.0f;
        engine.updateSide();
        engine.sideShelfOn = true;
        engine.width = busy ? 1.4f : 0.5f;
        engine.widthOn = true;
    }
    void settle() override { engine.reset(); }
    void process (juce::dsp::AudioBlock<float>& block) noexcept override { engine.process (block); }
    int reportedLatencySamples() const override { return engine.getLatencySamples(); }
};

// Both decisions share bands and threshold and differ only in the cap. A lone tone at either
// centre is cut by 4 dB when busy, and otherwise by 8, since the 9 dB cap lies above the 8 dB
// threshold.
struct DynamicEqUnderContract final : qvtest::ContractEngine
{
    DynamicEqEngine engine;
    void prepare (const juce::dsp::ProcessSpec& s) override { engine.prepare (s); }
    void decide (qvtest::ContractDecision d) override
    {
        DynamicEqEngine::Band bands[2];
        for (auto& b : bands)
        {
            b.on = true;
            b.thresholdDb = 8.0f;
            b.maxCutDb = d == qvtest::ContractDecision::busy ? 4.0f : 9.0f;
        }
        bands[0].freqHz = 440.0f;
        bands[1].freqHz = 1000.0f;
        engine.setBands (bands, 2, -50.0f);
    }
    void settle() override { engine.reset(); }
    void process (juce::dsp::AudioBlock<float>& block) noexcept override { engine.process (block); }
    int reportedLatencySamples() const override { return engine.getLatencySamples(); }
};

// Only depth differs between decisions: a tone at either slot is cut by 8 · 0.4 = 3.2 dB when
// busy, and otherwise by the full 8 dB, exactly the cap. All fields are written before rebuild()
// is called.
struct TamerUnderContract final : qvtest::ContractEngine
{
    ResonanceTamer engine;
    void prepare (const juce::dsp::ProcessSpec& s) override { engine.prepare (s); }
    void decide (qvtest::ContractDecision d) override
    {
        engine.count = 2;
        engine.freqs[0] = 440.0f;
        engine.freqs[1] = 1000.0f;
        engine.q = 4.0f;
        engine.thresholdDb = -8.0f;
        engine.maxCutDb = 8.0f;
        engine.depth = d == qvtest::ContractDecision::busy ? 0.4f : 1.0f;
        engine.rebuild();
    }
    void settle() override { engine.reset(); }
    void process (juce::dsp::AudioBlock<float>& block) noexcept override { engine.process (block); }
    int reportedLatencySamples() const override { return engine.getLatencySamples(); }
};

} // namespace

// Runs the shared suite on each adapter, with the string as its label. A further engine needs an
// adapter like those above and one more entry here.
INSTANTIATE_TEST_SUITE_P (SpectralShaping, EngineContract,
                          ::testing::Values (qvtest::contractFor<MidSideUnderContract> ("MidSide"),
                                             qvtest::contractFor<DynamicEqUnderContract> ("DynamicEq"),
                                             qvtest::contractFor<TamerUnderContract> ("ResonanceTamer")),
                          qvtest::contractName);
