#pragma once

#include <cstddef>

namespace qvtest
{

/** Where `y` holds `x` best: the lag L in [0, maxLag] that maximises |sum_i y[i + L] x[i]|,
    the sum taken over i in [0, n - maxLag) (y must hold n samples too). Computed through
    FFTW's double-precision transforms, an independent reference for delays of thousands of
    samples. -1 when the lengths leave nothing to compare or either signal is silent. */
int bestLag (const float* x, const float* y, std::size_t n, int maxLag);

/** The normalised correlation of y[i + lag] with x[i] over the same span (1 = identical). */
double correlationAt (const float* x, const float* y, std::size_t n, int lag, int maxLag);

} // namespace qvtest
