#include "support/TruePeak.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>

namespace qvtest
{
namespace
{
constexpr std::size_t kSegment = 4096;            // input samples per transform
constexpr std::size_t kGuard = 1024;              // discarded at each side (wrap-around ringing)
constexpr std::size_t kUseful = kSegment - 2 * kGuard;
constexpr double kPassband = 0.9;                 // of half the rate

struct Plans
{
    int factor;
    double* in = nullptr;
    fftw_complex* spectrum = nullptr;
    fftw_complex* wide = nullptr;
    double* out = nullptr;
    fftw_plan forward = nullptr, inverse = nullptr;

    explicit Plans (int f) : factor (f)
    {
        const std::size_t big = kSegment * (std::size_t) factor;
        in = fftw_alloc_real (kSegment);
        spectrum = fftw_alloc_complex (kSegment / 2 + 1);
        wide = fftw_alloc_complex (big / 2 + 1);
        out = fftw_alloc_real (big);
        forward = fftw_plan_dft_r2c_1d ((int) kSegment, in, spectrum, FFTW_ESTIMATE);
        inverse = fftw_plan_dft_c2r_1d ((int) big, wide, out, FFTW_ESTIMATE);
    }
    ~Plans()
    {
        fftw_destroy_plan (forward);
        fftw_destroy_plan (inverse);
        fftw_free (in);
        fftw_free (spectrum);
        fftw_free (wide);
        fftw_free (out);
    }

    /** Interpolates the segment whose useful part starts at `start`; calls `each` with the
        position (in input samples, fractional) and value of every point of the useful part. */
    template <typename Each>
    void segment (const float* x, std::size_t n, std::size_t start, Each&& each)
    {
        for (std::size_t i = 0; i < kSegment; ++i)
        {
            const long at = (long) start - (long) kGuard + (long) i;
            in[i] = at >= 0 && (std::size_t) at < n && std::isfinite (x[at]) ? (double) x[at] : 0.0;
        }
        fftw_execute (forward);
        const std::size_t big = kSegment * (std::size_t) factor;
        std::fill (wide[0], wide[0] + 2 * (big / 2 + 1), 0.0);
        // The reconstruction low-pass: flat to 0.45 of the rate, a raised cosine to nothing at
        // half the rate (whose bin therefore stays empty).
        const double flat = kPassband * (double) (kSegment / 2);
        for (std::size_t k = 0; k < kSegment / 2; ++k)
        {
            const double w = k <= flat ? 1.0 : 0.5 + 0.5 * std::cos (M_PI * ((double) k - flat) / ((double) (kSegment / 2) - flat));
            wide[k][0] = spectrum[k][0] * w;
            wide[k][1] = spectrum[k][1] * w;
        }
        fftw_execute (inverse);
        const double scale = 1.0 / (double) kSegment;
        const std::size_t from = kGuard * (std::size_t) factor;
        const std::size_t to = (kGuard + kUseful) * (std::size_t) factor;
        for (std::size_t j = from; j < to; ++j)
            each ((double) start + (double) (j - from) / factor, out[j] * scale);
    }
};

int validFactor (int f)
{
    int p = 1;
    while (p < std::max (f, 1))
        p *= 2;
    return p;
}
} // namespace

double truePeak (const float* x, std::size_t n, int oversampling)
{
    if (x == nullptr || n == 0)
        return 0.0;
    Plans plans (validFactor (oversampling));
    double best = 0.0;
    for (std::size_t start = 0; start < n; start += kUseful)
        plans.segment (x, n, start, [&] (double at, double v) {
            if (at < (double) n)
                best = std::max (best, std::abs (v));
        });
    return best;
}

double truePeakDb (const std::vector<std::vector<float>>& channels, int oversampling)
{
    double best = 0.0;
    for (const auto& ch : channels)
        best = std::max (best, truePeak (ch.data(), ch.size(), oversampling));
    return best > 0.0 ? 20.0 * std::log10 (best) : -240.0;
}

std::vector<double> truePeakPerWindowDb (const std::vector<float>& x, std::size_t window, int oversampling)
{
    std::vector<double> peaks;
    if (x.empty() || window == 0)
        return peaks;
    std::vector<double> linear ((x.size() + window - 1) / window, 0.0);
    Plans plans (validFactor (oversampling));
    for (std::size_t start = 0; start < x.size(); start += kUseful)
        plans.segment (x.data(), x.size(), start, [&] (double at, double v) {
            if (at < (double) x.size())
            {
                auto& slot = linear[(std::size_t) at / window];
                slot = std::max (slot, std::abs (v));
            }
        });
    for (double v : linear)
        peaks.push_back (v > 0.0 ? 20.0 * std::log10 (v) : -240.0);
    return peaks;
}

} // namespace qvtest
