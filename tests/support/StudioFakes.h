#pragma once

#include "processor/PluginProcessor.h"

#include <atomic>
#include <thread>
#include <vector>

namespace qvtest
{

/** A track processor that only passes its input on, delayed by a latency the test sets: the
    studio engine's own work (reading, edits, alignment, sums, safety, bounce) measured without
    any decision or engine of the real strip. Counts its blocks. Derived from the real processor
    so the engine holds it exactly as it holds a real one. */
class PassThroughStrip : public TandelAudioProcessor
{
public:
    explicit PassThroughStrip (int latencySamples = 0) : latency (latencySamples) {}

    void prepareToPlay (double rate, int block) override
    {
        // The real strip prepares its engines (so the engine's resets find them ready); the
        // fake then reports its own latency and never runs the strip's chain.
        TandelAudioProcessor::prepareToPlay (rate, block);
        setLatencySamples (latency);
        ring.assign ((size_t) latency + 1, 0.0f);
        ringR.assign ((size_t) latency + 1, 0.0f);
        at = 0;
        prepares.fetch_add (1);
    }
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        blocks.fetch_add (1, std::memory_order_relaxed);
        if (auto* headNow = getPlayHead())
            if (auto pos = headNow->getPosition())
                lastSeconds.store (pos->getTimeInSeconds().orFallback (-1.0), std::memory_order_relaxed);
        if (std::this_thread::get_id() != firstThread)
            otherThreadBlocks.fetch_add (1, std::memory_order_relaxed);
        if (latency <= 0)
            return;
        const int n = buffer.getNumSamples();
        auto* l = buffer.getWritePointer (0);
        auto* r = buffer.getWritePointer (std::min (1, buffer.getNumChannels() - 1));
        const auto len = ring.size();
        for (int k = 0; k < n; ++k)
        {
            const auto out = (at + 1) % len;   // the oldest sample: `latency` blocks of one sample ago
            ring[at] = l[k];
            ringR[at] = r[k];
            l[k] = ring[out];
            r[k] = ringR[out];
            at = out;
        }
    }

    /** The latency the test gives; takes effect at the next prepare. */
    int latency;
    std::atomic<long> blocks { 0 };
    std::atomic<int> prepares { 0 };
    std::atomic<double> lastSeconds { -1.0 };        ///< the play head's time at the last block
    std::atomic<long> otherThreadBlocks { 0 };       ///< blocks not run on the thread that made it
    const std::thread::id firstThread = std::this_thread::get_id();

private:
    std::vector<float> ring, ringR;
    size_t at = 0;
};

} // namespace qvtest
