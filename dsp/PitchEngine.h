#pragma once

#include "analysis/YinDetector.h"
#include "dsp/Biquad.h"
#include "dsp/PsolaShifter.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace RubberBand { class RubberBandStretcher; }

/** Pitch correction for a single voice.

    Every hop it detects the pitch of a mono sum of the input (YIN on a 46 ms frame of at most
    2048 samples, analysed at 48 kHz or below: higher rates are low-passed and decimated by a
    whole factor, so a 96 kHz track still reaches down to 70 Hz), tracks the sung note, snaps it
    to the nearest allowed note of `scaleMask` (of two as near, the one above) and turns the
    distance into a target ratio. The held note changes once the sung pitch has been nearer to
    another allowed note than to it by 0.3 semitone for three hops (about 16 ms): a semitone
    step is taken as soon as its glide is past the middle, while vibrato around a note sung up
    to 25 cents off (±35 cents) never reaches the margin. Hard mode pulls every hop's pitch to
    the held note, but the correction follows the tracked pitch about a quarter of a vibrato
    cycle late, so vibrato passes roughly as sung (its spread within 10 %) on the PSOLA path. Per block the ratio glides toward the target by `retuneCoeff` and the audio is shifted
    by the engine's own PsolaShifter or, when `useAlternativeShifter` was set at prepare, by
    Rubber Band in real-time mode (formants preserved; its pitch scale moves in steps of 1/3600,
    under half a cent, so a gliding ratio does not rebuild its resampler's tables with tens of
    thousands of phases at every block). A dry path runs through a delay of the
    same length, so the engine fades between dry and corrected sound (12 ms) without a jump in
    time, and a soft clip above ±0.89 guards the corrected output.

    Latency: that of the shifter in use, fixed at prepare and constant while the engine runs
    (PsolaShifter: 2·ceil (rate/70) + 64 samples; Rubber Band: its start delay plus the slack its
    uneven output needs at any ratio from 0.5 to 2, read through a FIFO; at 96 kHz raising the
    pitch holds back about 3,700 samples more than a ratio of 1). Rubber Band applies a new
    ratio to audio it took in well before (its window and what it holds back, measured at
    prepare): each ratio is handed over that much later, less half the detector's frame, so
    it meets the audio it was measured on. Bypassed or idle, the output is the input delayed
    by exactly `latency`. After idling (the PSOLA shifter is cleared once on entering idle), the
    correction fades in only once the shifter has been fed for `latency` samples, so engaging
    never plays the shifter's empty start.

    Threads: the owner writes the atomics on the message thread (`bypassed` from the audio
    thread before each block); prepare and reset while process is not running; process and
    detectAndSnap on the audio thread, allocation-free. Blocks of any length are processed in
    prepared-size pieces; up to eight channels are corrected, further prepared channels are
    delayed by the latency, channels beyond the prepared count pass unchanged. */
class PitchEngine
{
public:
    PitchEngine();
    ~PitchEngine();

    //==============================================================================
    // Written by the owner.
    std::atomic<bool> enabled { false };
    std::atomic<bool> resetRequested { false };      ///< raise when scaleMask changes; consumed by detectAndSnap
    std::atomic<bool> hardTune { false };
    std::atomic<bool> bypassed { false };            ///< the processor's hand switch, set before every block
    std::atomic<int> scaleMask { 4095 };             ///< bit i allows pitch class i (0 = C); 0 or 4095 allow all
    std::atomic<float> humanize { 0.5f };            ///< 0..1
    std::atomic<float> snapToleranceCents { 0.0f };  ///< 0..35
    std::atomic<float> retuneCoeff { 0.99f };        ///< per-sample glide base of the ratio
    /** The alternative shifter (Rubber Band) instead of PsolaShifter; taken at prepare. Starts
        as whether the environment variable OLDPITCH exists (read once per process). */
    std::atomic<bool> useAlternativeShifter { false };

    /** [message thread] The owner's settings for a mode: hard (humanize 0, tolerance 0, 6 ms)
        or natural (humanize = pct/100, tolerance = min (1, humanize/0.65)·35, max (ms, 15)). */
    void setMode (bool hard, float retuneMs, float humanizePct) noexcept;

    //==============================================================================
    /** [audio stopped] Sizes everything and ends with reset(). Allocates. */
    void prepare (const juce::dsp::ProcessSpec& spec);

    /** [audio stopped] Clears the shifters, the lines, the tracker and the analysis; ratio 1,
        mix 0. */
    void reset();

    /** [audio thread] Corrects the block in place, delayed by `latency`. */
    void process (juce::dsp::AudioBlock<float>& block) noexcept;

    /** [audio thread] One detection and snapping step on the analysis frame. */
    void detectAndSnap() noexcept;

    //==============================================================================
    /** The engine's fixed delay, samples (the shifter in use, set by prepare). */
    int latency = 0;
    int latencySamples() const noexcept { return latency; }
    int getLatencySamples() const noexcept { return latency; }
    bool usingAlternativeShifter() const noexcept { return useStretcher; }
    double getSampleRate() const noexcept { return sampleRate; }

    // Readouts of the audio side (tests, meters): read while process is not running.
    float currentRatio() const noexcept { return ratio; }
    float currentTargetRatio() const noexcept { return targetRatio; }
    float currentMix() const noexcept { return mix; }
    int heldNoteNumber() const noexcept { return heldNote; }

    /** Analysis rate for an audio rate: the rate divided by ceil (rate / 48000). */
    static double analysisRateFor (double sampleRate) noexcept;

private:
    void processPiece (juce::dsp::AudioBlock<float>& piece) noexcept;
    void clearTracker() noexcept;
    void runStretcher (juce::dsp::AudioBlock<float>& work, int channels) noexcept;
    void primeStretcher();
    int measureStretcherLag();
    int measureStretcherOffset();
    int measureStretcherScaleLead();
    /** [prepare] `input` on every channel through the primed stretcher in the largest blocks
        (the scale moved to `changedScale` from sample `changeAt` on, when not negative); the
        output of channel 0 past the start delay. */
    std::vector<float> renderThroughStretcher (const std::vector<float>& input, int changeAt, double changedScale);

    // Set by prepare.
    double sampleRate = 44100.0;
    int preparedChannels = 1, maxBlock = 512, shiftedChannels = 1;
    bool useStretcher = false, prepared = false;
    int decimation = 1, analysisLength = 2048, hopLength = 256;
    double analysisRate = 44100.0;
    float mixCoeff = 0.0f;
    std::array<Biquad, 2> antiAlias;

    // Audio side.
    PsolaShifter psola;
    std::unique_ptr<RubberBand::RubberBandStretcher> stretcher;
    std::vector<std::vector<float>> fifo;   ///< the stretcher's aligned output, per channel
    int fifoSize = 0, fifoRead = 0, fifoFill = 0, dropLeft = 0;
    int alignOffset = 0;                    ///< samples Rubber Band's aligned output comes late (negative: early)
    std::vector<float*> inPointers, outPointers;
    std::vector<float> ratioRing;           ///< ratios per sample, handed to the stretcher late
    int ratioWrite = 0, scaleHandOverDelay = 0;
    std::vector<float> silence;             ///< maxBlock zeros for channels a block does not have
    std::vector<std::vector<float>> retrieveBuffer;
    std::vector<std::vector<float>> dryLines;
    int dryPosition = 0;
    juce::AudioBuffer<float> work;
    YinDetector detector;
    std::vector<float> analysisRing, analysisFrame;
    std::int64_t sampleCount = 0;
    int hopCount = 0, missCount = 0, decimationPhase = 0;
    float ratio = 1.0f, targetRatio = 1.0f, mix = 0.0f;
    float psolaTargetHz = 0.0f;
    bool flushed = false;
    int warmSamples = 0;                   ///< samples fed to the shifter since it was last cleared or idle

    // Note tracker (audio side).
    float smoothedNote = -1.0f;
    int heldNote = -999;
    float heldRef = -999.0f, prevNote = -999.0f, jitter = 0.0f, sustain = 0.0f;
    bool moving = false;
    int calmHops = 0, octaveJumps = 0, stableHops = 0;
    int pendingNote = -999, pendingHops = 0; ///< a note the pitch has been nearer to, and for how many hops

    JUCE_DECLARE_NON_COPYABLE (PitchEngine)
};
