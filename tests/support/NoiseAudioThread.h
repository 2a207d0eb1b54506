#pragma once

#include "processor/PluginProcessor.h"
#include "support/AllocationCounter.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace qvtest
{

/** A host's audio thread for a test: feeds `p` stereo blocks of seeded noise (peak 0.1) through
    processBlock until stopped, counting the blocks and the allocations made inside them (0 where
    allocation counting is unavailable). Stops and joins on destruction. With `sineAmplitude`
    above 0 it plays a 1 kHz sine of that amplitude (both channels, phase running on from block
    to block) instead of the noise. */
class NoiseAudioThread
{
public:
    NoiseAudioThread (TandelAudioProcessor& p, int seed, int blockSize, double sineAmplitude = 0.0, double sampleRate = 48000.0)
        : thread ([this, &p, seed, blockSize, sineAmplitude, sampleRate]
          {
              juce::AudioBuffer<float> buffer (2, blockSize);
              juce::MidiBuffer midi;
              juce::Random rng (seed);
              long long played = 0;
              while (! stopping.load())
              {
                  for (int ch = 0; ch < 2; ++ch)
                      for (int i = 0; i < blockSize; ++i)
                          buffer.setSample (ch, i, sineAmplitude > 0.0
                                                       ? (float) (sineAmplitude * std::sin (2.0 * M_PI * 1000.0 * (double) (played + i) / sampleRate))
                                                       : 0.2f * (rng.nextFloat() - 0.5f));
                  played += blockSize;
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
