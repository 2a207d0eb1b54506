#pragma once

#include <juce_dsp/juce_dsp.h>

#include <atomic>

/** A slow sine sweep of the stereo position with a constant-power law: p = sin(phase) · depth,
    θ = (p + 1) · π/4, left × √2 cos θ, right × √2 sin θ (unity at the centre).

    The depth in use glides with a 20 ms one-pole toward `depth` while on and toward 0 when
    switched off, after which the block is left untouched: neither a new depth nor a toggle
    steps the pan. Threads: settings are atomics written by the owner (its audio thread, per
    block), read once per block; prepare and reset while the audio side is stopped. Blocks of
    fewer than two channels pass through; channels beyond two pass through. No latency. */
class AutoPanEngine
{
public:
    std::atomic<bool> enabled { false };
    std::atomic<float> rateHz { 0.2f };   ///< 0.01..4
    std::atomic<float> depth { 0.3f };    ///< 0.01..1
    /** Where the sweep held the sound at the end of the last block, -1 (left) .. 1 (right):
        sin(phase) · the depth in use, 0 once switched off and glided out. Written by the
        audio side each block, read by any thread (the knob that shows the pan). */
    std::atomic<float> position { 0.0f };

    void prepare (const juce::dsp::ProcessSpec& spec);
    void process (juce::dsp::AudioBlock<float>& block) noexcept;
    void reset() noexcept;

    int getLatencySamples() const noexcept { return 0; }
    /** The sweep's phase, radians 0..2π. */
    double currentPhase() const noexcept { return phase; }

private:
    double sampleRate = 44100.0;
    double phase = 0.0;
    float depthNow = 0.0f;
    float depthCoeff = 0.001f;
};
