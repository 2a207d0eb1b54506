// The quick listen's shared steps (studio/QuickListen), which the desk's job and pump and every
// test driver of a listen run: the pump's tick follows the render in exact half seconds and
// never passes it, whatever the render's lead; the settle wait gives up after 30 s of its clock
// (an injected clock, so no test waits 30 s), stops at once when asked, and ends when every lane
// has settled.

#include "StudioFixture.h"

#include "studio/QuickListen.h"

#include <gtest/gtest.h>

namespace
{

struct PumpCase
{
    const char* name;
    double renderedSec, tickedSec;
    int ticks;             ///< ticks until the pump stops ticking
    double tickedAfter;    ///< the tick position then
};

class QuickListenPump : public qvtest::StudioTest, public ::testing::WithParamInterface<PumpCase>
{
};

} // namespace

TEST_P (QuickListenPump, TicksFollowTheRenderInHalfSecondsAndNeverPassIt)
{
    const auto& c = GetParam();
    engine->listening.store (true);
    engine->listenRenderedSec.store (c.renderedSec);
    engine->listenTickedSec.store (c.tickedSec);
    int ticks = 0, calls = 0;
    // One call, at most one tick: count the calls it takes.
    while (calls < 1000 && tandel::quicklisten::pumpStep (*engine))
    {
        ++ticks;
        ++calls;
        EXPECT_LE (engine->listenTickedSec.load(), engine->listenRenderedSec.load() + 1e-12) << c.name;
    }
    EXPECT_EQ (ticks, c.ticks) << c.name;
    EXPECT_DOUBLE_EQ (engine->listenTickedSec.load(), c.tickedAfter) << c.name;

    // Once the pass has ended, no more ticks whatever the lead.
    engine->listenRenderedSec.store (c.renderedSec + 10.0);
    engine->listening.store (false);
    EXPECT_FALSE (tandel::quicklisten::pumpStep (*engine)) << c.name;
}

INSTANTIATE_TEST_SUITE_P (Leads, QuickListenPump,
                          ::testing::Values (PumpCase { "nothing rendered", 0.0, 0.0, 0, 0.0 },
                                             PumpCase { "just under half a second", 0.49, 0.0, 0, 0.0 },
                                             PumpCase { "exactly half a second", 0.5, 0.0, 1, 0.5 },
                                             PumpCase { "3.2 s ahead", 3.2, 0.0, 6, 3.0 },
                                             PumpCase { "from a later tick", 10.74, 7.5, 6, 10.5 },
                                             PumpCase { "the whole song and its flush", 190.0, 0.0, 380, 190.0 }),
                          [] (const auto& info)
                          {
                              std::string s = info.param.name;
                              for (auto& ch : s)
                                  if (! std::isalnum ((unsigned char) ch))
                                      ch = '_';
                              return s;
                          });

using QuickListenSettle = qvtest::StudioTest;

TEST_F (QuickListenSettle, AStemThatNeverSettlesEndsTheWaitAfterThirtySecondsOfItsClock)
{
    stem ("Bass.wav", { noise (48000, 1) }, 48000.0);
    stem ("Keys.wav", { noise (48000, 2) }, 48000.0);
    ASSERT_EQ (load(), 2);
    double clockMs = 1000.0;
    int sleeps = 0;
    const bool settled = tandel::quicklisten::settleWait (*engine, {}, tandel::quicklisten::kSettleWaitMs,
                                                          [&clockMs] { return clockMs; },
                                                          [&] (int ms)
                                                          {
                                                              ++sleeps;
                                                              clockMs += ms;
                                                          });
    EXPECT_FALSE (settled);
    EXPECT_EQ (sleeps, 300) << "30 s in steps of 100 ms";

    // Asked to stop: at once.
    sleeps = 0;
    EXPECT_FALSE (tandel::quicklisten::settleWait (*engine, [] { return false; }, 30000.0, [&clockMs] { return clockMs; },
                                                   [&] (int) { ++sleeps; }));
    EXPECT_EQ (sleeps, 0);

    // One lane settles after 2.5 s, the other after 4 s: the wait ends at the second.
    sleeps = 0;
    const double start = clockMs;
    EXPECT_TRUE (tandel::quicklisten::settleWait (*engine, {}, 30000.0, [&clockMs] { return clockMs; },
                                                  [&] (int ms)
                                                  {
                                                      ++sleeps;
                                                      clockMs += ms;
                                                      if (clockMs - start >= 2500.0)
                                                          engine->stems[0]->processor->mapSettled.store (true);
                                                      if (clockMs - start >= 4000.0)
                                                          engine->stems[1]->processor->mapSettled.store (true);
                                                  }));
    EXPECT_EQ (sleeps, 40);
}
