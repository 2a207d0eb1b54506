// The family guess's spectrum: the whole sample ring pooled from its 85 ms windows by energy,
// checked against each window measured alone.

#include "analysis/PooledSpectrum.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using tandel::analysis::analyzeFrequency;
using tandel::analysis::analyzeFrequencyPooled;

namespace
{
    constexpr double kRate = 48000.0;
    constexpr int kCount = 16384;
    constexpr int kWindow = 4096;

    double share (const tandel::analysis::SpectrumStats& s, const char* band) { return s.bands.at (band); }

    /** A tone of `hz` and `amplitude` over samples [from, to) of `s`. */
    void addTone (std::vector<float>& s, int from, int to, double hz, double amplitude)
    {
        for (int i = from; i < to; ++i)
            s[(size_t) i] += (float) (amplitude * std::sin (2.0 * M_PI * hz * i / kRate));
    }
}

TEST (PooledSpectrum, AHitInOneWindowAndSilenceElsewhereReadsAsThatWindow)
{
    // The fault it mends: a 40 Hz hit in the ring's first window and silence after it. The
    // newest window alone has nothing; the pooled spectrum is the hit's window's.
    std::vector<float> s ((size_t) kCount, 0.0f);
    addTone (s, 0, kWindow, 40.0, 0.8);
    const auto pooled = analyzeFrequencyPooled (s.data(), kCount, kRate, kWindow);
    const auto alone = analyzeFrequency (s.data(), kWindow, kRate, kWindow);
    for (const auto& [band, value] : alone.bands)
        EXPECT_NEAR (share (pooled, band.c_str()), value, 1e-9) << band;
    EXPECT_NEAR (pooled.centroidHz, alone.centroidHz, 1e-9);
    EXPECT_GT (share (pooled, "sub"), 0.9);
}

TEST (PooledSpectrum, WindowsCountByTheirEnergy)
{
    // Rows: the amplitude of a 40 Hz tone in the newest window and of a 6 kHz tone in the three
    // older ones -> the sub share is the 40 Hz window's energy over all the energy (each tone
    // sits in its own band), within the windows' own leakage.
    struct Row { double low, high; };
    const Row rows[] = { { 0.5, 0.05 }, { 0.1, 0.1 }, { 0.02, 0.5 }, { 0.5, 0.0 } };
    for (const auto& r : rows)
    {
        std::vector<float> s ((size_t) kCount, 0.0f);
        addTone (s, kCount - kWindow, kCount, 40.0, r.low);
        addTone (s, 0, kCount - kWindow, 6000.0, r.high);
        const double lowEnergy = 0.5 * r.low * r.low * kWindow, highEnergy = 0.5 * r.high * r.high * (kCount - kWindow);
        const auto pooled = analyzeFrequencyPooled (s.data(), kCount, kRate, kWindow);
        EXPECT_NEAR (share (pooled, "sub"), lowEnergy / (lowEnergy + highEnergy), 0.03) << r.low << " / " << r.high;
        EXPECT_NEAR (share (pooled, "high"), highEnergy / (lowEnergy + highEnergy), 0.03) << r.low << " / " << r.high;
        double sum = 0.0;
        for (const auto& band : pooled.bands)
            sum += band.second;
        EXPECT_NEAR (sum, 1.0, 0.01);
    }
}

TEST (PooledSpectrum, SilenceBrokenSamplesAndSizesGiveNoShares)
{
    const auto allZero = [] (const tandel::analysis::SpectrumStats& s)
    {
        for (const auto& band : s.bands)
            if (band.second != 0.0)
                return false;
        return s.bands.size() == 7;
    };
    const std::vector<float> silence ((size_t) kCount, 0.0f);
    EXPECT_TRUE (allZero (analyzeFrequencyPooled (silence.data(), kCount, kRate, kWindow)));
    EXPECT_TRUE (allZero (analyzeFrequencyPooled (nullptr, kCount, kRate, kWindow)));
    EXPECT_TRUE (allZero (analyzeFrequencyPooled (silence.data(), kWindow - 1, kRate, kWindow)));
    EXPECT_TRUE (allZero (analyzeFrequencyPooled (silence.data(), kCount, kRate, 3000)));
    EXPECT_TRUE (allZero (analyzeFrequencyPooled (silence.data(), kCount, 0.0, kWindow)));

    // Non-finite samples are silence: an infinity and a NaN in an otherwise silent window leave
    // the 40 Hz window alone to count.
    std::vector<float> s ((size_t) kCount, 0.0f);
    addTone (s, kCount - kWindow, kCount, 40.0, 0.5);
    s[10] = std::numeric_limits<float>::infinity();
    s[20] = std::numeric_limits<float>::quiet_NaN();
    const auto pooled = analyzeFrequencyPooled (s.data(), kCount, kRate, kWindow);
    EXPECT_GT (share (pooled, "sub"), 0.9);
    EXPECT_TRUE (std::isfinite (pooled.centroidHz));
}
