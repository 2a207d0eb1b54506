#pragma once

#include <array>
#include <vector>

/** Reads the true peak of one or two channels between their samples, for the limiters that must
    hold a ceiling a converter (or a lossy encoder) will respect: each interval between two
    samples is reconstructed at 8 points by a 48-tap Kaiser-windowed sinc whose corner sits at
    0.95 of half the rate, as converters' reconstruction filters have it (near-Nyquist content
    that partly cancels a peak at the samples is not played, so the sample points are read
    through the filter too); the reading is the largest magnitude of those points and of the two
    samples, over the channels. Measured against an ideal 32-point reconstruction of a converter
    filter flat to 0.45 of the rate, a limiter steering by it holds its ceiling within 0.15 dB
    on broadband bursts at 44.1, 48 and 96 kHz.

    The reading runs `latencySamples()` behind the input (half the filter). Where a stretch of
    64 samples (and the filter's reach before it) stays so low that no reading in it can exceed
    `skipBelow`, the filter is not run and each reading there is an upper bound at or under
    `skipBelow` instead: a limiter only needs exact readings where it might act.

    The filter runs on AVX2 with FMA where the processor has them (checked once in prepare:
    8 points per instruction, eight intervals at a time so that each sample is loaded once for
    all eight) and in portable code elsewhere; both give the same readings to float rounding. prepare allocates; process never does. One instance per signal path, audio
    thread only after prepare. */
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
    static constexpr int latencySamples() noexcept { return taps / 2; }

    /** The filter: [n][k] weighs the n-th of the 48 samples (the interval's first sample is
        n = 23) for the point k/8 of a sample. */
    static const Taps& filterTaps() noexcept;

    /** The reading of the interval between window[23] and window[24] of 48 samples (oldest
        first), in portable code. */
    static float intervalPeak (const float* window) noexcept;

private:
    static constexpr int stretch = 64;

    void processStretch (const float* const* x, int channels, int n, float* peaks, float skipBelow) noexcept;

    std::array<std::vector<float>, 2> line;   ///< per channel: taps - 1 samples of history, then the new ones
    int capacity = 0;                         ///< new samples the lines hold
    bool fast = false;                        ///< AVX2 with FMA available
};
