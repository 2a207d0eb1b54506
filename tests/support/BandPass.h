#pragma once

#include <cmath>

namespace qvtest
{

/** RBJ band-pass with a peak gain of 1, transposed direct form II in double. `set` moves its
    centre without clearing its memory (a moving formant). */
struct BandPass
{
    double b0 = 0, b2 = 0, a1 = 0, a2 = 0, z1 = 0, z2 = 0;
    BandPass() = default;
    BandPass (double hz, double q, double rate) { set (hz, q, rate); }
    void set (double hz, double q, double rate)
    {
        const double w = 2.0 * M_PI * hz / rate, alpha = std::sin (w) / (2.0 * q), a0 = 1.0 + alpha;
        b0 = alpha / a0;
        b2 = -alpha / a0;
        a1 = -2.0 * std::cos (w) / a0;
        a2 = (1.0 - alpha) / a0;
    }
    double run (double x)
    {
        const double y = b0 * x + z1;
        z1 = -a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }
};

} // namespace qvtest
