#pragma once

#include "dsp/DynamicCutBand.h"
#include "dsp/LatestValue.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>

/** Up to six bands that cut only while their band is too loud relative to the whole signal: a
    band compressor with an infinite ratio and a maximum cut, gated off in quiet passages.

    A band may sit up to `thresholdDb` below the whole signal's level; above that it is cut by the
    excess, at most `maxCutDb`, with its own attack and release on the envelopes (see
    DynamicCutBand). The whole signal's envelope (30 ms up, 300 ms down) must be at or above
    the gate for any band to cut; it runs once per sample whichever bands are on.

    Hand-over: setBands (message thread) publishes a whole band set that the audio side takes
    at the next block start. A band whose frequency and Q are unchanged keeps its envelopes and
    its cut, so a set re-sent unchanged (the decision tick sends one twice a second) changes
    nothing; a moved band is redesigned at its present cut. A band switched off lets its cut
    return to 0 before it stops filtering, so switching the engine off never clicks.

    The first two prepared channels are processed (their mean is detected); further channels
    pass through unchanged. Longer blocks are processed in prepared-size pieces; non-finite input samples are taken as silence. No latency. */
class DynamicEqEngine
{
public:
    static constexpr int maxBands = 6;

    /** One band as the decision tick hands it over (from the book section "dynamic_eq": its
        band objects' "freq_hz", "q", "threshold_db", "max_cut_db", "attack_ms", "release_ms"). */
    struct Band
    {
        bool on = false;
        float freqHz = 300.0f;      ///< centre, Hz (held in 20 .. 0.49 fs)
        float q = 1.4f;             ///< bandwidth (at least 0.1)
        float thresholdDb = 6.0f;   ///< how far (dB) the band may sit below the whole signal before it is cut
        float maxCutDb = 3.0f;      ///< deepest cut, dB
        float attackMs = 8.0f;      ///< at least 0.5 ms
        float releaseMs = 90.0f;    ///< at least 2 ms
    };

    //==============================================================================
    /** [message thread] Publishes the first min(n, 6) bands (the rest off) and the gate, dBFS. */
    void setBands (const Band* bands, int n, float gateDb) noexcept;

    /** [message thread] Publishes a set with every band off (the engine's cuts glide back to 0). */
    void switchOff() noexcept { setBands (nullptr, 0, -120.0f); }

    //==============================================================================
    void prepare (const juce::dsp::ProcessSpec& spec);
    void process (juce::dsp::AudioBlock<float>& block) noexcept;
    /** [audio stopped] Clears every filter, envelope and cut; the published set stays. */
    void reset() noexcept;

    //==============================================================================
    /** No latency: nothing is delayed on the signal path. */
    int getLatencySamples() const noexcept { return 0; }
    /** Bands in the set the audio side runs. */
    int bandCount() const noexcept { return countNow.load (std::memory_order_relaxed); }
    /** Band i's current cut, dB (≥ 0), for the readout. */
    float cutDb (int i) const noexcept { return i >= 0 && i < maxBands ? cutNow[(size_t) i].load (std::memory_order_relaxed) : 0.0f; }

private:
    struct BandSet
    {
        Band bands[maxBands];
        int count = 0;
        float gate = 0.0f;  ///< linear
    };

    void takeSet (const BandSet& set) noexcept;
    void processPiece (juce::dsp::AudioBlock<float>& piece) noexcept;
    DynamicCutBand::Law lawFor (const Band& b) const noexcept;

    LatestValue<BandSet> published;

    // Audio side (prepare and reset while it is stopped).
    BandSet running;
    std::array<DynamicCutBand, maxBands> cuts;
    juce::AudioBuffer<float> scratch;          ///< mono detector input and gate flags of one piece
    std::vector<unsigned char> gateOpen;
    double sampleRate = 44100.0;
    float broadEnv = 0.0f, broadCoeff = 0.0f, cutSmoothCoeff = 0.0f;
    int maxPiece = 0;
    int preparedChannels = 0;    ///< channels processed: min(prepared, 2)
    std::array<std::atomic<float>, maxBands> cutNow {};
    std::atomic<int> countNow { 0 };
};
