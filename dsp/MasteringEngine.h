#pragma once

#include "analysis/LoudnessMeter.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

/** The master's loudness stage: measures the programme's loudness, rides a slow pre-gain toward
    a target loudness, backs the target off when the limiter would have to crush a dynamic
    programme, and limits true peaks with a look-ahead limiter followed by a soft clip just
    under the ceiling.

    Measurement (ITU-R BS.1770, tandel::analysis::GatedLoudness): K-weighting from the
    standard's filter parameters, in double precision; 100 ms energy sums, of which every four
    make one 400 ms gating block; a 0.01 LU histogram of the blocks above -70 LUFS gives the
    integrated loudness with the relative gate 10 LU under their mean. Gating on the blocks (not on an exponential mean) keeps pauses from counting:
    a decaying exponential value lingers above the gate for a second after the music stops.
    The exponential 400 ms mean square stays for the display and for the ride before the
    first gated value exists.

    Ride: over the first 400 ms the pre-gain follows (with a 5 ms glide) a plain K-weighted
    average of what was heard so far (the estimate); afterwards the pre-gain glides toward target - offset - loudness - back-off with
    the working smoothing coefficient (the owner picks the fast 0.35 s or the slow 2 s one).
    The ride target is worked out once per 32 samples. Below the ride gate the pre-gain holds.
    A young exponential mean reads low (it starts from silence) and would make the ride surge at
    every start of playback: until it has gathered its weight the ride reads it divided by
    1 - c^n, and waits for its first 50 ms. The meter keeps listening while the engine is
    switched off, so switching on rides from the programme's real loudness.
    Back-off: the limiter's one-second average reduction beyond the allowed crush (maximum
    crush + squeeze, scaled down for programmes with little crest) becomes "push held back",
    which decays over 45 s; while the song map is settled the held push is frozen (it neither
    grows nor decays), so a settled song's loudness stops moving with its sections.

    Limiter: a 4x windowed-sinc true-peak estimate of the pre-gained signal gives the gain
    needed to stay under the ceiling; its minimum over the 5 ms look-ahead (a monotonic queue,
    constant work per sample) is approached with an attack that completes within the
    look-ahead, released over 100 ms; the output is the input of 5 ms ago times pre-gain and
    limiter gain, through a tanh soft clip over the last 3 % under the ceiling, so no output
    sample ever exceeds the ceiling.

    Latency: always `getLatencySamples()` (5 ms): while switched off the engine still delays the
    audio by the look-ahead, so the latency the owner reports never jumps; switching on or off
    crossfades over 20 ms. Changes of the ceiling glide (5 ms time constant); every other setting
    reaches the audio through the ride's smoothing, so no setting clicks.

    Threads: settings are atomics written by the owner (message thread) and read once per block;
    presets of the make-up gain are requests taken at the next block start. prepare and reset
    while the audio side is stopped; process on the audio thread, which never allocates, locks
    or waits. Read-backs are atomics written once per block, readable from any thread.

    Robustness: non-finite input samples are taken as silence, and a meter whose sums stop
    being finite is cleared with its filters, so one bad sample cannot lock the ride; the
    output is always finite. Channels beyond the first two pass through untouched. */
class MasteringEngine
{
public:
    MasteringEngine();

    //==============================================================================
    // Settings: written by the owner on the message thread, read once per block.
    std::atomic<bool> enabled { false };            ///< engaged; off = delayed dry signal
    std::atomic<float> targetLufs { -14.0f };       ///< loudness target, LUFS
    std::atomic<float> targetOffsetDb { 0.5f };     ///< subtracted from the target, dB (-2..3 by the owner)
    std::atomic<float> maxGain { 4.0f };            ///< largest pre-gain, linear
    std::atomic<float> ceiling { 0.95f };           ///< output ceiling, linear (0 = silence)
    std::atomic<float> rideGateLufs { -40.0f };     ///< below this loudness the pre-gain holds
    std::atomic<float> crestLoDb { 5.0f };          ///< crest (peak - loudness, dB) where the crush allowance is smallest
    std::atomic<float> crestHiDb { 10.0f };         ///< crest where it is whole
    std::atomic<float> crushAllowanceDb { 3.0f };   ///< maximum crush: limiter reduction allowed before the target backs off, dB
    std::atomic<float> crushExtraDb { 0.0f };       ///< squeeze: further allowed reduction, dB
    std::atomic<bool> holdGain { false };           ///< while set the pre-gain does not move
    std::atomic<bool> songMapSettled { false };     ///< while set the held-back push is frozen
    std::atomic<float> preGainCoeff { 0.9999f };    ///< working per-sample ride coefficient (fast or slow below)

    /** Per-sample ride coefficients for 0.35 s and 2 s, set by prepare; the owner copies one
        into `preGainCoeff`. */
    float fastPreGainCoeff() const noexcept { return fastCoeff; }
    float slowPreGainCoeff() const noexcept { return slowCoeff; }

    /** [message thread] The owner already knows the programme's loudness: from the next block
        the pre-gain (make-up) is `gainLinear` (clamped to 1e-3..maxGain) and counts as learned,
        so no estimate runs. The pre-gain steps to the new value: meant for before playback. */
    void presetPreGain (float gainLinear) noexcept;

    /** [message thread] From the next block the make-up is learned again by a new estimate. */
    void restartEstimate() noexcept;

    //==============================================================================
    /** [message thread, audio stopped] Sizes the look-ahead for the rate (5 ms, at least 8
        samples), designs the K-weighting and interpolation filters and clears every running
        state: a new estimate starts. */
    void prepare (const juce::dsp::ProcessSpec& spec);

    /** [audio thread] In place on the first min (block channels, prepared channels) channels. */
    void process (juce::dsp::AudioBlock<float>& block) noexcept;

    /** [message thread, audio stopped] Clears the delay, meters and limiter; the pre-gain goes
        back to 1 and a new estimate starts. */
    void reset() noexcept;

    //==============================================================================
    /** The delay the engine adds, on or off, samples. */
    int getLatencySamples() const noexcept { return lookahead; }

    /** Whether the look-ahead delay is in the signal path: always, once prepared. */
    bool lookaheadInUse() const noexcept { return prepared; }

    // Read-backs, written once per block by the audio thread.
    std::atomic<float> loudnessLufs { -70.0f };     ///< momentary (400 ms) loudness, for display
    std::atomic<float> integratedLufs { -70.0f };   ///< gated integrated loudness, -70 until one exists
    std::atomic<float> preGainNow { 1.0f };         ///< loudness (make-up) gain, linear
    std::atomic<float> limiterGainNow { 1.0f };     ///< limiter gain, linear
    std::atomic<float> backoffDbNow { 0.0f };       ///< push held back, dB
    std::atomic<bool> estimateDoneNow { false };    ///< the make-up counts as learned

    /** Interpolation taps for the points 0.25, 0.5 and 0.75 of a sample (12 each). */
    static std::array<std::array<float, 12>, 3> makeTruePeakTaps() noexcept;

private:

    /** Settings read at a block start. */
    struct Snapshot
    {
        float targetDb, maxGain, ceiling, rideGate, crestLo, crestHi, crush, preCoeff;
        bool hold, settled;
    };

    void takeRequests() noexcept;
    void measure (float* const* io, int chans, int i) noexcept;
    void finishBlock() noexcept;
    void runEstimate (const juce::dsp::AudioBlock<float>& block, int chans, int samples, const Snapshot& s) noexcept;
    float rideTarget (const Snapshot& s) noexcept;
    float truePeak() const noexcept;
    void clearMeter() noexcept;
    void clearRunningState() noexcept;

    //==============================================================================
    // Set by prepare (message thread, audio stopped).
    double sampleRate = 44100.0;
    int channels = 2;
    int lookahead = 144;
    bool prepared = false;
    float momentaryCoeff = 0.0f, backoffDecay = 0.9999f, limiterAvgCoeff = 0.0f, peakDecay = 0.9995f;
    float limiterAttack = 0.9f, limiterRelease = 0.999f;
    float fastCoeff = 0.9999f, slowCoeff = 0.9999f;
    float fadeStep = 1.0f / 882.0f;                  ///< on/off crossfade per sample (20 ms)
    float glideCoeff = 0.999f;                       ///< 5 ms glide per sample: the ceiling, and the pre-gain while estimating
    std::array<std::array<float, 12>, 3> tpTaps {};
    std::vector<float> delay;                        ///< 2 x lookahead
    std::vector<float> windowGains;                  ///< needed gain per queued sample, lookahead + 1
    std::vector<std::int64_t> windowQueue;           ///< sample numbers, lookahead + 1 (ring)

    // Audio thread (and prepare/reset while it is stopped).
    std::array<tandel::analysis::KWeightingFilter, 2> kMeasure {}, kEstimate {};   ///< per channel
    tandel::analysis::GatedLoudness gate;            ///< integrated loudness (histogram sized by prepare)
    std::array<std::array<float, 16>, 2> tpHistory {};
    int tpIndex = 0;
    double momentaryMs = 1e-7;
    std::int64_t meterSamples = 0;                   ///< samples the meter has heard since it was cleared
    std::int64_t warmSamples = 2205;                 ///< 50 ms: the ride holds until the meter has heard this much
    float backoffDb = 0.0f;
    bool estimateDone = false;
    double estimateSum = 0.0;
    std::int64_t estimateCount = 0;
    float preGain = 1.0f;
    float rideGoal = 1.0f;                           ///< ride target, worked out every 32 samples
    int rideCounter = 0;
    float limiterGainAvg = 1.0f;
    float peakHold = 0.0f;
    int delayPos = 0;
    std::int64_t queueHead = 0, queueTail = 0, sampleNumber = 0;
    float limiterGain = 1.0f;
    float ceilingNow = 0.95f;
    float onMix = 0.0f;                              ///< 0 = delayed dry, 1 = processed
    bool fresh = true;                               ///< no block since prepare or reset

    // Requests from the message thread, taken at a block start.
    static constexpr int requestNone = 0, requestPreset = 1, requestRestart = 2;
    std::atomic<int> request { requestNone };
    std::atomic<float> requestedGain { 1.0f };

    JUCE_DECLARE_NON_COPYABLE (MasteringEngine)
};
