#pragma once

#include "analysis/LoudnessMeter.h"
#include "dsp/LookaheadGain.h"
#include "dsp/TruePeakDetector.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

/** The master's loudness stage: measures the programme's loudness, rides a slow pre-gain toward
    a target loudness (making up what the limiter takes away), backs the target off when the
    limiter would have to crush a dynamic programme, and limits true peaks with a look-ahead
    limiter whose gain is complete before the peak arrives.

    Measurement (ITU-R BS.1770, tandel::analysis::GatedLoudness): K-weighting from the
    standard's filter parameters, in double precision; 100 ms energy sums, of which every four
    make one 400 ms gating block; a 0.01 LU histogram of the blocks above -70 LUFS gives the
    integrated loudness with the relative gate 10 LU under their mean. Gating on the blocks (not
    on an exponential mean) keeps pauses from counting: a decaying exponential value lingers
    above the gate for a second after the music stops. `integratedLufs` reads this meter as it
    stands (it agrees with libebur128). The exponential 400 ms mean square stays for the
    display and for the ride before the first gated value exists.

    Ride: over the first 400 ms of programme (10 ms frames under the ride gate, such as a silent
    lead-in, do not count) the pre-gain follows (with a 5 ms glide) the K-weighted average of
    the frames heard so far (the estimate), in which a frame 20 dB or more over the median of
    those frames (a click as playback starts, a burst of digital noise) counts as loud as the
    median. (A plain average took a 10 ms burst at +20 dBFS in the first 400 ms for the
    programme and left the master 15 to 24 dB down for seconds.) Afterwards the pre-gain glides
    toward target - offset - loudness + limiter loss - back-off with the working smoothing
    coefficient (the owner picks the fast 0.35 s or the slow 2 s one), within -40..+48 dB and
    `maxGain`.
    The ride target is worked out once per 32 samples. Below the ride gate the pre-gain holds.
    The ride hears the programme through its own gated meter, fed the same 100 ms steps with
    glitches taken out: a run of one or two steps 10 dB or more above the steps on both sides
    of it and 10 LU or more above the programme's loudness so far (a click, a dropped cable, a
    burst of digital noise; before the programme's loudness is known, 20 dB over its
    neighbours) counts as loud as its louder neighbour, and the peak the crest is read from
    skips it too. A drum hit between quieter steps stands out from its neighbours but not from
    the programme it makes up. The whole-history meter would
    otherwise keep such a step for the rest of the song and ride the master down for good; the
    look at the following steps delays the ride's loudness by 200 ms, which its seconds-long
    smoothing does not notice.
    Limiter loss: the gated loudness of what goes into the limiter (the input's K-weighted
    energy times the pre-gain squared) and of what comes out of it (the output through its own
    K-weighting), each over the 400 ms blocks of the last 3 s with the standard's gates (an
    output crushed flat lets more blocks through its gate than its input did), gives the
    loudness the limiter takes away (glitch steps and the limiter's recovery after them left
    out); the ride adds it to the pre-gain, so the output lands on
    the target and not under it.
    A young exponential mean reads low (it starts from silence) and would make the ride surge at
    every start of playback: until it has gathered its weight the ride reads it divided by
    1 - c^n, and waits for its first 50 ms. The meter keeps listening while the engine is
    switched off, so switching on rides from the programme's real loudness.
    The make-up for the limiter's loss goes as far as the allowed crush (maximum crush +
    squeeze, scaled down for programmes with little crest).
    Back-off: the limiter's one-second average reduction beyond the allowed crush becomes "push
    held back", which decays over 45 s; while the song map is settled the held push is frozen
    (it neither grows nor decays), so a settled song's loudness stops moving with its
    sections. A programme that needs more limiting than the allowance to reach the target
    lands under it, at least as loud as the plain loudness match would have put it.

    Limiter: the input's true peak between each pair of samples (TruePeakDetector: 8 points per
    sample through a converter's reconstruction filter, the crest between them read from a
    parabola) gives the total gain (pre-gain and
    limiting) each interval allows under the ceiling; it is spread over the 24 samples on either
    side (the samples whose reconstruction it shapes), held over the attack span by a running
    minimum (monotonic queue, constant work per sample), released with a 20 ms time constant and
    averaged over the attack span, which makes a straight-line attack that is complete when the
    peak leaves the delay. Nothing follows the gain but a clamp at the ceiling that the gain
    already keeps the samples under, so no stage after the limiter makes new inter-sample
    peaks. The gain aims 0.15 dB under the ceiling: the reader is at most 0.05 dB low on noise
    crests, and the gain moving within an interval's reach adds a few hundredths (pushed noise,
    squares, clicks and programme land 0.0-0.04 dB over the aim, read at 32 points per sample).
    libebur128's 4-point reader (a short filter, far from this converter's near half the rate)
    reads Gaussian noise up to 0.7 dB higher than the converter plays it.
    The release trades pumping against bass distortion. Measured on rendered full mixes pushed
    to -9 LUFS (the gain read from outside, its movement between 1 and 20 Hz): with 100 ms the
    gain stays down between drum hits, moves 1.84 dB and needs 2.4 dB more push for the same
    loudness (a drum bus pushed to a loud target then landed 0.7 LU under it); 20 ms moves it
    1.1 dB, 10 ms 0.93 dB, but the faster the release the more the gain follows a low bass
    note's half-waves (a 50 Hz tone 6 dB into the ceiling: THD+N 0.08 % at 100 ms, 0.34 % at
    20 ms, 0.59 % at 10 ms). 20 ms it is.

    Latency: always `getLatencySamples()` (5 ms, at least 56 samples): while switched off the
    engine still delays the audio by the look-ahead, so the latency the owner reports never
    jumps; switching on or off crossfades over 20 ms. Changes of the ceiling glide (5 ms time
    constant); every other setting reaches the audio through the ride's smoothing, so no
    setting clicks.

    Threads: settings are atomics written by the owner (message thread) and read once per block;
    presets of the make-up gain are requests taken at the next block start. prepare and reset
    while the audio side is stopped; process on the audio thread, which never allocates, locks
    or waits. Read-backs are atomics written once per block, readable from any thread.

    Robustness: non-finite input samples are taken as silence and samples beyond +60 dBFS are
    held there (no mix reaches that; a stream gone wrong does, and its energy would otherwise
    outlast the glitch rule), and a meter whose sums stop being finite is cleared with its
    filters, so one bad sample cannot lock the ride; the output is always finite. Channels
    beyond the first two pass through untouched. */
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
    /** [message thread, audio stopped] Sizes the look-ahead for the rate (5 ms, at least 56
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
    std::atomic<float> limiterLossDbNow { 0.0f };   ///< loudness the limiter takes away (3 s), LU
    std::atomic<float> rideLufsNow { -70.0f };      ///< the loudness the ride follows (glitches taken out), LUFS
    std::atomic<bool> estimateDoneNow { false };    ///< the make-up counts as learned

private:
    static constexpr int detectorHalf = TruePeakDetector::latencySamples();   ///< samples the detector runs late
    static constexpr int gainSpread = TruePeakDetector::taps / 2;             ///< samples either side an interval's need reaches
    static constexpr int chunk = 256;                                         ///< samples detected at a time

    /** Settings read at a block start. */
    struct Snapshot
    {
        float targetDb, maxGain, ceiling, rideGate, crestLo, crestHi, crush, preCoeff;
        bool hold, settled;
    };

    /** One 100 ms step of the ride's view of the programme. */
    struct Step
    {
        double energy = 0.0;   ///< K-weighted input energy, summed over the step
        float peak = 0.0f;     ///< largest input sample
        double into = 0.0;     ///< K-weighted energy into the limiter (pre-gained)
        double outOf = 0.0;    ///< ... and out of it
        double gainSum = 0.0;  ///< the limiter's gain, summed over the step
        bool glitch = false;
        bool counted = true;   ///< the loss over this step describes the limiter at work
    };

    void takeRequests() noexcept;
    double measure (float* const* io, int chans, int i) noexcept;
    void completeStep() noexcept;
    void rideStep (const Step& step) noexcept;
    void finishBlock() noexcept;
    void runEstimate (const juce::dsp::AudioBlock<float>& block, int chans, int samples, const Snapshot& s) noexcept;
    float rideTarget (const Snapshot& s) noexcept;
    void clearMeter() noexcept;
    void clearRunningState() noexcept;

    //==============================================================================
    // Set by prepare (message thread, audio stopped).
    double sampleRate = 44100.0;
    int channels = 2;
    int lookahead = 144;
    bool prepared = false;
    float momentaryCoeff = 0.0f, backoffStepDecay = 0.99f, gainAvgCoeff = 0.9f, peakStepDecay = 0.95f, lossCoeff = 0.99f;
    float fastCoeff = 0.9999f, slowCoeff = 0.9999f;
    float fadeStep = 1.0f / 882.0f;                  ///< on/off crossfade per sample (20 ms)
    float glideCoeff = 0.999f;                       ///< 5 ms glide per sample: the ceiling, and the pre-gain while estimating
    std::vector<float> delay;                        ///< 2 x lookahead: the dry input
    std::vector<float> ceilingDelay;                 ///< lookahead: the ceiling each delayed sample was limited for
    std::vector<double> energyDelay;                 ///< lookahead: each delayed sample's K-weighted energy
    LookaheadGain limiter;                           ///< the total gain each interval allows, held and smoothed

    // Audio thread (and prepare/reset while it is stopped).
    std::array<tandel::analysis::KWeightingFilter, 2> kMeasure {}, kEstimate {};   ///< per channel
    std::array<tandel::analysis::KWeightingFilter, 2> kOutput {};   ///< the limiter's output, per channel
    tandel::analysis::GatedLoudness gate;            ///< the meter: integrated loudness as it stands
    tandel::analysis::GatedLoudness rideGate;        ///< the ride's meter: glitch steps taken out
    TruePeakDetector detector;                       ///< the input's true peak between samples
    std::array<float, chunk> peaks {};               ///< its readings for the chunk at hand
    double momentaryMs = 1e-7;
    std::int64_t meterSamples = 0;                   ///< samples the meter has heard since it was cleared
    std::int64_t warmSamples = 2205;                 ///< 50 ms: the ride holds until the meter has heard this much
    int stepCounter = 0;
    Step stepNow;                                    ///< the step being gathered
    std::array<Step, 4> steps {};                    ///< the last four complete steps, newest last
    int stepsSeen = 0;
    int recovering = 0;                              ///< steps of the limiter's recovery after a glitch
    /** Gated loudness of recent 400 ms blocks, forgetting with a time constant: the relative
        gate 10 LU under the mean of the blocks above -70 LUFS, as the standard gates. */
    struct RecentLoudness
    {
        double absE = 0.0, absN = 0.0, relE = 0.0, relN = 0.0;
        void add (double blockMs, double keep) noexcept;
        double meanSquare() const noexcept { return relN > 0.0 ? relE / relN : 0.0; }
    };
    RecentLoudness lossIn, lossOut;                  ///< the limiter's input and output, 3 s
    std::array<Step, 4> lossSteps4 {};               ///< the last four steps the loss may use, newest last
    int lossRun = 0;                                 ///< how many of them are usable in a row
    float lossDb = 0.0f;
    int lossSteps = 0;                               ///< blocks in the loss average so far
    int unsettledSamples = 0;                        ///< samples until the limiter works on a settled pre-gain
    float backoffDb = 0.0f;
    float crushNow = 3.0f;                           ///< the crush allowed now (allowance x crest weight), dB
    float limiterGainAvg = 1.0f;                     ///< the limiter's gain, one-second average of usable steps
    bool settledNow = false;                         ///< the song map was settled at this block's start
    bool estimateDone = false;
    double estimateSum = 0.0;                        ///< K-weighted energy of the estimate's frame being gathered
    std::int64_t estimateCount = 0;                  ///< sample frames in it so far
    static constexpr int estimateFrameMax = 48;      ///< frames the estimate keeps (its 400 ms, at any rate)
    std::array<double, estimateFrameMax> estimateFrames {};   ///< mean energy per sample frame of each programme frame heard
    int estimateFramesHeard = 0;
    int estimateFrameLength = 441;                   ///< 10 ms, samples
    float preGain = 1.0f;
    float rideGoal = 1.0f;                           ///< ride target, worked out every 32 samples
    int rideCounter = 0;
    float peakHold = 0.0f;
    int delayPos = 0;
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
