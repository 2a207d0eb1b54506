// The rulebook scorer: the lint checks and their texts, lookups, the profile checks on band
// levels in dB (a mix with no top and one with no bottom fail where a balanced one passes), and
// the audio test on rendered stems under a temporary TANDEL_HOME, stems of different sample
// rates included.

#include "rules/RulebookScorer.h"
#include "support/Material.h"
#include "support/Signals.h"
#include "support/TempHome.h"
#include "support/WavFiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <random>

using Result = RulebookScorer::Result;

namespace
{
    // The parse result isn't looked at and v stays void on failure, so a typo in a book below
    // shows up as a wrong score, not as a parse error.
    juce::var parse (const char* text)
    {
        juce::var v;
        juce::JSON::parse (juce::String (juce::CharPointer_UTF8 (text)), v);
        return v;
    }

    // Shared by the lint, audio and mangling tests. The lead vocal at -14 is 2 dB under the
    // loudest target, the kick at -12, and kick and bass are panned to 0, so the level and
    // centring checks pass.
    const char* kSoundBook = R"({
        "description": "A careful engineer's balanced pop mix rules.",
        "gain_staging": {"instrument_targets": {"lead vocals": -14, "kick": -12, "bass": -13, "guitar": -18}},
        "eq": {"instrument_hpf": {"lead vocals": 90, "guitar": 120}},
        "compression": {},
        "stereo": {"pan_magnitude": {"guitar": 0.8, "bass": 0, "kick": 0}},
        "sends": {}
    })";
}

TEST (RulebookScorer, NotAnObject)
{
    for (auto text : { "", "[1, 2]", "42", "{ broken", "\"text\"" })
    {
        const auto r = RulebookScorer::score (text);
        EXPECT_EQ (r.score, 0);
        EXPECT_FALSE (r.passes);
        EXPECT_EQ (r.text, "Not a valid rulebook.");
        EXPECT_FALSE (r.byAudio);
    }
}

TEST (RulebookScorer, SoundBookLooksSound)
{
    // Calling scoreByLint directly keeps the outcome independent of whether stems are installed
    // where the test runs.
    const auto r = RulebookScorer::scoreByLint (parse (kSoundBook));
    EXPECT_EQ (r.score, 10);
    EXPECT_TRUE (r.passes);
    // The dash is spelled as its three UTF-8 bytes, so the literal has to go through
    // CharPointer_UTF8. The space after \x94 also ends the escape, which would otherwise take in
    // any hex digits that follow.
    EXPECT_EQ (r.text, juce::String (juce::CharPointer_UTF8 (
        "Rulebook check (no test song installed yet): 10/10. Looks sound \xe2\x80\x94 will run the full audio test once the test song is added.")));
}

namespace
{
    struct LintCase
    {
        const char* label;
        const char* book;
        int score;
        // Each must appear in the text, but others may too; an empty list leaves only the score
        // checked.
        std::vector<const char*> problems;
    };
    // Lets a failing case be printed by its label instead of as raw bytes.
    std::ostream& operator<< (std::ostream& os, const LintCase& c) { return os << c.label; }
    class RulebookLint : public ::testing::TestWithParam<LintCase> {};
}

TEST_P (RulebookLint, ScoreAndProblems)
{
    const auto& c = GetParam();
    const auto r = RulebookScorer::scoreByLint (parse (c.book));
    EXPECT_EQ (r.score, c.score) << r.text;
    for (auto p : c.problems)
        EXPECT_TRUE (r.text.contains (p)) << p << " in " << r.text;
    // Below the pass mark of 8 the text must list its issues as a sentence; every case in the
    // table falls there.
    if (c.score < 8)
    {
        EXPECT_TRUE (r.text.contains (juce::String (juce::CharPointer_UTF8 ("Issues \xe2\x80\x94 ")))) << r.text;
        EXPECT_TRUE (r.text.endsWith (".")) << r.text;
    }
}

// The scores fit ten points less one per problem: the empty book lists seven and gets 3. Adding a
// gain section with targets at -40 and 6 wins back two, for the section and the range, giving 5,
// while the vocal 46 dB under the kick still fails. The vocal limit lies at 12 dB: -20 against -8
// passes, -21 fails. A bass panned to 0 is enough to avoid the hard-panned problem, and a section
// without numeric targets counts as out of range.
INSTANTIATE_TEST_SUITE_P (Table, RulebookLint, ::testing::Values (
    LintCase { "empty", "{}", 3, { "no gain-staging section", "no EQ section", "no compression section", "a level target is out of range",
                                   "vocal sits too far below the mix", "no depth or sends", "thin description" } },
    LintCase { "targetsAtTheEnds", R"({"gain_staging": {"instrument_targets": {"vocals": -40, "kick": 6}}})", 5, { "vocal sits too far" } },
    LintCase { "targetJustOut", R"({"gain_staging": {"instrument_targets": {"vocals": -40.5}}})", 5, { "a level target is out of range" } },
    LintCase { "vocalTooLow", R"({"gain_staging": {"instrument_targets": {"vocals": -21, "kick": -8}}})", 5, { "vocal sits too far below the mix" } },
    LintCase { "vocalJustEnough", R"({"gain_staging": {"instrument_targets": {"vocals": -20, "kick": -8}}})", 6, {} },
    LintCase { "allHardPanned", R"({"stereo": {"pan_magnitude": {"guitar": 1.0, "keys": 0.95}}})", 2, { "everything is hard-panned (no centre)" } },
    LintCase { "bassCentresIt", R"({"stereo": {"pan_magnitude": {"guitar": 1.0, "keys": 0.95, "bass": 0}}})", 3, {} },
    LintCase { "kickOffCentre", R"({"stereo": {"pan_magnitude": {"guitar": 1.0, "bass": 0, "kick": 0.2}}})", 2, { "low end isn't centred" } },
    LintCase { "extremeHpf", R"({"eq": {"instrument_hpf": {"vocals": 1000}}})", 3, { "a high-pass value is extreme" } },
    LintCase { "textValuesIgnored", R"({"gain_staging": {"instrument_targets": {"vocals": "loud"}}})", 4, { "a level target is out of range" } }));

TEST (RulebookScorer, LookupAndNumMap)
{
    // Keys are stored in lower case, and the string, boolean and array values are left out, so two
    // of the five entries remain.
    const auto book = parse (R"({"g": {"t": {"Lead Vocals": -14, "Bass": -12, "snare": "x", "kick": true, "keys": [1]}}})");
    const auto map = RulebookScorer::numMap (book["g"], "t");
    ASSERT_EQ (map.size(), 2u);
    EXPECT_EQ (map.at ("lead vocals"), -14.0);
    EXPECT_EQ (RulebookScorer::lookup (map, "Lead Vocals Take 2", -99), -14.0) << "the key is contained in the name";
    EXPECT_EQ (RulebookScorer::lookup (map, "bass", -99), -12.0);
    EXPECT_EQ (RulebookScorer::lookup (map, "synth bass di", -99), -12.0);
    EXPECT_EQ (RulebookScorer::lookup (map, "drums", -99), -99.0);
    EXPECT_TRUE (RulebookScorer::numMap (book["g"], "missing").empty());
    EXPECT_TRUE (RulebookScorer::numMap (book, "g").empty()) << "objects are not numbers";
}

TEST (RulebookScorer, ProfileChecksReadBandLevels)
{
    // A balanced profile passes; one with the top gone and one hollow in the middle fail just
    // the checks that describe them (with band shares in those fields every check passed).
    tandel::analysis::ReferenceProfile p;
    p.lufs = -12.0; p.peakDb = -1.0; p.crestDb = 10.0; p.widthRatio = 0.3; p.centroidHz = 2000.0;
    p.subDb = -30; p.lowDb = -22; p.lowMidDb = -24; p.midDb = -20; p.highMidDb = -24; p.highDb = -28; p.airDb = -34;
    const auto good = RulebookScorer::scoreProfile (p, true);
    EXPECT_EQ (good.score, 10);
    EXPECT_EQ (good.text, "Audio test: 10/10. Passes the quality bar.");

    auto dull = p;
    // Lowers only the two top bands, which costs two points and still leaves the profile at the
    // pass mark.
    dull.highDb = -50.0;
    dull.airDb = -60.0;
    const auto d = RulebookScorer::scoreProfile (dull, false);
    EXPECT_EQ (d.score, 8);
    EXPECT_TRUE (d.text.startsWith ("8/10. "));
    auto hollow = p;
    // Two edits trip three checks. With the mid at -46, the unchanged low-mid at -24 stands 22 dB
    // above it instead of 4 below, so it reads as build-up as well as a hollow middle; the sub at
    // -10 is now 12 dB above the low band.
    hollow.midDb = -46.0;
    hollow.subDb = -10.0;
    const auto h = RulebookScorer::scoreProfile (hollow, false);
    EXPECT_EQ (h.score, 7) << h.text;
    for (auto t : { "sub/low-end out of control", "low-mid build-up", "hollow / no midrange body" })
        EXPECT_TRUE (h.text.contains (t)) << t;
    EXPECT_TRUE (h.text.contains (juce::String (juce::CharPointer_UTF8 ("Needs work \xe2\x80\x94 "))));
}

//==============================================================================
namespace
{
    class ScorerStems : public qvtest::TempHome
    {
    protected:
        std::string stems() const { return dataDir() + "/test_multitrack"; }
        // Writes a mono 16-bit file, making the folder again if a test has removed it. A failed
        // ASSERT returns only from this helper, and the calling test runs on.
        void writeStem (const std::string& name, const std::vector<float>& x, double rate)
        {
            std::filesystem::create_directories (stems());
            ASSERT_TRUE (qvtest::writeWav (stems() + "/" + name, { x }, rate, 16));
        }
    };
}

TEST_F (ScorerStems, OneStemMeansTheLintTest)
{
    EXPECT_FALSE (RulebookScorer::haveTestStems());
    writeStem ("bass.wav", qvtest::material::bassLine (44100.0, 2.0), 44100.0);
    // One file is not enough for the audio test; the tests below show that two are.
    EXPECT_FALSE (RulebookScorer::haveTestStems());
    EXPECT_FALSE (RulebookScorer::score (kSoundBook).byAudio);
}

TEST_F (ScorerStems, RenderedStemsAreMixedAndHeard)
{
    const double rate = 44100.0;
    writeStem ("Kick.wav", qvtest::material::kick (rate, 12.0), rate);
    writeStem ("Bass.wav", qvtest::material::bassLine (rate, 12.0), rate);
    writeStem ("Keys.wav", qvtest::material::chords (rate, 12.0), rate);
    writeStem ("Hats.wav", qvtest::material::hiHat (rate, 12.0), rate);
    ASSERT_TRUE (RulebookScorer::haveTestStems());
    const auto r = RulebookScorer::score (kSoundBook);
    EXPECT_TRUE (r.byAudio);
    EXPECT_TRUE (r.text.startsWith ("Audio test: ")) << r.text;
    EXPECT_GE (r.score, 7) << r.text;

    // A book that drowns everything but the kick makes a worse mix than a sound book.
    const auto lopsided = RulebookScorer::score (R"({"gain_staging": {"instrument_targets": {"kick": 6, "bass": -40, "keys": -40, "hats": -40}},
                                                     "eq": {"instrument_hpf": {"keys": 900, "hats": 900}}})");
    // Compared with the sound book's score rather than a fixed number, since the measured result
    // depends on the rendered material.
    EXPECT_LT (lopsided.score, r.score) << lopsided.text;
}

TEST_F (ScorerStems, StemsOfDifferentRatesAreResampled)
{
    // The same material at 48 and 44.1 kHz mixes like the material at one rate.
    writeStem ("a.wav", qvtest::material::chords (48000.0, 6.0), 48000.0);
    writeStem ("b.wav", qvtest::material::bassLine (44100.0, 6.0), 44100.0);
    // With two stems present even an empty book is judged by ear; the lint test would give it 3.
    const auto mixed = RulebookScorer::score ("{}");
    // Clears the first pair so that the second run can hear only the stems written next.
    qvtest::removeTree (stems());
    writeStem ("a.wav", qvtest::material::chords (44100.0, 6.0), 44100.0);
    writeStem ("b.wav", qvtest::material::bassLine (44100.0, 6.0), 44100.0);
    const auto same = RulebookScorer::score ("{}");
    EXPECT_TRUE (mixed.byAudio);
    EXPECT_EQ (mixed.score, same.score) << mixed.text << " / " << same.text;
}

TEST_F (ScorerStems, UnreadableStems)
{
    std::filesystem::create_directories (stems());
    writeDataFile ("test_multitrack/a.wav", "not audio");
    writeDataFile ("test_multitrack/b.aiff", "");
    // Stems are counted without being decoded, so two unreadable files still select the audio
    // test. It then reports its own failure and does not fall back to the lint score.
    const auto r = RulebookScorer::score ("{}");
    EXPECT_TRUE (r.byAudio);
    EXPECT_EQ (r.score, 0);
    EXPECT_EQ (r.text, "Couldn't read the test stems.");
}

TEST_F (ScorerStems, MangledBooksNeverCrash)
{
    // The fixed seed makes every run mangle the same 500 books, so a failure can be repeated.
    std::mt19937 rng (23);
    const std::string seed = kSoundBook;
    for (int round = 0; round < 500; ++round)
    {
        std::string text = seed;
        // Stopping at an empty text also keeps the modulo by its size below from dividing by zero.
        for (int k = 0, edits = 1 + (int) (rng() % 10); k < edits && ! text.empty(); ++k)
        {
            const std::size_t at = rng() % text.size();
            switch (rng() % 3)
            {
                // The literal holds 23 characters, so index 23 picks its terminating zero, and a
                // NUL byte is among the replacements.
                case 0: text[at] = "{}[]\":,-0123456789e.\\ a"[rng() % 24]; break;
                // Removes one to four characters; erase stops at the end of the text by itself.
                case 1: text.erase (at, 1 + rng() % 4); break;
                default: text.insert (at, 1, (char) (rng() % 128)); break;
            }
        }
        const auto r = RulebookScorer::score (juce::String (text));
        ASSERT_GE (r.score, 0);
        ASSERT_LE (r.score, 10);
        ASSERT_EQ (r.passes, r.score >= 8);
    }
}
