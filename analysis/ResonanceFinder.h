#pragma once

#include <complex>
#include <cstdint>
#include <vector>

namespace tandel::analysis
{

/** Finds a track's persistent narrow peaks ("rings"): frequencies that stand clearly above their
    local spectral floor in the long-term mean spectrum and are a five-bin peak in most frames.

    Frames are Hann-windowed, transformed with fftRadix2 and accumulated as a running mean of the
    power spectrum and a per-bin count of frames in which the bin was a peak. A frame holding a
    NaN or infinite sample, or silence, is not counted.

    Single-threaded (the owner's message-thread tick); all buffers are sized by prepare, so push
    does not allocate. */
class ResonanceFinder
{
public:
    /** Settings of one query; the defaults are the usual ones. */
    struct RingCfg
    {
        double minHz = 120.0;          ///< lowest frequency examined
        double maxHz = 9000.0;         ///< highest frequency examined
        double minExcessDb = 4.0;      ///< least height above the local floor, dB
        double minPersistence = 0.55;  ///< least share of frames in which the bin was a peak
        double spanOct = 0.333;        ///< half-width of the local-floor neighbourhood, octaves
        int maxRings = 4;              ///< most rings returned
        double minSpacingOct = 0.25;   ///< least distance between two returned rings, octaves
    };

    /** One ring found. */
    struct Ring
    {
        double freqHz = 0.0;       ///< the bin's centre frequency
        double excessDb = 0.0;     ///< height above the local floor
        double persistence = 0.0;  ///< 0..1
        double q = 0.0;            ///< centre frequency over the −3 dB width
    };

    /** Rate (48000 when not above 1) and frame size N = the smallest power of two ≥ frameSize,
        at least 256 (and at most 2^20). Clears everything accumulated. */
    void prepare (double sampleRate, std::uint64_t frameSize);

    /** Forgets every accumulated frame (sizes kept). */
    void reset();

    /** Adds one frame made of the last N of `count` samples. Ignored when samples is null, count
        is below N, the finder is not prepared, or the frame is silent or not finite. */
    void push (const float* samples, std::uint64_t count);

    /** The rings under `cfg`, most prominent first. */
    std::vector<Ring> rings (const RingCfg& cfg) const;

    std::uint64_t frameCount() const noexcept { return frames; }
    std::uint64_t frameSize() const noexcept { return fftSize; }
    double getSampleRate() const noexcept { return sampleRate; }

private:
    double sampleRate = 48000.0;
    std::uint64_t fftSize = 0;       ///< 0 until prepare
    std::uint64_t frames = 0;
    std::vector<double> meanPower;   ///< N/2 + 1
    std::vector<double> peakHits;    ///< N/2 + 1
    std::vector<float> window;       ///< N, symmetric Hann
    std::vector<std::complex<double>> spectrum; ///< N, the transform's work buffer
    std::vector<double> power;       ///< N/2 + 1, the frame's power
};

} // namespace tandel::analysis
