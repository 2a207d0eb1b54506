#pragma once

#include "dsp/SplitBand.h"

#include <juce_dsp/juce_dsp.h>

#include <atomic>
#include <vector>

/** Compresses only the band above a Linkwitz-Riley crossover when it gets harsh: a one-band
    dynamic high cut. The high band's mean square (over channels 0 and 1) drives a power
    envelope (attack/release one-poles); above `thresholdDb` the high band is lowered by
    (threshold − P) · (1 − 1/ratio) dB.

    Quiet blocks (envelope at or under the threshold and the block's loudest sample at least
    3 dB under it) keep unity gain: the envelope only decays and, once the gain is back at 1
    (it returns with the release, as it does when the engine is switched off mid-duck), the
    block is left untouched. The split fades in and out over 10 ms around such stretches and
    enable toggles (see SplitBand), so a quiet block costs nothing and no switch clicks. The recombined split is an
    all-pass: around a 5 kHz crossover it delays the top octaves by a few samples (white noise
    correlates best 4 samples late at 48 kHz); no latency is reported for that phase shift.

    Threads: settings are atomics written by the message thread (setTimes computes the two
    coefficients), read once per block; the crossover is retuned by the audio side at a block
    start. prepare and reset while the audio side is stopped. Channels 0 and 1 of the prepared
    ones are processed; further channels pass through. Long blocks are processed in
    prepared-size pieces; non-finite input samples are taken as silence. No latency. */
class DynHighDuckEngine
{
public:
    //==============================================================================
    std::atomic<bool> enabled { false };
    std::atomic<bool> engaged { true };          ///< the owner's second switch: ducks only while both are on
    std::atomic<float> crossoverHz { 5000.0f };  ///< 2000..12000 (held in 20 .. 0.45 fs)
    std::atomic<float> thresholdDb { -28.0f };
    std::atomic<float> ratio { 3.0f };           ///< 1.5..8
    std::atomic<double> attackSec { 0.005 };
    std::atomic<double> releaseSec { 0.12 };
    std::atomic<float> attackCoeff { 0.99f };    ///< exp(−1/(fs · attackSec))
    std::atomic<float> releaseCoeff { 0.999f };  ///< exp(−1/(fs · releaseSec))

    /** [message thread] Attack and release from milliseconds (each at least 0.5 ms), with their
        coefficients at the prepared rate. */
    void setTimes (double attackMs, double releaseMs) noexcept;

    //==============================================================================
    void prepare (const juce::dsp::ProcessSpec& spec);
    void process (juce::dsp::AudioBlock<float>& block) noexcept;
    void reset();

    int getLatencySamples() const noexcept { return 0; }
    double getSampleRate() const noexcept { return sampleRate.load (std::memory_order_relaxed); }
    /** The high band's gain at the end of the last block. */
    float currentGain() const noexcept { return gainNow.load (std::memory_order_relaxed); }

private:
    void processPiece (juce::dsp::AudioBlock<float>& piece) noexcept;

    SplitBand split;
    std::vector<float> gains;
    std::atomic<double> sampleRate { 44100.0 };
    double power = 1.0e-6;
    float gainState = 1.0f;   ///< the high band's gain at the end of the last block
    std::atomic<float> gainNow { 1.0f };
    bool prepared = false;
};
