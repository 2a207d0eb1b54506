#pragma once

#include "dsp/SplitBand.h"

#include <juce_dsp/juce_dsp.h>

#include <atomic>
#include <vector>

/** Lowers a track's low band while a key level from another track is high: the kick-and-bass
    sidechain. The block is split with a Linkwitz-Riley crossover at `frequencyHz`; the low part
    is multiplied by a gain that falls (5 ms) toward 1 − depth · clamp((key − 0.02) / 0.35, 0, 1)
    and recovers with `releaseCoeff`; the high part passes unchanged. The target is rounded off
    over 0.5 ms before the gain follows it (the gain's own attack pole is 4.5 ms, so a step is
    63 % done in 5 ms), so the gain never changes its slope within one sample: such a corner on
    a loud low band is heard as a click above 14 kHz.

    Idle (depth under 0.001 with the gain back at 1, or switched off) the block passes untouched;
    the split fades in and out over 10 ms (see SplitBand), so neither a first duck nor an
    enable toggle clicks. The crossover is held inside 20 Hz .. 0.45 · fs whatever is written.

    Threads: the owner writes the atomics on the message thread; process on the audio thread
    reads them once per block. prepare and reset while the audio side is stopped. No latency.
    Channels beyond the prepared count pass through; longer blocks are processed in
    prepared-size pieces; non-finite input samples are taken as silence. */
class DuckEngine
{
public:
    //==============================================================================
    std::atomic<bool> enabled { false };
    std::atomic<float> frequencyHz { 120.0f };   ///< crossover, Hz (clamped on use to 20 .. 0.45 fs)
    std::atomic<float> depth { 0.0f };           ///< 0..1: 1 − 10^(−dB/20)
    std::atomic<float> releaseCoeff { 0.999f };  ///< per-sample one-pole coefficient of the recovery

    //==============================================================================
    void prepare (const juce::dsp::ProcessSpec& spec);

    /** [audio] Ducks the block's low band by the key level (a linear peak level). `heard`
        false takes the duck out as switching it off does (the split fades back to the dry
        signal along its S-curve while the gain returns): a chain switches the duck this way
        rather than by a straight cross-fade of its own, whose corners click on a loud bass. */
    void process (juce::dsp::AudioBlock<float>& block, float key, bool heard = true) noexcept;

    /** [audio stopped] Gain back to 1, filters cleared; the split runs at once (no fade-in)
        when the current settings duck. */
    void reset();

    //==============================================================================
    /** No latency: nothing is delayed on the signal path. */
    int getLatencySamples() const noexcept { return 0; }
    /** The low band's gain now (audio thread's value, for meters). */
    float currentGain() const noexcept { return gainNow.load (std::memory_order_relaxed); }
    /** The crossover in use, Hz. */
    float crossoverInUseHz() const noexcept { return split.crossoverHz(); }

    /** The gain the duck moves toward for `depth` and `key`. */
    static float targetGain (float depth, float key) noexcept;

private:
    void processPiece (juce::dsp::AudioBlock<float>& piece, float key, bool heard) noexcept;

    SplitBand split;
    std::vector<float> gains;   ///< per-sample gains of one piece
    double sampleRate = 44100.0;
    float targetCoeff = 0.9f;     ///< the target's 0.5 ms smoothing pole
    float attackCoeff = 0.99f;
    float smoothedTarget = 1.0f;
    float gain = 1.0f;
    std::atomic<float> gainNow { 1.0f };
    bool prepared = false;
};
