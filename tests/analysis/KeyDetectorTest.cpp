#include "analysis/KeyDetector.h"
#include "analysis/PartKeyDetector.h"
#include "support/DecisionTickModel.h"
#include "support/DetectionSignals.h"
#include "support/Signals.h"
#include "support/SongRenderer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

using tandel::analysis::KeyDetector;
using tandel::analysis::KeyResult;
namespace det = qvtest::detection;

namespace
{
    constexpr double kRate = 48000.0;
    constexpr std::size_t kBlock = 8192;
    const char* const kNames[12] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };

    std::string keyName (int tonic, bool minor)
    {
        return std::string (kNames[((tonic % 12) + 12) % 12]) + (minor ? " minor" : " major");
    }

    /** Feeds `x` to a fresh detector in consecutive whole blocks of `block` samples. */
    KeyDetector feedBlocks (const std::vector<float>& x, std::size_t block = kBlock, double rate = kRate)
    {
        KeyDetector d;
        for (std::size_t start = 0; start + block <= x.size(); start += block)
            d.accumulate (x.data() + start, (int) block, rate);
        return d;
    }

    std::array<double, 12> chromaOf (std::initializer_list<int> classes)
    {
        std::array<double, 12> c {};
        for (int pc : classes)
            c[(size_t) pc] = 1.0;
        return c;
    }

    /** A small linear congruential generator of uniform values in [0, 1), for random trials
        that come out the same on every run. */
    struct Uniform
    {
        std::uint32_t state;
        double operator()()
        {
            state = state * 1664525u + 1013904223u;
            return (double) (state >> 8) / 16777216.0;
        }
    };

    /** Naive Pearson correlation, written independently of the detector's. */
    double pearson (const std::array<double, 12>& a, const std::array<double, 12>& b)
    {
        double ma = 0, mb = 0;
        for (int i = 0; i < 12; ++i)
        {
            ma += a[(size_t) i] / 12.0;
            mb += b[(size_t) i] / 12.0;
        }
        double sab = 0, saa = 0, sbb = 0;
        for (int i = 0; i < 12; ++i)
        {
            sab += (a[(size_t) i] - ma) * (b[(size_t) i] - mb);
            saa += (a[(size_t) i] - ma) * (a[(size_t) i] - ma);
            sbb += (b[(size_t) i] - mb) * (b[(size_t) i] - mb);
        }
        return sab / std::sqrt (saa * sbb);
    }
}

//==============================================================================
// Real material in all 24 keys: a cadence of triads, and the cadence followed by the scale up
// and down. (The scale alone is too weakly tonal for the profiles: it is only measured, in the
// detection benchmark.)

struct KeyCase
{
    int tonic;
    bool minor;
    bool withScale; // the cadence followed by the scale when true, the cadence alone otherwise
};

void PrintTo (const KeyCase& c, std::ostream* os)
{
    *os << keyName (c.tonic, c.minor) << (c.withScale ? " triads and scale" : " triads");
}

class KeyMaterial : public ::testing::TestWithParam<KeyCase>
{
};

TEST_P (KeyMaterial, FindsTheKeyAndItsScale)
{
    const auto c = GetParam();
    auto x = det::cadence (c.tonic, c.minor, kRate, kBlock);
    if (c.withScale)
    {
        const auto scale = det::scaleUpAndDown (c.tonic, c.minor, kRate, kBlock);
        x.insert (x.end(), scale.begin(), scale.end());
    }
    const auto d = feedBlocks (x);
    EXPECT_EQ (d.frames, (int) (x.size() / kBlock));

    const auto r = KeyDetector::estimateFromChroma (d.chroma);
    ASSERT_TRUE (r.valid);
    EXPECT_EQ (keyName (r.tonic, r.minor), keyName (c.tonic, c.minor));
    EXPECT_GT (r.confidence, 0.0);

    int expectedMask = 0;
    for (int step : det::scaleSteps (c.minor))
        expectedMask |= 1 << ((c.tonic + step) % 12);
    EXPECT_EQ (r.scaleMask(), expectedMask);
}

static std::vector<KeyCase> allKeys()
{
    std::vector<KeyCase> cases;
    for (int withScale = 0; withScale < 2; ++withScale)
        for (int minor = 0; minor < 2; ++minor)
            for (int tonic = 0; tonic < 12; ++tonic)
                cases.push_back ({ tonic, minor != 0, withScale != 0 });
    return cases;
}

INSTANTIATE_TEST_SUITE_P (AllKeys, KeyMaterial, ::testing::ValuesIn (allKeys()));

//==============================================================================

TEST (KeyDetector, ShortAndSilentBlocksLeaveItUnchanged)
{
    const auto tone = qvtest::sine (440.0, kRate, 1000);
    const std::vector<float> silence (8192, 0.0f);
    KeyDetector d;
    d.accumulate (tone.data(), 1000, kRate);
    d.accumulate (silence.data(), 8192, kRate);
    d.accumulate (nullptr, 8192, kRate);
    d.accumulate (tone.data(), -5, kRate);
    EXPECT_EQ (d.frames, 0);
    for (double c : d.chroma)
        EXPECT_EQ (c, 0.0);
}

TEST (KeyDetector, NoUsableSampleRateLeavesItUnchanged)
{
    const auto tone = qvtest::sine (440.0, kRate, 4096);
    for (double rate : { 0.0, -48000.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity() })
    {
        KeyDetector d;
        d.accumulate (tone.data(), 4096, rate);
        EXPECT_EQ (d.frames, 0) << rate;
    }
}

TEST (KeyDetector, SineLandsInItsPitchClassAndEveryBlockCountsOnce)
{
    // 440 Hz is A (9); a quiet block and a loud one contribute one unit each.
    const auto loud = qvtest::sine (440.0, kRate, kBlock, 0.9);
    const auto quiet = qvtest::sine (440.0, kRate, kBlock, 0.01);
    KeyDetector d;
    d.accumulate (loud.data(), (int) kBlock, kRate);
    d.accumulate (quiet.data(), (int) kBlock, kRate);
    EXPECT_EQ (d.frames, 2);
    double sum = 0.0;
    for (double c : d.chroma)
        sum += c;
    EXPECT_NEAR (sum, 2.0, 1e-9);
    EXPECT_GT (d.chroma[9], 1.9);
}

TEST (KeyDetector, UsesTheLargestPowerOfTwoAtMost16384)
{
    // 3000 samples analyse the first 2048; the tail beyond them must not matter.
    auto x = qvtest::sine (261.63, kRate, 3000, 0.5);
    KeyDetector a;
    a.accumulate (x.data(), 3000, kRate);
    for (std::size_t i = 2048; i < x.size(); ++i)
        x[i] = (float) (0.9 * std::sin (2.0 * M_PI * 370.0 * (double) i / kRate));
    KeyDetector b;
    b.accumulate (x.data(), 3000, kRate);
    ASSERT_EQ (a.frames, 1);
    EXPECT_EQ (a.chroma, b.chroma);
    EXPECT_GT (a.chroma[0], 0.9); // C4

    // 40000 samples analyse the first 16384 ...
    static_assert (KeyDetector::maxFrameSamples == 16384);
    auto y = qvtest::sine (261.63, kRate, 40000, 0.5);
    KeyDetector c;
    c.accumulate (y.data(), 40000, kRate);
    for (std::size_t i = 16384; i < y.size(); ++i)
        y[i] = 0.0f;
    KeyDetector e;
    e.accumulate (y.data(), 40000, kRate);
    EXPECT_EQ (c.chroma, e.chroma);
    // ... and not only the first 8192.
    for (std::size_t i = 8192; i < 16384; ++i)
        y[i] = (float) (0.5 * std::sin (2.0 * M_PI * 370.0 * (double) i / kRate));
    KeyDetector f;
    f.accumulate (y.data(), 40000, kRate);
    EXPECT_NE (c.chroma, f.chroma);
}

TEST (KeyDetector, ResolvesNeighbouringSemitonesInTheBass)
{
    // A bass note with six harmonics, E1 to C#2, in the tick's frame at 48 kHz: its own pitch
    // class is the strongest and its neighbours get almost nothing. With 4096-sample frames
    // (11.7 Hz bins) the second harmonics of neighbouring notes share bins: F1 came out as E.
    for (int midi : { 28, 29, 33, 34, 36, 37 })
    {
        std::vector<float> x ((std::size_t) KeyDetector::tickFrameSamples, 0.0f);
        det::addNote (x, 0, x.size(), det::midiHz (midi), kRate, 0.5);
        KeyDetector d;
        d.accumulate (x.data(), (int) x.size(), kRate);
        ASSERT_EQ (d.frames, 1);
        const int root = midi % 12;
        int strongest = 0;
        for (int pc = 1; pc < 12; ++pc)
            if (d.chroma[(size_t) pc] > d.chroma[(size_t) strongest])
                strongest = pc;
        EXPECT_EQ (strongest, root) << "MIDI " << midi;
        EXPECT_LT (d.chroma[(size_t) (root + 1) % 12], 0.1) << "MIDI " << midi;
        EXPECT_LT (d.chroma[(size_t) (root + 11) % 12], 0.1) << "MIDI " << midi;
    }
}

TEST (KeyDetector, OnlyPeaksBetween27_5And2000HzCount)
{
    // A loud 20 Hz or 3 kHz tone beside a quiet A4 (28 dB down): only the A counts.
    for (double f : { 20.0, 3000.0 })
    {
        std::vector<float> x (kBlock);
        for (std::size_t i = 0; i < kBlock; ++i)
            x[i] = (float) (0.5 * std::sin (2.0 * M_PI * f * (double) i / kRate)
                            + 0.02 * std::sin (2.0 * M_PI * 440.0 * (double) i / kRate));
        KeyDetector d;
        d.accumulate (x.data(), (int) kBlock, kRate);
        EXPECT_GT (d.chroma[9], 0.95) << f;
    }
}

TEST (KeyDetector, NotesBelow55HzFadeIn)
{
    // Equal sines on the centres of bins 12 (35.16 Hz, C#1) and 134 (392.58 Hz, G4) of the tick's
    // 16384-point frame: the C# is weighted by (35.16 - 27.5) / 27.5 = 0.278.
    constexpr int n = KeyDetector::tickFrameSamples;
    const double low = 12.0 * kRate / n, high = 134.0 * kRate / n;
    std::vector<float> x ((std::size_t) n);
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = (float) (0.5 * std::sin (2.0 * M_PI * low * (double) i / kRate)
                        + 0.5 * std::sin (2.0 * M_PI * high * (double) i / kRate));
    KeyDetector d;
    d.accumulate (x.data(), n, kRate);
    EXPECT_NEAR (d.chroma[1] / d.chroma[7], (low - KeyDetector::lowestHz) / (KeyDetector::fullWeightHz - KeyDetector::lowestHz), 0.005);
}

TEST (KeyDetector, AnyBlockAddsOneUnitOrNothing)
{
    // Seeded random blocks (noise, tones, silence, huge and tiny levels) at random lengths and
    // rates: a block adds exactly one unit of chroma, all of it finite and non-negative, or
    // leaves the detector unchanged.
    std::uint32_t state = 777u;
    const auto next = [&state]
    {
        state = state * 1664525u + 1013904223u;
        return (double) (state >> 8) / 16777216.0;
    };
    KeyDetector d;
    for (int trial = 0; trial < 60; ++trial)
    {
        const int count = 900 + (int) (next() * 20000);
        const double rate = next() < 0.1 ? 0.0 : 8000.0 + next() * 184000.0;
        const double level = std::pow (10.0, -12.0 + 16.0 * next());
        const double freq = 20.0 + next() * 4000.0;
        const double noise = next();
        std::vector<float> x ((std::size_t) count);
        for (int i = 0; i < count; ++i)
            x[(size_t) i] = (float) (level * ((1.0 - noise) * std::sin (2.0 * M_PI * freq * i / 48000.0) + noise * (2.0 * next() - 1.0)));
        const auto before = d;
        d.accumulate (x.data(), count, rate);
        double added = 0.0;
        for (size_t i = 0; i < 12; ++i)
        {
            ASSERT_TRUE (std::isfinite (d.chroma[i])) << trial;
            EXPECT_GE (d.chroma[i] - before.chroma[i], -1e-12) << trial;
            added += d.chroma[i] - before.chroma[i];
        }
        if (d.frames == before.frames)
            EXPECT_EQ (added, 0.0) << trial;
        else
            EXPECT_NEAR (added, 1.0, 1e-9) << trial;
    }
    EXPECT_GT (d.frames, 30);
}

TEST (KeyDetector, NonFiniteSamplesCountAsSilence)
{
    auto x = det::cadence (0, false, kRate, kBlock);
    auto reference = x;
    x[100] = std::numeric_limits<float>::quiet_NaN();
    x[9000] = std::numeric_limits<float>::infinity();
    reference[100] = 0.0f;
    reference[9000] = 0.0f;
    const auto d = feedBlocks (x);
    const auto r = feedBlocks (reference);
    EXPECT_EQ (d.frames, 4);
    EXPECT_EQ (d.chroma, r.chroma);
}

//==============================================================================

TEST (KeyEstimate, CMajorTriadChroma)
{
    const auto r = KeyDetector::estimateFromChroma (chromaOf ({ 0, 4, 7 }));
    EXPECT_TRUE (r.valid);
    EXPECT_EQ (r.tonic, 0);
    EXPECT_FALSE (r.minor);
    EXPECT_GT (r.confidence, 0.0);
    EXPECT_EQ (r.scaleMask(), 0xAB5);
}

TEST (KeyEstimate, AMinorMaterial)
{
    const auto d = feedBlocks (det::cadence (9, true, kRate, kBlock));
    const auto r = KeyDetector::estimateFromChroma (d.chroma);
    ASSERT_TRUE (r.valid);
    EXPECT_EQ (r.tonic, 9);
    EXPECT_TRUE (r.minor);
    const bool expected[12] = { true, false, true, false, true, true, false, true, false, true, false, true };
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ (r.inScale[(size_t) i], expected[i]) << i;
}

TEST (KeyEstimate, NoVoteGivesTheDefaultResult)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    std::array<double, 12> withNan = chromaOf ({ 0, 4, 7 });
    withNan[3] = nan;
    std::array<double, 12> withInf = chromaOf ({ 0, 4, 7 });
    withInf[5] = inf;
    std::array<double, 12> tiny {};
    tiny[0] = 5e-10;

    for (const auto& chroma : { std::array<double, 12> {}, withNan, withInf, tiny })
    {
        const auto r = KeyDetector::estimateFromChroma (chroma);
        EXPECT_FALSE (r.valid);
        EXPECT_EQ (r.tonic, 0);
        EXPECT_FALSE (r.minor);
        EXPECT_EQ (r.confidence, 0.0);
        EXPECT_EQ (r.scaleMask(), 0);
    }
    EXPECT_EQ (KeyResult {}.scaleMask(), 0);
}

// The key note's name as files and reports write it: sharps, never flats, and nothing for a
// pitch class outside 0..11.
TEST (KeyEstimate, RootNamesAreTheTwelveSharpNames)
{
    const char* const expected[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    for (int tonic = -1; tonic <= 12; ++tonic)
    {
        KeyResult r;
        r.tonic = tonic;
        EXPECT_STREQ (r.rootName(), tonic >= 0 && tonic < 12 ? expected[tonic] : "") << tonic;
    }
}

TEST (KeyEstimate, LevelDoesNotMatterOnlyTheShape)
{
    const auto base = chromaOf ({ 2, 6, 9, 1 }); // D major with its leading tone
    std::array<double, 12> scaled {};
    for (size_t i = 0; i < 12; ++i)
        scaled[i] = base[i] * 1000.0;
    const auto a = KeyDetector::estimateFromChroma (base);
    const auto b = KeyDetector::estimateFromChroma (scaled);
    EXPECT_EQ (a.tonic, b.tonic);
    EXPECT_EQ (a.minor, b.minor);
    EXPECT_NEAR (a.confidence, b.confidence, 1e-12);
}

TEST (KeyEstimate, FlatChromaTiesToCMajorWithNoConfidence)
{
    std::array<double, 12> flat;
    flat.fill (1.0);
    const auto r = KeyDetector::estimateFromChroma (flat);
    EXPECT_TRUE (r.valid);
    EXPECT_EQ (r.tonic, 0);
    EXPECT_FALSE (r.minor);
    EXPECT_EQ (r.confidence, 0.0);
}

TEST (KeyEstimate, EveryRotatedProfileIsItsOwnKey)
{
    // A chroma equal to a rotated profile correlates perfectly with exactly that key.
    for (int minor = 0; minor < 2; ++minor)
        for (int tonic = 0; tonic < 12; ++tonic)
        {
            const auto& profile = minor ? KeyDetector::minorProfile : KeyDetector::majorProfile;
            std::array<double, 12> chroma {};
            for (int k = 0; k < 12; ++k)
                chroma[(size_t) ((k + tonic) % 12)] = profile[(size_t) k];
            const auto r = KeyDetector::estimateFromChroma (chroma);
            EXPECT_EQ (keyName (r.tonic, r.minor), keyName (tonic, minor != 0));
            EXPECT_NEAR (KeyDetector::corr (chroma, profile, tonic), 1.0, 1e-9);
        }
}

TEST (KeyCorr, MatchesANaivePearsonForEveryRotation)
{
    const std::array<double, 12> chroma { 0.3, 0.01, 0.12, 0.02, 0.2, 0.05, 0.0, 0.25, 0.03, 0.1, 0.0, 0.08 };
    for (int r = -13; r <= 25; ++r)
    {
        std::array<double, 12> rotated {};
        for (int k = 0; k < 12; ++k)
            rotated[(size_t) k] = chroma[(size_t) ((((k + r) % 12) + 12) % 12)];
        EXPECT_NEAR (KeyDetector::corr (chroma, KeyDetector::majorProfile, r),
                     pearson (rotated, KeyDetector::majorProfile), 1e-9) << r;
    }
    // A constant series has no variance: the small term in the denominator keeps it at 0.
    std::array<double, 12> flat;
    flat.fill (0.5);
    EXPECT_EQ (KeyDetector::corr (flat, KeyDetector::minorProfile, 3), 0.0);
}

//==============================================================================
// Upper partials count with their note. As pitches of their own, the third and sixth harmonics
// add the note's fifth and the fifth harmonic its major third: a single note with eight
// harmonics at 1/h put only 59 % of its weight in its own pitch class.

struct PartialCase
{
    const char* label;
    std::vector<int> notes;  ///< MIDI notes sounding together
    double rate;
    double leastShare;       ///< of the block's weight in the notes' own classes (59 % for one note before)
};

void PrintTo (const PartialCase& c, std::ostream* os) { *os << c.label << " at " << c.rate; }

class KeyPartials : public ::testing::TestWithParam<PartialCase>
{
};

TEST_P (KeyPartials, AHarmonicNoteCountsForItsOwnPitchClass)
{
    const auto& c = GetParam();
    constexpr std::size_t n = 16384;
    std::vector<float> x (n, 0.0f);
    for (int note : c.notes)
    {
        const double f0 = det::midiHz (note);
        for (int h = 1; h <= 8; ++h)
            for (std::size_t i = 0; i < n; ++i)
                x[i] += (float) (0.1 / h * std::sin (2.0 * M_PI * h * f0 * (double) i / c.rate + 0.7 * h));
    }
    KeyDetector d;
    d.accumulate (x.data(), (int) n, c.rate);
    ASSERT_EQ (d.frames, 1);
    double own = 0.0;
    for (int note : c.notes)
    {
        bool counted = false; // a class shared by two notes counts once
        for (int other : c.notes)
            if (other < note && other % 12 == note % 12)
                counted = true;
        if (! counted)
            own += d.chroma[(size_t) (note % 12)];
    }
    EXPECT_GT (own, c.leastShare) << c.label;
}

INSTANTIATE_TEST_SUITE_P (Notes, KeyPartials, ::testing::Values (
    PartialCase { "E1 bass", { 28 }, 48000.0, 0.9 },
    PartialCase { "C2 bass", { 36 }, 44100.0, 0.9 },
    PartialCase { "A2", { 45 }, 48000.0, 0.9 },
    PartialCase { "A3", { 57 }, 44100.0, 0.9 },
    PartialCase { "E4", { 64 }, 48000.0, 0.9 },
    PartialCase { "C major triad from C4", { 60, 64, 67 }, 48000.0, 0.9 },
    // The root's partials meet the chord's own notes here (its third harmonic is the E).
    PartialCase { "A minor triad over its root A2", { 45, 57, 60, 64 }, 44100.0, 0.85 }));

//==============================================================================
// A key and its relative share their scale; the opening chooses between them and never moves
// the answer to another scale.

/** Pitch classes of the triads of a progression, each counted once per chord. */
std::array<double, 12> triadsChroma (std::initializer_list<std::array<int, 3>> triads)
{
    std::array<double, 12> c {};
    for (const auto& t : triads)
        for (int pc : t)
            c[(size_t) (pc % 12)] += 1.0;
    return c;
}

TEST (KeyEstimate, AKeyThatLeavesASoundingNoteOutLoses)
{
    // Triads a bar each. By the profiles alone the first is D major (0.823 against G major's
    // 0.807), though C sounds and D major has C sharp; the second is E major (0.877 against
    // 0.846), though D sounds and E major has D sharp.
    const auto gMajor = KeyDetector::estimateFromChroma (triadsChroma ({ { 7, 11, 14 }, { 11, 14, 18 }, { 0, 4, 7 }, { 2, 6, 9 } }));
    EXPECT_EQ (keyName (gMajor.tonic, gMajor.minor), "G major"); // I iii IV V
    const auto aMajor = KeyDetector::estimateFromChroma (triadsChroma ({ { 9, 13, 16 }, { 11, 14, 18 }, { 4, 8, 11 }, { 9, 13, 16 } }));
    EXPECT_EQ (keyName (aMajor.tonic, aMajor.minor), "A major"); // I ii V I
    // A minor's dominant brings its raised seventh (G sharp): no note outside A minor.
    const auto aMinor = KeyDetector::estimateFromChroma (triadsChroma ({ { 9, 12, 16 }, { 2, 5, 9 }, { 4, 8, 11 }, { 9, 12, 16 } }));
    EXPECT_EQ (keyName (aMinor.tonic, aMinor.minor), "A minor"); // i iv V i
}

TEST (KeyEstimate, TheOpeningChoosesBetweenAKeyAndItsRelative)
{
    // A minor, F, C and G, a bar each: the same notes as C major's vi IV I V.
    const auto loop = triadsChroma ({ { 9, 12, 16 }, { 5, 9, 12 }, { 0, 4, 7 }, { 7, 11, 14 } });
    const auto aMinor = KeyDetector::estimateFromChroma (loop, chromaOf ({ 9, 0, 4 }));
    const auto cMajor = KeyDetector::estimateFromChroma (loop, chromaOf ({ 0, 4, 7 }));
    EXPECT_EQ (keyName (aMinor.tonic, aMinor.minor), "A minor");
    EXPECT_EQ (keyName (cMajor.tonic, cMajor.minor), "C major");
    EXPECT_EQ (aMinor.scaleMask(), 0xAB5);
    EXPECT_EQ (cMajor.scaleMask(), 0xAB5);
    // The relative is no rival: both answers are as sure of the scale.
    EXPECT_GT (aMinor.confidence, 0.1);
    EXPECT_NEAR (aMinor.confidence + KeyDetector::corr (loop, KeyDetector::majorProfile, 0),
                 cMajor.confidence + KeyDetector::corr (loop, KeyDetector::minorProfile, 9), 1e-9);

    // A clear C major (I IV V I) stays C major even when listening began on its vi chord.
    const auto cadence = triadsChroma ({ { 0, 4, 7 }, { 5, 9, 12 }, { 7, 11, 14 }, { 0, 4, 7 } });
    const auto r = KeyDetector::estimateFromChroma (cadence, chromaOf ({ 9, 0, 4 }));
    EXPECT_EQ (keyName (r.tonic, r.minor), "C major");
}

TEST (KeyEstimate, TheOpeningNeverChangesTheScaleAndABrokenOneCountsAsNone)
{
    Uniform uniform { 12345u };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (int trial = 0; trial < 2000; ++trial)
    {
        std::array<double, 12> chroma {}, opening {};
        for (size_t i = 0; i < 12; ++i)
        {
            chroma[i] = uniform() < 0.4 ? 0.0 : uniform();
            opening[i] = uniform() < 0.6 ? 0.0 : uniform();
        }
        const auto plain = KeyDetector::estimateFromChroma (chroma);
        const auto withOpening = KeyDetector::estimateFromChroma (chroma, opening);
        ASSERT_EQ (plain.valid, withOpening.valid) << trial;
        EXPECT_EQ (plain.scaleMask(), withOpening.scaleMask()) << trial;
        EXPECT_GE (withOpening.confidence, 0.0) << trial;
        EXPECT_LE (withOpening.confidence, 2.0) << trial;

        auto broken = opening;
        broken[(size_t) (trial % 12)] = trial % 2 == 0 ? nan : -1.0;
        const auto r = KeyDetector::estimateFromChroma (chroma, broken);
        EXPECT_EQ (r.tonic, plain.tonic) << trial;
        EXPECT_EQ (r.minor, plain.minor) << trial;
        EXPECT_EQ (r.confidence, plain.confidence) << trial;
    }
}

TEST (KeyDetector, TheOpeningHoldsTheBlocksOfTheFirstSecond)
{
    // 0.34 s blocks: the first three begin within the first second; the fourth, of another
    // key, is no longer part of the opening.
    const auto c = det::cadence (0, false, kRate, 16384);
    const auto a = det::cadence (9, true, kRate, 16384);
    KeyDetector d;
    for (int b = 0; b < 3; ++b)
        d.accumulate (c.data(), 16384, kRate);
    const auto openingAfterThree = d.openingChroma;
    for (int b = 0; b < 4; ++b)
        d.accumulate (a.data() + (size_t) b * 16384, 16384, kRate);
    EXPECT_EQ (d.frames, 7);
    EXPECT_EQ (d.openingChroma, openingAfterThree);
    EXPECT_NEAR (d.openingHeardSec, 3 * 16384 / kRate, 1e-9);
    double sum = 0.0;
    for (double v : d.openingChroma)
        sum += v;
    EXPECT_NEAR (sum, 3.0, 1e-9);
}

//==============================================================================
// Chords over time: the triad of a block, the cadences a sequence of them makes, and how the
// cadences choose between a key and its relative.

TEST (KeyChords, EveryTriadIsFoundAndNothingThatIsNoTriad)
{
    for (int root = 0; root < 12; ++root)
        for (int minor = 0; minor < 2; ++minor)
        {
            auto block = chromaOf ({ root, (root + (minor != 0 ? 3 : 4)) % 12, (root + 7) % 12 });
            EXPECT_EQ (KeyDetector::triadOf (block), 2 * root + minor) << keyName (root, minor != 0);
            // With its root doubled in the bass and a passing note, as a band plays it.
            block[(size_t) root] += 1.0;
            block[(size_t) ((root + 2) % 12)] += 0.3;
            EXPECT_EQ (KeyDetector::triadOf (block), 2 * root + minor) << keyName (root, minor != 0) << " with a bass";
        }

    const double nan = std::numeric_limits<double>::quiet_NaN();
    auto withNan = chromaOf ({ 0, 4, 7 });
    withNan[5] = nan;
    auto withNegative = chromaOf ({ 0, 4, 7 });
    withNegative[5] = -0.1;
    std::array<double, 12> all {};
    all.fill (1.0);
    const struct
    {
        const char* what;
        std::array<double, 12> block;
    } none[] = {
        { "silence", {} },
        { "one note (the third or fifth of five other triads as much)", chromaOf ({ 4 }) },
        { "a power chord (major and minor alike)", chromaOf ({ 0, 7 }) },
        { "C E G Bb D (C major and G minor alike)", chromaOf ({ 0, 4, 7, 10, 2 }) },
        { "all twelve notes", all },
        { "a triad with a value that is not a number", withNan },
        { "a triad with a negative value", withNegative },
    };
    for (const auto& c : none)
        EXPECT_EQ (KeyDetector::triadOf (c.block), -1) << c.what;
}

namespace
{
    /** Blocks of 16384 samples at 48 kHz, one triad (2 * root + 1 for minor) per entry: its
        root in the bass from MIDI 36, the triad in close position from MIDI 48. */
    std::vector<float> triadBlocks (const std::vector<int>& triads)
    {
        constexpr std::size_t n = 16384;
        std::vector<float> out (triads.size() * n, 0.0f);
        for (std::size_t b = 0; b < triads.size(); ++b)
        {
            const int root = triads[b] / 2, third = triads[b] % 2 != 0 ? 3 : 4;
            det::addNote (out, b * n, n, det::midiHz (36 + root), kRate, 0.25);
            for (int step : { 0, third, 7 })
                det::addNote (out, b * n, n, det::midiHz (48 + root + step), kRate, 0.2);
        }
        return out;
    }

    constexpr int majorTriad (int root) { return 2 * root; }
    constexpr int minorTriad (int root) { return 2 * root + 1; }
}

struct CadenceCase
{
    const char* what;
    std::vector<int> blocks;     // one triad per block
    int into;                    // the key the cadence counts for, -1 none
    double blocksHeard;          // blocks counted into chordBlocks
};

void PrintTo (const CadenceCase& c, std::ostream* os) { *os << c.what; }

class KeyCadences : public ::testing::TestWithParam<CadenceCase>
{
};

TEST_P (KeyCadences, CountOnlyTheChangesThatLeadIntoATonic)
{
    const auto& c = GetParam();
    const auto audio = triadBlocks (c.blocks);
    const auto d = feedBlocks (audio, 16384);
    ASSERT_EQ (d.frames, (int) c.blocks.size());
    for (int k = 0; k < 24; ++k)
        EXPECT_EQ (d.cadences[(size_t) k], k == c.into ? 1.0 : 0.0) << keyName (k / 2, k % 2 != 0);
    double heard = 0.0;
    for (double b : d.chordBlocks)
        heard += b;
    EXPECT_EQ (heard, c.blocksHeard);
}

INSTANTIATE_TEST_SUITE_P (Table, KeyCadences, ::testing::Values (
    CadenceCase { "V-I into C major", { majorTriad (7), majorTriad (7), majorTriad (0), majorTriad (0) }, majorTriad (0), 4 },
    CadenceCase { "harmonic V-i into A minor", { majorTriad (4), majorTriad (4), minorTriad (9), minorTriad (9) }, minorTriad (9), 4 },
    CadenceCase { "VI-VII-i into A minor", { majorTriad (5), majorTriad (5), majorTriad (7), majorTriad (7), minorTriad (9), minorTriad (9) }, minorTriad (9), 6 },
    CadenceCase { "I-IV is V-I of the fourth: into F major", { majorTriad (0), majorTriad (0), majorTriad (5), majorTriad (5) }, majorTriad (5), 4 },
    CadenceCase { "IV-I, the plagal close, counts nothing", { majorTriad (5), majorTriad (5), majorTriad (0), majorTriad (0) }, -1, 4 },
    CadenceCase { "V-vi, the deceptive close, counts nothing", { majorTriad (7), majorTriad (7), minorTriad (9), minorTriad (9) }, -1, 4 },
    CadenceCase { "natural-minor v-i counts nothing", { minorTriad (4), minorTriad (4), minorTriad (9), minorTriad (9) }, -1, 4 },
    CadenceCase { "a chord of one block is not heard", { majorTriad (7), majorTriad (7), majorTriad (0), majorTriad (7), majorTriad (7), majorTriad (0), majorTriad (0) }, majorTriad (0), 6 },
    CadenceCase { "the same chord again is no change", { majorTriad (7), majorTriad (7), majorTriad (0), majorTriad (0), majorTriad (0), majorTriad (0) }, majorTriad (0), 6 },
    CadenceCase { "chords that change every block are never heard", { majorTriad (7), majorTriad (0), majorTriad (7), majorTriad (0), majorTriad (7), majorTriad (0) }, -1, 0 }));

TEST (KeyEstimate, CadencesChooseBetweenAKeyAndItsRelativeWhereTheOpeningIsOnNeitherTonicTriad)
{
    // A minor, F, C and G (C major's vi IV I V), heard from F.
    const auto loop = triadsChroma ({ { 9, 12, 16 }, { 5, 9, 12 }, { 0, 4, 7 }, { 7, 11, 14 } });
    const auto fChord = chromaOf ({ 5, 9, 0 });
    const auto plain = KeyDetector::estimateFromChroma (loop, fChord);
    ASSERT_TRUE (plain.valid);
    double sum = 0.0;
    for (double v : loop)
        sum += v;
    const auto into = [&] (int key, double share)
    {
        std::array<double, 24> cadences {};
        cadences[(size_t) key] = share * sum;
        return KeyDetector::estimateFromChroma (loop, fChord, cadences);
    };
    // A cadence a loop on the tracks that play chords: about 0.01 of the blocks.
    const auto toC = into (majorTriad (0), 0.01), toA = into (minorTriad (9), 0.01);
    EXPECT_EQ (keyName (toC.tonic, toC.minor), "C major");
    EXPECT_EQ (keyName (toA.tonic, toA.minor), "A minor");
    EXPECT_EQ (toC.scaleMask(), 0xAB5);
    EXPECT_EQ (toA.scaleMask(), 0xAB5);
    // Cadences into a key of neither reading change nothing.
    const auto toG = into (majorTriad (7), 0.05);
    EXPECT_EQ (keyName (toG.tonic, toG.minor), keyName (plain.tonic, plain.minor));
    EXPECT_EQ (toG.confidence, plain.confidence);

    // An opening on either tonic triad keeps its key whatever the cadences say, and leaves the
    // result as the opening alone gives it; an opening on another chord (D minor, the ii)
    // leaves the choice to them.
    std::array<double, 24> intoC {};
    intoC[(size_t) majorTriad (0)] = 0.5 * sum;
    for (const auto& opening : { chromaOf ({ 9, 0, 4 }), chromaOf ({ 0, 4, 7 }) })
    {
        const auto alone = KeyDetector::estimateFromChroma (loop, opening);
        const auto r = KeyDetector::estimateFromChroma (loop, opening, intoC);
        EXPECT_EQ (keyName (r.tonic, r.minor), keyName (alone.tonic, alone.minor));
        EXPECT_EQ (r.confidence, alone.confidence);
    }
    const auto aOpening = KeyDetector::estimateFromChroma (loop, chromaOf ({ 9, 0, 4 }), intoC);
    EXPECT_EQ (keyName (aOpening.tonic, aOpening.minor), "A minor");
    const auto fromTheTwo = KeyDetector::estimateFromChroma (loop, chromaOf ({ 2, 5, 9 }), intoC);
    EXPECT_EQ (keyName (fromTheTwo.tonic, fromTheTwo.minor), "C major");
}

TEST (KeyEstimate, CadencesNeverChangeTheScaleAndBrokenOnesCountAsNone)
{
    Uniform uniform { 777u };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (int trial = 0; trial < 2000; ++trial)
    {
        std::array<double, 12> chroma {}, opening {};
        std::array<double, 24> cadences {};
        for (size_t i = 0; i < 12; ++i)
        {
            chroma[i] = uniform() < 0.4 ? 0.0 : uniform();
            opening[i] = uniform() < 0.6 ? 0.0 : uniform();
        }
        for (auto& c : cadences)
            c = uniform() < 0.8 ? 0.0 : 10.0 * uniform();
        const auto withOpening = KeyDetector::estimateFromChroma (chroma, opening);
        const auto withCadences = KeyDetector::estimateFromChroma (chroma, opening, cadences);
        ASSERT_EQ (withOpening.valid, withCadences.valid) << trial;
        EXPECT_EQ (withOpening.scaleMask(), withCadences.scaleMask()) << trial;
        EXPECT_GE (withCadences.confidence, 0.0) << trial;

        auto broken = cadences;
        broken[(size_t) (trial % 24)] = trial % 3 == 0 ? nan : trial % 3 == 1 ? -1.0 : std::numeric_limits<double>::infinity();
        const auto r = KeyDetector::estimateFromChroma (chroma, opening, broken);
        EXPECT_EQ (r.tonic, withOpening.tonic) << trial;
        EXPECT_EQ (r.minor, withOpening.minor) << trial;
        EXPECT_EQ (r.confidence, withOpening.confidence) << trial;
    }
}

//==============================================================================
// Rendered songs (General MIDI stems through fluidsynth, humanised): the key of the whole mix as
// the decision tick feeds one detector (its latest 16384 samples every 0.5 s). The vote across
// the stems is tested with the hub; the 24-key sweep is in the detection benchmark.

class RenderedSongKey : public ::testing::TestWithParam<qvtest::SongSpec>
{
};

TEST_P (RenderedSongKey, TheMixHasTheSongsKey)
{
    const auto& song = GetParam();
    std::string error;
    const auto stems = qvtest::renderSong (song, error);
    ASSERT_TRUE (error.empty()) << error;

    const auto mix = stems.mix();
    qvtest::TickFeed feed (mix, stems.sampleRateHz, false);
    feed.run();
    EXPECT_EQ (feed.key.frames, feed.ticks);
    const auto r = KeyDetector::estimateFromChroma (feed.key.chroma, feed.key.openingChroma);
    ASSERT_TRUE (r.valid);
    EXPECT_EQ (keyName (r.tonic, r.minor), keyName (song.tonic, song.minor)) << song.label();
    EXPECT_GT (r.confidence, 0.0);
}

/** The test songs, and C minor over i VI III VII: the same notes as E-flat major's vi IV I V,
    held for equal lengths (it was heard in E-flat major). */
std::vector<qvtest::SongSpec> keySongs()
{
    auto songs = qvtest::songsForTests();
    songs.push_back (qvtest::songsInEveryKey()[1]);
    return songs;
}

INSTANTIATE_TEST_SUITE_P (Songs, RenderedSongKey, ::testing::ValuesIn (keySongs()));

//==============================================================================
// The detector a track votes with: only the blocks of its own part count.

namespace
{
/** `x` scaled so that its RMS is `db` dBFS. */
std::vector<float> atLevel (std::vector<float> x, double db)
{
    const double g = std::pow (10.0, db / 20.0) / qvtest::rms (x);
    for (auto& v : x)
        v = (float) (v * g);
    return x;
}
} // namespace

TEST (PartKeyDetector, MainsHumBeforeThePartIsNoNoteOfTheSong)
{
    // A guitar track: 60 Hz hum (a B) and hiss alone for six seconds, then the part, an A minor
    // cadence 22 dB over the hum, with the hum under it. Every block counted, the hum's B leads
    // the opening and holds a third of the chroma; the part's detector counts the part's blocks
    // alone, as a detector fed nothing but them does, and has no opening (the song's opening
    // was the hum's).
    constexpr std::size_t block = 16384;
    const std::size_t humBlocks = 18, partBlocks = 12;
    const auto cadence = atLevel (det::cadence (9, true, kRate, 3 * block), -20.0);
    std::vector<float> track ((humBlocks + partBlocks) * block);
    const auto hum = det::mainsHum (60.0, kRate, track.size(), -40.0);
    const auto hiss = qvtest::whiteNoise (track.size(), 0.0008, 5u);
    for (std::size_t i = 0; i < track.size(); ++i)
        track[i] = hum[i] + hiss[i] + (i >= humBlocks * block ? cadence[(i - humBlocks * block) % cadence.size()] : 0.0f);

    KeyDetector every, partOnly;
    tandel::analysis::PartKeyDetector part;
    for (std::size_t b = 0; b < humBlocks + partBlocks; ++b)
    {
        every.accumulate (track.data() + b * block, (int) block, kRate);
        part.accumulate (track.data() + b * block, (int) block, kRate);
        if (b >= humBlocks)
            partOnly.accumulate (track.data() + b * block, (int) block, kRate);
    }
    EXPECT_EQ (every.frames, (int) (humBlocks + partBlocks));
    EXPECT_GT (every.chroma[11] / every.frames, 0.3) << "the hum counted as B";
    for (std::size_t i = 0; i < 11; ++i)
        EXPECT_GT (every.openingChroma[11], every.openingChroma[i] + 0.5) << "the hum's B opened it, not " << kNames[i];
    EXPECT_EQ (part.blocksHeard(), (int) (humBlocks + partBlocks));
    EXPECT_EQ (part.frames, (int) partBlocks);
    for (std::size_t i = 0; i < 12; ++i)
    {
        EXPECT_NEAR (part.chroma[i], partOnly.chroma[i], 1e-9) << kNames[i];
        EXPECT_EQ (part.openingChroma[i], 0.0) << kNames[i];
    }
    EXPECT_EQ (part.cadences, partOnly.cadences);
    EXPECT_EQ (part.chordBlocks, partOnly.chordBlocks);
    const auto r = KeyDetector::estimateFromChroma (part.chroma);
    EXPECT_EQ (keyName (r.tonic, r.minor), "A minor");
}

TEST (PartKeyDetector, APartsQuietBlocksCountWithinItsReachAndTheOpeningStaysTheSongs)
{
    // Blocks of a C major triad at levels in the order heard: the first three (the song's first
    // second) open it. A block counts while it is within `partWithinDb` of the loudest so far,
    // and a louder block weighs every earlier one again.
    constexpr std::size_t block = 16384;
    const auto triad = det::cadence (0, false, kRate, block);   // its first chord: C major
    const std::vector<float> chord (triad.begin(), triad.begin() + (std::ptrdiff_t) block);
    const double reach = tandel::analysis::PartKeyDetector::partWithinDb;
    struct Step
    {
        double db;
        int framesAfter, openingAfter;
        double loudestAfter;
    };
    const Step steps[] = {
        { -50.0, 1, 1, -50.0 },                  // the only block yet: the loudest
        { -30.0, 1, 1, -30.0 },                  // 20 dB louder: the first no longer counts
        { -30.0 - reach + 0.5, 2, 2, -30.0 },    // just within reach, in the opening still
        { -30.0 - reach - 0.5, 2, 2, -30.0 },    // just out of reach
        { -20.0, 2, 1, -20.0 },                  // 10 dB louder: the quiet opening block is out now
        { -20.0 - reach + 0.5, 3, 1, -20.0 },
        { -20.0, 4, 1, -20.0 },
    };
    tandel::analysis::PartKeyDetector d;
    for (const auto& s : steps)
    {
        const auto x = atLevel (chord, s.db);
        d.accumulate (x.data(), (int) block, kRate);
        double opening = 0.0;
        for (double v : d.openingChroma)
            opening += v;
        EXPECT_EQ (d.frames, s.framesAfter) << s.db << " dB";
        EXPECT_NEAR (opening, (double) s.openingAfter, 1e-9) << s.db << " dB";
        EXPECT_NEAR (d.loudestDb(), s.loudestAfter, 0.01) << s.db << " dB";
    }
    EXPECT_GT (d.chroma[0] + d.chroma[4] + d.chroma[7], 3.8) << "C, E and G";
}
