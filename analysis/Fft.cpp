#include "analysis/Fft.h"

#include <array>
#include <cmath>
#include <utility>

namespace tandel::analysis
{

namespace
{
    using Complex = std::complex<double>;

    void bitReverse (std::vector<Complex>& data)
    {
        const size_t n = data.size();
        for (size_t i = 1, j = 0; i < n; ++i)
        {
            size_t bit = n >> 1;
            for (; (j & bit) != 0; bit >>= 1)
                j ^= bit;
            j ^= bit;
            if (i < j)
                std::swap (data[i], data[j]);
        }
    }

    /** e^(-2πik/n) for k < n/2, computed directly (no accumulated rounding) once per size and
        thread; the analysers call the transform at a handful of sizes. */
    const std::vector<Complex>& twiddles (size_t n)
    {
        thread_local std::array<std::vector<Complex>, 64> tables;
        size_t log2n = 0;
        while ((size_t (1) << log2n) < n)
            ++log2n;
        auto& table = tables[log2n];
        if (table.size() != n / 2)
        {
            table.resize (n / 2);
            for (size_t k = 0; k < n / 2; ++k)
            {
                const double angle = -2.0 * M_PI * (double) k / (double) n;
                table[k] = { std::cos (angle), std::sin (angle) };
            }
        }
        return table;
    }

    /** The butterfly passes. `Mul` is the complex product: the plain formula for finite data,
        the standard library's (which recovers infinities from NaN results) otherwise. */
    template <typename Mul>
    void butterflies (std::vector<Complex>& data, Mul mul)
    {
        const size_t n = data.size();
        const auto& w = twiddles (n);
        for (size_t len = 2; len <= n; len <<= 1)
        {
            const size_t half = len / 2;
            const size_t stride = n / len;
            for (size_t start = 0; start < n; start += len)
            {
                Complex* lo = data.data() + start;
                Complex* hi = lo + half;
                for (size_t k = 0; k < half; ++k)
                {
                    const Complex a = lo[k];
                    const Complex b = mul (w[k * stride], hi[k]);
                    lo[k] = a + b;
                    hi[k] = a - b;
                }
            }
        }
    }

    bool allFinite (const std::vector<Complex>& data)
    {
        for (const auto& v : data)
            if (! std::isfinite (v.real()) || ! std::isfinite (v.imag()))
                return false;
        return true;
    }
}

bool fftRadix2 (std::vector<Complex>& data)
{
    if (data.size() < 2)
        return true;
    // The bit reversal and the butterflies index by halving the size: any other size would
    // read and write past the end of the data.
    if (! isPowerOfTwo (data.size()))
        return false;

    bitReverse (data);

    // The library's complex product checks every result for NaN to recover infinities, which
    // makes it several times slower; finite data never needs that.
    if (allFinite (data))
        butterflies (data, [] (Complex x, Complex y)
        {
            return Complex (x.real() * y.real() - x.imag() * y.imag(),
                            x.real() * y.imag() + x.imag() * y.real());
        });
    else
        butterflies (data, [] (Complex x, Complex y) { return x * y; });
    return true;
}

bool fftRealForward (const double* samples, std::size_t n, std::vector<Complex>& spectrum)
{
    if (samples == nullptr || n < 4 || ! isPowerOfTwo (n))
        return false;
    for (std::size_t i = 0; i < n; ++i)
        if (! std::isfinite (samples[i]))
            return false;
    const std::size_t m = n / 2;
    thread_local std::vector<Complex> packed;
    packed.resize (m);
    for (std::size_t i = 0; i < m; ++i)
        packed[i] = { samples[2 * i], samples[2 * i + 1] };
    fftRadix2 (packed);

    // Z = E + iO, where E and O are the transforms of the even and odd samples; X[k] = E[k] +
    // w^k O[k] with w = e^(-2πi/n), E[k] = (Z[k] + conj Z[m-k]) / 2, O[k] = (Z[k] - conj Z[m-k]) / 2i.
    const auto& w = twiddles (n);
    spectrum.resize (m + 1);
    const Complex z0 = packed[0];
    spectrum[0] = { z0.real() + z0.imag(), 0.0 };
    spectrum[m] = { z0.real() - z0.imag(), 0.0 };
    for (std::size_t k = 1; k < m; ++k)
    {
        const Complex a = packed[k], b = std::conj (packed[m - k]);
        const Complex even = 0.5 * (a + b);
        const Complex diff = 0.5 * (a - b);
        const Complex odd (diff.imag(), -diff.real());   // diff / i
        const Complex t = w[k];
        spectrum[k] = even + Complex (t.real() * odd.real() - t.imag() * odd.imag(), t.real() * odd.imag() + t.imag() * odd.real());
    }
    return true;
}

} // namespace tandel::analysis
