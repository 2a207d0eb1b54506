#pragma once

#include "dsp/RealFft.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

/** Removes steady tonal noise (mains hum and its harmonics, whines) by spectral gains.

    Every quarter frame it takes a Hann-windowed frame of the last `frameSize` samples and
    learns a slowly rising (by a factor e in 6 s), quickly falling estimate of the steady
    spectrum. While on, bins where that estimate stands out as a narrow peak (more than 1.6
    times the mean of the bins 2 to 4 away) are lowered toward 0.25 − 0.235·amount as long as
    the current frame is not clearly louder there (3.5 times the estimate opens the bin fully);
    each bin's gain moves halfway toward its target per frame, and gains are smoothed across
    neighbouring bins (only downward). The frame resolves the harmonics of a 50 Hz series:
    8192 points up to 50 kHz (about 5.9 Hz bins at 48 kHz, harmonics 8.5 bins apart), 16384 up
    to 100 kHz, 32768 above. With 2048 points at 48 kHz the harmonics fall inside each other's
    neighbourhoods and only the fundamental is found; with 4096 (4.3 bins apart) a harmonic
    6 dB weaker than its neighbours, as even harmonics of a rectifier buzz are, is still missed.
    The latency is that frame length (171 ms at 48 kHz), fixed per prepare.

    Switching on or off cross-fades (20 ms) between the treated signal and the input delayed by
    exactly the latency, from the next block on; off (or amount at most 0.001) it keeps learning
    and releases every gain toward 1, and the analysis and overlap-add run on, so switching on
    again never plays stale signal. Learning stops over frames holding more than 256 samples of digital silence and while
    `learnAllowed` is false (offline rendering); the estimate survives prepare when
    `keepProfile` is set.

    Threads: the owner writes the atomics from the message thread (the processor writes
    `learnAllowed` from the audio thread before each block); prepare while the audio side is
    stopped; process and passThroughDelay on the audio thread, allocation-free. The first two
    channels are treated; further prepared channels are delayed by the latency only; channels
    beyond the prepared count pass unchanged. Non-finite input samples count as silence, and frames holding one neither learn nor move a gain. */
class DeHumEngine
{
public:
    DeHumEngine();

    //==============================================================================
    std::atomic<bool> enabled { false };      ///< written by the decision tick
    std::atomic<float> amount { 0.7f };       ///< 0..1, depth of the cut, written by the decision tick
    std::atomic<bool> learnAllowed { true };  ///< false while rendering offline (audio thread, per block)
    std::atomic<bool> keepProfile { false };  ///< keep the learned estimate across prepare

    //==============================================================================
    /** [audio stopped] Sizes the frame for the rate (48000 when not above 0), clears rings and
        gains, and clears the estimate unless `keepProfile` is set and one exists. */
    void prepare (const juce::dsp::ProcessSpec& spec);

    /** [audio thread] De-hums the block in place, delayed by latencySamples(). */
    void process (juce::dsp::AudioBlock<float>& block) noexcept;

    /** [audio thread] The hand-switched-off path: every channel is delayed by the latency and
        nothing is learned; the overlap-add keeps running on the raw signal, so switching back
        on is seamless. */
    void passThroughDelay (juce::dsp::AudioBlock<float>& block) noexcept;

    //==============================================================================
    /** The fixed delay of the output, samples: the frame length. */
    int latencySamples() const noexcept { return frameSize; }
    int getLatencySamples() const noexcept { return frameSize; }

    /** Frame length for a rate: 8192 up to 50 kHz, 16384 up to 100 kHz, else 32768. */
    static int frameSizeFor (double sampleRate) noexcept;

    /** [audio stopped, or for tests] Gain of bin k in the last frame (1 = untouched). */
    float binGain (int k) const noexcept { return gains[(size_t) k]; }

    /** [audio stopped, or for tests] The learned estimate of bin k (FFT magnitude units). */
    float humEstimate (int k) const noexcept { return hum[(size_t) k]; }

    /** Frames learned since the estimate was last cleared (capped at 1000000). */
    std::int64_t learnedFrames() const noexcept { return learned.load (std::memory_order_relaxed); }

private:
    struct Chan
    {
        std::vector<float> input, output, delay;
        int position = 0, hopCount = 0, delayPosition = 0;
        int tainted = 0;        ///< samples until the frame no longer holds a replaced non-finite sample
        RealFft fft;
    };

    enum class Mode { active, idle, pass };

    void runBlock (juce::dsp::AudioBlock<float>& block, Mode mode) noexcept;
    void runFrame (Chan& c, Mode mode) noexcept;
    /** Learns from the spectrum (unless silent or not allowed) and, when `treat`, moves the
        gains toward their targets; otherwise toward 1. Then applies them to the spectrum.
        Returns false when every gain is exactly 1 (the spectrum is left as it is). */
    bool subtract (std::complex<float>* spectrum, bool silent, bool treat, bool learn) noexcept;

    // Set by prepare.
    double sampleRate = 48000.0;
    int channels = 0;            ///< channels treated (at most 2)
    int delayedChannels = 0;     ///< prepared channels, all delayed
    int frameSize = 4096, hop = 1024, bins = 2049, mask = 4095;
    float creep = 1.0f;
    static constexpr float olaGain = 2.0f / 3.0f;
    std::vector<float> window;
    std::array<Chan, 2> chans;
    std::vector<std::vector<float>> extraDelay; ///< delay rings of channels 3 and up
    std::vector<int> extraPosition;

    // Audio thread (and prepare).
    std::vector<float> hum, gains, magnitude;
    bool gainsUnity = true;
    float wet = 0.0f;           ///< 0 = the delayed input .. 1 = the treated signal
    float wetStep = 0.001f;     ///< per sample (20 ms)
    std::atomic<std::int64_t> learned { 0 };

    JUCE_DECLARE_NON_COPYABLE (DeHumEngine)
};
