#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace qvtest
{

/** A small seeded generator of our own (splitmix64), so that generated material does not depend
    on the standard library's distributions, which differ between implementations. */
class SeededRng
{
public:
    explicit SeededRng (std::uint64_t seed) : state (seed * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull) {}

    std::uint64_t next()
    {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

    /** Uniform in [0, 1). */
    double uniform() { return (double) (next() >> 11) * (1.0 / 9007199254740992.0); }
    /** Uniform integer in [0, n). */
    int below (int n) { return (int) (uniform() * n); }
    /** Gaussian with standard deviation `sigma`, cut at three sigma (Box-Muller). */
    double gauss (double sigma)
    {
        const double u1 = std::max (uniform(), 1e-12);
        const double u2 = uniform();
        const double g = std::sqrt (-2.0 * std::log (u1)) * std::cos (2.0 * M_PI * u2);
        return sigma * std::clamp (g, -3.0, 3.0);
    }

private:
    std::uint64_t state;
};

} // namespace qvtest
