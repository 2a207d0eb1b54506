// The space on strips ticked by the test, read from the send engine and the knobs: the
// ceiling on send levels, the stack's fan, the knobs under the hand and their eight mirrors,
// doors with the self-audit, the synced echo, "Auto space", the hand's levels, the reverb's
// character, tail high-pass, pre-delays and slap, and the space readout.

#include "tests/processor/TickFixture.h"

#include "tests/support/AudioPathKit.h"

#include "support/RackHostChild.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace
{
using qvtest::TickHarness;
using P = TandelAudioProcessor;

class TickSpace : public qvtest::TickTest
{
protected:
    /** A settled strip carrying `instrument`, sounding at -20 dBFS, on engineer `bookId`
        whose book is `json`. */
    P& strip (const char* instrument, const std::string& json, const char* name, const std::string& bookId = "eng")
    {
        writeDataFile ("rulebooks/" + bookId + ".json", json);
        auto& p = add (name);
        EXPECT_TRUE (p.setStyle (bookId, false));
        TickHarness::set (p, "instrument", (float) TickHarness::instrumentChoice (instrument));
        p.tickSeams.settled = true;
        p.tickSeams.firstSettledPassed = true;
        p.stripRmsDb.store (-20.0f);
        p.stripPeakDb.store (-6.0f);
        return p;
    }

    /** A guitar whose book's "sends" section holds `sends` (members, without braces). */
    P& guitar (const std::string& sends, const std::string& more = {})
    {
        return strip ("guitar", R"({"name":"eng","sends":{)" + sends + "}" + (more.empty() ? "" : "," + more) + "}", "Gtr");
    }

    static constexpr const char* kPlate = R"("send_map":{"guitar":{"plate":-20,"slap":-24}})";
};

TEST_F (TickSpace, NoSendLeavesAboveTwelveDb)
{
    auto& p = guitar (std::string (kPlate) + R"(,"wet_trim_db":40)", R"("automation":{"fx_send_db":30})");
    for (const char* id : { "advFx", "fxBloomOn" })
        TickHarness::set (p, id, 1.0f);
    tick (p);
    ASSERT_TRUE (p.spaceDecision.reverbOn);
    EXPECT_DOUBLE_EQ (p.spaceDecision.reverbSendDb, 12.0);
    EXPECT_LE (p.spaceDecision.delaySendDb, 12.0);
    EXPECT_NEAR (p.sends.reverbGain.load(), std::pow (10.0f, 12.0f / 20.0f), 1e-4);
    EXPECT_FLOAT_EQ (p.sends.reverbLevelDb.load(), 12.0f);
}

TEST_F (TickSpace, StackIndexFiveOfAFanDropsFourPointEight)
{
    auto& p = guitar (std::string (kPlate) + R"(,"stack_fan_db":1.6)");
    TickHarness::set (p, "advDepth", 1.0f);
    tick (p);
    const double alone = p.spaceDecision.reverbSendDb;
    // Held past the hub's own count on the publish.
    TickHarness::holdBeforePhases (p, 0, [&p]
    {
        p.hubRecord->stackSize.store (6);
        p.hubRecord->stackIndex.store (5);
    });
    tick (p);
    EXPECT_NEAR (p.spaceDecision.reverbSendDb, alone - 4.8, 1e-9);
}

struct HandKnobRow
{
    float knob;
    bool on;
    double db;
};
class ReverbKnobHand : public TickSpace, public ::testing::WithParamInterface<HandKnobRow> {};

TEST_P (ReverbKnobHand, SetsTheReturns)
{
    auto& p = guitar (kPlate);
    p.realHand[P::grabVerb].store (true);
    p.held[P::grabVerb].store (true);
    // "trimVerb" steps by 1: the hand's 0.4 and 0.5 are what a host's value would be before
    // the step; the rule sees the knob as the parameter holds it, so drive it directly.
    p.parameters.getRawParameterValue ("trimVerb")->store (GetParam().knob);
    tick (p);
    EXPECT_EQ (p.spaceDecision.reverbOn, GetParam().on);
    if (GetParam().on)
        EXPECT_NEAR (p.spaceDecision.reverbSendDb, GetParam().db, 1e-9);
}

INSTANTIATE_TEST_SUITE_P (Table, ReverbKnobHand, ::testing::Values (HandKnobRow { 0.4f, false, 0.0 }, HandKnobRow { 0.5f, true, -80.0 },
                                                                     HandKnobRow { 10.0f, true, -40.0 }, HandKnobRow { 100.0f, true, 0.0 }));

TEST_F (TickSpace, TheKnobIsMirroredEightTimesThenLeftUntilARedecision)
{
    auto& p = guitar (kPlate);
    tick (p);
    const float shown = TickHarness::value (p, "trimVerb");
    EXPECT_NEAR (shown, 100.0 * std::pow (10.0, -20.0 / 40.0), 0.5);
    for (int i = 0; i < 12; ++i)
    {
        p.parameters.getRawParameterValue ("trimVerb")->store (0.0f);   // something moves it away
        tick (p);
    }
    EXPECT_EQ (p.reflectCount[P::grabVerb].load(), 8);
    EXPECT_FLOAT_EQ (TickHarness::value (p, "trimVerb"), 0.0f);
    p.requestRedecide (true);
    tick (p);
    EXPECT_NEAR (TickHarness::value (p, "trimVerb"), shown, 0.5f);
}

TEST_F (TickSpace, AuditOfAHundredDbSendsNothingToTheDoor)
{
    auto& p = guitar (kPlate);
    p.hubRecord->inReverbDoor.store (true);
    p.hubRecord->reverbSend.store (0.8f);
    p.hubRecord->reverbSize.store (0.9f);
    p.auditSendTrimDb = 100.0;
    tick (p);
    EXPECT_FALSE (p.spaceDecision.reverbOn);
    EXPECT_FLOAT_EQ (TickHarness::value (p, "trimVerb"), 0.0f);

    p.auditSendTrimDb = 0.0;
    tick (p);
    EXPECT_TRUE (p.spaceDecision.reverbOn);
    EXPECT_EQ (p.spaceDecision.reverbType, "hall");
    EXPECT_NEAR (p.spaceDecision.reverbSendDb, 40.0 * std::log10 (0.8), 0.05);   // the knob's whole step
    EXPECT_FALSE (p.spaceDecision.reverb2On);

    // Leaving the door lets the knob follow the decision again at once.
    p.hubRecord->inReverbDoor.store (false);
    tick (p);
    EXPECT_FALSE (p.inVerbDoor);
    EXPECT_NEAR (TickHarness::value (p, "trimVerb"), 100.0 * std::pow (10.0, -20.0 / 40.0), 0.5);
}

TEST_F (TickSpace, MovingADoorTakesTheReverbBackFromTheHand)
{
    auto& p = guitar (kPlate);
    p.hubRecord->reverbSend.store (0.3f);
    tick (p);
    p.realHand[P::grabVerb].store (true);
    p.held[P::grabVerb].store (true);
    p.hubRecord->reverbSend.store (0.31f);   // within 0.02: the hand stays
    tick (p);
    EXPECT_TRUE (p.realHand[P::grabVerb].load());
    p.hubRecord->reverbSend.store (0.6f);
    tick (p);
    EXPECT_FALSE (p.realHand[P::grabVerb].load());
    EXPECT_FALSE (p.held[P::grabVerb].load());
}

struct SyncRow
{
    const char* division;
    float bpm;
    double ms;
};
class DelaySync : public TickSpace, public ::testing::WithParamInterface<SyncRow> {};

TEST_P (DelaySync, EchoFollowsTheTempo)
{
    auto& p = guitar (std::string (kPlate) + R"(,"delay_sync":")" + GetParam().division + "\"");
    TickHarness::set (p, "tempoSrc", 3.0f);
    TickHarness::set (p, "tempoManual", GetParam().bpm);
    tick (p);
    ASSERT_TRUE (p.spaceDecision.delayOn);
    EXPECT_NEAR (p.spaceDecision.delayMs, GetParam().ms, 0.05);
}

INSTANTIATE_TEST_SUITE_P (Table, DelaySync, ::testing::Values (SyncRow { "1/4", 120.0f, 500.0 }, SyncRow { "1/8d", 120.0f, 375.0 },
                                                                SyncRow { "1/8", 100.0f, 300.0 }, SyncRow { "1/2", 120.0f, 125.0 }));

TEST_F (TickSpace, AutoSpaceOffSilencesEverySend)
{
    auto& p = guitar (kPlate);
    tandel::TandelHub::get().autoSpace.store (false);
    tick (p);
    tandel::TandelHub::get().autoSpace.store (true);
    EXPECT_FALSE (p.spaceDecision.reverbOn);
    EXPECT_FALSE (p.spaceDecision.delayOn);
    EXPECT_FLOAT_EQ (p.sends.reverbGain.load(), 0.0f);
}

TEST_F (TickSpace, TheHandsLevelsHaveTheLastWord)
{
    auto& p = guitar (kPlate);
    *p.handEdits.overrideNamed ("sendVerb") = -6.0;
    *p.handEdits.overrideNamed ("sendDelay") = -119.0;
    tick (p);
    EXPECT_TRUE (p.spaceDecision.reverbOn);
    EXPECT_DOUBLE_EQ (p.spaceDecision.reverbSendDb, -6.0);
    EXPECT_FALSE (p.spaceDecision.delayOn);
}

TEST_F (TickSpace, AKickNeverSendsWhateverTheDepthKnob)
{
    auto& p = strip ("kick", R"({"name":"eng","sends":{"send_map":{"kick":{"room":-10}}}})", "Kick In");
    p.realHand[P::grabDepth].store (true);
    TickHarness::set (p, "macDepth", 200.0f);
    tick (p);
    EXPECT_FALSE (p.spaceDecision.reverbOn);
    EXPECT_FALSE (p.spaceDecision.reverb2On);
    EXPECT_FALSE (p.spaceDecision.delayOn);
}

//==============================================================================
TEST_F (TickSpace, BookCharacterIsHeldInRangeHandDecayReachesEveryType)
{
    auto& p = guitar (std::string (kPlate) + R"(,"reverb_character":{"room":{"size":2}},"reverb_tail_hpf_hz":5,"predelay_ms":60)");
    tick (p);
    EXPECT_FLOAT_EQ (p.sends.reverb.roomSize[2].load(), 1.0f);
    EXPECT_FLOAT_EQ (p.sends.reverb2.roomSize[2].load(), 1.0f);
    EXPECT_FLOAT_EQ (p.sends.reverb.roomSize[1].load(), 0.85f);   // the table's hall
    EXPECT_FLOAT_EQ (p.sends.tailHpfHz.load(), 20.0f);
    EXPECT_FLOAT_EQ (p.sends.preDelayMs[0].load(), 45.0f);
    EXPECT_FLOAT_EQ (p.sends.preDelayMs[1].load(), 45.0f);

    *p.handEdits.overrideNamed ("verbDecay") = 80.0;
    *p.handEdits.overrideNamed ("verbTone") = 3000.0;
    tick (p);
    for (int code = 0; code < 3; ++code)
    {
        EXPECT_FLOAT_EQ (p.sends.reverb.roomSize[(size_t) code].load(), 0.7f) << code;
        EXPECT_FLOAT_EQ (p.sends.reverb.damping[(size_t) code].load(), 0.2f) << code;
    }
    EXPECT_FLOAT_EQ (p.sends.tailHpfHz.load(), 1000.0f);
    const auto shown = p.copySpaceReadout();
    EXPECT_FLOAT_EQ (shown.decayPct, 80.0f);
    EXPECT_FLOAT_EQ (shown.tailHpfHz, 1000.0f);
    EXPECT_TRUE (shown.verbOn);
    EXPECT_EQ (shown.verbType, "plate");
}

TEST_F (TickSpace, SlapNeedsBothTimes)
{
    auto& p = guitar (std::string (kPlate) + R"(,"slap_l_ms":80)");
    tick (p);
    EXPECT_FALSE (p.sends.stereoSlap.load());
    writeDataFile ("rulebooks/eng.json", R"({"name":"eng","sends":{"slap_l_ms":80,"slap_r_ms":120}})");
    tick (p, 2);
    EXPECT_TRUE (p.sends.stereoSlap.load());
}

TEST_F (TickSpace, ThrowArmsOnAVocalWithTheRecipe)
{
    auto& p = strip ("lead vocals", R"({"name":"eng","automation":{"delay_throw":{"boost_db":7,"hold_ms":450}}})", "Lead Vox");
    for (const char* id : { "advFx", "fxThrowOn" })
        TickHarness::set (p, id, 1.0f);
    tick (p);
    EXPECT_FLOAT_EQ (p.throwDb.load(), 7.0f);
    EXPECT_FLOAT_EQ (p.throwHoldMs.load(), 450.0f);
    EXPECT_TRUE (p.sends.throwArmed.load());
    EXPECT_TRUE (p.sends.throwActive.load());
    TickHarness::set (p, "fxThrowOn", 0.0f);
    tick (p);
    EXPECT_FLOAT_EQ (p.throwDb.load(), -120.0f);
    EXPECT_FALSE (p.sends.throwArmed.load());
}

//==============================================================================
/** Where the reverb of an impulse first reaches the output: the first sample at which `wet`
    differs from `dry` (the same strip without sends), -1 when never. */
int returnOnset (const std::vector<float>& wet, const std::vector<float>& dry)
{
    for (size_t i = 0; i < wet.size() && i < dry.size(); ++i)
        if (wet[i] != dry[i])
            return (int) i;
    return -1;
}

TEST_F (TickSpace, AnImpulseThroughTheSendShowsThePreDelayToTheSample)
{
    // Three strips, alike but for their space: no send, a plate with no pre-delay, the same
    // plate 45 ms later. The impulse comes after half a second of silence, so every ramp rests.
    const auto withSends = [this] (const std::string& bookId, const std::string& sends)
    {
        auto& p = strip ("guitar", R"({"name":")" + bookId + R"(","sends":{)" + sends + "}}", "Gtr", bookId);
        tick (p, 2);
        return &p;
    };
    auto* dry = withSends ("drybook", R"("send_map":{})");
    auto* now = withSends ("nowbook", R"("send_map":{"guitar":{"plate":-6}},"predelay_ms":0)");
    auto* late = withSends ("latebook", R"("send_map":{"guitar":{"plate":-6}},"predelay_ms":45)");
    ASSERT_TRUE (now->spaceDecision.reverbOn);
    ASSERT_FLOAT_EQ (late->sends.preDelayMs[0].load(), 45.0f);

    const int silence = 24000, length = 24000 + 12288;
    std::vector<float> impulse ((size_t) length, 0.0f);
    impulse[(size_t) silence] = 0.5f;
    const auto run = [&] (P& p) { return TickHarness::play (p, impulse); };
    const auto outDry = run (*dry), outNow = run (*now), outLate = run (*late);
    ASSERT_EQ (dry->getLatencySamples(), late->getLatencySamples());
    const int onsetNow = returnOnset (outNow, outDry), onsetLate = returnOnset (outLate, outDry);
    ASSERT_GT (onsetNow, silence);
    EXPECT_EQ (onsetLate - onsetNow, 2160);   // 45 ms at 48 kHz
}

//==============================================================================
// A Debian reverb on the reverb job: the Ardour a-reverb (x42/ardour LV2 set) takes over the
// return. The strip's own reverbs go off, the guest gets the send level and one knob target (its
// "Blend" at 100: fully wet), which the slot reports as set.
TEST_F (TickSpace, AReverbOnTheReverbJobTakesOverTheReturnWithDebianGuest)
{
    if (! juce::File ("/usr/lib/lv2/a-reverb.lv2").isDirectory())
        GTEST_SKIP() << "a-reverb (ardour's LV2 set) is not installed";
    auto& p = guitar (kPlate);
    tick (p);
    ASSERT_TRUE (p.spaceDecision.reverbOn) << "the book's plate sends before any guest";
    ASSERT_TRUE (p.sends.reverbOn.load());

    ASSERT_TRUE (qvtest::strip::loadGuest (p, tandel::jobs::reverb, "urn:ardour:a-reverb"));
    auto& slot = p.slots[tandel::jobs::reverb];
    EXPECT_FALSE (slot.hostsOutOfProcess()) << "the send jobs are hosted in process";
    tick (p, 2);
    EXPECT_FALSE (p.spaceDecision.reverbOn);
    EXPECT_FALSE (p.spaceDecision.reverb2On);
    EXPECT_FALSE (p.sends.reverbOn.load());
    // The guest plays at the decided send level (linear, at most 1).
    EXPECT_GT (p.verbGuestLevel.load(), 0.0f);
    EXPECT_NEAR (p.verbGuestLevel.load(), std::min (1.0, std::pow (10.0, p.spaceDecision.reverbSendDb / 20.0)), 1e-4);
    EXPECT_TRUE (p.jobs[tandel::jobs::reverb].move);

    // The knob target the tick handed over: the guest's "Blend" asked for 100, taken (the
    // slot's own report of what it set and missed).
    qvtest::strip::runUntil (p, [] { return false; }, 0.3);
    const auto texts = slot.texts();
    EXPECT_TRUE (texts.targetsSet.containsIgnoreCase ("Blend 100")) << texts.targetsSet;
    EXPECT_TRUE (texts.targetsMissed.isEmpty()) << texts.targetsMissed;

    // The guest's "Blend" read back. While the slot learns the guest its sweeps move every knob,
    // this one too (it read 0 there), with the guest kept from the audio; once the learning and
    // the tail goal's dial are done it stands at the target (1, fully wet) and stays there.
    const auto blend = [&]
    {
        for (auto* param : slot.guest()->getParameters())
            if (param->getName (64) == "Blend")
                return param->getValue();
        return -1.0f;
    };
    int offTargetReads = 0, offTargetHeard = 0;
    const bool finished = qvtest::strip::runUntil (p, [&]
    {
        if (blend() != 1.0f)
        {
            ++offTargetReads;
            offTargetHeard += slot.calibrating.load() ? 0 : 1;
        }
        return slot.calState.load() == 3 && ! slot.calibrating.load();
    });
    ASSERT_TRUE (finished) << "calibration state " << slot.calState.load();
    EXPECT_EQ (offTargetHeard, 0) << "the knob was off its target while the guest played";
    for (int k = 0; k < 4; ++k)
    {
        tick (p);
        qvtest::strip::runUntil (p, [] { return false; }, 0.25);
        EXPECT_EQ (blend(), 1.0f) << "after the calibration, tick " << k;
    }
    std::printf ("[reverb guest] Blend off its target on %d reads, all while the slot learned; %.3f after\n", offTargetReads,
                 (double) blend());
}

// The hosted reverb is asked for the decided room's tail, measured by rendering our own reverb
// of that type once: a change of type costs one render, settled ticks none, and a type measured
// before none (the measures are kept per type, rate and block).
TEST_F (TickSpace, AReverbTypeChangeCostsOneTailRenderThenNoneWithDebianGuest)
{
    if (! juce::File ("/usr/lib/lv2/a-reverb.lv2").isDirectory())
        GTEST_SKIP() << "a-reverb (ardour's LV2 set) is not installed";
    auto& p = guitar (kPlate);
    tick (p);
    ASSERT_TRUE (qvtest::strip::loadGuest (p, tandel::jobs::reverb, "urn:ardour:a-reverb"));
    tick (p, 2);
    ASSERT_EQ (juce::String (p.spaceDecision.reverbType), "plate");
    EXPECT_EQ (p.tailRenders, 1) << "the plate's tail, measured once";
    tick (p, 6);
    EXPECT_EQ (p.tailRenders, 1) << "settled ticks render no tail";

    writeDataFile ("rulebooks/hallbook.json", R"({"name":"hallbook","sends":{"send_map":{"guitar":{"hall":-20,"slap":-24}}}})");
    ASSERT_TRUE (p.setStyle ("hallbook", false));
    tick (p);
    ASSERT_EQ (juce::String (p.spaceDecision.reverbType), "hall");
    EXPECT_EQ (p.tailRenders, 2) << "a new type costs one render";
    tick (p, 6);
    EXPECT_EQ (p.tailRenders, 2) << "then none";

    ASSERT_TRUE (p.setStyle ("eng", false));
    tick (p, 3);
    ASSERT_EQ (juce::String (p.spaceDecision.reverbType), "plate");
    EXPECT_EQ (p.tailRenders, 2) << "a type measured before costs none";
}

// With guests hosted out of process (QUORVEN_RACK_OUTOFPROCESS, read once per process: a child
// runs it) the send jobs still host their guest here, since it must be heard mixed with the dry
// signal: the a-reverb takes over the return as it does in process, and a job that is no send
// (the compressor's) is out of process in the same child. The parent writes the book.
QVTEST_CHILD (reverbTakesOverOutOfProcess)
{
    juce::ScopedJuceInitialiser_GUI framework;
    if (! qvtest::rackHostOutOfProcess())
        return 10;
    qvtest::TickHarness h;
    auto& p = h.add ("Gtr");
    if (! p.setStyle ("eng", false))
        return 11;
    TickHarness::set (p, "instrument", (float) TickHarness::instrumentChoice ("guitar"));
    p.tickSeams.settled = true;
    p.tickSeams.firstSettledPassed = true;
    p.stripRmsDb.store (-20.0f);
    p.stripPeakDb.store (-6.0f);
    h.tick (p);
    if (! p.spaceDecision.reverbOn || ! p.sends.reverbOn.load())
        return 12;
    if (! p.slots[tandel::jobs::compressor].hostsOutOfProcess())
        return 13;
    if (! qvtest::strip::loadGuest (p, tandel::jobs::reverb, "urn:ardour:a-reverb"))
        return 14;
    auto& slot = p.slots[tandel::jobs::reverb];
    if (slot.hostsOutOfProcess())
        return 15;
    h.tick (p, 2);
    if (p.spaceDecision.reverbOn || p.spaceDecision.reverb2On || p.sends.reverbOn.load())
        return 16;
    const double level = std::min (1.0, std::pow (10.0, p.spaceDecision.reverbSendDb / 20.0));
    if (! (p.verbGuestLevel.load() > 0.0f) || std::abs (p.verbGuestLevel.load() - level) > 1e-4 || ! p.jobs[tandel::jobs::reverb].move)
        return 17;
    qvtest::strip::runUntil (p, [] { return false; }, 0.3);
    const auto texts = slot.texts();
    if (! texts.targetsSet.containsIgnoreCase ("Blend 100") || texts.targetsMissed.isNotEmpty())
    {
        std::fprintf (stderr, "set: %s / missed: %s\n", texts.targetsSet.toRawUTF8(), texts.targetsMissed.toRawUTF8());
        return 18;
    }
    std::printf ("[out of process] the reverb job's guest in this process takes over the return at %.4f; the compressor job is out of process\n",
                 (double) p.verbGuestLevel.load());
    return 0;
}

TEST_F (TickSpace, AReverbOnTheReverbJobTakesOverTheReturnWithGuestsOutOfProcessWithDebianGuest)
{
   #ifndef QUORVEN_RACKHOST_PATH
    GTEST_SKIP() << "no rack host in this build";
   #else
    if (! juce::File ("/usr/lib/lv2/a-reverb.lv2").isDirectory())
        GTEST_SKIP() << "a-reverb (ardour's LV2 set) is not installed";
    writeDataFile ("rulebooks/eng.json", std::string (R"({"name":"eng","sends":{)") + kPlate + "}}");
    EXPECT_EQ (qvtest::runOutOfProcessChild ("reverbTakesOverOutOfProcess"), 0);
   #endif
}

TEST_F (TickSpace, WithoutAGuestTheOwnReturnsSendAndNoGuestLevelIsSet)
{
    auto& p = guitar (kPlate);
    tick (p, 2);
    EXPECT_TRUE (p.sends.reverbOn.load());
    EXPECT_EQ (p.verbGuestLevel.load(), 0.0f);
}

} // namespace
