#include "dsp/FeedbackKiller.h"
#include "dsp/SafetyLimiter.h"
#include "dsp/SampleGuard.h"
#include "dsp/TruePeakDetector.h"

#include "EngineContract.h"
#include "EngineTestKit.h"
#include "support/Material.h"
#include "support/Signals.h"
#include "support/ReferenceLoudness.h"
#include "support/TruePeak.h"
#include "support/Voices.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 256;
constexpr int kFrame = FeedbackKiller::fftSize;

using qvtest::engineSpec;
using qvtest::processThrough;

/** The light noise floor under the fixtures' tones (the same for the same length). */
std::vector<float> noiseFloor (std::size_t n)
{
    return qvtest::whiteNoise (n, 0.0005, 21);
}

/** Tones of `freqs` that grow by `dbPerFrame` every analysis frame from `startAmp`, plus a light
    noise floor, for `frames` frames. */
std::vector<float> growingTones (std::initializer_list<double> freqs, int frames, double dbPerFrame, double startAmp = 0.01)
{
    const int n = frames * kFrame;
    auto x = noiseFloor ((size_t) n);
    for (double f : freqs)
        for (int i = 0; i < n; ++i)
        {
            const double amp = startAmp * std::pow (10.0, dbPerFrame * i / kFrame / 20.0);
            x[(size_t) i] += (float) (amp * std::sin (2.0 * M_PI * f * i / kRate));
        }
    return x;
}

/** Plays `x` (on `channels` channels) through `k` hop by hop, one analysis each, as a loop's
    microphone hears its howl: once a notch comes, the loop it broke dies away and only the noise
    floor goes on (with `loopBreaks` false, `x` plays on whatever the notches do). Returns the
    analysis after which the first notch stood (0: none). */
int playHowl (FeedbackKiller& k, const std::vector<float>& x, int channels = 2, bool loopBreaks = true)
{
    auto buf = qvtest::bufferOf (x, channels), floor = qvtest::bufferOf (noiseFloor (x.size()), channels);
    int first = 0;
    const auto placedBefore = k.notchesPlaced();
    constexpr int hop = FeedbackKiller::hop;
    for (int f = 0; (f + 1) * hop <= (int) x.size(); ++f)
    {
        auto& from = loopBreaks && k.notchesPlaced() > placedBefore ? floor : buf;
        juce::AudioBuffer<float> piece (from.getArrayOfWritePointers(), channels, f * hop, hop);
        processThrough (k, piece);
        if (first == 0 && k.activeNotches() > 0)
            first = (int) k.analysisCount();
    }
    return first;
}

struct Killer
{
    FeedbackKiller k;
    Killer()
    {
        k.prepare (engineSpec());
        k.enabled = true;
    }
    /** Plays `x` as a howl that a notch breaks (playHowl). */
    int runUntilNotched (const std::vector<float>& x, bool loopBreaks = true) { return playHowl (k, x, 2, loopBreaks); }
};

//==============================================================================
TEST (FeedbackKiller, GrowingHowlIsNotchedAtItsCentreAndDeepensInTwoAnalyses)
{
    // A howl growing 3 dB every 2048 samples (70 dB/s at 48 kHz) from -50 dBFS: a straight rise
    // of 12 dB takes 16 analyses (4 frames); the notch comes then, at the howl's centre. One
    // frame of it (3 dB) is no howl yet.
    const double howl = 1000.0;
    {
        Killer early;
        EXPECT_EQ (early.runUntilNotched (growingTones ({ howl }, 1, 3.0, 0.003)), 0);
    }
    Killer f;
    const int lockedAt = f.runUntilNotched (growingTones ({ howl }, 10, 3.0, 0.003));
    ASSERT_GT (lockedAt, 0);
    EXPECT_GE (lockedAt, 16);
    EXPECT_LE (lockedAt, 28);
    ASSERT_EQ (f.k.activeNotches(), 1);
    EXPECT_NEAR (f.k.notchFreqHz (0), howl, 0.1 * kRate / kFrame);
    EXPECT_EQ (f.k.notchDepthDb (0), -15.0f);
    // The depth the lock started at and its first step, replayed from a fresh killer up to the
    // analysis that locked.
    Killer g;
    const auto x = growingTones ({ howl }, 10, 3.0, 0.003);
    g.runUntilNotched (std::vector<float> (x.begin(), x.begin() + (long) lockedAt * FeedbackKiller::hop));
    ASSERT_EQ (g.k.activeNotches(), 1);
    EXPECT_EQ (g.k.notchDepthDb (0), -5.0f);
    processThrough (g.k, qvtest::bufferOf (qvtest::sine (howl, kRate, FeedbackKiller::hop, 0.1)));
    EXPECT_EQ (g.k.notchDepthDb (0), -10.0f);
    processThrough (g.k, qvtest::bufferOf (qvtest::sine (howl, kRate, FeedbackKiller::hop, 0.1)));
    EXPECT_EQ (g.k.notchDepthDb (0), -15.0f);
    // 15 dB deep, the howl is down by about that much.
    auto tail = qvtest::bufferOf (qvtest::sine (howl, kRate, 4800, 0.1));
    auto outTail = processThrough (f.k, tail);
    EXPECT_LT (20.0 * std::log10 (qvtest::toneAmplitude (qvtest::channelOf (outTail, 0, 2400), howl, kRate) / 0.1), -12.0);
}

/** A 1 kHz tone over the noise floor growing 3 dB every frame from -50 dBFS up to sample
    `stopAt`, then held where it stands, for `frames` frames. */
std::vector<float> toneHeldFrom (int stopAt, int frames)
{
    auto x = noiseFloor ((size_t) (frames * kFrame));
    for (int i = 0; i < (int) x.size(); ++i)
        x[(size_t) i] += (float) (0.003 * std::pow (10.0, 3.0 * std::min (i, stopAt) / kFrame / 20.0) * std::sin (2.0 * M_PI * 1000.0 * i / kRate));
    return x;
}

TEST (FeedbackKiller, ANotchItsLineDoesNotAnswerIsLetGoAndTheLineSpared)
{
    // A notch on a howl breaks its loop and the line falls in the input; one on a tone that
    // merely grew like a howl changes nothing there. Held steady from the analysis that
    // notched it, the tone keeps its notch for 12 analyses, then the notch fades out (1 dB an
    // analysis) and the tone is not notched again while it lasts.
    Killer probe;
    const int lockedAt = probe.runUntilNotched (growingTones ({ 1000.0 }, 10, 3.0, 0.003));
    ASSERT_GT (lockedAt, 0);
    Killer f;
    const int frames = 30;
    auto out = qvtest::runInBlocks (qvtest::bufferOf (toneHeldFrom (lockedAt * FeedbackKiller::hop, frames)), FeedbackKiller::hop,
                                    [&] (juce::AudioBuffer<float>& b) {
        juce::dsp::AudioBlock<float> block (b);
        f.k.process (block);
        const auto at = f.k.analysisCount();
        if (at == lockedAt + 11)
        {
            EXPECT_EQ (f.k.activeNotches(), 1) << "the answer is awaited for 12 analyses";
        }
        if (at == lockedAt + 12 + 16)
        {
            EXPECT_EQ (f.k.activeNotches(), 0) << "faded out 15 analyses after";
        }
    });
    EXPECT_EQ (f.k.notchesPlaced(), 1);
    EXPECT_EQ (f.k.activeNotches(), 0);
    const int n = out.getNumSamples();
    const auto in = toneHeldFrom (lockedAt * FeedbackKiller::hop, frames);
    EXPECT_NEAR (20.0 * std::log10 (qvtest::toneAmplitude (qvtest::channelOf (out, 0, n - 4800, n), 1000.0, kRate)
                                    / qvtest::toneAmplitude (std::vector<float> (in.end() - 4800, in.end()), 1000.0, kRate)), 0.0, 0.05);
}

TEST (FeedbackKiller, ALineGrowingOnPastItsUnansweredNotchIsNotchedForGood)
{
    // What a notch that was not answered spares is a note; a line that grows on 6 dB past where
    // it stood then is a howl after all (a loop the notch missed): notched at once, for good.
    Killer f;
    f.runUntilNotched (growingTones ({ 1000.0 }, 14, 3.0, 0.003), false);
    EXPECT_EQ (f.k.notchesPlaced(), 2);
    ASSERT_EQ (f.k.activeNotches(), 1);
    float depth = 0.0f;
    for (int s = 0; s < FeedbackKiller::maxNotches; ++s)
        depth = std::min (depth, f.k.notchDepthDb (s));
    EXPECT_EQ (depth, -15.0f);
    // Kept while a line stands at its frequency (two seconds of the tone, quiet now).
    f.runUntilNotched (toneHeldFrom (0, 47), false);
    EXPECT_EQ (f.k.activeNotches(), 1);
    EXPECT_EQ (f.k.notchesPlaced(), 2);
}

struct QuietCase
{
    const char* name;
    std::vector<double> freqs;
    double dbPerFrame;
};

class FeedbackKillerLeavesAlone : public ::testing::TestWithParam<QuietCase> {};

TEST_P (FeedbackKillerLeavesAlone, NoNotch)
{
    const auto& c = GetParam();
    Killer f;
    std::vector<float> x ((size_t) (30 * kFrame), 0.0f);
    for (double freq : c.freqs)
    {
        const auto t = growingTones ({ freq }, 30, c.dbPerFrame, 0.003);
        for (size_t i = 0; i < x.size(); ++i)
            x[i] += t[i];
    }
    EXPECT_EQ (f.runUntilNotched (x), 0);
}

INSTANTIATE_TEST_SUITE_P (Cases, FeedbackKillerLeavesAlone, ::testing::Values (
    QuietCase { "ConstantTone", { 1000.0 }, 0.0 },
    QuietCase { "GrowingNoteWithOctave", { 500.0, 1000.0 }, 2.0 },
    QuietCase { "GrowingNoteWithSubOctave", { 1500.0, 750.0 }, 2.0 },
    QuietCase { "BelowTheRange", { 100.0 }, 2.0 },
    QuietCase { "AboveTheRange", { 10000.0 }, 2.0 }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (FeedbackKiller, NinthHowlTakesTheOldestNotch)
{
    Killer f;
    const double freqs[] = { 700.0, 900.0, 1100.0, 1300.0, 1700.0, 1900.0, 2300.0, 2900.0, 3100.0 };
    for (double freq : freqs)
        f.runUntilNotched (growingTones ({ freq }, 10, 3.0, 0.003));
    ASSERT_EQ (f.k.activeNotches(), 8);
    bool has700 = false, has3100 = false;
    for (int s = 0; s < FeedbackKiller::maxNotches; ++s)
    {
        has700 = has700 || std::abs (f.k.notchFreqHz (s) - 700.0f) < 12.0f;
        has3100 = has3100 || std::abs (f.k.notchFreqHz (s) - 3100.0f) < 12.0f;
    }
    EXPECT_FALSE (has700);
    EXPECT_TRUE (has3100);
}

TEST (FeedbackKiller, HowlNextToANotchGetsNoSecondOne)
{
    Killer f;
    f.runUntilNotched (growingTones ({ 1000.0 }, 10, 3.0, 0.003));
    ASSERT_EQ (f.k.activeNotches(), 1);
    f.runUntilNotched (growingTones ({ 1012.0 }, 10, 3.0, 0.003));
    EXPECT_EQ (f.k.activeNotches(), 1);
}

TEST (FeedbackKiller, ResetAndToggleFadeWithoutAClick)
{
    Killer f;
    f.runUntilNotched (growingTones ({ 1000.0 }, 10, 3.0, 0.003));
    ASSERT_EQ (f.k.activeNotches(), 1);
    const int n = 48000;
    auto in = qvtest::bufferOf (qvtest::sine (1000.0, kRate, (size_t) n, 0.5));
    const double steady = qvtest::largestStep (in, 0, 1, n);
    int k = 0;
    auto out = qvtest::runInBlocks (in, kBlock, [&] (juce::AudioBuffer<float>& b) {
        ++k;
        if (k == 40) f.k.enabled = false;
        if (k == 80) f.k.enabled = true;
        if (k == 120) f.k.reset();
        juce::dsp::AudioBlock<float> blk (b);
        f.k.process (blk);
    });
    // From 100 ms on: the first samples still carry the ring of the fixture's howl in the notch.
    EXPECT_LT (qvtest::largestStep (out, 0, 4800, n), steady * 1.01);
    EXPECT_EQ (f.k.activeNotches(), 0);
}

TEST (FeedbackKiller, NoFalseNotchOnSixtySecondsOfMusic)
{
    Killer f;
    const auto mix = qvtest::material::song (kRate, 60.0, 0.7);
    juce::AudioBuffer<float> buf (2, (int) mix[0].size());
    for (int c = 0; c < 2; ++c)
        buf.copyFrom (c, 0, mix[(size_t) c].data(), buf.getNumSamples());
    processThrough (f.k, buf);
    EXPECT_EQ (f.k.activeNotches(), 0);
}

// A sung phrase swelling by 30 dB over the first 300 ms of each held note (vibrato, formants):
// partials growing faster than a howl must, but each with its neighbours in the harmonic series.
TEST (FeedbackKiller, NoFalseNotchOnASwellingSungPhrase)
{
    std::vector<qvtest::SungNote> notes;
    for (double f : { 196.0, 220.0, 247.0, 262.0, 294.0, 330.0, 349.0, 392.0, 440.0, 523.0 })
        notes.push_back ({ f, 1.5 });
    auto voice = qvtest::sungVoice (notes, kRate, 8.0, 0.7);
    const int noteLen = (int) (1.5 * kRate), swell = (int) (0.3 * kRate);
    for (size_t i = 0; i < voice.size(); ++i)
    {
        const int at = (int) (i % (size_t) noteLen);
        voice[i] *= (float) std::pow (10.0, -30.0 * std::max (0.0, 1.0 - (double) at / swell) / 20.0);
    }
    Killer f;
    processThrough (f.k, qvtest::bufferOf (voice, 1));
    EXPECT_EQ (f.k.activeNotches(), 0);
}

TEST (FeedbackKiller, NoFalseNotchOnSpeech)
{
    const auto voice = qvtest::material::speech ("Check one two, check one two. Is this microphone on? "
                                                 "Thank you all for coming out tonight.", kRate, 6, 0.4);
    if (voice.empty())
        GTEST_SKIP() << "espeak-ng is not available";
    Killer f;
    processThrough (f.k, qvtest::bufferOf (voice, 1));
    EXPECT_EQ (f.k.activeNotches(), 0);
}

//==============================================================================
TEST (SafetyLimiter, OutputNeverPassesTheCeiling)
{
    std::mt19937 rng (77);
    std::uniform_real_distribution<float> unit (-1.0f, 1.0f);
    for (bool clip : { false, true })
        for (float ceilingDb : { -3.0f, -0.1f, 0.0f, 6.0f, -40.0f })
        {
            SafetyLimiter lim;
            lim.prepare (engineSpec());
            lim.ceiling = tandel::guard::dbToGain (ceilingDb);
            lim.clipOnly = clip;
            const float c = lim.ceilingInUse();
            ASSERT_LE (c, 1.0f);
            for (int block = 0; block < 400; ++block)
            {
                const int n = 1 + (int) (std::abs (unit (rng)) * 700.0f);
                juce::AudioBuffer<float> b (2, n);
                const float scale = std::pow (10.0f, 3.0f * unit (rng)); // ±60 dB
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < n; ++i)
                    {
                        float v = unit (rng) * scale;
                        if (block % 37 == 5 && i == n / 2)
                            v = (i % 2 == 0) ? std::numeric_limits<float>::infinity() : std::numeric_limits<float>::quiet_NaN();
                        b.setSample (ch, i, v);
                    }
                lim.process (b);
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < n; ++i)
                        ASSERT_LE (std::abs (b.getSample (ch, i)), c) << clip << " " << ceilingDb;
            }
        }
}

TEST (SafetyLimiter, LatencyIsTheLookAheadInBothModesAndSwitchingSkipsNothing)
{
    SafetyLimiter lim;
    lim.prepare (engineSpec (2, kBlock, 44100.0));
    ASSERT_EQ (lim.getLatencySamples(), 176);
    lim.ceiling = tandel::guard::dbToGain (0.0f);
    // A tone under the clip-only knee: both modes pass it unchanged, only delayed.
    const int n = 44100;
    const auto x = qvtest::sine (440.0, 44100.0, (size_t) n, 0.5);
    int k = 0;
    auto out = qvtest::runInBlocks (qvtest::bufferOf (x), kBlock, [&] (juce::AudioBuffer<float>& b) {
        lim.clipOnly = (++k / 20) % 2 == 1;
        lim.process (b);
    });
    for (int i = 176; i < n; ++i)
        ASSERT_EQ (out.getSample (0, i), x[(size_t) (i - 176)]) << i;
}

TEST (SafetyLimiter, AttackIsCompleteWithinTheLookAheadAndReleasesAfterItsHold)
{
    // A step from 0.1 to 2.0 under a 0 dBFS ceiling is met before it leaves the delay: every
    // output sample stays under the ceiling and the gain is at its lowest by the time the step
    // comes out, reached in a straight line; after the last loud sample the gain holds 25 ms
    // (plus the look-ahead's own spans), then returns 63 % of the way in 80 ms.
    SafetyLimiter lim;
    lim.prepare (engineSpec (2, 1));
    lim.ceiling = tandel::guard::dbToGain (0.0f);
    const int L = lim.getLatencySamples();
    juce::AudioBuffer<float> one (2, 1);
    auto step = [&] (float v) {
        one.setSample (0, 0, v);
        one.setSample (1, 0, v);
        lim.process (one);
        return one.getSample (0, 0);
    };
    for (int i = 0; i < 4800; ++i)
        step (0.1f);
    float loudest = 0.0f;
    std::vector<float> gains;
    for (int i = 0; i < 24000; ++i)   // long enough for the gain to settle after the step's overshoot
    {
        loudest = std::max (loudest, std::abs (step (2.0f)));
        gains.push_back (lim.currentGain());
    }
    EXPECT_LE (loudest, 1.0f);
    const float lowest = *std::min_element (gains.begin(), gains.end());
    EXPECT_LT (lowest, 0.5f);
    EXPECT_NEAR (gains[(size_t) L - 1], lowest, 1e-4f) << "the gain is down when the step leaves the delay";
    // A straight line: the half-way point is reached half-way through the ramp.
    int start = -1, end = -1;
    for (int i = 0; i < (int) gains.size(); ++i)
    {
        if (start < 0 && gains[(size_t) i] < 0.999f) start = i;
        if (end < 0 && gains[(size_t) i] <= lowest + 1e-4f) end = i;
    }
    ASSERT_GE (start, 0);
    EXPECT_NEAR (gains[(size_t) ((start + end) / 2)], 0.5f * (1.0f + lowest), 0.03f);

    // Silence after the loud part: the gain holds, then releases.
    int held = 0;
    float g = lim.currentGain();
    while (held < 48000)
    {
        step (0.0f);
        if (lim.currentGain() > g + 1e-5f)
            break;
        g = lim.currentGain();
        ++held;
    }
    const int expectedHold = (int) (0.025 * kRate) + 2 * TruePeakDetector::taps;
    EXPECT_NEAR (held, expectedHold, 0.003 * kRate) << "hold";
    int release = 0;
    while (release < 48000)
    {
        step (0.0f);
        ++release;
        if (lim.currentGain() >= 1.0f - 0.368f * (1.0f - g))
            break;
    }
    EXPECT_NEAR (release, 0.08 * kRate, 0.05 * 0.08 * kRate) << "release";
}

TEST (SafetyLimiter, BassThroughTheCeilingKeepsItsShape)
{
    // A 50 Hz sine driven 9 dB into a -3 dBFS ceiling: the gain holds over its period instead of
    // following each half-wave (2.7 % THD+N with a 4 ms hold).
    SafetyLimiter lim;
    lim.prepare (engineSpec());
    lim.ceiling = tandel::guard::dbToGain (-3.0f);
    const int n = 96000;
    const auto x = qvtest::sine (50.0, kRate, (size_t) n, tandel::guard::dbToGain (6.0f));
    auto out = processThrough (lim, qvtest::bufferOf (x));
    const auto tail = qvtest::channelOf (out, 0, n / 2);
    const double fundamental = qvtest::toneAmplitude (tail, 50.0, kRate);
    double residual = 0.0;
    for (size_t i = 0; i < tail.size(); ++i)
    {
        const double ideal = fundamental * std::sin (2.0 * M_PI * 50.0 * (double) (i + (size_t) (n / 2) - (size_t) lim.getLatencySamples()) / kRate);
        residual += std::pow (tail[i] - ideal, 2.0);
    }
    const double thdn = 100.0 * std::sqrt (residual / (double) tail.size()) / (fundamental / std::sqrt (2.0));
    std::cout << "[safety] 50 Hz +9 dB: THD+N " << thdn << " %, level " << 20.0 * std::log10 (fundamental) << " dBFS\n";
    EXPECT_LT (thdn, 0.5);
    EXPECT_LE (qvtest::peak (tail), lim.ceilingInUse());
}

TEST (SafetyLimiter, WhiteBurstsStayUnderTheCeilingBetweenTheSamples)
{
    // White-noise bursts peaking at +6 dBFS through a -0.3 dBFS ceiling (the master's), read
    // at 32 points per sample as a converter plays them and by libebur128.
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        SafetyLimiter lim;
        lim.prepare (engineSpec (2, 512, rate));
        lim.ceiling = tandel::guard::dbToGain (-0.3f);
        const int n = (int) (3.0 * rate), period = (int) (0.5 * rate), on = (int) (0.15 * rate);
        auto l = qvtest::whiteNoise ((size_t) n, 2.0, 3), r = qvtest::whiteNoise ((size_t) n, 2.0, 4);
        for (int i = 0; i < n; ++i)
            if (i % period >= on)
                l[(size_t) i] = r[(size_t) i] = 0.0f;
        juce::AudioBuffer<float> in (2, n);
        in.copyFrom (0, 0, l.data(), n);
        in.copyFrom (1, 0, r.data(), n);
        auto out = processThrough (lim, in, 512);
        const std::vector<std::vector<float>> both { qvtest::channelOf (out, 0), qvtest::channelOf (out, 1) };
        double ebur = 0.0;
        qvtest::referenceLufs (both, rate, &ebur);
        const double reference = qvtest::truePeakDb (both);
        std::cout << "[safety] white bursts at " << rate << ": " << reference << " dBTP (32x), " << ebur << " dBTP (libebur128)\n";
        EXPECT_LE (reference, -0.3 + 0.1);
        EXPECT_LE (ebur, -0.3 + 0.1);
    }
}

TEST (SafetyLimiter, InfiniteAndNaNInputDoNotSilenceTheShow)
{
    SafetyLimiter lim;
    lim.prepare (engineSpec());
    lim.ceiling = tandel::guard::dbToGain (-1.0f);
    auto burst = qvtest::bufferOf (qvtest::sine (440.0, kRate, 4800, 0.3));
    burst.setSample (0, 100, std::numeric_limits<float>::infinity());
    burst.setSample (1, 200, std::numeric_limits<float>::quiet_NaN());
    processThrough (lim, burst);
    auto after = processThrough (lim, qvtest::bufferOf (qvtest::sine (440.0, kRate, 48000, 0.3)));
    EXPECT_TRUE (qvtest::allFinite (after));
    EXPECT_NEAR (qvtest::toneAmplitude (qvtest::channelOf (after, 0, 24000), 440.0, kRate), 0.3, 0.003);
}

TEST (SafetyLimiter, MonoAndEmptyBlocksTouchOnlyWhatExists)
{
    SafetyLimiter lim;
    lim.prepare (engineSpec());
    lim.ceiling = tandel::guard::dbToGain (-6.0f);
    auto mono = qvtest::bufferOf (qvtest::sine (440.0, kRate, 4800, 1.0), 1);
    auto out = processThrough (lim, mono);
    EXPECT_LE (qvtest::peak (qvtest::channelOf (out, 0)), lim.ceilingInUse());
    juce::AudioBuffer<float> empty (0, 0);
    lim.process (empty);
}

//==============================================================================
// Engine contract registrations.

struct KillerUnderContract final : qvtest::ContractEngine
{
    FeedbackKiller engine;
    void prepare (const juce::dsp::ProcessSpec& s) override { engine.prepare (s); }
    void decide (qvtest::ContractDecision d) override { engine.enabled = d == qvtest::ContractDecision::busy; }
    /** At rest with a notch locked at 1 kHz: a growing howl is played through it first. */
    void settle() override
    {
        engine.reset();
        const bool wasOn = engine.enabled.load();
        engine.enabled = true;
        playHowl (engine, growingTones ({ 1000.0 }, 10, 3.0, 0.003));
        engine.enabled = wasOn;
    }
    void process (juce::dsp::AudioBlock<float>& block) noexcept override { engine.process (block); }
    int reportedLatencySamples() const override { return engine.getLatencySamples(); }
};

struct LimiterUnderContract final : qvtest::ContractEngine
{
    SafetyLimiter engine;
    bool clip = false;
    void prepare (const juce::dsp::ProcessSpec& s) override { engine.prepare (s); }
    void decide (qvtest::ContractDecision d) override
    {
        engine.clipOnly = clip;
        engine.ceiling = tandel::guard::dbToGain (d == qvtest::ContractDecision::busy ? -6.0f : -9.0f);
    }
    void settle() override { engine.reset(); }
    void process (juce::dsp::AudioBlock<float>& block) noexcept override { engine.process (block); }
    int reportedLatencySamples() const override { return engine.getLatencySamples(); }
};

struct ClipUnderContract final : qvtest::ContractEngine
{
    LimiterUnderContract inner;
    ClipUnderContract() { inner.clip = true; }
    void prepare (const juce::dsp::ProcessSpec& s) override { inner.prepare (s); }
    void decide (qvtest::ContractDecision d) override { inner.decide (d); }
    void settle() override { inner.settle(); }
    void process (juce::dsp::AudioBlock<float>& block) noexcept override { inner.process (block); }
    int reportedLatencySamples() const override { return inner.reportedLatencySamples(); }
};

} // namespace

// A clip stage's new ceiling reshapes the clipped wave at once: the clip-only registration
// allows the step that a 3 dB lower ceiling on a clipped tone makes.
INSTANTIATE_TEST_SUITE_P (LiveGuards, EngineContract,
                          ::testing::Values (qvtest::contractFor<KillerUnderContract> ("FeedbackKiller"),
                                             qvtest::contractFor<LimiterUnderContract> ("SafetyLimiter"),
                                             qvtest::contractFor<ClipUnderContract> ("SafetyClip")),
                          qvtest::contractName);
