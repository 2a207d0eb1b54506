// The strip's own stages against their formulas, each alone: the gain ramps to the sample
// (linear, and the ride in decibels from and to silence), the gentle gate's time constants and
// hold, the transient stage's boost from its two followers in closed form, the lo-fi voice
// against numpy (tests/processor/lofi_reference.py), the clean fades' 1.5 s fall and 80 ms rise,
// the delay throw's phrase rule, and the stage fade's straight line. The gentle gate against
// the loop it replaced, bit for bit.

#include "processor/audio/GainRamps.h"
#include "processor/audio/StripStages.h"

#include "support/ExactnessSignals.h"

#include <gtest/gtest.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace
{
using namespace tandel::audio;

//==============================================================================
struct RampCase
{
    double rate;
    // Multiplied by the rate and cut to a whole number of steps: 0.006 s at 44100 Hz is 264.6
    // samples, so that ramp takes 264.
    double seconds;
};

class LinearRampLength : public ::testing::TestWithParam<RampCase>
{
};

TEST_P (LinearRampLength, ReachesItsTargetExactlyOnTheLastOfFloorTTimesRateSteps)
{
    const auto c = GetParam();
    LinearRamp ramp;
    ramp.length = (int) (c.seconds * c.rate);
    ramp.snap (1.0f);
    ramp.aim (0.25f);
    std::vector<float> values;
    // Three calls more than the ramp is long, so the last values show that it rests on its target
    // instead of running past it.
    for (int i = 0; i < ramp.length + 3; ++i)
        values.push_back (ramp.next());
    // After k calls the ramp has gone k / length of the way. With 288 steps, the 144th value is 1
    // - 0.75 / 2 = 0.625.
    for (int k = 1; k < ramp.length; ++k)
        ASSERT_NEAR (values[(size_t) k - 1], 1.0 - 0.75 * k / ramp.length, 2.0e-7) << "step " << k;
    // The pair pins the length to the sample: one step before the end the value still differs from
    // the target, and on the last step it equals it exactly, with no rounding left over.
    EXPECT_NE (values[(size_t) ramp.length - 2], 0.25f);
    EXPECT_EQ (values[(size_t) ramp.length - 1], 0.25f);
    EXPECT_EQ (values.back(), 0.25f);
    EXPECT_FALSE (ramp.moving());

    // A target that only differs in its last bit does not restart it.
    ramp.aim (std::nextafter (0.25f, 1.0f));
    EXPECT_FALSE (ramp.moving());
}

INSTANTIATE_TEST_SUITE_P (Lengths, LinearRampLength, ::testing::Values (
    RampCase { 44100.0, 0.05 }, RampCase { 48000.0, 0.05 }, RampCase { 96000.0, 0.05 },
    RampCase { 44100.0, 0.006 }, RampCase { 48000.0, 0.006 }, RampCase { 96000.0, 0.006 },
    RampCase { 44100.0, 0.08 }, RampCase { 96000.0, 0.08 }));

TEST (DbRamp, MovesInAStraightLineInDecibelsFromAndToSilenceWithoutEverLeavingFiniteNumbers)
{
    // 150 ms at 48 kHz: 7200 steps. To silence: -100 dB is exactly 0.
    DbRamp ride;
    ride.length = 7200;
    ride.snap (0.0f);
    // Asked for -300 dB, the ride still reads -50 dB half way, so its straight line ends at -100
    // dB. A line to the full -300 would read -150 there.
    ride.aim (-300.0f);
    float one = 1.0f;
    float* ch[1] = { &one };
    std::vector<float> gains;
    for (int i = 0; i < 7200; ++i)
    {
        // The ramp multiplies the sample in place, so a fresh 1 each time makes the output the
        // gain itself. Without it the gains would multiply up from step to step.
        one = 1.0f;
        ride.apply (ch, 1, 1);
        gains.push_back (one);
    }
    EXPECT_EQ (gains.back(), 0.0f);
    // Index 3599 is the 3600th of 7200 steps: -100 dB times one half. The last step is left out of
    // the decibel check because its gain is 0, which has no logarithm.
    EXPECT_NEAR (20.0 * std::log10 (gains[3599]), -50.0, 0.01) << "half way in decibels";

    // Back up from silence: a multiplicative ramp would take ln 0 here and give NaN from then on.
    ride.aim (0.0f);
    for (int i = 0; i < 7200; ++i)
    {
        one = 1.0f;
        ride.apply (ch, 1, 1);
        ASSERT_TRUE (std::isfinite (one)) << "step " << i;
        // The first step has no earlier value of this climb to compare with; the vector still ends
        // with the fall's last gain. From then on the gain must not dip.
        if (i > 0)
        {
            ASSERT_GE (one, gains.back());
        }
        gains.push_back (one);
    }
    EXPECT_EQ (gains.back(), 1.0f);
    // The vector holds the fall and then the climb, so the climb's half-way step sits 7200 places
    // further on.
    EXPECT_NEAR (20.0 * std::log10 (gains[7200 + 3599]), -50.0, 0.01);
}

TEST (StageFade, CrossesFromTheStagesInputToItsOutputInAStraightLineOverItsLength)
{
    StageFade fade;
    fade.setLength (288);   // 6 ms at 48 kHz
    fade.snap (false);
    // Resting out and not wanted, the stage need not run at all. Wanted, the same call starts the
    // crossing and asks for a blend.
    EXPECT_EQ (fade.begin (false), StageFade::Run::skip);
    EXPECT_EQ (fade.begin (true), StageFade::Run::blend);
    EXPECT_TRUE (fade.entering());
    // A constant dry 1 and wet 3 make the weight readable from the output: 1 + 2 * weight.
    std::vector<float> dry (300, 1.0f), wet (300, 3.0f);
    const float* d[1] = { dry.data() };
    float* w[1] = { wet.data() };
    // The block is 12 samples longer than the fade, so the end of the crossing falls inside it.
    // The result is written over the wet buffer.
    fade.blend (d, w, 1, 300);
    // The first sample already carries a weight of 1/288, and sample 143 is half way, at 2.0.
    for (int i = 0; i < 287; ++i)
        ASSERT_NEAR (wet[(size_t) i], 1.0f + 2.0f * (float) (i + 1) / 288.0f, 1.0e-5f) << i;
    EXPECT_EQ (wet[299], 3.0f);
    // Once the crossing is done, the next block is told to run the stage plainly, with no dry
    // signal mixed in.
    EXPECT_EQ (fade.begin (true), StageFade::Run::plain);
}

// A smoothing share given per 512 samples has to be converted for other block sizes, or the speed
// of a movement would depend on the host's buffer.
TEST (MoveForBlock, OneLongBlockMovesExactlyAsFarAsTwoHalves)
{
    for (const double k : { 0.012, 0.35, 0.05 })
    {
        const double whole = moveForBlock (k, 512, 512);
        // Two halves multiply what is left of the way: for 0.35 each half leaves sqrt(0.65) =
        // 0.806, so each moves about 0.194 and not 0.175.
        const double half = moveForBlock (k, 256, 512);
        EXPECT_NEAR (whole, k, 1e-15);
        EXPECT_NEAR (1.0 - (1.0 - half) * (1.0 - half), whole, 1e-14);
        // The same rule at its extreme, 512 blocks of one sample. The tolerance is wider because
        // raising to the 512th power enlarges the rounding.
        EXPECT_NEAR (1.0 - std::pow (1.0 - moveForBlock (k, 1, 512), 512.0), whole, 1e-12);
    }
}

//==============================================================================
TEST (GentleGate, ClosesWithItsClosingConstantAfterTheHoldAndOpensWithItsOpeningOne)
{
    constexpr double rate = 48000.0;
    GentleGate gate;
    gate.prepare (rate);
    // Floor -60 dB, amount 0: threshold -60 dBFS; open 2 ms, close 50 ms, hold 20 ms, closes fully.
    const auto s = GentleGate::settingsFor (-60.0f, 0.0f, 2.0f, 50.0f, 20.0f, 120.0f, rate);
    EXPECT_NEAR (s.threshold, 0.001f, 1e-7f);
    EXPECT_EQ (s.holdSamples, 960);
    EXPECT_EQ (s.closedGain, 0.0f);

    float x = 0.1f;
    float* ch[1] = { &x };
    // One sample per call, so the gain can be read after each. The input is set again every time
    // because the gate scales it in place.
    const auto step = [&] (float in) { x = in; gate.process (ch, 1, 1, true, s); return gate.gain; };
    for (int i = 0; i < 4800; ++i)
        step (0.1f);
    EXPECT_NEAR (gate.gain, 1.0, 1e-6);

    // Quiet: the hold keeps it open for 960 samples, then it falls with tau = 50 ms.
    for (int i = 0; i < 959; ++i)
        ASSERT_EQ (step (0.0001f), 1.0) << "held at " << i;
    // Here n = 1 is that 960th quiet sample. With tau = 2400 samples the gain reads 0.368 at n =
    // 2400 and 0.135 at the end.
    for (int n = 1; n <= 4800; ++n)
    {
        const double g = step (0.0001f);
        ASSERT_NEAR (g, std::exp (-(double) n / (0.05 * rate)), 2e-4) << "closing, sample " << n;
    }

    // Loud again: opens toward 1 with tau = 2 ms.
    const double from = gate.gain;
    for (int n = 1; n <= 480; ++n)
    {
        const double g = step (0.1f);
        ASSERT_NEAR (g, 1.0 - (1.0 - from) * std::exp (-(double) n / (0.002 * rate)), 2e-4) << "opening, sample " << n;
    }
}

TEST (GentleGate, SwitchedOffItGlidesOpenInsteadOfJumping)
{
    GentleGate gate;
    gate.prepare (48000.0);
    // No hold and a 10 ms closing constant: the 4800 silent samples are ten time constants, which
    // leaves about 0.00005, well under the limit checked below.
    const auto s = GentleGate::settingsFor (-60.0f, 0.0f, 5.0f, 10.0f, 0.0f, 120.0f, 48000.0);
    float x = 0.0f;
    float* ch[1] = { &x };
    for (int i = 0; i < 4800; ++i)
        gate.process (ch, 1, 1, true, s);
    ASSERT_LT (gate.gain, 1.0e-3);
    double last = gate.gain;
    for (int i = 0; i < 4800; ++i)
    {
        x = 0.5f;
        gate.process (ch, 1, 1, false, s);
        // An exponential glide takes its largest step when the whole distance of 1 is still ahead.
        // With 5 ms that is 1 - exp(-1/240), about 0.0042 per sample.
        ASSERT_LE (gate.gain - last, 1.0 - std::exp (-1.0 / (0.005 * 48000.0)) + 1e-9) << "no jump at " << i;
        last = gate.gain;
    }
    // After 20 time constants a bare exponential would still be about 2e-9 short, so exact
    // equality shows that the glide lands on 1. After that the gate reports itself idle.
    EXPECT_EQ (gate.gain, 1.0);
    EXPECT_FALSE (gate.busy());
}

TEST (GentleGate, NoUsableFloorMeansNoThreshold)
{
    // A threshold of 0 means that any sample other than zero opens the gate, since the peak only
    // has to exceed it.
    EXPECT_EQ (GentleGate::settingsFor (-95.0f, 100.0f, 5.0f, 50.0f, 0.0f, 12.0f, 48000.0).threshold, 0.0f);
    EXPECT_EQ (GentleGate::settingsFor (-89.0f, -200.0f, 5.0f, 50.0f, 0.0f, 12.0f, 48000.0).threshold, 0.0f) << "-113 dB";
    // The amount moves the threshold by 12 dB per 100: -50 dB with 100 gives -38 dBFS, and -89 dB
    // with -200 gives the -113 dB above.
    EXPECT_NEAR (GentleGate::settingsFor (-50.0f, 100.0f, 0.0f, 0.0f, -5.0f, 12.0f, 48000.0).threshold,
                 std::pow (10.0f, -38.0f / 20.0f), 1e-7f);
    // Times of zero and a negative hold are raised to usable limits: 1 ms to open, 5 ms to close,
    // no hold.
    const auto clamped = GentleGate::settingsFor (-50.0f, 0.0f, 0.0f, 0.0f, -5.0f, 6.0f, 48000.0);
    EXPECT_EQ (clamped.openSec, 0.001f);
    EXPECT_EQ (clamped.closeSec, 0.005f);
    EXPECT_EQ (clamped.holdSamples, 0);
    EXPECT_NEAR (clamped.closedGain, 0.501187f, 1e-5f);
}

//==============================================================================
class TransientBoost : public ::testing::TestWithParam<float>
{
};

TEST_P (TransientBoost, AStepIsLiftedByTheFollowersClosedForm)
{
    const float amount = GetParam();
    constexpr double rate = 48000.0;
    TransientStage stage;
    stage.prepare (rate);
    // The fast follower rises with 0.5 ms (24 samples) and the slow one with 15 ms (720 samples).
    // Their gap is widest at the attack and closes as the level holds.
    const double rf = std::exp (-1.0 / (0.0005 * rate)), rs = std::exp (-1.0 / (0.015 * rate));
    for (int k = 0; k < 2400; ++k)
    {
        float x = 0.5f;
        float* ch[1] = { &x };
        stage.process (ch, 1, 1, amount);
        // After k + 1 rises from silence: each follower is 0.5 (1 - r^(k+1)).
        const double fast = 0.5 * (1.0 - std::pow (rf, k + 1)), slow = 0.5 * (1.0 - std::pow (rs, k + 1));
        // At the first sample fast is 0.0204 and slow 0.0007, a ratio of about 28 that the clamp
        // cuts to 1, so amount 100 gives the full 12 dB. The test on slow keeps the division away
        // from zero.
        const double boostDb = slow > 1e-6 ? std::clamp ((fast - slow) / slow, 0.0, 1.0) * amount / 100.0 * 12.0 : 0.0;
        // The allowed error grows with the size of the boost or cut, because a small error in
        // decibels weighs more at a larger gain.
        ASSERT_NEAR (x, 0.5 * std::pow (10.0, boostDb / 20.0), 5e-4 * 0.5 * std::pow (10.0, std::abs (boostDb) / 20.0))
            << "sample " << k;
    }
}

// Negative amounts soften the attack by the same law: -100 starts at -12 dB, so 0.5 comes out near
// 0.126.
INSTANTIATE_TEST_SUITE_P (Amounts, TransientBoost, ::testing::Values (100.0f, 40.0f, -20.0f, -100.0f));

//==============================================================================
struct LoFiRow
{
    int index;
    double value;
};

class LoFiAgainstNumpy : public ::testing::TestWithParam<bool>
{
};

TEST_P (LoFiAgainstNumpy, MatchesTheReferenceSampleForSample)
{
    const bool mega = GetParam();
    constexpr int n = 2048;
    std::vector<float> x (n);
    std::uint32_t state = 777;
    for (int i = 0; i < n; ++i)
    {
        // Unsigned arithmetic wraps at 2^32, which makes the noise the same on every platform. The
        // printed values below belong to this exact input, so seed and constants must not change
        // without them.
        state = state * 1664525u + 1013904223u;
        // The upper 24 bits, scaled to the range from -1 up to just below 1.
        const double white = (double) (state >> 8) / 8388608.0 - 1.0;
        x[(size_t) i] = (float) (0.5 * std::sin (2.0 * M_PI * 1000.0 * i / 48000.0) + 0.1 * white);
    }
    LoFi lofi;
    lofi.prepare (48000.0);
    float* ch[1] = { x.data() };
    // The stage's own amount stays as prepare left it, while the next test sets it to 1 first. The
    // rows below therefore include any travel toward full amount.
    EXPECT_TRUE (lofi.process (ch, 1, n, 1.0f, mega));

    // Printed by tests/processor/lofi_reference.py.
    static const LoFiRow phone[] = { { 0, 0.007434883 }, { 1, 0.116213648 }, { 10, 0.452363089 }, { 100, 0.210387241 },
                                     { 500, 0.303402516 }, { 1000, -0.495952815 }, { 1500, 0.642339756 }, { 2047, -0.618168255 } };
    static const LoFiRow megaphone[] = { { 0, 0.007442119 }, { 1, 0.116443165 }, { 10, 0.455695533 }, { 100, 0.250494963 },
                                         { 500, 0.308345656 }, { 1000, -0.607121466 }, { 1500, 0.788707743 }, { 2047, -0.816902183 } };
    for (const auto& row : mega ? megaphone : phone)
        EXPECT_NEAR (x[(size_t) row.index], row.value, 2e-5) << "sample " << row.index;
}

INSTANTIATE_TEST_SUITE_P (Flavours, LoFiAgainstNumpy, ::testing::Values (false, true),
                          [] (const auto& info) { return info.param ? std::string ("megaphone") : std::string ("phone"); });

TEST (LoFi, AtFullAmountTheMegaphoneLeavesNoDrySignal)
{
    LoFi lofi;
    lofi.prepare (48000.0);
    // Set directly, so the whole block is at full amount from its first sample and the formula
    // below holds without a glide.
    lofi.amount = 1.0f;
    std::vector<float> x (4800);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = 0.3f * (float) std::sin (2.0 * M_PI * 1500.0 * (double) i / 48000.0);
    auto y = x;
    float* ch[1] = { y.data() };
    lofi.process (ch, 1, (int) y.size(), 1.0f, true);
    // Independently: only the band-passed, driven voice, nothing of the input itself.
    const double cLow = std::exp (-2.0 * M_PI * 550.0 / 48000.0), cHigh = std::exp (-2.0 * M_PI * 3600.0 / 48000.0);
    double lp1 = 0.0, lp2 = 0.0;
    for (size_t i = 0; i < x.size(); ++i)
    {
        // What this 550 Hz low-pass keeps is subtracted from the input, which leaves the part
        // above it; the next line then limits that at 3600 Hz. The subtraction needs this sample's
        // new lp1, so the order matters.
        lp1 = cLow * lp1 + (1.0 - cLow) * x[i];
        lp2 = cHigh * lp2 + (1.0 - cHigh) * (x[i] - lp1);
        // The drive of 4 goes into the tanh and 0.9 scales the result, so the voice stays under
        // 0.9. One percent of the dry tone would add up to 0.003, far beyond the tolerance.
        ASSERT_NEAR (y[i], std::tanh (4.0 * lp2) * 0.9, 2e-5) << i;
    }
}

TEST (LoFi, WithNothingToDoItLeavesTheBlockAlone)
{
    LoFi lofi;
    lofi.prepare (48000.0);
    std::vector<float> x (64, 0.25f);
    float* ch[1] = { x.data() };
    EXPECT_FALSE (lofi.process (ch, 1, 64, 0.0f, false));
    // An amount that is not a number counts as nothing to do. Let through, it would turn the
    // samples into NaN as well.
    EXPECT_FALSE (lofi.process (ch, 1, 64, std::nanf (""), false));
    for (const float v : x)
        EXPECT_EQ (v, 0.25f);
}

//==============================================================================
TEST (CleanFades, AQuietStretchFadesOverOneAndAHalfSecondsAndOpensWithinEightyMilliseconds)
{
    constexpr double rate = 48000.0;
    CleanFades fades;
    fades.prepare (rate);
    // Floor -60 dB: the threshold is -42 dBFS.
    const float threshold = std::pow (10.0f, -42.0f / 20.0f);
    float x = 0.0f;
    float* ch[1] = { &x };
    const auto step = [&] (float in) { x = in; fades.process (ch, 1, 1, true, -60.0f); };
    for (int i = 0; i < (int) (6 * rate); ++i)
        step (0.05f);
    EXPECT_NEAR (fades.gain, 1.0, 1e-6);
    EXPECT_NEAR (fades.envelope, 0.05f, 1e-4f);

    // Quiet: the 0.8 s envelope crosses the threshold, then the gain falls with tau = 1.5 s.
    int crossed = -1;
    double gainAtCross = 0.0;
    for (int i = 0; i < (int) (6 * rate); ++i)
    {
        step (0.00001f);
        // The gain only starts to fall in earnest once the envelope is under the threshold, so its
        // time constant is measured from this sample and from the gain it had here.
        if (crossed < 0 && fades.envelope <= threshold)
        {
            crossed = i;
            gainAtCross = fades.gain;
        }
        if (crossed >= 0 && i - crossed == (int) (1.5 * rate))
        {
            EXPECT_NEAR (fades.gain / gainAtCross, std::exp (-1.0), 0.003) << "one time constant after the envelope fell";
        }
    }
    ASSERT_GT (crossed, 0);
    // From 0.05 down to 0.00794 takes 0.8 * ln(6.3), about 1.47 s. With the 1.5 s after it, the
    // reading above falls well inside the six seconds.
    EXPECT_NEAR (crossed / rate, 0.8 * std::log (0.05 / threshold), 0.01) << "the envelope's 0.8 s";

    // Loud: once the envelope is above the threshold, up with tau = 80 ms.
    crossed = -1;
    for (int i = 0; i < (int) rate; ++i)
    {
        step (0.5f);
        if (crossed < 0 && fades.envelope > threshold)
        {
            crossed = i;
            gainAtCross = fades.gain;
        }
        if (crossed >= 0 && i - crossed == (int) (0.08 * rate))
        {
            // While opening, the distance still to go is what shrinks exponentially, so the ratio
            // is taken of 1 - gain: after 3840 samples 0.368 of it is left.
            EXPECT_NEAR ((1.0 - fades.gain) / (1.0 - gainAtCross), std::exp (-1.0), 0.003);
        }
    }
}

TEST (CleanFades, SwitchedOffTheyOpenWithTheirEightyMillisecondsInsteadOfJumping)
{
    CleanFades fades;
    fades.prepare (48000.0);
    // Closed by hand, so the glide starts from the worst case, with the full distance to cover.
    fades.gain = 0.0;
    float x = 0.5f;
    float* ch[1] = { &x };
    double last = 0.0;
    for (int i = 0; i < 48000; ++i)
    {
        x = 0.5f;
        fades.process (ch, 1, 1, false, -60.0f);
        ASSERT_LE (fades.gain - last, 1.0 - std::exp (-1.0 / 3840.0) + 1e-9);
        last = fades.gain;
    }
    // 48000 samples are 12.5 time constants, after which a bare exponential would still be about
    // 4e-6 short. The fades land on exactly 1.
    EXPECT_EQ (fades.gain, 1.0);
}

//==============================================================================
TEST (DelayThrow, APhraseOfAtLeast350MillisecondsOpensTheThrowAtItsEndForTheHold)
{
    constexpr double rate = 48000.0;
    const auto run = [&] (double phraseSec, float level = 0.5f)
    {
        DelayThrow t;
        t.prepare (rate, 512);
        std::vector<float> block (512);
        const float* ch[1] = { block.data() };
        int openBlocks = 0, firstOpen = -1;
        const int phraseBlocks = (int) (phraseSec * rate / 512);
        // The 200 silent blocks last about 2.1 s, room for the 63 blocks in which the envelope
        // dies away and for the 47 of the hold.
        for (int b = 0; b < phraseBlocks + 200; ++b)
        {
            std::fill (block.begin(), block.end(), b < phraseBlocks ? level : 0.0f);
            if (t.follow (ch, 1, 512, 500.0f))
            {
                ++openBlocks;
                if (firstOpen < 0)
                    firstOpen = b;
            }
        }
        // The second number counts blocks from the end of the phrase to the first open one, so an
        // opening during the phrase would show as negative.
        return std::pair<int, int> { openBlocks, firstOpen - phraseBlocks };
    };
    const auto longPhrase = run (0.6);
    EXPECT_NEAR (longPhrase.first, 500.0 * rate / 1000.0 / 512.0, 1.5) << "open for the hold";
    // The envelope falls 0.05 of the way per block: from 0.5 to 0.02 in ln(0.04)/ln(0.95) blocks.
    EXPECT_NEAR (longPhrase.second, std::log (0.04) / std::log (0.95), 1.5) << "opens once the phrase has died away";
    // The level itself is below 0.02, so even two seconds of it do not count as a phrase.
    EXPECT_EQ (run (2.0, 0.018f).first, 0) << "a sound that never lifts the envelope over 0.02 opens nothing";
    EXPECT_EQ (run (0.005).first, 0) << "a tick too short to sound for 350 ms opens nothing";
}

TEST (DelayThrow, OneLongBlockFollowsAsTwoHalvesDo)
{
    DelayThrow a, b;
    a.prepare (48000.0, 512);
    b.prepare (48000.0, 512);
    std::vector<float> x (48000);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = i < 30000 ? 0.4f * (float) std::sin (0.01 * (double) i) : 0.0f;
    for (size_t at = 0; at + 512 <= x.size(); at += 512)
    {
        const float* whole[1] = { x.data() + at };
        const float* first[1] = { x.data() + at };
        const float* second[1] = { x.data() + at + 256 };
        a.follow (whole, 1, 512, 300.0f);
        b.follow (first, 1, 256, 300.0f);
        b.follow (second, 1, 256, 300.0f);
        // The envelope may differ by rounding, since two half moves are multiplied together. The
        // hold left must agree exactly after every 512 samples.
        ASSERT_NEAR (a.envelope, b.envelope, 1e-5f);
        ASSERT_EQ (a.holdLeft, b.holdLeft);
    }
}

//==============================================================================
// The gentle gate against the loop it replaced (kept here as the reference: the glide worked out
// every sample, also while the gate rests open at a gain it cannot leave): every output sample,
// the gain and the hold the same bits after every block, over the material where a shortcut goes
// wrong, at every block size a host uses and the usual rates, through the gate switched on and
// off and its settings moving, with the processor's flush-to-zero mode on and off.
void referenceGate (GentleGate& g, float* const* ch, int channels, int n, const GentleGate::Settings& s, double rate)
{
    // The lower limit prevents a division by zero. A time of 0 then gives exp(-1e9), which is 0,
    // and the gain jumps to its target in one sample.
    const double eOpen = std::exp (-1.0 / std::max (s.openSec * rate, 1.0e-9));
    const double eClose = std::exp (-1.0 / std::max (s.closeSec * rate, 1.0e-9));
    for (int i = 0; i < n; ++i)
    {
        bool open;
        if (peakAcross (ch, channels, i) > s.threshold)
        {
            // Each sample over the threshold reloads the full hold, so the countdown runs from the
            // last loud sample.
            g.holdLeft = s.holdSamples;
            open = true;
        }
        else
        {
            if (g.holdLeft > 0)
                --g.holdLeft;
            open = g.holdLeft > 0;
        }
        const double target = open ? 1.0 : (double) s.closedGain;
        // The direction of travel picks the constant, not the gate's state: if the settings raise
        // the closed gain above the current gain, a closed gate moves up with the opening time.
        const double e = target > g.gain ? eOpen : eClose;
        // The form of this expression is part of the reference. Written as gain + (1 - e) *
        // (target - gain) it is the same in algebra but rounds differently, and the comparison is
        // of bits.
        g.gain = g.gain * e + (1.0 - e) * target;
        for (int c = 0; c < channels; ++c)
            ch[c][i] *= (float) g.gain;
    }
}

class GentleGateAgainstItsPerSampleLoop : public ::testing::TestWithParam<qvtest::exactness::Row> {};

TEST_P (GentleGateAgainstItsPerSampleLoop, SameBitsOpenClosedAndResting)
{
    const auto& row = GetParam();
    const auto input = qvtest::exactness::signal (row.kind, row.rate, 1.6);
    const int frames = (int) input[0].size();
    for (const bool flushToZero : { false, true })
        for (const int channels : { 2, 1 })
        {
            // Held by pointer so that the mode can be switched on by condition and still last for
            // the whole run; it is restored when this round of the loop ends.
            std::unique_ptr<juce::ScopedNoDenormals> noDenormals;
            if (flushToZero)
                noDenormals = std::make_unique<juce::ScopedNoDenormals>();
            GentleGate gate, reference;
            gate.prepare (row.rate);
            reference.prepare (row.rate);
            qvtest::exactness::Twin twin;
            long restingSamples = 0;
            for (int at = 0; at < frames; at += row.block)
            {
                const int n = std::min (row.block, frames - at);
                const double t = (double) at / row.rate;
                // Its floor and hold move, and it is switched off for a while and on again.
                const bool on = t < 0.9 || t >= 1.1;
                // The amount of 20 adds 2.4 dB, so the threshold moves from -37.6 to -22.6 dBFS at
                // 0.5 s. The hold shrinks at 0.7 s and the opening slows from 1 to 2 ms after 1.2
                // s.
                const auto s = GentleGate::settingsFor (t < 0.5 ? -40.0f : -25.0f, 20.0f, 1.0f + (float) (t > 1.2), 30.0f,
                                                        t < 0.7 ? 40.0f : 5.0f, 30.0f, row.rate);
                twin.take (input, at, n);
                const double gainBefore = reference.gain;
                gate.process (twin.tested(), channels, n, on, s);
                if (on)
                    referenceGate (reference, twin.reference(), channels, n, s, row.rate);
                else
                    reference.process (twin.reference(), channels, n, false, s);
                // Counts the blocks that end on the very gain they began with, the resting state
                // in which working out the glide changes nothing.
                if (on && gainBefore == reference.gain)
                    restingSamples += n;
                ASSERT_TRUE (twin.same (channels)) << "block at " << at << (flushToZero ? ", flushing" : "");
                // Compared as bytes, because == would accept 0 and -0 as equal.
                ASSERT_EQ (std::memcmp (&gate.gain, &reference.gain, sizeof (double)), 0) << "sample " << at;
                ASSERT_EQ (gate.holdLeft, reference.holdLeft) << "sample " << at;
            }
            // The gate rested open somewhere (its glide stood still over a whole block).
            if (row.kind != qvtest::exactness::Kind::silence)
            {
                // Without a resting stretch the comparison would not reach the case it is meant
                // for. Silence is left out, as its peak of 0 cannot open the gate.
                EXPECT_GT (restingSamples, 0);
            }
        }
}

INSTANTIATE_TEST_SUITE_P (Table, GentleGateAgainstItsPerSampleLoop, ::testing::ValuesIn (qvtest::exactness::rows()),
                          qvtest::exactness::RowName {});

} // namespace
