/*
 * Drives a TandelHub through publications, song listens, record removals and listener calls, then
 * compares its fields and recompute count with worked expectations. HubFixture supplies the hub, a
 * fake clock and a rulebook, so time moves only when a test moves it and limits such as 119
 * against 120 ms can be hit exactly. A publication goes in through a record that add() returned,
 * and its effect is read back from that record, the census fields and recomputeCount(). The
 * environment switch that lifts the recompute gate is read once per process, so tests that rely on
 * the gate skip themselves when it is set, and the switch itself is tried out in child processes.
 */
#include "HubTestKit.h"

#include "support/Subprocess.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <utility>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace
{
using tandel::TandelHub;
using hubtest::HubFixture;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Presence alone counts: a variable set to an empty string also gives true, which agrees with the
// empty-value row of the switch table further down.
bool everyPublishSwitchSet() { return std::getenv ("QUORVEN_RECOMPUTE_EVERY_PUBLISH") != nullptr; }

//==============================================================================
/** One publication against a record in a given state. */
struct PublishCase
{
    const char* label;
    bool wasSounding;
    const char* storedInstrument;
    // Changes already counted for the record; the table needs it to reach the limit of 4 without
    // publishing four times first.
    std::int32_t changeCountBefore;
    const char* instrument;
    double levelDb;
    bool expectChange;           ///< census restart, forced recompute, changeCount + 1
    bool soundedAfter;
};

// WithParamInterface is used rather than TestWithParam because HubFixture already brings in
// ::testing::Test, and a second copy of that base would be ambiguous.
class PublishChangeTest : public HubFixture, public ::testing::WithParamInterface<PublishCase> {};

TEST_P (PublishChangeTest, RestartsTheCensusAndForcesARecomputeOnlyOnAChange)
{
    // With the switch set, the rows that expect no recompute would see one, and lastRecomputeMs
    // would move as well.
    if (everyPublishSwitchSet())
        GTEST_SKIP() << "QUORVEN_RECOMPUTE_EVERY_PUBLISH is set for this process";

    const auto& c = GetParam();
    auto record = hub->add();
    record->hasSounded = c.wasSounding;
    record->instrument = c.storedInstrument;
    record->changeCount = c.changeCountBefore;

    // A census that is latched, frozen and past its window, and a recompute 10 ms ago:
    // only a change may touch any of it.
    hub->censusLatched = true;
    hub->frozen = true;
    hub->censusWindowOver = true;
    // A marker value: it must still read 5 after an unchanged publication and equal the clock's
    // time after a change.
    hub->censusClockMs = 5;
    hub->lastRecomputeMs = clock.nowMs() - 10;
    // The extra millisecond makes the last recompute 11 ms old, still inside the 120 ms gate. An
    // unchanged publication therefore leaves lastRecomputeMs at now - 11, while a change sets it
    // to now despite the gate.
    clock.advanceMs (1);
    const auto runsBefore = hub->recomputeCount();

    hub->publish (record, c.instrument, c.levelDb, book);

    // The name is stored in each row, whether or not the publication counts as a change, so
    // storing and change detection are checked separately.
    EXPECT_EQ (record->instrument, c.instrument) << c.label;
    // NaN compares unequal to itself, so EXPECT_EQ would fail even when the level was stored
    // correctly.
    if (std::isnan (c.levelDb))
        EXPECT_TRUE (std::isnan (record->level.load())) << c.label;
    else
        EXPECT_EQ (record->level.load(), c.levelDb) << c.label;
    EXPECT_EQ (record->hasSounded.load(), c.soundedAfter) << c.label;
    EXPECT_EQ (record->changeCount.load(), c.changeCountBefore + (c.expectChange ? 1 : 0)) << c.label;
    EXPECT_EQ (hub->censusLatched, ! c.expectChange) << c.label;
    EXPECT_EQ (hub->frozen, ! c.expectChange) << c.label;
    EXPECT_EQ (hub->censusWindowOver, ! c.expectChange) << c.label;
    EXPECT_EQ (hub->censusClockMs, c.expectChange ? clock.nowMs() : 5) << c.label;
    EXPECT_EQ (hub->recomputeCount() - runsBefore, c.expectChange ? 1 : 0) << c.label;
    EXPECT_EQ (hub->lastRecomputeMs, clock.nowMs() - (c.expectChange ? 0 : 11)) << c.label;
    EXPECT_TRUE (hub->hasBook) << c.label;
    EXPECT_EQ (hub->currentBook(), book) << c.label << ": the book is shared, not copied";
}

// Two kinds of change appear here. A record that has not sounded changes when its level is above
// -119, whatever the name: -118.99 does, -119.0 and NaN do not. A record that has sounded changes
// when a non-empty, different name arrives while changeCount is below 4, and then the level does
// not matter. So "snare" over "kick" at count 3 restarts the census and gives 4, while at count 4
// the name is only stored.
INSTANTIATE_TEST_SUITE_P (Table, PublishChangeTest, ::testing::Values (
    PublishCase { "first audible publication", false, "unknown", 0, "kick", -10.0, true, true },
    PublishCase { "first audible, empty instrument", false, "unknown", 0, "", -10.0, true, true },
    PublishCase { "just above -119", false, "unknown", 0, "kick", -118.99, true, true },
    PublishCase { "exactly -119 is quiet", false, "unknown", 0, "kick", -119.0, false, false },
    PublishCase { "NaN is quiet", false, "unknown", 0, "kick", kNaN, false, false },
    PublishCase { "minus infinity is quiet", false, "unknown", 0, "kick", -kInf, false, false },
    PublishCase { "silence is quiet", false, "unknown", 0, "kick", -120.0, false, false },
    PublishCase { "sounding, new instrument", true, "kick", 1, "snare", -10.0, true, true },
    PublishCase { "sounding, new instrument while quiet", true, "kick", 1, "snare", -120.0, true, true },
    PublishCase { "sounding, same instrument", true, "kick", 1, "kick", -10.0, false, true },
    PublishCase { "sounding, empty instrument is stored, no change", true, "kick", 1, "", -10.0, false, true },
    PublishCase { "third change still counts", true, "kick", 3, "snare", -10.0, true, true },
    PublishCase { "changes stop counting at 4", true, "kick", 4, "snare", -10.0, false, true },
    PublishCase { "case matters", true, "kick", 1, "Kick", -10.0, true, true }));

TEST_F (HubFixture, ASoundingRecordRestartsTheCensusAtMostThreeTimesAfterItsFirstSound)
{
    if (everyPublishSwitchSet())
        GTEST_SKIP() << "QUORVEN_RECOMPUTE_EVERY_PUBLISH is set for this process";
    auto record = hub->add();
    const char* instruments[] = { "kick", "snare", "toms", "bass", "keys", "pad" };
    std::vector<bool> restarts;
    for (const char* instrument : instruments)
    {
        // Latched again before each publication, so that an open latch afterwards can only come
        // from this one and not from an earlier restart.
        hub->censusLatched = true;
        hub->publish (record, instrument, -12.0, book);
        restarts.push_back (! hub->censusLatched);
    }
    // "kick" is the first sound and brings the count to 1; "snare", "toms" and "bass" bring it to
    // 2, 3 and 4. "keys" and "pad" then meet the limit, so the latch stays, although "pad" is
    // still stored as the name.
    EXPECT_EQ (restarts, (std::vector<bool> { true, true, true, true, false, false }));
    EXPECT_EQ (record->changeCount.load(), 4);
    EXPECT_EQ (record->instrument, "pad");
}

//==============================================================================
/** Publication times (ms after the first) and how many recomputes have run after each. */
struct GateCase
{
    std::vector<std::int64_t> atMs;
    // Read at the same index as atMs without a bounds check, so a row needs an entry here for each
    // publication time.
    std::vector<std::int64_t> runsAfter;
};

class RecomputeGateTest : public HubFixture, public ::testing::WithParamInterface<GateCase> {};

TEST_P (RecomputeGateTest, RecomputesUnchangedPublicationsAtMostOncePer120Ms)
{
    if (everyPublishSwitchSet())
        GTEST_SKIP() << "QUORVEN_RECOMPUTE_EVERY_PUBLISH is set for this process";
    const auto& c = GetParam();
    auto record = hub->add();
    const auto startNs = clock.nowNs();
    for (std::size_t i = 0; i < c.atMs.size(); ++i)
    {
        // Each time is set from the fixed start rather than added to the last one, so the table's
        // values are absolute offsets; 1 ms is 1'000'000 ns.
        clock.setNs (startNs + c.atMs[i] * 1'000'000);
        publishQuiet (record);
        EXPECT_EQ (hub->recomputeCount(), c.runsAfter[i]) << "publication " << i << " at " << c.atMs[i] << " ms";
    }
}

// The gate opens at exactly 120 ms, measured from the last recompute and not from the last
// publication. In the long row runs happen at 0, 120, 240 and 1000: 119 is too early after 0, and
// 239 is only 119 ms after 120. Had the gated publication at 60 pushed the gate back, 120 would
// not have run.
INSTANTIATE_TEST_SUITE_P (Table, RecomputeGateTest, ::testing::Values (
    GateCase { { 0, 119 }, { 1, 1 } },
    GateCase { { 0, 120 }, { 1, 2 } },
    GateCase { { 0, 0, 0 }, { 1, 1, 1 } },
    GateCase { { 0, 60, 119, 120, 239, 240, 1000 }, { 1, 1, 1, 2, 2, 3, 4 } }));

TEST_F (HubFixture, AChangeRecomputesInsideTheGateAndRestartsIt)
{
    if (everyPublishSwitchSet())
        GTEST_SKIP() << "QUORVEN_RECOMPUTE_EVERY_PUBLISH is set for this process";
    auto quiet = hub->add();
    auto loud = hub->add();
    publishQuiet (quiet);                           // gate: run 1 at t
    clock.advanceMs (50);
    hub->publish (loud, "kick", -8.0, book);        // first sound: forced, run 2 at t + 50
    EXPECT_EQ (hub->recomputeCount(), 2);
    // This brings the time to t + 150, past 120 ms from the first run but only 100 ms from the
    // forced one. A count still at 2 shows that the forced run moved the gate.
    clock.advanceMs (100);
    publishQuiet (quiet);                           // 100 ms after the forced run
    EXPECT_EQ (hub->recomputeCount(), 2);
    clock.advanceMs (20);
    publishQuiet (quiet);                           // 120 ms after it
    EXPECT_EQ (hub->recomputeCount(), 3);
}

//==============================================================================
// The studio's quick listen ticks every processor once per half second of song, as fast as the
// machine renders it: the hub's timed work must fall on the same ticks however long each tick
// took on the steady clock.

/** Steady milliseconds between two ticks of a quick listen. */
class ListenPaceTest : public HubFixture, public ::testing::WithParamInterface<std::int64_t> {};

TEST_P (ListenPaceTest, RecomputesAndTheCensusWindowFollowTheSongNotTheMachine)
{
    if (everyPublishSwitchSet())
        GTEST_SKIP() << "QUORVEN_RECOMPUTE_EVERY_PUBLISH is set for this process";
    auto kick = hub->add();
    auto bass = hub->add();
    // Leaves a recompute only 10 ms old, so tick 0 reaches its expected count of 1 only if
    // starting a listen lets the first publication through the gate.
    publishQuiet (kick);            // before the listen: a recompute 10 ms before it starts
    clock.advanceMs (10);
    const auto before = hub->recomputeCount();
    int windowOverAt = -1;
    // Seventy ticks reach 34.5 s of song, a little past the 32 s at which the window must close,
    // so a window that closes late by a few ticks still reports its tick.
    for (int tick = 0; tick < 70; ++tick)
    {
        // Has to come before the tick's publications, since they are timed by the song position
        // set here. Ticks lie 500 ms of song apart, so kick passes the 120 ms gate; bass publishes
        // 0 ms later and is held back.
        hub->followListenTime (0.5 * tick);
        publishQuiet (kick);
        publishQuiet (bass);
        // One recompute per tick: the first publication of each half second of song.
        ASSERT_EQ (hub->recomputeCount() - before, tick + 1) << "tick " << tick << ", " << GetParam() << " ms a tick";
        // Keeps only the first tick that finds the window closed; -1 means it has not closed yet.
        if (windowOverAt < 0 && hub->censusWindowOver)
            windowOverAt = tick;
        clock.advanceMs (GetParam());
    }
    // Tick 64 stands at 64 * 0.5 = 32 s. The earlier ticks must all have found the window open,
    // even at 40000 ms a tick, where the steady clock passes 32 s within one tick.
    EXPECT_EQ (windowOverAt, 64) << "the census window closes 32 s of song into the listen";
}

// At 0 the machine's clock stands still, 119 and 121 lie on either side of the recompute gate, and
// 40000 is longer than the whole census window. A hub still timed by the steady clock would miss
// recomputes at the small values and close the window early at the largest.
INSTANTIATE_TEST_SUITE_P (Table, ListenPaceTest, ::testing::Values (0, 3, 16, 119, 121, 700, 40000));

TEST_F (HubFixture, AfterAListenTheSteadyClockCarriesOnFromTheSongsTimeNeverBack)
{
    if (everyPublishSwitchSet())
        GTEST_SKIP() << "QUORVEN_RECOMPUTE_EVERY_PUBLISH is set for this process";
    auto record = hub->add();
    // 40 s of song listened in 2 s of the machine's time.
    for (int tick = 0; tick <= 80; ++tick)
    {
        hub->followListenTime (0.5 * tick);
        publishQuiet (record);
        clock.advanceMs (25);
    }
    const auto runs = hub->recomputeCount();
    const auto censusStarted = hub->censusClockMs;
    // The loop moved the clock 25 ms after its last tick, and those must not count. If they did,
    // the publication 119 ms further on would come 144 ms after the last recompute and pass the
    // gate.
    hub->followSteadyClock();
    hub->followSteadyClock();       // twice changes nothing
    // The last recompute was at the song's 40 s; the gate counts on from there.
    clock.advanceMs (119);
    publishQuiet (record);
    EXPECT_EQ (hub->recomputeCount(), runs) << "119 ms after the listen's last recompute";
    clock.advanceMs (1);
    publishQuiet (record);
    EXPECT_EQ (hub->recomputeCount(), runs + 1) << "120 ms after it";
    EXPECT_EQ (hub->censusClockMs, censusStarted) << "going back to the steady clock restarts nothing";

    // A second listen starts where the hub's time stands and restarts the census there.
    hub->followListenTime (0.0);
    publishQuiet (record);
    EXPECT_EQ (hub->recomputeCount(), runs + 2) << "a listen's first publication recomputes";
    // The first listen began at censusStarted; 40000 ms of song and then 119 + 1 ms of steady time
    // followed. The second listen's census therefore starts 40120 ms later, and the 2 s or so the
    // machine spent on the first listen do not appear.
    EXPECT_EQ (hub->censusClockMs, censusStarted + 40000 + 120);
}

TEST_F (HubFixture, AListensTimeNeverRunsBackwardsNorOverflows)
{
    if (everyPublishSwitchSet())
        GTEST_SKIP() << "QUORVEN_RECOMPUTE_EVERY_PUBLISH is set for this process";
    auto record = hub->add();
    hub->followListenTime (10.0);
    publishQuiet (record);
    const auto runs = hub->recomputeCount();
    // None of these may move the time: NaN has no order, and the others lie before 10 s. Since 0
    // ms have passed since the last recompute, a count that stays put shows that the time did not
    // jump ahead either.
    for (const double bad : { kNaN, -kInf, -5.0, 0.0, 9.99 })
    {
        hub->followListenTime (bad);
        publishQuiet (record);
        EXPECT_EQ (hub->recomputeCount(), runs) << bad << " s: the time stands at 10 s";
    }
    // 10.12 s is 120 ms past 10 s, the smallest step that opens the gate; it also shows that the
    // rejected values left the listen usable.
    hub->followListenTime (10.12);
    publishQuiet (record);
    EXPECT_EQ (hub->recomputeCount(), runs + 1);
    // Far beyond any song: the time jumps once and stays finite.
    for (const double huge : { 1.0e300, kInf })
    {
        hub->followListenTime (huge);
        publishQuiet (record);
    }
    EXPECT_EQ (hub->recomputeCount(), runs + 2) << "infinity is no time; 1e300 s counts as 1e9 s";
    EXPECT_TRUE (hub->censusWindowOver);
    // The fake clock has not moved in this test, so after the switch back the next publication is
    // 0 ms from the last recompute and stays gated.
    hub->followSteadyClock();
    publishQuiet (record);
    EXPECT_EQ (hub->recomputeCount(), runs + 2) << "the steady clock carries on from 1e9 s";
}

//==============================================================================
// The switch is read once per process, so each case runs in a fresh child process.
std::int64_t publishThriceThenFlipSwitch (bool setSwitch)
{
    hubtest::FakeClock clock;
    TandelHub hub (clock.function());
    auto record = hub.add();
    const auto book = hubtest::smallBook();
    // The clock stands still throughout, so a gated hub recomputes for the first publication only,
    // while a hub with the switch recomputes for each one.
    for (int i = 0; i < 3; ++i)
        hub.publish (record, "unknown", -120.0, book);
    // Turns the variable to the opposite of what the child process started with; the hub has
    // already published by then, so its reading of the switch must be settled.
    if (setSwitch)
        ::setenv ("QUORVEN_RECOMPUTE_EVERY_PUBLISH", "1", 1);
    else
        ::unsetenv ("QUORVEN_RECOMPUTE_EVERY_PUBLISH");
    // This publication exposes a second reading of the variable: the total would be 3 instead of 4
    // once it was unset, or 2 instead of 1 once it was set.
    hub.publish (record, "unknown", -120.0, book);
    return hub.recomputeCount();
}

// The name is also the string the switch table hands to runChild, so the two must be changed
// together. A result of 0 means success, as the parent expects.
QVTEST_CHILD (hubEveryPublishWithSwitch)
{
    return publishThriceThenFlipSwitch (false) == 4 ? 0 : 1;
}

QVTEST_CHILD (hubEveryPublishWithoutSwitch)
{
    return publishThriceThenFlipSwitch (true) == 1 ? 0 : 1;
}

struct SwitchCase
{
    const char* label;
    const char* child;
    // When false, value is not used and the variable is passed by name alone.
    bool present;
    const char* value;
};

// Builds on TestWithParam without HubFixture, because the hub under test lives in the child
// process. It needs no skip either, since each row states how the child gets the variable.
class RecomputeSwitchTest : public ::testing::TestWithParam<SwitchCase> {};

TEST_P (RecomputeSwitchTest, IsReadOncePerProcess)
{
    const auto& c = GetParam();
    const char* variable = "QUORVEN_RECOMPUTE_EVERY_PUBLISH";
    const int code = c.present ? qvtest::runChild (c.child, { { variable, c.value } })
                               : qvtest::runChild (c.child, {}, { variable });
    EXPECT_EQ (code, 0) << c.label;
}

INSTANTIATE_TEST_SUITE_P (Table, RecomputeSwitchTest, ::testing::Values (
    SwitchCase { "present: every publication recomputes, unsetting it later changes nothing",
                 "hubEveryPublishWithSwitch", true, "1" },
    SwitchCase { "present with an empty value counts as present", "hubEveryPublishWithSwitch", true, "" },
    SwitchCase { "absent: gated, setting it later changes nothing", "hubEveryPublishWithoutSwitch", false, "" }));

//==============================================================================
TEST_F (HubFixture, IdsKeepGrowingAcrossRemove)
{
    for (int i = 0; i < 3; ++i)
        hub->add();
    for (std::int32_t id = 1; id <= 3; ++id)
        hub->remove (id);
    EXPECT_TRUE (hub->snapshot().empty());
    // The roster is empty, yet the next id is 4 and not 1, so an id kept from before the removals
    // cannot match a newer record.
    EXPECT_EQ (hub->add()->id, 4);
}

TEST_F (HubFixture, AddRestartsTheCensusWithoutRecomputingOrUnfreezing)
{
    hub->censusLatched = true;
    hub->censusWindowOver = true;
    hub->frozen = true;
    // Moves the clock away from the time the hub was built, so censusClockMs can match only if
    // add() itself wrote it.
    clock.advanceMs (7);
    auto record = hub->add();
    EXPECT_EQ (record->instrument, "unknown");
    EXPECT_EQ (record->level.load(), -120.0);
    EXPECT_FALSE (hub->censusLatched);
    EXPECT_FALSE (hub->censusWindowOver);
    EXPECT_EQ (hub->censusClockMs, clock.nowMs());
    EXPECT_TRUE (hub->frozen);
    EXPECT_EQ (hub->recomputeCount(), 0);
}

TEST_F (HubFixture, RemoveOfAnUnknownIdStillRestartsTheCensusAndRecomputes)
{
    hub->add();
    hub->censusLatched = true;
    hub->remove (42);
    EXPECT_FALSE (hub->censusLatched);
    // add() does not recompute, as the test before this one checks, so the single run comes from
    // the removal that matched no record.
    EXPECT_EQ (hub->recomputeCount(), 1);
    EXPECT_EQ (hub->snapshot().size(), 1u);
}

TEST_F (HubFixture, RemoveClearsTheParameterStateThatAnOldSnapshotStillSees)
{
    auto record = hub->add();
    int stand_in = 0; // never dereferenced: only the pointer's value is checked
    record->params = reinterpret_cast<juce::AudioProcessorValueTreeState*> (&stand_in);
    // The snapshot holds shared pointers to the same records, not copies of them, so a change made
    // by remove() shows through it.
    const auto viewSnapshot = hub->snapshot();
    ASSERT_NE (viewSnapshot.front()->params.load(), nullptr);

    hub->remove (record->id);
    EXPECT_EQ (viewSnapshot.front()->params.load(), nullptr);
    // The two owners left are the local record and the snapshot's entry; a count of 3 would mean
    // that the hub had kept the record.
    EXPECT_EQ (viewSnapshot.front().use_count(), 2) << "the snapshot and the processor still hold the record";
}

//==============================================================================
// Leave listeners

/** Records every call it gets with what the hub showed at that moment; may act inside the call. */
struct RecordingLeaveListener : TandelHub::LeaveListener
{
    explicit RecordingLeaveListener (TandelHub& h) : hub (h) {}

    // Looks the record up through the hub at the moment of the call, which tells whether listeners
    // are called before or after the record leaves the roster. Asking for a snapshot in here would
    // hang if the hub held a plain, non-recursive lock while calling.
    void instanceLeaving (std::int32_t id) override
    {
        told.push_back (id);
        bool listed = false;
        for (const auto& record : hub.snapshot())   // the hub's lock is free during the call
            if (record->id == id)
            {
                listed = true;
                paramsSeen.push_back (record->params.load());
            }
        inRosterWhenTold.push_back (listed);
        // An empty std::function throws when called, hence the test. It runs last so that
        // everything about this call is recorded before the action changes the listener list or
        // the roster.
        if (onTold)
            onTold (id);
    }

    // Held by reference, so the hub has to outlive the listener; the tests declare the hub first.
    TandelHub& hub;
    std::vector<std::int32_t> told;
    std::vector<bool> inRosterWhenTold;
    // Gets an entry only when the record was found in the roster, so its positions need not line
    // up with those of told.
    std::vector<juce::AudioProcessorValueTreeState*> paramsSeen;
    std::function<void (std::int32_t)> onTold;
};

TEST_F (HubFixture, EveryLeaveListenerIsToldOnceWhileTheRecordAndItsParametersAreStillThere)
{
    RecordingLeaveListener a (*hub), b (*hub);
    hub->addLeaveListener (&a);
    hub->addLeaveListener (&b);
    hub->addLeaveListener (&a);   // twice: still told once
    auto first = hub->add();
    auto second = hub->add();
    int standIn = 0; // never dereferenced: only the pointer's value is checked
    auto* params = reinterpret_cast<juce::AudioProcessorValueTreeState*> (&standIn);
    // A non-null value is needed here: a listener called after the hub had cleared the parameters
    // would record null instead.
    first->params = params;

    hub->remove (first->id);
    hub->remove (first->id);   // again: nobody is told twice
    hub->remove (42);          // never registered: nobody is told
    for (const auto* l : { &a, &b })
    {
        EXPECT_EQ (l->told, (std::vector<std::int32_t> { first->id }));
        EXPECT_EQ (l->inRosterWhenTold, (std::vector<bool> { true }));
        EXPECT_EQ (l->paramsSeen, (std::vector<juce::AudioProcessorValueTreeState*> { params }));
    }
    EXPECT_EQ (first->params.load(), nullptr) << "cleared once the listeners were told";

    hub->removeLeaveListener (&a);
    hub->remove (second->id);
    EXPECT_EQ (a.told.size(), 1u) << "removed: not told again";
    EXPECT_EQ (b.told, (std::vector<std::int32_t> { first->id, second->id }));
}

TEST_F (HubFixture, ALeaveListenerMayRemoveItselfOrAnotherWhileItIsTold)
{
    // firstTold and secondTold are the counts after the first removal. A listener that removes
    // itself must not make the hub skip the next one, so secondTold is 1 there; a listener removed
    // before its turn is not called, so it is 0.
    struct Case { const char* label; bool removeSelf; bool removeOther; int firstTold; int secondTold; };
    for (const auto& c : { Case { "removes itself", true, false, 1, 1 },
                           Case { "removes the next listener before its turn", false, true, 1, 0 },
                           Case { "removes nobody", false, false, 1, 1 } })
    {
        // A new hub for each row keeps listeners and ids from one row out of the next.
        TandelHub hubOfItsOwn (clock.function());
        RecordingLeaveListener first (hubOfItsOwn), second (hubOfItsOwn);
        first.onTold = [&] (std::int32_t) {
            if (c.removeSelf)
                hubOfItsOwn.removeLeaveListener (&first);
            if (c.removeOther)
                hubOfItsOwn.removeLeaveListener (&second);
        };
        hubOfItsOwn.addLeaveListener (&first);
        hubOfItsOwn.addLeaveListener (&second);
        hubOfItsOwn.remove (hubOfItsOwn.add()->id);
        EXPECT_EQ ((int) first.told.size(), c.firstTold) << c.label;
        EXPECT_EQ ((int) second.told.size(), c.secondTold) << c.label;
        hubOfItsOwn.remove (hubOfItsOwn.add()->id);
        // The second removal shows whether the change lasts: a first listener that removed itself
        // stays at 1, and one still registered reaches 2.
        EXPECT_EQ ((int) first.told.size(), c.removeSelf ? 1 : 2) << c.label;
        // Some rows have already removed one of them, so removing an absent listener must do
        // nothing. The listeners are destroyed before the hub, being declared after it, and this
        // leaves no pointer to them in its list.
        hubOfItsOwn.removeLeaveListener (&first);
        hubOfItsOwn.removeLeaveListener (&second);
    }
}

/** What a listener does inside its call, and what the others must then see. */
struct ActWhileToldCase
{
    const char* label;
    // The listeners are passed as references to their owning pointers, so an action can destroy or
    // replace one in the middle of a call.
    std::function<void (TandelHub&, std::unique_ptr<RecordingLeaveListener>& second,
                        std::unique_ptr<RecordingLeaveListener>& late, std::int32_t otherId)> act;
    // -1 means that the action leaves no second listener, so its counts must not be read.
    int secondToldFirst;    ///< times the second listener hears of the first record
    int lateToldFirst;      ///< times a listener added meanwhile hears of the first record
    int lateToldNext;       ///< ... and of the next one
};

TEST_F (HubFixture, WhatAListenerDoesWhileItIsToldTakesHoldFromTheNextRecordOn)
{
    // The first listener acts when told of the first record; the second comes after it in the
    // list. Under AddressSanitizer a listener called after it was destroyed reads freed memory.
    const ActWhileToldCase cases[] = {
        { "adds a listener: it hears of the next record, not this one",
          [] (TandelHub& h, auto&, auto& late, std::int32_t) { h.addLeaveListener (late.get()); }, 1, 0, 1 },
        { "removes the second and adds it again: it hears of the next record, not this one",
          [] (TandelHub& h, auto& second, auto&, std::int32_t) {
              h.removeLeaveListener (second.get());
              // The same pointer is back in the list before its turn, yet it must not be called
              // for this record. Checking only whether a pointer is still listed would call it, so
              // a registration made during the round has to count as new.
              h.addLeaveListener (second.get());
          }, 0, 0, 0 },
        { "destroys the second (which removes itself): it is never called",
          [] (TandelHub&, auto& second, auto&, std::int32_t) { second.reset(); }, -1, 0, 0 },
        { "destroys the second and adds a new one: the new one hears of the next record only",
          [] (TandelHub& h, auto& second, auto&, std::int32_t) {
              second.reset();
              // The new object may be given the address just freed, so comparing addresses cannot
              // tell it from the destroyed listener. This one is a plain RecordingLeaveListener
              // that does not remove itself, which is why the loop's end takes it out by hand.
              second = std::make_unique<RecordingLeaveListener> (h);
              h.addLeaveListener (second.get());
          }, 0, 0, 0 },
        { "destroys a processor of its own: that record is told at once, while listed",
          [] (TandelHub& h, auto&, auto&, std::int32_t other) { h.remove (other); }, 1, 0, 0 },
    };
    for (const auto& c : cases)
    {
        TandelHub h (clock.function());
        struct Removing : RecordingLeaveListener
        {
            using RecordingLeaveListener::RecordingLeaveListener;
            // Takes the listener out of the hub before its memory goes. Marking it override
            // compiles only with a virtual destructor in the base, and that is what makes
            // second.reset() run this through a RecordingLeaveListener pointer.
            ~Removing() override { hub.removeLeaveListener (this); }
        };
        RecordingLeaveListener first (h);
        std::unique_ptr<RecordingLeaveListener> second = std::make_unique<Removing> (h);
        auto late = std::make_unique<RecordingLeaveListener> (h);
        // Three records with separate parts: removing leaving triggers the action, other is there
        // for the action to remove, and next shows who is registered afterwards.
        const auto leaving = h.add()->id, other = h.add()->id, next = h.add()->id;
        bool acted = false;
        first.onTold = [&] (std::int32_t id) {
            // In the last case the action removes other, which calls this listener again before
            // the action has returned. The id test and the flag keep that inner call from starting
            // the action a second time.
            if (id == leaving && ! std::exchange (acted, true))
                c.act (h, second, late, other);
        };
        h.addLeaveListener (&first);
        h.addLeaveListener (second.get());
        h.remove (leaving);
        h.remove (next);
        const auto count = [] (const std::vector<std::int32_t>& ids, std::int32_t id) { return (int) std::count (ids.begin(), ids.end(), id); };
        EXPECT_EQ (count (first.told, leaving), 1) << c.label;
        EXPECT_EQ (count (first.told, next), 1) << c.label;
        // After a bare reset() second is null and may not be dereferenced. In the remaining cases
        // it is registered again by now, so it must hear of next exactly once, whatever happened
        // during the first removal.
        if (c.secondToldFirst >= 0)
        {
            EXPECT_EQ (count (second->told, leaving), c.secondToldFirst) << c.label;
            EXPECT_EQ (count (second->told, next), 1) << c.label;
        }
        EXPECT_EQ (count (late->told, leaving), c.lateToldFirst) << c.label;
        EXPECT_EQ (count (late->told, next), c.lateToldNext) << c.label;
        // Counts the calls that found their record already unlisted. In the last case this
        // includes the nested call for other, which must still be in the roster although its
        // removal began inside another one.
        EXPECT_EQ (std::count (first.inRosterWhenTold.begin(), first.inRosterWhenTold.end(), false), 0) << c.label;
        if (second != nullptr)
        {
            EXPECT_EQ (std::count (second->inRosterWhenTold.begin(), second->inRosterWhenTold.end(), false), 0) << c.label;
        }
        h.removeLeaveListener (&first);
        h.removeLeaveListener (late.get());
        if (second != nullptr)
            h.removeLeaveListener (second.get());
    }
}

TEST_F (HubFixture, SnapshotListsRecordsInAscendingIdOrder)
{
    for (int i = 0; i < 5; ++i)
        hub->add();
    hub->remove (2);
    std::vector<std::int32_t> ids;
    for (const auto& record : hub->snapshot())
        ids.push_back (record->id);
    EXPECT_EQ (ids, (std::vector<std::int32_t> { 1, 3, 4, 5 }));
}

TEST_F (HubFixture, BalanceTrimForReadsTheRecordOrZero)
{
    auto record = hub->add();
    record->balanceTrim = -2.5f;
    EXPECT_EQ (hub->balanceTrimFor (record->id), -2.5f);
    EXPECT_EQ (hub->balanceTrimFor (record->id + 1), 0.0f);
    hub->remove (record->id);
    // The local pointer still holds the record with its -2.5, so the zero shows that the trim is
    // looked up in the roster by id.
    EXPECT_EQ (hub->balanceTrimFor (record->id), 0.0f);
}

TEST_F (HubFixture, PublishIgnoresANullRecordOrBook)
{
    auto record = hub->add();
    hub->publish (nullptr, "kick", -10.0, book);
    // The record is valid and only the book is missing, so an instrument still at "unknown" shows
    // that the call is dropped whole and not half applied.
    hub->publish (record, "kick", -10.0, std::shared_ptr<const tandel::Rulebook> {});
    EXPECT_FALSE (hub->hasBook);
    EXPECT_EQ (record->instrument, "unknown");
}

TEST_F (HubFixture, PublishingABookByReferenceKeepsACopyOfIt)
{
    auto record = hub->add();
    tandel::Rulebook own = *book;
    own.name = "own engineer";
    // Passes the book itself instead of a shared pointer. The caller stays free to change its own
    // object, so the rename below must not show in currentBook().
    hub->publish (record, "kick", -10.0, own);
    own.name = "changed afterwards";
    EXPECT_EQ (hub->currentBook()->name, "own engineer");
    EXPECT_EQ (hub->currentBook()->doc, book->doc);
}

TEST_F (HubFixture, TheLatestPublishedBookWins)
{
    auto a = hub->add();
    auto b = hub->add();
    const auto otherBook = hubtest::smallBook ("other");
    hub->publish (a, "kick", -10.0, book);
    hub->publish (b, "snare", -10.0, otherBook);
    EXPECT_EQ (hub->currentBook(), otherBook);
    // Only the fixture's own pointer is left, so neither the hub nor record a still holds the book
    // that a published with.
    EXPECT_EQ (book.use_count(), 1) << "the hub let go of the older book";
}

TEST_F (HubFixture, ReplacingTogglesSwapsTheWholeMapAndCountsOnce)
{
    hub->replaceToggles ({ { "autoEq", 1.0f }, { "deEss", 0.0f } });
    hub->replaceToggles ({ { "autoComp", 1.0f } });
    EXPECT_EQ (hub->togglesSnapshot(), (std::map<std::string, float> { { "autoComp", 1.0f } }));
    // Counted per call and not per entry: the first call carries two toggles and the second one,
    // yet the total is 2.
    EXPECT_EQ (hub->togglesGeneration.load(), 2);
}

//==============================================================================
struct LeadVocalCase
{
    const char* label;
    std::vector<std::string> instruments;
    bool masterFirst;    ///< the first record is the master (still counted)
    bool expected;
};

class HasLeadVocalTest : public HubFixture, public ::testing::WithParamInterface<LeadVocalCase> {};

TEST_P (HasLeadVocalTest, AsksForExactlyVocalsOrLeadVocals)
{
    const auto& c = GetParam();
    // An empty list adds no record at all, which is how the empty roster row is made.
    for (std::size_t i = 0; i < c.instruments.size(); ++i)
    {
        auto record = hub->add();
        record->isMaster = c.masterFirst && i == 0;
        hub->publish (record, c.instruments[i], -120.0, book); // silent records count too
    }
    EXPECT_EQ (hub->hasLeadVocal(), c.expected) << c.label;
}

// The whole name must match, in lower case: "backing vocals" and "rap vocals" contain "vocals" but
// give false, as does "Vocals". In the last row the name sits on the master record and still
// counts.
INSTANTIATE_TEST_SUITE_P (Table, HasLeadVocalTest, ::testing::Values (
    LeadVocalCase { "empty roster", {}, false, false },
    LeadVocalCase { "vocals", { "kick", "vocals" }, false, true },
    LeadVocalCase { "lead vocals", { "lead vocals" }, false, true },
    LeadVocalCase { "backing vocals alone", { "backing vocals" }, false, false },
    LeadVocalCase { "capitalised", { "Vocals" }, false, false },
    LeadVocalCase { "rap vocals is not asked for", { "rap vocals" }, false, false },
    LeadVocalCase { "on the master", { "vocals", "bass" }, true, true }));

} // namespace
