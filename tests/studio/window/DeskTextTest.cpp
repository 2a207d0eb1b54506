// The desk panels' words: the track panel's summary line, chain results and instrument caption,
// the grouping offer's list and a typed bus name as it is kept, each against the sentence a
// reader expects.
#include "studio/window/DeskText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{

using Summary = TandelAudioProcessor::DecisionSummary;
// The middle dot with two blanks on either side, made from its code point so that it doesn't hang
// on the source file's encoding. It stands between two entries, never at the ends of the line.
const juce::String dot = juce::String ("  ") + juce::String::charToString ((juce::juce_wchar) 0xb7) + "  ";

struct SummaryCase
{
    const char* name;
    Summary summary;
    juce::String expected;
};

// Round values on purpose: a ratio of 4 must still print as 4.0, with its decimal.
Summary compAndSat()
{
    Summary s;
    s.comp.active = true;
    s.comp.ratio = 4.0f;
    s.comp.targetGrDb = 3.5f;
    s.tools.satOn = true;
    return s;
}

// Values picked to show the rounding. Ratio, compressor gain and ride keep one decimal (2.26 to
// 2.3, 6.04 to 6.0, -1.26 to -1.3), the rest go to whole numbers (-18.6 to -19, -24.4 to -24,
// 249.6 to 250, 3.6 to 4). The two reverb types differ in case, as both must come out in capitals.
Summary everything()
{
    Summary s = compAndSat();
    s.comp.ratio = 2.26f;
    s.comp.targetGrDb = 6.04f;
    s.space.verbOn = true;
    s.space.verbType = "plate";
    s.space.verbDb = -18.6f;
    s.space.verb2On = true;
    s.space.verb2Type = "Hall";
    s.space.verb2Db = -24.4f;
    s.space.echoOn = true;
    s.space.echoMs = 249.6f;
    s.tools.deEssOn = true;
    s.tools.essTakenDb = 3.6f;
    s.tools.gateOn = true;
    s.tools.gateDepthDb = 12.0f;
    s.tools.riderOn = true;
    s.tools.rideDb = -1.26f;
    return s;
}

// Minus infinity can't be printed as a gain, so the entry must shrink to its bare name.
Summary riderWithNoGain()
{
    Summary s;
    s.tools.riderOn = true;
    s.tools.rideDb = -std::numeric_limits<float>::infinity();
    return s;
}

Summary offButFilled()
{
    // Values without their on flags say nothing.
    Summary s = everything();
    // All eight flags go off while the values stay, so the line must equal that of an empty
    // summary.
    s.comp.active = s.space.verbOn = s.space.verb2On = s.space.echoOn = false;
    s.tools.deEssOn = s.tools.gateOn = s.tools.satOn = s.tools.riderOn = false;
    return s;
}

class SummaryLine : public ::testing::TestWithParam<SummaryCase> {};

TEST_P (SummaryLine, NamesWhatIsOnInItsOrder)
{
    EXPECT_EQ (tandel::desktext::summaryLine (GetParam().summary), GetParam().expected);
}

// SAT is expected between GATE and RIDE, although the helper sets it first: the order is the
// line's own. The closing lambda turns each case's name into the test's suffix, where GoogleTest
// takes no blanks or punctuation.
INSTANTIATE_TEST_SUITE_P (Table, SummaryLine, ::testing::Values (
    SummaryCase { "CompAndSat", compAndSat(), "COMP 4.0:1 3.5dB" + dot + "SAT" },
    SummaryCase { "Nothing", Summary {}, "IXO IS LISTENING..." },
    SummaryCase { "OffButFilled", offButFilled(), "IXO IS LISTENING..." },
    SummaryCase { "Everything", everything(),
                  "COMP 2.3:1 6.0dB" + dot + "PLATE -19dB" + dot + "HALL -24dB" + dot + "ECHO 250ms" + dot + "ESS 4dB"
                      + dot + "GATE 12dB" + dot + "SAT" + dot + "RIDE -1.3dB" },
    SummaryCase { "RiderWithNoGain", riderWithNoGain(), "RIDE" }),
    [] (const auto& info) { return std::string (info.param.name); });

// With all false the sentence leaves out the track count and instrument, which the cases then give
// as 0 and empty. A kept of 0 drops the clause about the user's own.
struct ChainCase
{
    const char* name;
    int placed;
    bool all;
    int tracks;
    const char* instrument;
    int kept;
    const char* expected;
};

class ChainPlaced : public ::testing::TestWithParam<ChainCase> {};

TEST_P (ChainPlaced, SaysWhatWentWhere)
{
    const auto& c = GetParam();
    EXPECT_EQ (tandel::desktext::chainPlacedText (c.placed, c.all, c.tracks, c.instrument, c.kept), juce::String (c.expected));
}

// The plural follows the track count: 1 BASS, but 3 VOCALS and also 0 KICKS. The placed count is
// printed even when it is 0.
INSTANTIATE_TEST_SUITE_P (Table, ChainPlaced, ::testing::Values (
    ChainCase { "OneTrackKeptOne", 3, false, 0, "", 1, "3 PLACED, KEPT YOURS ON 1" },
    ChainCase { "ThreeVocals", 12, true, 3, "vocal", 0, "12 ON 3 VOCALS" },
    ChainCase { "OneBass", 4, true, 1, "bass", 0, "4 ON 1 BASS" },
    ChainCase { "NoneTouched", 0, true, 0, "kick", 2, "0 ON 0 KICKS, KEPT YOURS ON 2" },
    ChainCase { "NothingPlaced", 0, false, 0, "", 0, "0 PLACED" }),
    [] (const auto& info) { return std::string (info.param.name); });

// An empty name and the word "unknown" both fall back to the general caption, so neither shows up
// as an instrument on the button.
TEST (AllLikeThis, TheCaptionNamesAKnownInstrumentOnly)
{
    using tandel::desktext::allLikeThisCaption;
    EXPECT_EQ (allLikeThisCaption (""), "ALL LIKE THIS");
    EXPECT_EQ (allLikeThisCaption ("unknown"), "ALL LIKE THIS");
    EXPECT_EQ (allLikeThisCaption ("vocal"), "ALL VOCALS");
    EXPECT_FALSE (tandel::desktext::instrumentKnown ("unknown"));
    EXPECT_TRUE (tandel::desktext::instrumentKnown ("kick"));
}

// The four counts are drums, vocals, percussion and instruments, by position. In { 3, 2, 0, 1 }
// the 0 and the 1 are left out, and the entries that stay keep their order.
TEST (GroupOffer, ListsOnlyFamiliesOfTwoOrMoreInTheirOrder)
{
    using tandel::desktext::groupOfferList;
    EXPECT_TRUE (groupOfferList ({ 1, 1, 1, 1 }).isEmpty()) << "a kick, a shaker, a piano, a bass";
    EXPECT_EQ (groupOfferList ({ 3, 2, 0, 1 }).joinIntoString (", "), "3 drums, 2 vocals");
    EXPECT_EQ (groupOfferList ({ 0, 0, 4, 2 }).joinIntoString (", "), "4 percussion, 2 instruments");
}

// Both texts are juce::String because some cases hold characters built from code points or UTF-8
// bytes.
struct NameCase
{
    const char* name;
    juce::String typed, expected;
};

class BusName : public ::testing::TestWithParam<NameCase> {};

TEST_P (BusName, KeepsOnlyWhatASessionCanHold)
{
    EXPECT_EQ (tandel::desktext::cleanBusName (GetParam().typed), GetParam().expected);
}

// Control characters are removed and not turned into blanks, so "ums", a tab and "bus" join as
// "umsbus". Accents stay. The limit is 60 characters, counted after the outer blanks are gone: in
// the pasted text six times "Bus one" with two blanks makes 54, and "Bus on" fills the last 6. A
// name of controls alone ends up empty, with no default put in its place.
INSTANTIATE_TEST_SUITE_P (Table, BusName, ::testing::Values (
    NameCase { "Plain", "Backing vocals", "Backing vocals" },
    NameCase { "Blanks", "   Drums  ", "Drums" },
    NameCase { "ControlCharacters", juce::String ("Dr") + juce::String::charToString (1) + "ums\tbus\n", "Drumsbus" },
    NameCase { "DeleteAndC1", juce::String ("A") + juce::String::charToString (0x7f) + juce::String::charToString (0x85) + "B", "AB" },
    NameCase { "NonCharacter", juce::String ("A") + juce::String::charToString (0xfffe) + "B", "AB" },
    NameCase { "Accents", juce::String (juce::CharPointer_UTF8 ("Ch\xc5\x93urs \xc3\xa9t\xc3\xa9")),
               juce::String (juce::CharPointer_UTF8 ("Ch\xc5\x93urs \xc3\xa9t\xc3\xa9")) },
    NameCase { "Long", juce::String::repeatedString ("a", 10000), juce::String::repeatedString ("a", 60) },
    NameCase { "OnlyControls", "\t\r\n", "" },
    // A megabyte pasted into the name box, a control character in every line (before, the
    // name was built a character at a time and this took minutes on the desk's thread).
    NameCase { "PastedMegabyte", juce::String::repeatedString ("  Bus one\n", 100000), juce::String ("Bus one  Bus one  Bus one  Bus one  Bus one  Bus one  Bus on") }),
    [] (const auto& info) { return std::string (info.param.name); });

} // namespace
