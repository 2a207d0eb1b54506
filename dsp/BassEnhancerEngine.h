#pragma once

#include <juce_dsp/juce_dsp.h>

#include <atomic>

/** Adds a second harmonic made from the bass band, so a bass line is heard on small speakers.

    Per channel: the band between two one-pole corners is normalised by its own peak (30 ms
    decay), squared (which doubles its frequency), stripped of its mean and scaled back by the
    peak: out = x + (v² − mean v²) · peak · amount. The amount glides 0.0008 of the way per
    sample, so switching on or off never clicks.

    Threads: the settings are atomics written by the message thread (setSourceBand computes the
    coefficients from frequencies), read once per block; prepare and reset while the audio side
    is stopped. Channels 0 and 1 where they exist; further channels pass through. Non-finite
    input samples are taken as silence. No latency. */
class BassEnhancerEngine
{
public:
    //==============================================================================
    std::atomic<bool> enabled { false };
    std::atomic<float> lowCoeff { 0.005f };     ///< 1 − exp(−2π f_lo / fs)
    std::atomic<float> highCoeff { 0.015f };    ///< 1 − exp(−2π f_hi / fs)
    std::atomic<float> squareCoeff { 0.012f };  ///< 1 − exp(−2π max(0.8 f_hi, 80) / fs)
    std::atomic<float> amount { 0.15f };        ///< 0..1

    /** [message thread] The three coefficients from the source band's corners (each held in
        10 Hz .. 0.45 fs) at the prepared rate: the book section "bass_enhance"'s "source_lo_hz"
        and "source_hi_hz". */
    void setSourceBand (float loHz, float hiHz) noexcept;

    //==============================================================================
    void prepare (const juce::dsp::ProcessSpec& spec);
    void process (juce::dsp::AudioBlock<float>& block) noexcept;
    void reset() noexcept;

    int getLatencySamples() const noexcept { return 0; }
    double getSampleRate() const noexcept { return sampleRate.load (std::memory_order_relaxed); }

private:
    struct ChannelState
    {
        float lp = 0.0f, band = 0.0f, ms = 0.0f, pk = 0.0f;
    };

    std::atomic<double> sampleRate { 44100.0 };
    ChannelState state[2];
    float peakDecay = 0.9993f;
    float amountSmoothed = 0.0f;
};
