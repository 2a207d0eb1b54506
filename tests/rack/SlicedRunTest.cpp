// The sliced runner the rack slot's calibration runs its learning and dials in: a job of many
// blocks comes back to the caller every slice, runs only while the caller waits, a job
// cancelled half way unwinds its own frames, and a measure's long analyses yield too.

#include "rack/MeasurementKit.h"
#include "rack/SlicedRun.h"

#include <gtest/gtest.h>

#include <functional>

#include <atomic>
#include <chrono>
#include <thread>

using tandel::cal::SlicedRun;

namespace
{
using Clock = std::chrono::steady_clock;

double msSince (Clock::time_point t) { return std::chrono::duration<double, std::milli> (Clock::now() - t).count(); }

/** Counts its own destruction, to see a cancelled job unwind. */
struct Witness
{
    std::atomic<int>& gone;
    ~Witness() { ++gone; }
};
} // namespace

TEST (SlicedRun, ALongJobComesBackEverySliceAndRunsOnlyWhileTheCallerWaits)
{
    SlicedRun run;
    std::atomic<int> blocks { 0 };
    std::atomic<bool> callerWaiting { false };
    std::atomic<int> ranWhileCallerAway { 0 };
    run.start ([&]
    {
        for (int b = 0; b < 100; ++b)
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (2));   // one "block"
            if (! callerWaiting.load())
                ++ranWhileCallerAway;
            ++blocks;
            run.checkpoint();
        }
    });
    EXPECT_TRUE (run.active());
    EXPECT_EQ (blocks.load(), 0);   // nothing runs before the first slice

    int slices = 0;
    double longest = 0.0;
    bool done = false;
    while (! done && slices < 1000)
    {
        const auto t0 = Clock::now();
        callerWaiting = true;
        done = run.resume (8.0);
        callerWaiting = false;
        longest = std::max (longest, msSince (t0));
        ++slices;
        std::this_thread::sleep_for (std::chrono::milliseconds (1));   // the caller's own work
    }
    EXPECT_TRUE (done);
    EXPECT_EQ (blocks.load(), 100);
    EXPECT_EQ (ranWhileCallerAway.load(), 0);
    EXPECT_GE (slices, 10);               // about 200 ms of work in slices of 8 ms
    EXPECT_LT (longest, 150.0);           // a slice ends one block after its budget (generous for a loaded machine)
    EXPECT_FALSE (run.active());
    EXPECT_TRUE (run.resume (8.0));       // nothing left
}

TEST (SlicedRun, ACancelledJobUnwindsItsOwnFramesAndAStartedOneCanBeReplaced)
{
    SlicedRun run;
    std::atomic<int> gone { 0 }, blocks { 0 };
    auto job = [&]
    {
        Witness w { gone };
        for (int b = 0; b < 1000; ++b)
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
            ++blocks;
            run.checkpoint();
        }
    };
    run.start (job);
    EXPECT_FALSE (run.resume (5.0));
    run.cancel();
    EXPECT_EQ (gone.load(), 1);
    EXPECT_LT (blocks.load(), 1000);
    EXPECT_FALSE (run.active());

    // A job never resumed is cancelled before it starts; a new start replaces a running one.
    run.start (job);
    run.start ([&] { ++blocks; });
    EXPECT_EQ (gone.load(), 1);   // the first never ran, so nothing of it was made
    const int before = blocks.load();
    EXPECT_TRUE (run.resume (5.0));
    EXPECT_EQ (blocks.load(), before + 1);

    // A checkpoint outside the job's thread does nothing.
    run.checkpoint();
}

namespace
{
/** How many times a job made of one measure comes back to the caller, against how many blocks
    it rendered, with every checkpoint due (a budget of nothing). */
struct Yields
{
    int slices = 0;
    int blocks = 0;
};

Yields yieldsOf (const std::function<void (const tandel::cal::RenderFn&)>& measureWith)
{
    SlicedRun run;
    Yields y;
    const tandel::cal::RenderFn passThrough = [&] (juce::AudioBuffer<float>&)
    {
        ++y.blocks;
        run.checkpoint();   // as the rack slot's render callback does
    };
    run.start ([&] { measureWith (passThrough); });
    while (! run.resume (0.0) && y.slices < 100000)
        ++y.slices;
    return y;
}
} // namespace

TEST (SlicedMeasures, TheLongAnalysesOfAMeasureYieldBetweenTheirStepsNotOnlyAtItsBlocks)
{
    // A swept response's transforms (2^16 points, one for the sweep and one per channel) and
    // the pitch search's 601 candidates ran whole between two blocks, holding the caller
    // tens of milliseconds past its slice on a loaded machine. Counted, not timed: with every
    // checkpoint due, each block and each analysis step gives the caller one slice.
    using namespace tandel::cal;
    struct Row
    {
        const char* what;
        std::function<void (const RenderFn&)> measure;
        int extraAtLeast;
    };
    const Row rows[] = {
        { "swept response, 2 channels", [] (const RenderFn& r) { measureResponses (r, 48000.0, 512, 2, { 100.0, 1000.0 }, -24.0, {}); }, 3 },
        { "swept response, 1 channel", [] (const RenderFn& r) { measureResponses (r, 48000.0, 512, 1, { 1000.0 }, -24.0, {}); }, 2 },
        { "pitch", [] (const RenderFn& r) { Behaviour b; measurePitch (r, 48000.0, 512, 2, b, {}, 440.0, kPitchDetuneCents, 900.0); }, 60 },
    };
    for (const auto& row : rows)
    {
        const auto y = yieldsOf (row.measure);
        EXPECT_GT (y.blocks, 0) << row.what;
        EXPECT_GE (y.slices, y.blocks + row.extraAtLeast) << row.what << ": " << y.slices << " slices for " << y.blocks << " blocks";
    }
    // Outside a sliced run the same measure runs straight through.
    int blocks = 0;
    const auto gains = measureResponses ([&] (juce::AudioBuffer<float>&) { ++blocks; }, 48000.0, 512, 2, { 1000.0 }, -24.0, {});
    ASSERT_EQ (gains.size(), 2u);
    EXPECT_NEAR (gains[0][0], 0.0, 0.05);
    EXPECT_GT (blocks, 0);
}

namespace
{
/** A unit of a job it cannot leave (one guest block that rebuilds its filters), held until the
    test lets it go or 10 s have passed; says which ended it. */
struct HeldUnit
{
    std::atomic<bool> entered { false }, letGo { false };
    std::atomic<int> endedByTest { 0 }, endedByTimeOut { 0 };

    void run()
    {
        entered = true;
        const auto until = Clock::now() + std::chrono::seconds (10);
        while (! letGo.load() && Clock::now() < until)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        ++(letGo.load() ? endedByTest : endedByTimeOut);
    }

    /** Waits (at most 10 s) for the job to be inside the unit. */
    bool waitEntered() const
    {
        const auto until = Clock::now() + std::chrono::seconds (10);
        while (! entered.load() && Clock::now() < until)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        return entered.load();
    }
};
} // namespace

TEST (SlicedRun, WithAGuardTheCallerIsNotHeldByAUnitTheJobCannotLeaveAndTheJobHoldsTheGuardThroughIt)
{
    // A guest block can take 134 ms of work after a parameter change (LSP's multiband
    // compressor): a caller with an 8 ms slice must not wait it out. Not timed: the unit is held
    // until the test lets it go, and the caller must be back while it is still held.
    SlicedRun run;
    std::mutex guard;
    HeldUnit unit;
    std::atomic<int> blocks { 0 };
    run.start ([&]
    {
        for (int b = 0; b < 40; ++b)
        {
            if (b == 3)
                unit.run();
            ++blocks;
            run.checkpoint();
        }
    }, &guard);

    // Slices until the job is inside the held unit.
    int calls = 0;
    while (! unit.entered.load() && calls < 10000)
    {
        ASSERT_FALSE (run.resume (8.0));
        ++calls;
    }
    ASSERT_TRUE (unit.waitEntered());
    // Calls while the unit is held come back, and find the job still inside it, holding the guard.
    for (int k = 0; k < 3; ++k)
    {
        EXPECT_FALSE (run.resume (8.0));
        EXPECT_EQ (unit.endedByTest.load() + unit.endedByTimeOut.load(), 0) << "call " << k << " waited for the held unit";
        EXPECT_TRUE (run.inTurn());
        const bool free = guard.try_lock();
        if (free)
            guard.unlock();
        EXPECT_FALSE (free) << "the guard was free while the job was inside its unit";
    }
    unit.letGo = true;
    bool done = false;
    for (int k = 0; k < 100000 && ! done; ++k)
        done = run.resume (8.0);
    ASSERT_TRUE (done);
    EXPECT_EQ (unit.endedByTest.load(), 1);
    EXPECT_EQ (unit.endedByTimeOut.load(), 0);
    EXPECT_EQ (blocks.load(), 40);
    EXPECT_FALSE (run.inTurn());
    EXPECT_TRUE (guard.try_lock()) << "the ended job kept the guard";
    guard.unlock();
}

TEST (SlicedRun, WithAGuardNothingRunsWhileTheCallerHoldsItAndACancelThenDoesNotDeadlock)
{
    // The rack slot cancels a run under its lock (a new guest, a new goal): the job, handed a
    // turn but unable to take the lock, must give up rather than wait for it.
    SlicedRun run;
    std::mutex guard;
    std::atomic<int> gone { 0 }, blocks { 0 };
    run.start ([&]
    {
        Witness w { gone };
        for (int b = 0; b < 1000; ++b)
        {
            ++blocks;
            run.checkpoint();
        }
    }, &guard);
    {
        const std::lock_guard<std::mutex> held (guard);
        EXPECT_FALSE (run.resume (2.0));
        EXPECT_EQ (blocks.load(), 0) << "the job ran while the caller held the guard";
        run.cancel();
    }
    EXPECT_FALSE (run.active());
    EXPECT_EQ (blocks.load(), 0);

    // Cancelled under the guard after some turns: the job waits at its checkpoint and unwinds.
    run.start ([&]
    {
        Witness w { gone };
        for (int b = 0; b < 100000; ++b)
        {
            std::this_thread::sleep_for (std::chrono::microseconds (200));
            ++blocks;
            run.checkpoint();
        }
    }, &guard);
    // Some turns (until it has rendered a block: a loaded machine may not run it in the first).
    for (int k = 0; (k < 3 || blocks.load() == 0) && k < 100000; ++k)
        EXPECT_FALSE (run.resume (1.0));
    ASSERT_GT (blocks.load(), 0);
    {
        const std::lock_guard<std::mutex> held (guard);
        run.cancel();
    }
    EXPECT_EQ (gone.load(), 1);
    EXPECT_FALSE (run.active());
    EXPECT_TRUE (guard.try_lock());
    guard.unlock();
}

TEST (SlicedRun, ACancelFromACallerWithoutTheGuardWaitsForTheHeldUnitAndLeavesTheGuardFree)
{
    SlicedRun run;
    std::mutex guard;
    HeldUnit unit;
    std::atomic<int> gone { 0 };
    run.start ([&]
    {
        Witness w { gone };
        unit.run();
        run.checkpoint();
        ADD_FAILURE() << "the cancelled job went on past its checkpoint";
    }, &guard);
    EXPECT_FALSE (run.resume (1.0));
    ASSERT_TRUE (unit.waitEntered());
    std::atomic<bool> cancelled { false };
    std::thread canceller ([&]
    {
        run.cancel();
        cancelled = true;
    });
    // The cancel cannot end the job inside its unit: it waits (not timed: the unit is held).
    std::this_thread::sleep_for (std::chrono::milliseconds (20));
    EXPECT_FALSE (cancelled.load());
    unit.letGo = true;
    canceller.join();
    EXPECT_TRUE (cancelled.load());
    EXPECT_EQ (gone.load(), 1);
    EXPECT_EQ (unit.endedByTest.load(), 1);
    EXPECT_TRUE (guard.try_lock()) << "the cancelled job kept the guard";
    guard.unlock();
}
