/*
 * Steps the engine's decision ticks along behind the render, then polls the lanes until they
 * settle.
 */
#include "studio/QuickListen.h"

#include <cmath>

namespace tandel::quicklisten
{

bool pumpStep (StudioEngine& engine, double budgetMs)
{
    if (! engine.listening.load())
        return false;
    const double ticked = engine.listenTickedSec.load();
    // A tick already begun skips the distance test, so it is finished even when the render has not
    // moved on.
    if (! engine.tickPartOpen() && engine.listenRenderedSec.load() - ticked < 0.5)
        return false;
    if (std::isinf (budgetMs) && ! engine.tickPartOpen())
        engine.decideTick();
    else if (! engine.decideTickPart (budgetMs))
        return true;
    // Reached only when the tick is whole; a partial one returned above and left the position
    // alone.
    engine.listenTickedSec.store (ticked + 0.5);
    return true;
}

bool allLanesSettled (StudioEngine& engine)
{
    for (auto& lane : engine.stems)
        if (lane->processor != nullptr && ! lane->processor->mapSettled.load())
            return false;
    return true;
}

bool settleWait (StudioEngine& engine, const std::function<bool()>& keepGoing, double waitMs,
                 const std::function<double()>& nowMs, const std::function<void (int)>& sleepMs)
{
    auto now = [&nowMs] { return nowMs ? nowMs() : juce::Time::getMillisecondCounterHiRes(); };
    const double started = now();
    while (now() - started < waitMs && (! keepGoing || keepGoing()))
    {
        if (allLanesSettled (engine))
            return true;
        if (sleepMs)
            sleepMs (kSettleStepMs);
        else
            juce::Thread::sleep (kSettleStepMs);
    }
    // A last look counts lanes that settled during the final sleep, and is the sole check when
    // waitMs is 0.
    return allLanesSettled (engine);
}

} // namespace tandel::quicklisten
