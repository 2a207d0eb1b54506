#include "dsp/SendEngine.h"

#include "EngineContract.h"
#include "EngineTestKit.h"
#include "support/Material.h"
#include "support/ReverbMeasures.h"
#include "support/Signals.h"
#include "support/Voices.h"

#include <gtest/gtest.h>

#include <functional>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <string>
#include <thread>

namespace
{
using qvtest::firstNonZero;
using tandel::rules::SendDecision;

constexpr int kBlock = 256;

SendDecision reverbs (const char* type1, double db1, const char* type2 = "", double db2 = -120.0)
{
    SendDecision d;
    d.reverbOn = db1 > -120.0;
    d.reverbSendDb = db1;
    d.reverbType = type1;
    d.reverb2On = db2 > -120.0;
    d.reverb2SendDb = db2;
    d.reverb2Type = type2;
    return d;
}

SendDecision echoOnly (double db, double ms)
{
    SendDecision d;
    d.delayOn = true;
    d.delaySendDb = db;
    d.delayMs = ms;
    return d;
}

/** An engine prepared, decided and brought to rest, as before an offline render. The tail
    high-pass sits at its lowest corner unless a test is about it. */
void setUp (SendEngine& e, const SendDecision& d, double rate, int channels, float preDelayMs = 0.0f, float hpfHz = 20.0f)
{
    e.prepare ({ rate, (juce::uint32) kBlock, (juce::uint32) channels });
    e.setDecision (d);
    e.setPreDelayMs (preDelayMs, preDelayMs);
    e.setTailHighPassHz (hpfHz);
    e.reset();
}

juce::AudioBuffer<float> render (SendEngine& e, const juce::AudioBuffer<float>& in, int blockSize = kBlock)
{
    return qvtest::runInBlocks (in, blockSize, [&e] (juce::AudioBuffer<float>& b) {
        juce::dsp::AudioBlock<float> block (b);
        e.process (block);
    });
}

/** What the engine added to channel `ch`: output minus input. */
std::vector<float> added (const juce::AudioBuffer<float>& out, const juce::AudioBuffer<float>& in, int ch)
{
    std::vector<float> w ((size_t) out.getNumSamples());
    for (int i = 0; i < out.getNumSamples(); ++i)
        w[(size_t) i] = out.getSample (ch, i) - in.getSample (ch, i);
    return w;
}

juce::AudioBuffer<float> silence (int channels, int samples)
{
    juce::AudioBuffer<float> b (channels, samples);
    b.clear();
    return b;
}

/** The framework reverb's shortest comb on the left (and right) channel at a rate: its tuning
    at 44.1 kHz scaled the way the reverb scales it (integer rate, integer division). */
int shortestComb (double rate, bool right)
{
    return ((int) rate * (1116 + (right ? 23 : 0))) / 44100;
}

//==============================================================================
// setDecision as a table: characters, gains, echo time, switches.

struct DecisionCase
{
    const char* name;
    SendDecision decision;
    bool throwArmed;
    int character1, character2;
    float gain1, gain2, echoGain;
    float echoSamplesAt48k; ///< < 0: the echo keeps the time it had (110 ms after prepare)
    bool sendsActive, enabled;
};

SendDecision typed (const char* t1, const char* t2)
{
    return reverbs (t1, -20.0, t2, -20.0);
}

class SendEngineDecisionTest : public ::testing::TestWithParam<DecisionCase> {};

TEST_P (SendEngineDecisionTest, MapsTheDecision)
{
    const auto& c = GetParam();
    SendEngine e;
    e.prepare ({ 48000.0, kBlock, 2 });
    e.setThrowArmed (c.throwArmed);
    e.setDecision (c.decision);

    EXPECT_EQ (e.reverbCharacter.load(), c.character1);
    EXPECT_EQ (e.reverb2Character.load(), c.character2);
    EXPECT_NEAR (e.reverbGain.load(), c.gain1, 1e-6);
    EXPECT_NEAR (e.reverb2Gain.load(), c.gain2, 1e-6);
    EXPECT_NEAR (e.delayGain.load(), c.echoGain, 1e-6);
    EXPECT_FLOAT_EQ (e.echoSamples.load(), c.echoSamplesAt48k < 0 ? 5280.0f : c.echoSamplesAt48k);
    EXPECT_EQ (e.sendsActive.load(), c.sendsActive);
    EXPECT_EQ (e.enabled.load(), c.enabled);
    EXPECT_TRUE (e.paramsChanged.load());

    // The audio side takes the characters at its next block.
    juce::AudioBuffer<float> b (2, 64);
    b.clear();
    juce::dsp::AudioBlock<float> block (b);
    e.process (block);
    if (c.enabled)
    {
        EXPECT_EQ (e.reverb.character.load(), c.character1);
        EXPECT_EQ (e.reverb2.character.load(), c.character2);
    }
}

SendDecision withDuck (SendDecision d, double duck) { d.duckAmount = duck; return d; }

/** Both returns and the echo. */
SendDecision full (const char* t1, double db1, const char* t2, double db2, double echoDb, double echoMs, double duck)
{
    auto d = reverbs (t1, db1, t2, db2);
    d.delayOn = true;
    d.delaySendDb = echoDb;
    d.delayMs = echoMs;
    d.duckAmount = duck;
    return d;
}

INSTANTIATE_TEST_SUITE_P (Cases, SendEngineDecisionTest, ::testing::Values (
    DecisionCase { "PlateHall", typed ("plate", "hall"), false, 0, 1, 0.1f, 0.1f, 0.0f, -1, true, true },
    DecisionCase { "RoomPlate", typed ("room", "plate"), false, 2, 0, 0.1f, 0.1f, 0.0f, -1, true, true },
    DecisionCase { "CapitalHallIsPlate", typed ("Hall", "ROOM"), false, 0, 0, 0.1f, 0.1f, 0.0f, -1, true, true },
    DecisionCase { "LongerWordIsPlate", typed ("halls", "roomy"), false, 0, 0, 0.1f, 0.1f, 0.0f, -1, true, true },
    DecisionCase { "EmptyIsPlate", typed ("", "hal"), false, 0, 0, 0.1f, 0.1f, 0.0f, -1, true, true },
    DecisionCase { "MinusHundredIsSilentButActive", reverbs ("plate", -100.0), false, 0, 0, 0.0f, 0.0f, 0.0f, -1, true, true },
    DecisionCase { "JustAboveMinusHundred", reverbs ("plate", -99.0), false, 0, 0, 1.1220185e-5f, 0.0f, 0.0f, -1, true, true },
    DecisionCase { "UnityLevel", reverbs ("room", 0.0), false, 2, 0, 1.0f, 0.0f, 0.0f, -1, true, true },
    DecisionCase { "EchoOnly", echoOnly (-6.0, 250.0), false, 0, 0, 0.0f, 0.0f, 0.5011872f, 12000.0f, true, true },
    DecisionCase { "EchoZeroMsIsEightSamples", echoOnly (-6.0, 0.0), false, 0, 0, 0.0f, 0.0f, 0.5011872f, 8.0f, true, true },
    DecisionCase { "EchoTwoSecondsIsHalfASecond", echoOnly (-6.0, 2000.0), false, 0, 0, 0.0f, 0.0f, 0.5011872f, 24000.0f, true, true },
    DecisionCase { "EchoNotANumberIsEightSamples", echoOnly (-6.0, std::numeric_limits<double>::quiet_NaN()), false, 0, 0, 0.0f, 0.0f, 0.5011872f, 8.0f, true, true },
    DecisionCase { "EchoOffKeepsItsTime", [] { auto d = echoOnly (-6.0, 300.0); d.delayOn = false; return d; }(),
                   false, 0, 0, 0.0f, 0.0f, 0.0f, -1, false, false },
    DecisionCase { "AllOff", SendDecision {}, false, 0, 0, 0.0f, 0.0f, 0.0f, -1, false, false },
    DecisionCase { "AllOffButThrowArmed", SendDecision {}, true, 0, 0, 0.0f, 0.0f, 0.0f, -1, false, true },
    DecisionCase { "OffSwitchBeatsLevel", [] { auto d = reverbs ("hall", -10.0); d.reverbOn = false; return d; }(),
                   false, 1, 0, 0.0f, 0.0f, 0.0f, -1, false, false },
    DecisionCase { "NotANumberLevelIsSilent", [] { auto d = reverbs ("plate", -20.0); d.reverbSendDb = std::numeric_limits<double>::quiet_NaN(); return d; }(),
                   false, 0, 0, 0.0f, 0.0f, 0.0f, -1, true, true }),
    [] (const auto& info) { return std::string (info.param.name); });

struct DuckCase
{
    double given;
    float expected;
};

class SendEngineDuckAmountTest : public ::testing::TestWithParam<DuckCase> {};

TEST_P (SendEngineDuckAmountTest, ClampsTheDepth)
{
    SendEngine e;
    e.setDecision (withDuck (reverbs ("plate", -20.0), GetParam().given));
    EXPECT_FLOAT_EQ (e.duckAmount.load(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P (Depths, SendEngineDuckAmountTest, ::testing::Values (
    DuckCase { -0.5, 0.0f }, DuckCase { 0.0, 0.0f }, DuckCase { 0.4, 0.4f }, DuckCase { 1.0, 1.0f }, DuckCase { 1.7, 1.0f },
    DuckCase { std::numeric_limits<double>::quiet_NaN(), 0.0f }));

//==============================================================================
struct SlapCase
{
    double rate;
    float leftMs, rightMs, feedbackPct;
    float left, right, feedback;
};

class SendEngineSlapTest : public ::testing::TestWithParam<SlapCase> {};

TEST_P (SendEngineSlapTest, MapsTimesAndFeedback)
{
    const auto& c = GetParam();
    SendEngine e;
    e.prepare ({ c.rate, kBlock, 2 });
    e.setSlapStereo (c.leftMs, c.rightMs, c.feedbackPct);
    EXPECT_TRUE (e.stereoSlap.load());
    EXPECT_FLOAT_EQ (e.slapLeftSamples.load(), c.left);
    EXPECT_FLOAT_EQ (e.slapRightSamples.load(), c.right);
    EXPECT_FLOAT_EQ (e.slapFeedback.load(), c.feedback);
}

INSTANTIATE_TEST_SUITE_P (Cases, SendEngineSlapTest, ::testing::Values (
    SlapCase { 48000.0, 90.0f, 110.0f, 60.0f, 4320.0f, 5280.0f, 0.45f },
    SlapCase { 48000.0, 90.0f, 110.0f, 8.0f, 4320.0f, 5280.0f, 0.08f },
    SlapCase { 48000.0, 90.0f, 110.0f, -5.0f, 4320.0f, 5280.0f, 0.0f },
    SlapCase { 44100.0, 0.0f, 1000.0f, 45.0f, 8.0f, 22050.0f, 0.45f },
    SlapCase { 96000.0, 50.0f, 75.0f, 20.0f, 4800.0f, 7200.0f, 0.2f }));

TEST (SendEngine, SettersHoldTheirRanges)
{
    SendEngine e;
    e.prepare ({ 48000.0, kBlock, 2 });
    e.setDuckTimes (0.0f, 0.0f);
    EXPECT_FLOAT_EQ (e.duckAttackSec.load(), 0.0005f);
    EXPECT_FLOAT_EQ (e.duckReleaseSec.load(), 0.01f); // the tick's floor, above the attack floor
    EXPECT_NEAR (e.duckReleaseCoeff.load(), 1.0 - std::exp (-1.0 / (48000.0 * 0.01)), 1e-7);
    e.setDuckTimes (0.005f, 0.25f);
    EXPECT_NEAR (e.duckAttackCoeff.load(), 1.0 - std::exp (-1.0 / (48000.0 * 0.005)), 1e-7);

    e.setTailHighPassHz (5000.0f);
    EXPECT_FLOAT_EQ (e.tailHpfHz.load(), 1000.0f);
    e.setTailHighPassHz (3.0f);
    EXPECT_FLOAT_EQ (e.tailHpfHz.load(), 20.0f);
    e.setTailHighPassHz (300.0f);
    EXPECT_NEAR (e.tailHpfCoeff.load(), 1.0 - std::exp (-2.0 * M_PI * 300.0 / 48000.0), 1e-7);

    e.setPreDelayMs (-3.0f, 80.0f);
    EXPECT_FLOAT_EQ (e.preDelayMs[0].load(), 0.0f);
    EXPECT_FLOAT_EQ (e.preDelayMs[1].load(), 45.0f);

    e.setCharacterOverride (1, 2.0f, -1.0f, 0.5f);
    EXPECT_TRUE (e.reverb.custom[1].load() && e.reverb2.custom[1].load());
    EXPECT_FLOAT_EQ (e.reverb2.roomSize[1].load(), 1.0f);
    EXPECT_FLOAT_EQ (e.reverb2.damping[1].load(), 0.0f);
    EXPECT_FLOAT_EQ (e.reverb2.width[1].load(), 0.5f);
    EXPECT_FALSE (e.reverb.custom[0].load() || e.reverb.custom[2].load());
    const auto hall = e.reverb.parametersFor (1);
    EXPECT_FLOAT_EQ (hall.roomSize, 1.0f);
    EXPECT_FLOAT_EQ (hall.wetLevel, 1.0f);
    EXPECT_FLOAT_EQ (hall.dryLevel, 0.0f);
    EXPECT_FLOAT_EQ (hall.freezeMode, 0.0f);
    const auto room = e.reverb.parametersFor (2);
    EXPECT_FLOAT_EQ (room.roomSize, 0.45f);
    EXPECT_FLOAT_EQ (room.damping, 0.55f);
    EXPECT_FLOAT_EQ (room.width, 0.85f);
    EXPECT_FLOAT_EQ (e.reverb.parametersFor (7).roomSize, 0.7f); // any other index is plate
}

TEST (SendEngine, RateOfZeroIsTakenAs44100)
{
    SendEngine e;
    e.prepare ({ 0.0, kBlock, 2 });
    EXPECT_DOUBLE_EQ (e.getSampleRate(), 44100.0);
    EXPECT_FLOAT_EQ (e.echoSamples.load(), 4851.0f); // 110 ms
    EXPECT_FLOAT_EQ (e.preDelaySamplesInUse (0), 970.2f); // 22 ms
    EXPECT_EQ (e.getLatencySamples(), 0);
}

//==============================================================================
// Pre-delay, measured by impulse: the return with a pre-delay of P samples is the return with
// none, moved by exactly P samples; with none it starts where the framework reverb's shortest
// comb first speaks.

struct PreDelayCase
{
    double rate;
    double delaySamples; ///< may be fractional
};

class SendEnginePreDelayTest : public ::testing::TestWithParam<PreDelayCase> {};

TEST_P (SendEnginePreDelayTest, ShiftsTheReturnBySamples)
{
    const auto& c = GetParam();
    const int n = (int) (0.25 * c.rate);
    const auto in = qvtest::bufferOf (qvtest::impulse ((size_t) n, 0, 0.5), 2);

    SendEngine none, delayed;
    setUp (none, reverbs ("plate", 0.0), c.rate, 2, 0.0f);
    setUp (delayed, reverbs ("plate", 0.0), c.rate, 2, (float) (c.delaySamples * 1000.0 / c.rate));
    const auto base = render (none, in);
    const auto moved = render (delayed, in);

    for (int ch = 0; ch < 2; ++ch)
    {
        const auto w0 = added (base, in, ch);
        const auto wp = added (moved, in, ch);
        EXPECT_EQ (firstNonZero (w0), shortestComb (c.rate, ch == 1)) << "channel " << ch;

        const int whole = (int) std::floor (c.delaySamples);
        const float frac = (float) (c.delaySamples - whole);
        double worst = 0.0;
        for (int i = whole + 1; i < n; ++i)
        {
            const float expected = (1.0f - frac) * w0[(size_t) (i - whole)] + frac * w0[(size_t) (i - whole - 1)];
            worst = std::max (worst, (double) std::abs (wp[(size_t) i] - expected));
        }
        EXPECT_LT (worst, 1e-5) << "channel " << ch; // linear interpolation in float
        if (frac == 0.0f)
        {
            EXPECT_EQ (firstNonZero (wp), whole + shortestComb (c.rate, ch == 1)) << "channel " << ch;
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Rates, SendEnginePreDelayTest, ::testing::Values (
    PreDelayCase { 44100.0, 0.0 }, PreDelayCase { 48000.0, 0.0 }, PreDelayCase { 96000.0, 0.0 },
    PreDelayCase { 48000.0, 1.0 }, PreDelayCase { 48000.0, 0.5 }, PreDelayCase { 48000.0, 0.25 },
    PreDelayCase { 44100.0, 441.0 }, PreDelayCase { 48000.0, 1056.0 }, PreDelayCase { 96000.0, 1920.0 },
    PreDelayCase { 44100.0, 1764.0 }, PreDelayCase { 48000.0, 2160.0 }, PreDelayCase { 96000.0, 4320.0 },
    PreDelayCase { 48000.0, 777.3 }));

TEST (SendEngine, PreDelayChangeCrossFadesWithoutAStep)
{
    // A steady tone into the return: moving the pre-delay by 20 ms at once would jump between
    // two unrelated points of the tone; the cross-fade keeps every step within the tone's own.
    // The room has built up fully (3 s) before the change.
    const double rate = 48000.0;
    const int n = 6 * 48000, changeAt = 560 * kBlock;
    const auto in = qvtest::bufferOf (qvtest::sine (997.0, rate, (size_t) n, 0.5), 2);
    SendEngine e;
    setUp (e, reverbs ("room", 0.0), rate, 2, 5.0f);
    auto out = in;
    for (int pos = 0; pos < n; pos += kBlock)
    {
        if (pos == changeAt)
            e.setPreDelayMs (25.5f, 25.5f); // the tone's phase moves by 0.44 of a cycle
        juce::dsp::AudioBlock<float> block (out.getArrayOfWritePointers(), 2, (size_t) pos, (size_t) std::min (kBlock, n - pos));
        e.process (block);
    }
    EXPECT_FLOAT_EQ (e.preDelaySamplesInUse (0), 1224.0f);
    // The room answers the tone's new phase with a transient of its own (old and new
    // excitation beat for a while), but a jump in its input would also spread energy far above
    // the tone. The second difference sees that: 0.017 of the amplitude for this tone, the full
    // size of a jump for a click.
    const auto largestCurvature = [&out] (int ch, int from, int to) {
        double worst = 0.0;
        for (int i = std::max (from, 2); i < to; ++i)
            worst = std::max (worst, (double) std::abs (out.getSample (ch, i) - 2.0f * out.getSample (ch, i - 1) + out.getSample (ch, i - 2)));
        return worst;
    };
    for (int ch = 0; ch < 2; ++ch)
    {
        const double steady = std::max (largestCurvature (ch, changeAt - 4800, changeAt), largestCurvature (ch, n - 4800, n));
        // Measured: 1.8x with the cross-fade (the room's own transient), 5.7x to 10.8x when the
        // read jumps to the new delay at once.
        EXPECT_LT (largestCurvature (ch, changeAt, changeAt + 48000), 2.5 * steady) << "channel " << ch;
    }
}

//==============================================================================
// Echo and slap times by impulse at three rates.

struct EchoCase
{
    double rate;
    double ms;
    int firstEchoAt; ///< samples
};

class SendEngineEchoTest : public ::testing::TestWithParam<EchoCase> {};

TEST_P (SendEngineEchoTest, RepeatsAtTheDecidedTime)
{
    const auto& c = GetParam();
    SendEngine e;
    setUp (e, echoOnly (-6.0, c.ms), c.rate, 2);
    const int n = 3 * c.firstEchoAt + 64;
    const auto in = qvtest::bufferOf (qvtest::impulse ((size_t) n, 0, 1.0), 2);
    const auto out = render (e, in);
    const float g = std::pow (10.0f, -6.0f / 20.0f);
    for (int ch = 0; ch < 2; ++ch)
    {
        const auto w = added (out, in, ch);
        EXPECT_EQ (firstNonZero (w), c.firstEchoAt);
        EXPECT_NEAR (w[(size_t) c.firstEchoAt], g, 1e-6);
        EXPECT_NEAR (w[(size_t) (2 * c.firstEchoAt)], g * 0.18f, 1e-6); // the plain echo's feedback
        EXPECT_NEAR (w[(size_t) (3 * c.firstEchoAt)], g * 0.18f * 0.18f, 1e-6);
        double between = 0.0;
        for (int i = c.firstEchoAt + 1; i < 2 * c.firstEchoAt; ++i)
            between = std::max (between, (double) std::abs (w[(size_t) i]));
        EXPECT_EQ (between, 0.0);
    }
}

INSTANTIATE_TEST_SUITE_P (Rates, SendEngineEchoTest, ::testing::Values (
    EchoCase { 44100.0, 250.0, 11025 }, EchoCase { 48000.0, 250.0, 12000 }, EchoCase { 96000.0, 250.0, 24000 },
    EchoCase { 48000.0, 110.0, 5280 }, EchoCase { 48000.0, 0.0, 8 }, EchoCase { 44100.0, 500.0, 22050 },
    EchoCase { 48000.0, 900.0, 24000 }));

TEST (SendEngine, StereoSlapUsesLeftAndRightTimesAndTheThirdChannelTheRight)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        SendEngine e;
        setUp (e, echoOnly (0.0, 110.0), rate, 3);
        e.setSlapStereo (90.0f, 110.0f, 30.0f);
        const int left = (int) std::lround (0.09 * rate), right = (int) std::lround (0.11 * rate);
        const auto in = qvtest::bufferOf (qvtest::impulse ((size_t) (2 * right + 64), 0, 1.0), 3);
        const auto out = render (e, in);
        EXPECT_EQ (firstNonZero (added (out, in, 0)), left) << rate;
        EXPECT_EQ (firstNonZero (added (out, in, 1)), right) << rate;
        EXPECT_EQ (firstNonZero (added (out, in, 2)), right) << rate;
        EXPECT_NEAR (added (out, in, 0)[(size_t) (2 * left)], 0.3f, 1e-6) << rate; // feedback 30 %
    }
}

TEST (SendEngine, SlapOffLeavesTheEchoAtItsOwnTime)
{
    // Reading the slap used to move the line's own delay, so the slap time lingered once the
    // slap was switched off. Each read keeps its own delay now. Two engines with the same
    // history, one of them given an impulse: the echo is linear, so their difference is the
    // impulse's echo alone.
    const double rate = 48000.0;
    SendEngine a, b;
    const auto noise = qvtest::bufferOf (qvtest::whiteNoise (24000, 0.3, 5), 2);
    for (SendEngine* e : { &a, &b })
    {
        setUp (*e, echoOnly (0.0, 250.0), rate, 2);
        e->setSlapStereo (90.0f, 110.0f, 0.0f);
        render (*e, noise);
        e->stereoSlap = false;
        render (*e, silence (2, 6000));
    }
    const auto in = qvtest::bufferOf (qvtest::impulse ((size_t) 13000, 0, 1.0), 2);
    const auto withImpulse = render (a, in), without = render (b, silence (2, 13000));
    for (int ch = 0; ch < 2; ++ch)
    {
        auto echo = added (withImpulse, without, ch);
        echo[0] -= 1.0f; // the impulse itself, dry
        EXPECT_EQ (firstNonZero (echo), 12000) << ch;
    }
}

TEST (SendEngine, PrepareSetsTheEchoTo110MsUntilTheNextDecision)
{
    const double rate = 48000.0;
    const auto in = qvtest::bufferOf (qvtest::impulse ((size_t) 14000, 0, 1.0), 2);
    SendEngine e;
    e.setDecision (echoOnly (0.0, 250.0));
    e.prepare ({ rate, kBlock, 2 });
    EXPECT_EQ (firstNonZero (added (render (e, in), in, 0)), 5280);

    SendEngine next;
    next.setDecision (echoOnly (0.0, 250.0));
    next.prepare ({ rate, kBlock, 2 });
    next.setDecision (echoOnly (0.0, 250.0));
    EXPECT_EQ (firstNonZero (added (render (next, in), in, 0)), 12000);
}

TEST (SendEngine, EchoTimeChangeCrossFadesWithoutAStep)
{
    const double rate = 48000.0;
    const int n = 72000;
    const auto in = qvtest::bufferOf (qvtest::sine (440.0, rate, (size_t) n, 0.5), 2);
    SendEngine e;
    setUp (e, echoOnly (-3.0, 110.0), rate, 2);
    auto out = in;
    for (int pos = 0, k = 0; pos < n; pos += kBlock, ++k)
    {
        if (k == 150)
            e.setDecision (echoOnly (-3.0, 173.0));
        juce::dsp::AudioBlock<float> block (out.getArrayOfWritePointers(), 2, (size_t) pos, (size_t) std::min (kBlock, n - pos));
        e.process (block);
    }
    EXPECT_NEAR (e.echoSamplesInUse(), 173.0f * 48.0f, 1e-3);
    // At 440 Hz the 110 ms echo nearly cancels the tone and the 173 ms one adds to it: the
    // steady levels differ, and the change may pass between them but never beyond.
    for (int ch = 0; ch < 2; ++ch)
    {
        const double steady = std::max (qvtest::largestStep (out, ch, 20000, 38400), qvtest::largestStep (out, ch, 60000, n));
        EXPECT_LT (qvtest::largestStep (out, ch, 38400, 60000), 1.05 * steady) << ch;
    }
}

//==============================================================================
// Changes heard as clicks: a quiet band (5-16 kHz, where a 110 Hz tone and its reverb hold
// almost nothing) measured in the worst 10 ms frame around a change, for the same change at
// 32, 64 and 512-sample blocks. A change ramps over a fixed time whatever the block, so small
// blocks are no louder there than large ones, and all stay under -70 dBFS. Ramps of one block
// left -79 to -88 dBFS at 32-sample blocks on this tone where 512-sample blocks left -84 to
// -107; a step of the echo's feedback when the slap came on left -84 at any block size.

namespace
{
    /** Worst frame of 512 samples (Hann, hop 256) of x[from, to) between 5 and 16 kHz, dBFS. */
    double worstQuietBandDb (const std::vector<float>& x, size_t from, size_t to, double rate)
    {
        return qvtest::bandLevelDb (x, from, to, rate, 5000.0, 16000.0, true, 9);
    }

    struct ClickCase
    {
        const char* name;
        std::function<void (SendEngine&)> before, change;
    };

    const ClickCase kClickCases[] = {
        { "return_level_up",
          [] (SendEngine& e) { e.setDecision (reverbs ("plate", -30.0)); },
          [] (SendEngine& e) { e.setDecision (reverbs ("plate", -6.0)); } },
        { "echo_time",
          [] (SendEngine& e) { e.setDecision (echoOnly (-6.0, 200.0)); },
          [] (SendEngine& e) { e.setDecision (echoOnly (-6.0, 350.0)); } },
        { "stereo_slap_on",
          [] (SendEngine& e) { e.setDecision (echoOnly (-6.0, 200.0)); },
          [] (SendEngine& e) { e.setSlapStereo (90.0f, 130.0f, 20.0f); } },
        { "wet_trim_down",
          [] (SendEngine& e) { e.setDecision (reverbs ("hall", -6.0)); },
          [] (SendEngine& e) { e.wetTrim = 0.1f; } },
    };

    /** The quiet band's worst frame from 50 ms before to 300 ms after a change made 2 s in. */
    double clickDb (const ClickCase& c, int block)
    {
        constexpr double rate = 48000.0;
        const int n = (int) (3.0 * rate), at = (int) (2.0 * rate);
        const auto in = qvtest::bufferOf (qvtest::sine (110.0, rate, (size_t) n, 0.25), 2);
        SendEngine e;
        e.prepare ({ rate, (juce::uint32) block, 2 });
        c.before (e);
        e.setTailHighPassHz (20.0f);
        e.reset();
        auto out = in;
        for (int pos = 0; pos < n; pos += block)
        {
            if (pos <= at && pos + block > at)
                c.change (e);
            juce::dsp::AudioBlock<float> b (out.getArrayOfWritePointers(), 2, (size_t) pos, (size_t) std::min (block, n - pos));
            e.process (b);
        }
        const auto y = qvtest::channelOf (out, 0);
        return worstQuietBandDb (y, (size_t) (at - 0.05 * rate), (size_t) (at + 0.3 * rate), rate);
    }
}

class SendEngineClicks : public ::testing::TestWithParam<ClickCase> {};

TEST_P (SendEngineClicks, ChangeRampsOverAFixedTimeAtAnyBlockSize)
{
    const auto& c = GetParam();
    const double at32 = clickDb (c, 32), at64 = clickDb (c, 64), at512 = clickDb (c, 512);
    std::printf ("[send click] %s: quiet band %.1f / %.1f / %.1f dBFS at 32 / 64 / 512-sample blocks\n", c.name, at32, at64, at512);
    EXPECT_LT (at32, -70.0);
    EXPECT_LT (at64, -70.0);
    EXPECT_LT (at512, -70.0);
    // No louder at small blocks than at large ones (by 3 dB), unless both are under -90 dBFS.
    EXPECT_LT (at32, std::max (at512 + 3.0, -90.0));
    EXPECT_LT (at64, std::max (at512 + 3.0, -90.0));
}

INSTANTIATE_TEST_SUITE_P (Changes, SendEngineClicks, ::testing::ValuesIn (kClickCases),
                          [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
// Delay throw.

TEST (SendEngine, ThrowBoostIsHeldWithinTwelveDbAndGlides)
{
    const double rate = 48000.0;
    SendEngine e;
    setUp (e, SendDecision {}, rate, 2);
    e.setThrowArmed (true);
    e.throwDb = 20.0f;       // heard as +12 dB
    const int echoAt = 5280; // the echo line's 110 ms after prepare
    const int impulseAt = 20000;
    const auto in = qvtest::bufferOf (qvtest::impulse ((size_t) (impulseAt + echoAt + 10), impulseAt, 1.0), 2);
    const auto out = render (e, in);
    const auto w = added (out, in, 0);
    const double glide = std::pow (1.0 - 0.002, impulseAt + echoAt + 1); // share of the way still to go
    EXPECT_NEAR (w[(size_t) (impulseAt + echoAt)], std::pow (10.0, 0.6) * (1.0 - glide), 1e-3);
    EXPECT_TRUE (e.throwLatch.load());

    // Closing the throw lets its gain die away; the latch lets go once it has.
    e.throwDb = -120.0f;
    render (e, silence (2, 12000));
    EXPECT_FALSE (e.throwLatch.load());
}

TEST (SendEngine, ThrowAtMinus39DbIsNoThrow)
{
    SendEngine e;
    setUp (e, SendDecision {}, 48000.0, 2);
    e.setThrowArmed (true);
    e.throwDb = -39.0f;
    const auto in = qvtest::bufferOf (qvtest::whiteNoise (24000, 0.5, 9), 2);
    const auto out = render (e, in);
    for (int ch = 0; ch < 2; ++ch)
        EXPECT_EQ (firstNonZero (added (out, in, ch)), -1);
    EXPECT_FALSE (e.throwLatch.load());
}

struct ThrowCase
{
    float throwDb;
    double heardGain; ///< settled echo gain of the throw alone
};

class SendEngineThrowTest : public ::testing::TestWithParam<ThrowCase> {};

TEST_P (SendEngineThrowTest, BoostIsHeardWithinItsRange)
{
    const auto& c = GetParam();
    SendEngine e;
    setUp (e, SendDecision {}, 48000.0, 2);
    e.setThrowArmed (true);
    e.throwDb = c.throwDb;
    render (e, silence (2, 24000)); // the glide settles (0.002 per sample)
    const auto in = qvtest::bufferOf (qvtest::impulse (5400, 0, 1.0), 2);
    const auto w = added (render (e, in), in, 0);
    EXPECT_NEAR (w[5280], c.heardGain, 1e-4 * std::max (1.0, c.heardGain)) << c.throwDb;
}

INSTANTIATE_TEST_SUITE_P (Boosts, SendEngineThrowTest, ::testing::Values (
    ThrowCase { -120.0f, 0.0 }, ThrowCase { -39.0f, 0.0 }, ThrowCase { -38.0f, 0.012589 }, ThrowCase { -6.0f, 0.501187 },
    ThrowCase { 0.0f, 1.0 }, ThrowCase { 9.0f, 2.818383 }, ThrowCase { 12.0f, 3.981072 }, ThrowCase { 20.0f, 3.981072 }));

//==============================================================================
// Realistic material.

TEST (SendEngine, DuckHoldsTheReturnsDownUnderSpeechAndLetsThemUpInThePauses)
{
    const double rate = 48000.0;
    auto voice = qvtest::spokenTake ({ "the space opens up between the lines", "and closes again while I speak" }, rate, 1.2);
    ASSERT_FALSE (voice.empty()) << "espeak-ng and sox are needed for this test";
    const double peak = qvtest::peak (voice);
    for (auto& x : voice)
        x *= (float) (0.9 / peak); // a vocal track peaking near full scale
    const auto in = qvtest::bufferOf (voice, 2);
    SendEngine plain, ducked;
    setUp (plain, reverbs ("plate", -6.0), rate, 2);
    setUp (ducked, withDuck (reverbs ("plate", -6.0), 0.8), rate, 2);
    const auto wp = added (render (plain, in), in, 0);
    const auto wd = added (render (ducked, in), in, 0);

    // 20 ms windows: speaking where the voice's own level is within 20 dB of its loudest,
    // resting where it has been silent for at least 600 ms (more than twice the release).
    const int win = 960;
    double loudest = 0.0;
    std::vector<double> level;
    for (size_t start = 0; start + (size_t) win <= voice.size(); start += (size_t) win)
    {
        level.push_back (qvtest::rms (std::vector<float> (voice.begin() + (long) start, voice.begin() + (long) start + win)));
        loudest = std::max (loudest, level.back());
    }
    double speakPlain = 0.0, speakDucked = 0.0, restPlain = 0.0, restDucked = 0.0;
    int silentFor = 0;
    for (size_t k = 0; k < level.size(); ++k)
    {
        silentFor = level[k] < 1.0e-4 ? silentFor + win : 0;
        double ep = 0.0, ed = 0.0;
        for (size_t i = k * (size_t) win; i < (k + 1) * (size_t) win; ++i)
        {
            ep += (double) wp[i] * wp[i];
            ed += (double) wd[i] * wd[i];
        }
        if (level[k] > 0.1 * loudest)
        {
            speakPlain += ep;
            speakDucked += ed;
        }
        else if (silentFor >= (int) (0.6 * rate))
        {
            restPlain += ep;
            restDucked += ed;
        }
    }
    ASSERT_GT (speakPlain, 0.0);
    ASSERT_GT (restPlain, 0.0);
    EXPECT_LT (10.0 * std::log10 (speakDucked / speakPlain), -1.5);   // held down while speaking
    EXPECT_GT (10.0 * std::log10 (restDucked / restPlain), -0.5);     // back up in the pauses
}

TEST (SendEngine, DrumTailDecaysLikeTheImpulseResponse)
{
    // A snare hit's return and the return's impulse response fall at the same rate: the
    // reverb is the same on real material as on an impulse.
    const double rate = 48000.0;
    auto hit = qvtest::material::snare (rate, 1.0, 120.0); // one hit, on beat 2 at 0.5 s
    hit.resize ((size_t) (6 * rate), 0.0f);
    const auto in = qvtest::bufferOf (hit, 2);
    const auto impulse = qvtest::bufferOf (qvtest::impulse (hit.size(), 0, 1.0), 2);
    SendEngine a, b;
    setUp (a, reverbs ("hall", 0.0), rate, 2);
    setUp (b, reverbs ("hall", 0.0), rate, 2);
    // Compared within one octave: the snare's 190 Hz body rings in the combs' lows, which
    // decay more slowly than the impulse's broadband average.
    const auto snareTail = qvtest::reverb::octaveBand (added (render (a, in), in, 0), rate, 700.0);
    const auto ir = qvtest::reverb::octaveBand (added (render (b, impulse), impulse, 0), rate, 700.0);
    const double t60Snare = qvtest::reverb::decayTimeSec (snareTail, rate, -10.0, -40.0);
    const double t60Ir = qvtest::reverb::decayTimeSec (ir, rate, -10.0, -40.0);
    EXPECT_NEAR (t60Snare / t60Ir, 1.0, 0.1) << t60Snare << " s against " << t60Ir << " s";
}

//==============================================================================
// Tail high-pass: the return with corner f divided by the return with the lowest corner is
// the filter alone, compared with the analogue first-order high-pass.

struct CornerCase
{
    double rate;
    double cornerHz;
};

class SendEngineTailHighPassTest : public ::testing::TestWithParam<CornerCase> {};

TEST_P (SendEngineTailHighPassTest, MatchesAFirstOrderHighPass)
{
    const auto& c = GetParam();
    const int n = (int) (1.5 * c.rate);
    const auto in = qvtest::bufferOf (qvtest::impulse ((size_t) n, 0, 1.0), 2);
    SendEngine wide, cut;
    setUp (wide, reverbs ("room", 0.0), c.rate, 2, 0.0f, 20.0f);
    setUp (cut, reverbs ("room", 0.0), c.rate, 2, 0.0f, (float) c.cornerHz);
    const auto w20 = added (render (wide, in), in, 0);
    const auto wc = added (render (cut, in), in, 0);

    // The one-pole residue y = x - lp, lp += (x - lp) c, has H(z) = (1 - c)(1 - 1/z) / (1 - (1 - c)/z).
    // Up to a few hundred hertz it is the analogue first-order high-pass; higher corners keep a
    // passband loss of their own (0.56 dB at 1 kHz and 48 kHz), which the analogue curve lacks.
    const auto digitalDb = [&c] (double f, double fc) {
        const double k = 1.0 - std::exp (-2.0 * M_PI * fc / c.rate);
        const std::complex<double> zi = std::polar (1.0, -2.0 * M_PI * f / c.rate);
        return 20.0 * std::log10 (std::abs ((1.0 - k) * (1.0 - zi) / (1.0 - (1.0 - k) * zi)));
    };
    const auto analogueDb = [] (double f, double fc) { return -10.0 * std::log10 (1.0 + (fc * fc) / (f * f)); };
    for (double f : { c.cornerHz / 4.0, c.cornerHz / 2.0, c.cornerHz, 2.0 * c.cornerHz, 4.0 * c.cornerHz })
    {
        const double measured = qvtest::magnitudeDbAt (wc, f, c.rate) - qvtest::magnitudeDbAt (w20, f, c.rate);
        EXPECT_NEAR (measured, digitalDb (f, c.cornerHz) - digitalDb (f, 20.0), 0.02) << "at " << f << " Hz";
        if (c.cornerHz <= 300.0)
        {
            EXPECT_NEAR (measured, analogueDb (f, c.cornerHz) - analogueDb (f, 20.0), 0.25) << "at " << f << " Hz";
        }
    }
    EXPECT_NEAR (digitalDb (c.cornerHz, c.cornerHz) - digitalDb (c.cornerHz, 20.0),
                 c.cornerHz <= 300.0 ? -3.0 : -3.6, 0.2); // the corner
}

INSTANTIATE_TEST_SUITE_P (Corners, SendEngineTailHighPassTest, ::testing::Values (
    CornerCase { 48000.0, 300.0 }, CornerCase { 48000.0, 100.0 }, CornerCase { 48000.0, 1000.0 },
    CornerCase { 44100.0, 300.0 }, CornerCase { 96000.0, 300.0 }));

//==============================================================================
// Duck: the ducked return divided by the unducked one is the duck gain alone; its depth and
// its attack and release times against an analogue RC envelope.

TEST (SendEngine, DuckDepthAndTimesFollowAnRcEnvelope)
{
    // Quiet, loud, quiet again, at a constant peak in each part (a Nyquist-rate square), so
    // the duck's envelope is a plain RC charge and discharge between the two levels.
    const double rate = 48000.0;
    const int loudFrom = 24000, loudTo = 48000, n = 96000;
    const float quiet = 0.05f, loud = 0.8f, depth = 0.5f;
    juce::AudioBuffer<float> in (2, n);
    for (int i = 0; i < n; ++i)
        for (int ch = 0; ch < 2; ++ch)
        {
            const float level = i >= loudFrom && i < loudTo ? loud : quiet;
            in.setSample (ch, i, (i & 1) != 0 ? -level : level);
        }

    SendEngine plain, ducked;
    setUp (plain, reverbs ("plate", 0.0), rate, 2);
    setUp (ducked, withDuck (reverbs ("plate", 0.0), depth), rate, 2);
    const auto wp = added (render (plain, in), in, 0);
    const auto wd = added (render (ducked, in), in, 0);

    // The duck gain at sample i: the ducked return over the plain one (near i, where the plain
    // one is clearly audible).
    const auto gainAt = [&] (int i) {
        for (int k = i; k < i + 64; ++k)
            if (std::abs (wp[(size_t) k]) > 1.0e-4)
                return (double) wd[(size_t) k] / wp[(size_t) k];
        return std::numeric_limits<double>::quiet_NaN();
    };
    const auto rcGain = [&] (double from, double to, double t, double tau) {
        return 1.0 - depth * (to + (from - to) * std::exp (-t / tau));
    };
    EXPECT_NEAR (gainAt (loudFrom - 200), 1.0 - depth * quiet, 1e-3);
    EXPECT_NEAR (gainAt (loudTo - 200), 1.0 - depth * loud, 1e-3);                              // depth
    EXPECT_NEAR (gainAt (loudFrom + 240), rcGain (quiet, loud, 240.0, 0.005 * rate), 0.005);     // attack 5 ms
    EXPECT_NEAR (gainAt (loudFrom + 720), rcGain (quiet, loud, 720.0, 0.005 * rate), 0.005);
    EXPECT_NEAR (gainAt (loudTo + 12000), rcGain (loud, quiet, 12000.0, 0.25 * rate), 0.005);    // release 250 ms
    EXPECT_NEAR (gainAt (loudTo + 36000), rcGain (loud, quiet, 36000.0, 0.25 * rate), 0.005);
}

TEST (SendEngine, FullDuckUnderFullScaleSilencesTheReturns)
{
    juce::AudioBuffer<float> in (2, 48000);
    for (int i = 0; i < in.getNumSamples(); ++i)
        for (int ch = 0; ch < 2; ++ch)
            in.setSample (ch, i, (i & 1) != 0 ? -1.0f : 1.0f);
    SendEngine plain, ducked;
    setUp (plain, reverbs ("hall", 0.0, "room", 0.0), 48000.0, 2);
    setUp (ducked, withDuck (reverbs ("hall", 0.0, "room", 0.0), 1.0), 48000.0, 2);
    const auto wp = added (render (plain, in), in, 0);
    const auto wd = added (render (ducked, in), in, 0);
    double open = 0.0, closed = 0.0;
    for (int i = 24000; i < 48000; ++i)
    {
        open += (double) wp[(size_t) i] * wp[(size_t) i];
        closed += (double) wd[(size_t) i] * wd[(size_t) i];
    }
    EXPECT_LT (10.0 * std::log10 (closed / open), -100.0);
}

TEST (SendEngine, TinyDuckAmountDoesNotDuck)
{
    const auto in = qvtest::bufferOf (qvtest::whiteNoise (24000, 0.9, 4), 2);
    SendEngine plain, tiny;
    setUp (plain, reverbs ("plate", -6.0), 48000.0, 2);
    setUp (tiny, withDuck (reverbs ("plate", -6.0), 0.001), 48000.0, 2);
    const auto a = render (plain, in), b = render (tiny, in);
    for (int ch = 0; ch < 2; ++ch)
        EXPECT_EQ (std::memcmp (a.getReadPointer (ch), b.getReadPointer (ch), sizeof (float) * 24000), 0);
}

//==============================================================================
// Decay: the framework reverb's low-frequency decay against the published comb-and-allpass
// model of it. The damping filter has unity gain at DC, so below 100 Hz the combs decay at
// their plain loop gain.

std::vector<float> lowPassTwice (const std::vector<float>& x, double rate, double cornerHz)
{
    const double c = 1.0 - std::exp (-2.0 * M_PI * cornerHz / rate);
    std::vector<float> y (x.size());
    double a = 0.0, b = 0.0;
    for (size_t i = 0; i < x.size(); ++i)
    {
        a += (x[i] - a) * c;
        b += (a - b) * c;
        y[i] = (float) b;
    }
    return y;
}

/** Schroeder and Moorer's reverberator as the framework's reverb builds it, in double
    precision and without damping: eight parallel feedback combs (loop gain 0.28 x room size +
    0.7, lengths tuned at 44.1 kHz and scaled to the rate) into four series allpasses (gain 0.5).
    An impulse response of `samples` samples, left channel. */
std::vector<float> combModel (double rate, float roomSize, int samples)
{
    static const int combTunings[] = { 1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617 };
    static const int allpassTunings[] = { 556, 441, 341, 225 };
    const double g = roomSize * 0.28 + 0.7;
    std::vector<double> h ((size_t) samples, 0.0);
    for (int tuning : combTunings)
    {
        const int length = ((int) rate * tuning) / 44100;
        double a = 1.0;
        for (int k = length; k < samples; k += length, a *= g)
            h[(size_t) k] += a;
    }
    for (int tuning : allpassTunings)
    {
        const size_t length = (size_t) (((int) rate * tuning) / 44100);
        std::vector<double> buffer (length, 0.0);
        size_t index = 0;
        for (auto& x : h)
        {
            const double delayed = buffer[index];
            buffer[index] = x + 0.5 * delayed;
            x = delayed - x;
            index = (index + 1) % length;
        }
    }
    return std::vector<float> (h.begin(), h.end());
}

struct DecayCase
{
    const char* type;
    float roomSize;
    double rate;
};

class SendEngineDecayTest : public ::testing::TestWithParam<DecayCase> {};

TEST_P (SendEngineDecayTest, LowFrequencyDecayMatchesTheCombModel)
{
    const auto& c = GetParam();
    const int n = (int) (8.0 * c.rate);
    const auto in = qvtest::bufferOf (qvtest::impulse ((size_t) n, 0, 1.0), 2);
    SendEngine e;
    setUp (e, reverbs (c.type, 0.0), c.rate, 2);
    const auto wet = lowPassTwice (added (render (e, in, 4096), in, 0), c.rate, 80.0);
    const auto model = lowPassTwice (combModel (c.rate, c.roomSize, n), c.rate, 80.0);
    const double measured = qvtest::reverb::decayTimeSec (wet, c.rate);
    const double expected = qvtest::reverb::decayTimeSec (model, c.rate);
    ASSERT_TRUE (std::isfinite (measured) && std::isfinite (expected));
    EXPECT_NEAR (measured / expected, 1.0, 0.1) << "T60 " << measured << " s, combs " << expected << " s";
}

INSTANTIATE_TEST_SUITE_P (Characters, SendEngineDecayTest, ::testing::Values (
    DecayCase { "plate", 0.7f, 48000.0 }, DecayCase { "hall", 0.85f, 48000.0 }, DecayCase { "room", 0.45f, 48000.0 },
    DecayCase { "plate", 0.7f, 44100.0 }, DecayCase { "plate", 0.7f, 96000.0 }));

TEST (SendEngine, CharacterOverrideReachesTheReturnAtTheNextBlock)
{
    // A hall made as short as a small room: its decay follows the override, taken by the
    // audio side through the change flag.
    const double rate = 48000.0;
    const int n = (int) (6.0 * rate);
    const auto in = qvtest::bufferOf (qvtest::impulse ((size_t) n, 0, 1.0), 2);
    SendEngine e;
    setUp (e, reverbs ("hall", 0.0), rate, 2);
    e.setCharacterOverride (1, 0.2f, 0.5f, 1.0f);
    render (e, silence (2, kBlock));
    EXPECT_FLOAT_EQ (e.reverb.reverb.getParameters().roomSize, 0.2f);
    render (e, silence (2, 4800)); // the framework's 10 ms smoothing
    const auto wet = lowPassTwice (added (render (e, in, 4096), in, 0), rate, 80.0);
    const double expected = qvtest::reverb::decayTimeSec (lowPassTwice (combModel (rate, 0.2f, n), rate, 80.0), rate);
    EXPECT_NEAR (qvtest::reverb::decayTimeSec (wet, rate) / expected, 1.0, 0.1);
}

//==============================================================================
// Channels.

TEST (SendEngine, StereoWidthSetsTheCorrelationOfTheReturn)
{
    const double rate = 48000.0;
    const int n = 96000;
    const auto in = qvtest::bufferOf (qvtest::whiteNoise ((size_t) n, 0.3, 21), 2);
    const auto correlationFor = [&] (int character, float width) {
        SendEngine e;
        setUp (e, reverbs (character == 2 ? "room" : "plate", 0.0), rate, 2);
        if (width >= 0.0f)
        {
            e.setCharacterOverride (character, 0.7f, 0.4f, width);
            e.reset();
        }
        const auto out = render (e, in);
        const auto l = added (out, in, 0), r = added (out, in, 1);
        return qvtest::reverb::correlation (l.data() + 24000, r.data() + 24000, (size_t) n - 24000);
    };
    const double mono = correlationFor (0, 0.0f);
    const double room = correlationFor (2, -1.0f); // built-in width 0.85
    const double plate = correlationFor (0, -1.0f); // built-in width 1
    EXPECT_NEAR (mono, 1.0, 1e-6);
    EXPECT_LT (std::abs (plate), 0.2);
    EXPECT_GT (room, plate + 0.05);
    EXPECT_LT (room, 0.6);
}

TEST (SendEngine, MonoBlockOnAStereoEngineIsTheMonoReverbOfThatChannel)
{
    const double rate = 48000.0;
    const auto in = qvtest::bufferOf (qvtest::whiteNoise (24000, 0.4, 8), 1);
    SendEngine stereo, mono;
    setUp (stereo, reverbs ("plate", -6.0, "hall", -10.0), rate, 2, 12.0f);
    setUp (mono, reverbs ("plate", -6.0, "hall", -10.0), rate, 1, 12.0f);
    const auto a = render (stereo, in), b = render (mono, in);
    EXPECT_EQ (std::memcmp (a.getReadPointer (0), b.getReadPointer (0), sizeof (float) * 24000), 0);
    EXPECT_GT (firstNonZero (added (a, in, 0)), 0);
}

TEST (SendEngine, ThirdChannelGetsNoReverbOfItsOwn)
{
    const double rate = 48000.0;
    const auto in = qvtest::bufferOf (qvtest::whiteNoise (24000, 0.4, 8), 3);
    SendEngine e;
    setUp (e, reverbs ("plate", 0.0), rate, 3, 10.0f);
    const auto out = render (e, in);
    EXPECT_EQ (firstNonZero (added (out, in, 2)), -1);
    EXPECT_GT (firstNonZero (added (out, in, 0)), 0);
}

TEST (SendEngine, LongBlockIsProcessedInPieces)
{
    const double rate = 48000.0;
    const auto in = qvtest::bufferOf (qvtest::whiteNoise (6000, 0.4, 2), 2);
    SendEngine a, b;
    setUp (a, reverbs ("room", -3.0), rate, 2, 0.0f);
    setUp (b, reverbs ("room", -3.0), rate, 2, 0.0f);
    const auto whole = render (a, in, 6000); // far above the prepared 256
    const auto cut = render (b, in, kBlock);
    for (int ch = 0; ch < 2; ++ch)
        EXPECT_EQ (std::memcmp (whole.getReadPointer (ch), cut.getReadPointer (ch), sizeof (float) * 6000), 0);
    EXPECT_GT (firstNonZero (added (whole, in, 0)), 0);
}

//==============================================================================
// Switching off and back on: faded out over 20 ms, then nothing left to replay.

TEST (SendEngine, ReturnSwitchedOffFadesThenNothingReplays)
{
    const double rate = 48000.0;
    SendEngine e, kept;
    setUp (e, reverbs ("hall", 0.0), rate, 2, 40.0f);
    setUp (kept, reverbs ("hall", 0.0), rate, 2, 40.0f);
    const auto noise = qvtest::bufferOf (qvtest::whiteNoise (24000, 0.5, 3), 2);
    render (e, noise);
    render (kept, noise);

    e.setDecision (reverbs ("hall", -120.0)); // the return's gain reaches 0; the engine stays on
    EXPECT_FALSE (e.enabled.load());
    // The fade takes 20 ms (960 samples) whatever the block size.
    const int fadeEnd = (int) (0.02 * rate);
    juce::AudioBuffer<float> fade (2, 4 * kBlock), steady (2, 4 * kBlock);
    fade.clear();
    steady.clear();
    fade = render (e, fade);
    steady = render (kept, steady);
    // The first sample is (nearly) the tail as it was; from 20 ms on it is silent: a fade, not a cut.
    EXPECT_NEAR (fade.getSample (0, 0), steady.getSample (0, 0), 0.01 * std::abs (steady.getSample (0, 0)) + 1e-6);
    EXPECT_NEAR (fade.getSample (0, fadeEnd - 1), 0.0f, 1e-6);
    EXPECT_GT (std::abs (steady.getSample (0, fadeEnd - 1)), 1e-4);

    // Back on with nothing coming in: no frozen tail, no old pre-delay audio.
    e.setDecision (reverbs ("hall", 0.0));
    juce::AudioBuffer<float> after (2, 24000);
    after.clear();
    render (e, after);
    const auto back = render (e, silence (2, 24000));
    EXPECT_EQ (firstNonZero (added (back, silence (2, 24000), 0)), -1);
}

TEST (SendEngine, EngineSwitchedOffFadesTheEchoToo)
{
    const double rate = 48000.0;
    SendEngine e;
    auto d = reverbs ("plate", 0.0);
    d.delayOn = true;
    d.delaySendDb = 0.0;
    setUp (e, d, rate, 2);
    render (e, qvtest::bufferOf (qvtest::whiteNoise (24000, 0.5, 3), 2));
    e.setDecision (SendDecision {});
    // Everything the engine adds fades out over 20 ms (960 samples), whatever the block size.
    const auto fade = render (e, silence (2, 4 * kBlock));
    EXPECT_GT (std::abs (fade.getSample (0, 0)), 1e-4);
    for (int i = (int) (0.02 * rate) - 1; i < 4 * kBlock; ++i)
        ASSERT_NEAR (fade.getSample (0, i), 0.0f, 1e-6) << i;

    e.setDecision (d);
    juce::AudioBuffer<float> silent (2, 48000);
    silent.clear();
    const auto back = render (e, silent);
    for (int ch = 0; ch < 2; ++ch)
        EXPECT_EQ (firstNonZero (added (back, silent, ch)), -1);
}

TEST (SendEngine, ResetTailsClearsAtTheNextBlock)
{
    const double rate = 48000.0;
    SendEngine e;
    auto d = reverbs ("hall", 0.0, "room", 0.0);
    d.delayOn = true;
    d.delaySendDb = 0.0;
    setUp (e, d, rate, 2, 30.0f);
    render (e, qvtest::bufferOf (qvtest::whiteNoise (24000, 0.5, 3), 2));
    e.resetTails();
    juce::AudioBuffer<float> silent (2, 48000);
    silent.clear();
    for (int ch = 0; ch < 2; ++ch)
        EXPECT_EQ (firstNonZero (added (render (e, silent), silent, ch)), -1);
}

TEST (SendEngine, NonFiniteInputClearsEveryTail)
{
    const double rate = 48000.0;
    auto d = reverbs ("hall", -3.0, "plate", -6.0);
    d.delayOn = true;
    d.delaySendDb = -6.0;
    SendEngine e, fresh;
    setUp (e, d, rate, 2, 20.0f);
    setUp (fresh, d, rate, 2, 20.0f);
    render (e, qvtest::bufferOf (qvtest::whiteNoise (24000, 0.5, 3), 2));

    juce::AudioBuffer<float> poison (2, kBlock);
    poison.clear();
    poison.setSample (0, 17, std::numeric_limits<float>::quiet_NaN());
    poison.setSample (1, 40, std::numeric_limits<float>::infinity());
    render (e, poison);

    // From the next block on the engine is exactly a fresh one.
    const auto after = qvtest::bufferOf (qvtest::whiteNoise (48000, 0.5, 6), 2);
    const auto a = render (e, after), b = render (fresh, after);
    ASSERT_TRUE (qvtest::allFinite (a));
    for (int ch = 0; ch < 2; ++ch)
        EXPECT_EQ (std::memcmp (a.getReadPointer (ch), b.getReadPointer (ch), sizeof (float) * 48000), 0);
}

TEST (SendEngine, LongTailDecaysWithoutSubnormals)
{
    const double rate = 48000.0;
    auto d = reverbs ("hall", 0.0, "plate", 0.0);
    d.delayOn = true;
    d.delaySendDb = 0.0;
    SendEngine e;
    setUp (e, d, rate, 2);
    render (e, qvtest::bufferOf (qvtest::whiteNoise (4800, 0.8, 3), 2));
    const auto tail = render (e, silence (2, (int) (30 * rate)));
    long subnormal = 0;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < tail.getNumSamples(); ++i)
            subnormal += std::fpclassify (tail.getSample (ch, i)) == FP_SUBNORMAL;
    EXPECT_EQ (subnormal, 0);
}

TEST (SendEngine, OwnerWritesWhileTheAudioSideRuns)
{
    // The decision tick's writes (decisions, overrides, pre-delays, slap, duck times, throw,
    // wet trim, tail resets) from another thread while blocks run: every hand-over is an
    // atomic or the change flag, so the output stays finite (and ThreadSanitizer stays quiet).
    const double rate = 48000.0;
    SendEngine e;
    setUp (e, full ("plate", -10.0, "hall", -14.0, -12.0, 110.0, 0.3), rate, 2, 12.0f);
    std::atomic<bool> done { false };
    std::thread owner ([&] {
        for (int k = 0; ! done.load(); ++k)
        {
            e.setDecision (k % 3 == 0 ? full ("room", -8.0, "plate", -20.0, -10.0, 90.0 + k % 50, 0.5)
                                      : full ("plate", -10.0, "hall", -14.0, -12.0, 110.0, 0.3));
            e.setCharacterOverride (k % 3, 0.5f + 0.001f * (float) (k % 100), 0.5f, 1.0f);
            e.setPreDelayMs ((float) (k % 40), 20.0f);
            e.setSlapStereo (80.0f + (float) (k % 20), 110.0f, 10.0f);
            e.stereoSlap = k % 2 == 0;
            e.setDuckTimes (0.005f, 0.25f);
            e.setTailHighPassHz (200.0f + (float) (k % 300));
            e.setThrowArmed (k % 5 != 0);
            if (k % 97 == 0)
                e.resetTails();
            std::this_thread::yield();
        }
    });
    auto in = qvtest::bufferOf (qvtest::whiteNoise (kBlock, 0.5, 1), 2);
    bool finite = true;
    for (int block = 0; block < 2000; ++block)
    {
        e.throwDb = block % 200 < 100 ? 6.0f : -120.0f;
        e.wetTrim = 0.5f + 0.5f * (float) (block % 10) / 10.0f;
        auto b = in;
        juce::dsp::AudioBlock<float> audio (b);
        e.process (audio);
        finite = finite && qvtest::allFinite (b);
    }
    done = true;
    owner.join();
    EXPECT_TRUE (finite);
}

//==============================================================================
// The engine contract, once per internal path worth checking. Settle is reset (which takes
// the published state and snaps every glide).

/** A send setup as the owner hands it over: the decision and the engine's other settings. */
struct SendSetup
{
    SendDecision decision;
    float preDelay1Ms = 22.0f, preDelay2Ms = 22.0f;
    bool slap = false;
    float slapLeftMs = 90.0f, slapRightMs = 110.0f, slapFeedbackPct = 8.0f;
    bool throwArmed = false;
    float throwDb = -120.0f;
};

void apply (SendEngine& e, const SendSetup& s)
{
    e.setTailHighPassHz (300.0f);
    e.setDuckTimes (0.005f, 0.25f);
    e.setPreDelayMs (s.preDelay1Ms, s.preDelay2Ms);
    if (s.slap)
        e.setSlapStereo (s.slapLeftMs, s.slapRightMs, s.slapFeedbackPct);
    else
        e.stereoSlap = false;
    e.setThrowArmed (s.throwArmed);
    e.throwDb = s.throwDb;
    e.setDecision (s.decision);
}

SendSetup sends (SendDecision d) { return SendSetup { std::move (d) }; }

template <int Which>
struct SendUnderContract final : qvtest::ContractEngine
{
    SendEngine engine;

    static SendSetup setupFor (qvtest::ContractDecision which)
    {
        const bool busy = which == qvtest::ContractDecision::busy;
        switch (Which)
        {
            case 0: // return and echo levels, duck depth
                return sends (busy ? full ("plate", -12.0, "room", -16.0, -14.0, 110.0, 0.2)
                                   : full ("plate", -6.0, "room", -24.0, -9.0, 110.0, 0.6));
            case 1: // characters, through the framework reverb's smoothing
                return sends (busy ? full ("plate", -9.0, "room", -12.0, -20.0, 110.0, 0.0)
                                   : full ("hall", -9.0, "plate", -12.0, -20.0, 110.0, 0.0));
            case 2: // pre-delays and echo time, cross-faded
            {
                // Half-millisecond steps: at the 1 kHz probe a whole number of milliseconds would
                // land on the same phase and the change would not be heard.
                SendSetup s = sends (full ("room", -10.0, "plate", -14.0, -8.0, busy ? 110.0 : 160.5, 0.0));
                s.preDelay1Ms = busy ? 10.0f : 27.5f;
                s.preDelay2Ms = busy ? 20.0f : 3.5f;
                return s;
            }
            default: // stereo slap times and the throw
            {
                SendSetup s = sends (full ("room", -14.0, "", -120.0, -8.0, 110.0, 0.0));
                s.slap = true;
                // Times that stay shorter than the probe tone has lasted when the change comes
                // (128 ms), since a longer read would reach back to the tone's abrupt start, and
                // whole milliseconds, which keep the echo's phase on the 1 kHz probe: what is
                // heard changing is the feedback and the throw's boost.
                s.slapLeftMs = busy ? 90.0f : 60.0f;
                s.slapRightMs = busy ? 110.0f : 100.0f;
                s.slapFeedbackPct = busy ? 8.0f : 30.0f;
                s.throwArmed = true;
                s.throwDb = busy ? -120.0f : 3.0f;
                return s;
            }
        }
    }

    void prepare (const juce::dsp::ProcessSpec& s) override { engine.prepare (s); }
    void decide (qvtest::ContractDecision which) override { apply (engine, setupFor (which)); }
    void settle() override { engine.reset(); }
    void process (juce::dsp::AudioBlock<float>& block) noexcept override { engine.process (block); }
    int reportedLatencySamples() const override { return engine.getLatencySamples(); }
};

} // namespace

// The tails decide how long a non-finite burst stays audible in the difference to an engine
// that never saw it: every tail is cleared by the burst, while the undisturbed engine's goes on
// ringing, so the check waits until the longest return (room or plate at these levels) has
// decayed below -60 dB of the programme.
// The change check compares steps during a change with the steady probe tone before and after.
// A reverb (and an echo) builds up on the tone for seconds and beats above its final level
// while it does, also with no change at all (an unchanged engine here: 0.150 against a
// steady 0.136, +11 %); a click would be a multiple. Hence 1.3 for the registrations whose
// reverbs change level or character, and for the slap and throw, whose echoes build up on
// the tone the same way.
INSTANTIATE_TEST_SUITE_P (SendEngine, EngineContract,
                          ::testing::Values (qvtest::contractFor<SendUnderContract<0>> ("LevelsAndDuck").withRecoveryMs (2500.0).withStepAllowance (1.3),
                                             qvtest::contractFor<SendUnderContract<1>> ("Characters").withRecoveryMs (2500.0).withStepAllowance (1.3),
                                             qvtest::contractFor<SendUnderContract<2>> ("PreDelaysAndEcho").withRecoveryMs (2500.0),
                                             qvtest::contractFor<SendUnderContract<3>> ("SlapAndThrow").withRecoveryMs (2500.0).withStepAllowance (1.3)),
                          qvtest::contractName);
