// The self-audit on pass-through strips whose readings each case sets: every sentence word for
// word, what each fix writes on the processor (a bus's make-up, the sends' pull, a restarted
// summary), the bounds of the bus make-up and of the pull, and the relisten asked at most twice.

#include "StudioFixture.h"

#include "processor/ParameterLayout.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace
{

using qvtest::StudioTest;
using Readings = tandel::StudioEngine::AuditReadings;

/** What a case sets: readings by lane name ("master", "bus" for the one bus), the pan dial's
    answer, and anything else it wants on the engine. */
struct AuditSetup
{
    // Looked up with operator[], so a name that no case or SetUp has filled yields
    // default-constructed readings instead of an error.
    std::map<std::string, Readings> by;
    bool reflectMoves = true;
    // Empty unless a case fills it. It runs after `set` and before the audit, for state that lives
    // on the engine or a processor and not in the readings.
    std::function<void (tandel::StudioEngine&)> more;
};

struct AuditCase
{
    // Becomes the gtest name of the case, so it must be unique in the table and use letters,
    // digits and underscores only.
    const char* label;
    // Edits the plain readings SetUp has already stored, so a case states just what deviates from
    // a mix with nothing to report.
    std::function<void (AuditSetup&)> set;
    std::string report;
};

// Replaces the engine's two audit hooks with lambdas that look into `setup` at the moment of the
// call. A test can therefore change a reading between two audits on the same engine and the next
// audit sees it.
class StudioAudit : public StudioTest
{
protected:
    // A lane that gives the audit nothing to say: what comes out is as loud as what went in, and
    // the gap between loud and quiet is 10 dB on both sides.
    static Readings plainLane()
    {
        Readings r;
        r.summaryValid = true;
        r.inLoudDb = r.outLoudDb = -20.0f;
        r.inQuietDb = r.outQuietDb = -30.0f;
        return r;
    }

    void SetUp() override
    {
        // The base fixture has to be set up first, since the stems, the load and the hooks below
        // all use what it provides.
        StudioTest::SetUp();
        for (const char* name : { "Keys.wav", "Gtr.wav", "Pad.wav", "Organ.wav", "Lead.wav" })
            stem (name, { noise (4800, 3) }, 48000.0);
        // A fatal failure here makes gtest skip the test body, so no test runs with lanes missing.
        ASSERT_EQ (load(), 5);
        engine->prepare (48000.0, 512);
        // Keyed by the name the engine gave the lane, which is the file name without its
        // extension. The cases use the same spelling.
        for (const auto& s : engine->stems)
            setup.by[s->name.toStdString()] = plainLane();
        // The master's loud level of -14 is the reference for the buried-lead check. Measured and
        // target loudness are equal, so the master starts with no loudness complaint.
        auto m = plainLane();
        m.outLoudDb = -14.0f;
        m.measuredLufs = m.targetLufs = -14.0;
        setup.by["master"] = m;
        // Hands the engine a copy of the current entry, so nothing the audit does to it can leak
        // back into `setup`.
        engine->auditReadingsOf = [this] (TandelAudioProcessor& p) { return setup.by[nameOf (p)]; };
        engine->reflectPanOf = [this] (TandelAudioProcessor&) { return setup.reflectMoves; };
    }

    // Tells processors apart by address. Whatever is neither the master nor a stem's strip is
    // called "bus", so two buses in one test would share a single set of readings.
    std::string nameOf (TandelAudioProcessor& p) const
    {
        if (&p == engine->master.get())
            return "master";
        for (const auto& s : engine->stems)
            if (s->processor.get() == &p)
                return s->name.toStdString();
        return "bus";
    }

    // Goes through the lane's name because the load chooses the order of the stems, which need not
    // be the order the files were written in.
    TandelAudioProcessor& strip (const char* name) { return *engine->stems[(size_t) laneNamed (name)]->processor; }

    AuditSetup setup;
};

// WithParamInterface adds the parameter alone. TestWithParam would bring in a second
// ::testing::Test base beside the one StudioAudit already has.
class AuditTable : public StudioAudit, public ::testing::WithParamInterface<AuditCase>
{
};

TEST_P (AuditTable, ReportWordForWord)
{
    // The order matters: readings first, then changes on the engine, then one audit. Every row
    // gets a new fixture, so no trim or round count carries over from another row.
    GetParam().set (setup);
    if (setup.more)
        setup.more (*engine);
    engine->runSelfAudit();
    EXPECT_EQ (engine->auditReport.toStdString(), GetParam().report);
    EXPECT_TRUE (engine->audited);
}

/** 40 dB between the hits in the recording, 5 dB in the mix: E = -25 - (-20) + 12 = 7. */
void dryRecordingWetMix (Readings& r)
{
    // The loud level drops by just 10 dB, from -10 to -20, so the wash is reported without the
    // sentence about a lane far quieter than it was recorded.
    r.inLoudDb = -10.0f;
    r.inQuietDb = -50.0f;
    r.outLoudDb = -20.0f;
    r.outQuietDb = -25.0f;
}

/** A lane heard at `levelDb` in the mix, the book seating it at `targetDb`, its peak `roomDb`
    under its ceiling. */
void seat (Readings& r, float levelDb, float targetDb, float roomDb)
{
    // The audit works from level minus target: -29 against -21 is 8 dB under and is lifted by 8.
    // The room limits lifts only: at -33 against -21 with 3 dB of room the lift is 3 and 9 dB
    // remain, while a lane 10 dB over comes down by 10 with no room at all.
    r.mixLevelDb = levelDb;
    r.levelTargetDb = targetDb;
    r.peakRoomDb = roomDb;
}

AuditCase row (const char* label, std::function<void (AuditSetup&)> set, std::string report)
{
    return { label, std::move (set), std::move (report) };
}

// Rows expecting "Nothing to fix" pin the near side of a limit and their neighbours the far side,
// so moving a threshold in the engine should break one of a pair.
INSTANTIATE_TEST_SUITE_P (
    Cases, AuditTable,
    ::testing::Values (
        row ("NothingDeviates", [] (AuditSetup&) {}, "I listened back to my own mix. Nothing to fix."),
        row ("PanBelowTheStepIsNeverMoved", [] (AuditSetup& s) { s.by["Keys"].decidedPan = 0.05f; },
             "I listened back to my own mix. Nothing to fix."),
        row ("PanSpreadScalesTheDecision", [] (AuditSetup& s) { s.by["Keys"].decidedPan = 0.5f; s.by["Keys"].panSpreadPct = 10.0f; },
             "I listened back to my own mix. Nothing to fix."),
        row ("PanMoved", [] (AuditSetup& s) { s.by["Keys"].decidedPan = -0.4f; },
             "I listened back. moved Keys to where I said it should stand."),
        row ("PanHeldByYou", [] (AuditSetup& s) { s.by["Gtr"].decidedPan = 0.4f; s.by["Gtr"].panByHand = true; },
             "I listened back. I meant to move Gtr out to the right and it is sitting where you put it, so I left it alone."),
        row ("PanDialWouldNotMove",
             [] (AuditSetup& s) { s.by["Gtr"].decidedPan = -0.4f; s.reflectMoves = false; },
             "I listened back. I meant to move Gtr out to the left and it is still sitting in the middle."),
        row ("CompressorIdle",
             [] (AuditSetup& s)
             {
                 auto& r = s.by["Pad"];
                 r.compOn = true;
                 r.compPlannedGrDb = 4.0f;
                 // One block more than Organ's 400 below, which pins the limit exactly: 401 is
                 // judged, 400 is not.
                 r.compMeterBlocks = 401;
                 r.compMeterGrDb = 0.1f;
                 s.by["Organ"] = r;
                 s.by["Organ"].compMeterBlocks = 400;   // not measured long enough to judge
             },
             "I listened back. the compressor I set on Pad is barely doing any of that work."),
        row ("ToneShortfallNamesTheWorst",
             [] (AuditSetup& s)
             {
                 // Keys is 14 - 11 = 3 moves short and Gtr 12 - 11 = 1, hence 2 tracks in the
                 // sentence with Keys as the worst.
                 s.by["Keys"].eqBands = 14;
                 s.by["Keys"].eqBandsHeld = 11;
                 s.by["Gtr"].eqBands = 12;
                 s.by["Gtr"].eqBandsHeld = 11;
             },
             "I listened back. on 2 tracks I planned more tone moves than the tone engine can hold, so some of them are not in the sound (worst is Keys, 3 missing)."),
        row ("EchoAndGate",
             [] (AuditSetup& s)
             {
                 s.by["Keys"].echoOn = true;
                 s.by["Keys"].echoDb = -30.0f;
                 s.by["Pad"].gateOn = true;
                 s.by["Pad"].gateDepth = 0.75f;
                 s.by["Organ"] = s.by["Pad"];   // its "gentleGate" switch is on (the default): not left open
                 s.more = [] (tandel::StudioEngine& e)
                 {
                     // This switch is a parameter on the processor, not a reading. Pad and Organ
                     // have identical gate readings, so the switch alone decides that Pad is named
                     // and Organ is not.
                     for (auto& l : e.stems)
                         if (l->name == "Pad")
                             tandel::StudioEngine::setPlain (*l->processor, "gentleGate", 0.0f);
                 };
             },
             "I listened back. I gave Keys an echo and none of it is in the sound. I meant to close Pad down between the hits and it is left open."),
        row ("QuieterThanRecorded", [] (AuditSetup& s) { s.by["Organ"].inLoudDb = -15.0f; s.by["Organ"].outLoudDb = -46.0f; },
             "I listened back. Organ has come out far quieter than it was recorded, deeper than any seat in the book calls for."),
        row ("WashPulled",
             [] (AuditSetup& s)
             {
                 auto& r = s.by["Pad"];
                 dryRecordingWetMix (r);
                 r.sendAOn = true;
                 r.sendADb = -70.0f;   // on, but too low for the room list
             },
             "I listened back. pulled the wash off Pad."),
        row ("WashYoursToKeep",
             [] (AuditSetup& s)
             {
                 auto& r = s.by["Pad"];
                 dryRecordingWetMix (r);
                 r.sendBOn = true;
                 // The same wash as in the row above, but with the knob held by hand the audit
                 // explains itself and pulls nothing.
                 r.verbByHand = true;
             },
             "I listened back. Pad is drowning in its own room - the recording is dry between the hits and the mix is not - and the space knob is yours, so I left it."),
        row ("MasterQuietHotAndNoted",
             [] (AuditSetup& s)
             {
                 // 4.5 dB under the target of -14, which is reported. A later row at -17, 3 dB
                 // under, is not.
                 s.by["master"].measuredLufs = -18.5;
                 // Has no full stop, and the report adds one. The next row's note ends in a full
                 // stop and a space, and must still come out with exactly one.
                 s.by["master"].finishNote = "The low end is heavier than the records of this engineer";
                 s.more = [] (tandel::StudioEngine& e) { e.safetyHitsSinceListen.store (2); };
             },
             "I listened back. the whole mix came out quieter than this engineer's records are. the mix ran hotter than the output can take and the last gate held it back. The low end is heavier than the records of this engineer."),
        row ("FinishNoteWithItsOwnFullStop", [] (AuditSetup& s) { s.by["master"].finishNote = "the top end is missing for this desk. "; },
             "I listened back. the top end is missing for this desk."),
        row ("MasterQuietByThreeIsNotSaid", [] (AuditSetup& s) { s.by["master"].measuredLufs = -17.0; },
             "I listened back to my own mix. Nothing to fix."),
        // A lane's level in the mix against its book target: within 6 dB nothing is said.
        row ("LaneWithinSixOfItsTarget", [] (AuditSetup& s) { seat (s.by["Keys"], -27.0f, -21.0f, 20.0f); },
             "I listened back to my own mix. Nothing to fix."),
        row ("LaneEightUnderIsBroughtUp", [] (AuditSetup& s) { seat (s.by["Keys"], -29.0f, -21.0f, 20.0f); },
             "I listened back. brought up Keys by 8.0 dB."),
        row ("LaneTenOverIsPulledDown", [] (AuditSetup& s) { seat (s.by["Pad"], -14.0f, -24.0f, 0.0f); },
             "I listened back. pulled down Pad by 10.0 dB."),
        row ("LaneFiftyUnderIsNamed",
             [] (AuditSetup& s) { seat (s.by["Lead"], -66.0f, -16.0f, 40.0f); },
             "I listened back. brought up Lead by 12.0 dB. Lead still sits 38.0 dB under where I meant to seat it and I could not move it any further."),
        row ("LaneLiftStopsAtItsPeakCeiling",
             [] (AuditSetup& s) { seat (s.by["Gtr"], -33.0f, -21.0f, 3.0f); },
             "I listened back. brought up Gtr by 3.0 dB. Gtr still sits 9.0 dB under where I meant to seat it and I could not move it any further."),
        row ("LaneAtItsPeakCeilingIsNamedOnly",
             [] (AuditSetup& s) { seat (s.by["Gtr"], -33.0f, -21.0f, -1.0f); },
             "I listened back. Gtr still sits 12.0 dB under where I meant to seat it and I could not move it any further."),
        row ("LaneVolumeYoursIsNamed",
             [] (AuditSetup& s)
             {
                 seat (s.by["Organ"], -40.0f, -21.0f, 20.0f);
                 s.by["Organ"].volumeByHand = true;
             },
             "I listened back. Organ sits 19.0 dB under where I meant to seat it, and its volume is yours, so I left it."),
        row ("LaneWithoutTargetOrLevelIsNotJudged",
             [] (AuditSetup& s)
             {
                 // -999 stands for no target and -200 for nothing heard. Taken as real levels they
                 // would put Keys 939 dB over its seat and Pad 176 dB under.
                 seat (s.by["Keys"], -60.0f, -999.0f, 20.0f);
                 seat (s.by["Pad"], -200.0f, -24.0f, 20.0f);
             },
             "I listened back to my own mix. Nothing to fix.")),
    [] (const ::testing::TestParamInfo<AuditCase>& info) { return std::string (info.param.label); });

TEST_F (StudioAudit, BuriedLeadIsTheFirstLaneCarryingLead)
{
    tandel::StudioEngine::setPlain (strip ("Lead"), "instrument", 1.0f);   // "lead vocals"
    ASSERT_EQ (strip ("Lead").currentInstrument(), "lead vocals");
    setup.by["Lead"].outLoudDb = -28.5f;   // master -14: more than 14 below
    engine->runSelfAudit();
    EXPECT_EQ (engine->auditReport, "I listened back. the lead vocal is buried under the band and I could not lift it any further.");
    // 13.5 dB under the master, just inside the limit of 14. The second report holds nothing of
    // the first, so each audit writes its report anew.
    setup.by["Lead"].outLoudDb = -27.5f;
    engine->runSelfAudit();
    EXPECT_EQ (engine->auditReport, "I listened back to my own mix. Nothing to fix.");
}

TEST_F (StudioAudit, BusMakeUpThreeAnAuditNeverBeyondSix)
{
    const int b = engine->createBus ("", 1);
    ASSERT_EQ (b, 1);
    auto r = plainLane();
    r.inLoudDb = -20.0f;
    r.outLoudDb = -25.0f;
    setup.by["bus"] = r;
    auto& bus = *engine->busProcs[1];
    // The readings stay fixed, so each audit sees the same 5 dB loss. The make-up goes 0 + 3 = 3,
    // then 3 + 3 = 6, then stays at 6.
    for (float expected : { 3.0f, 6.0f, 6.0f })
    {
        engine->runSelfAudit();
        EXPECT_FLOAT_EQ (bus.auditTrimDb.load(), expected);
        EXPECT_EQ (engine->auditReport, "I listened back. put back what the Drum bus group was swallowing.");
    }
    setup.by["bus"].inLoudDb = -61.0f;   // too quiet to judge
    setup.by["bus"].outLoudDb = -70.0f;
    engine->runSelfAudit();
    // A bus too quiet to judge keeps the make-up it has: the 9 dB loss neither raises nor clears
    // it.
    EXPECT_FLOAT_EQ (bus.auditTrimDb.load(), 6.0f);
}

TEST_F (StudioAudit, PullOfTheSendsNeverDecreases)
{
    // A reference, unlike the copy in the bus test, so the later change to `outQuietDb` reaches
    // the next audit.
    auto& r = setup.by["Pad"];
    dryRecordingWetMix (r);   // E = 7: pulled by 13
    r.echoOn = true;
    r.echoDb = -90.0f;
    auto& pad = strip ("Pad");
    const int gen = pad.gainMatchResetGen.load();
    engine->runSelfAudit();
    EXPECT_DOUBLE_EQ (pad.auditSendTrimDb, 13.0);
    EXPECT_EQ (pad.gainMatchResetGen.load(), gen + 1) << "the summary restarts, so the next audit hears the fix";
    // More than the 13 dB these readings ask for, so an audit that simply wrote its own result
    // would lower it.
    pad.auditSendTrimDb = 20.0;
    engine->runSelfAudit();
    EXPECT_DOUBLE_EQ (pad.auditSendTrimDb, 20.0);
    r.outQuietDb = -2.0f;   // E = 30: the pull stops at 18, below what it holds
    // Cleared first, because a pull only grows: the 20 dB already held would hide the limit of 18.
    pad.auditSendTrimDb = 0.0;
    engine->runSelfAudit();
    EXPECT_DOUBLE_EQ (pad.auditSendTrimDb, 18.0);
}

TEST_F (StudioAudit, RelistenAskedTwiceASongAtMost)
{
    setup.by["Keys"].decidedPan = 0.5f;
    setup.by["Gtr"].decidedPan = -0.5f;
    // The hook says the pan moved but the readings do not change, so all three audits make the
    // same two moves. The third still counts as a round, yet asks for no further listen.
    for (bool asks : { true, true, false })
    {
        engine->runSelfAudit();
        EXPECT_EQ (engine->auditMoves, 2);
        EXPECT_EQ (engine->auditWantsRelisten, asks);
    }
    EXPECT_EQ (engine->auditRounds, 3);
    setup.by["Keys"].panByHand = true;
    setup.by["Gtr"].panByHand = true;
    engine->runSelfAudit();
    EXPECT_EQ (engine->auditMoves, 0) << "a pan you hold is reported, not moved";
    EXPECT_FALSE (engine->auditWantsRelisten);
    // An audit that moves nothing does not count as a round.
    EXPECT_EQ (engine->auditRounds, 3);
    engine->clear();
    EXPECT_EQ (engine->auditRounds, 0);
}

TEST_F (StudioAudit, FiveInARoomNamedAsThreeAndMore)
{
    for (auto& [name, r] : setup.by)
        if (name != "master")
        {
            r.sendAOn = true;
            r.sendADb = -20.0f;
        }
    engine->runSelfAudit();
    // Named in lane order (the reading order the load chose).
    juce::StringArray first;
    // The expected names come from the engine's lanes because the map in `setup` is sorted
    // alphabetically and may give another order.
    for (int i = 0; i < 3; ++i)
        first.add (engine->stems[(size_t) i]->name);
    EXPECT_EQ (engine->auditReport, "I listened back. I put " + first.joinIntoString (", ") + ", and 2 more in a room and none of that room is in the sound.");
    strip ("Keys").auditSendTrimDb = 0.6;   // pulled already: not in the list
    engine->runSelfAudit();
    // Four lanes remain, three named and one counted. Only the tail is compared, since leaving
    // Keys out can change which three are named.
    EXPECT_TRUE (engine->auditReport.contains ("and 1 more in a room")) << engine->auditReport;
}

TEST_F (StudioAudit, LaneLevelFixIsTheLanesOwnTrimAndReachesTwelveInAll)
{
    auto& keys = strip ("Keys");
    // Room of 40 dB keeps the peak ceiling out of the way, so the 12 dB limit of the trim is what
    // stops the lift.
    seat (setup.by["Keys"], -41.0f, -21.0f, 40.0f);   // 20 under
    const int gen = keys.gainMatchResetGen.load();
    engine->runSelfAudit();
    EXPECT_FLOAT_EQ (keys.auditTrimDb.load(), 12.0f);
    EXPECT_EQ (keys.gainMatchResetGen.load(), gen + 1) << "the summary restarts, so the next audit hears the fix";
    EXPECT_FALSE (engine->auditWantsRelisten) << "a level fix needs no second listen";
    // The next audit hears it 12 dB up, still 8 under: its trim is spent, so it is named only.
    seat (setup.by["Keys"], -29.0f, -21.0f, 28.0f);
    engine->runSelfAudit();
    EXPECT_FLOAT_EQ (keys.auditTrimDb.load(), 12.0f);
    EXPECT_EQ (engine->auditReport, "I listened back. Keys still sits 8.0 dB under where I meant to seat it and I could not move it any further.");
}

TEST_F (StudioAudit, MutedLanesAreNotJudged)
{
    engine->stems[(size_t) laneNamed ("Organ")]->muted.store (true);
    // The same readings get Organ named in the QuieterThanRecorded row, so muting alone accounts
    // for the silence here.
    setup.by["Organ"].inLoudDb = -15.0f;
    setup.by["Organ"].outLoudDb = -46.0f;
    engine->runSelfAudit();
    EXPECT_EQ (engine->auditReport, "I listened back to my own mix. Nothing to fix.");
}

// The real readings: a fresh processor's listen summary is not valid, so a fresh engine of
// real strips finds nothing to say before it listened.
TEST_F (StudioAudit, RealReadingsOfAFreshStrip)
{
    TandelAudioProcessor p;
    // Calls the real reader directly on a processor outside the engine, so the fixture's hook
    // plays no part.
    const auto r = tandel::StudioEngine::readForAudit (p);
    EXPECT_FALSE (r.summaryValid);
    EXPECT_EQ (r.outLoudDb, -200.0f);
    EXPECT_EQ (r.eqBands, 0);
    EXPECT_FALSE (r.compOn);
    EXPECT_TRUE (r.finishNote.isEmpty());
    EXPECT_LE (r.mixLevelDb, -200.0f) << "nothing heard, no level in the mix to judge";
}

} // namespace
