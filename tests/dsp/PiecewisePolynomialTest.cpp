#include "dsp/PiecewisePolynomial.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>

namespace
{
// The saturation's anti-aliasing divides differences of these tables by steps down to 1e-4, so
// an error of 1e-14 would already show as residue 100 dB under a quiet tone: each table must
// stay within a few units in the last place of the exact function.
struct TableCase
{
    const char* name;
    std::function<double (double)> exact;
    double range, width;
    double tolerance;   ///< largest |table - exact| allowed
};

class PiecewisePolynomialAccuracy : public ::testing::TestWithParam<TableCase> {};

TEST_P (PiecewisePolynomialAccuracy, FollowsTheExactFunctionToTheLastDigits)
{
    const auto& c = GetParam();
    const PiecewisePolynomial<5> table (c.exact, c.range, c.width);
    ASSERT_GE (table.range(), c.range);

    double worst = 0.0, worstAt = 0.0;
    // A dense grid that does not line up with the intervals, plus every interval's two ends.
    for (double a = 0.0; a < c.range; a += c.width / 7.3)
    {
        const double err = std::abs (table (a) - c.exact (a));
        if (err > worst)
        {
            worst = err;
            worstAt = a;
        }
    }
    for (double a = c.width; a < c.range; a += c.width)
        for (double at : { std::nextafter (a, 0.0), a })
            worst = std::max (worst, std::abs (table (at) - c.exact (at)));
    EXPECT_LT (worst, c.tolerance) << "at " << worstAt;
    char text[32];
    std::snprintf (text, sizeof text, "%.3g", worst);
    RecordProperty ("worstError", text);
}

double lnCosh (double u) { return std::abs (u) + std::log1p (std::exp (-2.0 * std::abs (u))) - std::log (2.0); }
double tapeEven (double x) { return x * std::atan (1.56 * x) - std::log1p (1.56 * 1.56 * x * x) / (2.0 * 1.56); }
double quintic (double x) { return 0.5 - 2.0 * x + 0.25 * x * x * x - 0.125 * std::pow (x, 5.0); }

INSTANTIATE_TEST_SUITE_P (Table, PiecewisePolynomialAccuracy, ::testing::Values (
    TableCase { "LnCosh", lnCosh, 19.0, 1.0 / 64.0, 1.0e-14 },
    TableCase { "TapeAntiderivative", tapeEven, 16.0, 1.0 / 64.0, 5.0e-14 },   // values up to 25
    TableCase { "QuinticIsExact", quintic, 4.0, 0.5, 1.0e-12 }),
    [] (const auto& info) { return std::string (info.param.name); });

// The same function tabulated too coarsely must show it: the check above is not blind.
TEST (PiecewisePolynomialAccuracy, CoarseTableMissesByMoreThanTheFineTolerance)
{
    const PiecewisePolynomial<5> coarse (lnCosh, 8.0, 1.0);
    double worst = 0.0;
    for (double a = 0.0; a < 8.0; a += 0.01)
        worst = std::max (worst, std::abs (coarse (a) - lnCosh (a)));
    EXPECT_GT (worst, 1.0e-10);
}
} // namespace
