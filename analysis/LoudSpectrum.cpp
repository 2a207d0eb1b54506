#include "analysis/LoudSpectrum.h"
#include "analysis/Fft.h"

#include <algorithm>
#include <cmath>

namespace tandel::analysis
{

void LoudSpectrum::clear()
{
    steps.clear();
    counts.clear();
    frameSize = 0;
    rate = 0.0;
    heard = 0;
}

void LoudSpectrum::add (const float* samples, std::uint64_t count, double sampleRate)
{
    const std::uint64_t n = powerOfTwoAtMost (count);
    if (samples == nullptr || n < 64 || ! (sampleRate > 0.0) || ! std::isfinite (sampleRate))
        return;
    if (n != frameSize || sampleRate != rate)
    {
        clear();
        frameSize = n;
        rate = sampleRate;
        steps.assign ((size_t) kSteps, {});
        counts.assign ((size_t) kSteps, 0);
    }

    const float* latest = samples + (count - n);
    const auto power = hannPowerSpectrum (latest, n);
    if (power.empty())
        return;

    // The frame's mean square above kLevelFromHz: its whole mean square times the share of the
    // spectrum's power there.
    const double binHz = sampleRate / (double) n;
    double total = 0.0, above = 0.0, sumSquares = 0.0;
    for (size_t k = 0; k < power.size(); ++k)
    {
        total += power[k];
        if ((double) k * binHz >= kLevelFromHz)
            above += power[k];
    }
    for (std::uint64_t i = 0; i < n; ++i)
        if (std::isfinite (latest[i]))
            sumSquares += (double) latest[i] * latest[i];
    const double meanSquare = total > 0.0 ? sumSquares / (double) n * above / total : 0.0;
    if (! (meanSquare > 0.0) || ! std::isfinite (meanSquare))
        return;
    const double levelDb = 10.0 * std::log10 (meanSquare);
    const int step = (int) std::floor ((kTopDb - levelDb) / kStepDb);
    if (step >= kSteps)
        return;   // not sounding

    const auto at = (size_t) std::max (0, step);
    auto& sum = steps[at];
    if (sum.empty())
        sum.assign (power.size(), 0.0f);
    for (size_t k = 0; k < power.size(); ++k)
        sum[k] += (float) power[k];
    ++counts[at];
    ++heard;
}

int LoudSpectrum::loudStep() const
{
    if (heard == 0)
        return -1;
    // The step the loudest tenth of the frames reaches, then the window under it.
    const int wanted = std::max (1, (int) std::ceil (kLoudShare * (double) heard));
    int seen = 0, reached = kSteps - 1;
    for (int i = 0; i < kSteps; ++i)
    {
        seen += counts[(size_t) i];
        if (seen >= wanted)
        {
            reached = i;
            break;
        }
    }
    return std::min (kSteps - 1, reached + (int) std::lround (kLoudWindowDb / kStepDb));
}

int LoudSpectrum::loudFrames() const
{
    const int last = loudStep();
    int frames = 0;
    for (int i = 0; i <= last; ++i)
        frames += counts[(size_t) i];
    return frames;
}

double LoudSpectrum::loudLevelDb() const
{
    const int last = loudStep();
    return last < 0 ? -120.0 : kTopDb - (double) (last + 1 - (int) std::lround (kLoudWindowDb / kStepDb)) * kStepDb;
}

SpectrumStats LoudSpectrum::loudStats (double ignoreBelowHz) const
{
    const int last = loudStep();
    if (last < 0)
        return spectrumFromPower ({}, 1.0);
    const std::uint64_t half = frameSize / 2;
    const double binHz = rate / (double) frameSize;
    std::vector<double> power ((size_t) half + 1, 0.0);
    for (int i = 0; i <= last; ++i)
        if (! steps[(size_t) i].empty())
            for (std::uint64_t k = 0; k <= half; ++k)
                power[(size_t) k] += (double) steps[(size_t) i][(size_t) k];
    for (std::uint64_t k = 0; k <= half && (double) k * binHz < ignoreBelowHz; ++k)
        power[(size_t) k] = 0.0;
    return spectrumFromPower (power, binHz);
}

} // namespace tandel::analysis
