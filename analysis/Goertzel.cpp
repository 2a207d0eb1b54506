#include "analysis/Goertzel.h"

#include <algorithm>

#include <cmath>

namespace tandel::analysis
{

double goertzelLevelDb (const float* samples, int count, double hz, double sampleRate) noexcept
{
    constexpr double tiny = 1.0e-12;
    if (samples == nullptr || count <= 0 || ! (sampleRate > 0.0) || ! std::isfinite (hz) || ! std::isfinite (sampleRate))
        return 20.0 * std::log10 (tiny);
    const double w = 2.0 * M_PI * hz / sampleRate;
    const double coeff = 2.0 * std::cos (w);
    double s1 = 0.0, s2 = 0.0;
    for (int i = 0; i < count; ++i)
    {
        const double x = std::isfinite (samples[i]) ? (double) samples[i] : 0.0;
        const double s0 = x + coeff * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
    const double magnitude = std::sqrt (power > 0.0 ? power : 0.0);
    return 20.0 * std::log10 (magnitude / count + tiny);
}

void goertzelLevelsDb (const float* samples, int count, const double* hz, double* levelsDb, int lines, double sampleRate) noexcept
{
    if (hz == nullptr || levelsDb == nullptr || lines <= 0)
        return;
    constexpr int kWidth = 4;
    for (int first = 0; first < lines; first += kWidth)
    {
        const int here = std::min (kWidth, lines - first);
        bool plain = samples != nullptr && count > 0 && sampleRate > 0.0 && std::isfinite (sampleRate);
        for (int j = 0; j < here; ++j)
            plain = plain && std::isfinite (hz[first + j]);
        if (! plain || here < kWidth)
        {
            for (int j = 0; j < here; ++j)
                levelsDb[first + j] = goertzelLevelDb (samples, count, hz[first + j], sampleRate);
            continue;
        }
        double coeff[kWidth], s1[kWidth] = {}, s2[kWidth] = {};
        for (int j = 0; j < kWidth; ++j)
            coeff[j] = 2.0 * std::cos (2.0 * M_PI * hz[first + j] / sampleRate);
        for (int i = 0; i < count; ++i)
        {
            const double x = std::isfinite (samples[i]) ? (double) samples[i] : 0.0;
            for (int j = 0; j < kWidth; ++j)
            {
                const double s0 = x + coeff[j] * s1[j] - s2[j];
                s2[j] = s1[j];
                s1[j] = s0;
            }
        }
        for (int j = 0; j < kWidth; ++j)
        {
            const double power = s1[j] * s1[j] + s2[j] * s2[j] - coeff[j] * s1[j] * s2[j];
            const double magnitude = std::sqrt (power > 0.0 ? power : 0.0);
            levelsDb[first + j] = 20.0 * std::log10 (magnitude / count + 1.0e-12);
        }
    }
}

} // namespace tandel::analysis
