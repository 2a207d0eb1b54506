// The sliced runner the rack slot's calibration runs its learning and dials in: a job of many
// blocks comes back to the caller every slice, runs only while the caller waits, and a job
// cancelled half way unwinds its own frames.

#include "rack/SlicedRun.h"

#include <gtest/gtest.h>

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
