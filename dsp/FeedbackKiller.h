#pragma once

#include "dsp/Biquad.h"
#include "dsp/RealFft.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

/** Listens for a howl (a narrow, growing spectral peak without the octave partials of a musical
    note) and cuts it with up to 8 narrow notches (Q 22) that deepen in 5 dB steps to −15 dB.

    Every 2048 samples (no overlap) the channel mean's last 2048 samples are Hann-windowed and
    transformed (RealFft, the engines' FFTW transform planned in prepare: 3.6 us against 21 us
    for the analysis folder's radix-2 and 38 us for the framework's at 2048 points). A bin between 150 Hz and 8 kHz is a
    candidate when it stands 8× over the mean magnitude, above both neighbours, 3.5× over the
    bins two away, neither its octave above nor below is strong (4× the mean), and it is not
    flanked by strong partials at an even spacing on both sides (a voiced sound's harmonic
    series: the octave test alone let a spoken vowel's odd partials through). The same
    candidate (within a bin) in three analyses in a row, grown to more than 1.5× its first
    magnitude, is notched at its interpolated centre (parabolic over the magnitudes): −5 dB in
    that analysis, −15 dB two analyses later. With all 8 in use a new howl takes the oldest
    notch. Notches stay until reset.

    Switching off fades the notches out over one block (the analysis stops with it) and switching
    on fades them in again, so the desk's toggle never clicks; a reset fades them out the same way
    before it clears them.

    Threads: `enabled` and reset() from the message thread (reset only asks: the audio side
    clears everything in its next block); prepare while the audio side is stopped; process
    on the audio thread (the analysis runs inside it, allocation-free). Channels: at most two
    prepared ones are notched; further channels pass through. Non-finite input samples are taken
    as silence. No latency. */
class FeedbackKiller
{
public:
    static constexpr int fftOrder = 11;
    static constexpr int fftSize = 1 << fftOrder;   ///< 2048
    static constexpr int maxNotches = 8;

    //==============================================================================
    std::atomic<bool> enabled { false };

    /** [message thread] Asks the audio side to free every notch and forget the detection history
        at its next block start. */
    void reset() noexcept { resetRequested.store (true, std::memory_order_release); }

    //==============================================================================
    void prepare (const juce::dsp::ProcessSpec& spec);
    void process (juce::dsp::AudioBlock<float>& block) noexcept;

    //==============================================================================
    int getLatencySamples() const noexcept { return 0; }

    /** Read-outs of the notches as of the last analysis (any thread). */
    int activeNotches() const noexcept { return activeNow.load (std::memory_order_relaxed); }
    float notchFreqHz (int slot) const noexcept;
    float notchDepthDb (int slot) const noexcept;
    std::int64_t analysisCount() const noexcept { return analysesNow.load (std::memory_order_relaxed); }

private:
    struct Notch
    {
        bool active = false;
        int bin = -1;
        double freqHz = 0.0;
        float depthDb = 0.0f;
        std::int64_t lockedAt = 0;
        Biquad filter[2];
    };

    void resetNow() noexcept;
    void analyze() noexcept;
    void lockNotch (int bin) noexcept;
    bool inHarmonicComb (int k, float mean) const noexcept;
    void design (Notch& n) noexcept;
    void publish() noexcept;

    RealFft fft;
    std::vector<float> window, ring, magnitudes;
    bool prepared = false;
    double sampleRate = 48000.0;
    int channels = 2;
    int ringPos = 0;
    int candidateBin = -1, candidateHits = 0;
    float candidateMag = 0.0f, candidateFirstMag = 0.0f;
    std::int64_t analyses = 0;
    std::array<Notch, maxNotches> notches;

    float wet = 0.0f;               ///< weight of the notched signal at the end of the last block

    std::atomic<bool> resetRequested { false };
    std::atomic<int> activeNow { 0 };
    std::atomic<std::int64_t> analysesNow { 0 };
    std::array<std::atomic<float>, maxNotches> freqNow {}, depthNow {};
};
