#pragma once

#include "dsp/LookaheadGain.h"
#include "dsp/TruePeakDetector.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <vector>

/** The last stage before the speakers: a 4 ms look-ahead true-peak limiter, or (clip-only) a
    plain soft clip above 0.85 × the ceiling. No output sample ever exceeds the ceiling, and in
    limiter mode the signal between the samples stays under it too (within 0.15 dB as a
    converter reconstructs it).

    Limiter: the true peak of every interval between two samples (TruePeakDetector) gives the
    gain that keeps it 0.15 dB under the ceiling; LookaheadGain spreads it over the samples that
    shape that interval, holds it for 25 ms past the peak (longer than the period of a 40 Hz
    bass note: a gain that moved within one period distorted it, 2.7 % THD+N on a 50 Hz sine
    pushed 9 dB into a 4 ms hold), releases it over 80 ms and makes the attack a straight line
    that is complete when the peak leaves the delay. The sample from the look-ahead ago is
    multiplied by the gain and held to the ceiling (a guard the gain already keeps it under).
    Clip-only reads through the same look-ahead with its gain going back to 1, so switching
    modes keeps the latency and skips nothing: getLatencySamples() is the look-ahead in both
    modes. A sample-peak limiter let white-noise bursts through at +4.2 dBTP over a -0.3 dBFS
    ceiling.

    A new ceiling or mode is reached in a straight line over the look-ahead, so a change never
    steps the wave; during those 4 ms the output stays under the larger of the old and the new
    ceiling.

    Non-finite input counts as silence (the stage has no guard in front of it); the ceiling is
    held at or below 0 dBFS (and above −60 dBFS). Threads: `ceiling`/`clipOnly` written by the
    message thread, read once per block; prepare and reset while the audio side is stopped.
    Channels 0 and 1 where they exist; further channels pass through. */
class SafetyLimiter
{
public:
    //==============================================================================
    std::atomic<float> ceiling { 0.70794578f }; ///< linear (−3 dBFS); used held in 0.001..1
    std::atomic<bool> clipOnly { false };

    /** The ceiling in use, linear: `ceiling` held in 0.001..1 (−60..0 dBFS), NaN taken as −3 dB. */
    float ceilingInUse() const noexcept;

    //==============================================================================
    /** Look-ahead max(trunc(0.004 fs), 56) samples, rings cleared, gain 1. */
    void prepare (const juce::dsp::ProcessSpec& spec);
    void process (juce::AudioBuffer<float>& buffer) noexcept;
    void process (juce::dsp::AudioBlock<float>& block) noexcept;
    void reset() noexcept;

    //==============================================================================
    int getLatencySamples() const noexcept { return ringLength; }
    /** The limiter's gain at the end of the last block (linear). */
    float currentGain() const noexcept { return gainNow.load (std::memory_order_relaxed); }

    /** The soft clip: |x| above knee K becomes K + (c − K) · tanh((|x| − K)/(c − K)), sign kept,
        never beyond c. */
    static float softClip (float x, float knee, float ceiling) noexcept;

private:
    static constexpr int chunk = 256;

    std::vector<float> ring[2];
    std::vector<float> ceilingRing;             ///< the clip ceiling each delayed sample was limited for
    TruePeakDetector detector;
    LookaheadGain limiter;
    std::array<float, chunk> peaks {};
    double sampleRate = 44100.0;
    int ringLength = 64, ringPos = 0;
    float gain = 1.0f;
    float ceilingNow = 0.0f, kneeNow = 1.0f;    ///< clip ceiling (linear) and knee share in use (1: no soft clip)
    float ceilingAim = 0.0f, kneeAim = 1.0f;    ///< what they glide toward
    float ceilingStep = 0.0f, kneeStep = 0.0f;  ///< per sample, fixed when the aim changes
    std::atomic<float> gainNow { 1.0f };
};
