#pragma once

#include <juce_dsp/juce_dsp.h>

#include <atomic>
#include <memory>
#include <vector>

/** Harmonic colour in three flavours, each one waveshaping stage: console (symmetric tanh),
    tape (arctangent) and tube (biased, asymmetric tanh). The stages run in series on a 2×
    oversampled copy of the signal with first-order antiderivative anti-aliasing, so a drive
    of 2 still aliases little. Below an adjustable corner the signal can be kept clean (split
    off the oversampled signal before shaping and added back after, through the same delays as
    the shaped band, so the split alone changes nothing at any frequency). A separate air exciter adds a saturated high band
    whose drive falls as that band gets louder. Every switch and amount glides (drive 12 %,
    flavours and the split 8 %, exciter 10 % of the way per prepared block), taken in control
    steps of 64 samples (or the prepared block, if shorter) counted from prepare, and moves in a
    straight line across each step, so neither a change nor a block boundary steps, and the
    same signal cut into any block lengths gives the same samples. The exciter glides out on
    the band it was heard with, even when its coefficient is cleared with its switch.

    Shaped path, rest and latency: while a flavour sounds, the output is the shaped path, which
    carries the oversampler's filter delay and the stages' half samples (3.09 samples at low
    frequencies at 48 kHz, more toward the top), levelled by a first-order all-pass to within
    0.2 samples of a whole number from 100 Hz to 16 kHz (getLatencySamples: 5 samples at 44.1
    and 48 kHz, 4 at 96 kHz). With nothing on and the glides settled the block is only delayed
    by that many samples, bit for bit. So a parallel copy of the input delayed by the reported
    latency adds to the output without combing, whatever is on. The hand-over between the two
    paths is a 10 ms crossfade, and while the shaped path runs every stage keeps its half-sample
    dry delay even when its flavour is off, so flavours coming and going never shift the signal
    in time.

    Threads: the owner writes the atomic settings on the message thread (the decision tick, the
    live desk's timer); process reads them once per control step on the audio thread. prepare and reset
    run while the audio side is stopped. process never allocates, locks or waits.

    Channels: every prepared channel has its own filter, anti-aliasing and exciter memories;
    further channels of a wider block pass through unchanged. Blocks longer than the prepared
    maximum are processed in prepared-size pieces with the same settings. */
class SatEngine
{
public:
    /** The stage curves, in the order the stages run. */
    enum class Curve : int
    {
        console = 0, ///< tanh (1.4x) / tanh (1.4)
        tape = 1,    ///< atan (1.56x) / atan (1.56)
        tube = 2     ///< tanh (1.72 (x + 0.15)), shifted and scaled to pass 0 and 1
    };

    SatEngine();
    ~SatEngine();

    //==============================================================================
    // Settings: written by the owner on the message thread, read once per control step. Numbers are
    // kept in their ranges on the audio side (NaN counts as off).

    std::atomic<bool> enabled { false };      ///< any flavour is on (the owner sets it with them)
    std::atomic<bool> console { false };      ///< console flavour
    std::atomic<bool> tape { false };         ///< tape flavour
    std::atomic<bool> tube { false };         ///< tube flavour
    std::atomic<float> drive { 1.0f };        ///< 0..2, 1 = 100 %; applied only while enabled

    /** One-pole coefficient of the clean low band, 1 − exp(−2π·fc/rate); 0 = no split. The
        split's share glides in and out like a flavour. */
    std::atomic<float> cleanLowCoeff { 0.0f };

    std::atomic<bool> airOn { false };        ///< air exciter
    /** One-pole low-pass coefficient whose residue is the exciter's high band, 1 − exp(−2π·f/rate). */
    std::atomic<float> airCoeff { 0.0f };
    std::atomic<float> airDrive { 3.0f };     ///< 0.1..32, drive of the exciter's tanh at a quiet high band
    std::atomic<float> airAmount { 0.0f };    ///< 0..0.5, share of the saturated high band added

    /** The console stage's copy of the flavour switches and its model, kept for the owner's
        read-outs; the sound follows the switches above only. Model: 0 plain, 1 "Neve" on a
        strip, 2 the master's console emulation. */
    struct ConsoleStageCopy
    {
        std::atomic<bool> console { false };
        std::atomic<bool> tape { false };
        std::atomic<bool> tube { false };
        std::atomic<int> model { 0 };
    };
    ConsoleStageCopy consoleStage;

    //==============================================================================
    /** [message thread, audio stopped] Stores the rate, sizes the split and crossfade buffers
        and per-channel memories for the channels and maximum block of `spec`, builds a new 2×
        oversampler and clears the running state (the glides keep their values). */
    void prepare (const juce::dsp::ProcessSpec& spec);

    /** [audio thread] Saturates the block in place. Before prepare the block passes unchanged. */
    void process (juce::dsp::AudioBlock<float>& block) noexcept;

    /** [message thread, audio stopped] Clears every filter and anti-aliasing memory and snaps
        the glides to the current settings, so an offline render starts at the decided sound. */
    void reset() noexcept;

    //==============================================================================
    /** Sample rate given to the last prepare, Hz (44100 before). */
    double getSampleRate() const noexcept { return sampleRate; }

    /** Samples of latency of the output, whatever is on: the shaped path's delay levelled to
        whole samples (5 at 44.1/48 kHz, 4 at 96 kHz). 0 before prepare. Any thread. */
    int getLatencySamples() const noexcept { return reportedLatency; }

    /** Delay of the shaped path at low frequencies before its alignment, in samples at the base
        rate: the oversampler's filters plus the stages' half-sample delays. 0 before prepare. */
    float getShapedPathLatencySamples() const noexcept;

    /** [audio thread, or while it is stopped] True while the shaped path contributes to the
        output (shaping, or crossfading in or out). */
    bool isShaping() const noexcept { return pathMix > 0.0f; }

    /** Smoothed strength of one flavour's switch, 0..1 (for tests and meters on the audio side). */
    float smoothedSwitch (Curve curve) const noexcept { return switchSmoothed[(size_t) curve]; }

    static constexpr float silentBelow = 0.0005f; ///< a glide at or below this counts as off
    static constexpr double pathFadeMs = 10.0;    ///< crossfade between the shaped path and rest

private:
    /** Memory of one stage on one channel. */
    struct AdaaSlot
    {
        float xPrev = 0.0f;    ///< previous input
        double cPrev = 0.0;    ///< antiderivative at xPrev (double: see the curves)
        double apInPrev = 0.0; ///< dry all-pass: previous input
        double apOutPrev = 0.0;///< dry all-pass: previous output
        bool primed = false;   ///< cPrev belongs to xPrev
    };

    /** What the glides give at the end of a block; 0 where a glide counts as off. */
    struct Amounts
    {
        bool shaping = false;    ///< the shaped path is wanted (drive and a flavour audible)
        float stage[3] {};       ///< stage strengths a
        float air = 0.0f;        ///< exciter amount
        float split = 0.0f;      ///< share of the clean low band
    };

    /** An amount across one piece: its value just before the first sample and at the last. */
    struct Ramp
    {
        float start = 0.0f;
        float end = 0.0f;
    };

    void updateAmounts (Amounts& a) const noexcept;
    /** Reads the settings and moves every glide by one control step. */
    void beginControlStep() noexcept;
    void processPiece (juce::dsp::AudioBlock<float>& piece, bool shapeTarget, const Amounts& from, const Amounts& to,
                       float startFraction, float endFraction) noexcept;
    void runShapedPath (juce::dsp::AudioBlock<float>& piece, size_t channels, const Ramp (&stages)[3], Ramp split) noexcept;
    /** Runs the three stages over the oversampled block, each at its strength ramp (0 = off:
        only its dry path's delay). */
    void applyStages (juce::dsp::AudioBlock<float>& oversampled, const Ramp (&stages)[3]) noexcept;
    template <typename Shape>
    void applyStageWith (int stageIndex, juce::dsp::AudioBlock<float>& oversampled, Ramp strength) noexcept;
    /** Computes the slot's antiderivative at its previous input when it is not valid. */
    template <typename Shape>
    static void prime (AdaaSlot& slot) noexcept;
    /** One sample through a stage whose slot is primed. */
    template <typename Shape>
    static float shape (AdaaSlot& slot, float x, float strength) noexcept;
    static double allPass (AdaaSlot& slot, float x) noexcept;
    /** One stage over two channels at once (each with its own slot), strength start + step (i + 1). */
    template <typename Shape>
    static void shapePair (AdaaSlot& left, AdaaSlot& right, float* xLeft, float* xRight, size_t n, float start, float step) noexcept;
    static float delayOnly (AdaaSlot& slot, float x) noexcept;
    void runAirExciter (juce::dsp::AudioBlock<float>& piece, size_t channels, Ramp amount) noexcept;
    void clearPathMemories() noexcept;
    /** The rest path: every channel below `channels` delayed by the reported latency. */
    void delayRest (juce::dsp::AudioBlock<float>& block, size_t channels) noexcept;
    /** [prepare] Measures the shaped path at rest and chooses the all-pass and the latency. */
    void fitAlignment (double rate);
    /** The shaped path levelled to the reported latency by the all-pass. */
    void alignShapedPath (juce::dsp::AudioBlock<float>& block, size_t channels) noexcept;

    struct AlignState
    {
        double in = 0.0, out = 0.0;
    };
    AdaaSlot& slot (int stageIndex, size_t channel) noexcept { return adaa[(size_t) stageIndex * (size_t) preparedChannels + channel]; }

    //==============================================================================
    // Audio side (also written by prepare and reset while the audio side is stopped).
    std::vector<AdaaSlot> adaa;            ///< 3 stages × prepared channels, stage-major
    std::vector<float> cleanLowState;      ///< split low-pass per channel (at the oversampled rate)
    std::vector<AdaaSlot> lowDelay;        ///< the clean band's three half-sample all-passes per channel (only their all-pass memories are used)
    std::vector<float> airLowState;        ///< exciter low-pass per channel
    std::vector<float> airPeak;            ///< exciter high-band peak per channel
    float airPeakDecay = 0.0f;             ///< per-sample peak decay for 20 ms, set by prepare
    float driveSmoothed = 1.0f;
    float switchSmoothed[3] {};            ///< console, tape, tube
    float airAmountSmoothed = 0.0f;
    float splitMix = 0.0f;                 ///< share of the clean low band split off, glides 0..1
    float splitCoeffInUse = 0.0f;          ///< last non-zero split coefficient (kept while gliding out)
    float airCoeffInUse = 0.0f;            ///< last non-zero exciter band coefficient (kept while gliding out)
    float driveGlide = 0.0f, switchGlide = 0.0f, airGlide = 0.0f; ///< shares of the way per control step
    int controlStep = 1;                   ///< samples per control step: min (64, prepared block)
    int stepPosition = 0;                  ///< samples of the current control step already processed
    bool stepShaping = false;              ///< the current step wants the shaped path
    Amounts stepFrom;                      ///< amounts at the start of the current control step
    Amounts heard;                         ///< amounts at the end of the current control step
    float pathMix = 0.0f;                  ///< 0 = rest (untouched), 1 = shaped path only
    float pathMixStep = 0.0f;              ///< crossfade increment per sample
    bool pathRunning = false;              ///< the shaped path's memories hold the recent signal

    juce::AudioBuffer<float> low;          ///< clean low band of a piece, oversampled: channels × 2 max block
    juce::AudioBuffer<float> dry;          ///< the rest path of a piece (the input delayed by the latency)
    std::vector<std::vector<float>> restDelay; ///< per channel: the last `reportedLatency` input samples
    int restPosition = 0;
    std::vector<AlignState> alignState;    ///< per channel: the shaped path's fractional all-pass
    float alignCoeff = 0.0f;
    int reportedLatency = 0;
    std::unique_ptr<juce::dsp::Oversampling<float>> oversampling;
    int preparedChannels = 0;              ///< channels with their own memories; 0 until prepare
    int preparedBlockSamples = 0;          ///< longest piece processed in one pass
    double sampleRate = 44100.0;

    JUCE_DECLARE_NON_COPYABLE (SatEngine)
};
