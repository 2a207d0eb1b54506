#pragma once

#include <juce_dsp/juce_dsp.h>

#include <atomic>

/** Measures (and does not change) how much the room darkens a live signal: the ratio of its
    level above 3.5 kHz to its whole level (6 s followers), against a baseline taken once 12 s of
    non-silent audio were heard. `darkeningDb` = how far the ratio fell under the baseline,
    0..6 dB. Quiet blocks (under 0.0003 RMS) count for nothing.

    Threads: `enabled` and clear() from the message thread (clear only asks: the measurement is
    cleared at the next block start); prepare while the audio side is stopped; process on the
    audio thread. Reads every channel (their mean); writes nothing to the audio. */
class LiveRoomProbe
{
public:
    std::atomic<bool> enabled { false };

    /** [message thread] Forget the measurement (time listened, baseline, darkening) at the next block. */
    void clear() noexcept { clearRequested.store (true, std::memory_order_release); }

    void prepare (const juce::dsp::ProcessSpec& spec);
    void process (const juce::dsp::AudioBlock<float>& block) noexcept;

    int getLatencySamples() const noexcept { return 0; }

    /** The darkening now, dB 0..6 (any thread). */
    float darkeningDb() const noexcept { return darkening.load (std::memory_order_relaxed); }
    /** Seconds of non-silent audio heard since the last clear. */
    double secondsHeard() const noexcept { return heard.load (std::memory_order_relaxed); }
    /** True once the baseline is taken. */
    bool hasBaseline() const noexcept { return baselineTaken.load (std::memory_order_relaxed); }

private:
    void clearNow() noexcept;

    double sampleRate = 48000.0;
    double seconds = 0.0;
    float hpCoeff = 0.6f, powerCoeff = 0.999f;
    float lastMono = 0.0f, hpState = 0.0f;
    double fullPower = 1.0e-9, highPower = 1.0e-9;
    float brightness = 0.0f, baseline = -1.0f;

    std::atomic<bool> clearRequested { false };
    std::atomic<float> darkening { 0.0f };
    std::atomic<double> heard { 0.0 };
    std::atomic<bool> baselineTaken { false };
};
