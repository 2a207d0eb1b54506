#include "analysis/TempoEstimator.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace tandel::analysis
{

void TempoEstimator::push (float level) noexcept
{
    if (onsets.size() != (size_t) ringSize)
        return;
    onsets[(size_t) (count % ringSize)] = std::max (0.0f, level - last);
    ++count;
    last = level;
}

namespace
{
    /** Nearest integer, halves away from zero, for values already known to be in int range. */
    int roundHalfAway (double v) noexcept
    {
        return (int) std::lround (v);
    }
}

TempoResult TempoEstimator::estimate() const
{
    constexpr int n = ringSize;
    if (count < (std::uint64_t) n || onsets.size() != (size_t) n || ! (hopSec > 0.0) || ! std::isfinite (hopSec))
        return {};

    // Oldest value first: index count % n is the next slot to be written, so it holds the
    // oldest value once the ring has wrapped. Reading in storage order instead would pair
    // values across the wrap point as if they were neighbours in time.
    std::vector<double> x ((size_t) n);
    const size_t oldest = (size_t) (count % n);
    double mean = 0.0;
    for (size_t k = 0; k < (size_t) n; ++k)
    {
        const float v = onsets[(oldest + k) % (size_t) n];
        x[k] = std::isfinite (v) ? (double) v : 0.0;
        mean += x[k];
    }
    mean /= n;
    double energy = 0.0;
    for (double& v : x)
    {
        v -= mean;
        energy += v * v;
    }
    if (! (energy > 1.0e-9))
        return {};

    // Lags in envelope values for 200 and 55 BPM. Both are bounded before they become ints, so
    // an extreme hop can only make the search empty.
    const double minLagExact = 60.0 / (200.0 * hopSec);
    const double maxLagExact = 60.0 / (55.0 * hopSec);
    if (! (minLagExact < (double) n))
        return {};
    int minLag = roundHalfAway (minLagExact);
    if (minLag < 2)
        minLag = 1;
    const int maxLag = std::min (roundHalfAway (std::min (maxLagExact, (double) n)), n - 1);
    if (minLag >= maxLag)
        return {};
    const int h = std::min (4 * maxLag + 2, n - 1);

    std::array<double, n> a {};
    for (int lag = minLag; lag <= h; ++lag)
    {
        double sum = 0.0;
        for (int k = 0; k + lag < n; ++k)
            sum += x[(size_t) k] * x[(size_t) (k + lag)];
        a[(size_t) lag] = std::max (0.0, sum) / (double) (n - lag);
    }

    const auto peak = [&] (int m)
    {
        double best = 0.0;
        for (int l = m - 1; l <= m + 1; ++l)
            if (l >= minLag && l <= h)
                best = std::max (best, a[(size_t) l]);
        return best;
    };

    int bestLag = 0;
    double bestScore = 0.0;
    for (int lag = minLag; lag <= maxLag; ++lag)
    {
        double score = peak (lag);
        double divisor = 1.0;
        const int multiples = h / lag;
        if (multiples >= 2)
        {
            score += 0.7 * peak (2 * lag);
            divisor = 1.7;
        }
        if (multiples >= 3)
        {
            score += 0.4 * peak (3 * lag);
            divisor = 2.1;
        }
        if (multiples >= 4)
        {
            score += 0.3 * peak (4 * lag);
            divisor = 2.4;
        }
        const double z = std::log2 ((60.0 / (lag * hopSec)) / 110.0) / 0.65;
        const double weighted = score / divisor * std::exp (-0.5 * z * z);
        if (weighted > bestScore)
        {
            bestScore = weighted;
            bestLag = lag;
        }
    }
    if (bestLag == 0)
        return {};

    TempoResult result;
    result.bpm = 60.0 / (hopSec * bestLag);
    result.confidence = (double) (n - bestLag) * a[(size_t) bestLag] / energy;
    result.valid = true;
    return result;
}

} // namespace tandel::analysis
