/*
 * Takes the process-wide worker registry through one full cycle: start and adopt work, shut down,
 * have new work refused, reset, then run a worker again.
 */
#include "services/InFlightWorkers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using tandel::InFlightWorkers;

// Shutdown joins every started worker (a worker that polls stopping() leaves at once), runs
// every adopted finish, and refuses new work afterwards; finished workers are forgotten.
TEST (InFlightWorkers, ShutdownJoinsEveryWorkerAndRefusesNewOnes)
{
    std::atomic<int> finished { 0 }, adoptedFinished { 0 };
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE (InFlightWorkers::start ([&]
        {
            while (! InFlightWorkers::stopping())
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            ++finished;
        }));
    ASSERT_TRUE (InFlightWorkers::start ([&] { ++finished; }));
    ASSERT_TRUE (InFlightWorkers::adopt ([&] { ++adoptedFinished; }));
    // At least 4, not exactly 5: the three polling workers and the adopted finish must still be
    // counted, but the short worker may already have ended and been forgotten.
    EXPECT_GE (InFlightWorkers::count(), 4);

    InFlightWorkers::shutdown();
    EXPECT_EQ (finished.load(), 4);
    EXPECT_EQ (adoptedFinished.load(), 1);
    EXPECT_EQ (InFlightWorkers::count(), 0);
    EXPECT_FALSE (InFlightWorkers::start ([&] { ++finished; }));
    // The two refusals differ: a refused start drops its function, so finished stays at 4, while a
    // refused adopt still runs its finish, taking adoptedFinished from 1 to 2.
    EXPECT_FALSE (InFlightWorkers::adopt ([&] { ++adoptedFinished; }));
    EXPECT_EQ (adoptedFinished.load(), 2) << "refused: finished at once";
    EXPECT_EQ (finished.load(), 4);

    // Without this the start below would be refused, since the shut-down state outlasts the
    // shutdown call.
    InFlightWorkers::resetAfterShutdownForTests();
    std::atomic<bool> ran { false };
    ASSERT_TRUE (InFlightWorkers::start ([&] { ran = true; }));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (5);
    while (InFlightWorkers::count() > 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    EXPECT_TRUE (ran.load());
    EXPECT_EQ (InFlightWorkers::count(), 0) << "a finished worker is joined and forgotten";
}
