#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tandel::analysis
{

/** In-place unnormalised forward FFT, X[k] = sum x[n]·e^(-2πi·kn/N), iterative radix-2
    decimation in time. Sizes 0 and 1 are their own transform. Any other size that is not a
    power of two is refused: the data is left alone and the answer is false.
    Shared by the spectrum, key and resonance analysers. */
bool fftRadix2 (std::vector<std::complex<double>>& data);

/** The forward transform of `n` real samples (n a power of two, at least 4) into
    spectrum[0..n/2], by one complex transform of half the size (the even samples as real parts,
    the odd ones as imaginary) and a split: about half the work of fftRadix2 on the same
    samples, whose bins it gives up to rounding. `spectrum` is resized to n/2 + 1 (no
    allocation once it holds that many). False, with `spectrum` untouched, for any other n, a
    null `samples` or a sample that is not finite. */
bool fftRealForward (const double* samples, std::size_t n, std::vector<std::complex<double>>& spectrum);

/** True for 1, 2, 4, 8 ...; false for 0. */
constexpr bool isPowerOfTwo (std::uint64_t n) noexcept { return n != 0 && (n & (n - 1)) == 0; }

/** The largest power of two not above n; 0 for 0. */
constexpr std::uint64_t powerOfTwoAtMost (std::uint64_t n) noexcept
{
    std::uint64_t p = 1;
    while (n != 0 && p <= n / 2)
        p *= 2;
    return n == 0 ? 0 : p;
}

} // namespace tandel::analysis
