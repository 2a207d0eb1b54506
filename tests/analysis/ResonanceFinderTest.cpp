#include "analysis/ResonanceFinder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <complex>
#include <limits>
#include <random>
#include <vector>

namespace
{
using tandel::analysis::ResonanceFinder;

constexpr double kRate = 48000.0;
constexpr int kFrame = 4096;

std::vector<float> tonesInNoise (int n, std::initializer_list<std::pair<double, double>> tones, double noiseAmp, unsigned seed)
{
    std::mt19937 rng (seed);
    std::normal_distribution<double> g (0.0, noiseAmp);
    std::vector<float> x ((size_t) n);
    for (int i = 0; i < n; ++i)
    {
        double v = g (rng);
        for (auto [f, a] : tones)
            v += a * std::sin (2.0 * M_PI * f * i / kRate);
        x[(size_t) i] = (float) v;
    }
    return x;
}

void pushFrames (ResonanceFinder& r, const std::vector<float>& x)
{
    for (size_t pos = 0; pos + kFrame <= x.size(); pos += kFrame)
        r.push (x.data() + pos, kFrame);
}

ResonanceFinder prepared()
{
    ResonanceFinder r;
    r.prepare (kRate, kFrame);
    return r;
}

TEST (ResonanceFinder, NothingBeforeASoundingFrame)
{
    auto r = prepared();
    EXPECT_TRUE (r.rings ({}).empty());
    std::vector<float> silence (kFrame, 0.0f);
    r.push (silence.data(), kFrame);
    EXPECT_EQ (r.frameCount(), 0u);
    EXPECT_TRUE (r.rings ({}).empty());
}

TEST (ResonanceFinder, SteadySineInNoiseIsOneRing)
{
    auto r = prepared();
    pushFrames (r, tonesInNoise (20 * kFrame, { { 1000.0, 0.1 } }, 0.01, 1));
    const auto rings = r.rings ({});
    ASSERT_EQ (rings.size(), 1u);
    EXPECT_NEAR (rings[0].freqHz, 1000.0, kRate / kFrame);
    EXPECT_GT (rings[0].persistence, 0.95);
    EXPECT_GT (rings[0].excessDb, 30.0);
}

TEST (ResonanceFinder, NeighbourWithinQuarterOctaveDroppedThirdKept)
{
    auto r = prepared();
    pushFrames (r, tonesInNoise (20 * kFrame, { { 1000.0, 0.1 }, { 1100.0, 0.03 }, { 3000.0, 0.05 } }, 0.01, 2));
    const auto rings = r.rings ({});
    ASSERT_EQ (rings.size(), 2u);
    EXPECT_NEAR (rings[0].freqHz, 1000.0, kRate / kFrame);
    EXPECT_NEAR (rings[1].freqHz, 3000.0, kRate / kFrame);
}

TEST (ResonanceFinder, PeakInAThirdOfTheFramesIsNotPersistent)
{
    auto r = prepared();
    for (int f = 0; f < 30; ++f)
    {
        const auto x = f % 3 == 0 ? tonesInNoise (kFrame, { { 2000.0, 0.2 } }, 0.01, (unsigned) f)
                                  : tonesInNoise (kFrame, {}, 0.01, (unsigned) f);
        r.push (x.data(), kFrame);
    }
    EXPECT_TRUE (r.rings ({}).empty());
}

TEST (ResonanceFinder, RangeAndCountAreRespected)
{
    auto r = prepared();
    pushFrames (r, tonesInNoise (20 * kFrame, { { 100.0, 0.1 }, { 500.0, 0.1 }, { 1500.0, 0.1 }, { 4000.0, 0.1 }, { 12000.0, 0.1 } }, 0.01, 3));
    ResonanceFinder::RingCfg cfg;
    for (const auto& ring : r.rings (cfg))
    {
        EXPECT_GE (ring.freqHz, cfg.minHz - kRate / kFrame);
        EXPECT_LE (ring.freqHz, cfg.maxHz + kRate / kFrame);
    }
    cfg.maxRings = 2;
    EXPECT_EQ (r.rings (cfg).size(), 2u);
}

TEST (ResonanceFinder, DamagedFrameCountsAsSilence)
{
    auto r = prepared();
    auto x = tonesInNoise (10 * kFrame, { { 1000.0, 0.1 } }, 0.01, 4);
    pushFrames (r, x);
    auto bad = tonesInNoise (kFrame, { { 1000.0, 0.1 } }, 0.01, 5);
    bad[100] = std::numeric_limits<float>::quiet_NaN();
    r.push (bad.data(), kFrame);
    bad[100] = std::numeric_limits<float>::infinity();
    r.push (bad.data(), kFrame);
    EXPECT_EQ (r.frameCount(), 10u);
    pushFrames (r, x);
    const auto rings = r.rings ({});
    ASSERT_FALSE (rings.empty());
    EXPECT_TRUE (std::isfinite (rings[0].excessDb));
    EXPECT_NEAR (rings[0].freqHz, 1000.0, kRate / kFrame);
}

/** A plucked, changing melody (random notes over two octaves, ten harmonics each, decaying)
    with noise; each pluck also rings a body mode at `resonanceHz`, and the whole passes a
    narrow room resonance at the same frequency. */
std::vector<float> melodyThroughResonance (int n, double resonanceHz)
{
    std::mt19937 rng (9);
    std::normal_distribution<double> g (0.0, 0.01);
    std::uniform_int_distribution<int> pick (0, 24);
    std::vector<double> dry ((size_t) n);
    const int noteLen = (int) (0.23 * kRate);
    double f = 196.0;
    for (int i = 0; i < n; ++i)
    {
        if (i % noteLen == 0)
            f = 110.0 * std::pow (2.0, pick (rng) / 12.0); // a random note over two octaves
        const double t = (double) (i % noteLen) / kRate;
        double v = 0.0;
        for (int h = 1; h <= 10; ++h)
            if (f * h < kRate / 2)
                v += std::sin (2.0 * M_PI * f * h * t) / h;
        // The body ring: every pluck also excites a decaying mode at resonanceHz.
        const double ring = 0.06 * std::sin (2.0 * M_PI * resonanceHz * t) * std::exp (-t * 3.0);
        dry[(size_t) i] = 0.2 * v * std::exp (-t * 6.0) + ring + g (rng);
    }
    // RBJ peaking +24 dB, Q 300 at resonanceHz (a ring narrower than a bin), in direct form I.
    const double w = 2.0 * M_PI * resonanceHz / kRate, A = std::pow (10.0, 24.0 / 40.0), al = std::sin (w) / 600.0;
    const double b0 = 1 + al * A, b1 = -2 * std::cos (w), b2 = 1 - al * A, a0 = 1 + al / A, a2 = 1 - al / A;
    std::vector<float> out ((size_t) n);
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (int i = 0; i < n; ++i)
    {
        const double y = (b0 * dry[(size_t) i] + b1 * x1 + b2 * x2 - b1 * y1 - a2 * y2) / a0;
        x2 = x1; x1 = dry[(size_t) i]; y2 = y1; y1 = y;
        out[(size_t) i] = (float) y;
    }
    return out;
}

/** The strongest frequency between lo and hi of the long-term spectrum, found on a 1 Hz grid
    with a direct Hann-windowed DFT averaged over the frames: a reference independent of the
    finder's transform and peak logic. */
double longTermPeakHz (const std::vector<float>& x, double lo, double hi)
{
    std::vector<double> hann (kFrame);
    for (int i = 0; i < kFrame; ++i)
        hann[(size_t) i] = 0.5 - 0.5 * std::cos (2.0 * M_PI * i / (kFrame - 1));
    double bestHz = lo, best = -1.0;
    for (double f = lo; f <= hi; f += 1.0)
    {
        const std::complex<double> step = std::polar (1.0, -2.0 * M_PI * f / kRate);
        double sum = 0.0;
        for (size_t pos = 0; pos + kFrame <= x.size(); pos += kFrame)
        {
            std::complex<double> acc (0.0, 0.0), rot (1.0, 0.0);
            for (int i = 0; i < kFrame; ++i)
            {
                acc += hann[(size_t) i] * (double) x[pos + (size_t) i] * rot;
                rot *= step;
            }
            sum += std::norm (acc);
        }
        if (sum > best)
        {
            best = sum;
            bestHz = f;
        }
    }
    return bestHz;
}

TEST (ResonanceFinder, FindsTheRoomResonanceUnderAMelody)
{
    const double resonance = 2517.0;
    const auto x = melodyThroughResonance (60 * kFrame, resonance);
    auto r = prepared();
    pushFrames (r, x);
    const auto rings = r.rings ({});
    ASSERT_FALSE (rings.empty());
    const double bin = kRate / kFrame;
    EXPECT_NEAR (rings[0].freqHz, resonance, bin);
    EXPECT_NEAR (rings[0].freqHz, longTermPeakHz (x, 2400.0, 2650.0), bin);
}

/** White noise through an RBJ peaking filter (`gainDb`, Q `q` at `hz`): a room ring as wide as
    a few bins, heard only through the noise that excites it. */
std::vector<float> noiseThroughRing (int n, double hz, double q, double gainDb, unsigned seed)
{
    std::mt19937 rng (seed);
    std::normal_distribution<double> g (0.0, 0.05);
    const double w = 2.0 * M_PI * hz / kRate, A = std::pow (10.0, gainDb / 40.0), al = std::sin (w) / (2.0 * q);
    const double b0 = 1 + al * A, b1 = -2 * std::cos (w), b2 = 1 - al * A, a0 = 1 + al / A, a2 = 1 - al / A;
    std::vector<float> out ((size_t) n);
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (int i = 0; i < n; ++i)
    {
        const double x = g (rng);
        const double y = (b0 * x + b1 * x1 + b2 * x2 - b1 * y1 - a2 * y2) / a0;
        x2 = x1; x1 = x; y2 = y1; y1 = y;
        out[(size_t) i] = (float) y;
    }
    return out;
}

// A 10 dB ring of Q 30 at 1 kHz is three bins wide at 4096 points: in each frame of noise its
// peak falls on any of them, and its centre bin alone is the peak in about four frames in ten,
// so counted bin by bin it never persisted (found in 36 of 200 noises at 8 frames, 28 at 20).
// Counted over the ring's own width it persists. A plain noise floor shows no ring once 20
// frames are in; at 10 (what the tick has gathered when it searches) a chance bump of 4 dB
// passes now and then, as it did bin by bin (10 of 200 noises then, 5 now).
TEST (ResonanceFinder, ARingWiderThanABinInNoiseIsFoundAndNoiseAloneIsNot)
{
    const double bin = kRate / kFrame;
    for (const int frames : { 10, 20, 40 })
    {
        int found = 0, falseRings = 0;
        constexpr int noises = 30;
        for (unsigned seed = 11; seed < 11 + noises; ++seed)
        {
            SCOPED_TRACE (testing::Message() << frames << " frames, noise " << seed);
            auto r = prepared();
            pushFrames (r, noiseThroughRing (frames * kFrame, 1000.0, 30.0, 10.0, seed));
            const auto rings = r.rings ({});
            if (! rings.empty() && std::abs (rings[0].freqHz - 1000.0) <= bin)
            {
                ++found;
                EXPECT_GE (rings[0].persistence, 0.55);
                EXPECT_GT (rings[0].excessDb, 5.0);
                EXPECT_GT (rings[0].q, 14.0);   // the ring's own Q is 30; the bins make it broader
            }
            auto flat = prepared();
            pushFrames (flat, noiseThroughRing (frames * kFrame, 1000.0, 30.0, 0.0, seed));
            falseRings += flat.rings ({}).empty() ? 0 : 1;
        }
        std::printf ("[rings] %d frames: the ring found in %d of %d noises, a ring in plain noise %d times\n", frames, found,
                     noises, falseRings);
        EXPECT_GE (found, frames >= 20 ? noises - 1 : noises * 3 / 4) << frames << " frames";
        EXPECT_LE (falseRings, frames >= 20 ? 0 : 2) << frames << " frames";
    }
}

} // namespace
