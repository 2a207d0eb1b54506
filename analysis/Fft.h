#pragma once

#include <complex>
#include <cstdint>
#include <vector>

namespace tandel::analysis
{

/** In-place unnormalised forward FFT, X[k] = sum x[n]·e^(-2πi·kn/N), iterative radix-2
    decimation in time. Sizes 0 and 1 are their own transform. Any other size that is not a
    power of two is refused: the data is left alone and the answer is false.
    Shared by the spectrum, key and resonance analysers. */
bool fftRadix2 (std::vector<std::complex<double>>& data);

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
