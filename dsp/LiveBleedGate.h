#pragma once

#include "dsp/Biquad.h"

#include <juce_dsp/juce_dsp.h>

#include <array>

#include <atomic>

/** Lowers a live microphone while its own source is not playing, to hold back the stage's bleed.

    Detector: the mean square of the channel mean, which tells the level as it is: it follows a
    rise within 5 ms and a fall within 20 ms (faster when the gate's own attack or release is
    faster). The attack and release (`openCoeff`, `closeCoeff`) shape the gain alone: the gain
    moves with `openCoeff` while opening and `closeCoeff` while closing. Smoothed by a vocal
    gate's 20 ms attack and 150 ms release instead, the detector heard a voice met by a closed
    gate 18 ms after its onset, and took 0.3 s to fall under the close threshold before the hold
    even began.

    The gate opens (target 1) when the level passes the open threshold, stays open while the
    level is above the close threshold, then holds open for `holdSamples` (bridging the gaps
    between words or hits) and closes to `closedGain`. The open threshold in use is
    min(`thresholdDb`, `ceilingDb` − 1): the ceiling is the top of the strip's level window, so a
    threshold set above it still opens for the track's own loud playing. The close threshold in
    use is min(`closeThresholdDb`, open threshold): left at its default it equals the open
    threshold (a plain gate without hysteresis). The stage strip sets it 2 dB under the open one:
    enough hysteresis that a held note does not chatter at the threshold, and still above the
    bleed a kit 20 dB under the voice leaves in the detector, which a close threshold far under
    the open one let hold the gate open through every pause.

    A second stage for voices and drums (`secondOn`) works the same way on the same detector with
    its own threshold and closes to `secondRange` (0 closes fully); the two gains multiply.

    The detector hears the channel mean through a side-chain high-pass (fourth-order
    Butterworth at `sidechainHighPassHz`, 150 Hz unless the owner says otherwise; 0 switches it
    off): the bleed a microphone gathers on stage is mostly the kick and the bass, whose energy
    lies under it, while a voice, a guitar or a snare has its own above it. Without it kick
    bleed at -23 dBFS reopened a vocal microphone's gate on every hit (9 times in 8 s of pauses)
    and the gate cut the bleed by 0.2 dB. An owner gating a kick or a bass microphone sets 0 or
    a lower corner.

    Threads: settings are atomics written by the message thread, read once per block; prepare
    while the audio side is stopped. The mean of the prepared channels is detected and every
    channel of the block gets the gain. Non-finite input samples are taken as silence. No latency. */
class LiveBleedGate
{
public:
    //==============================================================================
    std::atomic<bool> enabled { false };
    std::atomic<float> thresholdDb { -28.0f };         ///< open threshold, dB
    std::atomic<float> closeThresholdDb { 1000.0f };   ///< close threshold, dB (default: the open one)
    std::atomic<float> ceilingDb { 1000.0f };          ///< top of the level window, dB (default: none)
    std::atomic<float> closedGain { 0.13f };           ///< linear gain while closed
    std::atomic<float> sidechainHighPassHz { 150.0f }; ///< detector's high-pass corner, Hz (0: none; held under 0.45 fs)
    std::atomic<float> openCoeff { 0.99f };            ///< exp(−1/(fs · attack))
    std::atomic<float> closeCoeff { 0.99f };           ///< exp(−1/(fs · release))
    std::atomic<int> holdSamples { 2880 };             ///< open time after the level fell under the close threshold

    std::atomic<bool> secondOn { false };
    std::atomic<float> secondThresholdDb { -30.0f };
    std::atomic<float> secondRange { 0.25f };          ///< linear gain of the second stage while closed

    /** The gain applied at the end of the last block (read for display and the live file). */
    std::atomic<float> gain { 1.0f };

    /** [message thread] Attack and release (each at least 0.1 ms) as coefficients and the hold
        as a sample count, at the prepared rate. */
    void setTimes (double attackMs, double releaseMs, double holdMs) noexcept;

    //==============================================================================
    /** The owner's set-up: 1.5 ms attack, 110 ms release, 60 ms hold, detector and gain at rest. */
    void prepare (const juce::dsp::ProcessSpec& spec);
    void process (juce::dsp::AudioBlock<float>& block) noexcept;
    void reset() noexcept;

    int getLatencySamples() const noexcept { return 0; }
    double getSampleRate() const noexcept { return sampleRate.load (std::memory_order_relaxed); }

private:
    void designSidechain (float hz) noexcept;

    std::atomic<double> sampleRate { 48000.0 };
    double power = 1.0e-6;
    std::array<Biquad, 2> sidechain;   ///< the detector's high-pass (two sections)
    float sidechainHz = -1.0f;         ///< the corner the sections were designed for
    int detectedChannels = 1;   ///< the prepared channels, whose mean is detected
    float gainState = 1.0f;
    int holdLeft = 0, secondHoldLeft = 0;
    bool open = false;
};
