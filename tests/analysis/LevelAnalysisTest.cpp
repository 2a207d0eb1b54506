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
