#pragma once

#include "dsp/SustainedLevel.h"

#include <juce_dsp/juce_dsp.h>

#include <atomic>

/** Keeps a live input inside a level window: cuts it above `highDb`, lifts it toward `lowDb`
    after it has sat below the window for `holdSamples`, and leaves it alone at or below
    `floorDb` (silence).

    Detector: the channel mean's sustained mean square (SustainedLevel: 10 ms means, the lowest
    of the last 22 ms), followed with `fastCoeff` while rising and `slowCoeff` while falling. The
    gain moves with `fastCoeff` while falling and `liftCoeff` while rising. Fed the square
    itself, one spike sample of 1e4 muted the input for 2.4 s (1e30: 20 s) while the follower
    fell back, and a sine read its crests, about 2 dB over its level (a -26 dB sine was lifted
    +4 dB instead of +6); a burst of up to 12 ms now leaves the gain alone, and a sound that
    lasts is heard 22 ms after it starts.

    Threads: settings are atomics written by the message thread, read once per block; prepare
    while the audio side is stopped. The mean of the prepared channels is detected and every
    channel of the block gets the gain. Non-finite input
    samples are taken as silence. No latency. */
class LiveLevelWindow
{
public:
    std::atomic<bool> enabled { false };
    std::atomic<float> lowDb { -20.0f };     ///< bottom of the window
    std::atomic<float> highDb { -9.0f };     ///< top of the window
    std::atomic<float> floorDb { -46.0f };   ///< at or below: silence, never lifted
    std::atomic<float> fastCoeff { 0.99f };  ///< detector rising, gain falling
    std::atomic<float> slowCoeff { 0.99f };  ///< detector falling
    std::atomic<float> liftCoeff { 0.999f }; ///< gain rising
    std::atomic<int> holdSamples { 12000 };  ///< time below the window before lifting

    /** The gain applied at the end of the last block (read for display and the live file). */
    std::atomic<float> gain { 1.0f };

    /** The owner's set-up: 20 ms fast, 150 ms slow, 400 ms lift, 250 ms hold; at rest. */
    void prepare (const juce::dsp::ProcessSpec& spec);
    void process (juce::dsp::AudioBlock<float>& block) noexcept;
    void reset() noexcept;

    int getLatencySamples() const noexcept { return 0; }

private:
    double sampleRate = 48000.0;
    double power = 1.0e-6;
    SustainedLevel sustained;
    int detectedChannels = 1;   ///< the prepared channels, whose mean is detected
    float gainState = 1.0f;
    int belowCount = 0;
};
