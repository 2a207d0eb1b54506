#pragma once

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>

/** A band-wise compressor for the master or a track: up to five bands, each a static band gain
    plus a compressor that reacts only when the band's short-term level rises above its own
    long-term (3 s) average by more than the band's `overAverage` factor.

    A band is cut out of the signal by a one-pole high-pass at `loHz` (when above 20 Hz) and a
    one-pole low-pass at `hiHz` (when below 19 kHz), and put back as x - b + g·b: with the band
    gain g at 1 the output is the input itself (to rounding), whatever the edges; bands run one
    after another, each on the previous band's output. The split is not a crossover: a band's
    gain acts on it through the one-pole shapes, |1 + (g - 1)·H(f)|.
    Bands that tile the spectrum (each band's top edge within 1 % of the next one's bottom; a
    single band counts) are split instead as a complementary tree from the input: at each edge,
    from the lowest, a one-pole low-pass takes its band out of what is left, and the last band
    (or the gap above it) is the rest; the output is the sum of the parts, each times its band's
    gain (a gap's gain is 1). The parts add up to the input exactly, so bands at one gain are
    that gain at every frequency: one after another, five bands at -3 dB compounded to -2.84 ..
    -3.42 dB around the edges. A lone band's part is exactly its one-pole shape, as before.
    When a new set (or a band that finished gliding off) changes how the bands are split (tree
    or series, or the tree's edges), the output cross-fades linearly over 10 ms from the old
    split, which keeps running on its own memories with the bands' current gains, to the new
    one, which starts from cleared memories and drives the gain computers (switching at once
    left a step of the band gains' difference: -51 dBFS above 14 kHz on two tones). A change
    that arrives before half of a fade has passed keeps the split that is still mostly heard.

    A band's long-term average starts from the band's own level: for its first 50 ms after a
    reset or after it is switched on the average is the short-term level itself (an average
    starting at zero took everything for loud and held the master 3.8 dB down for 1.5 s).

    Settings: the owner publishes all five band records at once with setBands (message thread);
    the audio side takes the whole set at its next block start, never a half-written one (the
    writer holds a spin flag the audio side only tries; a set it cannot take yet is taken at the
    next block). Coefficients are worked out only when a new set arrived. Band gains glide
    (attack while falling, release while rising), so a new set never clicks; a band switched
    off glides back to unity before it stops being processed, a band switched on starts at
    unity.

    Threads: setBands on the message thread; prepare and reset while the audio side is stopped;
    process on the audio thread, which never allocates, locks or waits. Channels 0 and 1 are
    processed; further channels pass untouched. No latency. Non-finite input samples are taken
    as silence. */
class MultibandCompEngine
{
public:
    static constexpr int numBands = 5;

    /** The settings of one band. */
    struct Band
    {
        float overAverage = 1.41f;  ///< engage level: linear factor over the band's long-term average (1.41 = +3 dB)
        bool on = false;            ///< active
        float loHz = 0.0f;          ///< low edge, Hz: a one-pole high-pass when above 20
        float hiHz = 20000.0f;      ///< high edge, Hz: a one-pole low-pass when below 19000
        float rangeDb = 2.0f;       ///< depth: largest reduction, dB (its absolute value is used)
        float bandGainDb = 0.0f;    ///< makeup: static gain of the band, dB
        float attackMs = 20.0f;     ///< floor 2
        float releaseMs = 30.0f;    ///< floor 5
        float ratio = 2.0f;         ///< floor 1.1

        bool operator== (const Band& o) const noexcept
        {
            return overAverage == o.overAverage && on == o.on && loHz == o.loHz && hiHz == o.hiHz && rangeDb == o.rangeDb
                && bandGainDb == o.bandGainDb && attackMs == o.attackMs && releaseMs == o.releaseMs && ratio == o.ratio;
        }
    };

    using BandSet = std::array<Band, numBands>;

    //==============================================================================
    /** [message thread] Publishes a whole set of band records; raises `version`. */
    void setBands (const BandSet& bands) noexcept;

    /** [message thread] The set last published. */
    BandSet publishedBands() const noexcept;

    /** Raised by every setBands; the audio side works out coefficients when it moved. */
    std::atomic<int> version { 0 };

    //==============================================================================
    /** [audio stopped] Stores the rate (44100 when <= 0), clears every band state, sets every
        band gain to 1 and takes the published set at once. */
    void prepare (const juce::dsp::ProcessSpec& spec) noexcept;

    /** [audio stopped] Clears every band state and sets every band gain to 1. */
    void reset() noexcept;

    /** [audio thread] In place on channels 0 and 1. */
    void process (juce::dsp::AudioBlock<float>& block) noexcept;

    /** The engine adds no delay. */
    int getLatencySamples() const noexcept { return 0; }

    /** [audio thread, or while it is stopped] The set the audio side works with. */
    const BandSet& appliedBands() const noexcept { return working; }

    /** [audio thread, or while it is stopped] Current gain of a band on a channel, linear. */
    float bandGain (int band, int channel) const noexcept { return (float) state[(size_t) band][(size_t) channel].gain; }

private:
    struct Coefficients
    {
        float hp = 0.0f, lp = 1.0f;          ///< one-pole coefficients of the two edges
        bool useHp = false, useLp = false;
        float attack = 1.0f, release = 1.0f, slow = 0.0f;
        int warmSamples = 2400;              ///< samples the average follows the level at first
        float threshold = 1.41f, floorGain = 1.0f, staticGain = 1.0f, slope = 0.5f, rangeDb = 2.0f;
        bool on = false;
    };

    struct ChannelState
    {
        float hpLow = 0.0f;   ///< the high-pass edge's low-pass memory
        float lpState = 0.0f; ///< the low-pass edge's memory
        float fast = 0.0f, slow = 0.0f;
        double gain = 1.0;    ///< the band gain, linear
        double target = 1.0;  ///< the gain computer's last answer
        int tick = 0;         ///< samples since it last ran
        int warm = -1;        ///< samples left in which the average follows the level (-1: not started)
    };

    /** One edge of the complementary tree: the one-pole low-pass that takes the part under it
        out of what is left, and the band that part belongs to (-1: a gap, gain 1). */
    struct Split
    {
        float coeff = 1.0f;
        int band = -1;
    };

    /** How the running bands are split: a complementary tree (splits in order from the
        lowest edge, topBand the part above the last: -1 a gap) or, when `tree` is false, one
        band after another with their own edges. */
    struct Plan
    {
        bool tree = false;
        std::array<Split, numBands + 1> splits {};
        int splitCount = 0;
        int topBand = -1;

        bool sameShape (const Plan& o) const noexcept;
    };

    using BandCoefficients = std::array<Coefficients, numBands>;
    using SplitMemory = std::array<float, numBands + 1>;

    void takeBands() noexcept;
    void design() noexcept;
    void plan (const BandCoefficients& before) noexcept;
    // Detect: the gain computers follow this split's parts (otherwise it applies their gains).
    template <bool detect> float treeSample (const Plan& p, SplitMemory& memory, int channel, float in) noexcept;
    template <bool detect> float bandSample (const Coefficients& c, int band, int channel, float x) noexcept;
    template <bool detect> float seriesSample (const BandCoefficients& cs, int channel, float in) noexcept;
    template <bool detect> double partGain (int band, int channel, float part) noexcept;
    double stepGain (int band, int channel, float b) noexcept;
    void tidy (int band, int channel) noexcept;

    void lockPending() const noexcept;
    void unlockPending() const noexcept;

    // Message thread, and the audio side's take-up (while it holds `pendingBusy`).
    mutable std::atomic<bool> pendingBusy { false };   ///< a spin flag: the writer waits, the audio side only tries
    BandSet pending {};

    // Audio thread (and prepare/reset while it is stopped).
    double sampleRate = 44100.0;
    BandSet working {};
    std::array<Coefficients, numBands> coeffs {};
    std::array<std::array<ChannelState, 2>, numBands> state {};
    int appliedVersion = -1;
    Plan current;                                        ///< how the bands are split now
    std::array<SplitMemory, 2> splitState {};            ///< per channel, per split
    // A change of plan fades from the old one, which runs on with these.
    Plan fadeFrom;
    BandCoefficients fadeCoeffs {};                      ///< its bands' edges when it split in series
    std::array<SplitMemory, 2> fadeMemory {};            ///< its tree's memories
    int fadeLeft = 0, fadeLength = 480;                  ///< samples: left of the fade, and all of it (10 ms)
};
