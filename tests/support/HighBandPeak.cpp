/*
 * Builds a high-pass filter as a chain of second-order sections, runs the signal through it and
 * turns the largest filtered magnitude inside the window into decibels.
 */
#include "support/HighBandPeak.h"

#include <algorithm>
#include <cmath>

namespace qvtest
{

double peakAboveDb (const std::vector<float>& x, double cornerHz, double sampleRate, std::size_t from, std::size_t to)
{
    constexpr int order = 16;
    struct Section { double b0, b1, b2, a1, a2, z1 = 0, z2 = 0; };
    std::vector<Section> sections;
    const double w = 2.0 * M_PI * cornerHz / sampleRate, cosW = std::cos (w);
    // Order 16 takes eight sections, one per pole pair: Q is about 0.50 at k = 1 and about 5.10 at
    // k = 8.
    for (int k = 1; k <= order / 2; ++k)
    {
        // Butterworth poles in conjugate pairs: Q = 1 / (2 cos ((2k - 1) pi / 2N)).
        const double q = 1.0 / (2.0 * std::cos ((2.0 * k - 1.0) * M_PI / (2.0 * order)));
        const double alpha = std::sin (w) / (2.0 * q), a0 = 1.0 + alpha;
        sections.push_back ({ (1.0 + cosW) / 2.0 / a0, -(1.0 + cosW) / a0, (1.0 + cosW) / 2.0 / a0, -2.0 * cosW / a0, (1.0 - alpha) / a0 });
    }
    double peak = 0.0;
    for (std::size_t i = 0; i < std::min (to, x.size()); ++i)
    {
        double y = x[i];
        for (auto& s : sections)
        {
            const double out = s.b0 * y + s.z1;
            s.z1 = s.b1 * y - s.a1 * out + s.z2;
            s.z2 = s.b2 * y - s.a2 * out;
            y = out;
        }
        if (i >= from)
            peak = std::max (peak, std::abs (y));
    }
    // A zero peak, which an empty window also gives, skips the logarithm; a peak of 0.5 gives
    // about -6.02.
    return peak > 0.0 ? 20.0 * std::log10 (peak) : -300.0;
}

} // namespace qvtest
