#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

/** A smooth function on [0, range) stored as polynomials of degree `Degree` on equal
    intervals, each interpolating the exact function at Degree + 1 Chebyshev nodes. Built once (at start-up, off the
    audio thread) from the exact function; evaluating it is one table look-up and ten
    multiply-adds per degree, a fraction of the cost of the exp, log and atan it replaces.

    Accuracy: the interpolation error on an interval of width h is at most
    (h/2)^(D+1) max|f^(D+1)| / (2^D (D+1)!) for degree D; the nodes' values are computed in
    double and the coefficients in long double, so for the smooth functions it serves (ln cosh
    and the arctangent's antiderivative, degree 5 at h = 1/64) what remains is the rounding of
    the evaluation itself, a few units in the last place (PiecewisePolynomialTest measures it).
    Only the intervals a signal visits are read, so a long table costs no cache for quiet ones.

    Reading is thread-safe (the table never changes after construction). Arguments outside
    [0, range) are the caller's to handle. */
template <int Degree>
class PiecewisePolynomial
{
public:
    static constexpr int degree = Degree;

    /** Tabulates `exact` on [0, range) in intervals of `width`. */
    template <typename Exact>
    PiecewisePolynomial (Exact&& exact, double range, double width)
        : perInterval (1.0 / width),
          intervals (std::max (1, (int) std::ceil (range / width))),
          limit ((double) intervals * width),
          coefficients ((size_t) intervals)
    {
        constexpr int n = degree + 1;
        constexpr long double pi = 3.141592653589793238462643383279502884L;
        for (int i = 0; i < intervals; ++i)
        {
            const long double centre = ((long double) i + 0.5L) * (long double) width;
            const long double half = 0.5L * (long double) width;

            // Newton's divided differences over the Chebyshev nodes of the interval, in the local
            // coordinate t in [-1, 1].
            long double t[n], d[n];
            for (int j = 0; j < n; ++j)
            {
                t[j] = std::cos (pi * ((long double) j + 0.5L) / (long double) n);
                d[j] = (long double) exact ((double) (centre + half * t[j]));
            }
            for (int level = 1; level < n; ++level)
                for (int j = n - 1; j >= level; --j)
                    d[j] = (d[j] - d[j - 1]) / (t[j] - t[j - level]);

            // Expand the Newton form into powers of t.
            long double power[n] {};
            power[0] = d[n - 1];
            for (int j = n - 2; j >= 0; --j)
            {
                // power := power * (t - t[j]) + d[j]
                for (int k = n - 1; k >= 1; --k)
                    power[k] = power[k - 1] - t[j] * power[k];
                power[0] = d[j] - t[j] * power[0];
            }
            for (int k = 0; k < n; ++k)
                coefficients[(size_t) i][(size_t) k] = (double) power[k];
        }
    }

    /** Upper end of the tabulated range (the range given, rounded up to whole intervals). */
    double range() const noexcept { return limit; }

    /** The function at 0 <= a < range(). */
    double operator() (double a) const noexcept
    {
        const double pos = a * perInterval;
        const int i = std::min ((int) pos, intervals - 1);
        const double t = 2.0 * (pos - (double) i) - 1.0;
        const auto& c = coefficients[(size_t) i];
        if constexpr (degree == 5)
        {
            // Estrin's scheme: three short chains instead of one of five multiply-adds, so
            // look-ups of neighbouring samples overlap better.
            const double t2 = t * t;
            return (c[0] + c[1] * t) + t2 * ((c[2] + c[3] * t) + t2 * (c[4] + c[5] * t));
        }
        double r = c[degree];
        for (int k = degree - 1; k >= 0; --k)
            r = r * t + c[(size_t) k];
        return r;
    }

    /** Two arguments side by side (the lanes of one register), each 0 <= a < range(): the
        polynomial runs once for both. */
    typedef double Pair __attribute__ ((vector_size (16)));
    Pair operator() (Pair a) const noexcept
    {
        const Pair pos = a * perInterval;
        const int i0 = std::min ((int) pos[0], intervals - 1);
        const int i1 = std::min ((int) pos[1], intervals - 1);
        const Pair t = 2.0 * (pos - Pair { (double) i0, (double) i1 }) - 1.0;
        const auto& c0 = coefficients[(size_t) i0];
        const auto& c1 = coefficients[(size_t) i1];
        auto c = [&] (int k) { return Pair { c0[(size_t) k], c1[(size_t) k] }; };
        if constexpr (degree == 5)
        {
            const Pair t2 = t * t;
            return (c (0) + c (1) * t) + t2 * ((c (2) + c (3) * t) + t2 * (c (4) + c (5) * t));
        }
        Pair r = c (degree);
        for (int k = degree - 1; k >= 0; --k)
            r = r * t + c (k);
        return r;
    }

private:
    double perInterval;
    int intervals;
    double limit;
    std::vector<std::array<double, degree + 1>> coefficients;
};
