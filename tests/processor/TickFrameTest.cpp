// The decision tick's frame: the fixed phase order, the three early exits and the offline skip,
// what every way out of a tick leaves behind (inTick down, the trims' snapshot, the re-decision
// counter one lower), and a phase that throws: contained, told once, the tick goes on.

#include "tests/processor/TickFixture.h"

#include "processor/tick/RoundStamps.h"
#include "rules/DataFiles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace
{
using qvtest::TickHarness;
using tandel::tick::Phase;

struct Row
{
    int number, step;
    const char* group;
};

// The tick's order: phases 1 to 42, with the groups that own them (processor/tick/README.md).
const std::vector<Row>& publishedOrder()
{
    static const std::vector<Row> rows {
        { 1, 0, "HandsAndFinishing" }, { 2, 0, "HandsAndFinishing" }, { 3, 0, "HandsAndFinishing" },
        { 4, 0, "HandsAndFinishing" }, { 5, 0, "HandsAndFinishing" }, { 6, 0, "HandsAndFinishing" },
        { 7, 0, "HandsAndFinishing" }, { 8, 0, "HandsAndFinishing" }, { 9, 0, "HandsAndFinishing" },
        { 10, 0, "EngineerBook" }, { 11, 0, "HandsAndFinishing" }, { 12, 0, "EngineerBook" },
        { 13, 0, "HandsAndFinishing" }, { 14, 0, "HandsAndFinishing" }, { 15, 0, "HandsAndFinishing" },
        { 16, 0, "HandsAndFinishing" }, { 17, 0, "HandsAndFinishing" }, { 18, 0, "HandsAndFinishing" },
        { 19, 0, "HandsAndFinishing" }, { 20, 0, "HandsAndFinishing" }, { 21, 0, "HandsAndFinishing" },
        { 22, 0, "HandsAndFinishing" }, { 23, 0, "HandsAndFinishing" }, { 24, 0, "LiveAndGain" },
        { 25, 0, "LiveAndGain" }, { 26, 0, "LiveAndGain" }, { 27, 0, "LiveAndGain" }, { 27, 1, "EndOfTick" },
        { 28, 0, "HearingAndMaster" }, { 29, 0, "HearingAndMaster" }, { 30, 0, "HearingAndMaster" },
        { 31, 0, "LiveAndGain" }, { 32, 0, "EndOfTick" }, { 32, 1, "LiveAndGain" }, { 33, 0, "LiveAndGain" },
        { 34, 0, "LiveAndGain" }, { 35, 0, "LiveAndGain" }, { 36, 0, "ToneAndDynamics" },
        { 37, 0, "ToneAndDynamics" }, { 38, 0, "ToneAndDynamics" }, { 39, 0, "ToneAndDynamics" },
        { 40, 0, "ChannelAndSpace" }, { 41, 0, "ChannelAndSpace" }, { 41, 1, "EndOfTick" }, { 42, 0, "EndOfTick" },
    };
    return rows;
}

TEST (TickTable, PhasesRunInTheirFixedOrderEachOnceInItsGroup)
{
    const auto& table = TandelAudioProcessor::tickTable();
    const auto& want = publishedOrder();
    ASSERT_EQ (table.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i)
    {
        EXPECT_EQ (table[i].number, want[i].number) << i;
        EXPECT_EQ (table[i].step, want[i].step) << i;
        EXPECT_STREQ (table[i].group, want[i].group) << table[i].name;
        EXPECT_NE (table[i].run, nullptr) << table[i].name;
        EXPECT_GT (std::strlen (table[i].name), 3u);
    }
    EXPECT_EQ (table.front().number, tandel::tick::kFirstPhase);
    EXPECT_EQ (table.back().number, tandel::tick::kLastPhase);
    EXPECT_EQ (&TandelAudioProcessor::tickTable(), &table) << "built once";
}

//==============================================================================
// Every way out of a tick.

enum class Way { normal, silent, click, stoppedSettled, master, loop, offlineSettled, throwingPhase, throwingOther };

struct ExitRow
{
    const char* name;
    Way way;
    int lastNumber, lastStep;   ///< the last phase that ran (0: none)
    int faults;
};

std::ostream& operator<< (std::ostream& os, const ExitRow& r) { return os << r.name; }

class TickExits : public qvtest::TickTest, public ::testing::WithParamInterface<ExitRow>
{
};

TEST_P (TickExits, EveryWayOutLeavesTheTickClosed)
{
    const auto& row = GetParam();
    auto& p = add ("Exit Track");
    p.stripRmsDb.store (-20.0f);

    switch (row.way)
    {
        case Way::silent: p.stripRmsDb.store (-125.0f); break;
        case Way::click: TickHarness::set (p, "instrument", (float) TickHarness::instrumentChoice ("click")); break;
        case Way::stoppedSettled:
            p.tickSeams.settled = true;
            p.tickSeams.firstSettledPassed = true;
            p.tickSeams.freshAudioSamples = 2.0 * TickHarness::kRate;
            break;
        case Way::master: TickHarness::set (p, "mode", 1.0f); break;
        case Way::loop: TickHarness::set (p, "instrument", (float) TickHarness::instrumentChoice ("loop")); break;
        case Way::offlineSettled:
            p.setNonRealtime (true);
            p.tickSeams.settled = true;
            break;
        case Way::normal:
        case Way::throwingPhase:
        case Way::throwingOther: break;
    }

    std::vector<const Phase*> ran;
    int inTickSeen = 99;
    p.phaseProbe = [&] (const Phase& phase)
    {
        ran.push_back (&phase);
        inTickSeen = juce::jmin (inTickSeen, p.inTick.load());
        if (row.way == Way::throwingPhase && phase.number == 17)
            throw std::runtime_error ("a rule function failed");
        if (row.way == Way::throwingOther && phase.number == 30)
            throw 42;
    };

    // A trim the tick has never seen, a re-decision 5 ticks old.
    TickHarness::set (p, "trimPan", 30.0f);
    p.trimLast = { -999.0f, -999.0f, -999.0f, -999.0f };
    p.redecideCount.store (5);

    EXPECT_NO_THROW (p.timerCallback());

    EXPECT_EQ (p.inTick.load(), 0) << "inTick back down";
    EXPECT_NEAR (p.trimLast[0], p.parameters.getParameter ("trimPan")->getValue(), 1e-6) << "the trims' snapshot";
    EXPECT_NEAR (p.trimLast[2], p.parameters.getParameter ("outTrim")->getValue(), 1e-6);
    EXPECT_EQ (p.redecideCount.load(), 4) << "one tick counted off the re-decision";
    EXPECT_EQ (p.tickFaults.load(), row.faults);

    if (row.lastNumber == 0)
    {
        EXPECT_TRUE (ran.empty()) << "no phase runs";
        return;
    }
    ASSERT_FALSE (ran.empty());
    EXPECT_GE (inTickSeen, 1) << "inTick is up while the phases run";
    EXPECT_EQ (ran.back()->number, row.lastNumber);
    EXPECT_EQ (ran.back()->step, row.lastStep);
    const auto& table = TandelAudioProcessor::tickTable();
    for (size_t i = 0; i < ran.size(); ++i)
        EXPECT_EQ (ran[i], &table[i]) << "in table order, none skipped";
}

INSTANTIATE_TEST_SUITE_P (Ways, TickExits, ::testing::Values (
    ExitRow { "Normal", Way::normal, 42, 0, 0 },
    ExitRow { "Silent", Way::silent, 28, 0, 0 },
    ExitRow { "Click", Way::click, 28, 0, 0 },
    ExitRow { "StoppedSettled", Way::stoppedSettled, 28, 0, 0 },
    ExitRow { "Master", Way::master, 29, 0, 0 },
    ExitRow { "Loop", Way::loop, 32, 0, 0 },
    ExitRow { "OfflineSettled", Way::offlineSettled, 0, 0, 0 },
    ExitRow { "ThrowingPhaseGoesOn", Way::throwingPhase, 42, 0, 1 },
    ExitRow { "ThrowingAnythingGoesOn", Way::throwingOther, 42, 0, 1 }),
    [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
using TickFrame = qvtest::TickTest;

TEST_F (TickFrame, AnOfflineTrackThatHasNotSettledRunsEveryPhase)
{
    auto& p = add();
    p.stripRmsDb.store (-20.0f);
    p.setNonRealtime (true);
    int count = 0;
    p.phaseProbe = [&] (const Phase&) { ++count; };
    tick (p);
    EXPECT_EQ (count, (int) TandelAudioProcessor::tickTable().size());
}

TEST_F (TickFrame, AThrowingPhaseIsToldOnceAndEveryTickGoesOn)
{
    auto& p = add();
    p.stripRmsDb.store (-20.0f);
    int endOfTick = 0;
    p.phaseProbe = [&] (const Phase& phase)
    {
        if (phase.number == 42)
            ++endOfTick;
        if (phase.number == 12)
            throw std::out_of_range ("vector index");
    };
    testing::internal::CaptureStderr();
    for (int i = 0; i < 5; ++i)
        EXPECT_NO_THROW (p.timerCallback());
    const auto told = testing::internal::GetCapturedStderr();
    EXPECT_EQ (endOfTick, 5);
    EXPECT_EQ (p.tickFaults.load(), 5);
    const auto first = told.find ("[tick] phase 12");
    ASSERT_NE (first, std::string::npos) << told;
    EXPECT_EQ (told.find ("[tick] phase 12", first + 1), std::string::npos) << "told once per kind: " << told;
    EXPECT_NE (told.find ("std::out_of_range"), std::string::npos) << told;
}

TEST_F (TickFrame, OutsideDriversStopTheTimerAndTickTheSameFrame)
{
    auto& p = add();
    EXPECT_FALSE (p.isTickScheduled()) << "the harness drives it";
    p.stripRmsDb.store (-20.0f);
    int count = 0;
    p.phaseProbe = [&] (const Phase&) { ++count; };
    p.tickNow();
    EXPECT_FALSE (p.isTickScheduled()) << "a tick from outside does not restart the timer";
    EXPECT_EQ (count, (int) TandelAudioProcessor::tickTable().size());

    p.setExternallyDriven (false);
    EXPECT_TRUE (p.isTickScheduled());
    EXPECT_EQ (p.tickIntervalMs(), 500);
    p.setExternallyDriven (true);
    EXPECT_FALSE (p.isTickScheduled());
}

TEST_F (TickFrame, AStaggeredProcessorGoesToTwoHertzOnItsFirstTick)
{
    // Of two processors made one after the other at most one draws stagger 0 (the first of a
    // test process always does, which once made this test skip itself every time).
    auto first = makeProcessor();
    auto second = makeProcessor();
    auto& p = first->timerRearmed ? *second : *first;
    ASSERT_FALSE (p.timerRearmed);
    EXPECT_GT (p.staggerMs, 0);
    EXPECT_EQ (p.tickIntervalMs(), 500 + p.staggerMs);
    p.tickNow();
    EXPECT_TRUE (p.timerRearmed);
    EXPECT_EQ (p.tickIntervalMs(), 500);
}

TEST_F (TickFrame, TheTwentyFifthOfABatchStartsAtTwoHertzAndNeverRestarts)
{
    std::vector<std::unique_ptr<TandelAudioProcessor>> batch;
    do
        batch.push_back (makeProcessor());
    while (tandel::gJoinOrder.load() % 24 != 0);
    auto p = makeProcessor();
    EXPECT_EQ (p->staggerMs, 0);
    EXPECT_TRUE (p->timerRearmed);
    EXPECT_EQ (p->tickIntervalMs(), 500);
    p->tickNow();
    EXPECT_EQ (p->tickIntervalMs(), 500);
}

TEST_F (TickFrame, EveryProcessorTicksAtItsOwnTimeFromTheProcesssOneDriver)
{
    // Thirty processors on their own schedules (the driver's), nobody driving them from outside:
    // each ticks first after 500 + its stagger, then twice a second, all from one timer.
    juce::SharedResourcePointer<tandel::tick::TickDriver> driver;
    const int before = driver->scheduledCount();
    std::vector<std::unique_ptr<TandelAudioProcessor>> all;
    std::vector<int> ticks (30, 0);
    for (size_t i = 0; i < ticks.size(); ++i)
    {
        all.push_back (makeProcessor());
        auto& p = *all.back();
        EXPECT_TRUE (p.isTickScheduled());
        EXPECT_EQ (p.tickIntervalMs(), p.timerRearmed ? 500 : 500 + p.staggerMs);
        const auto first = TandelAudioProcessor::tickTable().front().run;
        p.phaseProbe = [&ticks, i, first] (const Phase& phase)
        {
            if (phase.run == first)
                ++ticks[i];
        };
    }
    EXPECT_EQ (driver->scheduledCount(), before + 30);

    const auto firedBefore = driver->wakeUps();
    pump (3100);   // six rounds at 2 Hz: generous for a loaded machine, which only delays
    const auto fired = driver->wakeUps() - firedBefore;
    int total = 0;
    for (size_t i = 0; i < ticks.size(); ++i)
    {
        EXPECT_GE (ticks[i], 2) << "processor " << i << " ticked on its own";
        EXPECT_LE (ticks[i], 7) << "processor " << i << " at 2 Hz, not faster";
        EXPECT_EQ (all[i]->tickIntervalMs(), 500) << "two hertz after its first tick";
        total += ticks[i];
    }
    EXPECT_LT (fired, total) << "processors due together share one wake-up";

    all.clear();
    EXPECT_EQ (driver->scheduledCount(), before) << "a processor leaves the schedule with its end";
}

TEST_F (TickFrame, SilentProcessorsShareOneWakeUpAPeriodAndSoundingOnesKeepTheirStagger)
{
    // Twenty-four processors, one in each stagger slot. Silent (nothing played, their meters at
    // the floor), they all tick in the period's first slot: the driver wakes about twice a
    // second for all of them. Sounding, each goes back to its own slot and the driver wakes for
    // each slot again. Both still tick twice a second.
    juce::SharedResourcePointer<tandel::tick::TickDriver> driver;
    tandel::gJoinOrder.store (0);
    std::vector<std::unique_ptr<TandelAudioProcessor>> all;
    int ticks = 0;
    const auto first = TandelAudioProcessor::tickTable().front().run;
    for (int i = 0; i < 24; ++i)
    {
        all.push_back (makeProcessor());
        all.back()->phaseProbe = [&ticks, first] (const Phase& phase) { ticks += phase.run == first ? 1 : 0; };
    }
    pump (1800);   // every first tick (500..960 ms after) and the move to the shared slot
    auto firedBefore = driver->wakeUps();
    ticks = 0;
    pump (2000);
    const auto silentWakes = driver->wakeUps() - firedBefore;
    EXPECT_GE (ticks, 24 * 3) << "a silent processor still ticks twice a second";
    EXPECT_LE (silentWakes, 10) << "silent processors share the period's first slot";

    for (auto& p : all)
        p->stripRmsDb.store (-20.0f);
    pump (1000);   // each back in its own slot
    firedBefore = driver->wakeUps();
    ticks = 0;
    pump (2000);
    const auto soundingWakes = driver->wakeUps() - firedBefore;
    EXPECT_GE (ticks, 24 * 3);
    EXPECT_GE (soundingWakes, 3 * std::max<std::int64_t> (silentWakes, 4)) << "sounding processors stay spread over the period";
}

TEST_F (TickFrame, ARoundLooksAtAFileOnceAndTheNextRoundLooksAgain)
{
    // Two silent processors tick in one round of the driver, the first before the second. The
    // first looks at a file and replaces it; the second, later in the same round, is given the
    // look the round took, and the next round looks again and sees the new file. Outside a round
    // every look is a look of its own (a tick from outside, a test's tickNow).
    ASSERT_TRUE (tandel::files::dataFolderCreated().isDirectory());
    const auto file = tandel::files::dataFile ("round-look.json");
    ASSERT_TRUE (file.replaceWithText ("0"));
    juce::SharedResourcePointer<tandel::tick::TickDriver> driver;
    tandel::gJoinOrder.store (0);
    auto first = makeProcessor();
    auto second = makeProcessor();
    pump (1800);   // first ticks done, both in the silent slot

    struct Look
    {
        std::int64_t round;
        tandel::FileStamp stamp;
    };
    std::vector<Look> firstLooks, secondLooks;
    const auto head = TandelAudioProcessor::tickTable().front().run;
    int writes = 0;
    first->phaseProbe = [&] (const Phase& phase)
    {
        if (phase.run != head)
            return;
        firstLooks.push_back ({ driver->wakeUps(), tandel::tick::stampForTick (file) });
        ++writes;
        EXPECT_TRUE (file.replaceWithText (juce::String (writes) + juce::String::repeatedString (" ", writes)));
    };
    second->phaseProbe = [&] (const Phase& phase)
    {
        if (phase.run == head)
            secondLooks.push_back ({ driver->wakeUps(), tandel::tick::stampForTick (file) });
    };
    pump (2600);
    first->phaseProbe = nullptr;
    second->phaseProbe = nullptr;

    int shared = 0;
    for (const auto& look : secondLooks)
        for (size_t i = 0; i < firstLooks.size(); ++i)
            if (firstLooks[i].round == look.round)
            {
                ++shared;
                EXPECT_EQ (look.stamp, firstLooks[i].stamp) << "the round's later tick is given the round's look";
                if (i + 1 < firstLooks.size())
                {
                    EXPECT_NE (firstLooks[i + 1].stamp, firstLooks[i].stamp) << "the next round looks again";
                }
            }
    EXPECT_GE (shared, 2) << "rounds in which both ticked";
    EXPECT_GE (firstLooks.size(), 3u);

    const auto before = tandel::tick::stampForTick (file);
    ASSERT_TRUE (file.replaceWithText ("outside a round"));
    EXPECT_NE (tandel::tick::stampForTick (file), before);
    EXPECT_EQ (tandel::tick::stampForTick (file), tandel::FileStamp::of (file));
}

TEST_F (TickFrame, AProcessorGoneDuringAnotherOnesTickIsNotTicked)
{
    // Two processors of one stagger slot share a wake-up of the driver; the first one's tick
    // destroys the second (a host closing a track from a callback the tick triggered). The
    // driver must not tick what is gone, and the first goes on ticking.
    tandel::gJoinOrder.store (0);
    auto first = makeProcessor();
    tandel::gJoinOrder.store (24);
    auto second = makeProcessor();
    ASSERT_EQ (first->staggerMs, second->staggerMs);
    int firstTicks = 0, secondTicks = 0;
    const auto head = TandelAudioProcessor::tickTable().front().run;
    second->phaseProbe = [&] (const Phase& phase) { secondTicks += phase.run == head ? 1 : 0; };
    first->phaseProbe = [&] (const Phase& phase)
    {
        if (phase.run != head)
            return;
        ++firstTicks;
        second.reset();
    };
    pump (1700);
    EXPECT_EQ (second, nullptr);
    EXPECT_GE (firstTicks, 2);
    EXPECT_LE (secondTicks, 1) << "ticked at most before the first one's tick took it away";
}

TEST_F (TickFrame, TheParameterStateHasNoTimerAndAHostMoveReachesTheTreeAtTheNextTick)
{
    // The parameter state's own timer woke every processor twice a second even with nothing
    // to do; the tick now flushes the host's moves into the tree before its phases run.
    auto own = makeProcessor();
    EXPECT_FALSE (tandel::tick::ParameterTreeSync::timerOf (own->parameters).isTimerRunning());

    auto& p = add();
    EXPECT_FALSE (tandel::tick::ParameterTreeSync::timerOf (p.parameters).isTimerRunning());
    auto* verb = p.parameters.getParameter ("trimVerb");
    ASSERT_NE (verb, nullptr);
    const auto treeValue = [&p]
    { return (float) p.parameters.state.getChildWithProperty ("id", "trimVerb").getProperty ("value"); };
    const float before = treeValue();
    const float target = verb->convertFrom0to1 (0.83f);
    ASSERT_NE (before, target);

    p.surfaceChangedMs.store (0);
    std::thread host ([&] { TickHarness::set (p, "trimVerb", target); });   // a host's automation
    host.join();
    pump (700);
    EXPECT_EQ (treeValue(), before) << "nothing but the tick flushes now";
    tick (p);
    EXPECT_FLOAT_EQ (treeValue(), target);
    EXPECT_NE (p.surfaceChangedMs.load(), 0) << "the host's move is the user's: an undo step";
}

TEST_F (TickFrame, AHostThreadMakesMovesAndDropsProcessorsWhileTheDriverTicksOthers)
{
    // What a host does from threads of its own while the driver ticks on the message thread:
    // makes and drops processors (each joins and leaves the driver's schedule), moves
    // parameters (heard by the tree sync), plays audio that flips processors between the
    // silent slot and their stagger's. Nothing may be ticked after it is gone, the steady
    // processors keep ticking, and (run under ThreadSanitizer) nothing races.
    juce::SharedResourcePointer<tandel::tick::TickDriver> driver;
    const int before = driver->scheduledCount();
    std::vector<std::unique_ptr<TandelAudioProcessor>> steady;
    std::atomic<int> steadyTicks { 0 };
    const auto head = TandelAudioProcessor::tickTable().front().run;
    for (int i = 0; i < 4; ++i)
    {
        steady.push_back (makeProcessor());
        steady.back()->phaseProbe = [&steadyTicks, head] (const Phase& phase) { steadyTicks += phase.run == head ? 1 : 0; };
    }

    std::atomic<bool> done { false };
    std::atomic<int> made { 0 };
    std::thread host ([&]
    {
        for (int round = 0; round < 12 && ! done.load(); ++round)
        {
            auto guest = makeProcessor();   // takes the message thread's lock, as a host holding it would
            ++made;
            for (int move = 0; move < 20; ++move)
            {
                TickHarness::set (*guest, "trimVerb", (float) (move % 7) - 3.0f);
                TickHarness::set (*steady[(size_t) move % steady.size()], "trimPan", (float) (move % 9) - 4.0f);
                steady[(size_t) round % steady.size()]->stripRmsDb.store (move % 2 == 0 ? -20.0f : -100.0f);
                std::this_thread::sleep_for (std::chrono::milliseconds (10));
            }
            juce::MessageManagerLock lock;   // a host drops its plug-ins holding the lock too
            guest.reset();
        }
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds (30);
    while (made.load() < 12 && std::chrono::steady_clock::now() < until)
        pump (50);
    pump (1200);
    done = true;
    host.join();

    EXPECT_EQ (made.load(), 12);
    EXPECT_GE (steadyTicks.load(), 4 * 2) << "the steady processors kept ticking";
    steady.clear();
    EXPECT_EQ (driver->scheduledCount(), before) << "every processor left the schedule with its end";
}

TEST_F (TickFrame, TheReDecisionCounterReachesZeroTenSecondsAfterARedecide)
{
    auto& p = add();
    p.stripRmsDb.store (-20.0f);
    p.requestRedecide (true);
    EXPECT_EQ (p.redecideCount.load(), 20);
    tick (p, 19);
    EXPECT_EQ (p.redecideCount.load(), 1);
    tick (p);
    EXPECT_EQ (p.redecideCount.load(), 0);
    tick (p);
    EXPECT_EQ (p.redecideCount.load(), 0) << "never below zero";
}

} // namespace
