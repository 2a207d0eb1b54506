#pragma once

#include <complex>
#include <vector>

namespace tandel::analysis
{

/** In-place unnormalised forward FFT, X[k] = sum x[n]·e^(-2πi·kn/N), iterative radix-2
    decimation in time. The size must be a power of two; sizes below 2 are left alone.
    Shared by the spectrum, key and resonance analysers. */
void fftRadix2 (std::vector<std::complex<double>>& data);

} // namespace tandel::analysis
