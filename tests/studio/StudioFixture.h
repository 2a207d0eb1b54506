#pragma once

#include "support/AllocationCounter.h"
#include "support/StudioFakes.h"
#include "support/TempHome.h"
#include "support/WavFiles.h"

#include "studio/StudioEngine.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <string>
#include <vector>

namespace qvtest
{

/** A rendering thread paced at the block period of 512 frames at 48 kHz, as the desk's device
    would call the engine, counting its blocks and its allocations after the first block. */
class PacedRenderThread
{
public:
    explicit PacedRenderThread (tandel::StudioEngine& e) : engine (e), thread ([this] { run(); }) {}
    ~PacedRenderThread() { stop(); }

    void stop()
    {
        if (thread.joinable())
        {
            stopping.store (true);
            thread.join();
        }
    }

    std::atomic<long> allocations { -1 }, blocks { 0 };   ///< allocations: set when it stops

    /** For the work a test does beside this thread: true until more than `wanted` blocks were
        rendered since it started and at least `minimumMs` have passed since `startMs`. On a loaded
        machine, or in an instrumented build, the thread renders fewer blocks in a given time, so
        the work goes on until enough blocks ran beside it instead of for a fixed time; after
        `capMs` it ends anyway (the test's own count of blocks then fails). */
    bool wantsMore (double startMs, double minimumMs, long wanted, double capMs = 120000.0) const
    {
        const auto elapsed = juce::Time::getMillisecondCounterHiRes() - startMs;
        return elapsed < capMs && (elapsed < minimumMs || blocks.load() <= wanted);
    }

private:
    void run()
    {
        juce::AudioBuffer<float> b (2, 512);
        engine.renderBlock (b);   // first block outside the count
        AllocationGuard guard;
        auto next = std::chrono::steady_clock::now();
        while (! stopping.load())
        {
            engine.renderBlock (b);
            blocks.fetch_add (1);
            next += std::chrono::microseconds (10667);
            std::this_thread::sleep_until (next);
        }
        allocations.store (guard.count());
    }

    tandel::StudioEngine& engine;
    std::atomic<bool> stopping { false };
    std::thread thread;   ///< last: starts once the rest is made
};

/** A fresh data folder, JUCE's message thread on the test's thread, a stems folder and an engine
    whose processors are pass-through fakes (latency by lane name through `latencyOf`). */
class StudioTest : public TempHome
{
protected:
    void SetUp() override
    {
        TempHome::SetUp();
        juce_ = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
        stemsDir = home() + "/Song";
        juce::File (stemsDir).createDirectory();
        engine = std::make_unique<tandel::StudioEngine>();
        useFakes();
    }

    void TearDown() override
    {
        engine.reset();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (0);
        juce_.reset();
        TempHome::TearDown();
    }

    /** Fakes with latencies taken in turn from `latencies` (0 when it runs out). */
    void useFakes (std::vector<int> latencies = {})
    {
        auto queue = std::make_shared<std::vector<int>> (std::move (latencies));
        auto next = std::make_shared<size_t> (0);
        engine->makeProcessor = [queue, next]
        {
            const int l = *next < queue->size() ? (*queue)[(*next)++] : 0;
            return std::make_unique<PassThroughStrip> (l);
        };
        engine->renderDelayOf = [] (TandelAudioProcessor& p) { return p.getLatencySamples(); };
    }

    /** Writes a stem into the stems folder. */
    std::string stem (const std::string& name, const std::vector<std::vector<float>>& channels, double rate, int bits = 24)
    {
        const auto path = stemsDir + "/" + name;
        EXPECT_TRUE (writeWav (path, channels, rate, bits)) << path;
        return path;
    }

    static std::vector<float> noise (size_t n, unsigned seed, float level = 0.1f)
    {
        juce::Random r ((juce::int64) seed);
        std::vector<float> v (n);
        for (auto& s : v)
            s = level * (2.0f * r.nextFloat() - 1.0f);
        return v;
    }

    /** The number of the lane called `name`, or -1. */
    int laneNamed (const juce::String& name) const
    {
        for (int i = 0; i < (int) engine->stems.size(); ++i)
            if (engine->stems[(size_t) i]->name == name)
                return i;
        return -1;
    }

    int load()
    {
        juce::String note;
        const int n = engine->loadFolder (juce::File (stemsDir), note);
        lastNote = note;
        return n;
    }

    std::string stemsDir;
    juce::String lastNote;
    std::unique_ptr<tandel::StudioEngine> engine;

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce_;
};

} // namespace qvtest
