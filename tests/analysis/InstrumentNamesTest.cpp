/*
 * Checks how free-form track names are turned into a fixed vocabulary of instrument names, and how
 * those names are then classed as vocals, lead vocals or harmonic bed. A table of names pins
 * single answers and the precedence between rules. Smaller tables cover the vocabulary itself, the
 * fallback for unknown names and the exact comparison of the class tests. A seeded random run then
 * feeds byte noise and shuffled rule words through both lookups and requires that case and
 * separator style leave the recognised instrument unchanged.
 */
#include "analysis/InstrumentNames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <vector>

using namespace std::string_literals;
namespace an = tandel::analysis;

namespace
{
    // Both fields are std::string rather than C strings, so a row can carry a NUL inside its name
    // through the s literal suffix.
    struct NameCase
    {
        std::string name;
        std::string expected;
    };

    // GoogleTest finds this by argument-dependent lookup and uses it to show a failing row. Bytes
    // outside printable ASCII come out as hex, so 0xC3 prints as \xc3 and a NUL stays visible.
    void PrintTo (const NameCase& c, std::ostream* os)
    {
        *os << '"';
        // The bytes must be read as unsigned: where char is signed, 0xC3 would be negative and the
        // shift by 4 would index before the start of the digit string.
        for (const unsigned char ch : c.name)
        {
            if (ch >= 0x20 && ch < 0x7f)
                *os << ch;
            else
                *os << "\\x" << "0123456789abcdef"[ch >> 4] << "0123456789abcdef"[ch & 15];
        }
        *os << "\" -> \"" << c.expected << '"';
    }

    bool inVocabulary (const std::string& s)
    {
        return std::find (an::kInstrumentNames.begin(), an::kInstrumentNames.end(), s) != an::kInstrumentNames.end();
    }

    // The range is tested by hand so that neither the locale nor a byte of a UTF-8 sequence plays
    // a part: only a to z change, and the length stays the same.
    std::string upperAscii (std::string s)
    {
        for (auto& c : s)
            if (c >= 'a' && c <= 'z')
                c = (char) (c - 'a' + 'A');
        return s;
    }

    /** Every '_' and ' ' turned into '-': separators are interchangeable. */
    std::string dashSeparators (std::string s)
    {
        // Characters are swapped one for one and runs are kept, so "a_ b" becomes "a--b". The
        // lookup has to treat that run as it treats the original one.
        std::replace (s.begin(), s.end(), '_', '-');
        std::replace (s.begin(), s.end(), ' ', '-');
        return s;
    }

    class InstrumentFromName : public ::testing::TestWithParam<NameCase> {};
}

TEST_P (InstrumentFromName, GivesTheExpectedInstrument)
{
    const auto& c = GetParam();
    EXPECT_EQ (an::instrumentFromName (c.name), c.expected);
}

// Track names as they come out of sessions and stem exports, each with the rule that
// should catch it. Several rows pin the order of the rules (an earlier substring wins).
INSTANTIATE_TEST_SUITE_P (TrackNames, InstrumentFromName, ::testing::ValuesIn (std::vector<NameCase> {
    // Separators collapse and case folds.
    { "Kick_In-02", "kick" },
    { "  Snare", "snare" },
    { "Kick Out", "kick" },
    { "Kick\0In"s, "kick" },                   // embedded NUL is just another byte
    { "b\0d"s, "" },                           // ... and it splits a token
    // Substring tests reach inside words.
    { "Bottom Line", "toms" },
    { "ABD Loop", "kick" },
    { "What Now", "hi-hat" },
    // Word tests need a non-alphanumeric neighbour.
    { "HT", "hi-hat" },
    { "Flr 2", "toms" },
    { "Shk", "shaker" },
    { "Shk2", "" },
    { "Tam 2", "percussion" },
    { "Vx", "vocals" },
    { "\xC3\x89" "Flr", "toms" },              // a UTF-8 byte is not a letter
    // ... before the token as well as after it: a letter or digit before it is no word start.
    { "Aht", "" },
    { "2ht", "" },
    { "Xflr 2", "" },
    { "Ashk", "" },
    { "Atam 2", "" },
    { "Nvx", "" },
    { "Xorg", "" },
    { "Dorgn", "" },
    // Drums and percussion.
    { "Bass Drum", "kick" },
    { "Hi-Hat", "hi-hat" },
    { "OH L", "overheads" },
    { "Ride", "cymbals" },
    { "Conga", "congas" },
    { "Talking Drum", "ekwe" },
    { "Woodblock", "wood" },
    { "Clicktrack", "click" },
    { "Tamb", "percussion" },
    { "Audience L", "room" },
    // Basses.
    { "808", "sub bass" },
    { "Sub Bass", "sub bass" },
    { "Double Bass", "bass" },
    { "Bass Gtr", "bass" },
    // Vocal styles before plain vocals.
    { "Talkbox", "fx vocals" },
    { "Vox FX", "fx vocals" },
    { "Trap Vox", "vocals" },
    { "Rap Verse", "rap vocals" },
    { "Adlibs", "adlib vocals" },
    { "Gang Vox", "choir vocals" },
    { "Whisper", "whisper vocals" },
    { "LD VOX_dbl", "double vocals" },
    { "Gtr Dbl", "guitar" },
    { "Chorus Lead", "hook vocals" },
    { "Chorus BGV", "backing vocals" },
    { "Hook", "hook vocals" },
    { "Harmonica", "harmonica" },
    { "Harmonium", "organ" },
    { "Vocal Harmonizer", "effects" },
    { "Lead Vox", "lead vocals" },
    { "Main Vox", "lead vocals" },
    { "BV 1", "backing vocals" },
    { "Harmony 2", "backing vocals" },
    // Tuned percussion, guitars, keys.
    { "Vibes", "vibraphone" },
    { "Nylon Gtr", "acoustic guitar" },
    { "E Gtr", "electric guitar" },
    { "Tele", "electric guitar" },
    { "Gitarre \xC3\x9C Gtr", "guitar" },      // UTF-8 bytes pass through
    { "Piano L", "piano" },
    { "Rhodes", "piano" },
    { "ep", "piano" },
    { "EP 2", "piano" },
    { "EP2", "piano" },
    { "E-P", "piano" },
    { "E P2", "" },
    { "epic", "" },
    { "Keys", "keys" },
    { "B3 Organ", "organ" },
    { "Organic Pad", "pad" },
    { "Synth Pad", "pad" },
    { "Saw Lead", "synth" },
    // Folders, then the single names they would otherwise shadow.
    { "Strings Bus", "strings" },
    { "Drum Bus", "drums" },
    { "French Horn Bus", "brass" },
    { "Sax Bus", "sax" },
    { "Trumpet Bus", "trumpet" },
    { "Strings", "strings" },
    { "Violin 1", "strings" },
    { "Flugelhorn", "flugelhorn" },
    { "Trombone", "trombone" },
    { "French Horn", "french horn" },
    { "Tuba", "tuba" },
    { "Brass Section", "brass" },
    { "FX Riser", "effects" },
    { "Impact 3", "effects" },
    // Room microphones.
    { "Room Mic L", "room" },
    { "Room Mic Gtr", "guitar" },
    { "Room Mic Perc", "percussion" },
    { "Room Mic Vio", "room" },
    { "Room Mic Gui", "guitar" },              // abbreviation of a source
    { "Room Mic Trom", "trombone" },
    { "Room_Mc-Far 2.1", "room" },             // digits-and-dots words are dropped
    { "Bathroom Mics", "room" },               // kept words still read "room mic"
    { "Showroom Mic2 Snr", "snare" },
    // Nothing known.
    { "B\xC3\xA4sse", "" },
    { "Audio 1", "" },
    { "", "" },
}));

TEST (InstrumentNames, VocabularyHas49DistinctLowerCaseNames)
{
    // A set drops repeats, so the 49 counts different names.
    const std::set<std::string_view> distinct (an::kInstrumentNames.begin(), an::kInstrumentNames.end());
    EXPECT_EQ (distinct.size(), 49u);
    for (const auto name : an::kInstrumentNames)
    {
        EXPECT_FALSE (name.empty());
        // Lookups fold case and the class tests compare exactly, so a capital letter in the
        // vocabulary would give a name that lower-case comparisons miss.
        EXPECT_EQ (std::count_if (name.begin(), name.end(), [] (char c) { return c >= 'A' && c <= 'Z'; }), 0) << name;
    }
}

TEST (InstrumentNames, CanonicalInstrumentFallsBackToTheNormalisedName)
{
    struct Case { std::string name; std::string expected; };
    // A recognised name gives its vocabulary entry. Any other is returned with ASCII letters
    // folded and each run of separators reduced to one space, including a run at either end.
    const Case cases[] = {
        { "Field Rec 3", "field rec 3" },
        { "Lead Vox", "lead vocals" },
        { "Kick_In-02", "kick" },
        { "__Weird--Name_", " weird name " },   // nothing is trimmed
        { "B\xC3\x84SSE", "b\xC3\x84sse" },     // only ASCII letters fold
        { "Audio\0 1"s, "audio\0 1"s },
        { "", "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (an::canonicalInstrument (c.name), c.expected) << c.name;
}

TEST (InstrumentNames, NameTestsCompareExactly)
{
    struct Case { const char* name; bool vocal; bool lead; bool bed; };
    // Columns are vocal, lead and bed. Rap and hook vocals count as leads, while backing and
    // double vocals are vocals only. A capital or a trailing space fails every test, so callers
    // need to pass names spelled as in the vocabulary.
    const Case cases[] = {
        { "vocals",          true,  true,  false },
        { "lead vocals",     true,  true,  false },
        { "rap vocals",      true,  true,  false },
        { "hook vocals",     true,  true,  false },
        { "backing vocals",  true,  false, false },
        { "double vocals",   true,  false, false },
        { "vocal",           false, false, false },
        { "Vocals",          false, false, false },
        { "lead vocals ",    false, false, false },
        { "",                false, false, false },
        { "guitar",          false, false, true },
        { "electric guitar", false, false, true },
        { "acoustic guitar", false, false, true },
        { "keys",            false, false, true },
        { "piano",           false, false, true },
        { "organ",           false, false, true },
        { "synth",           false, false, true },
        { "strings",         false, false, true },
        { "pad",             false, false, true },
        { "brass",           false, false, true },
        { "marimba",         false, false, true },
        { "vibraphone",      false, false, true },
        { "Guitar",          false, false, false },
        { "bass",            false, false, false },
        { "xylophone",       false, false, false },
        { "sax",             false, false, false },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (an::isVocalName (c.name), c.vocal) << c.name;
        EXPECT_EQ (an::isLeadVocalName (c.name), c.lead) << c.name;
        EXPECT_EQ (an::isHarmonicBedInstrument (c.name), c.bed) << c.name;
    }
}

// Arbitrary bytes (NULs, UTF-8 lead bytes, 0xFF) and shuffled rule words: never a crash or
// a hang, always a known answer, and case and separator style never change the answer.
TEST (InstrumentNames, RandomNamesGiveKnownAnswers)
{
    // The fixed seed repeats the same names on each run with a given standard library; the
    // distributions' exact output is left to the implementation.
    std::mt19937 rng (20240611u);
    const std::vector<std::string> words = {
        "room", "mic", "mc", "bathroom", "mics", "kick", "bd", "snr", "hat", "ht", "tom", "flr", "oh",
        "drum", "ride", "ekwe", "wood", "shk", "tam", "perc", "808", "bass", "double", "dbl", "vox",
        "voc", "vx", "fx", "rap", "trap", "hook", "chorus", "lead", "bv", "bgv", "harmon", "stack",
        "gtr", "guit", "ep", "e", "p", "keys", "organ", "organic", "b3", "pad", "bus", "group", "kit",
        "string", "horn", "sax", "2", "1.5", "L", "R", "amb", "\xC3\x9C", "\xFF", "\0"s,
    };
    // The empty separator glues neighbouring words together, as in "gtr2", which exercises the
    // word-boundary rules. The s suffix keeps the NUL as a string of one byte; without it the
    // entry would be empty.
    const std::vector<std::string> separators = { " ", "_", "-", "  ", "", "__-", ".", "\0"s };

    std::uniform_int_distribution<int> byte (0, 255);
    std::uniform_int_distribution<int> shortLength (0, 40);
    std::uniform_int_distribution<int> wordCount (1, 7);
    // The bounds of this distribution are inclusive, hence the size less one.
    std::uniform_int_distribution<std::size_t> pickWord (0, words.size() - 1);
    std::uniform_int_distribution<std::size_t> pickSeparator (0, separators.size() - 1);

    for (int i = 0; i < 6000; ++i)
    {
        std::string name;
        // Even rounds build names from raw bytes, odd rounds from rule words, which are far
        // likelier to trigger several rules at once.
        if (i % 2 == 0)
        {
            // Every hundredth round, 60 of the 6000, takes a 4096-byte name, so that a rule whose
            // cost grows steeply with length would show.
            const int length = (i % 100 == 0) ? 4096 : shortLength (rng);
            for (int k = 0; k < length; ++k)
                name.push_back ((char) byte (rng));
        }
        else
        {
            const int n = wordCount (rng);
            for (int k = 0; k < n; ++k)
            {
                auto w = words[pickWord (rng)];
                // Case is drawn per word, so one name can mix "KICK" with "snr".
                if (rng() % 3 == 0)
                    w = upperAscii (w);
                // A separator follows the last word too, so names may end in one.
                name += w + separators[pickSeparator (rng)];
            }
        }

        // Declared outside the macro because ASSERT_NO_THROW runs its statement in a block of its
        // own, and the checks below need the value.
        std::string found;
        ASSERT_NO_THROW (found = an::instrumentFromName (name));
        ASSERT_TRUE (found.empty() || inVocabulary (found)) << found;
        // Both variants must give the same answer even when it is empty: an unknown name may not
        // become known through its case or its separators.
        ASSERT_EQ (an::instrumentFromName (upperAscii (name)), found);
        ASSERT_EQ (an::instrumentFromName (dashSeparators (name)), found);

        std::string canonical;
        ASSERT_NO_THROW (canonical = an::canonicalInstrument (name));
        // For an unknown name, folding keeps the length and collapsing separators can only shorten
        // it: "a__b" has four bytes and "a b" three. The result is therefore never longer than the
        // name.
        if (! found.empty())
            ASSERT_EQ (canonical, found);
        else
            ASSERT_LE (canonical.size(), name.size());
    }
}
