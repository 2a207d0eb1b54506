#include "analysis/Fft.h"
#include "analysis/LevelAnalysis.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

using namespace tandel::analysis;

namespace
{
    double shareSum (const SpectrumStats& s)
    {
        double sum = 0.0;
        for (const auto& [name, share] : s.bands)
            sum += share;
        return sum;
    }

    void expectZeroSpectrum (const SpectrumStats& s)
    {
        ASSERT_EQ (s.bands.size(), 7u);
        for (const auto& b : kBands)
            EXPECT_EQ (s.bands.at (b.name), 0.0) << b.name;
        EXPECT_EQ (s.rolloffHz, 0.0);
        EXPECT_EQ (s.centroidHz, 0.0);
        EXPECT_EQ (s.flatness, 0.0);
    }
}

TEST (SafeDb, Table)
{
    struct Case { double value, floor, expected; };
    const Case cases[] = {
        { 1.0, -120, 0.0 }, { 0.1, -120, -20.0 }, { 0.0, -120, -120.0 }, { -1.0, -60, -60.0 },
        { 1e-9, -120, -120.0 }, { 1e-9, -200, -180.0 }, { 10.0, -120, 20.0 },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (safeDb (c.value, c.floor), c.expected, 1e-9) << c.value;
}

TEST (Levels, FullScaleSine)
{
    const auto x = qvtest::sine (1000.0, 48000.0, 48000);
    const auto s = analyzeLevels (x.data(), x.size());
    EXPECT_DOUBLE_EQ (s.peakDbfs, 0.0);
    EXPECT_DOUBLE_EQ (s.rmsDbfs, -3.01);
    EXPECT_DOUBLE_EQ (s.crestFactorDb, 3.01);
}

TEST (Levels, EmptyAndSilentBlocks)
{
    const std::vector<float> zeros (256, 0.0f);
    for (std::uint64_t count : { std::uint64_t (0), std::uint64_t (256) })
    {
        const auto s = analyzeLevels (zeros.data(), count);
        EXPECT_EQ (s.peakDbfs, -120.0);
        EXPECT_EQ (s.rmsDbfs, -120.0);
        EXPECT_EQ (s.crestFactorDb, 0.0);
        EXPECT_EQ (crestFactorDb (zeros.data(), count), 0.0);
    }
    EXPECT_EQ (peakDbfs (nullptr, 0), -120.0);
    EXPECT_EQ (rmsDbfs (nullptr, 0), -120.0);
}

TEST (Levels, SquareWaveAndRounding)
{
    std::vector<float> square (1000);
    for (size_t i = 0; i < square.size(); ++i)
        square[i] = (i % 2) ? 0.5f : -0.5f;
    const auto s = analyzeLevels (square.data(), square.size());
    EXPECT_DOUBLE_EQ (s.peakDbfs, -6.02);
    EXPECT_DOUBLE_EQ (s.rmsDbfs, -6.02);
    EXPECT_DOUBLE_EQ (s.crestFactorDb, 0.0);
    // The unrounded level functions keep full precision.
    EXPECT_NEAR (peakDbfs (square.data(), square.size()), 20.0 * std::log10 (0.5), 1e-12);
}

TEST (Spectrum, SilenceEmptyAndBadRateGiveZeros)
{
    const std::vector<float> zeros (4096, 0.0f);
    expectZeroSpectrum (analyzeFrequency (zeros.data(), zeros.size(), 48000.0, 4096));
    const auto tone = qvtest::sine (1000.0, 48000.0, 4096);
    expectZeroSpectrum (analyzeFrequency (tone.data(), 0, 48000.0, 4096));
    expectZeroSpectrum (analyzeFrequency (tone.data(), tone.size(), 0.0, 4096));
    expectZeroSpectrum (analyzeFrequency (tone.data(), tone.size(), -48000.0, 4096));
    expectZeroSpectrum (analyzeFrequency (tone.data(), 1, 48000.0, 4096)); // N = 1
}

TEST (Spectrum, UsesTheLatestPowerOfTwoSamples)
{
    // 3000 samples with a 4096 ceiling: only the last 2048 count; make them silent.
    auto x = qvtest::whiteNoise (3000, 0.5, 7);
    std::fill (x.end() - 2048, x.end(), 0.0f);
    expectZeroSpectrum (analyzeFrequency (x.data(), x.size(), 48000.0, 4096));

    // One sample more of noise inside the window makes it non-zero.
    x[3000 - 2048 + 100] = 0.5f; // past the window's zero at the first sample
    EXPECT_GT (shareSum (analyzeFrequency (x.data(), x.size(), 48000.0, 4096)), 0.0);
}

TEST (Spectrum, SineAtOneKilohertz)
{
    const auto x = qvtest::sine (1000.0, 48000.0, 8192, 0.5);
    const auto s = analyzeFrequency (x.data(), x.size(), 48000.0, 4096);
    EXPECT_GT (s.bands.at ("mid"), 0.99);
    EXPECT_NEAR (s.centroidHz, 1000.0, 25.0);
    EXPECT_NEAR (s.rolloffHz, 1000.0, 25.0);
    EXPECT_LT (s.flatness, 0.01);
}

TEST (Spectrum, WhiteNoiseSharesFollowBandWidths)
{
    const double fs = 48000.0;
    const auto x = qvtest::whiteNoise (4096, 0.5, 3);
    const auto s = analyzeFrequency (x.data(), x.size(), fs, 4096);
    for (const auto& b : kBands)
    {
        const double expected = (b.highHz - b.lowHz) / (fs / 2.0);
        // Wide bands are close; the narrow sub band has few bins and more spread.
        EXPECT_NEAR (s.bands.at (b.name), expected, std::max (0.2 * expected, 0.01)) << b.name;
    }
    EXPECT_GT (s.flatness, 0.4);
    EXPECT_NEAR (s.rolloffHz, 0.85 * fs / 2.0, 600.0);
}

TEST (Spectrum, EnergyOutsideTheBandsLowersTheSum)
{
    const auto high = qvtest::sine (22000.0, 48000.0, 4096, 0.5);
    EXPECT_LT (shareSum (analyzeFrequency (high.data(), high.size(), 48000.0, 4096)), 0.05);
    std::vector<float> dc (4096, 0.5f);
    EXPECT_LT (shareSum (analyzeFrequency (dc.data(), dc.size(), 48000.0, 4096)), 0.05);
}

TEST (Spectrum, RolloffAtDcReportsTheFirstBin)
{
    std::vector<float> dc (1024, 0.5f);
    const auto s = analyzeFrequency (dc.data(), dc.size(), 48000.0, 1024);
    EXPECT_DOUBLE_EQ (s.rolloffHz, std::nearbyint (48000.0 / 1024 * 10) / 10);
}

TEST (Spectrum, NonFiniteSamplesCountAsSilence)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();

    auto tone = qvtest::sine (1000.0, 48000.0, 4096, 0.5);
    const auto clean = analyzeFrequency (tone.data(), tone.size(), 48000.0, 4096);
    tone[100] = inf;
    tone[200] = -inf;
    tone[300] = nan;
    const auto dirty = analyzeFrequency (tone.data(), tone.size(), 48000.0, 4096);
    for (const auto& b : kBands)
    {
        EXPECT_TRUE (std::isfinite (dirty.bands.at (b.name))) << b.name;
        EXPECT_NEAR (dirty.bands.at (b.name), clean.bands.at (b.name), 0.01) << b.name;
    }
    EXPECT_TRUE (std::isfinite (dirty.centroidHz));
    EXPECT_TRUE (std::isfinite (dirty.flatness));

    const std::vector<float> allBad (4096, inf);
    expectZeroSpectrum (analyzeFrequency (allBad.data(), allBad.size(), 48000.0, 4096));
}

TEST (Spectrum, BandEdgesAreLowerInclusive)
{
    // At fs = 1024 and N = 1024 each bin is exactly 1 Hz wide; a tone at 60 Hz falls in "low".
    const auto x = qvtest::sine (60.0, 1024.0, 1024, 0.5);
    const auto s = analyzeFrequency (x.data(), x.size(), 1024.0, 1024);
    EXPECT_GT (s.bands.at ("low"), s.bands.at ("sub"));
}

//==============================================================================
TEST (Fft, TrivialSizesAndImpulse)
{
    std::vector<std::complex<double>> one { { 3.0, -1.0 } };
    fftRadix2 (one);
    EXPECT_EQ (one[0], std::complex<double> (3.0, -1.0));

    std::vector<std::complex<double>> empty;
    fftRadix2 (empty);
    EXPECT_TRUE (empty.empty());

    std::vector<std::complex<double>> imp (16);
    imp[0] = 1.0;
    fftRadix2 (imp);
    for (const auto& v : imp)
    {
        EXPECT_NEAR (v.real(), 1.0, 1e-15);
        EXPECT_NEAR (v.imag(), 0.0, 1e-15);
    }
}

TEST (Fft, MatchesNaiveDftAtEverySize)
{
    std::mt19937 rng (11);
    std::normal_distribution<double> dist;
    for (size_t n : { 2u, 4u, 8u, 64u, 512u })
    {
        std::vector<std::complex<double>> x (n);
        for (auto& v : x)
            v = { dist (rng), dist (rng) };
        auto fast = x;
        fftRadix2 (fast);
        for (size_t k = 0; k < n; ++k)
        {
            std::complex<double> ref;
            for (size_t t = 0; t < n; ++t)
                ref += x[t] * std::polar (1.0, -2.0 * M_PI * (double) (k * t % n) / (double) n);
            EXPECT_NEAR (std::abs (fast[k] - ref), 0.0, 1e-9 * (double) n) << "n=" << n << " k=" << k;
        }
    }
}

/** The textbook iterative radix-2 transform, one butterfly at a time with the product written
    out, twiddles e^(-2πik/n) from cos and sin: what the analysers' decisions were tuned on. */
std::vector<std::complex<double>> textbookRadix2 (std::vector<std::complex<double>> x)
{
    const size_t n = x.size();
    for (size_t i = 1, j = 0; i < n; ++i)
    {
        size_t bit = n >> 1;
        for (; (j & bit) != 0; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap (x[i], x[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1)
        for (size_t start = 0; start < n; start += len)
            for (size_t k = 0; k < len / 2; ++k)
            {
                const double angle = -2.0 * M_PI * (double) (k * (n / len)) / (double) n;
                const double wr = std::cos (angle), wi = std::sin (angle);
                const auto a = x[start + k], h = x[start + k + len / 2];
                const std::complex<double> b (wr * h.real() - wi * h.imag(), wr * h.imag() + wi * h.real());
                x[start + k] = a + b;
                x[start + k + len / 2] = a - b;
            }
    return x;
}

// The transforms are arranged for speed (a complex value per vector register, the short groups
// of the first passes taken twiddle by twiddle), but every bin is what the textbook loop gives,
// to the bit: nothing the key vote, the spectrum shares or the ring finder decide can move.
TEST (Fft, FastArrangementGivesTheTextbookLoopsBinsToTheBit)
{
    std::mt19937 rng (21);
    std::normal_distribution<double> dist;
    for (size_t n = 2; n <= 16384; n *= 2)
    {
        std::vector<std::complex<double>> x (n);
        for (auto& v : x)
            v = { dist (rng), dist (rng) };
        auto fast = x;
        ASSERT_TRUE (fftRadix2 (fast));
        const auto slow = textbookRadix2 (x);
        for (size_t k = 0; k < n; ++k)
        {
            ASSERT_EQ (fast[k].real(), slow[k].real()) << "n=" << n << " k=" << k;
            ASSERT_EQ (fast[k].imag(), slow[k].imag()) << "n=" << n << " k=" << k;
        }
    }
    // Real samples: the half-size transform of the packed pairs, then the split written out.
    std::vector<std::complex<double>> spectrum;
    for (size_t n : { 4u, 64u, 4096u, 16384u })
    {
        std::vector<double> x (n);
        for (auto& v : x)
            v = dist (rng);
        ASSERT_TRUE (fftRealForward (x.data(), n, spectrum));
        const size_t m = n / 2;
        std::vector<std::complex<double>> packed (m);
        for (size_t i = 0; i < m; ++i)
            packed[i] = { x[2 * i], x[2 * i + 1] };
        const auto z = textbookRadix2 (packed);
        EXPECT_EQ (spectrum[0], std::complex<double> (z[0].real() + z[0].imag(), 0.0));
        EXPECT_EQ (spectrum[m], std::complex<double> (z[0].real() - z[0].imag(), 0.0));
        for (size_t k = 1; k < m; ++k)
        {
            const auto a = z[k], b = std::conj (z[m - k]);
            const auto even = 0.5 * (a + b), diff = 0.5 * (a - b);
            const std::complex<double> odd (diff.imag(), -diff.real());
            const double angle = -2.0 * M_PI * (double) k / (double) n;
            const double wr = std::cos (angle), wi = std::sin (angle);
            const std::complex<double> want = even + std::complex<double> (wr * odd.real() - wi * odd.imag(), wr * odd.imag() + wi * odd.real());
            ASSERT_EQ (spectrum[k].real(), want.real()) << "n=" << n << " k=" << k;
            ASSERT_EQ (spectrum[k].imag(), want.imag()) << "n=" << n << " k=" << k;
        }
    }
}

// Real samples by half a transform: the bins 0..n/2 against the DFT sum written out, at every
// size from the least it takes to the key detector's 16384 (there against the full transform).
TEST (Fft, RealSamplesByHalfATransformMatchTheDft)
{
    std::mt19937 rng (12);
    std::normal_distribution<double> dist;
    std::vector<std::complex<double>> spectrum;
    for (size_t n : { 4u, 8u, 64u, 512u, 16384u })
    {
        std::vector<double> x (n);
        for (auto& v : x)
            v = dist (rng);
        ASSERT_TRUE (fftRealForward (x.data(), n, spectrum)) << n;
        ASSERT_EQ (spectrum.size(), n / 2 + 1);
        std::vector<std::complex<double>> full (x.begin(), x.end());
        fftRadix2 (full);
        for (size_t k = 0; k <= n / 2; ++k)
        {
            std::complex<double> ref;
            if (n <= 512)
                for (size_t t = 0; t < n; ++t)
                    ref += x[t] * std::polar (1.0, -2.0 * M_PI * (double) (k * t % n) / (double) n);
            else
                ref = full[k];
            EXPECT_NEAR (std::abs (spectrum[k] - ref), 0.0, 1e-9 * (double) n) << "n=" << n << " k=" << k;
        }
    }
    // Refused: sizes it cannot split, no samples, a sample that is not finite.
    std::vector<double> x (64, 1.0);
    spectrum.assign (3, 7.0);
    const auto before = spectrum;
    for (size_t n : { 0u, 1u, 2u, 3u, 6u, 48u })
        EXPECT_FALSE (fftRealForward (x.data(), n, spectrum)) << n;
    EXPECT_FALSE (fftRealForward (nullptr, 64, spectrum));
    x[10] = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE (fftRealForward (x.data(), 64, spectrum));
    EXPECT_EQ (spectrum, before);
}

// The transform indexes by halving its size: any other size used to read and write past the
// end of the data. It is refused and the data left as it was.
TEST (Fft, SizesThatAreNotPowersOfTwoAreRefused)
{
    for (size_t n : { 3u, 5u, 6u, 7u, 12u, 100u, 1000u, 3000u })
    {
        std::vector<std::complex<double>> x (n);
        for (size_t i = 0; i < n; ++i)
            x[i] = { (double) i, -(double) i };
        const auto before = x;
        EXPECT_FALSE (fftRadix2 (x)) << n;
        EXPECT_EQ (x, before) << n;
    }
    std::vector<std::complex<double>> eight (8, 1.0);
    EXPECT_TRUE (fftRadix2 (eight));
    EXPECT_EQ (eight[0], std::complex<double> (8.0, 0.0));
}

TEST (Fft, PowerOfTwoHelpers)
{
    EXPECT_FALSE (isPowerOfTwo (0));
    EXPECT_TRUE (isPowerOfTwo (1));
    EXPECT_TRUE (isPowerOfTwo (4096));
    EXPECT_FALSE (isPowerOfTwo (3000));
    EXPECT_TRUE (isPowerOfTwo (std::uint64_t (1) << 63));
    EXPECT_EQ (powerOfTwoAtMost (0), 0u);
    EXPECT_EQ (powerOfTwoAtMost (1), 1u);
    EXPECT_EQ (powerOfTwoAtMost (3000), 2048u);
    EXPECT_EQ (powerOfTwoAtMost (4096), 4096u);
    EXPECT_EQ (powerOfTwoAtMost (~std::uint64_t (0)), std::uint64_t (1) << 63);
}

// A largest size that is not a power of two is rounded down, whatever the block's length.
TEST (Spectrum, LargestSizeThatIsNotAPowerOfTwoIsRoundedDown)
{
    const auto x = qvtest::sine (1000.0, 48000.0, 5000, 0.5);
    const auto odd = analyzeFrequency (x.data(), x.size(), 48000.0, 3000);
    const auto even = analyzeFrequency (x.data(), x.size(), 48000.0, 2048);
    EXPECT_EQ (odd.bands, even.bands);
    EXPECT_EQ (odd.rolloffHz, even.rolloffHz);
    EXPECT_EQ (odd.centroidHz, even.centroidHz);
    EXPECT_EQ (odd.flatness, even.flatness);
    EXPECT_GT (odd.bands.at ("mid"), 0.9);

    const auto small = analyzeFrequency (x.data(), 100, 48000.0, 6);   // 4 samples
    EXPECT_NEAR (shareSum (small), 0.0, 1.0);
}

// One infinite or NaN sample used to make peak, RMS and crest non-finite; they count as
// silence, as in the spectrum.
TEST (Levels, NonFiniteSamplesCountAsSilence)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    auto tone = qvtest::sine (1000.0, 48000.0, 4800, 0.5);
    auto silenced = tone;
    for (size_t i : { 10u, 500u, 1234u })
        silenced[i] = 0.0f;
    tone[10] = inf;
    tone[500] = -inf;
    tone[1234] = nan;

    EXPECT_EQ (peakDbfs (tone.data(), tone.size()), peakDbfs (silenced.data(), silenced.size()));
    EXPECT_EQ (rmsDbfs (tone.data(), tone.size()), rmsDbfs (silenced.data(), silenced.size()));
    EXPECT_EQ (crestFactorDb (tone.data(), tone.size()), crestFactorDb (silenced.data(), silenced.size()));
    const auto stats = analyzeLevels (tone.data(), tone.size());
    EXPECT_NEAR (stats.peakDbfs, -6.02, 0.01);
    EXPECT_TRUE (std::isfinite (stats.rmsDbfs));
    EXPECT_TRUE (std::isfinite (stats.crestFactorDb));

    const std::vector<float> allBad { nan, inf, -inf };
    const auto none = analyzeLevels (allBad.data(), allBad.size());
    EXPECT_EQ (none.peakDbfs, -120.0);
    EXPECT_EQ (none.rmsDbfs, -120.0);
    EXPECT_EQ (none.crestFactorDb, 0.0);
}

//==============================================================================
// Exact values computed independently with numpy (tests/analysis/level_reference.py holds
// the same four fixtures and prints these rows): its real FFT, its own window and sums.
namespace
{
    constexpr double kRate = 48000.0;

    std::vector<float> bandCentreSines (size_t count)
    {
        std::vector<float> x (count);
        for (size_t i = 0; i < count; ++i)
        {
            double sum = 0.0;
            for (const auto& b : kBands)
                sum += 0.1 * std::sin (2.0 * M_PI * std::sqrt (b.lowHz * b.highHz) * (double) i / kRate);
            x[i] = (float) sum;
        }
        return x;
    }

    /** Pink noise from a 32-bit linear congruential generator through a three-pole filter:
        plain double arithmetic in a fixed order, so numpy's side makes the same samples. */
    std::vector<float> pinkNoise (size_t count)
    {
        std::uint32_t state = 12345;
        double b0 = 0.0, b1 = 0.0, b2 = 0.0;
        std::vector<float> x (count);
        for (auto& v : x)
        {
            state = state * 1664525u + 1013904223u;
            const double white = (double) (state >> 8) / 8388608.0 - 1.0;
            b0 = 0.99765 * b0 + white * 0.0990460;
            b1 = 0.96300 * b1 + white * 0.2965164;
            b2 = 0.57000 * b2 + white * 1.0526913;
            v = (float) (0.1 * (b0 + b1 + b2 + white * 0.1848));
        }
        return x;
    }

    std::vector<float> click (size_t count)
    {
        std::vector<float> x (count, 0.0f);
        x[20] = 1.0f;
        return x;
    }

    std::vector<float> sineMinus100Db (size_t count)
    {
        std::vector<float> x (count);
        for (size_t i = 0; i < count; ++i)
            x[i] = (float) (1e-5 * std::sin (2.0 * M_PI * 1000.0 * (double) i / kRate));
        return x;
    }

    struct ReferenceCase
    {
        const char* label;
        std::uint64_t count;
        std::uint64_t maxFft;
        double shares[7];   ///< kBands order
        double rolloffHz, centroidHz, flatness;
        double peakDb, rmsDb, crestDb;   ///< unrounded
    };

    std::ostream& operator<< (std::ostream& os, const ReferenceCase& c) { return os << c.label; }

    const ReferenceCase kReference[] = {
        { "bandCentreSines", 8192, 8192, { 0.1429, 0.1429, 0.1429, 0.1429, 0.1429, 0.1429, 0.1429 }, 5660.2, 3235.0, 0.0000, -4.050187730464, -14.546418968086, 10.496231237622 },
        { "pinkNoise", 4096, 512, { 0.0000, 0.0265, 0.2163, 0.2582, 0.1229, 0.1430, 0.1686 }, 9468.8, 4367.7, 0.2826, -4.719337751245, -15.767394094821, 11.048056343575 },
        { "click", 64, 64, { 0.0000, 0.0000, 0.0000, 0.0606, 0.0909, 0.1515, 0.4848 }, 21000.0, 12000.0, 1.0000, 0.000000000000, -18.061799739839, 18.061799739839 },
        { "sineMinus100Db", 2048, 1024, { 0.0000, 0.0000, 0.0000, 1.0000, 0.0000, 0.0000, 0.0000 }, 1031.2, 1000.0, 0.0000, -100.000000219424, -103.018873490768, 3.018873271344 },
    };

    std::vector<float> fixture (const ReferenceCase& c)
    {
        const std::string label = c.label;
        if (label == "bandCentreSines") return bandCentreSines (c.count);
        if (label == "pinkNoise") return pinkNoise (c.count);
        if (label == "click") return click (c.count);
        return sineMinus100Db (c.count);
    }

    double roundTo (double v, int decimals) { return std::nearbyint (v * std::pow (10.0, decimals)) / std::pow (10.0, decimals); }

    class LevelReference : public ::testing::TestWithParam<ReferenceCase> {};
}

// Each figure is the numpy value rounded as the analysis rounds it; the levels are compared
// before rounding. A periodic window, RMS over n-1, a centroid half a bin off or flatness over
// DC and Nyquist each change at least one figure here.
TEST_P (LevelReference, MatchesNumpy)
{
    const auto& c = GetParam();
    const auto x = fixture (c);
    ASSERT_EQ (x.size(), c.count);

    const auto s = analyzeFrequency (x.data(), x.size(), kRate, c.maxFft);
    for (size_t b = 0; b < std::size (kBands); ++b)
        EXPECT_NEAR (s.bands.at (kBands[b].name), c.shares[b], 1e-9) << kBands[b].name;
    EXPECT_NEAR (s.rolloffHz, c.rolloffHz, 1e-9);
    EXPECT_NEAR (s.centroidHz, c.centroidHz, 1e-9);
    EXPECT_NEAR (s.flatness, c.flatness, 1e-9);

    EXPECT_NEAR (peakDbfs (x.data(), x.size()), c.peakDb, 1e-9);
    EXPECT_NEAR (rmsDbfs (x.data(), x.size()), c.rmsDb, 1e-9);
    EXPECT_NEAR (crestFactorDb (x.data(), x.size()), c.crestDb, 1e-9);
    const auto levels = analyzeLevels (x.data(), x.size());
    EXPECT_NEAR (levels.peakDbfs, roundTo (c.peakDb, 2), 1e-9);
    EXPECT_NEAR (levels.rmsDbfs, roundTo (c.rmsDb, 2), 1e-9);
    EXPECT_NEAR (levels.crestFactorDb, roundTo (c.crestDb, 2), 1e-9);
}

INSTANTIATE_TEST_SUITE_P (Fixtures, LevelReference, ::testing::ValuesIn (kReference),
                          [] (const auto& info) { return std::string (info.param.label); });
