// Calibration's share of the message thread, told with a clock the test moves: 8 ms in every
// 100 ms for the whole process, processors in turn, one slice per processor in a tick.

#include "processor/jobs/CalibrationTurns.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <vector>

namespace
{
using tandel::jobs::CalibrationTurns;
using Clock = CalibrationTurns::Clock;
using std::chrono::milliseconds;

const Clock::time_point t0 = Clock::time_point {} + std::chrono::hours (1);

TEST (CalibrationTurns, OneProcessorHasEightMillisecondsInEveryHundred)
{
    CalibrationTurns turns;
    int a = 0;
    EXPECT_DOUBLE_EQ (turns.grant (&a, true, 0, t0), 8.0);
    turns.spent (&a, 8.2, 0);   // a slice overruns its budget a little
    EXPECT_DOUBLE_EQ (turns.grant (&a, true, 0, t0 + milliseconds (40)), 0.0);
    EXPECT_DOUBLE_EQ (turns.grant (&a, true, 0, t0 + milliseconds (99)), 0.0);
    EXPECT_DOUBLE_EQ (turns.grant (&a, true, 0, t0 + milliseconds (100)), 8.0);
}

TEST (CalibrationTurns, ProcessorsTakeTheShareInTurn)
{
    CalibrationTurns turns;
    int a = 0, b = 0, c = 0;
    EXPECT_DOUBLE_EQ (turns.grant (&a, true, 1, t0), 8.0);
    turns.spent (&a, 3.0, 1);
    EXPECT_DOUBLE_EQ (turns.grant (&b, true, 1, t0 + milliseconds (10)), 5.0) << "what the window has left";
    turns.spent (&b, 5.0, 1);
    EXPECT_DOUBLE_EQ (turns.grant (&c, true, 1, t0 + milliseconds (20)), 0.0) << "the window is spent";
    EXPECT_DOUBLE_EQ (turns.grant (&a, true, 2, t0 + milliseconds (100)), 0.0) << "c has had fewer slices";
    EXPECT_DOUBLE_EQ (turns.grant (&c, true, 2, t0 + milliseconds (120)), 8.0);
    turns.spent (&c, 8.0, 2);
    EXPECT_DOUBLE_EQ (turns.grant (&a, true, 3, t0 + milliseconds (200)), 8.0) << "level again: first come";
}

TEST (CalibrationTurns, OneSliceATickWhateverTheWindowHasLeft)
{
    CalibrationTurns turns;
    int a = 0;
    EXPECT_DOUBLE_EQ (turns.grant (&a, true, 7, t0), 8.0);
    turns.spent (&a, 1.0, 7);
    EXPECT_DOUBLE_EQ (turns.grant (&a, true, 7, t0 + milliseconds (1)), 0.0) << "the tick's second poll";
    EXPECT_DOUBLE_EQ (turns.grant (&a, true, 7, t0 + milliseconds (300)), 0.0) << "even in a new window";
    EXPECT_DOUBLE_EQ (turns.grant (&a, true, 8, t0 + milliseconds (500)), 8.0) << "the next tick";
    turns.spent (&a, 1.0, 0);
    EXPECT_DOUBLE_EQ (turns.grant (&a, true, 0, t0 + milliseconds (501)), 7.0) << "polls outside a tick are not counted";
}

TEST (CalibrationTurns, ANewcomerIsNextButOneThatStoppedAskingHoldsNoOneBack)
{
    CalibrationTurns turns;
    int a = 0, b = 0, d = 0, e = 0;
    const auto at = [] (int ms) { return t0 + milliseconds (ms); };
    for (int w = 0; w < 3; ++w)   // a takes three slices alone
    {
        ASSERT_GT (turns.grant (&a, true, (std::uint64_t) w + 1, at (100 * w)), 0.0);
        turns.spent (&a, 8.0, (std::uint64_t) w + 1);
    }
    EXPECT_DOUBLE_EQ (turns.grant (&b, true, 1, at (300)), 8.0) << "a newcomer is next";
    turns.spent (&b, 8.0, 1);
    EXPECT_DOUBLE_EQ (turns.grant (&a, true, 4, at (400)), 8.0) << "level: first come";
    turns.spent (&a, 8.0, 4);
    EXPECT_DOUBLE_EQ (turns.grant (&a, true, 5, at (500)), 0.0) << "b has had fewer";
    EXPECT_DOUBLE_EQ (turns.grant (&b, true, 2, at (510)), 8.0);
    turns.spent (&b, 8.0, 2);

    // d joins one short and is granted, but finds nothing to do and goes: it holds no one back.
    EXPECT_DOUBLE_EQ (turns.grant (&d, true, 1, at (600)), 8.0);
    turns.leave (&d);
    EXPECT_DOUBLE_EQ (turns.grant (&a, true, 6, at (610)), 8.0);
    turns.spent (&a, 8.0, 6);

    // e joins and never asks again (its processor stopped ticking): after a second it no longer
    // counts as waiting.
    turns.grant (&e, true, 1, at (700));
    EXPECT_DOUBLE_EQ (turns.grant (&b, true, 3, at (1600)), 0.0) << "e is still waiting";
    EXPECT_DOUBLE_EQ (turns.grant (&b, true, 4, at (1800)), 8.0);
}

TEST (CalibrationTurns, AClockThatGoesBackStartsAWindowAfresh)
{
    CalibrationTurns turns;
    int a = 0;
    turns.grant (&a, true, 0, t0 + milliseconds (500));
    turns.spent (&a, 8.0, 0);
    EXPECT_DOUBLE_EQ (turns.grant (&a, true, 0, t0 + milliseconds (450)), 8.0)
        << "a window that has not begun yet is not spent";
}

TEST (CalibrationTurns, AReadingThatIsNotANumberSpendsTheWindow)
{
    CalibrationTurns turns;
    int a = 0, b = 0;
    turns.grant (&a, true, 0, t0);
    turns.spent (&a, std::numeric_limits<double>::quiet_NaN(), 0);
    EXPECT_DOUBLE_EQ (turns.grant (&b, true, 0, t0), 0.0);
    turns.spent (&b, -5.0, 0);   // a clock going backwards gives nothing back
    EXPECT_DOUBLE_EQ (turns.grant (&a, true, 0, t0 + milliseconds (100)), 8.0);
}

TEST (CalibrationTurns, SixtyFourCalibratingProcessorsAtTwoHertzStayWithinTheShareAndEachIsServed)
{
    // 64 processors tick at 2 Hz, staggered 20 ms apart as the tick's stagger places them (24
    // steps), and each calibrating slice takes what it is granted.
    CalibrationTurns turns;
    constexpr int kProcessors = 64;
    std::vector<int> who (kProcessors);
    std::vector<int> slices (kProcessors, 0);
    std::vector<double> spentPerWindow (200, 0.0);
    for (int ms = 0; ms < 20000; ms += 20)
    {
        for (int k = 0; k < kProcessors; ++k)
        {
            if ((ms - 20 * (k % 24)) % 500 != 0 || ms < 20 * (k % 24))
                continue;
            const auto now = t0 + milliseconds (ms);
            const std::uint64_t round = (std::uint64_t) (ms / 500 + 1);
            for (int poll = 0; poll < 2; ++poll)   // the phase's poll and the job word's
            {
                const double budget = turns.grant (&who[(size_t) k], true, round, now);
                if (budget > 0.5)
                {
                    turns.spent (&who[(size_t) k], budget, round);
                    spentPerWindow[(size_t) (ms / 100)] += budget;
                    ++slices[(size_t) k];
                }
            }
        }
    }
    for (double w : spentPerWindow)
        EXPECT_LE (w, 8.0 + 1e-9);
    int used = 0;
    for (double w : spentPerWindow)
        used += w > 0.0 ? 1 : 0;
    EXPECT_GT (used, 150) << "of 200 windows: the share is left unused while processors wait";
    for (int k = 0; k < kProcessors; ++k)
        EXPECT_GE (slices[(size_t) k], 2) << "processor " << k << " waited 20 s for its turn";
}

} // namespace
