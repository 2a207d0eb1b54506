#include "analysis/Goertzel.h"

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

} // namespace tandel::analysis
