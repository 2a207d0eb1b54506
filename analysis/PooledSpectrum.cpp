/*
 * Averages the spectrum figures of consecutive windows, each weighted by its energy, so loud
 * windows decide the result and silent ones drop out. Weighted sums build up window by window and
 * are divided by the total energy at the end; unusable input gets the empty result instead.
 */
#include "analysis/PooledSpectrum.h"

#include <cmath>

namespace tandel::analysis
{

SpectrumStats analyzeFrequencyPooled (const float* samples, std::uint64_t count, double sampleRate, std::uint64_t window)
{
    const bool powerOfTwo = window >= 2 && (window & (window - 1)) == 0;
    if (samples == nullptr || ! powerOfTwo || count < window || ! (sampleRate > 0.0))
        return analyzeFrequency (nullptr, 0, sampleRate, window);

    SpectrumStats pooled = analyzeFrequency (nullptr, 0, sampleRate, window);
    for (auto& band : pooled.bands)
        band.second = 0.0;
    double totalEnergy = 0.0, centroid = 0.0, rolloff = 0.0, flatness = 0.0;
    // Testing `end` before subtracting keeps the unsigned value from wrapping. With 10000 samples
    // and a window of 4096, the windows start at 5904 and 1808, and the oldest 1808 samples are
    // left out.
    for (std::uint64_t end = count; end >= window; end -= window)
    {
        const float* from = samples + (end - window);
        double energy = 0.0;
        for (std::uint64_t i = 0; i < window; ++i)
            if (std::isfinite (from[i]))
                energy += (double) from[i] * from[i];
        if (! (energy > 0.0) || ! std::isfinite (energy))
            continue;
        const auto stats = analyzeFrequency (from, window, sampleRate, window);
        for (const auto& [name, share] : stats.bands)
            pooled.bands[name] += energy * share;
        centroid += energy * stats.centroidHz;
        rolloff += energy * stats.rolloffHz;
        flatness += energy * stats.flatness;
        totalEnergy += energy;
    }
    if (! (totalEnergy > 0.0))
        return analyzeFrequency (nullptr, 0, sampleRate, window);
    // Energies 3 and 1 with centroids of 100 and 900 Hz give (300 + 900) / 4 = 300 Hz.
    for (auto& band : pooled.bands)
        band.second /= totalEnergy;
    pooled.centroidHz = centroid / totalEnergy;
    pooled.rolloffHz = rolloff / totalEnergy;
    pooled.flatness = flatness / totalEnergy;
    return pooled;
}

} // namespace tandel::analysis
