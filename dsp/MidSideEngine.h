#pragma once

#include "dsp/Biquad.h"
#include "dsp/FilterGlide.h"

#include <juce_dsp/juce_dsp.h>

#include <atomic>
#include <cstdint>
#include <vector>

/** Shapes the stereo image of a track in mid/side terms (M = (L + R)/2, S = (L − R)/2, three
    stages in this order, each changing only S):
    1. mono below: S high-passed by a 24 dB/octave Linkwitz-Riley filter at `monoHz`
       (40..200 Hz), so the lows are mono;
    2. side shelf: S through a high shelf at `sideShelfHz` (Q 0.7071) of `sideShelfDb`;
    3. width: S · w + max(w − 1, 0) · 0.6 · (the mid 18 ms ago): narrowing scales the side,
       widening also adds a delayed copy of the mid into it.

    Switching a stage on or off fades it in over 10 ms (its filter keeps running while the
    engine works, and starts from cleared memories after the engine was idle); the width glides
    with a 10 ms one-pole, and a new shelf corner or gain glides over about 15 ms (redesigned
    every 32 samples). With every stage off and every fade finished the block is left
    untouched. New crossover and shelf settings are designed by the audio side at a block start
    (setMonoBelow and updateSide only publish them), so no filter is rewritten while it runs.

    Threads: settings on the message thread, process on the audio thread; prepare and reset
    while the audio side is stopped. Mono blocks pass through; channels 0 and 1 are left and
    right and further channels pass through. Non-finite input samples are taken as silence.
    No latency (the 18 ms delay is inside the side signal only). */
class MidSideEngine
{
public:
    //==============================================================================
    std::atomic<bool> monoBelow { false };
    std::atomic<bool> sideShelfOn { false };
    std::atomic<float> sideShelfHz { 10000.0f };  ///< corner of the side high shelf, Hz
    std::atomic<float> sideShelfDb { 2.0f };      ///< its gain, dB
    std::atomic<bool> widthOn { false };
    std::atomic<float> width { 1.0f };            ///< side gain 0..4 (1 = unchanged)

    /** [message thread] Mono low end on or off below hz (clamped to 40..200). */
    void setMonoBelow (bool on, float hz) noexcept;
    /** [message thread] The shelf is redesigned from sideShelfHz and sideShelfDb at the next block. */
    void updateSide() noexcept { sideGeneration.fetch_add (1, std::memory_order_release); }

    //==============================================================================
    void prepare (const juce::dsp::ProcessSpec& spec);
    void process (juce::dsp::AudioBlock<float>& block) noexcept;
    void reset() noexcept;

    //==============================================================================
    /** No latency: nothing is delayed on the signal path. */
    int getLatencySamples() const noexcept { return 0; }
    /** True while the side shelf or the mono low end is switched on (the owner's active flag). */
    bool isActive() const noexcept { return sideShelfOn.load (std::memory_order_relaxed) || monoBelow.load (std::memory_order_relaxed); }
    /** The mono crossover asked for, Hz (40..200). */
    float monoHzSetting() const noexcept { return monoHz.load (std::memory_order_relaxed); }
    /** The width delay in samples: round(0.018 · fs). */
    int widthDelaySamples() const noexcept { return delaySamples; }

private:
    void follow() noexcept;
    void takeShelf() noexcept;
    void designShelf() noexcept;

    std::atomic<float> monoHz { 100.0f };
    std::atomic<int> sideGeneration { 0 };

    // Audio side.
    juce::dsp::LinkwitzRileyFilter<float> monoFilter;
    Biquad sideFilter;
    std::vector<float> midDelay;
    int delaySamples = 0, delayPos = 0;
    double sampleRate = 44100.0;
    float builtMonoHz = 0.0f;
    int takenSideGeneration = -1;
    FilterGlide shelfGlide;                                ///< the shelf's corner and gain
    std::int64_t samplesDone = 0;                          ///< the running count the glide steps fall on
    float monoMix = 0.0f, shelfMix = 0.0f, widthNow = 1.0f;
    float fadeStep = 0.001f, widthCoeff = 0.001f;
    bool idle = true;
    bool prepared = false;
};
