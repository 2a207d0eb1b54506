#pragma once

#include "rules/DecisionRecords.h"

#include <juce_dsp/juce_dsp.h>

#include <atomic>
#include <vector>

/** The system's compressor: carries out a tandel::rules::CompDecision.

    One gain computer for every decision: a peak detector linked over all channels, a static
    curve with a knee of any width (0 dB is the hard knee) and ballistics in dB, with an optional
    programme-dependent release. Attack and release are the times in which the gain change
    covers 63 % of a step (one time constant), whatever the knee. Moving between a hard and a
    soft knee only glides the knee, and switching automatic release only changes the release
    coefficient, so no decision can step the gain. Dry and compressed signal are blended by the
    wet share (parallel compression), then makeup gain is added. Every published value is
    followed with a glide of 7 % per block; the wet share and the makeup move in a straight line
    across each block, so neither steps at a block boundary.

    Threads: setDecision on the message thread; prepare and reset while the audio path is idle;
    process on the audio thread. The owner raises `meterReset` and reads `meterBlocks`,
    `meterAvgGrDb` and `blockGrDb` from any thread.

    Adds no latency. Blocks longer than the prepared maximum are blended in prepared-size pieces;
    channels beyond the prepared count pass through untouched; non-finite input samples are
    replaced by silence so that the detector never locks up. */
class CompEngine
{
public:
    //==============================================================================
    /** Maps and publishes a decision (message thread). Clamps ratio to >= 1, attack to
        >= 0.01 ms, release to >= 1 ms, mix to 0..1, makeup (fixed or automatic) to -24..+24 dB,
        threshold to +-1000 dB and knee to 0..1000 dB; a NaN or infinite field keeps the value
        published before. A decision within the settle tolerances of the
        published one (threshold 0.5 dB, ratio 0.1, makeup 0.2 dB, mix 0.02, attack 1 ms,
        release 5 ms, knee 0.5 dB, same automatic-release settings) is not taken. */
    void setDecision (const tandel::rules::CompDecision& d);

    //==============================================================================
    /** Stores the rate, sizes the dry buffer to channels x maximum block size and clears the
        detector state. Not on the audio thread (may allocate). */
    void prepare (const juce::dsp::ProcessSpec& spec);

    /** Compresses the block in place from the published decision; leaves it untouched while
        the decision is inactive or before prepare. Audio thread; never allocates. */
    void process (juce::dsp::AudioBlock<float>& block) noexcept;

    /** Clears the detectors and snaps every glide to its target, so that the next block starts
        from rest with the whole makeup applied (before an offline render). Audio path idle. */
    void reset();

    /** Samples the engine adds to the signal path: none (the detectors do not look ahead). Any thread. */
    int getLatencySamples() const noexcept { return 0; }

    //==============================================================================
    // Published decision: written by setDecision (message thread), read once per block.
    std::atomic<bool> active { false };
    std::atomic<float> ratio { 2.0f };                  ///< n for n:1, >= 1
    std::atomic<float> attackMs { 20.0f };              ///< >= 0.01
    std::atomic<float> releaseMs { 150.0f };            ///< >= 1
    std::atomic<float> thresholdDb { -18.0f };          ///< dBFS, within +-1000
    std::atomic<float> mix { 1.0f };                    ///< wet share 0..1
    std::atomic<float> makeupDb { 0.0f };               ///< -24..+24
    std::atomic<float> kneeDb { 0.0f };                 ///< soft-knee width, 0..1000 dB
    std::atomic<bool> releaseAuto { false };            ///< programme-dependent release on
    std::atomic<float> autoReleaseFastRatio { 0.35f };  ///< fast release / release, 0.05..1
    std::atomic<float> autoReleaseSlowRatio { 2.5f };   ///< slow release / release, 1..8
    std::atomic<float> autoReleaseWindowMs { 400.0f };  ///< sustained-reduction memory, 50..4000 ms

    //==============================================================================
    // Gain-reduction measurement over non-silent blocks since the last reset request.
    std::atomic<bool> meterReset { false };     ///< set by the owner; the next active block restarts the measurement
    std::atomic<int> meterBlocks { 0 };         ///< blocks measured so far
    std::atomic<float> meterAvgGrDb { 0.0f };   ///< 10 log10 (energy in / energy out), dB; positive = reduction
    /** The gain reduction now, for a meter: each measured block's 10 log10 (energy in / energy
        out) (measured as `meterAvgGrDb` is, before makeup), followed 0.07 of the way per block.
        A block that is silent, inactive or not finite leaves it where it is. Written by process,
        read from any thread; no reset clears it. */
    std::atomic<float> blockGrDb { 0.0f };

private:
    /** The gain computer over `channels` x `samples` of `block` (at most the
        prepared maximum), with the coefficients taken at the start of the block: writes the
        linear gain of every sample to gainScratch and advances the detector. */
    void computeGains (const juce::dsp::AudioBlock<float>& block, int channels, int samples) noexcept;
    void takeCoefficients() noexcept;

    //==============================================================================
    // Set by prepare.
    double sampleRate = 44100.0;
    int preparedChannels = 0;
    juce::AudioBuffer<float> dry;               ///< preparedChannels x maximum block, for the dry/wet blend
    std::vector<float> gainScratch;             ///< maximum block: the gain computer's per-sample targets and gains

    // Audio thread (and reset).
    float kneeSmoothed = 0.0f;
    float thresholdSmoothed = -18.0f;
    float makeupSmoothed = 0.0f;
    float ratioSmoothed = 2.0f;
    float attackSmoothed = 20.0f;
    float releaseSmoothed = 150.0f;
    float mixSmoothed = 1.0f;
    bool makeupPrimed = false;

    float gainDb = 0.0f;                        ///< current gain change, dB (<= 0)
    float sustainedGrDb = 0.0f;                 ///< slow average of its reduction depth, dB (>= 0)
    float attackCoeff = 0.0f;               ///< per-sample coefficients for the current block
    float releaseCoeff = 0.0f;
    float windowCoeff = 0.0f;

    double meterInEnergy = 0.0;
    double meterOutEnergy = 0.0;
};
