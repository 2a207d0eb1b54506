#pragma once

#include "rules/DecisionRecords.h"

#include <juce_dsp/juce_dsp.h>

#include <atomic>
#include <vector>

/** The system's compressor: carries out a tandel::rules::CompDecision.

    Two gain computers: the framework's juce::dsp::Compressor (hard knee, one peak detector per
    channel) for plain settings, and an own soft-knee computer (one peak detector linked over
    all channels, soft knee, optional programme-dependent release) whenever the decision asks
    for a knee or for automatic release. Both follow the signal all the time (the one not heard
    too), so a decision that moves the engine from one to the other finds the new one settled,
    and the block of the move crossfades between their outputs instead of jumping. Dry and
    compressed signal are blended by the wet share (parallel compression), then makeup gain is
    added. Every published value is followed with a glide of 7 % per block, so a new decision
    never jumps.

    Threads: setDecision on the message thread; prepare and reset while the audio path is idle;
    process on the audio thread. The owner raises `meterReset` and reads `meterBlocks` and
    `meterAvgGrDb` from any thread.

    Adds no latency. Blocks longer than the prepared maximum are blended in prepared-size pieces;
    channels beyond the prepared count pass through untouched; non-finite input samples are
    replaced by silence so that the detectors never lock up. */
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
    /** Prepares the framework compressor, sizes the dry buffer to channels x maximum block size
        and clears the detector state. Not on the audio thread (may allocate). */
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

private:
    /** The own soft-knee gain computer over `channels` x `samples` of `block` (at most the
        prepared maximum), with the coefficients taken at the start of the block: writes the
        linear gain of every sample to softScratch and advances the detector. */
    void softGains (const juce::dsp::AudioBlock<float>& block, int channels, int samples) noexcept;
    void takeSoftCoefficients() noexcept;

    //==============================================================================
    // Set by prepare.
    juce::dsp::Compressor<float> compressor;
    double sampleRate = 44100.0;
    int preparedChannels = 0;
    juce::AudioBuffer<float> dry;               ///< preparedChannels x maximum block, for the dry/wet blend
    std::vector<float> softScratch;             ///< maximum block: the soft computer's per-sample targets and gains
    juce::AudioBuffer<float> hardOut;           ///< preparedChannels x maximum block: the framework computer's output

    // Audio thread (and reset).
    float kneeSmoothed = 0.0f;
    float thresholdSmoothed = -18.0f;
    float makeupSmoothed = 0.0f;
    float ratioSmoothed = 2.0f;
    float attackSmoothed = 20.0f;
    float releaseSmoothed = 150.0f;
    float mixSmoothed = 1.0f;
    bool makeupPrimed = false;
    bool softHeard = false;                     ///< the own computer was heard in the last block

    float gainDb = 0.0f;                        ///< soft computer's current gain change, dB (<= 0)
    float sustainedGrDb = 0.0f;                 ///< slow average of its reduction depth, dB (>= 0)
    float softAttackCoeff = 0.0f;               ///< per-sample coefficients for the current block
    float softReleaseCoeff = 0.0f;
    float softWindowCoeff = 0.0f;

    double meterInEnergy = 0.0;
    double meterOutEnergy = 0.0;
};
