#pragma once

#include "processor/PluginProcessor.h"
#include "support/AllocationCounter.h"
#include "support/ScriptedPlayHead.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

namespace qvtest
{

/** A host's audio thread for a test: feeds `p` stereo blocks of seeded noise (peak 0.1) through
    processBlock until stopped, counting the blocks and the allocations made inside them (0 where
    allocation counting is unavailable). Stops and joins on destruction. With `sineAmplitude`
    above 0 it plays a 1 kHz sine of that amplitude (both channels, phase running on from block
    to block) instead of the noise. `setGain` scales what it plays from the next block on.

    Transport: by default the processor has no play head. With `withTransport` the thread gives it
    one (on its own thread, before the first block) whose transport plays from 0 s, its position
    the samples played, until `setPlaying (false)` stops it (the position stands while stopped). */
class NoiseAudioThread
{
public:
    NoiseAudioThread (TandelAudioProcessor& p, int seed, int blockSize, double sineAmplitude = 0.0, double sampleRate = 48000.0,
                      bool withTransport = false)
        : thread ([this, &p, seed, blockSize, sineAmplitude, sampleRate, withTransport]
          {
              juce::AudioBuffer<float> buffer (2, blockSize);
              juce::MidiBuffer midi;
              juce::Random rng (seed);
              ScriptedHead head;   // the audio thread alone writes and reads it
              long long heard = 0;  // samples played while the transport ran
              if (withTransport)
                  p.setPlayHead (&head);
              long long played = 0;
              while (! stopping.load())
              {
                  if (blockCount.load() >= budget.load())
                  {
                      std::this_thread::yield();
                      continue;
                  }
                  const float gain = gainNow.load();
                  for (int ch = 0; ch < 2; ++ch)
                      for (int i = 0; i < blockSize; ++i)
                          buffer.setSample (ch, i, gain * (sineAmplitude > 0.0
                                                               ? (float) (sineAmplitude * std::sin (2.0 * M_PI * 1000.0 * (double) (played + i) / sampleRate))
                                                               : 0.2f * (rng.nextFloat() - 0.5f)));
                  played += blockSize;
                  head.playing = playingNow.load();
                  head.timeSec = (double) heard / sampleRate;
                  AllocationGuard guard;
                  p.processBlock (buffer, midi);
                  allocationCount += guard.count();
                  if (head.playing)
                      heard += blockSize;
                  ++blockCount;
              }
              if (withTransport)
                  p.setPlayHead (nullptr);
          })
    {
    }

    /** Plays no further than `total` blocks in all (counted from the start) until allowed
        more; by default there is no limit. Any thread. */
    void allowBlocks (long total) noexcept { budget.store (total); }

    /** Waits (yielding) until `total` blocks in all have been played. */
    void waitForBlocks (long total) const
    {
        while (blockCount.load() < total)
            std::this_thread::yield();
    }

    /** Scales the signal from the next block on (1: as made). Any thread. */
    void setGain (float gain) noexcept { gainNow.store (gain); }

    /** Runs or stops the transport from the next block on (with `withTransport`). Any thread. */
    void setPlaying (bool playing) noexcept { playingNow.store (playing); }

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
    std::atomic<long> budget { std::numeric_limits<long>::max() };
    std::atomic<float> gainNow { 1.0f };
    std::atomic<bool> playingNow { true };
    std::atomic<bool> stopping { false };
    std::atomic<long> allocationCount { 0 }, blockCount { 0 };
    std::thread thread;   // last: starts once the counters exist
};

} // namespace qvtest
