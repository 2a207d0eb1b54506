// The dynamic cuts side by side against the loop they replaced: DynamicCutBand::run called for
// each band in turn (the single band's own loop, itself checked against its per-sample member
// form in DynamicCutBandTest). Every output sample and every band's state the same to the bit
// after every block, over the shared exactness material (silence, noise, a song with pauses,
// non-finite bursts, a subnormal tail) at 44.1, 48 and 96 kHz in blocks of 1, 32, 512 and 4096,
// for the two ways the engines use the cuts: the resonance tamer's slots (one law, a depth
// that moves and switches off, ten slots: groups of four, four and two) and the dynamic EQ's
// bands (a law per band, the gate opening and shutting, bands switched off and on: six, then
// five, then three running). The wide path and the SSE2 path both.

#include "dsp/DynamicCutLanes.h"

#include "support/ExactnessSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

namespace
{
using qvtest::exactness::Row;

template <typename T>
bool sameBits (const T& a, const T& b)
{
    return std::memcmp (&a, &b, sizeof (T)) == 0;
}

::testing::AssertionResult sameBand (const DynamicCutBand& a, const DynamicCutBand& b)
{
    const auto section = [] (const Biquad& x, const Biquad& y) {
        return sameBits (x.b0, y.b0) && sameBits (x.b1, y.b1) && sameBits (x.b2, y.b2) && sameBits (x.a1, y.a1)
            && sameBits (x.a2, y.a2) && sameBits (x.s1, y.s1) && sameBits (x.s2, y.s2);
    };
    if (! section (a.detector, b.detector))
        return ::testing::AssertionFailure() << "detector " << a.detector.s1 << " against " << b.detector.s1;
    for (int c = 0; c < 2; ++c)
        if (! section (a.cut[c], b.cut[c]))
            return ::testing::AssertionFailure() << "cut section " << c << ": b0 " << a.cut[c].b0 << " against " << b.cut[c].b0
                                                 << ", s1 " << a.cut[c].s1 << " against " << b.cut[c].s1;
    if (! sameBits (a.bandEnv, b.bandEnv) || ! sameBits (a.levelEnv, b.levelEnv))
        return ::testing::AssertionFailure() << "envelopes " << a.bandEnv << "/" << a.levelEnv << " against " << b.bandEnv << "/" << b.levelEnv;
    if (! sameBits (a.cutDb, b.cutDb) || ! sameBits (a.appliedCutDb, b.appliedCutDb))
        return ::testing::AssertionFailure() << "cut " << a.cutDb << "/" << a.appliedCutDb << " against " << b.cutDb << "/" << b.appliedCutDb;
    return ::testing::AssertionSuccess();
}

DynamicCutBand::Law lawOf (double rate, double attackMs, double releaseMs, float offsetDb, float scale, float maxCutDb)
{
    DynamicCutBand::Law law;
    law.attackCoeff = (float) (1.0 - std::exp (-1.0 / (attackMs * rate / 1000.0)));
    law.releaseCoeff = (float) (1.0 - std::exp (-1.0 / (releaseMs * rate / 1000.0)));
    law.cutSmoothCoeff = (float) (1.0 - std::exp (-1.0 / (0.01 * rate)));
    law.offsetDb = offsetDb;
    law.scale = scale;
    law.maxCutDb = maxCutDb;
    return law;
}

enum class Use { tamer, dynamicEq };

/** The bands of one use, designed for a rate, and their laws and switches for the block starting
    at `position` (they move as the engines' decisions move them). */
struct Bands
{
    Use use;
    double rate;
    std::vector<DynamicCutBand> bands;
    std::vector<DynamicCutBand::Law> laws;
    std::vector<bool> on;

    /** `slots`: how many of the tamer's ten slots are built (the dynamic EQ has its six). */
    Bands (Use u, double r, int slots = 10) : use (u), rate (r)
    {
        std::vector<double> freqs = use == Use::tamer
            ? std::vector<double> { 180.0, 420.0, 950.0, 2200.0, 3100.0, 4300.0, 5600.0, 7200.0, 9100.0, 12000.0 }
            : std::vector<double> { 90.0, 250.0, 600.0, 1800.0, 3500.0, 7000.0 };
        if (use == Use::tamer)
            freqs.resize ((size_t) slots);
        bands.resize (freqs.size());
        for (size_t k = 0; k < freqs.size(); ++k)
        {
            bands[k].clear();
            bands[k].design (std::min (freqs[k], 0.49 * rate), use == Use::tamer ? 4.0 : 1.4, rate);
        }
        laws.resize (freqs.size());
        on.resize (freqs.size());
    }

    void decide (long position)
    {
        const long step = (long) (0.3 * rate);
        const long phase = position / step;
        for (size_t k = 0; k < bands.size(); ++k)
            if (use == Use::tamer)
            {
                // One depth and threshold for every slot: 0.6 at -8 dB, 0.9 at -20 dB (noise cuts
                // too), then off (the cuts glide back), in turn.
                const float depth = phase % 3 == 0 ? 0.6f : phase % 3 == 1 ? 0.9f : 0.0f;
                laws[k] = lawOf (rate, 5.0, 50.0, phase % 3 == 1 ? 20.0f : 8.0f, depth, 6.0f);
                on[k] = depth > 0.001f;
            }
            else
            {
                laws[k] = lawOf (rate, 2.0 + 3.0 * (double) k, 60.0 + 25.0 * (double) k, (phase % 2 == 0 ? 7.0f : 16.0f) + 0.5f * (float) k, 1.0f,
                                 k == 2 ? 0.0f : 4.0f + (float) k);
                // Six bands on, then the last switched off, then the last three.
                on[k] = phase % 3 == 0 || (phase % 3 == 1 && k < 5) || (phase % 3 == 2 && k < 3);
            }
    }
};

/** Runs the bands that run (on, or still cutting) one after another with DynamicCutBand::run, or
    side by side with the lanes (`wide` picks the entry). */
void runBands (Bands& b, bool lanes, bool wide, const float* mono, const unsigned char* gate, float* const* ch, int chans, int n,
               std::vector<float>& scratch)
{
    std::vector<DynamicCutBand*> running;
    std::vector<DynamicCutBand::Law> laws;
    bool flags[16] {};
    for (size_t k = 0; k < b.bands.size(); ++k)
        if (b.on[k] || b.bands[k].isCutting())
        {
            flags[running.size()] = b.on[k];
            running.push_back (&b.bands[k]);
            laws.push_back (b.laws[k]);
        }
    if (! lanes)
    {
        for (size_t k = 0; k < running.size(); ++k)
            running[k]->run (mono, gate, ch, chans, n, laws[k], flags[k]);
        return;
    }
    scratch.resize ((size_t) DynamicCutLanes::scratchFloatsFor (n));
    if (wide)
        DynamicCutLanes::run (running.data(), laws.data(), flags, (int) running.size(), mono, gate, ch, chans, n, scratch.data());
    else
        DynamicCutLanes::runNarrow (running.data(), laws.data(), flags, (int) running.size(), mono, gate, ch, chans, n, scratch.data());
}

class DynamicCutLanesSideBySide : public ::testing::TestWithParam<Row> {};

void checkUse (const Row& row, Use use, bool wide, int slots = 10)
{
    const auto input = qvtest::exactness::signal (row.kind, row.rate, 1.0);
    const int frames = (int) input[0].size();
    // Two channels, one, and a channel count that changes every few blocks (a missing second
    // channel keeps its section's memories as the single band leaves them).
    for (const int layout : { 2, 1, 0 })
    {
        Bands tested (use, row.rate, slots), reference (use, row.rate, slots);
        qvtest::exactness::Twin twin;
        std::vector<float> monoA, monoB, scratch;
        std::vector<unsigned char> gate;
        long cutSamples = 0;
        for (int at = 0; at < frames; at += row.block)
        {
            const int n = std::min (row.block, frames - at);
            const int chans = layout > 0 ? layout : 1 + (at / row.block / 3 + at / 7919) % 2;
            twin.take (input, at, n);
            tested.decide (at);
            reference.decide (at);
            monoA.resize ((size_t) n);
            monoB.resize ((size_t) n);
            gate.resize ((size_t) n);
            juce::dsp::AudioBlock<float> a (twin.tested(), (size_t) chans, (size_t) n), b (twin.reference(), (size_t) chans, (size_t) n);
            float* chA[2];
            float* chB[2];
            DynamicCutBand::takeInput (a, monoA.data(), chA);
            DynamicCutBand::takeInput (b, monoB.data(), chB);
            for (int i = 0; i < n; ++i)
                gate[(size_t) i] = (unsigned char) (((at + i) / 2001) % 5 != 4 ? 1 : 0);
            const unsigned char* open = use == Use::dynamicEq ? gate.data() : nullptr;
            runBands (tested, true, wide, monoA.data(), open, chA, chans, n, scratch);
            runBands (reference, false, wide, monoB.data(), open, chB, chans, n, scratch);
            ASSERT_TRUE (twin.same (chans)) << "block at " << at << ", " << chans << " channel(s)";
            for (size_t k = 0; k < tested.bands.size(); ++k)
            {
                ASSERT_TRUE (sameBand (tested.bands[k], reference.bands[k])) << "band " << k << " after the block at " << at;
                if (reference.bands[k].appliedCutDb != 0.0f || reference.bands[k].cutDb > 0.03f)
                    cutSamples += n;
            }
        }
        // The rows with sound in them cut somewhere (the check compares cuts, not only flat bands).
        if (row.kind != qvtest::exactness::Kind::silence)
        {
            EXPECT_GT (cutSamples, 0) << "layout " << layout << ", " << slots << " slot(s)";
        }
    }
}

TEST_P (DynamicCutLanesSideBySide, TamerSlotsSameBitsAsOneAfterAnother)
{
    checkUse (GetParam(), Use::tamer, true);
}

TEST_P (DynamicCutLanesSideBySide, DynamicEqBandsSameBitsAsOneAfterAnother)
{
    checkUse (GetParam(), Use::dynamicEq, true);
}

TEST_P (DynamicCutLanesSideBySide, NarrowPathSameBitsAsOneAfterAnother)
{
    checkUse (GetParam(), Use::tamer, false);
    checkUse (GetParam(), Use::dynamicEq, false);
}

INSTANTIATE_TEST_SUITE_P (Table, DynamicCutLanesSideBySide, ::testing::ValuesIn (qvtest::exactness::rows()), qvtest::exactness::RowName {});

// Up to eight bands share a group and four take a narrower one: every count from one band to
// nine (a full group of eight and one left over) against the single bands, both entries.
TEST (DynamicCutLanes, EveryCountOfBandsSameBitsAsOneAfterAnother)
{
    for (const Row row : { Row { qvtest::exactness::Kind::song, 44100.0, 512 }, Row { qvtest::exactness::Kind::song, 96000.0, 32 } })
        for (int slots = 1; slots <= 9; ++slots)
            for (const bool wide : { true, false })
            {
                SCOPED_TRACE (qvtest::exactness::nameOf (row) + ", " + std::to_string (slots) + " slot(s), " + (wide ? "wide" : "narrow"));
                checkUse (row, Use::tamer, wide, slots);
            }
}

} // namespace

// Where the lanes take the deepest cut without the logarithm: from DynamicCutLanes::deepestFrom
// on, the single band's law (the library's log10f, the law's float operations, the clamp) gives
// the deepest cut at every float ratio (all of them over the first two octaves, where the margin
// is thinnest; every 97th beyond, up to 2^64), a little below it does not (the shortcut is not
// vacuous), and a law that never reaches its deepest cut within ±200 dB takes no shortcut.
struct ClampLaw
{
    const char* name;
    float offsetDb, scale, maxCutDb;
};

class DynamicCutLanesDeepestFrom : public ::testing::TestWithParam<ClampLaw> {};

float singleBandTarget (float ratio, const ClampLaw& c)
{
    return std::min ((20.0f * std::log10 (ratio) + c.offsetDb) * c.scale, std::max (c.maxCutDb, 0.0f));
}

TEST_P (DynamicCutLanesDeepestFrom, TheLawGivesTheDeepestCutFromThereOn)
{
    const ClampLaw c = GetParam();
    DynamicCutBand::Law law;
    law.offsetDb = c.offsetDb;
    law.scale = c.scale;
    law.maxCutDb = c.maxCutDb;
    const float from = DynamicCutLanes::deepestFrom (law);
    ASSERT_TRUE (std::isfinite (from));
    const float deepest = std::max (c.maxCutDb, 0.0f);
    long wrong = 0;
    float firstWrong = 0.0f;
    const float dense = from * 4.0f;
    for (float r = from; r <= dense; r = std::nextafter (r, INFINITY))
        if (singleBandTarget (r, c) != deepest && wrong++ == 0)
            firstWrong = r;
    std::uint32_t bits;
    std::memcpy (&bits, &dense, sizeof bits);
    for (float r = dense; r < 1.8446744e19f; bits += 97, std::memcpy (&r, &bits, sizeof r))
        if (singleBandTarget (r, c) != deepest && wrong++ == 0)
            firstWrong = r;
    EXPECT_EQ (wrong, 0) << "first at ratio " << firstWrong << " (from " << from << ")";
    EXPECT_LT (singleBandTarget (from / 1.01f, c), deepest) << "from " << from;
}

INSTANTIATE_TEST_SUITE_P (Laws, DynamicCutLanesDeepestFrom, ::testing::Values (
    ClampLaw { "TamerDefault", 8.0f, 0.6f, 6.0f },
    ClampLaw { "TamerFullDepth", 8.0f, 1.0f, 6.0f },
    ClampLaw { "TamerShallow", 8.0f, 0.05f, 6.0f },
    ClampLaw { "TamerLowThreshold", 20.0f, 0.9f, 6.0f },
    ClampLaw { "DynamicEqBand", -7.5f, 1.0f, 5.0f },
    ClampLaw { "DynamicEqDeep", -16.0f, 1.0f, 12.0f },
    ClampLaw { "NoCutAllowed", -3.0f, 1.0f, 0.0f },
    ClampLaw { "NegativeMaxCut", 8.0f, 0.5f, -2.0f },
    ClampLaw { "FarFromTheThreshold", -150.0f, 1.0f, 40.0f }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (DynamicCutLanes, LawsThatNeverCutTheirDeepestTakeNoShortcut)
{
    for (const auto& [offset, scale, maxCut] : { std::tuple { 8.0f, 0.0f, 6.0f }, std::tuple { 8.0f, -1.0f, 6.0f },
                                                 std::tuple { 8.0f, 0.001f, 6.0f }, std::tuple { std::nanf (""), 1.0f, 6.0f },
                                                 std::tuple { 8.0f, std::nanf (""), 6.0f }, std::tuple { -250.0f, 1.0f, 6.0f } })
    {
        DynamicCutBand::Law law;
        law.offsetDb = offset;
        law.scale = scale;
        law.maxCutDb = maxCut;
        EXPECT_EQ (DynamicCutLanes::deepestFrom (law), INFINITY) << offset << ", " << scale << ", " << maxCut;
    }
}
