// One frequency's level by the Goertzel recurrence against the DFT sum written out, on sines,
// noise and broken frames.

#include "analysis/Goertzel.h"

#include "support/SeededRng.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <vector>

namespace
{
using tandel::analysis::goertzelLevelDb;

// The reference figure: the magnitude of the written-out DFT sum over the sample count, in dB.
// With no doubling for the mirrored negative frequency, a sine of amplitude A reads about A / 2.
// The added 1e-12 keeps silence finite, at 20 * log10 (1e-12) = -240 dB. The frame must hold at
// least one sample, since an empty one would divide zero by zero.
double dftLevelDb (const std::vector<float>& x, double hz, double rate)
{
    std::complex<double> sum;
    for (size_t n = 0; n < x.size(); ++n)
        sum += (double) x[n] * std::polar (1.0, -2.0 * M_PI * hz * (double) n / rate);
    return 20.0 * std::log10 (std::abs (sum) / (double) x.size() + 1.0e-12);
}

TEST (Goertzel, ASineAtABinCentreReadsHalfItsAmplitude)
{
    const double rate = 48000.0;
    const int n = 4096;
    for (const double amplitude : { 1.0, 0.1, 0.001 })
    {
        // Bin 5 is 58.59 Hz, so the frame holds exactly five cycles and nothing leaks in from the
        // mirrored frequency. Amplitude 0.1 is then expected at 20 * log10 (0.05) = -26.02 dB.
        const double hz = 5.0 * rate / n;   // bin 5
        std::vector<float> x ((size_t) n);
        for (int i = 0; i < n; ++i)
            x[(size_t) i] = (float) (amplitude * std::sin (2.0 * M_PI * hz * i / rate));
        EXPECT_NEAR (goertzelLevelDb (x.data(), n, hz, rate), 20.0 * std::log10 (amplitude / 2.0), 0.01) << amplitude;
    }
}

TEST (Goertzel, MatchesTheDftSumOffTheBinGrid)
{
    qvtest::SeededRng rng (11);
    std::vector<float> x (4096);
    for (auto& v : x)
        v = (float) (rng.uniform() - 0.5);
    // Bins are 48000 / 4096 = 11.72 Hz apart and none of these is a multiple of that: 50 Hz lies
    // at bin 4.27.
    for (const double hz : { 50.0, 77.0, 133.0, 360.0, 1234.5 })
        EXPECT_NEAR (goertzelLevelDb (x.data(), (int) x.size(), hz, 48000.0), dftLevelDb (x, hz, 48000.0), 1e-6) << hz;
}

TEST (Goertzel, BrokenFramesReadTheFloorOrCountAsSilence)
{
    std::vector<float> x (4096, 0.0f);
    EXPECT_NEAR (goertzelLevelDb (x.data(), 4096, 50.0, 48000.0), -240.0, 1e-9);
    EXPECT_NEAR (goertzelLevelDb (nullptr, 4096, 50.0, 48000.0), -240.0, 1e-9);
    EXPECT_NEAR (goertzelLevelDb (x.data(), 0, 50.0, 48000.0), -240.0, 1e-9);
    EXPECT_NEAR (goertzelLevelDb (x.data(), 4096, 50.0, 0.0), -240.0, 1e-9);
    EXPECT_NEAR (goertzelLevelDb (x.data(), 4096, std::numeric_limits<double>::quiet_NaN(), 48000.0), -240.0, 1e-9);
    // The rest of the frame is still zero, so the floor is reached only if both samples count as
    // nothing. A NaN let into the recurrence would stay in it to the last sample.
    x[7] = std::numeric_limits<float>::quiet_NaN();
    x[9] = std::numeric_limits<float>::infinity();
    EXPECT_NEAR (goertzelLevelDb (x.data(), 4096, 50.0, 48000.0), -240.0, 1e-9);
}

// The tick reads its sixteen hum and noise lines in one pass: each level is the one-line
// figure to the bit, against the DFT sum too, on noise with a hum under it, a frame holding a NaN,
// line counts that leave a partial group, and a frequency that is not finite among them.
TEST (Goertzel, ManyLinesInOnePassReadWhatEachLineReadsAlone)
{
    const double rate = 48000.0;
    qvtest::SeededRng rng (7);
    std::vector<float> x (4096);
    for (size_t n = 0; n < x.size(); ++n)
        x[n] = (float) (rng.gauss (0.05) + 0.2 * std::sin (2.0 * M_PI * 50.0 * (double) n / rate)
                        + 0.05 * std::sin (2.0 * M_PI * 150.0 * (double) n / rate));
    auto broken = x;
    broken[300] = std::numeric_limits<float>::quiet_NaN();
    // The infinity is the seventeenth entry, so only the count of 18 reaches it, with a finite
    // line after it in the same call.
    const std::vector<double> lines { 50, 100, 150, 200, 250, 300, 350, 60, 120, 180, 240, 360, 77, 133, 217, 283,
                                      std::numeric_limits<double>::infinity(), 1000.5 };
    for (const auto* frame : { &x, &broken })
        for (const int count : { 1, 3, 4, 5, 12, 16, 18 })
        {
            SCOPED_TRACE (testing::Message() << count << " lines" << (frame == &broken ? ", a NaN in the frame" : ""));
            // No real level here comes near 99 dB, so an entry the call left unwritten shows up as
            // a mismatch.
            std::vector<double> levels ((size_t) count, 99.0);
            tandel::analysis::goertzelLevelsDb (frame->data(), (int) frame->size(), lines.data(), levels.data(), count, rate);
            for (int j = 0; j < count; ++j)
            {
                EXPECT_EQ (levels[(size_t) j], goertzelLevelDb (frame->data(), (int) frame->size(), lines[(size_t) j], rate)) << lines[(size_t) j];
                // The reference has no guard of its own: a NaN sample or an infinite frequency
                // would make its sum NaN.
                if (frame == &x && std::isfinite (lines[(size_t) j]))
                {
                    EXPECT_NEAR (levels[(size_t) j], dftLevelDb (x, lines[(size_t) j], rate), 1e-6);
                }
            }
        }
    // Starting from 5.0 shows that a null frame still has its level written.
    std::vector<double> none (2, 5.0);
    tandel::analysis::goertzelLevelsDb (nullptr, 0, lines.data(), none.data(), 2, rate);
    EXPECT_EQ (none[0], goertzelLevelDb (nullptr, 0, 50.0, rate));
}

} // namespace
