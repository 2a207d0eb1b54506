#pragma once

#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

/** Splits a measured tone into its harmonic series and everything else by a least-squares fit
    of cosines and sines at exact multiples of the fundamental (plus DC). Unlike an FFT it needs
    no window and no bin-aligned frequency, so the residue (aliasing, noise) is measured down to
    the float floor. Header-only, shared by the engine tests and the benchmarks. */
namespace qvtest
{

struct HarmonicSplit
{
    double fundamentalEnergy = 0.0; ///< sum of squares of the fitted fundamental
    double harmonicEnergy = 0.0;    ///< fitted harmonics 2 and up (below Nyquist)
    double residueEnergy = 0.0;     ///< what no harmonic or DC explains: aliasing and noise
    double totalEnergy = 0.0;

    /** Harmonics over fundamental, dB. */
    double thdDb() const { return 10.0 * std::log10 (std::max (harmonicEnergy, 1e-300) / std::max (fundamentalEnergy, 1e-300)); }
    /** Residue over fundamental, dB. */
    double residueDb() const { return 10.0 * std::log10 (std::max (residueEnergy, 1e-300) / std::max (fundamentalEnergy, 1e-300)); }
};

/** Fits DC and every harmonic of `fundamentalHz` below Nyquist (at most `maxHarmonics`) to
    x[start .. start + length). When `residue` is given it receives what the fit leaves, sample
    by sample (for a spectrum of the aliasing). */
inline HarmonicSplit splitHarmonics (const float* x, std::size_t length, double fundamentalHz, double sampleRate,
                                     int maxHarmonics = 40, std::vector<double>* residue = nullptr)
{
    int harmonics = 0;
    while (harmonics < maxHarmonics && (harmonics + 1) * fundamentalHz < 0.5 * sampleRate * 0.999)
        ++harmonics;

    const std::size_t m = 1 + 2 * (std::size_t) harmonics; // DC, then cos/sin per harmonic
    auto basis = [&] (std::size_t j, std::size_t n) -> double
    {
        if (j == 0)
            return 1.0;
        const int k = (int) ((j + 1) / 2);
        const double phase = 2.0 * M_PI * fundamentalHz * k * (double) n / sampleRate;
        return (j % 2 == 1) ? std::cos (phase) : std::sin (phase);
    };

    std::vector<double> gram (m * m, 0.0), rhs (m, 0.0), row (m);
    if (residue != nullptr)
        residue->clear();
    HarmonicSplit out;
    for (std::size_t n = 0; n < length; ++n)
    {
        for (std::size_t j = 0; j < m; ++j)
            row[j] = basis (j, n);
        for (std::size_t a = 0; a < m; ++a)
        {
            rhs[a] += row[a] * x[n];
            for (std::size_t b = a; b < m; ++b)
                gram[a * m + b] += row[a] * row[b];
        }
        out.totalEnergy += (double) x[n] * x[n];
    }
    for (std::size_t a = 0; a < m; ++a)
        for (std::size_t b = 0; b < a; ++b)
            gram[a * m + b] = gram[b * m + a];

    // Gaussian elimination with partial pivoting; the system is small and well conditioned.
    std::vector<double> coef (rhs);
    for (std::size_t c = 0; c < m; ++c)
    {
        std::size_t pivot = c;
        for (std::size_t r = c + 1; r < m; ++r)
            if (std::abs (gram[r * m + c]) > std::abs (gram[pivot * m + c]))
                pivot = r;
        for (std::size_t k = 0; k < m; ++k)
            std::swap (gram[c * m + k], gram[pivot * m + k]);
        std::swap (coef[c], coef[pivot]);
        for (std::size_t r = c + 1; r < m; ++r)
        {
            const double f = gram[r * m + c] / gram[c * m + c];
            for (std::size_t k = c; k < m; ++k)
                gram[r * m + k] -= f * gram[c * m + k];
            coef[r] -= f * coef[c];
        }
    }
    for (std::size_t c = m; c-- > 0;)
    {
        double s = coef[c];
        for (std::size_t k = c + 1; k < m; ++k)
            s -= gram[c * m + k] * coef[k];
        coef[c] = s / gram[c * m + c];
    }

    for (std::size_t n = 0; n < length; ++n)
    {
        double fit = coef[0];
        double fundamental = 0.0;
        double upper = 0.0;
        for (std::size_t j = 1; j < m; ++j)
        {
            const double part = coef[j] * basis (j, n);
            fit += part;
            (j <= 2 ? fundamental : upper) += part;
        }
        const double r = (double) x[n] - fit;
        if (residue != nullptr)
            residue->push_back (r);
        out.residueEnergy += r * r;
        out.fundamentalEnergy += fundamental * fundamental;
        out.harmonicEnergy += upper * upper;
    }
    return out;
}

} // namespace qvtest
