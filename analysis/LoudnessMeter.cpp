#include "analysis/LoudnessMeter.h"

#include <algorithm>
#include <cmath>

namespace tandel::analysis
{
namespace
{
constexpr double kPi = 3.14159265358979323846;
constexpr double kBinsPerLu = 100.0;
constexpr int kBins = 8000;   // -70 .. +10 LUFS
}

double lufsOfMeanSquare (double meanSquare, double floor) noexcept
{
    return 10.0 * std::log10 (std::max (meanSquare, floor)) - 0.691;
}

std::array<std::array<double, 5>, 2> kWeighting (double fs) noexcept
{
    if (! (fs > 0.0))
        fs = 44100.0;
    std::array<std::array<double, 5>, 2> c {};
    {
        const double f0 = 1681.974450955533, gainDb = 3.999843853973347, q = 0.7071752369554196;
        const double k = std::tan (kPi * f0 / fs);
        const double vh = std::pow (10.0, gainDb / 20.0);
        const double vb = std::pow (vh, 0.4996667741545416);
        const double a0 = 1.0 + k / q + k * k;
        c[0] = { (vh + vb * k / q + k * k) / a0, 2.0 * (k * k - vh) / a0, (vh - vb * k / q + k * k) / a0,
                 2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0 };
    }
    {
        const double f0 = 38.13547087602444, q = 0.5003270373238773;
        const double k = std::tan (kPi * f0 / fs);
        const double a0 = 1.0 + k / q + k * k;
        c[1] = { 1.0, -2.0, 1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0 };
    }
    return c;
}

void KWeightingFilter::setSampleRate (double sampleRate) noexcept
{
    const auto c = kWeighting (sampleRate);
    for (size_t s = 0; s < 2; ++s)
        stages[s] = { c[s][0], c[s][1], c[s][2], c[s][3], c[s][4], 0.0, 0.0 };
}

void KWeightingFilter::clear() noexcept
{
    for (auto& s : stages)
        s.z1 = s.z2 = 0.0;
}

void GatedLoudness::prepare (double sampleRate)
{
    stepSamples = std::max (1, (int) (0.1 * (sampleRate > 0.0 ? sampleRate : 44100.0)));
    histEnergy.assign ((size_t) kBins, 0.0);
    histCount.assign ((size_t) kBins, 0.0);
    clear();
}

void GatedLoudness::clear() noexcept
{
    stepCounter = 0;
    stepEnergy = 0.0;
    stepSums.fill (0.0);
    steps = 0;
    std::fill (histEnergy.begin(), histEnergy.end(), 0.0);
    std::fill (histCount.begin(), histCount.end(), 0.0);
    gatedEnergy = gatedCount = 0.0;
    integratedMs = 0.0;
    integratedValid = false;
}

double GatedLoudness::integratedLufs() const noexcept
{
    return integratedValid ? lufsOfMeanSquare (integratedMs, 1e-9) : -70.0;
}

bool GatedLoudness::finite() const noexcept
{
    return std::isfinite (stepEnergy) && std::isfinite (gatedEnergy) && std::isfinite (integratedMs);
}

void GatedLoudness::completeStep() noexcept
{
    stepCounter = 0;
    stepSums[(size_t) (steps % 4)] = stepEnergy;
    stepEnergy = 0.0;
    if (++steps < 4 || histEnergy.empty())
        return;

    // One 400 ms block: the last four 100 ms sums.
    const double blockMs = (stepSums[0] + stepSums[1] + stepSums[2] + stepSums[3]) / (4.0 * stepSamples);
    const double m = lufsOfMeanSquare (blockMs);
    if (! (m > -70.0))
        return;
    const int b = std::clamp ((int) ((m + 70.0) * kBinsPerLu), 0, kBins - 1);
    histEnergy[(size_t) b] += blockMs;
    histCount[(size_t) b] += 1.0;
    gatedEnergy += blockMs;
    gatedCount += 1.0;

    const double relativeGate = lufsOfMeanSquare (gatedEnergy / gatedCount) - 10.0;
    const int r = std::clamp ((int) ((relativeGate + 70.0) * kBinsPerLu), 0, kBins - 1);
    double e = 0.0, n = 0.0;
    for (int i = r; i < kBins; ++i)
    {
        e += histEnergy[(size_t) i];
        n += histCount[(size_t) i];
    }
    if (n > 0.5)
    {
        integratedMs = e / n;
        integratedValid = true;
    }
}

double integratedLoudness (const float* const* channels, int numChannels, std::uint64_t samples, double sampleRate)
{
    if (channels == nullptr || numChannels <= 0 || samples == 0)
        return -70.0;
    std::vector<KWeightingFilter> filters ((size_t) numChannels);
    for (auto& f : filters)
        f.setSampleRate (sampleRate);
    GatedLoudness gate;
    gate.prepare (sampleRate);
    for (std::uint64_t i = 0; i < samples; ++i)
    {
        double energy = 0.0;
        for (int c = 0; c < numChannels; ++c)
        {
            const float x = channels[c][i];
            const double y = filters[(size_t) c].run (std::isfinite (x) ? (double) x : 0.0);
            energy += y * y;
        }
        gate.add (energy);
    }
    return gate.integratedLufs();
}

} // namespace tandel::analysis
