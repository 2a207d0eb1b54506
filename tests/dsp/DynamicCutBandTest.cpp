// The dynamic cut against the loop it replaced (kept here as the reference, state in the band's
// members, a division per sample): every output sample and every piece of the band's state the
// same to the bit after every block, through cuts that deepen, move (redesigns) and come back
// to flat, gates opening and shutting, the band switched inactive and on again, one and two
// channels, blocks of 1 to 1024 samples, and hostile levels (subnormal stretches, +40 dBFS
// samples, a NaN in the detector's input and in a channel).

#include "dsp/DynamicCutBand.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace
{
/** The band as it worked before: state read and written in the members every sample. */
void referenceRun (DynamicCutBand& band, const float* mono, const unsigned char* gateOpen, float* const* channels,
                   int chans, int n, const DynamicCutBand::Law& law, bool active)
{
    const auto redesign = [&band] {
        const double A = std::pow (10.0, -(double) band.appliedCutDb / 40.0);
        for (auto& c : band.cut)
            c.setPeaking (band.cosW, band.alpha, A);
    };
    const float ratioThreshold = std::pow (10.0f, -law.offsetDb / 20.0f);
    const float maxCut = std::max (law.maxCutDb, 0.0f);
    for (int i = 0; i < n; ++i)
    {
        const float x = mono[i];
        const float b = (float) band.detector.run ((double) x);
        const float ab = std::abs (b), ax = std::abs (x);
        band.bandEnv += (ab - band.bandEnv) * (ab > band.bandEnv ? law.attackCoeff : law.releaseCoeff);
        band.levelEnv += (ax - band.levelEnv) * (ax > band.levelEnv ? law.attackCoeff : law.releaseCoeff);

        float target = 0.0f;
        if (active && (gateOpen == nullptr || gateOpen[i] != 0))
        {
            const float ratio = (band.bandEnv + 1.0e-9f) / (band.levelEnv + 1.0e-9f);
            if (ratio > ratioThreshold)
                target = std::min ((20.0f * std::log10 (ratio) + law.offsetDb) * law.scale, maxCut);
        }
        band.cutDb += (target - band.cutDb) * law.cutSmoothCoeff;

        if (std::abs (band.cutDb - band.appliedCutDb) > 0.03f)
        {
            band.appliedCutDb = band.cutDb;
            redesign();
        }
        else if (target == 0.0f && band.appliedCutDb != 0.0f && band.cutDb < 0.03f)
        {
            band.appliedCutDb = 0.0f;
            for (auto& c : band.cut)
            {
                c.setFlat();
                c.clear();
            }
        }

        if (band.appliedCutDb != 0.0f)
            for (int c = 0; c < chans; ++c)
                channels[c][i] = (float) band.cut[c].run ((double) channels[c][i]);
    }
    if (! active && band.appliedCutDb == 0.0f && band.cutDb < 1.0e-4f)
        band.cutDb = 0.0f;
    band.detector.flushTiny();
    for (auto& c : band.cut)
        c.flushTiny();
    if (band.bandEnv < 1.0e-20f) band.bandEnv = 0.0f;
    if (band.levelEnv < 1.0e-20f) band.levelEnv = 0.0f;
}

template <typename T>
bool sameBits (const T& a, const T& b)
{
    return std::memcmp (&a, &b, sizeof (T)) == 0;
}

bool sameSection (const Biquad& a, const Biquad& b)
{
    return sameBits (a.b0, b.b0) && sameBits (a.b1, b.b1) && sameBits (a.b2, b.b2) && sameBits (a.a1, b.a1)
        && sameBits (a.a2, b.a2) && sameBits (a.s1, b.s1) && sameBits (a.s2, b.s2);
}

enum class Hostile { none, subnormal, loud, nanInMono, nanInChannel };

struct BandCase
{
    const char* name;
    int chans;
    double freqHz, q;
    float offsetDb, scale, maxCutDb;
    bool gated;                    ///< a gate that opens and shuts (else none: always open)
    int inactiveEvery;             ///< every this many blocks the band is inactive for a few (0: never)
    std::vector<int> blocks;       ///< block sizes taken in turn
    Hostile hostile;
};

class DynamicCutBandAgainstPerSampleMembers : public ::testing::TestWithParam<BandCase> {};

TEST_P (DynamicCutBandAgainstPerSampleMembers, EverySampleAndStateIsTheSame)
{
    const auto& row = GetParam();
    const double rate = 48000.0;
    DynamicCutBand::Law law;
    law.attackCoeff = (float) (1.0 - std::exp (-1.0 / (0.003 * rate)));
    law.releaseCoeff = (float) (1.0 - std::exp (-1.0 / (0.08 * rate)));
    law.cutSmoothCoeff = (float) (1.0 - std::exp (-1.0 / (0.01 * rate)));
    law.offsetDb = row.offsetDb;
    law.scale = row.scale;
    law.maxCutDb = row.maxCutDb;

    DynamicCutBand band, reference;
    band.clear();
    band.design (row.freqHz, row.q, rate);
    reference = band;

    std::mt19937 rng (4242);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    std::vector<float> mono, a[2], b[2];
    std::vector<unsigned char> gate;
    long position = 0, cutSamples = 0, flatReturns = 0;
    for (int block = 0; block < 600; ++block)
    {
        const int n = row.blocks[(size_t) block % row.blocks.size()];
        mono.resize ((size_t) n);
        gate.resize ((size_t) n);
        for (int i = 0; i < n; ++i)
        {
            const double t = (double) (position + i) / rate;
            // A tone on the band's frequency that swells and fades in the first 0.35 s of every
            // 0.8 s over quieter noise, so the band stands out, cuts, moves and lets go again.
            const double phase = std::fmod (t, 0.8);
            const double swell = phase < 0.35 ? std::sin (M_PI * phase / 0.35) : 0.0;
            float x = (float) (0.8 * swell * swell * std::sin (2.0 * M_PI * row.freqHz * t)) + 0.05f * noise (rng);
            if (row.hostile == Hostile::subnormal && (block / 20) % 3 == 1)
                x = 1.0e-41f * (float) (i % 7);
            if (row.hostile == Hostile::loud && i % 97 == 5)
                x = 100.0f;
            if (row.hostile == Hostile::nanInMono && block == 450 && i == n / 2)
                x = std::numeric_limits<float>::quiet_NaN();
            mono[(size_t) i] = x;
            gate[(size_t) i] = (unsigned char) (((position + i) / 3001) % 4 != 3 ? 1 : 0);
        }
        for (int k = 0; k < 2; ++k)
        {
            a[k].resize ((size_t) n);
            for (int i = 0; i < n; ++i)
                a[k][(size_t) i] = mono[(size_t) i] * (k == 0 ? 1.0f : -0.7f) + 0.01f * noise (rng);
            if (row.hostile == Hostile::nanInChannel && block == 500 && k == 1)
                a[k][0] = std::numeric_limits<float>::quiet_NaN();
            b[k] = a[k];
        }
        const bool active = row.inactiveEvery == 0 || block % row.inactiveEvery >= 4;
        float* x[2] = { a[0].data(), a[1].data() };
        float* y[2] = { b[0].data(), b[1].data() };
        const unsigned char* open = row.gated ? gate.data() : nullptr;
        const bool wasCutting = reference.appliedCutDb != 0.0f;
        band.run (mono.data(), open, x, row.chans, n, law, active);
        referenceRun (reference, mono.data(), open, y, row.chans, n, law, active);

        for (int k = 0; k < 2; ++k)
            ASSERT_EQ (std::memcmp (a[k].data(), b[k].data(), sizeof (float) * (size_t) n), 0)
                << "block " << block << " channel " << k << " n " << n;
        ASSERT_TRUE (sameBits (band.bandEnv, reference.bandEnv)) << "block " << block;
        ASSERT_TRUE (sameBits (band.levelEnv, reference.levelEnv)) << "block " << block;
        ASSERT_TRUE (sameBits (band.cutDb, reference.cutDb)) << "block " << block;
        ASSERT_TRUE (sameBits (band.appliedCutDb, reference.appliedCutDb)) << "block " << block;
        ASSERT_TRUE (sameSection (band.detector, reference.detector)) << "block " << block;
        ASSERT_TRUE (sameSection (band.cut[0], reference.cut[0])) << "block " << block;
        ASSERT_TRUE (sameSection (band.cut[1], reference.cut[1])) << "block " << block;
        if (reference.appliedCutDb != 0.0f)
            cutSamples += n;
        if (wasCutting && reference.appliedCutDb == 0.0f)
            ++flatReturns;
        position += n;
    }
    // The rows exercise what they are for: cuts applied and let go (none where the law allows none).
    if (row.maxCutDb > 0.0f && row.hostile != Hostile::nanInMono)
    {
        EXPECT_GT (cutSamples, 0);
        EXPECT_GT (flatReturns, 0);
    }
}

INSTANTIATE_TEST_SUITE_P (Rows, DynamicCutBandAgainstPerSampleMembers, ::testing::Values (
    BandCase { "StereoBlocks512", 2, 1000.0, 2.0, 4.0f, 1.0f, 6.0f, false, 0, { 512 }, Hostile::none },
    BandCase { "MonoOddBlocks", 1, 250.0, 4.0, 3.0f, 0.7f, 9.0f, false, 0, { 37, 1, 129, 1024 }, Hostile::none },
    BandCase { "GatedAndSwitchedOff", 2, 3000.0, 3.0, 6.0f, 1.5f, 12.0f, true, 9, { 256, 64, 7 }, Hostile::none },
    BandCase { "NoCutAllowed", 2, 500.0, 1.0, 4.0f, 1.0f, 0.0f, true, 0, { 512 }, Hostile::none },
    BandCase { "ThresholdNearTheLevel", 2, 120.0, 1.5, 0.5f, 2.0f, 6.0f, false, 5, { 300, 11 }, Hostile::none },
    BandCase { "SubnormalStretches", 2, 800.0, 2.0, 4.0f, 1.0f, 6.0f, true, 0, { 512, 33 }, Hostile::subnormal },
    BandCase { "LoudSamples", 2, 2000.0, 2.0, 5.0f, 1.0f, 18.0f, false, 0, { 480 }, Hostile::loud },
    BandCase { "NaNInDetectorInput", 2, 1000.0, 2.0, 4.0f, 1.0f, 6.0f, false, 0, { 512 }, Hostile::nanInMono },
    BandCase { "NaNInAChannel", 2, 1000.0, 2.0, 4.0f, 1.0f, 6.0f, false, 0, { 512 }, Hostile::nanInChannel }),
    [] (const auto& info) { return std::string (info.param.name); });

} // namespace
