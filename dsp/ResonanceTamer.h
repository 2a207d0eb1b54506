#pragma once

#include "dsp/DynamicCutBand.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>

/** Up to ten narrow dynamic cuts at the frequencies the resonance finder reported, scaled by a
    depth control: a slot cuts by (D − `thresholdDb`) · `depth` dB, at most `maxCutDb`, where D
    is its band's level relative to the whole signal (see DynamicCutBand; 5 ms attack, 50 ms
    release on the envelopes).

    The owner writes the atomics on the message thread; the audio side compares them with what
    its slots were built for at each block start and rebuilds there (rebuild from the message
    thread only asks for that). A slot whose frequency is unchanged keeps its envelopes and cut;
    a moved slot restarts its envelopes and glides from its present cut. Frequencies are held in
    20 Hz .. 0.49 · fs and Q in 0.3..30. With `depth` at 0 the cuts glide back to 0, after which
    the block is left untouched.

    The first two prepared channels are processed (their mean is detected); further channels
    pass through unchanged. Longer blocks are processed in prepared-size pieces; non-finite input samples are taken as silence. No latency. */
class ResonanceTamer
{
public:
    static constexpr int maxSlots = 10;

    //==============================================================================
    std::atomic<float> thresholdDb { -8.0f };   ///< band-to-signal difference (dB) above which a slot cuts
    std::atomic<float> maxCutDb { 6.0f };       ///< deepest cut, dB
    std::atomic<float> q { 4.0f };              ///< 0.3..30
    std::atomic<int> count { 5 };               ///< slots in use, 1..10
    std::array<std::atomic<float>, maxSlots> freqs { { {2000.0f}, {3000.0f}, {4500.0f}, {6500.0f}, {9000.0f},
                                                       {0.0f}, {0.0f}, {0.0f}, {0.0f}, {0.0f} } };
    std::atomic<float> depth { 0.0f };          ///< 0..1, 0 = off

    /** [message thread] Asks the audio side to take up the settings at its next block start. It
        compares them with what it built at every block start anyway, so a rebuild with unchanged
        settings changes nothing. */
    void rebuild() noexcept { rebuildRequested.store (true, std::memory_order_release); }

    //==============================================================================
    void prepare (const juce::dsp::ProcessSpec& spec);
    void process (juce::dsp::AudioBlock<float>& block) noexcept;
    void reset() noexcept;

    //==============================================================================
    /** No latency: nothing is delayed on the signal path. */
    int getLatencySamples() const noexcept { return 0; }
    int builtSlots() const noexcept { return builtCountNow.load (std::memory_order_relaxed); }
    float cutDb (int i) const noexcept { return i >= 0 && i < maxSlots ? cutNow[(size_t) i].load (std::memory_order_relaxed) : 0.0f; }

private:
    void follow (bool force) noexcept;
    void processPiece (juce::dsp::AudioBlock<float>& piece) noexcept;
    float clampFreq (float f) const noexcept;

    std::array<DynamicCutBand, maxSlots> slots;
    std::array<float, maxSlots> builtFreqs {};
    float builtQ = 0.0f;
    int builtCount = 0;
    juce::AudioBuffer<float> scratch;
    double sampleRate = 44100.0;
    float attackCoeff = 0.0f, releaseCoeff = 0.0f, cutSmoothCoeff = 0.0f;
    int maxPiece = 0;
    int preparedChannels = 0;    ///< channels processed: min(prepared, 2)
    std::atomic<bool> rebuildRequested { false };
    std::array<std::atomic<float>, maxSlots> cutNow {};
    std::atomic<int> builtCountNow { 0 };
};
