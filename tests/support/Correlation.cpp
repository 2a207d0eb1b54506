#include "support/Correlation.h"

#include <fftw3.h>

#include <cmath>
#include <vector>

namespace qvtest
{

int bestLag (const float* x, const float* y, std::size_t n, int maxLag)
{
    if (maxLag < 0 || n <= (std::size_t) maxLag + 1)
        return -1;
    const std::size_t span = n - (std::size_t) maxLag;
    std::size_t size = 1;
    while (size < n + span)
        size <<= 1;

    std::vector<double> a (size, 0.0), b (size, 0.0);
    for (std::size_t i = 0; i < span; ++i)
        a[i] = x[i];
    for (std::size_t i = 0; i < n; ++i)
        b[i] = y[i];
    const std::size_t bins = size / 2 + 1;
    auto* fa = fftw_alloc_complex (bins);
    auto* fb = fftw_alloc_complex (bins);
    std::vector<double> r (size, 0.0);
    auto pa = fftw_plan_dft_r2c_1d ((int) size, a.data(), fa, FFTW_ESTIMATE);
    auto pb = fftw_plan_dft_r2c_1d ((int) size, b.data(), fb, FFTW_ESTIMATE);
    fftw_execute (pa);
    fftw_execute (pb);
    // r[L] = sum_i b[i + L] a[i]: the spectrum of b times the conjugate of a's.
    for (std::size_t k = 0; k < bins; ++k)
    {
        const double re = fb[k][0] * fa[k][0] + fb[k][1] * fa[k][1];
        const double im = fb[k][1] * fa[k][0] - fb[k][0] * fa[k][1];
        fb[k][0] = re;
        fb[k][1] = im;
    }
    auto pr = fftw_plan_dft_c2r_1d ((int) size, fb, r.data(), FFTW_ESTIMATE);
    fftw_execute (pr);
    fftw_destroy_plan (pa);
    fftw_destroy_plan (pb);
    fftw_destroy_plan (pr);
    fftw_free (fa);
    fftw_free (fb);

    int best = -1;
    double bestValue = 0.0;
    for (int lag = 0; lag <= maxLag; ++lag)
        if (std::abs (r[(std::size_t) lag]) > bestValue)
        {
            bestValue = std::abs (r[(std::size_t) lag]);
            best = lag;
        }
    return bestValue > 0.0 ? best : -1;
}

double correlationAt (const float* x, const float* y, std::size_t n, int lag, int maxLag)
{
    if (lag < 0 || maxLag < lag || n <= (std::size_t) maxLag)
        return 0.0;
    double xy = 0.0, xx = 0.0, yy = 0.0;
    for (std::size_t i = 0; i + (std::size_t) maxLag < n; ++i)
    {
        const double a = x[i], b = y[i + (std::size_t) lag];
        xy += a * b;
        xx += a * a;
        yy += b * b;
    }
    return xx > 0.0 && yy > 0.0 ? xy / std::sqrt (xx * yy) : 0.0;
}

} // namespace qvtest
