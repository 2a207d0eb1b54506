// The strip's gain and finishing stages and its pan, through the whole processor, against the
// formulas they follow: the panner against the 3 dB sine law with its sqrt(2) (and a pan that
// passes through the dead zone gliding instead of jumping), the section scaling rows, the hand
// on the output volume, the seat trim's 0.012 per block, polarity on every channel, the ride
// from and back to silence, the parallel saturation flat within 0.5 dB to 16 kHz, the ceiling
// held over 400 fuzzed blocks, the output level's 2-second time constant, and the mute the host
// hears closing and opening in 80 ms at every sample rate.

#include "tests/support/AudioPathKit.h"
#include "tests/processor/ProcessorFixture.h"

#include <juce_dsp/juce_dsp.h>

#include <cmath>
#include <complex>
#include <random>

namespace
{
using Finishing = qvtest::ProcessorTest;
using qvtest::strip::noise;
using qvtest::strip::renderAligned;
using qvtest::strip::rmsDb;

//==============================================================================
struct PanCase
{
    const char* name;
    bool monoLatch, handHeld, realHand;
    float autoPanParam, trimPan, scale;
    double expectedPan;
};

class PanLaw : public qvtest::ProcessorTest, public ::testing::WithParamInterface<PanCase>
{
};

TEST_P (PanLaw, EachSideFollowsTheThreeDecibelSineLawWithItsSquareRootOfTwo)
{
    const auto c = GetParam();
    auto p = qvtest::strip::prepared (48000.0, 512);
    // A heard song (its map restored): the listening no longer moves the latch.
    p->restoredLevels.loudDb.store (-20.0);
    p->restoredLevels.settled.store (true);
    p->restoredLevels.pending.store (true);
    p->mapSettled.store (true);
    p->monoLatch.store (c.monoLatch);
    p->held[TandelAudioProcessor::grabPan].store (c.handHeld);
    p->realHand[TandelAudioProcessor::grabPan].store (c.realHand);
    p->stereoPanScale.store (c.scale);
    set (*p, "autoPan", c.autoPanParam);
    set (*p, "trimPan", c.trimPan);

    auto input = noise (2, 48000, 7, 0.05);
    input.copyFrom (1, 0, input, 0, 0, input.getNumSamples());   // the same on both sides
    const auto out = renderAligned (*p, input, 512);
    const int from = 9600, to = 48000;   // past the panner's 50 ms glide
    const double normalised = 0.5 * (c.expectedPan + 1.0);
    const double left = std::sqrt (2.0) * std::sin (0.5 * M_PI * (1.0 - normalised));
    const double right = std::sqrt (2.0) * std::sin (0.5 * M_PI * normalised);
    const auto gainOf = [&] (int ch) { return std::pow (10.0, (rmsDb (out, ch, from, to) - rmsDb (input, ch, from, to)) / 20.0); };
    EXPECT_NEAR (gainOf (0), left, 1e-3 * std::max (left, 1e-3));
    EXPECT_NEAR (gainOf (1), right, 1e-3 * std::max (right, 1e-3));
}

INSTANTIATE_TEST_SUITE_P (Rows, PanLaw, ::testing::Values (
    PanCase { "latchedTakesTheTrimAsItIs", true, false, false, 1.0f, 50.0f, 0.6f, 0.5 },
    PanCase { "heldTakesTheTrimAsItIs", false, true, true, 0.0f, -80.0f, 0.6f, -0.8 },
    PanCase { "heldWithoutTheHandOrAutoPanIsCentred", false, true, false, 0.0f, -80.0f, 0.6f, 0.0 },
    PanCase { "otherwiseScaledByTheBook", false, false, false, 1.0f, 50.0f, 0.6f, 0.3 },
    PanCase { "otherwiseClampedToTheScale", false, false, false, 1.0f, 100.0f, 0.5f, 0.5 },
    PanCase { "aFullPanAtTheLeft", true, false, true, 0.0f, -100.0f, 0.6f, -1.0 },
    PanCase { "insideTheDeadZoneCentred", false, false, false, 1.0f, 2.0f, 0.6f, 0.0 }
), [] (const auto& info) { return std::string (info.param.name); });

TEST_F (Finishing, APanThroughTheDeadZoneAndBackGlidesInsteadOfJumping)
{
    auto p = qvtest::strip::prepared (48000.0, 512);
    set (*p, "trimPan", 50.0f);
    const int n = 48000 * 2;
    auto input = qvtest::strip::tone (2, n, 220.0, 48000.0, 0.4);
    // 50 (0.3 on the panner), then 2 (inside the dead zone: centred), then 50 again.
    const auto out = renderAligned (*p, input, 512, [&] (int at)
    {
        if (at == 512 * 60)
            set (*p, "trimPan", 2.0f);
        if (at == 512 * 120)
            set (*p, "trimPan", 50.0f);
    });
    const double steadyStep = qvtest::strip::largestStep (input, 0, 1, n) * std::sqrt (2.0);
    for (int ch = 0; ch < 2; ++ch)
        EXPECT_LE (qvtest::strip::largestStep (out, ch, 4800, n), 1.05 * steadyStep) << "channel " << ch;
}

//==============================================================================
struct SectionCase
{
    const char* name;
    float verbSection, widthSection, energy, sideWidthPct;
    float expectedWetTrim, expectedWidth;
};

class SectionScaling : public qvtest::ProcessorTest, public ::testing::WithParamInterface<SectionCase>
{
};

TEST_P (SectionScaling, ReverbAndWidthFollowTheSectionAsTheRowsSay)
{
    const auto c = GetParam();
    auto p = qvtest::strip::prepared (48000.0, 512);
    set (*p, "verbSection", c.verbSection);
    set (*p, "widthSection", c.widthSection);
    p->sectionEnergy.store (c.energy);
    p->sideWidthPct.store (c.sideWidthPct);
    p->midSide.width.store (0.77f);   // what the tick set
    qvtest::strip::render (*p, noise (2, 512, 3), { 512 });
    EXPECT_NEAR (p->sends.wetTrim.load(), c.expectedWetTrim, 1e-6f);
    EXPECT_NEAR (p->midSide.width.load(), c.expectedWidth, 1e-6f);
}

INSTANTIATE_TEST_SUITE_P (Rows, SectionScaling, ::testing::Values (
    SectionCase { "everywhere", 0.0f, 0.0f, 0.3f, 130.0f, 1.0f, 0.77f },
    SectionCase { "reverbInLoudSections", 1.0f, 0.0f, 0.3f, 130.0f, 0.3f, 0.77f },
    SectionCase { "reverbInQuietSections", 2.0f, 0.0f, 0.3f, 130.0f, 0.7f, 0.77f },
    SectionCase { "widthLoudAtALoudSection", 0.0f, 1.0f, 1.0f, 130.0f, 1.0f, 1.3f },
    SectionCase { "widthLoudAtAQuietSection", 0.0f, 1.0f, 0.0f, 130.0f, 1.0f, 1.0f },
    SectionCase { "widthQuietHalfway", 0.0f, 2.0f, 0.5f, 300.0f, 1.0f, 2.0f },
    SectionCase { "widthHeldToFour", 0.0f, 1.0f, 1.0f, 900.0f, 1.0f, 4.0f }
), [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
TEST_F (Finishing, TheHandOnTheOutputVolumeSetsTheLevelAndTheHubNoLongerMovesIt)
{
    auto p = qvtest::strip::prepared (48000.0, 512);
    p->held[TandelAudioProcessor::grabVol].store (true);
    set (*p, "outTrim", -24.0f);
    p->depthLevelDb.store (-2.0f);
    p->auditTrimDb.store (1.5f);
    p->hubBalanceOn.store (true);
    p->hubRecord->balanceTrim.store (9.0f);
    p->faderShown.store (6.0f);
    const auto input = noise (2, 48000, 11, 0.05);
    const auto out = renderAligned (*p, input, 512);
    for (int ch = 0; ch < 2; ++ch)
        EXPECT_NEAR (rmsDb (out, ch, 24000, 48000) - rmsDb (input, ch, 24000, 48000), -24.0 - 2.0 + 1.5, 0.02);
}

TEST_F (Finishing, TheSeatTrimMovesTwelveThousandthsOfTheWayPerPreparedBlockWhateverTheBlock)
{
    for (const int block : { 512, 256, 64 })
    {
        auto p = qvtest::strip::prepared (48000.0, 512);
        p->hubBalanceOn.store (true);
        p->hubRecord->balanceTrim.store (-6.0f);
        p->hubRecord->stackTrim.store (1.0f);
        qvtest::strip::render (*p, noise (2, 512 * 50, 3), { block });
        EXPECT_NEAR (p->balanceTrimNowDb.load(), -7.0 * (1.0 - std::pow (1.0 - 0.012, 50.0)), 1e-4) << "blocks of " << block;
    }
}

TEST_F (Finishing, ASongAlreadyHeardKeepsItsSeatTrimFrozenUntilARedecide)
{
    auto p = std::make_unique<TandelAudioProcessor>();
    p->songMap.heldBal = -3.0;
    p->mapSettled.store (true);
    p->setPlayConfigDetails (2, 2, 48000.0, 512);
    p->prepareToPlay (48000.0, 512);
    EXPECT_TRUE (p->balanceFrozen.load());
    EXPECT_FLOAT_EQ (p->balanceTrimNowDb.load(), -3.0f);
    p->hubBalanceOn.store (true);
    p->hubRecord->balanceTrim.store (6.0f);
    qvtest::strip::render (*p, noise (2, 512 * 20, 3), { 512 });
    EXPECT_FLOAT_EQ (p->balanceTrimNowDb.load(), -3.0f) << "new hub trims are ignored";
    // A re-decide lets it follow for two seconds, then it freezes again where it got to.
    p->balanceFollowLeft.store (96000);
    p->balanceFrozen.store (false);
    qvtest::strip::render (*p, noise (2, 512 * 200, 3), { 512 });
    EXPECT_TRUE (p->balanceFrozen.load());
    const float held = p->balanceTrimNowDb.load();
    EXPECT_GT (held, 0.0f);
    qvtest::strip::render (*p, noise (2, 512 * 20, 3), { 512 });
    EXPECT_FLOAT_EQ (p->balanceTrimNowDb.load(), held);
}

TEST_F (Finishing, PolarityTurnsOverEveryChannelWithinSixMilliseconds)
{
    auto p = qvtest::strip::prepared (48000.0, 512);
    set (*p, "polarityFlip", 1.0f);
    const auto input = noise (2, 9600, 13, 0.05);
    const auto out = renderAligned (*p, input, 512);
    EXPECT_TRUE (p->polarityFlipped.load());
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 288; i < 9600; ++i)
            ASSERT_NEAR (out.getSample (ch, i), -input.getSample (ch, i), 2e-5f) << "channel " << ch << " sample " << i;
}

TEST_F (Finishing, TheRideGoesToExactSilenceAndComesBackWithoutEverLeavingFiniteNumbers)
{
    auto p = qvtest::strip::prepared (48000.0, 512);
    set (*p, "autoRideOn", 1.0f);
    p->sectionRideOn.store (true);
    p->sectionEnergy.store (1.0f);
    p->sectionRideDb.store (-200.0f);
    const auto input = noise (2, 48000, 17, 0.05);
    const auto out = renderAligned (*p, input, 512, [&] (int at)
    {
        if (at == 512 * 40)
            p->sectionRideDb.store (0.0f);
    });
    EXPECT_FLOAT_EQ (p->sectionRidePeakDb.load(), -200.0f);
    for (int ch = 0; ch < 2; ++ch)
    {
        // (The ride acts before the limiter and the pad: in the aligned output its moves come up
        // to R samples earlier than the block that made them.)
        for (int i = 7200; i < 512 * 40 - p->reportedLatency(); ++i)
            ASSERT_EQ (out.getSample (ch, i), 0.0f) << "silence at " << i;
        for (int i = 0; i < 48000; ++i)
            ASSERT_TRUE (std::isfinite (out.getSample (ch, i)));
        EXPECT_NEAR (rmsDb (out, ch, 512 * 40 + 7200, 48000), rmsDb (input, ch, 512 * 40 + 7200, 48000), 0.01);
    }
}

//==============================================================================
/** |Y/X| in dB at `hz`, averaged over Hann-windowed segments of 8192. */
double transferDb (const juce::AudioBuffer<float>& x, const juce::AudioBuffer<float>& y, int ch, int from, double rate, double hz)
{
    constexpr int order = 13, size = 1 << order;
    juce::dsp::FFT fft (order);
    std::vector<float> a ((size_t) size * 2), b ((size_t) size * 2);
    std::complex<double> cross = 0.0;
    double power = 0.0;
    const int bin = (int) std::lround (hz * size / rate);
    for (int at = from; at + size <= x.getNumSamples(); at += size / 2)
    {
        std::fill (a.begin(), a.end(), 0.0f);
        std::fill (b.begin(), b.end(), 0.0f);
        for (int i = 0; i < size; ++i)
        {
            const float w = 0.5f - 0.5f * std::cos (2.0f * juce::MathConstants<float>::pi * (float) i / (float) size);
            a[(size_t) i] = w * x.getSample (ch, at + i);
            b[(size_t) i] = w * y.getSample (ch, at + i);
        }
        fft.performRealOnlyForwardTransform (a.data());
        fft.performRealOnlyForwardTransform (b.data());
        for (int k = bin - 2; k <= bin + 2; ++k)
        {
            const std::complex<double> X (a[(size_t) k * 2], a[(size_t) k * 2 + 1]), Y (b[(size_t) k * 2], b[(size_t) k * 2 + 1]);
            cross += Y * std::conj (X);
            power += std::norm (X);
        }
    }
    return 20.0 * std::log10 (std::abs (cross) / power);
}

class ParallelSaturation : public qvtest::ProcessorTest, public ::testing::WithParamInterface<bool>
{
};

TEST_P (ParallelSaturation, TheCopyAddsBackAlignedSoTheSumIsFlatWithinHalfADecibelTo16kHz)
{
    const bool flavourOn = GetParam();
    auto p = qvtest::strip::prepared (48000.0, 512);
    set (*p, "parallelSat", 200.0f);
    if (flavourOn)
    {
        p->sat.console.store (true);
        p->sat.drive.store (0.3f);
        p->sat.enabled.store (true);
        p->satWanted.store (true);
    }
    // Quiet enough that tanh (6x) is all but a straight line: any ripple is timing.
    const auto input = noise (2, 48000 * 3, 23, 0.005);
    const auto out = renderAligned (*p, input, 512);
    double lo = 1e9, hi = -1e9;
    for (double hz = 100.0; hz <= 16000.0; hz *= 1.12)
    {
        const double db = transferDb (input, out, 0, 24000, 48000.0, hz);
        lo = std::min (lo, db);
        hi = std::max (hi, db);
    }
    EXPECT_LE (hi - lo, 0.5) << "ripple from " << lo << " to " << hi << " dB";
    EXPECT_GT (lo, 10.0) << "the copy is there (tanh (6x) 0.55 is 3.3 times the signal)";
}

INSTANTIATE_TEST_SUITE_P (Saturation, ParallelSaturation, ::testing::Values (false, true),
                          [] (const auto& info) { return info.param ? std::string ("shaping") : std::string ("resting"); });

//==============================================================================
TEST_F (Finishing, TheCeilingHoldsOverFourHundredFuzzedBlocks)
{
    auto p = qvtest::strip::prepared (48000.0, 512);
    const float ceiling = p->safetyLimiter.ceilingInUse();
    ASSERT_GT (ceiling, 0.0f);
    std::mt19937 rng (4242);
    std::uniform_int_distribution<int> sizes (1, 1100);
    std::uniform_real_distribution<float> gains (0.0f, 10.0f), unit (-1.0f, 1.0f);
    juce::MidiBuffer midi;
    int done = 0;
    float loudest = 0.0f;
    for (int b = 0; b < 400; ++b)
    {
        const int n = sizes (rng);
        const float g = gains (rng);
        juce::AudioBuffer<float> block (2, n);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < n; ++i)
                block.setSample (ch, i, b % 3 == 0 ? g * std::sin (0.3f * (float) (done + i)) : g * unit (rng));
        p->processBlock (block, midi);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < n; ++i)
            {
                ASSERT_LE (std::abs (block.getSample (ch, i)), ceiling * 1.000001f) << "block " << b << " sample " << i;
                loudest = std::max (loudest, std::abs (block.getSample (ch, i)));
            }
        done += n;
    }
    EXPECT_GT (loudest, 0.9f * ceiling) << "the fuzz reached the ceiling";
}

TEST_F (Finishing, TheOutputLevelFallsWithATwoSecondTimeConstant)
{
    constexpr double rate = 96000.0;
    auto p = qvtest::strip::prepared (rate, 512);
    qvtest::strip::render (*p, noise (2, (int) (4 * rate), 29, 0.05), { 512 });
    const float loud = p->safetyOutDb.load();
    // Uniform noise of peak 0.05 (mean square 0.05^2/3) for 4 s less what the chain still held
    // back, from 0: the mean square has come (1 - (1 - 512/(2 rate))^blocks) of the way.
    const double noiseBlocks = (4.0 * rate - p->reportedLatency()) / 512.0;
    EXPECT_NEAR (loud, 10.0 * std::log10 (0.05 * 0.05 / 3.0 * (1.0 - std::pow (1.0 - 512.0 / (2.0 * rate), noiseBlocks))), 0.1);
    // Silence: once the chain's delays hold none of the noise any more, the mean square falls
    // by (1 - 512/(2 rate)) per block: about 1/e in two seconds.
    juce::AudioBuffer<float> flush (2, (p->reportedLatency() / 512 + 2) * 512);
    flush.clear();
    qvtest::strip::render (*p, flush, { 512 });
    const float before = p->safetyOutDb.load();
    const int blocks = (int) (2 * rate / 512);
    juce::AudioBuffer<float> quiet (2, 512 * blocks);
    quiet.clear();
    qvtest::strip::render (*p, quiet, { 512 });
    const double expected = 10.0 * std::log10 (std::pow (10.0, before / 10.0) * std::pow (1.0 - 512.0 / (2.0 * rate), blocks) + 1.0e-12);
    EXPECT_NEAR (p->safetyOutDb.load(), expected, 0.01);
    EXPECT_NEAR (expected - before, -10.0 * std::log10 (std::exp (1.0)), 0.05) << "about one time constant";
}

//==============================================================================
// The mute: what the host hears glides exponentially to exact silence and back, in 80 ms
// whatever the rate. Reference: the same processor never muted (the chain keeps running while
// muted, so muted output / unmuted output is the mute's gain), against the glide whose
// (1 - k)^(0.08 rate) is the shut level 0.0002.

class MuteTime : public qvtest::ProcessorTest, public ::testing::WithParamInterface<double>
{
};

TEST_P (MuteTime, ClosesAndOpensInEightyMillisecondsOnTheExponentialGlide)
{
    const double rate = GetParam();
    constexpr int block = 64;
    constexpr double seconds = 0.080, shut = 0.0002;
    const int closeAt = block * (int) (0.2 * rate / block), openAt = block * (int) (0.5 * rate / block);
    const int length = (int) (0.8 * rate);
    const double keep = std::pow (shut, 1.0 / (seconds * rate));   // 1 - k
    const auto input = noise (2, length, 41, 0.25);

    const auto run = [&] (bool mute)
    {
        auto p = qvtest::strip::prepared (rate, block);
        return qvtest::strip::render (*p, input, { block }, false, [&] (int at)
        {
            if (mute && at == closeAt)
                set (*p, "mute", 1.0f);
            if (mute && at == openAt)
                set (*p, "mute", 0.0f);
        });
    };
    const auto reference = run (false);
    const auto out = run (true);

    // Closing: the j-th sample after the switch carries (1 - k)^(j + 1), exact silence from the
    // 0.08 rate-th on until the opening.
    int lastSound = -1;
    double worstGain = 0.0;
    for (int c = 0; c < 2; ++c)
        for (int i = closeAt; i < openAt; ++i)
        {
            const double ref = reference.getSample (c, i), got = out.getSample (c, i);
            if (got != 0.0f)
                lastSound = std::max (lastSound, i);
            if (std::abs (ref) > 0.02)
                worstGain = std::max (worstGain, std::abs (got / ref - std::pow (keep, i - closeAt + 1)));
        }
    EXPECT_LE (worstGain, 2.0e-3) << "the closing glide";
    EXPECT_NEAR ((lastSound + 1 - closeAt) / rate, seconds, 2.5 / rate) << "exact silence from sample " << lastSound + 1 - closeAt;

    // Opening: 1 - (1 - k)^(j + 1), exactly the unmuted output from the 0.08 rate-th on.
    int lastDifferent = -1;
    worstGain = 0.0;
    for (int c = 0; c < 2; ++c)
        for (int i = openAt; i < length; ++i)
        {
            const double ref = reference.getSample (c, i), got = out.getSample (c, i);
            if (got != ref)
                lastDifferent = std::max (lastDifferent, i);
            if (std::abs (ref) > 0.02)
                worstGain = std::max (worstGain, std::abs (got / ref - (1.0 - std::pow (keep, i - openAt + 1))));
        }
    EXPECT_LE (worstGain, 2.0e-3) << "the opening glide";
    EXPECT_NEAR ((lastDifferent + 1 - openAt) / rate, seconds, 2.5 / rate) << "whole from sample " << lastDifferent + 1 - openAt;
}

INSTANTIATE_TEST_SUITE_P (Rates, MuteTime, ::testing::Values (44100.0, 48000.0, 96000.0, 192000.0),
                          [] (const ::testing::TestParamInfo<double>& info) { return std::to_string ((int) info.param); });

} // namespace
