#pragma once

#include "dsp/Biquad.h"
#include "dsp/LatestValue.h"
#include "dsp/RealFft.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <vector>

/** Repairs and tidies a recorded voice (or any track marked for cleaning) in one pass of six
    stages: an edit fade for sound that starts out of digital silence, a declipper that redraws
    clipped runs with a cubic through their neighbours, a de-plosive that removes the part below
    120 Hz during plosive bursts, a peak cut (the "mud" cut), a spectral denoiser that learns the
    noise floor per bin and lowers bins near it, and a level ride with a soft ceiling. `tameHarsh`,
    a seventh stage that pulls a too-bright top end toward a threshold, is a separate entry point.

    Latency: the spectral stage looks 1024 samples ahead. The engine's latency is fixed at
    prepare: 1024 samples when `lookAheadAllowed` is set then, 0 otherwise (live stage: the
    denoiser never runs). Whatever the stages do, the output is delayed by exactly that much:
    while the denoiser does not bite, or the engine is switched off, the signal passes through a
    delay of the same length, and the denoiser is cross-faded in (after its frames have filled)
    and out over about 20 ms; switching the engine on or off cross-fades the whole chain with
    the delayed input the same way. So the owner keeps calling `process` while switched off.

    Hand-over: every setting is a relaxed atomic that the owner writes on the message thread
    (the processor writes `learnAllowed` from the audio thread per block) and the audio side
    reads once per block. setParams designs the peak cut on the message thread only when its
    frequency, cut or Q moved, and publishes the coefficients as a plain record that the audio
    side takes at a block boundary (nothing reference-counted is freed on either side), so the
    twice-a-second tick re-sending unchanged values changes nothing. setEnabled only stores the
    flag: the audio side clears the spectral buffers when it sees the change.

    Environment: `QUORVEN_OLD_DENOISE` (the denoiser runs even at 0 dB reduction) and `OLDCLEAN`
    (hard ride and fast plosive gain) are read once per process, on the first construction.

    Channels: at most two are cleaned; further prepared channels are only delayed; channels
    beyond the prepared count pass unchanged. Blocks of any length (prepared-size pieces). No
    allocation in process or tameHarsh. Non-finite input samples are cleaned as silence. */
class VocalCleanupEngine
{
public:
    static constexpr int lookAheadSamples = 1024; ///< the spectral stage's delay
    static constexpr int fftSize = 1024;
    static constexpr int hopSize = 256;
    static constexpr int bins = fftSize / 2 + 1;

    VocalCleanupEngine();

    //==============================================================================
    /** [message thread] The nine amounts: denoise depth (dB, a floor gain 10^(−|dB|/20), 0 at
        100 dB or more), sensitivity (0.5..4), mud frequency (Hz, used within 50..1000), mud cut
        (dB; a factor 10^(−|dB|/20)), mud Q (at least 0.3), level target and ceiling (dBFS),
        ride window (10..300 ms) and ride strength (0..1). Non-finite values keep the old ones. */
    void setParams (float reductionDb, float sensitivity, float peakHz, float cutDb, float q,
                    float targetRmsDbfs, float peakCeilingDbfs, float rideWindowMs, float rideStrength);

    /** [message thread] Switches the chain on or off (cross-faded on the audio side). */
    void setEnabled (bool on) noexcept { enabled.store (on, std::memory_order_relaxed); }

    /** True when the denoiser acts: prepared with look-ahead, look-ahead still allowed,
        enabled, `denoiseOn`, and `QUORVEN_OLD_DENOISE` set or the floor gain below 0.977. */
    bool denoiseBites() const noexcept;

    /** The denoiser's floor gain (linear; 1 = no reduction): what the owner calls its mix. */
    float denoiseMix() const noexcept { return floorGain.load (std::memory_order_relaxed); }

    //==============================================================================
    // Owner's switches and amounts (message thread unless said).
    std::atomic<bool> enabled { false };
    std::atomic<bool> denoiseOn { true };
    std::atomic<bool> lookAheadAllowed { true };   ///< read by prepare (latency) and per block
    std::atomic<bool> keepProfile { false };       ///< keep the learned noise across prepare
    std::atomic<bool> rideOn { false };            ///< the book has a level stage
    std::atomic<bool> learnAllowed { true };       ///< false while rendering offline (tick and audio thread)
    std::atomic<bool> vocalGate { false };         ///< owner's flag for its gentle gate; the engine only carries it
    std::atomic<bool> deplosiveOn { false };
    std::atomic<float> deplosiveStrength { 0.6f }; ///< 0..1
    std::atomic<bool> declipOn { false };
    std::atomic<float> declipStrength { 1.0f };    ///< 0..1
    std::atomic<bool> deharshOn { false };
    std::atomic<float> deharshAmount { 0.0f };     ///< 0..1
    std::atomic<float> deharshThreshold { 1.0f };  ///< linear
    std::atomic<float> deharshCoeff { 0.5f };      ///< one-pole coefficient of the split
    std::atomic<int> fadeSamples { 0 };            ///< edit fade length; 0 = off

    //==============================================================================
    /** [audio stopped] Sizes everything for `spec`, fixes the latency, clears every state
        (the noise estimate only unless `keepProfile`). Allocates. */
    void prepare (const juce::dsp::ProcessSpec& spec);

    /** [audio stopped] Clears every follower, filter memory and the spectral buffers; the noise
        estimate and the smoothed bin gains stay (before a render that starts clean). */
    void resetFollowers() noexcept;

    /** [audio thread] The six stages in place, delayed by latencySamples(). */
    void process (juce::dsp::AudioBlock<float>& block) noexcept;

    /** [audio thread] The de-harsh stage in place (first two channels); no latency. */
    void tameHarsh (juce::dsp::AudioBlock<float>& block) noexcept;

    //==============================================================================
    /** The fixed delay of process, samples (1024 or 0, set by prepare). */
    int latencySamples() const noexcept { return latency; }
    int getLatencySamples() const noexcept { return latency; }
    double getSampleRate() const noexcept { return sampleRate; }

    /** Energy (sum of squares over channels) of the last block after stages 3, 4, 5 and 6,
        recorded only while `QUORVEN_FADE_TAP` is set. */
    double stageMark (int i) const noexcept { return marks[(size_t) i].load (std::memory_order_relaxed); }

    /** [audio stopped, or for tests] The noise estimate of bin k (FFT magnitude units). */
    float noiseEstimate (int k) const noexcept { return noise[(size_t) k]; }

private:
    struct PeakCut { double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0; bool active = false; };

    struct Chan
    {
        std::array<float, fftSize> input {}, output {};
        int position = 0, hopCount = 0;
        int tainted = 0;   ///< samples until the frame no longer holds a replaced non-finite sample
        RealFft fft;
    };

    PeakCut designPeakCut (float hz, float cutDb, float q) const noexcept;
    void processPiece (juce::dsp::AudioBlock<float>& piece) noexcept;
    void runChain (juce::dsp::AudioBlock<float>& piece, int channels) noexcept;
    void editFade (juce::dsp::AudioBlock<float>& piece, int channels) noexcept;
    void declip (float* x, int n, float strength) noexcept;
    void deplosive (juce::dsp::AudioBlock<float>& piece, int channels, float strength) noexcept;
    void spectral (juce::dsp::AudioBlock<float>& piece, int channels, bool biting) noexcept;
    void spectralFrame (Chan& c) noexcept;
    void ride (juce::dsp::AudioBlock<float>& piece, int channels) noexcept;
    void clearSpectral() noexcept;
    void mark (int stage, juce::dsp::AudioBlock<float>& piece, int channels) noexcept;

    // Amounts of setParams (message thread writes, audio side reads).
    std::atomic<float> floorGain { 0.2f }, sensitivity { 1.5f }, peakHz { 300.0f }, cutDb { 2.5f }, peakQ { 1.0f },
                       targetRmsDbfs { -18.0f }, peakCeilingDbfs { -1.0f }, rideWindowMs { 80.0f }, rideStrength { 0.6f };
    LatestValue<PeakCut> publishedCut;

    // Set by prepare.
    double sampleRate = 44100.0;
    int preparedChannels = 0, channelsCleaned = 0, maxPiece = 512, latency = 0;
    bool prepared = false;
    bool smoothRide = true;
    bool fadeTap = false;
    float rideAttack = 0.0f, rideRelease = 0.0f, plosiveAttack = 0.0f, plosiveRelease = 0.0f;
    float plosiveLowCoeff = 0.0f, svfA1 = 0.0f, svfA2 = 0.0f, svfA3 = 0.0f;
    static constexpr float svfK = 1.414f;
    float deharshDecay = 0.0f;
    float fadeStep = 0.0f;               ///< per-sample step of the chain and denoiser cross-fades (20 ms)
    std::array<float, fftSize> window {};
    std::vector<std::vector<float>> inputDelay;  ///< raw input, latency samples, per prepared channel
    std::vector<std::vector<float>> stageDelay;  ///< the denoiser's dry path, per cleaned channel
    juce::AudioBuffer<float> dry;                ///< a piece of raw input

    // Audio side.
    std::array<Chan, 2> chans;
    std::array<float, bins> applied {}, smoothed {}, noise {}, spread {};
    std::array<unsigned char, bins> riseHold {};
    std::array<float, bins> quietFloor {};  ///< the noise floor learned in quiet frames; bounds `noise`
    float loudEnergy = 0.0f;         ///< the track's loud level: a peak of frame energies, falling
    float loudFallPerFrame = 1.0f;   ///< its fall per analysed frame
    std::array<Biquad, 2> peakFilters;
    PeakCut cutNow;
    int delayPosition = 0;
    bool spectralHolds = false;      ///< the spectral buffers hold data
    bool wasEnabled = false;
    int chainWarm = 0;               ///< samples the chain has run since it was switched on
    int spectralWarm = 0;            ///< samples the spectral frames have run since they were cleared
    float chainMix = 0.0f;           ///< 0 = delayed input only .. 1 = the chain
    float denoiseMixNow = 0.0f;      ///< 0 = denoiser's dry path .. 1 = denoised
    double meanSquare = 1.0e-4;
    float rideGain = 1.0f;
    float plosiveLow = 0.0f, plosiveGain = 1.0f;
    std::array<float, 2> svf1 {}, svf2 {};
    double fastEnergy = 1.0e-9, slowEnergy = 1.0e-9;
    int plosiveHold = 0;
    std::array<float, 2> deharshLow {}, deharshEnvelope {};
    int silenceCount = 0, fadePosition = -1;
    std::array<std::atomic<double>, 4> marks {};

    // Message thread: the last designed peak cut's inputs.
    float designedHz = -1.0f, designedCut = -1.0e9f, designedQ = -1.0f;

    JUCE_DECLARE_NON_COPYABLE (VocalCleanupEngine)
};
