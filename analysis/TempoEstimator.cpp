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

    /** The pattern's repetition (see `estimate`): the normalised autocorrelation a repetition
        needs before it can overrule the chosen period, and how far from a whole number of
        periods it may lie, as a share of the period: an eighth, half a sixteenth note, which
        played timing and the smoothing stay within, while a four-beat bar lies a third of a
        period off a whole number of periods three quarters or three halves of a beat long. */
    constexpr double repetitionFloor = 0.3;
    constexpr double wholePeriodsTolerance = 0.125;
    /** How many periods a repetition may hold: two, three or four beats of a bar, six or eight
        eighth notes. */
    constexpr int periodsPerRepetition[] = { 2, 3, 4, 6, 8 };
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

    // How percussive the envelope is: the share of its variance that does not carry over to the
    // next hop. A struck sound rises within one hop (about 10 ms), so its onset values are single
    // spikes; a sung or bowed note swells over several hops.
    double nextHop = 0.0;
    for (int k = 0; k + 1 < n; ++k)
        nextHop += x[(size_t) k] * x[(size_t) k + 1];
    const double percussive = 1.0 - std::clamp (nextHop / energy, 0.0, 1.0);

    // Played notes wander by a few milliseconds and a hit's rise falls into one hop or the next
    // by chance: unsmoothed, such spikes miss each other at the beat lag and a steady kick can
    // show no autocorrelation at all there. A Gaussian of `smoothingSec` lets them overlap.
    const double sigma = smoothingSec / hopSec;
    if (sigma >= 0.25)
    {
        const int reach = (int) std::min ((double) n / 4.0, std::ceil (3.0 * sigma));
        std::array<double, n / 2 + 1> kernel {};
        double kernelSum = 0.0;
        for (int j = 0; j <= reach; ++j)
        {
            kernel[(size_t) j] = std::exp (-0.5 * (j / sigma) * (j / sigma));
            kernelSum += j == 0 ? kernel[0] : 2.0 * kernel[(size_t) j];
        }
        std::vector<double> smoothed ((size_t) n, 0.0);
        energy = 0.0;
        for (int k = 0; k < n; ++k)
        {
            double sum = 0.0;
            for (int j = std::max (-reach, -k); j <= reach && k + j < n; ++j)
                sum += kernel[(size_t) std::abs (j)] * x[(size_t) (k + j)];
            smoothed[(size_t) k] = sum / kernelSum;
            energy += smoothed[(size_t) k] * smoothed[(size_t) k];
        }
        x.swap (smoothed);
        if (! (energy > 1.0e-12))
            return {};
    }

    // Four lags at a time: each sum is one chain of dependent additions, which alone keeps the
    // processor waiting on every step; four chains side by side fill those waits. Each lag's
    // products are still added one by one in rising k, so every sum is the same to the bit.
    std::array<double, n> a {};
    const double* v = x.data();
    int lag = minLag;
    for (; lag + 3 <= h; lag += 4)
    {
        double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
        int k = 0;
        for (; k + lag + 3 < n; ++k)
        {
            s0 += v[k] * v[k + lag];
            s1 += v[k] * v[k + lag + 1];
            s2 += v[k] * v[k + lag + 2];
            s3 += v[k] * v[k + lag + 3];
        }
        for (int j = k; j + lag + 2 < n; ++j)
            s2 += v[j] * v[j + lag + 2];
        for (int j = k; j + lag + 1 < n; ++j)
            s1 += v[j] * v[j + lag + 1];
        for (int j = k; j + lag < n; ++j)
            s0 += v[j] * v[j + lag];
        a[(size_t) lag] = std::max (0.0, s0) / (double) (n - lag);
        a[(size_t) lag + 1] = std::max (0.0, s1) / (double) (n - lag - 1);
        a[(size_t) lag + 2] = std::max (0.0, s2) / (double) (n - lag - 2);
        a[(size_t) lag + 3] = std::max (0.0, s3) / (double) (n - lag - 3);
    }
    for (; lag <= h; ++lag)
    {
        double sum = 0.0;
        for (int k = 0; k + lag < n; ++k)
            sum += v[k] * v[k + lag];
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

    // A lag's score: its peak with support from its second, third and fourth multiples, under a
    // log-normal prior around 110 BPM.
    const auto scoreOf = [&] (int lag)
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
        return score / divisor * std::exp (-0.5 * z * z);
    };
    int bestLag = 0;
    double bestScore = 0.0;
    for (int lag = minLag; lag <= maxLag; ++lag)
    {
        const double weighted = scoreOf (lag);
        if (weighted > bestScore)
        {
            bestScore = weighted;
            bestLag = lag;
        }
    }
    if (bestLag == 0)
        return {};

    // The highest lag within one of `centre`, refined by a parabola through its neighbours:
    // its position in (fractional) lags and its height.
    const auto refinedPeak = [&] (int centre, double& position, double& height)
    {
        int m = std::clamp (centre, minLag, h);
        for (int l = centre - 1; l <= centre + 1; ++l)
            if (l >= minLag && l <= h && a[(size_t) l] > a[(size_t) m])
                m = l;
        position = m;
        height = a[(size_t) m];
        if (m - 1 < 1 || m + 1 > h)
            return;
        const double y0 = a[(size_t) m - 1], y1 = a[(size_t) m], y2 = a[(size_t) m + 1];
        const double curvature = y0 - 2.0 * y1 + y2;
        if (curvature < -1.0e-15)
        {
            const double d = std::clamp (0.5 * (y0 - y2) / curvature, -0.5, 0.5);
            position = m + d;
            height = y1 - 0.25 * (y0 - y2) * d;
        }
    };

    // How periodic the envelope is at `lag`: the normalised autocorrelation at the lag and its
    // multiples (those the autocorrelation covers, at most four), weighted as the score weighs
    // them. A kick on beats one and three has none at the beat itself but a clear one at two
    // beats; a pad's slow swells have little at any of them.
    static constexpr double weights[4] = { 1.0, 0.7, 0.4, 0.3 };
    const auto periodicity = [&] (double lag)
    {
        double support = 0.0, supportWeights = 0.0;
        for (int k = 1; k <= 4 && k * lag + 1.0 <= (double) h; ++k)
        {
            double position = 0.0, height = 0.0;
            refinedPeak ((int) std::lround (k * lag), position, height);
            support += weights[k - 1] * std::clamp (height * n / energy, 0.0, 1.0);
            supportWeights += weights[k - 1];
        }
        return supportWeights > 0.0 ? support / supportWeights : 0.0;
    };

    // The pattern's repetition must hold a whole number of periods. A half-time kick whose bar
    // holds hits three quarters of a beat apart (on one, the a of one and two-and) is as
    // periodic at three quarters of a beat as anywhere over a window of two bars, and the score
    // then takes that lag: 128 BPM for a song at 96, whose four-beat bar is 5 1/3 such periods. The bar itself is the strongest repetition. So when some lag beyond the period
    // repeats at least as strongly as the period and its first multiples and lies off every
    // whole number of periods, the period becomes the best-scored split of that repetition
    // into 2, 3, 4, 6 or 8 parts, provided that split is also the more periodic over the whole
    // reach of the autocorrelation (the mean peak at all its multiples): a repetition at some
    // odd lag of a steady groove (a fill, a pattern across bar lines) leaves the period alone.
    // Before the octave rule, which then chooses between the split's octaves as for any period.
    {
        double periodHeight = 0.0;
        for (int k = 1; k <= 4 && k * bestLag <= h; ++k)
            periodHeight = std::max (periodHeight, peak (k * bestLag));
        int repetition = 0;
        double repetitionHeight = 0.0;
        for (int l = std::max (minLag + 1, (int) std::ceil (1.5 * bestLag)); l < h; ++l)
            if (a[(size_t) l] >= a[(size_t) l - 1] && a[(size_t) l] >= a[(size_t) l + 1] && a[(size_t) l] > repetitionHeight)
            {
                repetitionHeight = a[(size_t) l];
                repetition = l;
            }
        const double offWhole = std::abs (repetition - std::round ((double) repetition / bestLag) * bestLag);
        if (repetition > 0 && repetitionHeight * n / energy >= repetitionFloor && repetitionHeight >= periodHeight
            && offWhole > std::max (2.0, wholePeriodsTolerance * bestLag))
        {
            int split = 0;
            double splitScore = 0.0;
            for (int parts : periodsPerRepetition)
            {
                const int l = roundHalfAway ((double) repetition / parts);
                if (l >= minLag && l <= maxLag && scoreOf (l) > splitScore)
                {
                    splitScore = scoreOf (l);
                    split = l;
                }
            }
            const auto meanPeakOfMultiples = [&] (int lag)
            {
                double sum = 0.0;
                int count = 0;
                for (int k = 1; k * lag + 1 <= h; ++k, ++count)
                    sum += peak (k * lag);
                return count > 0 ? sum / count : 0.0;
            };
            if (split > 0 && meanPeakOfMultiples (split) > meanPeakOfMultiples (bestLag))
                bestLag = split;
        }
    }

    // Octave rule. The prior leans towards 110 BPM, so on its own it takes a fast song whose
    // every beat is as periodic as every second one at half speed, and a slow song whose
    // eighth notes are nearly as periodic as its beats at double speed; near the balance the
    // choice flips from one tick to the next. The two octaves are weighed by the height of their
    // own autocorrelation peaks instead (which, unlike the supported periodicity, keeps apart a
    // pattern that only repeats every second beat): the slower wins when the faster falls below
    // `fasterOctaveShare` of it, the faster when it reaches that share.
    const auto peakHeight = [&] (double lag)
    {
        double position = 0.0, height = 0.0;
        refinedPeak ((int) std::lround (lag), position, height);
        return height;
    };
    if (2 * bestLag <= maxLag && peakHeight (2.0 * bestLag) * fasterOctaveShare > peakHeight (bestLag))
        bestLag *= 2;
    if (const int half = (int) std::lround (bestLag / 2.0); half >= minLag && half <= maxLag
        && peakHeight (half) > 0.0 && peakHeight (half) >= fasterOctaveShare * peakHeight (bestLag))
        bestLag = half;

    // Sub-lag period: the beat peak refined by its parabola, then every further multiple of
    // the period that the autocorrelation covers (and that stands at least a quarter as high)
    // pins it down k times more finely, as a weighted least-squares line through the origin.
    double period = 0.0, beatHeight = 0.0;
    refinedPeak (bestLag, period, beatHeight);
    const double firstWeight = std::max (beatHeight, 1.0e-12);
    double sumKPosition = firstWeight * period, sumKSquared = firstWeight;
    // A peak found less than k - 1/2 periods out is not the k-th multiple's: with a period of one
    // lag (hops of a quarter second and more) the search around k periods clamps to the shortest
    // lag, such peaks pulled the slope towards zero, and k ran on until it overflowed.
    for (int k = 2; k <= h && k * period + 1.0 <= (double) h; ++k)
    {
        double position = 0.0, height = 0.0;
        refinedPeak ((int) std::lround (k * period), position, height);
        if (! (height > 0.25 * beatHeight) || position < (k - 0.5) * period)
            continue;
        sumKPosition += height * k * position;
        sumKSquared += height * (double) k * k;
        period = sumKPosition / sumKSquared;
    }

    // Repetition at the bar. A pattern that repeats once a bar with little at the beat itself (a
    // half-time kick on one and two-and) is plainly periodic, yet its periodicity at the beat and
    // its first multiples stays low. Such a repetition counts by how far the autocorrelation at
    // a multiple of the period stands above the lags a third of a period either side (where a
    // repetition at the period itself would show) and 35 ms either side (the width of a struck
    // hit; a swell's broad hump stands above neither), and only for a percussive envelope.
    const auto normalisedAt = [&] (double lag)
    {
        const int l = (int) std::lround (lag);
        return l >= 1 && l <= h ? std::clamp (a[(size_t) l] * n / energy, 0.0, 1.0) : 0.0;
    };
    const double hitWidth = barHitWidthSec / hopSec;
    double barRepetition = 0.0;
    for (int m = 2; (m + 1.0 / 3.0) * period + 1.0 <= (double) h; ++m)
    {
        double position = 0.0, height = 0.0;
        refinedPeak ((int) std::lround (m * period), position, height);
        const double offLags = std::max ({ normalisedAt ((m - 1.0 / 3.0) * period), normalisedAt ((m + 1.0 / 3.0) * period),
                                           normalisedAt (position - hitWidth), normalisedAt (position + hitWidth) });
        barRepetition = std::max (barRepetition, std::clamp (height * n / energy, 0.0, 1.0) - offLags);
    }
    const double percussiveWeight = std::clamp ((percussive - percussiveFrom) / percussiveRange, 0.0, 1.0);

    // Four hits to the period: the autocorrelation at a quarter of it, which lies below the lags
    // searched for the period, against the lags an eighth of a period either side of it.
    const auto normalisedAtLag = [&] (int l)
    {
        if (l < 1 || l >= n)
            return 0.0;
        if (l >= minLag && l <= h)
            return std::clamp (a[(size_t) l] * n / energy, 0.0, 1.0);
        double sum = 0.0;
        for (int k = 0; k + l < n; ++k)
            sum += v[k] * v[k + l];
        return std::clamp (std::max (0.0, sum) / (double) (n - l) * n / energy, 0.0, 1.0);
    };
    const int quarter = (int) std::lround (period / 4.0);
    double quarterPeak = 0.0;
    for (int l = quarter - 1; l <= quarter + 1; ++l)
        quarterPeak = std::max (quarterPeak, normalisedAtLag (l));
    const double quarterClarity = quarterPeak - std::max (normalisedAtLag ((int) std::lround (period / 8.0)),
                                                          normalisedAtLag ((int) std::lround (3.0 * period / 8.0)));

    TempoResult result;
    result.bpm = 60.0 / (hopSec * period);
    result.confidence = std::max (periodicity (period), percussiveWeight * (barRepetition - barMargin));
    result.quarterClarity = quarterClarity;
    result.valid = true;
    return result;
}

float TempoEstimator::onsetLevel (double meanSquare) noexcept
{
    return std::isfinite (meanSquare) && meanSquare > 0.0 ? (float) std::sqrt (std::sqrt (meanSquare)) : 0.0f;
}

} // namespace tandel::analysis
