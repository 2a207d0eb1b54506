#pragma once

#include "analysis/Features.h"

#include <cstdint>
#include <map>
#include <string>

namespace tandel::analysis
{

/** Levels of one block, each rounded to two decimals. */
struct LevelStats
{
    double peakDbfs = -120.0;
    double rmsDbfs = -120.0;
    double crestFactorDb = 0.0;
};

/** Spectrum of one block: band energy shares (all seven kBands names, 0..1, four decimals),
    85 % roll-off and centroid in Hz (one decimal) and flatness 0..1 (four decimals). */
struct SpectrumStats
{
    std::map<std::string, double> bands;
    double rolloffHz = 0.0;
    double centroidHz = 0.0;
    double flatness = 0.0;
};

/** `floorDb` when value <= 0, else max (20·log10 value, floorDb). Safe on the audio thread. */
double safeDb (double value, double floorDb) noexcept;

// Level functions: infinite and NaN samples count as silence, like the spectrum's.

/** Peak level in dBFS, -120 for an empty block. */
double peakDbfs (const float* samples, std::uint64_t count) noexcept;

/** RMS level in dBFS, -120 for an empty block. */
double rmsDbfs (const float* samples, std::uint64_t count) noexcept;

/** Peak minus RMS in dB (both floored at -120); 0 for an empty block. */
double crestFactorDb (const float* samples, std::uint64_t count) noexcept;

/** Peak, RMS and crest of a block, rounded to two decimals (ties to even). */
LevelStats analyzeLevels (const float* samples, std::uint64_t count) noexcept;

/** Band shares, roll-off, centroid and flatness of the latest min (count, maxFft) samples
    rounded down to a power of two, Hann-windowed. Non-finite samples are measured as silence,
    so one bad sample cannot poison every share. */
SpectrumStats analyzeFrequency (const float* samples, std::uint64_t count, double sampleRate, std::uint64_t maxFft);

} // namespace tandel::analysis
