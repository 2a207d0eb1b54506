#include "analysis/Fft.h"

#include <array>
#include <cmath>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

#if defined(__SSE2__)
    /** One complex value per register: (re, im). The product x·y as the plain formula writes
        it, (xr yr - xi yi, xr yi + xi yr), the same products and sums in the same order. */
    inline __m128d productOf (__m128d x, __m128d y) noexcept
    {
        const __m128d negateReal = _mm_set_pd (0.0, -0.0);
        const __m128d p = _mm_mul_pd (_mm_unpacklo_pd (x, x), y);                        // xr yr, xr yi
        const __m128d q = _mm_mul_pd (_mm_unpackhi_pd (x, x), _mm_shuffle_pd (y, y, 1)); // xi yi, xi yr
        return _mm_add_pd (p, _mm_xor_pd (q, negateReal));
    }

    /** The butterfly passes for finite data, a complex value per register: what butterflies
        gives with the plain product, to the bit, in about half the instructions. The first
        passes, whose groups are short, take each twiddle once for all their groups. */
    void butterfliesFinite (std::vector<Complex>& data)
    {
        const size_t n = data.size();
        double* d = reinterpret_cast<double*> (data.data());
        const double* w = reinterpret_cast<const double*> (twiddles (n).data());
        for (size_t len = 2; len <= n; len <<= 1)
        {
            const size_t half = len / 2;
            const size_t stride = n / len;
            const auto butterfly = [d, w, half, stride] (size_t start, size_t k)
            {
                double* lo = d + 2 * (start + k);
                double* hi = lo + 2 * half;
                const __m128d a = _mm_loadu_pd (lo);
                const __m128d b = productOf (_mm_loadu_pd (w + 2 * k * stride), _mm_loadu_pd (hi));
                _mm_storeu_pd (lo, _mm_add_pd (a, b));
                _mm_storeu_pd (hi, _mm_sub_pd (a, b));
            };
            if (half < 8)
            {
                for (size_t k = 0; k < half; ++k)
                    for (size_t start = 0; start < n; start += len)
                        butterfly (start, k);
            }
            else
            {
                for (size_t start = 0; start < n; start += len)
                    for (size_t k = 0; k < half; ++k)
                        butterfly (start, k);
            }
        }
    }
#endif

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
    {
#if defined(__SSE2__)
        butterfliesFinite (data);
#else
        butterflies (data, [] (Complex x, Complex y)
        {
            return Complex (x.real() * y.real() - x.imag() * y.imag(),
                            x.real() * y.imag() + x.imag() * y.real());
        });
#endif
    }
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
    std::size_t k = 1;
#if defined(__SSE2__)
    // The same sums and products as the loop below, a complex value per register.
    {
        const double* z = reinterpret_cast<const double*> (packed.data());
        const double* t = reinterpret_cast<const double*> (w.data());
        double* out = reinterpret_cast<double*> (spectrum.data());
        const __m128d half = _mm_set1_pd (0.5);
        const __m128d negateImag = _mm_set_pd (-0.0, 0.0);
        for (; k < m; ++k)
        {
            const __m128d a = _mm_loadu_pd (z + 2 * k);
            const __m128d b = _mm_xor_pd (_mm_loadu_pd (z + 2 * (m - k)), negateImag);
            const __m128d even = _mm_mul_pd (half, _mm_add_pd (a, b));
            const __m128d diff = _mm_mul_pd (half, _mm_sub_pd (a, b));
            const __m128d odd = _mm_xor_pd (_mm_shuffle_pd (diff, diff, 1), negateImag);
            _mm_storeu_pd (out + 2 * k, _mm_add_pd (even, productOf (_mm_loadu_pd (t + 2 * k), odd)));
        }
    }
#endif
    for (; k < m; ++k)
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
