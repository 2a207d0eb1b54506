/*
 * Drives decideSettle() block by block to pin down when enough of a song has been heard. A
 * Listener owns the state that the function reads and updates through its arguments: the map of
 * heard seconds, the counters and the last position. Calls must therefore come in playback order
 * on the same Listener. The tests cover the three ways to settle, which are stopping, looping back
 * and a long quiet after music, and then settled state, unusable positions and random driving.
 */
#include "rules/SettleDecision.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

using tandel::settle::Cfg;
using tandel::settle::decideSettle;

namespace
{
    constexpr double kRate = 48000.0;
    constexpr int kBlock = 4800;   // 0.1 s

    /** One processor's listening state, driven block by block like the audio path does. */
    struct Listener
    {
        Cfg cfg;
        // One flag for each second, so the valid positions are 0 to 1799.
        std::vector<char> map = std::vector<char> (1800, 0);
        bool* heard() { return reinterpret_cast<bool*> (map.data()); }
        int heardCount = 0;
        std::int64_t quietSamples = 0;
        // Together with wasPlaying this carries the previous call into the next one; a stop or a
        // jump back can only be seen by comparing the two.
        int lastPos = 0;
        bool wasPlaying = false;
        bool gotSignal = false;
        bool settled = false;
        // -1 in both ends of the span means that no second has been marked yet.
        int maxPos = -1;
        int minPos = -1;
        bool covered = false;

        bool call (bool playing, double posSec, float level = 0.5f)
        {
            return decideSettle (cfg, playing, posSec, level, kBlock, kRate, heard(), heardCount, quietSamples,
                                 lastPos, wasPlaying, gotSignal, settled, maxPos, minPos, &covered);
        }

        /** Plays seconds [from, to] (inclusive) at 10 blocks per second; true when any call settled. */
        bool play (int from, int to, float level = 0.5f)
        {
            bool any = false;
            for (int s = from; s <= to; ++s)
                for (int b = 0; b < 10; ++b)
                    any = call (true, s + b * 0.1, level) || any;
            return any;
        }
    };

    struct StopCase
    {
        const char* label;
        // Being inclusive, 6 means seven seconds played.
        int lastSecond;        ///< seconds 0..lastSecond are played
        std::vector<int> skip; ///< seconds left unmarked
        // 0 when the length is unknown; the heard seconds are then measured against the span
        // between the first and the last one marked.
        double songLenSec;
        bool settlesOnStop;
    };

    std::ostream& operator<< (std::ostream& os, const StopCase& c) { return os << c.label; }

    class SettleOnStop : public ::testing::TestWithParam<StopCase> {};
}

TEST_P (SettleOnStop, FirstStoppedCall)
{
    const auto& c = GetParam();
    Listener l;
    l.cfg.songLenSec = c.songLenSec;
    for (int s = 0; s <= c.lastSecond; ++s)
    {
        // A skipped second gets no calls at all, so the position jumps forward over it and leaves
        // a hole in the map.
        if (std::find (c.skip.begin(), c.skip.end(), s) == c.skip.end())
        {
            EXPECT_FALSE (l.play (s, s)) << "settled while playing at " << s;
        }
    }
    EXPECT_EQ (l.call (false, c.lastSecond + 1.0), c.settlesOnStop);
    // The previous call was already a stopped one, so there is no change from playing to stopped
    // left to react to.
    EXPECT_FALSE (l.call (false, c.lastSecond + 1.0)) << "only the moment playback stops counts";
}

namespace
{
    std::vector<int> everyOther (int from, int to)
    {
        std::vector<int> v;
        for (int s = from; s <= to; s += 2)
            v.push_back (s);
        return v;
    }
    std::vector<int> range (int from, int to)
    {
        std::vector<int> v;
        for (int s = from; s <= to; ++s)
            v.push_back (s);
        return v;
    }
}

// Eight seconds are the least that settles, and coverage counts as well. Without a known length,
// 44 of 48 seconds (0.92) are too few, and so are 16 of 31. With a length of 200 the measure is
// the song: 150 heard (0.75) fail and 180 (0.9) pass, whether the missing 20 lie at the end or in
// the middle.
INSTANTIATE_TEST_SUITE_P (Table, SettleOnStop, ::testing::Values (
    StopCase { "sevenSecondsTooFew", 6, {}, 0.0, false },
    StopCase { "eightSecondsEnough", 7, {}, 0.0, true },
    StopCase { "span48With44Marked", 47, { 10, 20, 30, 40 }, 0.0, false },
    StopCase { "span48AllMarked", 47, {}, 0.0, true },
    StopCase { "halfTheSpanSkipped", 30, everyOther (1, 29), 0.0, false },
    StopCase { "knownLength200With150", 149, {}, 200.0, false },
    StopCase { "knownLength200With180", 179, {}, 200.0, true },
    StopCase { "knownLengthHoleInMiddle", 199, range (100, 119), 200.0, true }));

TEST (SettleDecision, LoopingBackSettlesWhilePlaying)
{
    Listener l;
    EXPECT_FALSE (l.play (0, 50));
    EXPECT_EQ (l.lastPos, 50);
    // Going from second 50 back to 3 counts as the song starting over, so it settles without a
    // stop.
    EXPECT_TRUE (l.call (true, 3.0));
}

TEST (SettleDecision, JumpBackEarlyInTheSpanIsNoWrap)
{
    Listener l;
    EXPECT_FALSE (l.play (0, 50));
    // The result is not checked here; the call only moves the last position to 30, so that the
    // next jump back starts from the middle of the span.
    l.call (true, 30.0);              // a jump to 30 marks nothing new and is not past 0.8 of the span
    EXPECT_FALSE (l.call (true, 3.0));
}

TEST (SettleDecision, QuietAfterMusicSettlesQuietBeforeNever)
{
    Listener l;
    // Quiet from the start counts nothing: no music heard yet.
    for (int i = 0; i < 200; ++i)
        EXPECT_FALSE (l.call (true, i * 0.1, 0.001f));
    EXPECT_EQ (l.quietSamples, 0);

    Listener m;
    EXPECT_FALSE (m.play (0, 19));
    bool settled = false;
    int quietBlocks = 0;
    // The counter also takes in the block that settles: 80 blocks are 384000 samples, exactly 8 s
    // and not yet more, so the 81st decides.
    for (; quietBlocks < 200 && ! settled; ++quietBlocks)
        settled = m.call (true, 20.0 + quietBlocks * 0.1, 0.0025f);
    EXPECT_TRUE (settled);
    EXPECT_EQ (quietBlocks, 81) << "more than 8 s of quiet (80 blocks of 0.1 s) is needed";
}

TEST (SettleDecision, SettledChangesNothing)
{
    Listener l;
    l.settled = true;
    // Every seventh call is a stopped one, so stops and starts are tried as well as plain playing.
    for (int i = 0; i < 100; ++i)
        EXPECT_FALSE (l.call (i % 7 != 0, i * 0.5));
    EXPECT_EQ (l.heardCount, 0);
    EXPECT_EQ (l.maxPos, -1);
    EXPECT_EQ (l.minPos, -1);
    EXPECT_EQ (std::count (l.map.begin(), l.map.end(), 1), 0);
    EXPECT_FALSE (l.call (true, 1.0));
    // The playing flag is still followed while settled, although the map and the span stay frozen.
    EXPECT_TRUE (l.wasPlaying);
}

TEST (SettleDecision, BadPositionsNeitherCrashNorMark)
{
    Listener l;
    // NaN, the infinities and the huge values do not fit an int, so converting them unchecked
    // would be undefined. -5.0 and 1800.0 do fit but fall outside the map, 1800 by just one
    // second.
    const double bad[] = { std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity(), 1.0e300, -1.0e300, 3.0e9, -5.0, 1800.0, 1e6 };
    for (double p : bad)
        EXPECT_FALSE (l.call (true, p));
    EXPECT_EQ (l.heardCount, 0);
    EXPECT_EQ (l.maxPos, -1);
    EXPECT_EQ (std::count (l.map.begin(), l.map.end(), 1), 0);

    // A NaN position between good ones neither marks nor breaks the wrap detection.
    EXPECT_FALSE (l.play (0, 50));
    EXPECT_FALSE (l.call (true, std::numeric_limits<double>::quiet_NaN()));
    // The jump from 50 to 2 is still seen as a wrap, although the NaN call came between them.
    EXPECT_TRUE (l.call (true, 2.0));
}

TEST (SettleDecision, RandomDrivingKeepsTheInvariants)
{
    std::mt19937 rng (7);
    // Reaches past both ends of the map, so positions that must be rejected are mixed with valid
    // ones.
    std::uniform_real_distribution<double> pos (-100.0, 2000.0);
    // Spans quiet and audible levels; 0.0025 already counts as quiet in the test above.
    std::uniform_real_distribution<float> lvl (0.0f, 0.01f);
    Listener l;
    for (int i = 0; i < 20000; ++i)
    {
        l.call (rng() % 5 != 0, pos (rng), lvl (rng));
        // The counter must match the map after every single call: a second heard twice may count
        // only once.
        ASSERT_EQ (l.heardCount, std::count (l.map.begin(), l.map.end(), 1));
        ASSERT_LE (l.maxPos, 1799);
        ASSERT_GE (l.quietSamples, 0);
        // Before the first marked second both ends are still -1, so the bounds hold only from then
        // on.
        if (l.heardCount > 0)
        {
            ASSERT_GE (l.minPos, 0);
            ASSERT_LE (l.minPos, l.maxPos);
        }
    }
}
