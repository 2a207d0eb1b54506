// The floor tracker of the hum references and the tempo's lock, doubt and host check, as
// tables of ticks.

#include "rules/HearingRules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{
using namespace tandel::rules;

TEST (FloorTracker, FirstFourTakenThenLowerAtOnceElseTwoHundredths)
{
    double level = 0.0;
    // The first four are taken as they come, even the rise from -40 to -20. After that -10 lies
    // above -30, so the level creeps to -29.98 and -29.96; -60 is taken at once. The last reading
    // equals the level and still lifts it by 0.02, to -59.98.
    const double readings[] = { -40, -20, -50, -30, -10, -10, -60, -60 };
    const double expected[] = { -40, -20, -50, -30, -29.98, -29.96, -60, -59.98 };
    for (int i = 0; i < 8; ++i)
    {
        // The index doubles as the number of readings already taken, which is what lets the first
        // four through unfiltered.
        level = trackFloor (level, readings[i], i);
        EXPECT_NEAR (level, expected[i], 1e-9) << i;
    }
    // NaN is never lower than the level, yet it must not count as a higher reading either: the
    // level stays at -12 instead of rising to -11.98.
    EXPECT_EQ (trackFloor (-12.0, std::numeric_limits<double>::quiet_NaN(), 9), -12.0);
}

// Builds a valid tick. The fields it does not set, strip and quarterClarity, keep their defaults
// unless a test changes them.
TempoTick est (double bpm, double conf, bool rhythmic = true, bool settled = false, double host = 0.0)
{
    TempoTick t;
    t.valid = true;
    t.bpm = bpm;
    t.confidence = conf;
    t.rhythmic = rhythmic;
    t.settled = settled;
    t.hostBpm = host;
    return t;
}

TEST (TempoLock, TenSteadyTicksLockAndHalfTempoRaisesNoDoubt)
{
    TempoWatch w;
    // The ticks alternate between 120 and 120.5, which still counts as steady. Nine are not
    // enough; the tenth sets the lock.
    for (int i = 0; i < 9; ++i)
    {
        stepTempo (w, est (120.0 + 0.5 * (i % 2), 0.5));
        EXPECT_EQ (w.locked, 0.0f) << i;
    }
    stepTempo (w, est (120.0, 0.5));
    EXPECT_EQ (w.locked, 120.0f);
    // Twenty settled ticks are well past the nine that raise a doubt below, but 60 is half of 120
    // and so agrees with the lock. The reported tempo still follows the estimate.
    for (int i = 0; i < 20; ++i)
        stepTempo (w, est (60.0, 0.6, true, true));
    EXPECT_FALSE (w.doubted);
    EXPECT_EQ (w.bpm, 60.0f);
}

TEST (TempoLock, TheLockKeepsTheQuarterClarityOfTheTickThatSetItLast)
{
    // A hi-hat locking two beats, its eighths clear; then an unsure tick, a tick of another
    // tempo, and after settling ticks that leave the lock alone: the clarity stays the lock's.
    struct Step { double bpm, confidence, clarity; bool settled; float locked, kept; };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<Step> steps;
    for (int i = 0; i < 9; ++i)
        steps.push_back ({ 62.0, 0.6, 0.5, false, 0.0f, 0.0f });
    // The tenth tick locks and its own 0.47 is kept, not the 0.5 of the nine before it.
    steps.push_back ({ 62.0, 0.6, 0.47, false, 62.0f, 0.47f });
    // While not settled, a further tick of the run moves both the lock and its clarity.
    steps.push_back ({ 62.1, 0.6, 0.52, false, 62.1f, 0.52f });
    steps.push_back ({ 62.1, 0.1, 0.9, false, 62.1f, 0.52f });     // too unsure to count
    steps.push_back ({ 124.0, 0.6, -0.1, false, 62.1f, 0.52f });   // another tempo starts a new run
    steps.push_back ({ 62.0, 0.6, nan, true, 62.1f, 0.52f });      // settled: the lock stays
    TempoWatch w;
    for (size_t i = 0; i < steps.size(); ++i)
    {
        auto t = est (steps[i].bpm, steps[i].confidence, true, steps[i].settled);
        t.quarterClarity = steps[i].clarity;
        stepTempo (w, t);
        EXPECT_FLOAT_EQ (w.locked, steps[i].locked) << i;
        EXPECT_FLOAT_EQ (w.lockedQuarterClarity, steps[i].kept) << i;
    }
    // A clarity that is not a number is kept as none.
    TempoWatch odd;
    // Ten ticks are just enough to lock, so this also shows that a clarity of NaN does not hold
    // back the tempo.
    for (int i = 0; i < 10; ++i)
    {
        auto t = est (120.0, 0.6);
        t.quarterClarity = nan;
        stepTempo (odd, t);
    }
    EXPECT_EQ (odd.locked, 120.0f);
    EXPECT_EQ (odd.lockedQuarterClarity, 0.0f);
}

TEST (TempoLock, NeitherWeakNorUnrhythmicNorWanderingEstimatesLock)
{
    TempoWatch weak, tonal, wandering;
    // Thirty ticks are three times what a lock needs, so each watch fails for its own reason:
    // confidence of 0.39, no rhythm, or jumps of 3 BPM.
    for (int i = 0; i < 30; ++i)
    {
        stepTempo (weak, est (120.0, 0.39));
        stepTempo (tonal, est (120.0, 0.9, false));
        stepTempo (wandering, est (i % 2 ? 120.0 : 123.0, 0.9));
    }
    EXPECT_EQ (weak.locked, 0.0f);
    EXPECT_EQ (tonal.locked, 0.0f);
    EXPECT_EQ (wandering.locked, 0.0f);
    EXPECT_EQ (weak.bpm, 120.0f);   // reported all the same
}

TEST (TempoDoubt, NineSteadyDisagreeingTicksAfterSettling)
{
    TempoWatch w;
    // Setting the lock by hand skips the ten ticks that would earn it.
    w.locked = 120.0f;
    // The estimates run 97.0, 97.3, 97.6 and stay close enough to count as one tempo. Eight raise
    // nothing; the ninth does.
    for (int i = 0; i < 8; ++i)
        stepTempo (w, est (97.0 + 0.3 * (i % 3), 0.6, true, true));
    EXPECT_FALSE (w.doubted);
    stepTempo (w, est (97.0, 0.6, true, true));
    EXPECT_TRUE (w.doubted);
    EXPECT_TRUE (w.changed);

    TempoWatch spread;
    spread.locked = 120.0f;
    // Both values disagree with 120, but they lie 5 BPM apart and so never agree with each other.
    for (int i = 0; i < 30; ++i)
        stepTempo (spread, est (i % 2 ? 95.0 : 100.0, 0.6, true, true));
    EXPECT_FALSE (spread.doubted);

    TempoWatch master;
    master.locked = 120.0f;
    for (int i = 0; i < 30; ++i)
    {
        auto t = est (97.0, 0.6, true, true);
        // These ticks would raise a doubt on a strip; with strip off they do not.
        t.strip = false;
        stepTempo (master, t);
    }
    EXPECT_FALSE (master.doubted);
}

TEST (TempoHost, FourPercentEitherWayAndOctaves)
{
    struct Row { double host, estimate; bool off; };
    // Against 120, 115.3 is 3.9 % low and passes, 115.1 is 4.1 % low and does not. 60.5 passes
    // because its double is 121. A host tempo of 1 or 0 is not compared at all.
    for (const auto& r : { Row { 120, 121, false }, Row { 120, 126, true }, Row { 120, 60.5, false }, Row { 120, 240, false },
                           Row { 120, 115.3, false }, Row { 120, 115.1, true }, Row { 1, 126, false }, Row { 0, 90, false } })
    {
        TempoWatch w;
        // The host check needs neither confidence nor rhythm: these estimates could not lock.
        stepTempo (w, est (r.estimate, 0.3, false, false, r.host));
        EXPECT_EQ (w.off, r.off) << r.host << " vs " << r.estimate;
    }
    // The watch starts with old findings, to show that a tick without a valid estimate clears them
    // even when the host reports a tempo.
    TempoWatch none;
    none.off = true;
    none.bpm = 120.0f;
    TempoTick invalid;
    invalid.hostBpm = 120.0;
    stepTempo (none, invalid);
    EXPECT_FALSE (none.off);
    EXPECT_EQ (none.bpm, 0.0f);
    stepTempo (none, est (std::numeric_limits<double>::infinity(), 0.9));
    EXPECT_EQ (none.bpm, 0.0f);
}

} // namespace
