#pragma once

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <vector>

/** Rides a track's level toward `targetDb` like an engineer's hand on the fader, with a 12 ms
    look-ahead: the gain is worked out from the newest sample and applied to the sample 12 ms
    older, so a rise is met before it is heard.

    Detector: mean square of the channel mean, 10 ms up and 300 ms down, primed from the
    programme on the first sample above the silence floor (so it does not climb from silence)
    and unprimed by 40 ms under `gateDb`. The gain is clamp(target − level, −maxDown, +maxUp) dB,
    followed with a 5 ms one-pole; bright, noise-like content under the target (high band over
    1500 Hz above 0.65 of the whole: breaths, sibilance) is not lifted; under the gate the
    gain drifts slowly back to unity. Disabled, or with `holdUnity`, the gain glides to 1.

    The look-ahead delay is always in the path, enabled or not: getLatencySamples() =
    max(lround(0.012 · fs), 1). Threads: settings are atomics written by the message thread
    (`holdUnity` by the owner's audio thread before process), read once per block; prepare and
    reset while the audio side is stopped. At most 8 prepared channels are delayed and ridden;
    further channels pass through unchanged. Non-finite input samples are taken as silence. */
class LevelRiderEngine
{
public:
    static constexpr int maxChannels = 8;

    //==============================================================================
    std::atomic<float> gateDb { -52.0f };     ///< no riding below this level
    std::atomic<bool> enabled { false };
    std::atomic<bool> holdUnity { false };    ///< glide to unity, detector paused
    std::atomic<float> targetDb { -18.0f };   ///< level ridden toward, dBFS
    std::atomic<float> maxUpDb { 12.0f };     ///< 0..36
    std::atomic<float> maxDownDb { 6.0f };    ///< 0..36

    //==============================================================================
    void prepare (const juce::dsp::ProcessSpec& spec);
    void process (juce::dsp::AudioBlock<float>& block) noexcept;
    /** [audio stopped] Clears the look-ahead, the detector and the gain (as prepare). */
    void reset() noexcept;

    //==============================================================================
    int getLatencySamples() const noexcept { return lookahead; }
    /** The gain applied now (linear). */
    float currentGain() const noexcept { return gainNow.load (std::memory_order_relaxed); }
    /** True while the rider is riding (on, not held, above the gate) at the end of the last block. */
    std::atomic<bool> riding { false };

private:
    double sampleRate = 44100.0;
    double power = 1.0e-6, hfPower = 1.0e-6;
    int lookahead = 1, ringLength = 9, writePos = 0, channels = 2;
    std::vector<float> rings;               ///< channels × ringLength
    float gain = 1.0f, targetGain = 1.0f;
    float riseCoeff = 0.99f, fallCoeff = 0.9999f, gainCoeff = 0.9f;
    float hfLow = 0.0f, hfCoeff = 0.1f;
    bool primed = false;
    int belowCount = 0, holdSamples = 2048;
    std::atomic<float> gainNow { 1.0f };
};
