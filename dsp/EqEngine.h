#pragma once

#include "rules/DecisionRecords.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <vector>

/** The system's parametric equaliser: a cascade of up to eleven second-order sections built
    from a list of tandel::rules::EqBand records.

    Sections run in double precision (coefficients and memories; audio in and out is float):
    in single precision a transposed direct form II high-pass at 80 Hz and 96 kHz misses its
    designed curve by 0.4 dB at 20 Hz, because its memories' rounding is amplified by the
    poles sitting close to z = 1.

    The decision side (message thread) designs every band's coefficients off the audio thread
    and publishes the set under `lock`; the audio side picks the set up at a block boundary and
    crossfades linearly from the old bank to the new one over 45 ms, so a changed decision never
    clicks. A set equal to the one heard (republished after prepare or reset, which make the
    next decision rebuild) is taken up without a fade, so the output stays as it was. Band
    kinds: "hpf" (12 dB/oct high-pass at freqHz), "cut" (bell of any sign: freqHz, gainDb, q),
    "air" (high shelf: freqHz, gainDb), "low" (low shelf: freqHz, gainDb) and "pultec" (low
    shelf: freqHz, boostDb); any other kind is not built.

    Threads: setDecision, prepare and reset on the message thread (prepare and reset while the
    audio side is stopped); process on the audio thread, which never waits: it only tries `lock`,
    once per block, and never allocates. No latency: the sections are minimum-phase IIR filters.

    Channels: process filters as many channels as prepare was given, two at a time side by side
    in one vector register (a lone last channel beside silence), with fused multiply-adds on
    processors that have them; further channels of a wider
    block pass through unchanged. A NaN or infinite input sample is filtered as silence. Blocks longer than the prepared maximum are processed
    in prepared-size pieces with the same result as one block. */
class EqEngine
{
public:
    using Coefficients = juce::dsp::IIR::Coefficients<double>;

    static constexpr int maxSections = 11;     ///< bands built per decision at most
    static constexpr int latencySamples = 0;   ///< what the engine adds to the signal path
    static constexpr float floorGain = 1.0e-5f; ///< deepest gain a band is built with (-100 dB)

    EqEngine();

    //==============================================================================
    /** Bell bands at or above 5000 Hz use the matched-Nyquist design. Written by the owner
        before setDecision; read by setDecision. */
    std::atomic<bool> analogTop { false };

    /** Linear gain after the bands; 1 after construction and reset. Written by the owner on the
        message thread; the audio side glides to it (at most 1.0 per 45 ms), never jumps. */
    std::atomic<float> outputGain { 1.0f };

    /** [message thread] Designs and publishes the band list when its signature differs from the
        last one built, or when nothing was built since construction, prepare or reset. */
    void setDecision (const std::vector<tandel::rules::EqBand>& bands);

    /** [message thread] Coefficients for one band at the prepared sample rate, or null when the
        band's kind is not an equaliser kind or its design is not finite. Gains at or below
        -100 dB are built at -100 dB. */
    Coefficients::Ptr makeCoeffs (const tandel::rules::EqBand& band) const;

    /** A bell whose gain at the Nyquist frequency equals the analogue prototype's (Orfanidis'
        design, reference gain 1, bandwidth gain sqrt(gainLinear), bandwidth freqHz / q); null
        when it degenerates (unity gain, or a non-finite intermediate) or when the band's upper
        edge reaches 0.9 of the Nyquist frequency (the standard bell is used there). */
    static Coefficients::Ptr makeOrfanidisBell (double sampleRate, double freqHz, double q, double gainLinear);

    /** The text that decides whether a band list needs rebuilding: per band
        kind:F:G:Q; with F the frequency to 5 Hz, G the gain (a pultec's boost) and Q the
        bandwidth to 0.5. */
    static juce::String bandSignature (const std::vector<tandel::rules::EqBand>& bands);

    //==============================================================================
    /** [message thread, audio stopped] Stores the rate, sizes the filter memories and work
        buffers for `spec` and installs the last published set at once (no crossfade). */
    void prepare (const juce::dsp::ProcessSpec& spec);

    /** [audio thread] Filters the block in place. Before prepare the block passes unchanged. */
    void process (juce::dsp::AudioBlock<float>& block) noexcept;

    /** [message thread, audio stopped] Clears every filter memory, ends a running crossfade (the
        heard bank stays), forgets the signature and sets the output gain back to 1. */
    void reset() noexcept;

    /** [audio thread] Clears every filter memory and ends a running crossfade, touching nothing
        the decision side owns: for an owner that stopped running the engine for a while and
        must not hear what its memories still hold of then. */
    void clearMemories() noexcept;

    //==============================================================================
    /** Samples the engine adds to the signal path (always latencySamples). Any thread. */
    int getLatencySamples() const noexcept { return latencySamples; }

    /** True while a published set waits for the audio side to take it up. */
    bool hasPendingSet() const noexcept { return fresh.load(); }

    /** [audio thread, or while it is stopped] True while a crossfade between banks runs. */
    bool isCrossfading() const noexcept { return fadePos < 1.0f; }

    /** One entry per band of the last rebuilt decision: 1 when it was built, 0 when not.
        Read by the owner while holding `lock`. */
    std::vector<char> built;

    /** Guards `pending`, `built` and the take-up flag. Entered blocking by the message thread,
        only tried by the audio thread. */
    juce::SpinLock lock;

private:
    /** One second-order section, a0 normalised to 1. */
    struct Section
    {
        double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    };

    /** One set of sections; the memories live in `memories`. */
    struct Bank
    {
        std::array<Section, maxSections> sections;
        int count = 0; ///< sections loaded
    };

    /** Two channels side by side (one SSE2 register of doubles). */
    typedef double Lanes __attribute__ ((vector_size (16)));

    void installPending (int bank) noexcept;
    bool pendingIsHeard() const noexcept;
    int pairCount() const noexcept { return (preparedChannels + 1) / 2; }
    Lanes* memoriesOf (int bank, int pair) noexcept;
    void runBank (int bank, int pair, Lanes* x, int samples) noexcept;
    void processPiece (juce::dsp::AudioBlock<float>& piece) noexcept;
    void applyOutputGain (juce::dsp::AudioBlock<float>& piece) noexcept;
    void clearAllStates() noexcept;

    //==============================================================================
    // Audio side (also touched by prepare and reset while the audio side is stopped).
    std::array<Bank, 2> banks;            ///< coefficients, filled in place at a take-up
    std::vector<Lanes> memories;          ///< two per section, channel pair and bank, sized by prepare
    std::vector<Lanes> work;              ///< one channel pair of a piece through the heard (or new) bank
    std::vector<Lanes> workOld;           ///< the same pair through the old bank during a crossfade
    int activeBank = 0;                   ///< the bank that is heard
    float fadePos = 1.0f;                 ///< crossfade position 0..1; 1 = no crossfade
    float fadeStep = 0.001f;              ///< crossfade increment per sample (45 ms after prepare)
    float gainNow = 1.0f;                 ///< output gain applied at the last sample
    int preparedChannels = 0;             ///< channels filtered; 0 until prepare
    int preparedBlockSamples = 0;         ///< longest piece processed in one pass

    // Shared under `lock`.
    std::vector<Coefficients::Ptr> pending; ///< set last published, in band order, at most 11
    std::atomic<bool> fresh { false };      ///< `pending` holds a set not yet taken up

    // Message thread.
    juce::String signature;               ///< signature of the band list last built
    bool signatureValid = false;          ///< false until something was built since construction, prepare or reset
    double sampleRate = 44100.0;          ///< rate the bands are designed for, Hz

    JUCE_DECLARE_NON_COPYABLE (EqEngine)
};
