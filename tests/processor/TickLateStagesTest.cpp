// The tick's last phases on strips ticked by the test: the multiband squeeze and its knob, the
// dynamic EQ's switch, the balance press, the bass enhancer, the pitch corrector from its knobs
// and the book, the key vote and the scale, the end-of-tick duties and the loop track's path.

#include "tests/processor/TickFixture.h"

#include "tests/support/AudioPathKit.h"

#include "rules/LateStageRules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace
{
using qvtest::TickHarness;
using P = TandelAudioProcessor;

class TickLate : public qvtest::TickTest
{
protected:
    /** A strip named `name` on engineer "eng" whose book is `json`, its instrument chosen. */
    P& strip (const char* name, const char* instrument, const std::string& json = R"({"name":"Eng"})")
    {
        writeDataFile ("rulebooks/eng.json", json);
        auto& p = add (name);
        EXPECT_TRUE (p.setStyle ("eng", false));
        if (instrument != nullptr)
        {
            const int choice = TickHarness::instrumentChoice (instrument);
            EXPECT_GT (choice, 0) << instrument;
            TickHarness::set (p, "instrument", (float) choice);
        }
        return p;
    }

    /** Half a second of a tone through the strip (a silent strip makes no decision). */
    static void sound (P& p) { TickHarness::feedTone (p); }

    void tickSounding (P& p, int times = 1)
    {
        for (int i = 0; i < times; ++i)
        {
            sound (p);
            tick (p);
        }
    }
};

//==============================================================================
TEST_F (TickLate, ABassJobSqueezesTwoDbAndTheKnobAtTwoHundredNine)
{
    auto& p = strip ("Bass", "bass", R"({"name":"Eng","multiband":{"jobs":{"bass":{"lo_hz":40,"hi_hz":250}}}})");
    tickSounding (p);
    auto band = p.multiband.publishedBands()[0];
    EXPECT_TRUE (band.on);
    EXPECT_FLOAT_EQ (band.rangeDb, 2.0f);
    EXPECT_FLOAT_EQ (band.loHz, 40.0f);
    EXPECT_TRUE (p.multibandActive.load());
    EXPECT_NEAR (TickHarness::value (p, "mbAmt"), 2.0 / 9.0 * 200.0, 0.6);
    for (int i = 1; i < MultibandCompEngine::numBands; ++i)
        EXPECT_FALSE (p.multiband.publishedBands()[(size_t) i].on);

    TickHarness::set (p, "mbAmt", 200.0f);
    tickSounding (p);
    band = p.multiband.publishedBands()[0];
    EXPECT_FLOAT_EQ (band.rangeDb, 9.0f);
}

TEST_F (TickLate, NoJobNoSqueeze)
{
    auto& p = strip ("Piano", "piano", R"({"name":"Eng","multiband":{"jobs":{"bass":{}}}})");
    tickSounding (p);
    EXPECT_FALSE (p.multiband.publishedBands()[0].on);
    EXPECT_FALSE (p.multibandActive.load());
}

TEST_F (TickLate, DynamicEqWaitsForTheTrackToSettle)
{
    auto& p = strip ("Lead Vox", "lead vocals",
                     R"({"name":"Eng","dynamic_eq":{"enabled":true,"bands":[{"freq_hz":3000},{"freq_hz":5000},7,{}]}})");
    tickSounding (p, 2);
    EXPECT_EQ (p.dynamicEq.bandCount(), 0);
    sound (p);   // the audio side takes the set with its next block
    EXPECT_EQ (p.dynamicEq.bandCount(), 0);
    p.tickSeams.settled = true;
    tickSounding (p);
    sound (p);
    EXPECT_EQ (p.dynamicEq.bandCount(), 2);
}

//==============================================================================
TEST_F (TickLate, ABalancePressIsAppliedOnceAndAgainOnlyByItsDifference)
{
    auto& p = strip ("Guitar", "electric guitar");
    auto& hub = tandel::TandelHub::get();
    tickSounding (p);
    ASSERT_NE (p.hubRecord, nullptr);
    const float before = TickHarness::value (p, "outTrim");

    // The hub works out the balance trim again on every publish: the test's trim is held past it.
    float balance = -3.0f;
    TickHarness::holdBeforePhases (p, 38, [&p, &balance] { p.hubRecord->balanceTrim.store (balance); });
    hub.balanceGeneration.fetch_add (1);
    tickSounding (p);
    EXPECT_NEAR (TickHarness::value (p, "outTrim"), before - 3.0f, 0.051f);
    EXPECT_TRUE (p.held[P::grabVol].load());

    tickSounding (p, 2);   // the same press: nothing more, even when the hub's trim moves
    balance = -5.0f;
    tickSounding (p);
    EXPECT_NEAR (TickHarness::value (p, "outTrim"), before - 3.0f, 0.051f);

    hub.balanceGeneration.fetch_add (1);   // a second press: only the 2 dB the trim moved
    tickSounding (p);
    EXPECT_NEAR (TickHarness::value (p, "outTrim"), before - 5.0f, 0.051f);

    hub.balanceGeneration.fetch_add (1);   // a third press, the trim unchanged: nothing
    tickSounding (p);
    EXPECT_NEAR (TickHarness::value (p, "outTrim"), before - 5.0f, 0.051f);
}

TEST_F (TickLate, ABalancePressNeverTakesOutTrimBelowItsFloor)
{
    auto& p = strip ("Guitar", "electric guitar");
    tickSounding (p);
    TickHarness::set (p, "outTrim", -22.0f);
    tickSounding (p);
    p.hubRecord->balanceTrim.store (-5.0f);
    tandel::TandelHub::get().balanceGeneration.fetch_add (1);
    tickSounding (p);
    EXPECT_NEAR (TickHarness::value (p, "outTrim"), -24.0f, 0.051f);
}

//==============================================================================
TEST_F (TickLate, BassEnhanceOnlyForTheListedInstrumentOnceSettled)
{
    const char* book = R"({"name":"Eng","bass_enhance":{"enabled":true,"only_for":["bass"],"source_lo_hz":50,"source_hi_hz":150,"mix":0.3}})";
    auto& p = strip ("Bass", "bass", book);
    tickSounding (p);
    EXPECT_FALSE (p.bassEnhancer.enabled.load());
    p.tickSeams.settled = true;
    tickSounding (p);
    EXPECT_TRUE (p.bassEnhancer.enabled.load());
    EXPECT_FLOAT_EQ (p.bassEnhancer.amount.load(), 0.3f);
    const double sr = p.bassEnhancer.getSampleRate();
    EXPECT_NEAR (p.bassEnhancer.lowCoeff.load(), 1.0 - std::exp (-2.0 * M_PI * 50.0 / sr), 1e-6);
    EXPECT_NEAR (p.bassEnhancer.highCoeff.load(), 1.0 - std::exp (-2.0 * M_PI * 150.0 / sr), 1e-6);
    EXPECT_NEAR (p.bassEnhancer.squareCoeff.load(), 1.0 - std::exp (-2.0 * M_PI * 120.0 / sr), 1e-6);
}

//==============================================================================
double glideMs (const P& p)
{
    const double coeff = p.pitchEngine.retuneCoeff.load();
    return -1.0 / (std::log (coeff) * p.pitchEngine.getSampleRate() / 1000.0);
}

struct PitchKnobRow
{
    const char* name;
    float amount, autoTune;
    bool modeSwitch;
    bool hard;
    double humanize, toleranceCents, glide;
};

class TickPitchKnobs : public TickLate, public ::testing::WithParamInterface<PitchKnobRow>
{
};

TEST_P (TickPitchKnobs, TheCorrectorFollowsTheKnobs)
{
    const auto& r = GetParam();
    auto& p = strip ("Lead Vox", "lead vocals");
    TickHarness::set (p, "pitchAmount", r.amount);
    TickHarness::set (p, "autoTune", r.autoTune);
    TickHarness::set (p, "pitchMode", r.modeSwitch ? 1.0f : 0.0f);
    tickSounding (p);
    EXPECT_TRUE (p.pitchEngine.enabled.load());
    EXPECT_TRUE (p.pitchRunning.load());
    EXPECT_EQ (p.pitchEngine.hardTune.load(), r.hard);
    EXPECT_NEAR (p.pitchEngine.humanize.load(), r.humanize, 1e-5);
    EXPECT_NEAR (p.pitchEngine.snapToleranceCents.load(), r.toleranceCents, 1e-3);
    EXPECT_NEAR (glideMs (p), r.glide, r.glide * 1e-3);   // a float coefficient
}

INSTANTIATE_TEST_SUITE_P (
    Rows, TickPitchKnobs,
    ::testing::Values (PitchKnobRow { "Amount99IsHard", 99.0f, 0.0f, false, true, 0.0, 0.0, 6.0 },
                       PitchKnobRow { "ModeSwitchIsHard", 50.0f, 0.0f, true, true, 0.0, 0.0, 6.0 },
                       PitchKnobRow { "Amount50", 50.0f, 0.0f, false, false, 0.325, 17.5, 102.5 },
                       PitchKnobRow { "AutoTune54Soft", 0.0f, 54.0f, false, false, 0.0552, 0.0552 / 0.65 * 35.0, 15.0 },
                       PitchKnobRow { "AutoTune55Hard", 0.0f, 55.0f, false, true, 0.0, 0.0, 6.0 }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST_F (TickLate, SwitchingPitchOffChangesTheRunningFlagOnce)
{
    auto& p = strip ("Lead Vox", "lead vocals");
    TickHarness::set (p, "pitch", 1.0f);
    tickSounding (p);
    EXPECT_TRUE (p.pitchRunning.load());
    TickHarness::set (p, "pitch", 0.0f);
    tickSounding (p, 2);
    EXPECT_FALSE (p.pitchRunning.load());
    EXPECT_FALSE (p.pitchEngine.enabled.load());
}

TEST_F (TickLate, TheBooksAmountShowsOnTheKnobUntilTheUserMovesIt)
{
    auto& p = strip ("Backing Vox", "backing vocals",
                     R"({"name":"Eng","pitch_correction":{"lead_amount_pct":80,"backing_amount_pct":40}})");
    tickSounding (p);
    EXPECT_NEAR (TickHarness::value (p, "pitchAmount"), 40.0f, 0.51f);
    EXPECT_FALSE (p.held[P::grabPitch].load());
    TickHarness::set (p, "pitchAmount", 70.0f);
    tickSounding (p, 2);
    EXPECT_TRUE (p.held[P::grabPitch].load());
    EXPECT_NEAR (TickHarness::value (p, "pitchAmount"), 70.0f, 0.51f);
}

TEST_F (TickLate, NotAVocalTheBooksAmountIsIgnored)
{
    auto& p = strip ("Keys", "piano", R"({"name":"Eng","pitch_correction":{"lead_amount_pct":80,"backing_amount_pct":80}})");
    tickSounding (p, 2);
    EXPECT_EQ (TickHarness::value (p, "pitchAmount"), 0.0f);
    EXPECT_FALSE (p.pitchRunning.load());
}

TEST_F (TickLate, NoTunerGoalWhileOurCorrectorIsInactive)
{
    auto& p = strip ("Lead Vox", "lead vocals");
    tickSounding (p, 2);
    EXPECT_FALSE (p.pitchRunning.load());
    EXPECT_EQ (p.pitchPullMeasures, 0);
    EXPECT_TRUE (p.pitchPullLabel.isEmpty());
}

TEST_F (TickLate, AHostedTunerGetsOurCorrectorsPullOncePerSettingWithDebianGuest)
{
    // The Debian x42 autotune (fat1) on the pitch job: while our corrector is active, the tick
    // asks the guest to pull as hard as our corrector would, renders that pull once per
    // setting, and asks nothing new while the setting stands.
    if (! juce::File ("/usr/lib/lv2/fat1.lv2").isDirectory())
        GTEST_SKIP() << "x42 autotune (x42-plugins) is not installed";
    auto& p = strip ("Lead Vox", "lead vocals");
    TickHarness::set (p, "pitchAmount", 50.0f);
    tickSounding (p);
    ASSERT_TRUE (p.pitchRunning.load());   // the pitch job is in use while our corrector runs
    EXPECT_EQ (p.pitchPullMeasures, 0);     // no guest yet: nothing to ask
    ASSERT_TRUE (qvtest::strip::loadGuest (p, tandel::jobs::pitch, "http://gareus.org/oss/lv2/fat1"));
    tickSounding (p);
    EXPECT_EQ (p.pitchPullMeasures, 1);
    EXPECT_TRUE (std::isfinite (p.pitchPullSec));
    const auto key = p.slots[tandel::jobs::pitch].goalKey;
    EXPECT_TRUE (key.contains (":pitch1:") && key.contains (":pitch:")) << key;   // a pull goal, labelled by its setting
    tickSounding (p, 4);
    EXPECT_EQ (p.pitchPullMeasures, 1);
    EXPECT_EQ (p.slots[tandel::jobs::pitch].goalKey, key);

    // A harder setting: one new render and a new goal.
    TickHarness::set (p, "pitchAmount", 99.0f);
    tickSounding (p);
    EXPECT_EQ (p.pitchPullMeasures, 2);
    EXPECT_NE (p.slots[tandel::jobs::pitch].goalKey, key);
    std::printf ("[hosted tuner] fat1: goal %s, pull %.3f\n", p.slots[tandel::jobs::pitch].goalKey.toRawUTF8(), p.pitchPullSec);
}

//==============================================================================
struct KeyRow
{
    int choice;
    int mask;
    const char* text;
};

class TickKeyChoice : public TickLate, public ::testing::WithParamInterface<KeyRow>
{
};

TEST_P (TickKeyChoice, TheUsersKeyIsTheCorrectorsScale)
{
    auto& p = strip ("Lead Vox", "lead vocals");
    TickHarness::set (p, "key", (float) GetParam().choice);
    tickSounding (p);
    EXPECT_EQ (p.pitchEngine.scaleMask.load(), GetParam().mask);
    EXPECT_EQ (p.keyText, GetParam().text);
}

INSTANTIATE_TEST_SUITE_P (Rows, TickKeyChoice,
                          ::testing::Values (KeyRow { 1, 0xAB5, "C major  (you set)" },
                                             KeyRow { 2, tandel::rules::scaleMaskOf (0, true), "C minor  (you set)" },
                                             KeyRow { 3, tandel::rules::scaleMaskOf (1, false), "C# major  (you set)" },
                                             KeyRow { 24, tandel::rules::scaleMaskOf (11, true), "B minor  (you set)" },
                                             KeyRow { 25, 4095, "no key" },
                                             // Auto: the corrector takes the nearest note; the
                                             // sounding tone (an A) names the key it heard.
                                             KeyRow { 0, 4095, "A minor  (set key to lock scale)" }));

TEST_F (TickLate, AChangedScaleAsksTheCorrectorToLetGo)
{
    auto& p = strip ("Lead Vox", "lead vocals");
    TickHarness::set (p, "key", 1.0f);
    tickSounding (p);
    EXPECT_TRUE (p.pitchEngine.resetRequested.exchange (false));
    tickSounding (p);
    EXPECT_FALSE (p.pitchEngine.resetRequested.load());
}

TEST_F (TickLate, AProjectKeyOnAutoAndNotOnOff)
{
    auto& p = strip ("Lead Vox", "lead vocals");
    tandel::TandelHub::get().projectKey.store (3);
    tickSounding (p);
    EXPECT_EQ (p.keyText, "C# Maj  (project)");
    EXPECT_EQ (p.pitchEngine.scaleMask.load(), tandel::rules::scaleMaskOf (1, false));
    TickHarness::set (p, "key", 25.0f);
    tickSounding (p);
    EXPECT_EQ (p.keyText, "no key");
    EXPECT_EQ (p.pitchEngine.scaleMask.load(), 4095);
}

//==============================================================================
TEST_F (TickLate, AQuietExplanationLivesTwentyTicksAndGoesWithItsCause)
{
    auto& p = strip ("Piano", "piano");
    bool causeLasts = true;
    p.tickSeams.whyQuiet = [&causeLasts] (const juce::String& id)
    { return causeLasts && id == "deEssAmt" ? juce::String ("Nothing to de-ess on a piano.") : juce::String(); };
    tickSounding (p);

    TickHarness::set (p, "deEssAmt", 150.0f);   // the listener records the touch
    tickSounding (p);
    EXPECT_EQ (p.quietText, "Nothing to de-ess on a piano.");
    EXPECT_EQ (p.quietParam, "deEssAmt");
    int shown = 1;
    while (p.quietText.isNotEmpty() && shown < 40)
    {
        tickSounding (p);
        shown += p.quietText.isNotEmpty() ? 1 : 0;
    }
    EXPECT_EQ (shown, 19);

    TickHarness::set (p, "deEssAmt", 120.0f);
    tickSounding (p);
    EXPECT_FALSE (p.quietText.isEmpty());
    causeLasts = false;
    tickSounding (p);
    EXPECT_TRUE (p.quietText.isEmpty());
}

TEST_F (TickLate, AKnobThatActsLeavesTheShownExplanationAlone)
{
    auto& p = strip ("Piano", "piano");
    p.tickSeams.whyQuiet = [] (const juce::String& id)
    { return id == "deEssAmt" ? juce::String ("Nothing to de-ess.") : juce::String(); };
    tickSounding (p);
    TickHarness::set (p, "deEssAmt", 150.0f);
    tickSounding (p);
    TickHarness::set (p, "satAmt", 150.0f);
    tickSounding (p);
    EXPECT_EQ (p.quietParam, "deEssAmt");
}

struct WorkerRow
{
    const char* name;
    const char* instrument;
    bool whisper;
    int available;
    bool starts;
};

class TickSpeechWorker : public TickLate, public ::testing::WithParamInterface<WorkerRow>
{
};

TEST_P (TickSpeechWorker, StartsOnceOnAVocalWithWhisperOn)
{
    const auto& r = GetParam();
    auto& p = strip ("Track", r.instrument);
    p.tickSeams.speechWorkerDryRun = true;
    p.tickSeams.speechWorkerAvailable = r.available;
    TickHarness::set (p, "whisper", r.whisper ? 1.0f : 0.0f);
    tickSounding (p, 3);
    EXPECT_EQ (p.tickSeams.speechWorkerStarts, r.starts ? 1 : 0);
    EXPECT_EQ (p.speechWorkerStarted, r.starts);
    EXPECT_EQ (p.speechFeed.load(), r.starts);
    if (r.starts)
    {
        TickHarness::set (p, "whisper", 0.0f);   // off stops the feed, not the worker
        tickSounding (p);
        EXPECT_FALSE (p.speechFeed.load());
        EXPECT_TRUE (p.speechWorkerStarted);
    }
}

INSTANTIATE_TEST_SUITE_P (Rows, TickSpeechWorker,
                          ::testing::Values (WorkerRow { "BackingVocals", "backing vocals", true, 1, true },
                                             WorkerRow { "LeadVocals", "lead vocals", true, 1, true },
                                             WorkerRow { "Unavailable", "lead vocals", true, 0, false },
                                             WorkerRow { "WhisperOff", "lead vocals", false, 1, false },
                                             WorkerRow { "Piano", "piano", true, 1, false }),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST_F (TickLate, VocalWithoutTheSIsNotAVocal)
{
    // No instrument label "vocal" exists to choose: the instrument comes from the tagger's
    // guess latched as the settled instrument.
    auto& p = strip ("Track", nullptr);
    p.settledInstrument = "vocal";
    p.tickSeams.speechWorkerDryRun = true;
    p.tickSeams.speechWorkerAvailable = 1;
    TickHarness::set (p, "whisper", 1.0f);
    tickSounding (p, 2);
    EXPECT_EQ (p.tickSeams.speechWorkerStarts, 0);
}

TEST_F (TickLate, MemoryByEarIsAskedFourTimesATick)
{
    auto& p = strip ("Keys", "piano");
    tickSounding (p, 3);
    EXPECT_EQ (p.tickSeams.byEarCalls, 12);
}

TEST_F (TickLate, TheJobWordReReadsTheAssignmentsOnlyWhenItChanges)
{
    auto& p = strip ("Keys", "piano");
    tickSounding (p);
    EXPECT_EQ (p.jobWordSeen, 0);
    // The EQ phase decides the EQ job's move on every tick: the test's move is held past it.
    TickHarness::holdBeforePhases (p, 39, [&p] { p.jobs[3].move = true; });
    tickSounding (p);
    EXPECT_EQ (p.jobWordSeen, 8);
}

//==============================================================================
TEST_F (TickLate, OnlyLoopTakesTheLoopPath)
{
    for (const char* name : { "loop", "loops" })
    {
        auto& p = strip ("Track", nullptr);
        p.settledInstrument = name;
        int later = 0;
        p.phaseProbe = [&later] (const tandel::tick::Phase& ph) { later += ph.number > 32 ? 1 : 0; };
        tickSounding (p);
        if (std::string (name) == "loop")
            EXPECT_EQ (later, 0) << name;
        else
            EXPECT_GT (later, 0) << name;
    }
}

TEST_F (TickLate, ALoopNeverSendsAndGluesGently)
{
    auto& p = strip ("Track", nullptr);
    p.settledInstrument = "loop";
    TickHarness::set (p, "trimVerb", 100.0f);
    TickHarness::set (p, "trimDelay", 100.0f);
    tickSounding (p, 2);
    const auto space = p.copySpaceReadout();
    EXPECT_FALSE (space.verbOn);
    EXPECT_FALSE (space.echoOn);
    EXPECT_TRUE (p.jobs[0].move);
    EXPECT_TRUE (p.jobs[3].move);
    EXPECT_FALSE (p.jobs[4].move);
    EXPECT_FALSE (p.jobs[5].move);
    EXPECT_FALSE (p.autoPan.enabled.load());
}

TEST_F (TickLate, ALoopOnABusIgnoresAutoPan)
{
    auto& p = strip ("Track", nullptr);
    p.settledInstrument = "loop";
    TickHarness::set (p, "busMode", 1.0f);
    TickHarness::set (p, "autoPan", 1.0f);
    tickSounding (p);
    ASSERT_NE (p.hubRecord, nullptr);
    p.hubRecord->pan.store (0.7f);
    p.isBusStrip.store (true);
    tickSounding (p);
    EXPECT_EQ (p.panValue.load(), 0.0f);
}

TEST_F (TickLate, APanWriteAfterALoopTickIsNotAHandClaim)
{
    // A side word in the name seats the loop off centre in the hub; the tick places that pan
    // on "trimPan" itself, which the next tick's trim claim must not take for the user's hand.
    auto& p = strip ("Drum Loop Left", nullptr);
    p.settledInstrument = "loop";
    TickHarness::set (p, "autoPan", 1.0f);
    tickSounding (p, 6);
    ASSERT_NE (p.hubRecord, nullptr);
    EXPECT_LT (p.panValue.load(), -0.1f);
    EXPECT_FLOAT_EQ (p.panValue.load(), p.hubRecord->pan.load());
    EXPECT_FALSE (p.held[P::grabPan].load());
}

TEST_F (TickLate, AStripThatBecomesALoopKeepsNothingOfItsNormalPath)
{
    // What the normal path leaves on a strip it decided (a sung lead with every stage at work),
    // then its instrument text becomes "loop": every stage, running flag and readout goes back
    // to the loop's own settings at the first loop tick.
    auto& p = strip ("Track", nullptr);
    p.catchActive.store (true);
    p.transientOn.store (true);
    p.transientOnShown.store (true);
    p.transientAmountShown.store (40.0f);
    p.levelRider.enabled.store (true);
    p.levelRider.riding.store (true);
    p.panSweepOn.store (true);
    p.padSideAirOn.store (true);
    p.deEssActive.store (true);
    tandel::rules::DeEssDecision sibilant;
    sibilant.active = true;
    sibilant.frequencyHz = 9000.0;
    sibilant.rangeDb = 8.0;
    p.deEsser.setDecision (sibilant);
    p.sends.reverbOn.store (true);
    p.sends.echoOn.store (true);
    p.sends.reverbLevelDb.store (-12.0f);
    p.shownComp.ratio = 4.0f;
    p.shownComp.targetGrDb = 6.0f;
    p.shownComp.mixPct = 60.0f;
    p.compRatioShown.store (4.0f);

    p.settledInstrument = "loop";
    tickSounding (p);

    EXPECT_FALSE (p.catchActive.load());
    EXPECT_FALSE (p.transientOn.load());
    EXPECT_FALSE (p.transientOnShown.load());
    EXPECT_EQ (p.transientAmountShown.load(), -20.0f);
    EXPECT_FALSE (p.levelRider.enabled.load());
    EXPECT_FALSE (p.levelRider.riding.load());
    EXPECT_FALSE (p.panSweepOn.load());
    EXPECT_FALSE (p.padSideAirOn.load());
    EXPECT_FALSE (p.deEssActive.load());
    EXPECT_FALSE (p.deEsser.enabled.load());
    EXPECT_EQ (p.deEsser.frequencyHz.load(), 7000.0f);
    EXPECT_FALSE (p.sends.reverbOn.load());
    EXPECT_FALSE (p.sends.echoOn.load());
    EXPECT_EQ (p.sends.reverbLevelDb.load(), -120.0f);
    // The glue as the readout shows it: on, 2:1, 1.5 dB, all wet.
    const auto shown = p.shownComp;
    EXPECT_TRUE (shown.active);
    EXPECT_EQ (shown.ratio, 2.0f);
    EXPECT_EQ (shown.targetGrDb, 1.5f);
    EXPECT_EQ (shown.mixPct, 100.0f);
    EXPECT_EQ (p.compRatioShown.load(), 2.0f);
    EXPECT_TRUE (p.compActiveShown.load());
}

TEST_F (TickLate, ALoopHandsItsDeEsserDefaultsOverOnce)
{
    // The de-esser's engine re-takes its settings on every hand-over; ticks of a loop that
    // change nothing hand nothing over.
    auto& p = strip ("Track", nullptr);
    p.settledInstrument = "loop";
    tickSounding (p);
    p.deEsser.paramsChanged.store (false);   // as the audio thread takes it
    tickSounding (p, 5);
    EXPECT_FALSE (p.deEsser.paramsChanged.load());
}

} // namespace
