#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

/** Room-acoustics measures of rendered impulse responses, shared by the reverb tests and the
    reverb benchmarks (header-only so the benchmark executable can use it without the test kit).
    References: Schroeder, "New Method of Measuring Reverberation Time" (JASA 1965) for the
    energy decay curve; ISO 3382-1 for T20/T30 fits; Abel and Huang, "A Simple, Robust Measure
    of Reverberation Echo Density" (AES 121, 2006) for the normalised echo density. */
namespace qvtest::reverb
{

/** Schroeder's energy decay curve in dB (0 dB at the start): backward-integrated squared
    samples. Samples past the last non-zero one read -infinity. */
inline std::vector<double> energyDecayDb (const std::vector<float>& ir)
{
    std::vector<double> edc (ir.size());
    double sum = 0.0;
    for (size_t i = ir.size(); i-- > 0;)
    {
        sum += (double) ir[i] * (double) ir[i];
        edc[i] = sum;
    }
    const double total = edc.empty() ? 0.0 : edc[0];
    for (auto& e : edc)
        e = (total > 0.0 && e > 0.0) ? 10.0 * std::log10 (e / total) : -std::numeric_limits<double>::infinity();
    return edc;
}

/** Reverberation time T60 in seconds from a least-squares line through the energy decay curve
    between `fromDb` and `toDb` (T30 with -5 and -35, T20 with -5 and -25), extrapolated to
    60 dB. NaN when the curve never falls to `toDb` or the fit has too few points. */
inline double decayTimeSec (const std::vector<float>& ir, double sampleRate, double fromDb = -5.0, double toDb = -35.0)
{
    const auto edc = energyDecayDb (ir);
    double sx = 0.0, sy = 0.0, sxx = 0.0, sxy = 0.0;
    long count = 0;
    bool reached = false;
    for (size_t i = 0; i < edc.size(); ++i)
    {
        if (edc[i] > fromDb)
            continue;
        if (edc[i] < toDb)
        {
            reached = true;
            break;
        }
        const double x = (double) i / sampleRate;
        sx += x;
        sy += edc[i];
        sxx += x * x;
        sxy += x * edc[i];
        ++count;
    }
    if (! reached || count < 8)
        return std::numeric_limits<double>::quiet_NaN();
    const double slope = ((double) count * sxy - sx * sy) / ((double) count * sxx - sx * sx); // dB per second
    return slope < 0.0 ? -60.0 / slope : std::numeric_limits<double>::infinity();
}

/** Pearson correlation of two equally long signals; 0 when either is silent. */
inline double correlation (const float* a, const float* b, size_t n)
{
    double ma = 0.0, mb = 0.0;
    for (size_t i = 0; i < n; ++i)
    {
        ma += a[i];
        mb += b[i];
    }
    ma /= (double) std::max<size_t> (n, 1);
    mb /= (double) std::max<size_t> (n, 1);
    double sab = 0.0, saa = 0.0, sbb = 0.0;
    for (size_t i = 0; i < n; ++i)
    {
        const double x = a[i] - ma, y = b[i] - mb;
        sab += x * y;
        saa += x * x;
        sbb += y * y;
    }
    return (saa > 0.0 && sbb > 0.0) ? sab / std::sqrt (saa * sbb) : 0.0;
}

/** Normalised echo density at `centreSec`: the share of samples in a Hann window of
    `windowMs` whose magnitude exceeds the window's weighted standard deviation, divided by
    the share a Gaussian signal has (erfc(1/sqrt 2) = 0.3173). About 1 once echoes have
    merged into noise, well below 1 while single reflections stand out. */
inline double echoDensity (const std::vector<float>& ir, double sampleRate, double centreSec, double windowMs = 20.0)
{
    const long half = (long) std::lround (0.5 * windowMs * 0.001 * sampleRate);
    const long centre = (long) std::lround (centreSec * sampleRate);
    const long from = std::max (0L, centre - half), to = std::min ((long) ir.size(), centre + half + 1);
    if (to - from < 8)
        return 0.0;

    std::vector<double> w ((size_t) (to - from));
    double wsum = 0.0, energy = 0.0;
    for (long i = from; i < to; ++i)
    {
        const double hann = 0.5 - 0.5 * std::cos (2.0 * M_PI * (double) (i - centre + half) / (double) (2 * half));
        w[(size_t) (i - from)] = hann;
        wsum += hann;
        energy += hann * (double) ir[(size_t) i] * (double) ir[(size_t) i];
    }
    const double sigma = std::sqrt (energy / wsum);
    double outside = 0.0;
    for (long i = from; i < to; ++i)
        if (std::abs ((double) ir[(size_t) i]) > sigma)
            outside += w[(size_t) (i - from)];
    return (outside / wsum) / std::erfc (1.0 / std::sqrt (2.0));
}

/** The octave band from `lowHz` to twice that: two one-pole high-passes at `lowHz` and two
    one-pole low-passes at 2 `lowHz`. Decay times of different material compare within one band
    (a bass-heavy tail decays like a tank's lows, which damping spares). */
inline std::vector<float> octaveBand (const std::vector<float>& x, double sampleRate, double lowHz)
{
    const double h = 1.0 - std::exp (-2.0 * M_PI * lowHz / sampleRate);
    const double l = 1.0 - std::exp (-2.0 * M_PI * 2.0 * lowHz / sampleRate);
    double lp1 = 0.0, lp2 = 0.0, a = 0.0, b = 0.0;
    std::vector<float> y (x.size());
    for (size_t i = 0; i < x.size(); ++i)
    {
        lp1 += (x[i] - lp1) * h;
        const double hp1 = x[i] - lp1;
        lp2 += (hp1 - lp2) * h;
        a += ((hp1 - lp2) - a) * l;
        b += (a - b) * l;
        y[i] = (float) b;
    }
    return y;
}

} // namespace qvtest::reverb
