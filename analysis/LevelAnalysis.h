#pragma once

#include "analysis/Features.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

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

/** The one-sided power spectrum `analyzeFrequency` reads: n samples (a power of two, at least 2)
    Hann-windowed (symmetric), |X[k]|² for k = 0 .. n/2. Non-finite samples count as silence.
    Empty for no samples or a size that is no power of two. */
std::vector<double> hannPowerSpectrum (const float* samples, std::uint64_t n);

/** The figures `analyzeFrequency` gives, read from a one-sided power spectrum: `power[k]` is the
    power at k·binHz, k = 0 .. size − 1 (the bins of a transform up to its Nyquist bin). Shares
    are of the whole power, DC included; flatness is read over the bins between DC and the last.
    Fewer than two bins, a bin width not above 0 or no power: all figures 0. */
SpectrumStats spectrumFromPower (const std::vector<double>& power, double binHz);

} // namespace tandel::analysis
