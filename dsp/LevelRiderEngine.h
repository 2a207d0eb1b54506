#pragma once

#include "dsp/SustainedLevel.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <vector>

/** Rides a track's level toward `targetDb` like an engineer's hand on the fader, with a 12 ms
    look-ahead: the gain is worked out from the newest sample and applied to the sample 12 ms
    older, so a rise is met before it is heard.

    Detector: the channel mean's sustained mean square (SustainedLevel: 10 ms means, the lowest
    of the last 22 ms, so a burst of up to 12 ms is never heard: one spike sample of 1e4 held
    the gain at -6 dB for 4 s when the follower was fed the square itself, 1e30 for 28 s),
    followed 10 ms up and 300 ms down. It is primed from the programme's own level once that
    level rises over the silence floor (-52 dBFS mean square), the gain gliding there in 5 ms:
    primed at the target instead, a short phrase was lifted 3 to 7 dB of the 12 it needed. The
    gain is clamp(target − level, −maxDown, +maxUp) dB, followed with a 5 ms one-pole; bright,
    noise-like content under the target (high band over 1500 Hz above 0.65 of the whole:
    breaths, sibilance) is not lifted.
    Pauses: while the sustained level is under `gateDb` the gain holds where it is for 250 ms
    (a gap between words), then returns to unity and the detector is primed afresh at the next
    sound: following the detector's slow fall instead lifted a pause's noise by 10 to 12 dB.
    Disabled, or with `holdUnity`, the gain glides to 1.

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
    SustainedLevel sustained, sustainedHigh;   ///< the whole and the band over 1500 Hz
    std::atomic<float> gainNow { 1.0f };
};
