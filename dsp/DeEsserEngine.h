#pragma once

#include "rules/DecisionRecords.h"

#include <juce_dsp/juce_dsp.h>

#include <atomic>
#include <vector>

/** Split-band de-esser: two Linkwitz-Riley crossovers (f1 = frequencyHz, f2 = 1.55·f1) cut the
    signal into a low part, a sibilance band between f1 and f2 and a top part; the band's peak
    level (linked over the channels, 1 ms attack, 50 ms release) drives a compressor that lowers
    only the band, and the parts are summed again.

    The low part also runs through the second crossover's all-pass, so the three parts sum to
    one all-pass of flat magnitude at unity band gain: without it the low part and the upper
    parts meet out of phase around f2 and the sum dips by about 6 dB there even when nothing is
    reduced. The split always runs; switching the engine on or off only moves the band gain,
    ramped over about 10 ms, so a toggle never jumps between the dry signal and a phase-shifted
    one with stale filter states. Threshold, ratio and range glide (about 10 ms), and a new
    frequency glides (about 20 ms) in 32-sample steps, so a changed decision does not click.

    The split adds no latency, but as an all-pass it has group delay (largest at low frequencies:
    about 0.15 ms with a 3 kHz band), which moves the correlation peak of broadband sound by about
    one sample.

    Threads: the owner (decision tick, message thread) writes the atomics and then raises
    `paramsChanged`; process (audio thread) takes them at a block boundary. prepare while the
    audio side is stopped. No latency; nothing allocates in process. Channels beyond the
    prepared count pass unchanged; any block length works; non-finite input samples are
    processed as silence so the filters never lock up. */
class DeEsserEngine
{
public:
    static constexpr int latencySamples = 0; ///< what the engine adds to the signal path
    int getLatencySamples() const noexcept { return latencySamples; }

    DeEsserEngine();

    //==============================================================================
    // Written by the owner (message thread); taken by process at the next block.
    std::atomic<bool> enabled { false };
    std::atomic<bool> paramsChanged { false };       ///< raised after a write, consumed by process
    std::atomic<float> frequencyHz { 7000.0f };      ///< lower edge of the band, Hz (1000 .. 0.45·rate used)
    std::atomic<float> thresholdDb { -22.0f };       ///< band level where reduction starts, dB
    std::atomic<float> ratio { 4.0f };               ///< n for n:1, at least 1
    std::atomic<float> rangeDb { 6.0f };             ///< largest reduction, dB, at least 0

    /** [message thread] Writes a decision as the owner's step 7 does: enabled = active and
        range above 0.05 dB; ratio raised to 1, range to 0; then raises paramsChanged. */
    void setDecision (const tandel::rules::DeEssDecision& d) noexcept;

    //==============================================================================
    /** [audio stopped] Prepares the filters for `spec` and sets the crossovers at once. */
    void prepare (const juce::dsp::ProcessSpec& spec);

    /** [audio thread] De-esses the block in place. Before prepare the block passes unchanged. */
    void process (juce::dsp::AudioBlock<float>& block) noexcept;

    /** [audio stopped] Clears filter states and the envelope; glides snap to their targets. */
    void reset() noexcept;

    /** The crossover frequencies for a band frequency at a rate: f1 = freq clamped to
        1000 .. 0.45·rate, f2 = 1.55·f1 at most 0.48·rate. */
    static std::pair<float, float> crossovers (float freqHz, double sampleRate) noexcept;

    /** Reduction in dB (>= 0) for a band level L dB: min ((L − threshold)·(1 − 1/ratio), range)
        above the threshold, else 0. */
    static float reductionDb (float levelDb, float thresholdDb, float ratio, float rangeDb) noexcept;

private:
    void takeParams (bool snap) noexcept;
    void setCrossovers (float f1, float f2) noexcept;

    // Set by prepare.
    juce::dsp::LinkwitzRileyFilter<float> split1, split2, lowAllpass;
    double sampleRate = 44100.0;
    int preparedChannels = 0;
    float attackCoeff = 0.0f, releaseCoeff = 0.0f;
    float glideCoeff = 0.0f;            ///< per-sample, threshold / ratio / range / switch (10 ms)
    float freqGlideStep = 0.0f;         ///< per 32-sample step, frequency (20 ms)
    std::vector<float> lowNow, bandNow, topNow; ///< one value per prepared channel

    // Audio thread.
    float envelope = 0.0f;
    float onMix = 0.0f;                 ///< 0 off .. 1 on: how much of the reduction is applied
    float onTarget = 0.0f;
    float f1Now = 7000.0f, f2Now = 10850.0f, f1Target = 7000.0f, f2Target = 10850.0f;
    float thresholdNow = -22.0f, ratioNow = 4.0f, rangeNow = 6.0f;
    float thresholdTarget = -22.0f, ratioTarget = 4.0f, rangeTarget = 6.0f;

    JUCE_DECLARE_NON_COPYABLE (DeEsserEngine)
};
