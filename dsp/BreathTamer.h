#pragma once

#include <juce_dsp/juce_dsp.h>

#include <atomic>

/** Lowers breaths between sung phrases by `reductionDb`.

    A breath is a stretch whose peak level (8 ms decay) lies between the track's noise floor
    + 2 dB and a ceiling under the sung level (min(voice − 5, voice − 14 + 8 · sensitivity)) and
    whose smoothed zero-crossing rate (10 ms) is above 0.11: noise-like, unlike a held vowel.
    The gain falls in 6 ms and recovers in 40 ms. Nothing is lowered unless the tamer is on, the
    reduction is at least 0.5 dB and the voice and floor levels are known (≥ −110 and ≥ −119 dB)
    with room between them; a gain still below 1 then glides back before the block is left alone.

    Threads: settings are atomics written by the message thread, read once per block; prepare and
    reset while the audio side is stopped. Works on channels 0 and 1 where they exist; further
    channels pass through. Non-finite input samples are taken as silence. No latency. */
class BreathTamer
{
public:
    //==============================================================================
    std::atomic<bool> enabled { false };
    std::atomic<float> reductionDb { 7.0f };   ///< 0..18
    std::atomic<float> sensitivity { 0.5f };   ///< 0..1
    std::atomic<float> floorDb { -120.0f };    ///< the track's noise floor
    std::atomic<float> voiceDb { -120.0f };    ///< the track's sung level

    /** Breaths lowered so far (the owner reads it). */
    std::atomic<int> breathCount { 0 };

    //==============================================================================
    void prepare (const juce::dsp::ProcessSpec& spec);
    void process (juce::AudioBuffer<float>& buffer) noexcept;
    void process (juce::dsp::AudioBlock<float>& block) noexcept;
    void reset() noexcept;

    int getLatencySamples() const noexcept { return 0; }
    float currentGain() const noexcept { return gainNow.load (std::memory_order_relaxed); }
    bool isInBreath() const noexcept { return inBreath; }

private:
    double sampleRate = 48000.0;
    float peak = 0.0f, gain = 1.0f;
    float peakDecay = 0.99f, downCoeff = 0.99f, upCoeff = 0.999f;
    float zcr = 0.0f, zcrCoeff = 0.99f;
    int lastSign = 1;
    bool inBreath = false;
    std::atomic<float> gainNow { 1.0f };
};
