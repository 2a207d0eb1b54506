#include "analysis/LevelAnalysis.h"
#include "analysis/Fft.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <iterator>
#include <vector>

namespace tandel::analysis
{

namespace
{
    /** Nearest at `decimals`, ties to even; non-finite values pass unchanged. */
    double roundTo (double value, int decimals) noexcept
    {
        if (! std::isfinite (value))
            return value;
        const double scale = std::pow (10.0, decimals);
        return std::nearbyint (value * scale) / scale;
    }

    /** The sample, or silence for an infinite or NaN one: one bad sample must not make every
        level of the block non-finite (the spectrum follows the same policy). */
    double finiteOrSilence (float sample) noexcept
    {
        return std::isfinite (sample) ? (double) sample : 0.0;
    }

    double maxAbs (const float* samples, std::uint64_t count) noexcept
    {
        double peak = 0.0;
        for (std::uint64_t i = 0; i < count; ++i)
            peak = std::max (peak, std::fabs (finiteOrSilence (samples[i])));
        return peak;
    }

    double meanSquare (const float* samples, std::uint64_t count) noexcept
    {
        double sum = 0.0;
        for (std::uint64_t i = 0; i < count; ++i)
        {
            const double x = finiteOrSilence (samples[i]);
            sum += x * x;
        }
        return sum / (double) count;
    }

    /** Symmetric Hann window of length n, made once per size and thread. */
    const std::vector<double>& hannWindow (std::uint64_t n)
    {
        thread_local std::vector<double> window;
        if (window.size() != n)
        {
            window.resize (n);
            const double denom = (double) (n - 1);
            for (std::uint64_t i = 0; i < n; ++i)
                window[i] = 0.5 - 0.5 * std::cos (2.0 * M_PI * (double) i / denom);
        }
        return window;
    }

    SpectrumStats zeroSpectrum()
    {
        SpectrumStats s;
        for (const auto& b : kBands)
            s.bands[b.name] = 0.0;
        return s;
    }
}

double safeDb (double value, double floorDb) noexcept
{
    if (value <= 0.0)
        return floorDb;
    return std::max (20.0 * std::log10 (value), floorDb);
}

double peakDbfs (const float* samples, std::uint64_t count) noexcept
{
    return count == 0 ? -120.0 : safeDb (maxAbs (samples, count), -120.0);
}

double rmsDbfs (const float* samples, std::uint64_t count) noexcept
{
    return count == 0 ? -120.0 : safeDb (std::sqrt (meanSquare (samples, count)), -120.0);
}

double crestFactorDb (const float* samples, std::uint64_t count) noexcept
{
    return count == 0 ? 0.0 : peakDbfs (samples, count) - rmsDbfs (samples, count);
}

LevelStats analyzeLevels (const float* samples, std::uint64_t count) noexcept
{
    LevelStats s;
    if (count == 0)
        return s;
    const double peak = peakDbfs (samples, count);
    const double rms = rmsDbfs (samples, count);
    s.peakDbfs = roundTo (peak, 2);
    s.rmsDbfs = roundTo (rms, 2);
    s.crestFactorDb = roundTo (peak - rms, 2);
    return s;
}

SpectrumStats analyzeFrequency (const float* samples, std::uint64_t count, double sampleRate, std::uint64_t maxFft)
{
    SpectrumStats result = zeroSpectrum();
    if (count == 0 || ! (sampleRate > 0.0))
        return result;

    // A size that is not a power of two is rounded down: the transform takes no other.
    const std::uint64_t n = powerOfTwoAtMost (std::min (count, maxFft));
    if (n <= 1)
        return result;

    const auto power = hannPowerSpectrum (samples + (count - n), n);
    if (power.empty())
        return result;
    return spectrumFromPower (power, sampleRate / (double) n);
}

std::vector<double> hannPowerSpectrum (const float* samples, std::uint64_t n)
{
    if (samples == nullptr || n < 2 || (n & (n - 1)) != 0)
        return {};
    const auto& window = hannWindow (n);
    std::vector<std::complex<double>> bins;
    if (n >= 4)
    {
        // Real samples: half a transform gives the bins up to n/2, all that is read below.
        thread_local std::vector<double> windowed;
        windowed.resize (n);
        for (std::uint64_t i = 0; i < n; ++i)
            windowed[i] = (std::isfinite (samples[i]) ? (double) samples[i] : 0.0) * window[i];
        if (! fftRealForward (windowed.data(), n, bins))
            return {};
    }
    else
    {
        bins.resize (n);
        for (std::uint64_t i = 0; i < n; ++i)
            bins[i] = { (std::isfinite (samples[i]) ? (double) samples[i] : 0.0) * window[i], 0.0 };
        if (! fftRadix2 (bins))
            return {};
    }

    const std::uint64_t half = n / 2;
    std::vector<double> power (half + 1);
    for (std::uint64_t k = 0; k <= half; ++k)
        power[k] = bins[k].real() * bins[k].real() + bins[k].imag() * bins[k].imag();
    return power;
}

SpectrumStats spectrumFromPower (const std::vector<double>& power, double binHz)
{
    SpectrumStats result = zeroSpectrum();
    if (power.size() < 2 || ! (binHz > 0.0))
        return result;
    const std::uint64_t half = (std::uint64_t) power.size() - 1;
    double total = 0.0;
    for (const double p : power)
        total += p;
    if (! (total > 0.0))
        return result;

    double bandSums[std::size (kBands)] = {};
    for (std::uint64_t k = 0, b = 0; k <= half && b < std::size (kBands); ++k)
    {
        const double f = (double) k * binHz;
        while (b < std::size (kBands) && f >= kBands[b].highHz)
            ++b; // bands are contiguous and ascending
        if (b < std::size (kBands) && f >= kBands[b].lowHz)
            bandSums[b] += power[k];
    }
    for (size_t b = 0; b < std::size (kBands); ++b)
        result.bands[kBands[b].name] = roundTo (bandSums[b] / total, 4);

    double running = 0.0, weighted = 0.0, rolloff = 0.0;
    for (std::uint64_t k = 0; k <= half; ++k)
    {
        running += power[k];
        weighted += (double) k * binHz * power[k];
        // 0 means "not found yet", so a threshold reached at DC reports the next bin.
        if (rolloff == 0.0 && running >= 0.85 * total)
            rolloff = k == 0 ? binHz : (double) k * binHz;
    }
    result.rolloffHz = roundTo (rolloff, 1);
    result.centroidHz = roundTo (weighted / total, 1);

    if (half > 2)
    {
        const double eps = total * 1e-12;
        double logSum = 0.0, linSum = 0.0;
        const std::uint64_t m = half - 1;
        for (std::uint64_t k = 1; k < half; ++k)
        {
            logSum += std::log (power[k] + eps);
            linSum += power[k] + eps;
        }
        const double mean = linSum / (double) m;
        if (mean > 0.0)
        {
            const double flat = std::exp (logSum / (double) m) / mean;
            result.flatness = roundTo (std::min (1.0, std::max (0.0, flat)), 4);
        }
    }
    return result;
}

} // namespace tandel::analysis
