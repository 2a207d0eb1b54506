// The reference rulebook: members, mappings and rounding from a profile, the file name made from
// a book's name, and saving: through a rename, never over an engineer's own book, with a clear
// failure.

#include "rules/ReferenceRulebook.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>

using tandel::analysis::ReferenceProfile;
using namespace tandel::rules;

namespace
{
    // A parse error is recorded as a failure without ending the test: the caller gets a void var,
    // and later lookups in it fail their own comparisons instead of crashing.
    juce::var parse (const juce::String& text)
    {
        juce::var v;
        EXPECT_TRUE (juce::JSON::parse (text, v).wasOk()) << text;
        return v;
    }

    // Names come back in the order they were added, because a JUCE DynamicObject keeps insertion
    // order; that lets the tests check the layout of the written book. Anything that is not an
    // object gives an empty list.
    juce::StringArray memberNames (const juce::var& v)
    {
        juce::StringArray names;
        if (auto* o = v.getDynamicObject())
            for (const auto& p : o->getProperties())
                names.add (p.name.toString());
        return names;
    }
}

TEST (ReferenceRulebook, MembersInOrderAndSessionOnly)
{
    const auto kept = parse (referenceProfileToRulebook (ReferenceProfile {}, "My Ref", true));
    EXPECT_EQ (memberNames (kept), juce::StringArray ({ "name", "style_name", "engineer", "description", "flat_default", "gain_staging",
                                                        "eq_hint", "compression_hint", "macros", "master", "_analysed_from_reference" }));
    EXPECT_EQ (kept["name"].toString(), "My Ref");
    EXPECT_EQ (kept["engineer"].toString(), "Reference Match");
    EXPECT_EQ (kept["description"].toString(), "Matched from reference audio by QUORVEN.");
    // With the last argument false the book gains "session_only", which takes index 5 and pushes
    // "gain_staging" back by one. A StringArray index past the end gives an empty string, so a
    // missing member fails the comparison cleanly.
    const auto session = parse (referenceProfileToRulebook (ReferenceProfile {}, "x", false));
    EXPECT_TRUE ((bool) session["session_only"]);
    EXPECT_EQ (memberNames (session)[5], "session_only");
    EXPECT_TRUE (referenceProfileToRulebook (ReferenceProfile {}, "x", true).contains ("\n")) << "several lines";
}

TEST (ReferenceRulebook, MappingsAndRounding)
{
    // Several values sit exactly on a rounding tie, so a change of rounding mode or step shows up.
    // Fields not set here keep the profile's defaults.
    ReferenceProfile p;
    p.crestDb = 12.0;
    p.punch = 0.5;
    p.lufs = -13.25;            // halves away from zero: -13.5
    p.rmsDb = -15.05;
    p.widthRatio = 0.345;
    p.centroidHz = 1999.5;
    p.reverbEst = 0.125;
    p.warmth = 0.8125;          // (0.3125) * 4 = 1.25 -> 1.5
    p.brightness = 0.2;         // -1.5
    p.subDb = -30.0;            // 80 Hz
    p.midDb = -20.0;
    p.highMidDb = -29.0;        // -2.25 -> -2.5
    const auto book = parse (referenceProfileToRulebook (p, "n", true));
    EXPECT_EQ ((double) book["compression_hint"]["ratio"], 3.5);
    EXPECT_EQ ((int) book["compression_hint"]["attack_ms"], 12);
    EXPECT_EQ ((int) book["compression_hint"]["release_ms"], 100);
    EXPECT_EQ ((int) book["macros"]["punch"], 50);
    EXPECT_EQ ((int) book["macros"]["warmth"], 81);
    // One loudness feeds both sections, so the two targets must agree. They are rounded to half
    // steps: -13.25 is 26.5 halves, which goes to 27, or -13.5.
    EXPECT_EQ ((double) book["gain_staging"]["target_lufs"], -13.5);
    EXPECT_EQ ((double) book["master"]["target_lufs"], -13.5);
    EXPECT_EQ ((int) book["master"]["true_peak_db"], -1);
    EXPECT_EQ ((int) book["eq_hint"]["hpf_hz"], 80);
    EXPECT_EQ ((double) book["eq_hint"]["low_shelf_db"], 1.5);
    EXPECT_EQ ((double) book["eq_hint"]["air_db"], -1.5);
    EXPECT_EQ ((double) book["eq_hint"]["presence_db"], -2.5);
    // The analysis section records the measurement more finely than the targets do: the same
    // -13.25 becomes -13.3 here, in tenths, but -13.5 above. Ratios keep two decimals and the
    // centroid is a whole number. The comparisons allow 1e-9 because these decimals have no exact
    // double.
    EXPECT_NEAR ((double) book["_analysed_from_reference"]["rms_db"], -15.1, 1e-9);
    EXPECT_NEAR ((double) book["_analysed_from_reference"]["lufs"], -13.3, 1e-9);
    EXPECT_NEAR ((double) book["_analysed_from_reference"]["width_ratio"], 0.35, 1e-9);
    EXPECT_EQ ((int) book["_analysed_from_reference"]["centroid_hz"], 2000);
    EXPECT_NEAR ((double) book["_analysed_from_reference"]["reverb_est"], 0.13, 1e-9);

    struct Row { double crest, punch, sub; double ratio; int attack, hpf; };
    // The rows probe the edges of the steps. A crest of 16.0 still gives ratio 3.5 while 16.5
    // gives 2.5; punch 0.6 keeps the 12 ms attack while 0.61 moves to 25; a sub level of -35 stays
    // at 80 Hz while -40 moves to 100. Everything else in the profile carries over from above.
    for (const Row r : { Row { 16.5, 0.7, -40, 2.5, 25, 100 }, Row { 9.0, 0.6, -20, 5.0, 12, 60 }, Row { 16.0, 0.61, -35, 3.5, 25, 80 } })
    {
        p.crestDb = r.crest;
        p.punch = r.punch;
        p.subDb = r.sub;
        const auto b = parse (referenceProfileToRulebook (p, "n", true));
        EXPECT_EQ ((double) b["compression_hint"]["ratio"], r.ratio) << r.crest;
        EXPECT_EQ ((int) b["compression_hint"]["attack_ms"], r.attack) << r.punch;
        EXPECT_EQ ((int) b["eq_hint"]["hpf_hz"], r.hpf) << r.sub;
    }
}

TEST (ReferenceRulebook, NonFiniteValuesWriteNeutralDefaults)
{
    ReferenceProfile p;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    p.lufs = p.brightness = p.highMidDb = p.warmth = p.centroidHz = nan;
    const auto text = referenceProfileToRulebook (p, "n", true);
    // JSON has no literal for NaN or infinity, so one leaking through would spoil the book. The
    // search covers the whole text, names included, so the book name used here must not contain
    // either run of letters.
    EXPECT_FALSE (text.containsIgnoreCase ("nan") || text.containsIgnoreCase ("inf"));
    const auto b = parse (text);
    EXPECT_EQ ((double) b["eq_hint"]["air_db"], 0.0);
    EXPECT_EQ ((double) b["eq_hint"]["presence_db"], 0.0);
    // A loudness that is not a number is replaced by -14 rather than refused or written as zero.
    EXPECT_EQ ((double) b["master"]["target_lufs"], -14.0);
}

TEST (ReferenceRulebook, FileNames)
{
    struct Row { const char* name; const char* file; };
    // Slashes, colons and dots each become one underscore, so "../../" turns into six and the
    // result cannot climb out of the folder. Outer spaces are trimmed first, which is why blanks
    // fall back to "reference" while "///" does not. Inner spaces, hyphens and accented letters
    // stay.
    for (const Row r : { Row { "Big/Loud: mix", "Big_Loud_ mix.json" }, Row { "///", "___.json" }, Row { "   ", "reference.json" },
                         Row { "", "reference.json" }, Row { "__session_ref__", "__session_ref__.json" },
                         Row { "  Mix-2 final  ", "Mix-2 final.json" }, Row { "../../etc/passwd", "______etc_passwd.json" },
                         Row { "Ünïcødé Töne", "Ünïcødé Töne.json" } })
        EXPECT_EQ (referenceRulebookFileName (juce::String (juce::CharPointer_UTF8 (r.name))),
                   juce::String (juce::CharPointer_UTF8 (r.file))) << r.name;
    // The limit of 40 characters applies to the stem, before the extension is added.
    EXPECT_EQ (referenceRulebookFileName (juce::String::repeatedString ("a", 60)), juce::String::repeatedString ("a", 40) + ".json");
}

namespace
{
    class ReferenceSave : public qvtest::TempHome
    {
    protected:
        std::string rulebooks() const { return dataDir() + "/rulebooks"; }
    };
}

TEST_F (ReferenceSave, WritesCrLfIntoTheRulebooksFolder)
{
    const auto json = referenceProfileToRulebook (ReferenceProfile {}, "Big/Loud: mix", true);
    const auto file = saveReferenceRulebook (json, "Big/Loud: mix");
    ASSERT_NE (file, juce::File());
    EXPECT_EQ (file.getFullPathName().toStdString(), rulebooks() + "/Big_Loud_ mix.json");
    const auto text = qvtest::readFile (file.getFullPathName().toStdString());
    // The three checks work together: some CRLF exists, no line end was converted twice into CR CR
    // LF, and equal counts catch lines left with a bare LF.
    EXPECT_NE (text.find ("\r\n"), std::string::npos);
    EXPECT_EQ (text.find ("\r\r"), std::string::npos);
    EXPECT_EQ (std::count (text.begin(), text.end(), '\n'), std::count (text.begin(), text.end(), '\r'));
}

TEST_F (ReferenceSave, ReplacesItsOwnBookButNeverAnEngineersOne)
{
    const auto first = saveReferenceRulebook (referenceProfileToRulebook (ReferenceProfile {}, "__session_ref__", false), "__session_ref__");
    ReferenceProfile louder;
    louder.lufs = -9.0;
    const auto second = saveReferenceRulebook (referenceProfileToRulebook (louder, "__session_ref__", false), "__session_ref__");
    EXPECT_EQ (first, second) << "a reference book is replaced in place";
    // Equal paths alone would also hold if the second write had been dropped; the new loudness
    // shows that the content changed.
    EXPECT_TRUE (second.loadFileAsString().contains ("-9"));

    const std::string engineer = R"({"name": "Studio A", "engineer": "Sam", "eq": {}})";
    writeDataFile ("rulebooks/Studio A.json", engineer);
    const auto saved = saveReferenceRulebook (referenceProfileToRulebook (ReferenceProfile {}, "Studio A", true), "Studio A");
    ASSERT_NE (saved, juce::File());
    EXPECT_EQ (saved.getFileName(), "Studio A (2).json");
    EXPECT_EQ (qvtest::readFile (rulebooks() + "/Studio A.json"), engineer);

    writeDataFile ("rulebooks/broken.json", "{ not json");
    // A file that cannot be parsed counts as someone else's work, so the save takes the next
    // numbered name and leaves the broken text untouched.
    const auto other = saveReferenceRulebook ("{}", "broken");
    EXPECT_EQ (other.getFileName(), "broken (2).json");
    EXPECT_EQ (qvtest::readFile (rulebooks() + "/broken.json"), "{ not json");
    for (const auto& e : std::filesystem::directory_iterator (rulebooks()))
        EXPECT_EQ (e.path().string().find (".writing"), std::string::npos) << "no temporary file left";
}

TEST_F (ReferenceSave, FailureGivesAnInvalidFile)
{
    // A file where the rulebooks folder belongs.
    writeDataFile ("rulebooks", "in the way");
    EXPECT_EQ (saveReferenceRulebook ("{}", "x"), juce::File());
    // A folder where the book's file belongs.
    std::filesystem::remove (rulebooks());
    // The inner folder keeps "x.json" from being empty, so a plain delete could not clear it out
    // of the way.
    std::filesystem::create_directories (rulebooks() + "/x.json/inner");
    const auto f = saveReferenceRulebook ("{}", "x");
    EXPECT_NE (f, juce::File()) << "a fresh name is taken instead";
    EXPECT_EQ (f.getFileName(), "x (2).json");
}

TEST (ReferenceRulebook, NoBookFromAProfileOfSilence)
{
    // A silent or too-short capture measures -70 LUFS: no book asks the mix for that.
    ReferenceProfile silent;
    silent.lufs = -70.0;
    silent.rmsDb = -120.0;
    silent.peakDb = -120.0;
    juce::String why;
    EXPECT_TRUE (referenceProfileToRulebook (silent, "n", true, &why).isEmpty());
    EXPECT_FALSE (why.isEmpty());
    // A float file read as 16-bit integers: hundreds of dB over full scale.
    ReferenceProfile garbage;
    // Loudness stays at its default here, so the refusal must come from the RMS or peak level. The
    // reason argument is optional and left out.
    garbage.rmsDb = 743.6;
    garbage.peakDb = 750.0;
    EXPECT_TRUE (referenceProfileToRulebook (garbage, "n", true).isEmpty());
    // The default profile must still give a book, or a guard that refused everything would pass
    // the checks above.
    EXPECT_FALSE (referenceProfileToRulebook (ReferenceProfile {}, "n", true).isEmpty());
}
