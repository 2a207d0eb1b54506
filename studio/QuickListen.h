#pragma once

#include "studio/StudioEngine.h"

#include <functional>
#include <limits>

/** The two halves of a quick listen that run outside the engine's offline pass, shared by the
    desk's job and pump and by every other driver of a listen, so all of them listen alike:
    the tick pump's step (message thread) and the job's wait for settled lanes (job thread). */
namespace tandel::quicklisten
{

/** The settle wait's bound, ms, and its step. */
constexpr double kSettleWaitMs = 30000.0;
constexpr int kSettleStepMs = 100;

/** One call of the 60 Hz tick pump: while the pass renders with ticks and the rendered song is
    half a second or more ahead of the last tick, every processor's decision tick runs once and
    the tick position moves on by exactly 0.5 s. At most one tick per call, so the ticks follow
    the render in half-second steps and never pass it. With a `budgetMs`, a call ticks strips
    only until that much time has passed and the next call goes on with the same tick (the
    position moves on when it is whole): the desk's frames stay short with many strips. True
    when it ticked (the whole tick or a part of it). Message thread. */
bool pumpStep (StudioEngine& engine, double budgetMs = std::numeric_limits<double>::infinity());

/** The desk's budget for one pump call, ms: with a 60 Hz pump and the desk's paint, a frame
    stays well under 50 ms. */
constexpr double kPumpBudgetMs = 20.0;

/** True when every lane that has a processor reports its listen settled. */
bool allLanesSettled (StudioEngine& engine);

/** The job's wait after the pass: until every lane has settled, `keepGoing` turns false or
    `waitMs` have passed on `nowMs` (unset: the system's millisecond counter), checking every
    `kSettleStepMs` (slept through `sleepMs`, unset: a real sleep). True when all settled. */
bool settleWait (StudioEngine& engine, const std::function<bool()>& keepGoing, double waitMs = kSettleWaitMs,
                 const std::function<double()>& nowMs = {}, const std::function<void (int)>& sleepMs = {});

} // namespace tandel::quicklisten
