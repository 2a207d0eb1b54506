#pragma once

#include "services/HttpClient.h"
#include "support/TempHome.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

namespace qvtest
{

/** For tests of the services: a fresh data folder (TANDEL_HOME) and a running JUCE message
    loop for code that hands results to the message thread: the test's own thread is the
    message thread, and pumpUntil dispatches messages. */
class ServiceTest : public TempHome
{
protected:
    /** Requests still in flight end before the message loop goes: a worker must never hand a
        result to a message manager that is being deleted. */
    ~ServiceTest() override { tandel::HttpClient::shutdown(); }

    /** Dispatches messages until `done` holds or `timeoutMs` passes; returns `done()`. */
    static bool pumpUntil (const std::function<bool()>& done, int timeoutMs = 10000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
        while (! done() && std::chrono::steady_clock::now() < end)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        return done();
    }

    /** Dispatches messages for `ms`. */
    static void pumpFor (int ms)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (ms);
        while (std::chrono::steady_clock::now() < end)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }

    static double secondsSince (std::chrono::steady_clock::time_point t)
    {
        return std::chrono::duration<double> (std::chrono::steady_clock::now() - t).count();
    }

private:
    juce::ScopedJuceInitialiser_GUI juce;
};

} // namespace qvtest
