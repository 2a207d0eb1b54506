#pragma once

#include "dsp/SplitBand.h"

#include <juce_dsp/juce_dsp.h>

#include <atomic>
#include <vector>

/** Hides another instrument's low spill on a track (a kick ringing in a tom microphone) between
    the track's own hits: below a Linkwitz-Riley crossover the track is lowered while its own
    high band is quiet and the bleeding source (the key, a linear peak level from the hub) plays.

    Own sound: the high band's peak envelope (0.5 ms attack, 40 ms release) above
    T = max(1.6 · `bleedRef`, `ownFloor`) opens the duck at once and holds it open for
    `holdSamples`. Otherwise the low band moves toward 1 − depth · clamp((key − 0.02) / 0.35, 0, 1)
    (3 ms down, 70 ms up): with no kick playing nothing is ducked. A `bleedRef` of 0 (nothing
    learned yet) leaves the duck open.

    The split fades in and out over 10 ms (see SplitBand); idle blocks pass untouched.
    Threads: the owner writes the atomics on the message thread; process on the audio thread
    reads them once per block and publishes `gain` at its end; prepare and reset while the audio
    side is stopped. No latency; extra channels pass through; long blocks go in prepared-size
    pieces; non-finite input samples are taken as silence. */
class BleedDuckEngine
{
public:
    //==============================================================================
    std::atomic<bool> enabled { false };
    std::atomic<float> frequencyHz { 160.0f };  ///< spill band's top, Hz (clamped on use to 20 .. 0.45 fs)
    std::atomic<float> depth { 0.0f };          ///< 0..1: 1 − 10^(−|dB|/20)
    std::atomic<float> bleedRef { 0.0f };       ///< learned spill level (linear), 0 = nothing learned
    std::atomic<float> ownFloor { 0.0f };       ///< least own-signal level (linear) that counts as the track playing
    std::atomic<int> holdSamples { 12000 };     ///< open time after the track's own last loud sample

    /** The low band's gain at the end of the last block (read by the owner for display). */
    std::atomic<float> gain { 1.0f };

    //==============================================================================
    void prepare (const juce::dsp::ProcessSpec& spec);
    /** [audio] Ducks the block's low band while the key plays and the track's own high band is
        quiet. `heard` false takes the ducks out as switching them off does (the gain returns
        and the split then fades back to the dry signal along its S-curve): a chain switches
        them this way rather than by a straight cross-fade of its own, whose corners click on a
        ducked low band. */
    void process (juce::dsp::AudioBlock<float>& block, float key, bool heard = true) noexcept;
    /** [audio stopped] Clears the split, the envelope, the hold and the gain (before a clean render). */
    void reset();

    /** No latency: nothing is delayed on the signal path. */
    int getLatencySamples() const noexcept { return 0; }
    float lastKey() const noexcept { return keyNow.load (std::memory_order_relaxed); }

private:
    void processPiece (juce::dsp::AudioBlock<float>& piece, float key, bool heard) noexcept;

    SplitBand split;
    std::vector<float> gains;
    double sampleRate = 48000.0;
    float fallCoeff = 0.99f, riseCoeff = 0.999f, envAttack = 0.9f, envRelease = 0.999f;
    float gainState = 1.0f;
    float envelope = 0.0f;
    int holdLeft = 0;
    std::atomic<float> keyNow { 0.0f };
    bool prepared = false;
};
