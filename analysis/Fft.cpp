#include "analysis/Fft.h"

#include <cmath>
#include <utility>

namespace tandel::analysis
{

void fftRadix2 (std::vector<std::complex<double>>& data)
{
    const size_t n = data.size();
    if (n < 2)
        return;

    for (size_t i = 1, j = 0; i < n; ++i)
    {
        size_t bit = n >> 1;
        for (; (j & bit) != 0; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap (data[i], data[j]);
    }

    for (size_t len = 2; len <= n; len <<= 1)
    {
        const double angle = -2.0 * M_PI / (double) len;
        const std::complex<double> step (std::cos (angle), std::sin (angle));
        const size_t half = len / 2;

        for (size_t start = 0; start < n; start += len)
        {
            std::complex<double> w (1.0, 0.0);
            for (size_t k = 0; k < half; ++k)
            {
                const auto a = data[start + k];
                const auto b = w * data[start + k + half];
                data[start + k] = a + b;
                data[start + k + half] = a - b;
                w *= step;
            }
        }
    }
}

} // namespace tandel::analysis
