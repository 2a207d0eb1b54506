// The rulebook builder's questionnaire: names, slugs and house names; what each kind of field
// writes where, on the base and on a genre page; ranges held and counted; the lead vocal's
// bands; and the saved text read by Python (key order kept) and then by the rules themselves,
// so a typed lead ratio, presence amount and genre target reach the decisions.

#include "pages/BookForm.h"

#include "rules/CompressionRules.h"
#include "rules/EqRules.h"
#include "rules/GenreVariants.h"
#include "rules/HouseBooks.h"
#include "support/Subprocess.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{

using tandel::bookform::Entry;
using tandel::bookform::Json;

/** The row index of the field `caption` under `section`. */
size_t row (const std::string& section, const std::string& caption)
{
    const auto& rows = tandel::bookform::specs();
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].section == section && rows[i].caption == caption)
            return i;
    ADD_FAILURE() << "no field " << section << " / " << caption;
    return 0;
}

std::vector<Entry> blankEntries()
{
    return std::vector<Entry> (tandel::bookform::specs().size());
}

const Json* at (const Json& book, std::initializer_list<const char*> keys)
{
    const Json* node = &book;
    for (const char* k : keys)
    {
        if (! node->is_object() || ! node->contains (k))
            return nullptr;
        node = &(*node)[k];
    }
    return node;
}

TEST (BookForm, ThirtyFiveRowsEveryKindAndPage)
{
    const auto& rows = tandel::bookform::specs();
    ASSERT_EQ (rows.size(), 35u);
    EXPECT_EQ (rows.front().caption, "Compressor ratio");
    EXPECT_EQ (rows.back().kind, tandel::bookform::Kind::Strength);
    EXPECT_EQ (tandel::bookform::genrePages().size(), 11u);
    EXPECT_EQ (tandel::bookform::genreKeyOf (2), "highlife");
    EXPECT_EQ (tandel::bookform::genreKeyOf (6), "");
    EXPECT_EQ (tandel::bookform::genreKeyOf (12), "drill");
    EXPECT_EQ (tandel::bookform::genreKeyOf (13), "");
}

struct NameCase
{
    const char* typed;
    const char* slug;
    bool house;
};

class BookNames : public ::testing::TestWithParam<NameCase>
{
};

TEST_P (BookNames, SlugAndHouseNames)
{
    const auto c = GetParam();
    const auto slug = tandel::bookform::slugOf (juce::String::fromUTF8 (c.typed));
    EXPECT_EQ (slug, c.slug);
    EXPECT_EQ (tandel::bookform::protectedName (slug) || tandel::bookform::protectedName ("my_" + slug), c.house);
}

INSTANTIATE_TEST_SUITE_P (Table, BookNames,
                          ::testing::Values (NameCase { "My Sound", "sound", false }, NameCase { "Blank", "blank", true },
                                             NameCase { "KING", "king", true }, NameCase { "ombe", "ombe", true },
                                             NameCase { "blanket", "blanket", false }, NameCase { "\xc3\x89t\xc3\xa9 2024", "t_2024", false },
                                             NameCase { "  ", "", false }, NameCase { "Highlife Sound!", "highlife_sound", false }));

/** One typed value, where it must land, and whether it is counted as tamed. */
struct FieldCase
{
    std::string label;
    std::string section, caption;
    std::string typed;
    std::vector<std::string> path;   ///< empty: nothing written
    double expected;                 ///< for numbers
    int tamed;
};

void PrintTo (const FieldCase& c, std::ostream* os) { *os << c.label; }

class BookFields : public ::testing::TestWithParam<FieldCase>
{
};

TEST_P (BookFields, LandsWhereTheRulesReadIt)
{
    const auto& c = GetParam();
    auto book = Json::object();
    tandel::bookform::setHeader (book, "Mine", "my_mine");
    auto entries = blankEntries();
    entries[row (c.section, c.caption)].text = juce::String (c.typed);
    const int tamed = tandel::bookform::applyEntries (book, entries, {});
    EXPECT_EQ (tamed, c.tamed);
    if (c.path.empty())
    {
        EXPECT_EQ (at (book, { "compression", "profiles" }), nullptr) << book.dump();
        return;
    }
    const Json* node = &book;
    for (const auto& k : c.path)
    {
        ASSERT_TRUE (node->is_object() && node->contains (k)) << k << " missing in " << book.dump();
        node = &(*node)[k];
    }
    if (node->is_string())
        EXPECT_EQ (node->get<std::string>(), c.typed);
    else
        EXPECT_NEAR (node->get<double>(), c.expected, 1e-12);
}

INSTANTIATE_TEST_SUITE_P (
    Table, BookFields,
    ::testing::Values (
        FieldCase { "kick_ratio", "DRUMS", "Kick comp ratio", "4:1", { "compression", "profiles", "my_kick", "ratio" }, 0, 0 },
        FieldCase { "ratio_without_colon", "DRUMS", "Kick comp ratio", "4", {}, 0, 0 },
        FieldCase { "lead_ratio_default_profile", "LEAD VOCAL", "Compressor ratio", "3:1", { "compression", "profiles", "my_lead", "ratio" }, 0, 0 },
        // The high-pass the EQ rules accept runs to 900 Hz.
        FieldCase { "hpf_held", "LEAD VOCAL", "High-pass", "20000", { "eq", "instrument_hpf", "lead vocals" }, 900, 1 },
        FieldCase { "hpf_words", "LEAD VOCAL", "High-pass", "abc", { "eq", "instrument_hpf", "lead vocals" }, 20, 1 },
        FieldCase { "hpf_plain", "BACKING VOCALS", "High-pass", "130 Hz", { "eq", "instrument_hpf", "backing vocals" }, 130, 0 },
        FieldCase { "harmonics_high", "BASS", "Phone-speaker harmonics", "80", { "bass_enhance", "mix" }, 0.6, 0 },
        FieldCase { "harmonics_negative", "BASS", "Phone-speaker harmonics", "-5", { "bass_enhance", "mix" }, 0.0, 1 },
        FieldCase { "not_a_number", "LEAD VOCAL", "Compressor attack", "nan", { "compression", "profiles", "my_lead", "attack_ms" }, 0.1, 1 },
        FieldCase { "overflow", "LEAD VOCAL", "Compressor release", "1e999", { "compression", "profiles", "my_lead", "release_ms" }, 0.5, 1 },
        FieldCase { "attack_rules_range", "DRUMS", "Kick comp attack", "250", { "compression", "profiles", "my_kick", "attack_ms" }, 100, 1 },
        FieldCase { "send_positive", "LEAD VOCAL", "Reverb send (plate)", "6", { "sends", "send_map", "lead vocals", "plate" }, 0, 1 },
        FieldCase { "deess_range", "LEAD VOCAL", "De-ess depth", "14", { "deesser", "targets", "lead vocals", "range_db" }, 10, 1 },
        FieldCase { "loudness", "MASTER", "Loudness target", "-9.5", { "mastering", "target_lufs" }, -9.5, 0 },
        FieldCase { "level_target", "LEAD VOCAL", "Level target", "-50", { "gain", "instrument_targets", "lead_vocal", "target" }, -40, 1 }));

TEST (BookForm, TwoHeldValuesCountTwo)
{
    auto book = Json::object();
    auto entries = blankEntries();
    entries[row ("LEAD VOCAL", "High-pass")].text = "20000";
    entries[row ("MASTER", "Loudness target")].text = "0";
    EXPECT_EQ (tandel::bookform::applyEntries (book, entries, {}), 2);
}

TEST (BookForm, ChoicesWriteBooleansAndStrengths)
{
    auto book = Json::object();
    auto entries = blankEntries();
    entries[row ("COLOUR", "Console warmth")].choiceId = 3;
    entries[row ("MASTER", "Glue room")].choiceId = 2;
    entries[row ("TONE CLEANING", "Mud cleaning strength")].choiceId = 4;
    tandel::bookform::applyEntries (book, entries, {});
    EXPECT_EQ (*at (book, { "saturation", "console_warmth_enabled" }), false);
    EXPECT_EQ (*at (book, { "master_glue", "enabled" }), true);
    EXPECT_DOUBLE_EQ (at (book, { "eq", "problem_zones", "mud", "threshold" })->get<double>(), 0.15);
}

TEST (BookForm, GenrePageTakesValuesButNotTheBandsNorTheSwitch)
{
    auto book = Json::object();
    auto entries = blankEntries();
    entries[row ("LEAD VOCAL", "Level target")].text = "-20";
    entries[row ("LEAD VOCAL", "Presence amount")].text = "3";
    entries[row ("BASS", "Phone-speaker harmonics")].text = "30";
    tandel::bookform::applyEntries (book, entries, "highlife");
    ASSERT_NE (at (book, { "genre_variants", "highlife", "gain", "instrument_targets", "lead_vocal", "target" }), nullptr) << book.dump();
    EXPECT_EQ (at (book, { "gain" }), nullptr);
    const auto* bands = at (book, { "eq", "instrument_boosts", "lead vocals" });
    ASSERT_NE (bands, nullptr);
    EXPECT_EQ ((*bands)[0]["hz"].get<double>(), 3000.0);
    EXPECT_EQ ((*bands)[0]["db"].get<double>(), 3.0);
    EXPECT_DOUBLE_EQ (at (book, { "genre_variants", "highlife", "bass_enhance", "mix" })->get<double>(), 0.3);
    EXPECT_EQ (*at (book, { "bass_enhance", "enabled" }), true);
}

TEST (BookForm, LeadBandsTakenOnlyInTheirRange)
{
    auto book = Json::parse (R"({"eq": {"instrument_boosts": {"lead vocals": [{"hz": "x"}, {"hz": 2500, "db": 0, "q": 1}]}}})");
    auto entries = blankEntries();
    entries[row ("LEAD VOCAL", "Presence amount")].text = "4";
    tandel::bookform::applyEntries (book, entries, {});
    const auto& bands = *at (book, { "eq", "instrument_boosts", "lead vocals" });
    ASSERT_EQ (bands.size(), 2u);
    EXPECT_EQ (bands[1]["db"].get<double>(), 4.0);

    auto low = Json::parse (R"({"eq": {"instrument_boosts": {"lead vocals": [{"hz": 1200, "db": 1, "q": 1}]}}})");
    tandel::bookform::applyEntries (low, entries, {});
    const auto& lowBands = *at (low, { "eq", "instrument_boosts", "lead vocals" });
    ASSERT_EQ (lowBands.size(), 2u);
    EXPECT_EQ (lowBands[0]["db"].get<double>(), 1.0);
    EXPECT_EQ (lowBands[1]["hz"].get<double>(), 3000.0);
    EXPECT_EQ (lowBands[1]["db"].get<double>(), 4.0);

    // A bell typed under 1500 Hz is held there, so the amount still finds the same band.
    auto held = Json::object();
    auto bell = blankEntries();
    bell[row ("LEAD VOCAL", "Presence bell")].text = "900";
    bell[row ("LEAD VOCAL", "Presence amount")].text = "2.5";
    EXPECT_EQ (tandel::bookform::applyEntries (held, bell, {}), 1);
    const auto& one = *at (held, { "eq", "instrument_boosts", "lead vocals" });
    ASSERT_EQ (one.size(), 1u);
    EXPECT_EQ (one[0]["hz"].get<double>(), 1500.0);
    EXPECT_EQ (one[0]["db"].get<double>(), 2.5);
}

TEST (BookForm, EmptyFormAddsOnlyTheHeaderAndProfileNames)
{
    auto book = Json::parse (R"({"name": "blank", "gain": {"x": 1}})");
    tandel::bookform::setHeader (book, "My Sound", "my_sound");
    tandel::bookform::applyEntries (book, blankEntries(), {});
    std::vector<std::string> keys;
    for (auto it = book.begin(); it != book.end(); ++it)
        keys.push_back (it.key());
    EXPECT_EQ (keys, (std::vector<std::string> { "name", "gain", "style_name", "engineer", "_built_with", "compression" }));
    EXPECT_EQ (book["style_name"], "My My Sound");
    EXPECT_EQ (book["engineer"], "My Sound");
    EXPECT_EQ (book["compression"], Json::parse (R"({"profile_for": {"lead vocals": "my_lead", "vocals": "my_lead", "kick": "my_kick"}})"));
}

//==============================================================================
// A saved book, as the rules read it.

class BookReadBack : public qvtest::TempHome
{
};

TEST_F (BookReadBack, TypedValuesReachTheDecisions)
{
    auto book = Json::parse (std::string (tandel::housebooks::text ("blank")));
    tandel::bookform::setHeader (book, "Test Sound", "my_test_sound");
    auto entries = blankEntries();
    entries[row ("LEAD VOCAL", "Compressor ratio")].text = "7:1";
    entries[row ("LEAD VOCAL", "Presence amount")].text = "5";
    tandel::bookform::applyEntries (book, entries, {});
    auto highlife = blankEntries();
    highlife[row ("LEAD VOCAL", "Level target")].text = "-21";
    tandel::bookform::applyEntries (book, highlife, "highlife");

    const auto text = tandel::bookform::bookText (book);
    EXPECT_EQ (text.find ("\n"), text.find ("\r\n") + 1);
    size_t bare = 0;
    for (size_t i = 0; i < text.size(); ++i)
        bare += text[i] == '\n' && (i == 0 || text[i - 1] != '\r') ? 1 : 0;
    EXPECT_EQ (bare, 0u);
    const auto path = home() + "/my_test_sound.json";
    juce::File (path).replaceWithText (juce::String::fromUTF8 (text.data(), (int) text.size()), false, false, nullptr);

    // Python reads the same keys in the same order.
    const auto run = qvtest::runProgram ({ "/usr/bin/python3", "-c",
                                           "import json,sys; d=json.load(open(sys.argv[1]), object_pairs_hook=lambda p: p); print(','.join(k for k,_ in d))",
                                           path },
                                         60000);
    ASSERT_EQ (run.exitCode, 0) << run.err;
    std::string keys;
    for (auto it = book.begin(); it != book.end(); ++it)
        keys += (keys.empty() ? "" : ",") + it.key();
    EXPECT_EQ (juce::String (run.out).trim().toStdString(), keys);

    const auto read = tandel::Rulebook::fromString (text, "my_test_sound");
    tandel::Features lead;
    lead.detectedInstrument = "lead vocals";
    lead.rmsDbfs = -18.0f;
    lead.peakDbfs = -6.0f;
    lead.crestFactorDb = 12.0f;
    const auto comp = tandel::rules::compressionRules (lead, read);
    EXPECT_NEAR (comp.ratio, 7.0, 1e-9);
    bool presence = false;
    for (const auto& b : tandel::rules::eqRules (lead, read))
        presence = presence || (std::abs (b.freqHz - 3000.0) < 1.0 && std::abs (b.gainDb - 5.0) < 0.01);
    EXPECT_TRUE (presence) << "the typed presence lift is not among the EQ's bands";

    const auto onPage = tandel::rules::mergeVariants (read.doc, {}, "highlife");
    ASSERT_TRUE (onPage.merged);
    EXPECT_EQ (onPage.book["gain"]["instrument_targets"]["lead_vocal"]["target"].get<double>(), -21.0);
    const auto offPage = tandel::rules::mergeVariants (read.doc, {}, "soul");
    const auto& soulTarget = offPage.merged ? offPage.book : read.doc;
    EXPECT_NE (soulTarget["gain"]["instrument_targets"]["lead_vocal"].value ("target", 0.0), -21.0);
}

} // namespace
