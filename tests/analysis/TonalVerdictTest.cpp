/*
 * Checks how a mix's low, mid and high energy is judged against the tonal tilt of a genre. A genre
 * string picks a label and three target levels, and evaluate turns five band energies and a
 * duration into a deviation per region and one sentence naming the largest. Parameterised tables
 * cover the genre lookup and the wording. Single tests cover short input, unusable energies and
 * exact deviations, and the last test measures band energies from rendered audio before judging
 * them.
 */
#include "analysis/TonalVerdict.h"
#include "analysis/LevelAnalysis.h"
#include "support/Material.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

using namespace tandel::tonal;

namespace
{
    struct GenreCase
    {
        const char* genre;
        const char* label;
        float low, mid, high;
    };

    // GoogleTest prints the parameter through this when a row fails; without it the struct would
    // appear as raw bytes.
    std::ostream& operator<< (std::ostream& os, const GenreCase& c) { return os << c.genre; }

    class GenreTargets : public ::testing::TestWithParam<GenreCase> {};

    /** Linear energies whose 20 log10 levels are the given dB values: (sub+low, mid, high+air). */
    struct Energies { float sub, low, mid, high, air; };
    // Builds band energies that evaluate should read back as the given levels. The shares of each
    // split region add up to one, so the sum is what carries the level: lowDb of -20 gives 0.1,
    // split into 0.025 and 0.075.
    Energies fromLevels (float lowDb, float midDb, float highDb)
    {
        const auto lin = [] (float db) { return std::pow (10.0f, db / 20.0f); };
        return { 0.25f * lin (lowDb), 0.75f * lin (lowDb), lin (midDb), 0.5f * lin (highDb), 0.5f * lin (highDb) };
    }
}

TEST_P (GenreTargets, FirstMatchingTestWins)
{
    const auto& c = GetParam();
    const auto t = targetFor (c.genre);
    EXPECT_STREQ (t.label, c.label);
    EXPECT_FLOAT_EQ (t.low, c.low);
    EXPECT_FLOAT_EQ (t.mid, c.mid);
    EXPECT_FLOAT_EQ (t.high, c.high);
}

// Row choice pins the order of the tests as well as the values. "Afro Soul" must stop at Afrobeats
// before the soul test, and "Dancehall" must be caught before "Dance" turns it into EDM. Mixed
// case must match too, and an empty or unknown genre falls back to Generic.
INSTANTIATE_TEST_SUITE_P (Table, GenreTargets, ::testing::Values (
    GenreCase { "Afro Soul", "Afrobeats", 3.5f, -0.5f, -2.0f },
    GenreCase { "HIGHLIFE", "Highlife", 1.5f, 0.5f, -1.5f },
    GenreCase { "Hip Hop", "Hip Hop/Trap", 4.0f, -1.0f, -2.5f },
    GenreCase { "trap", "Hip Hop/Trap", 4.0f, -1.0f, -2.5f },
    GenreCase { "UK Drill", "Drill", 4.0f, -1.0f, -2.5f },
    GenreCase { "Dancehall", "Dancehall", 3.5f, -0.5f, -2.0f },
    GenreCase { "Dance", "EDM", 3.0f, -1.5f, 0.5f },
    GenreCase { "edm", "EDM", 3.0f, -1.5f, 0.5f },
    GenreCase { "R&B", "R&B/Soul", 2.0f, 0.5f, -2.0f },
    GenreCase { "rnb", "R&B/Soul", 2.0f, 0.5f, -2.0f },
    GenreCase { "Neo Soul", "R&B/Soul", 2.0f, 0.5f, -2.0f },
    GenreCase { "Jazz", "Jazz", 0.5f, 1.5f, -0.5f },
    GenreCase { "pop", "Pop", 1.5f, 0.0f, 0.0f },
    GenreCase { "", "Generic", 1.0f, 0.5f, -0.5f },
    GenreCase { "Metal", "Generic", 1.0f, 0.5f, -0.5f }));

// Seven seconds is refused here while the Generic test below passes with eight, so the minimum
// duration lies between them. The label is filled in even without a verdict.
TEST (TonalVerdict, TooShortIsInvalidButLabelled)
{
    const auto v = evaluate (1, 1, 1, 1, 1, "Jazz", 7.0);
    EXPECT_FALSE (v.valid);
    EXPECT_TRUE (v.text.isEmpty());
    EXPECT_STREQ (v.label, "Jazz");
}

TEST (TonalVerdict, MatchingTiltIsBalanced)
{
    const auto e = fromLevels (-20.0f + 1.5f, -20.0f, -20.0f);   // the pop target's tilt
    const auto v = evaluate (e.sub, e.low, e.mid, e.high, e.air, "pop", 30.0);
    EXPECT_TRUE (v.valid);
    EXPECT_EQ (v.text, juce::String ("Balanced for Pop - the tonal shape sits right."));
    EXPECT_NEAR (v.lowDev, 0.0f, 1e-3f);
}

TEST (TonalVerdict, GenericLowSixDbOver)
{
    // Generic tilt 1, 0.5, -0.5; the low region 6 dB above it.
    const auto e = fromLevels (-30.0f + 1.0f + 6.0f, -30.0f + 0.5f, -30.0f - 0.5f);
    const auto v = evaluate (e.sub, e.low, e.mid, e.high, e.air, "", 8.0);
    ASSERT_TRUE (v.valid);
    // Deviations are relative to their own mean, so overall loudness cancels out. The regions sit
    // 6, 0 and 0 dB above the tilt, the mean is 2, and that leaves 4, -2 and -2.
    EXPECT_NEAR (v.lowDev, 4.0f, 1e-3f);
    EXPECT_NEAR (v.midDev, -2.0f, 1e-3f);
    EXPECT_NEAR (v.highDev, -2.0f, 1e-3f);
    EXPECT_EQ (v.text, juce::String ("boomy - low end is strong for Generic, ease the sub/bass"));
}

namespace
{
    struct RegionCase
    {
        const char* label;
        float lowDb, midDb, highDb;  ///< offsets from the Jazz tilt
        const char* text;
    };
    std::ostream& operator<< (std::ostream& os, const RegionCase& c) { return os << c.label; }
    class TonalRegions : public ::testing::TestWithParam<RegionCase> {};
}

TEST_P (TonalRegions, Message)
{
    const auto& c = GetParam();
    // Adding the Jazz tilt of 0.5, 1.5 and -0.5 makes each row's offsets the departure from
    // target; the common -25 dB drops out with the mean.
    const auto e = fromLevels (-25.0f + 0.5f + c.lowDb, -25.0f + 1.5f + c.midDb, -25.0f - 0.5f + c.highDb);
    const auto v = evaluate (e.sub, e.low, e.mid, e.high, e.air, "jazz", 60.0);
    ASSERT_TRUE (v.valid);
    EXPECT_EQ (v.text, juce::String (c.text));
}

// A single 6 dB offset leaves 4 dB in its own region and 2 dB of the opposite sign in the others,
// so the moved region wins. An offset of 2.9 leaves about 1.93, which still counts as balanced.
INSTANTIATE_TEST_SUITE_P (Table, TonalRegions, ::testing::Values (
    RegionCase { "thin", -6, 0, 0, "thin - low end is shy for Jazz, the mix wants more weight" },
    RegionCase { "boxy", 0, 6, 0, "boxy - mids are crowded for Jazz, a dip around 400 helps" },
    RegionCase { "scooped", 0, -6, 0, "scooped - mids are shy for Jazz, it may sound hollow" },
    RegionCase { "harsh", 0, 0, 6, "bright/harsh - top is hot for Jazz, ease the highs" },
    RegionCase { "dark", 0, 0, -6, "dark - top is shy for Jazz, add air" },
    RegionCase { "justUnderTwo", 0, 0, 2.9f, "Balanced for Jazz - the tonal shape sits right." },
    // Equal magnitudes: low keeps the verdict (mid and high must be strictly larger).
    RegionCase { "tieGoesLow", 3, -3, 0, "boomy - low end is strong for Jazz, ease the sub/bass" }));

// Covers a NaN in the sub band, then a negative and an infinite mid. Each must give no text, while
// the genre label survives.
TEST (TonalVerdict, BadEnergiesNameNoRegion)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (auto v : { evaluate (nan, 1, 1, 1, 1, "pop", 20), evaluate (1, 1, -5, 1, 1, "pop", 20),
                    evaluate (1, 1, std::numeric_limits<float>::infinity(), 1, 1, "pop", 20) })
    {
        EXPECT_FALSE (v.valid);
        EXPECT_TRUE (v.text.isEmpty());
        EXPECT_STREQ (v.label, "Pop");
    }
}

TEST (TonalVerdict, RenderedMaterial)
{
    // Band energies accumulated from rendered material: a bass line has weight and no top, a
    // hi-hat the reverse, and a keyboard pad sits in the mids with neither; the largest departure
    // names the verdict.
    const double rate = 48000.0;
    const auto energiesOf = [rate] (const std::vector<float>& x) {
        std::map<std::string, double> sum;
        for (std::size_t s = 0; s + 4096 <= x.size(); s += 4096)
        {
            double e = 0.0;
            for (std::size_t i = s; i < s + 4096; ++i)
                e += (double) x[i] * x[i];
            // Each band's share is weighted by its block's sum of squares, so loud blocks count
            // for more than quiet ones. A tail shorter than 4096 samples is left out.
            for (const auto& [name, share] : tandel::analysis::analyzeFrequency (x.data() + s, 4096, rate, 4096).bands)
                sum[name] += share * e;
        }
        return sum;
    };
    const auto verdictOf = [&] (const std::vector<float>& x, const char* genre) {
        // Not const because operator[] inserts a zero for a band name that is absent.
        auto e = energiesOf (x);
        return evaluate ((float) e["sub"], (float) e["low"], (float) (e["low_mid"] + e["mid"] + e["high_mid"]),
                         (float) e["high"], (float) e["air"], genre, 20.0);
    };
    const auto bass = verdictOf (qvtest::material::bassLine (rate, 10.0), "jazz");
    const auto hat = verdictOf (qvtest::material::hiHat (rate, 10.0), "jazz");
    const auto pad = verdictOf (qvtest::material::chords (rate, 10.0), "jazz");
    EXPECT_GT (bass.lowDev, 20.0f);
    // Low is over 20 dB up, yet the missing top departs even further, so the verdict names the top
    // and not the bass.
    EXPECT_EQ (bass.text, juce::String ("dark - top is shy for Jazz, add air"));
    EXPECT_GT (hat.highDev, 20.0f);
    EXPECT_EQ (hat.text, juce::String ("thin - low end is shy for Jazz, the mix wants more weight"));
    EXPECT_GT (pad.midDev, 20.0f);
    EXPECT_LT (pad.highDev, -20.0f);
    EXPECT_EQ (pad.text, juce::String ("dark - top is shy for Jazz, add air"));
}
