#pragma once

#include "studio/StudioEngine.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <thread>

namespace qvtest
{

/** The desk's part of a quick listen, without a window: the engine's offline pass on a job
    thread, and on the calling (message) thread a 60 Hz pump that runs `decideTick` each time
    the rendered song is half a second or more ahead of the ticks (one tick per pump call, the
    tick position moving in exact half seconds), then the job's settle wait: up to 30 s, in
    100 ms steps, for every lane's processor to report its listen settled. The processors' own
    timers stand still meanwhile. Message thread; returns when the job has ended. */
class ListenDriver
{
public:
    struct Outcome
    {
        int ticks = 0;
        bool cutShort = false;
        juce::String note;
        bool allSettled = false;
        double settleWaitMs = 0.0;
        bool tickPassedRender = false;   ///< the tick position ever went past the rendered one
        double tickMs = 0.0;             ///< wall time inside decideTick
        double pumpMs = 0.0;             ///< wall time in the message loop between ticks
    };

    explicit ListenDriver (tandel::StudioEngine& e) : engine (e) {}

    /** Called on the message thread before each tick (a test may hold the thread up here, as a
        busy desk would). */
    std::function<void()> beforeTick;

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
            while (juce::Time::getMillisecondCounterHiRes() - started < settleWaitMs)
            {
                if (allSettled())
                {
                    outcome.allSettled = true;
                    break;
                }
                juce::Thread::sleep (100);
            }
            outcome.settleWaitMs = juce::Time::getMillisecondCounterHiRes() - started;
            finished.store (true);
        });
        while (! finished.load())
        {
            const auto pumped = juce::Time::getMillisecondCounterHiRes();
            juce::MessageManager::getInstance()->runDispatchLoopUntil (16);
            outcome.pumpMs += juce::Time::getMillisecondCounterHiRes() - pumped;
            if (engine.listening.load() && engine.listenRenderedSec.load() - engine.listenTickedSec.load() >= 0.5)
            {
                if (beforeTick)
                    beforeTick();
                const auto ticked = juce::Time::getMillisecondCounterHiRes();
                engine.decideTick();
                outcome.tickMs += juce::Time::getMillisecondCounterHiRes() - ticked;
                engine.listenTickedSec.store (engine.listenTickedSec.load() + 0.5);
                ++outcome.ticks;
                if (engine.listenTickedSec.load() > engine.listenRenderedSec.load() + 1e-9)
                    outcome.tickPassedRender = true;
            }
        }
        job.join();
        engine.holdProcessorTimers (false);
        engine.listenPaced.store (false);
        engine.yieldToUi = false;
        outcome.cutShort = engine.listenCutShort.load();
        outcome.note = engine.listenNote;
        return outcome;
    }

private:
    bool allSettled()
    {
        for (auto& lane : engine.stems)
            if (lane->processor != nullptr && ! lane->processor->mapSettled.load())
                return false;
        return true;
    }

    tandel::StudioEngine& engine;
};

} // namespace qvtest
