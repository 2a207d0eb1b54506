#include "analysis/KeyDetector.h"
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
    std::uint32_t state = 12345u;
    const auto uniform = [&state]
    {
        state = state * 1664525u + 1013904223u;
        return (double) (state >> 8) / 16777216.0;
    };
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
