#pragma once

#include "processor/PluginProcessor.h"
#include "support/AllocationCounter.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <thread>

namespace qvtest
{

/** A host's audio thread for a test: feeds `p` stereo blocks of seeded noise (peak 0.1) through
    processBlock until stopped, counting the blocks and the allocations made inside them (0 where
    allocation counting is unavailable). Stops and joins on destruction. */
class NoiseAudioThread
{
public:
    NoiseAudioThread (TandelAudioProcessor& p, int seed, int blockSize)
        : thread ([this, &p, seed, blockSize]
          {
              juce::AudioBuffer<float> buffer (2, blockSize);
              juce::MidiBuffer midi;
              juce::Random rng (seed);
              while (! stopping.load())
              {
                  for (int ch = 0; ch < 2; ++ch)
                      for (int i = 0; i < blockSize; ++i)
                          buffer.setSample (ch, i, 0.2f * (rng.nextFloat() - 0.5f));
                  AllocationGuard guard;
                  p.processBlock (buffer, midi);
                  allocationCount += guard.count();
                  ++blockCount;
              }
          })
    {
    }

    ~NoiseAudioThread() { stop(); }

    void stop()
    {
        stopping = true;
        if (thread.joinable())
            thread.join();
    }

    long blocks() const noexcept { return blockCount.load(); }
    long allocations() const noexcept { return allocationCount.load(); }

private:
    std::atomic<bool> stopping { false };
    std::atomic<long> allocationCount { 0 }, blockCount { 0 };
    std::thread thread;   // last: starts once the counters exist
};

} // namespace qvtest
