#pragma once

#include "studio/QuickListen.h"
#include "studio/StudioEngine.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <limits>
#include <thread>

namespace qvtest
{

/** The desk's quick listen without a window: the engine's offline pass and the settle wait
    (tandel::quicklisten, the code the desk's job runs) on a job thread, and on the calling
    (message) thread a 60 Hz pump that runs the desk's pump step, then the engine's settle
    tick. The processors' own timers stand still meanwhile. Message thread; returns when the
    job has ended. */
class ListenDriver
{
public:
    struct Outcome
    {
        int ticks = 0;
        bool cutShort = false;
        juce::String note;
        bool allSettled = false;
        int settledLanes = 0;            ///< lanes settled when the listen's settle tick ran
        double settleWaitMs = 0.0;
        bool tickPassedRender = false;   ///< the tick position ever went past the rendered one
        double tickMs = 0.0;             ///< wall time inside decideTick
        double pumpMs = 0.0;             ///< wall time in the message loop between ticks
    };

    explicit ListenDriver (tandel::StudioEngine& e) : engine (e) {}

    /** Called on the message thread before each tick (a test may hold the thread up here, as a
        busy desk would). */
    std::function<void()> beforeTick;

    /** The pump's budget per call (the desk's is quicklisten::kPumpBudgetMs); unbounded: every
        call that ticks runs the whole tick. */
    double pumpBudgetMs = std::numeric_limits<double>::infinity();

    /** `settleWaitMs`: the job's wait for settled lanes (30 s on the desk). */
    Outcome run (bool paced = true, double settleWaitMs = 30000.0, std::function<bool (double, double)> keepGoing = {})
    {
        Outcome outcome;
        std::atomic<bool> finished { false };
        engine.listenPaced.store (paced);
        engine.yieldToUi = true;
        engine.holdProcessorTimers (true);
        std::thread job ([&]
        {
            engine.offlineListenPass (keepGoing);
            const auto started = juce::Time::getMillisecondCounterHiRes();
            outcome.allSettled = tandel::quicklisten::settleWait (engine, {}, settleWaitMs);
            outcome.settleWaitMs = juce::Time::getMillisecondCounterHiRes() - started;
            finished.store (true);
        });
        while (! finished.load())
        {
            const auto pumped = juce::Time::getMillisecondCounterHiRes();
            juce::MessageManager::getInstance()->runDispatchLoopUntil (16);
            outcome.pumpMs += juce::Time::getMillisecondCounterHiRes() - pumped;
            if (engine.listening.load()
                && (engine.tickPartOpen() || engine.listenRenderedSec.load() - engine.listenTickedSec.load() >= 0.5))
            {
                if (beforeTick)
                    beforeTick();
                const auto ticked = juce::Time::getMillisecondCounterHiRes();
                const double position = engine.listenTickedSec.load();
                if (tandel::quicklisten::pumpStep (engine, pumpBudgetMs) && engine.listenTickedSec.load() != position)
                    ++outcome.ticks;
                outcome.tickMs += juce::Time::getMillisecondCounterHiRes() - ticked;
                if (engine.listenTickedSec.load() > engine.listenRenderedSec.load() + 1e-9)
                    outcome.tickPassedRender = true;
            }
        }
        job.join();
        // The listen's last step, as the desk ends it: the tick in which the strips that settled
        // in the flush act on the song.
        outcome.settledLanes = engine.settleTick();
        engine.holdProcessorTimers (false);
        engine.listenPaced.store (false);
        engine.yieldToUi = false;
        outcome.cutShort = engine.listenCutShort.load();
        outcome.note = engine.listenNote;
        return outcome;
    }

private:
    tandel::StudioEngine& engine;
};

} // namespace qvtest
