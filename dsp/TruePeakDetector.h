#pragma once

#include <array>
#include <vector>

/** Reads the true peak of one or two channels between their samples, for the limiters that must
    hold a ceiling a converter (or a lossy encoder) will respect.

    The converter modelled is flat to 0.45 of the rate (20 kHz at 44.1 kHz) and falls as a
    raised cosine to nothing at half the rate, as converters' reconstruction filters are
    specified: each interval between two samples is reconstructed at 8 points by 48 taps of that
    filter's impulse response (a sinc with its corner at 0.475 of the rate times the raised
    cosine's own decay, which falls as 1/t^3, so the taps need no further window). Near-Nyquist
    content that partly cancels a peak at the samples is not played, so the sample points are
    read through the filter too.

    Eight points alone miss the top of a sharp crest by up to 0.3 dB on broadband noise (against
    a 32-point reading of the same converter): where a point stands at or over both its
    neighbours, the parabola through the three gives the crest between them. The reading of an
    interval is the largest of its points, those crests and its two samples, over the channels.
    Measured against an independent 32-point reading of the converter over 64-sample windows of
    white (uniform, Gaussian and two-valued) noise, it reads at most 0.05 dB low (the earlier
    8-point Kaiser reading: 0.27 dB).

    The reading runs `latencySamples()` behind the input (half the filter, and one interval more:
    the crest at an interval's end needs the next interval's first point). Where a stretch of 64
    samples (and the filter's reach before it) stays so low that no reading in it can exceed
    `skipBelow`, the filter is run only for the last two intervals (the next stretch's
    neighbours) and each reading there is an upper bound at or under `skipBelow` instead: a
    limiter only needs exact readings where it might act.

    The filter runs on AVX2 with FMA where the processor has them (checked once in prepare:
    8 points per instruction, eight intervals at a time so that each sample is loaded once for
    all eight) and in portable code elsewhere; both give the same readings to float rounding.
    prepare allocates; process never does. One instance per signal path, audio thread only after
    prepare. */
class TruePeakDetector
{
public:
    static constexpr int taps = 48;
    static constexpr int points = 8;
    using Taps = std::array<std::array<float, points>, taps>;

    /** [audio stopped] Sizes the history for up to `maxChunk` samples per call (longer calls are
        taken in pieces) and clears it. */
    void prepare (int maxChunk);

    /** [audio stopped] Forgets the history (silence before the next sample). */
    void reset() noexcept;

    /** [audio] For each of the n new sample frames (channels `x[0]`, `x[1]` when `channels` is 2),
        the reading of the interval `latencySamples()` back, into `peaks[0..n)`. Non-finite
        samples read as silence. */
    void process (const float* const* x, int channels, int n, float* peaks, float skipBelow) noexcept;

    /** Samples between a sample's arrival and the reading of the interval that starts at it. */
    static constexpr int latencySamples() noexcept { return taps / 2 + 1; }

    /** Samples a reading's window holds: the filter's reach over the interval and one either side. */
    static constexpr int windowSamples() noexcept { return taps + 2; }

    /** The filter: [n][k] weighs the n-th of the 48 samples (the interval's first sample is
        n = 23) for the point k/8 of a sample. */
    static const Taps& filterTaps() noexcept;

    /** The reading of the interval between window[24] and window[25] of `windowSamples()`
        samples (oldest first), in portable code. */
    static float intervalPeak (const float* window) noexcept;

private:
    static constexpr int stretch = 64;

    void processStretch (const float* const* x, int channels, int n, float* peaks, float skipBelow) noexcept;

    std::array<std::vector<float>, 2> line;     ///< per channel: taps - 1 samples of history, then the new ones
    /** Per channel, the points' magnitudes as one stream: [0] the last point of the interval
        before the carried one, [1..8] the carried interval (the last one of the previous call,
        whose reading waits for the next interval's first point), then 8 per new interval. */
    std::array<std::vector<float>, 2> stream;
    float loudestBefore = 0.0f;                 ///< the previous stretch's largest sample (the carried interval's reach)
    int capacity = 0;                           ///< new samples the lines hold
    bool fast = false;                          ///< AVX2 with FMA available
};
