// Both true-peak limiters (the mastering engine's and the safety limiter) judged from outside by
// an independent 32-point reconstruction of a converter (tests/support/TruePeak, FFT in double
// precision): a -1 dBTP ceiling must hold within 0.1 dB on bursts whose inter-sample peaks are
// dense (uniform, Gaussian and two-valued noise), squares and tones computed sample by sample,
// clicks and programme, at 44.1, 48 and 96 kHz, with the mastering engine's make-up at 0, +12
// and +24 dB. A reader that takes the largest of 8 points per interval misses the top of noise
// crests by up to 0.3 dB: with one, the two-valued rows at +12 dBFS passed the ceiling by 0.11 dB.

#include "dsp/MasteringEngine.h"
#include "dsp/SafetyLimiter.h"
#include "dsp/TruePeakDetector.h"
#include "support/LimiterKit.h"
#include "support/Material.h"
#include "support/TruePeak.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <random>
#include <string>
#include <vector>

namespace
{
using Stereo = std::vector<std::vector<float>>;
constexpr int kBlock = 512;
constexpr double kCeilingDb = -1.0;

double dbToGain (double db) { return std::pow (10.0, db / 20.0); }

struct CeilingCase
{
    std::string label;
    bool master;          ///< the mastering engine (else the safety limiter)
    double rate;
    std::string shape;    ///< a qvtest::material::bursts shape, or "song"
    double inputPeakDb;   ///< the input's largest sample, dBFS
    double preGainDb;     ///< the mastering engine's make-up, preset and held
    std::uint32_t seed;
};

std::ostream& operator<< (std::ostream& os, const CeilingCase& c) { return os << c.label; }

std::vector<CeilingCase> ceilingCases()
{
    struct Row { const char* name; const char* shape; double inDb, preDb; std::uint32_t seed; bool master, safety; };
    const Row rows[] = {
        { "white12", "white", 12.0, 0.0, 1, true, true },
        { "white18", "white", 18.0, 0.0, 2, true, false },
        { "white30", "white", 30.0, 0.0, 3, true, true },
        { "white6Make12", "white", 6.0, 12.0, 4, true, false },
        { "whiteMinus6Make24", "white", -6.0, 24.0, 5, true, false },
        { "gaussian18", "gaussian", 18.0, 0.0, 6, true, true },
        { "twoValued18", "twoValued", 18.0, 0.0, 7, true, true },
        { "twoValued12", "twoValued", 12.0, 0.0, 30, true, true },
        { "twoValued6Make12", "twoValued", 6.0, 12.0, 22, true, false },
        { "square1k18", "square:997", 18.0, 0.0, 1, true, false },
        { "square7k18", "square:7001", 18.0, 0.0, 1, true, true },
        { "sine20k12", "sine:20000", 12.0, 0.0, 1, true, true },
        { "clicks30", "clicks", 30.0, 0.0, 1, true, true },
        { "song0Make12", "song", 0.0, 12.0, 1, true, true },
    };
    std::vector<CeilingCase> cases;
    for (double rate : { 44100.0, 48000.0, 96000.0 })
        for (const auto& r : rows)
            for (bool master : { true, false })
                if (master ? r.master : r.safety)
                    cases.push_back ({ std::string (master ? "master_" : "safety_") + r.name + "_" + std::to_string ((int) rate),
                                       master, rate, r.shape, r.inDb, master ? r.preDb : 0.0, r.seed });
    return cases;
}

class LimiterTruePeak : public ::testing::TestWithParam<CeilingCase> {};
} // namespace

TEST_P (LimiterTruePeak, HoldsTheCeilingWithinATenthOfADecibelBetweenTheSamples)
{
    const auto& c = GetParam();
    // Without make-up the safety limiter hears the song as loud as the engine's limiter does.
    const double songPeakDb = c.inputPeakDb + (c.master ? 0.0 : 12.0);
    Stereo x = c.shape == "song" ? qvtest::material::song (c.rate, 4.0, dbToGain (songPeakDb))
                                 : qvtest::material::bursts (c.rate, 4.0, c.shape, dbToGain (c.inputPeakDb), c.seed);
    if (c.master)
    {
        MasteringEngine e;
        qvtest::limitWithMakeUp (e, c.rate, kBlock, kCeilingDb, c.preGainDb, 24.0);
        qvtest::processStereo (e, x, kBlock);
    }
    else
    {
        SafetyLimiter e;
        e.prepare ({ c.rate, (juce::uint32) kBlock, 2 });
        e.ceiling = (float) dbToGain (kCeilingDb);
        qvtest::processStereo (e, x, kBlock);
    }
    const double reference = qvtest::truePeakDb (x);
    std::cout << "[ceiling] " << c.label << ": " << reference << " dBTP (32 points per sample)\n";
    EXPECT_LE (reference, kCeilingDb + 0.1);
    // Held, not given away: every row is pushed far into the ceiling.
    EXPECT_GE (reference, kCeilingDb - 0.7);
}

INSTANTIATE_TEST_SUITE_P (Pushed, LimiterTruePeak, ::testing::ValuesIn (ceilingCases()),
                          [] (const auto& info) { return info.param.label; });

//==============================================================================
namespace
{
struct ReaderCase
{
    const char* label;
    int kind;   ///< 0 uniform, 1 Gaussian, 2 two-valued
};

class TruePeakReader : public ::testing::TestWithParam<ReaderCase> {};
} // namespace

TEST_P (TruePeakReader, ReadsNoiseCrestsWithinFiveHundredthsOfADecibel)
{
    // Continuous noise, read in 64-sample windows: the detector's largest reading over a window
    // (its intervals, and one either side: a crest at a window's edge may be read as the
    // neighbouring interval's) against the 32-point reconstruction's largest value in it.
    const std::size_t n = 200000, window = 64;
    std::mt19937 rng (9u + (std::uint32_t) GetParam().kind);
    std::uniform_real_distribution<double> uniform (-1.0, 1.0);
    std::normal_distribution<double> gaussian;
    std::vector<float> x (n);
    for (auto& v : x)
        v = (float) (GetParam().kind == 0 ? 0.8 * uniform (rng) : GetParam().kind == 1 ? 0.25 * gaussian (rng) : (uniform (rng) < 0.0 ? -0.8 : 0.8));

    TruePeakDetector detector;
    detector.prepare (256);
    std::vector<float> readings (n);
    for (std::size_t at = 0; at < n; at += 256)
    {
        const float* in[1] = { x.data() + at };
        detector.process (in, 1, (int) std::min<std::size_t> (256, n - at), readings.data() + at, 0.0f);
    }
    const auto late = (std::size_t) TruePeakDetector::latencySamples();
    const auto reference = qvtest::truePeakPerWindowDb (x, window);
    double worst = 0.0;
    for (std::size_t w = 2; w + 2 < reference.size(); ++w)
    {
        float read = 0.0f;
        for (std::size_t i = w * window - 1; i <= (w + 1) * window; ++i)
            read = std::max (read, readings[i + late]);
        worst = std::min (worst, 20.0 * std::log10 (read) - reference[w]);
    }
    std::cout << "[reader] " << GetParam().label << ": at most " << -worst << " dB under the 32-point reading\n";
    EXPECT_GE (worst, -0.06);
}

INSTANTIATE_TEST_SUITE_P (Noise, TruePeakReader,
                          ::testing::Values (ReaderCase { "uniform", 0 }, ReaderCase { "gaussian", 1 }, ReaderCase { "twoValued", 2 }),
                          [] (const auto& info) { return std::string (info.param.label); });
