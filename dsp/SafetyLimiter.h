#pragma once

#include <juce_dsp/juce_dsp.h>

#include <atomic>
#include <vector>

/** The last stage before the speakers: a 4 ms look-ahead peak limiter with a soft clip above
    0.97 × the ceiling, or (clip-only) a plain soft clip above 0.85 × the ceiling. No output
    sample ever exceeds the ceiling (sample peak; inter-sample peaks are not limited).

    Limiter: a peak hold over both channels (decaying with a time constant of the look-ahead)
    asks for ceiling/peak; the gain falls toward it with exp(−3/look-ahead) per sample and rises
    with an 80 ms release; the sample from the look-ahead ago is multiplied by the gain, then
    soft-clipped. Clip-only reads through the same look-ahead ring with its gain gliding back to
    1, so switching modes keeps the latency and skips nothing: getLatencySamples() is the
    look-ahead in both modes.

    A new ceiling or mode is reached in a straight line over the look-ahead (the limiter's gain
    aims at the new ceiling at once), so a change never steps the wave; during those 4 ms the
    output stays under the larger of the old and the new ceiling.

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
    /** Look-ahead max(trunc(0.004 fs), 16) samples, rings cleared, gain 1. */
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
    std::vector<float> ring[2];
    double sampleRate = 44100.0;
    int ringLength = 64, ringPos = 0;
    float gain = 1.0f, peak = 0.0f;
    float ceilingNow = 0.0f, kneeNow = 0.97f;   ///< clip ceiling (linear) and knee share in use
    float ceilingAim = 0.0f, kneeAim = 0.97f;   ///< what they glide toward
    float ceilingStep = 0.0f, kneeStep = 0.0f;  ///< per sample, fixed when the aim changes
    float attackCoeff = 0.95f, releaseCoeff = 0.9997f, peakDecay = 0.98f;
    std::atomic<float> gainNow { 1.0f };
};
