// The my-rulebook page's rules: words read into dials, the rulebook composed from the dials
// (its numbers against the formulas written out here), the stored id and the twelve-step
// history, each a table of cases.

#include "app/RecipeDials.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{

using namespace tandel::appshell;
using Dials = std::array<std::optional<int>, kDials>;

//==============================================================================
struct WordsCase
{
    // Becomes the last part of the test's name, so it may hold only letters, digits and
    // underscores, and must be unique within its table.
    const char* name;
    const char* words;
    Dials expected;   // Tone, Space, Punch, Width, Loudness; empty: left as it was
};

class WordsToDials : public ::testing::TestWithParam<WordsCase>
{
};

// Optionals are compared whole: an expected empty dial fails if the words set it to any number,
// even the start value 50. A dial is therefore either given a number by a word or handed back
// empty.
TEST_P (WordsToDials, EachDialTakesItsFirstWordHighBeforeLow)
{
    const auto& c = GetParam();
    const auto got = dialsFromWords (c.words);
    for (int d = 0; d < kDials; ++d)
        EXPECT_EQ (got[(size_t) d], c.expected[(size_t) d]) << c.name << " dial " << d;
}

// A dial's high words win wherever they stand in the text: "warm but bright" gives Tone 78,
// although "warm" comes first and gives 26 by itself. Case does not matter, and one text can set
// several dials: "quiet mono reverb" sets Loudness 36, Width 28 and Space 76.
INSTANTIATE_TEST_SUITE_P (
    Table, WordsToDials,
    ::testing::Values (
        // "punch" is tried before "soft"; "close" is found inside "closer".
        WordsCase { "softPunchyCloser", "soft, punchy and closer", { std::nullopt, 22, 80, std::nullopt, std::nullopt } },
        // "slam" inside "slamming" gives Punch; Loudness finds "slamming" after "loud" fails.
        WordsCase { "slammingDry", "slamming and dry", { std::nullopt, 22, 80, std::nullopt, 74 } },
        WordsCase { "upperCase", "WARM Vintage, HUGE", { 26, std::nullopt, std::nullopt, 82, std::nullopt } },
        WordsCase { "brightBeforeWarm", "warm but bright", { 78, std::nullopt, std::nullopt, std::nullopt, std::nullopt } },
        WordsCase { "quietMonoReverb", "quiet mono reverb", { std::nullopt, 76, std::nullopt, 28, 36 } },
        WordsCase { "nothingKnown", "xyz", { std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt } }),
    [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
juce::var bookOf (std::array<int, kDials> dials, const char* words = "")
{
    // Text that is not valid JSON parses to a void var, which has no dynamic object and no
    // properties. Empty words make the description fall back to its fixed sentence.
    return juce::JSON::parse (recipeFromDials ("Ana", words, dials));
}

TEST (RecipeFromDials, AtTheStartValuesOnlyTheFixedKeysAndTheGain)
{
    // 50 lies in the dead zone of the four dials that have a section, so none is written. The gain
    // has no dead zone: 10 * 50 / 100 - 22 = -17.
    const auto book = bookOf ({ 50, 50, 50, 50, 50 });
    // The pointer belongs to `book`, which has to outlive it.
    auto* o = book.getDynamicObject();
    ASSERT_NE (o, nullptr);
    juce::StringArray keys;
    for (const auto& p : o->getProperties())
        keys.add (p.name.toString());
    // The properties are listed in the order they were added and the arrays are compared in order,
    // so this fixes the sequence of the keys as well as the set.
    EXPECT_EQ (keys, juce::StringArray ({ "name", "engineer", "flat_default", "description", "gain" }));
    EXPECT_EQ ((int) book["gain"]["target_rms_dbfs"], -17);
    EXPECT_EQ (book["description"].toString(), "Custom rulebook - made in QUORVEN");
    EXPECT_TRUE ((bool) book["flat_default"]);
}

// One dial is moved per row while the others stay at 50, so the section looked at can only come
// from that dial. The dials are in the order Tone, Space, Punch, Width, Loudness.
struct DialCase
{
    const char* name;
    std::array<int, kDials> dials;
    const char* section;   // "" for the gain
    double expected;       // the section's number; NaN: the section is absent
};

class RecipeNumbers : public ::testing::TestWithParam<DialCase>
{
};

// Reads one number to stand for a whole section, or NaN when the section is missing. A section
// that is there without the inner key reads as 0, which no row expects, so it fails instead of
// passing as absent.
double sectionNumber (const juce::var& book, const std::string& section)
{
    // The rows ask for the level with the word "gain". It is read before the check for a missing
    // section because every rulebook carries it.
    if (section == "gain")
        return (double) book["gain"]["target_rms_dbfs"];
    if (! book.hasProperty (juce::Identifier (section)))
        return std::nan ("");
    if (section == "eq")
        return (double) book["eq"]["air_boost"]["gain_db"];
    if (section == "compression")
        return (double) book["compression"]["target_gr_db"];
    if (section == "stereo")
        return (double) book["stereo"]["pan_magnitude"]["hi-hat"];
    if (section == "sends")
        return (double) book["sends"]["send_map"]["lead vocals"]["plate"];
    return std::nan ("");
}

// The two half-way levels need each other. Loudness 25 gives 2.5 - 22 = -19.5, which goes to -20,
// and 35 gives 3.5 - 22 = -18.5, which goes to -18. Rounding halves away from zero would turn the
// second into -19, and rounding them up would turn the first into -19.
TEST_P (RecipeNumbers, SectionsFollowTheDialsPastTheirDeadZones)
{
    const auto& c = GetParam();
    const double got = sectionNumber (bookOf (c.dials), c.section);
    // NaN is never near anything, itself included, so an absent section needs its own branch.
    if (std::isnan (c.expected))
        EXPECT_TRUE (std::isnan (got)) << c.name << " has " << got;
    else
        EXPECT_NEAR (got, c.expected, 1e-9) << c.name;
}

// Each expected number written out from the dial: gain_db = 8 T / 100 - 4; target_gr_db =
// 5.5 P / 100 + 1.5; pan = (W - 55) 0.75 / 45 + 0.1; plate = 8 (S - 55) / 45 - 24; the level
// 10 L / 100 - 22 rounded half to even.
INSTANTIATE_TEST_SUITE_P (
    Table, RecipeNumbers,
    ::testing::Values (DialCase { "tone56", { 56, 50, 50, 50, 50 }, "eq", 0.48 },
                       DialCase { "tone55", { 55, 50, 50, 50, 50 }, "eq", std::nan ("") },
                       DialCase { "tone45", { 45, 50, 50, 50, 50 }, "eq", std::nan ("") },
                       DialCase { "tone0", { 0, 50, 50, 50, 50 }, "eq", -4.0 },
                       DialCase { "punch80", { 50, 50, 80, 50, 50 }, "compression", 5.9 },
                       DialCase { "punch55", { 50, 50, 55, 50, 50 }, "compression", std::nan ("") },
                       DialCase { "width55", { 50, 50, 50, 55, 50 }, "stereo", std::nan ("") },
                       DialCase { "width100", { 50, 50, 50, 100, 50 }, "stereo", 0.85 },
                       DialCase { "space100", { 50, 100, 50, 50, 50 }, "sends", -16.0 },
                       DialCase { "space55", { 50, 55, 50, 50, 50 }, "sends", std::nan ("") },
                       DialCase { "loud0", { 50, 50, 50, 50, 0 }, "gain", -22.0 },
                       DialCase { "loud100", { 50, 50, 50, 50, 100 }, "gain", -12.0 },
                       DialCase { "loud25HalfToEven", { 50, 50, 50, 50, 25 }, "gain", -20.0 },
                       DialCase { "loud35HalfToEven", { 50, 50, 50, 50, 35 }, "gain", -18.0 }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (RecipeFromDials, TheTextIsCrLfWithoutAByteOrderMark)
{
    // With all dials at 80 every optional section is written, so the line endings are checked over
    // the longest form of the text.
    const auto text = recipeFromDials ("Ana", "warm", { 80, 80, 80, 80, 80 });
    EXPECT_FALSE (text.startsWith (juce::String (juce::CharPointer_UTF8 ("\xef\xbb\xbf"))));
    EXPECT_TRUE (text.contains ("\r\n"));
    // Once the CR LF pairs are taken out, any LF left was a bare one. The check before it makes
    // sure there are line breaks at all, without which this one would pass on a single line.
    EXPECT_FALSE (text.replace ("\r\n", "").contains ("\n"));
}

//==============================================================================
struct IdCase
{
    const char* name;
    juce::String input;
    juce::String expected;
};

class RecipeIds : public ::testing::TestWithParam<IdCase>
{
};

// "My Mix!" is put in lower case, its space becomes an underscore and the "!" is dropped:
// "my_mix". An accented letter is dropped, not turned into its plain form. When nothing is left
// the stem is "my_mix", and a long one is cut at 200 characters.
TEST_P (RecipeIds, TheStemKeepsLettersDigitsAndUnderscoredSpaces)
{
    EXPECT_EQ (recipeStem (GetParam().input), GetParam().expected) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P (Table, RecipeIds,
                          ::testing::Values (IdCase { "myMix", "My Mix!", "my_mix" },
                                             IdCase { "leadingNonLetter", juce::String (juce::CharPointer_UTF8 ("\xc3\x89mile")), "mile" },
                                             IdCase { "digitAfterSpace", "Take 2", "take_2" },
                                             IdCase { "onlySigns", "!!!", "my_mix" },
                                             IdCase { "threeHundred", juce::String::repeatedString ("a", 300), juce::String::repeatedString ("a", 200) }),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST (RecipeIds, HouseAndLeftOutIdsAreTakenSoTheFirstFreeNumberedOneIsUsed)
{
    // The house engineer's and the cards' left-out ids never take an own rulebook.
    const auto taken = [] (const juce::String& id) { return isReservedRecipeId (id) || id == "ixomar_2"; };
    // Numbering starts at 2: "ixomar" is reserved and "ixomar_2" is taken by the lambda, so 3 is
    // the first free one. "blanket" stays as it is because a reserved id must match whole, not as
    // a beginning.
    EXPECT_EQ (firstFreeId (recipeStem ("Ixomar"), taken), "ixomar_3");
    EXPECT_EQ (firstFreeId (recipeStem ("Blank"), taken), "blank_2");
    EXPECT_EQ (firstFreeId (recipeStem ("Default"), taken), "default_2");
    EXPECT_EQ (firstFreeId (recipeStem ("Blanket"), taken), "blanket");
}

TEST (RecipeIds, EveryNameTheBuilderProtectsAndEveryIdWithoutACardIsReserved)
{
    // The rulebook builder's protected names and the ids the sounds page shows no card for.
    for (const char* id : { "ixomar", "tovi_marsk", "ombe", "blank", "ultimate", "king", "default", "my_test_tweak", "punchy",
                            "seld_amory", "ixomar_default", "ixomar_signature" })
        EXPECT_TRUE (isReservedRecipeId (id)) << id;
    // The comparison is case-sensitive, so an id has to be in lower case, as recipeStem leaves it,
    // before it is asked about. The empty id is not reserved.
    for (const char* id : { "Ixomar", "KING", "my_mix", "ombe_2", "", "defaults" })
        EXPECT_FALSE (isReservedRecipeId (id)) << id;
}

//==============================================================================
TEST (RecipeHistoryTable, AThirteenthPushDropsTheOldestAndKeepsUndo)
{
    // Entries run from oldest to newest. The thirteenth push removes "1", and the current position
    // stays on the newest entry, leaving eleven steps to undo.
    RecipeHistory h;
    for (int i = 1; i <= 13; ++i)
        h.push ("a", juce::String (i));
    EXPECT_EQ (h.size(), 12);
    EXPECT_EQ (h.entries()[0], "2");
    EXPECT_EQ (h.current(), "13");
    EXPECT_TRUE (h.canUndo());
    EXPECT_FALSE (h.canRedo());
}

TEST (RecipeHistoryTable, APushAfterTwoUndosDropsTheTwoNewerEntries)
{
    RecipeHistory h;
    for (const char* t : { "1", "2", "3", "4" })
        h.push ("a", t);
    ASSERT_TRUE (h.undo());
    ASSERT_TRUE (h.undo());
    EXPECT_EQ (h.current(), "2");
    EXPECT_TRUE (h.canRedo());
    // The two undos moved from "4" to "2" without removing anything, which is why redo was
    // possible. The push cuts off "3" and "4" before adding "5", so there is nothing left to redo.
    h.push ("a", "5");
    EXPECT_EQ (h.entries(), juce::StringArray ({ "1", "2", "5" }));
    EXPECT_FALSE (h.canRedo());
    EXPECT_TRUE (h.canUndo());
}

TEST (RecipeHistoryTable, AnotherIdStartsOverAndUndoStopsAtTheFirst)
{
    RecipeHistory h;
    h.push ("a", "1");
    h.push ("a", "2");
    // A history belongs to one id: pushing under "b" discards both entries of "a", so an undo can
    // never bring one rulebook's text into another.
    h.push ("b", "x");
    EXPECT_EQ (h.size(), 1);
    EXPECT_EQ (h.id(), "b");
    EXPECT_FALSE (h.canUndo());
    // At either end the call returns false and leaves the current entry as it was.
    EXPECT_FALSE (h.undo());
    EXPECT_FALSE (h.redo());
    EXPECT_EQ (h.current(), "x");
}

} // namespace
