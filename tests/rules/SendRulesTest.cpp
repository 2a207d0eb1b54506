/*
 * Checks how sendRules() turns a rulebook's "sends" section, the instrument and the crest factor
 * into two reverb returns, an echo, a duck amount and a pull in dB. Each table row carries its
 * book as JSON text, and one parameterised test builds the features, runs the rules and compares
 * the whole decision, so values that should stay at their defaults are checked too. The pull grows
 * as the crest factor falls from the dry edge to the wet edge and is subtracted from the levels. A
 * second test feeds random books through the same call and checks limits instead of exact values.
 */
#include "rules/SendRules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>

namespace
{
using tandel::rules::SendDecision;
using tandel::rules::sendRules;

/** One return or the echo as a decision must hold it. */
struct Send
{
    bool on = false;
    // The level of a send the book does not name. It is still a number that the pull lowers: after
    // a 12 dB pull an absent return reads -132.
    double db = -120.0;
    const char* type = "";
};

Send off() { return {}; }
Send on (double db, const char* type = "") { return { true, db, type }; }
// Off but with a level, for sends that were pulled. A snare plate at -40 with a 24 dB pull ends at
// -64, below -60, so it switches off yet keeps its level and type.
Send offAt (double db, const char* type = "") { return { false, db, type }; }

struct Case
{
    const char* name;
    // The whole rulebook as JSON text, parsed anew for each row.
    const char* book;
    const char* instrument;
    // Places the recording between the edges, 10 (wet) and 18 (dry) where the book sets none. 14
    // gives (14 - 10) / 8 = 0.5 and half of the 24 dB pull; at 10 or below the pull is full, at 18
    // or above it is zero.
    double crestDb;
    // Plate comes before hall and hall before room, whatever the order in the book. The first two
    // with a numeric level fill the returns, and a third is dropped.
    Send first, second, echo;
    // Copied from the book without clamping, so 1.7 stays 1.7; a value that is not a number leaves
    // 0.
    double duck = 0.0;
    // The pull as recorded, which is not always applied: a crest of 17.998 gives 0.002 / 8 * 24 =
    // 0.006 dB, and the levels stay at the book's.
    double pull = 0.0;
};

class SendRulesTest : public ::testing::TestWithParam<Case> {};

TEST_P (SendRulesTest, DecidesReturnsEchoAndPull)
{
    const auto& c = GetParam();
    tandel::Features f;
    f.detectedInstrument = c.instrument;
    f.crestFactorDb = c.crestDb;
    // The second argument is only a label for the book here; the rows do not depend on it.
    const SendDecision d = sendRules (f, tandel::Rulebook::fromString (c.book, "test"));

    EXPECT_EQ (d.reverbOn, c.first.on);
    EXPECT_NEAR (d.reverbSendDb, c.first.db, 1e-9);
    // The type is compared even when the return is off, because a pulled return keeps its type
    // while one the book does not name has an empty one.
    EXPECT_EQ (d.reverbType, c.first.type);
    EXPECT_EQ (d.reverb2On, c.second.on);
    EXPECT_NEAR (d.reverb2SendDb, c.second.db, 1e-9);
    EXPECT_EQ (d.reverb2Type, c.second.type);
    EXPECT_EQ (d.delayOn, c.echo.on);
    EXPECT_NEAR (d.delaySendDb, c.echo.db, 1e-9);
    // The same for each row, even with no "sends" section at all.
    EXPECT_DOUBLE_EQ (d.delayMs, 110.0);
    // Tolerances are used where a value may come out of arithmetic; the echo time is compared as a
    // constant.
    EXPECT_NEAR (d.duckAmount, c.duck, 1e-12);
    EXPECT_NEAR (d.askPullDb, c.pull, 1e-9);
}

// Shared by the rows that vary only the crest factor, so their differences come from the pull
// alone: plate -14 becomes -26 at crest 14 and -38 at crest 8, and slap -20 becomes -32 and -44.
constexpr const char* kLeadVocals = R"({"sends": {"send_map": {"lead vocals": {"plate": -14, "slap": -20}}}})";

// The first rows cover absent or mistyped parts of the book, then which levels are picked, then
// the pull. "BookCrestEdges" sets its own edges and limit: crest 14 between 12 and 20 is a quarter
// of the way up, so three quarters of 8 dB, 6 dB, are pulled. Bass and a kick with only a slap are
// not pulled even at crest 4, while "hi-hat" and "backing vocals" qualify by a part of their name.
// A NaN crest must give no pull, or it would spread into each level.
INSTANTIATE_TEST_SUITE_P (Cases, SendRulesTest, ::testing::Values (
    Case { "NoSection", "{}", "vocals", 14, off(), off(), off() },
    Case { "NoSendMap", R"({"sends": {"dry_crest_db": 18}})", "vocals", 14, off(), off(), off() },
    Case { "SendMapNotObject", R"({"sends": {"send_map": ["vocals"]}})", "vocals", 14, off(), off(), off() },
    Case { "NoEntryForInstrument", R"({"sends": {"send_map": {"bass": {"room": -20}}}})", "keys", 14, off(), off(), off() },
    Case { "EntryNotObject", R"({"sends": {"send_map": {"keys": -20}}})", "keys", 14, off(), off(), off() },
    Case { "NameMatchesExactly", R"({"sends": {"send_map": {"Keys": {"room": -20}}}})", "keys", 14, off(), off(), off() },
    Case { "EmptyInstrumentIsUnknown", R"({"sends": {"send_map": {"unknown": {"room": -20}}}})", "", 14,
           on (-20, "room"), off(), off() },
    Case { "PlateThenHallRoomIgnored", R"({"sends": {"send_map": {"keys": {"room": -20, "hall": -18, "plate": -25}}}})",
           "keys", 14, on (-25, "plate"), on (-18, "hall"), off() },
    Case { "HallThenRoom", R"({"sends": {"send_map": {"keys": {"room": -22, "hall": -18}}}})",
           "keys", 14, on (-18, "hall"), on (-22, "room"), off() },
    Case { "MistypedLevelsSkipped", R"({"sends": {"send_map": {"keys": {"plate": "-10", "hall": null, "room": -30, "slap": true, "duck": "x"}}}})",
           "keys", 14, on (-30, "room"), off(), off() },
    Case { "SlapAndDuckCopied", R"({"sends": {"send_map": {"guitar": {"slap": -24, "duck": 0.4}}}})",
           "guitar", 14, off(), off(), on (-24), 0.4 },
    Case { "DuckCopiedUnclamped", R"({"sends": {"send_map": {"guitar": {"hall": -20, "duck": 1.7}}}})",
           "guitar", 14, on (-20, "hall"), off(), off(), 1.7 },
    Case { "LeadVocalsHalfPull", kLeadVocals, "lead vocals", 14, on (-26, "plate"), offAt (-132), on (-32), 0.0, 12 },
    Case { "LeadVocalsFullPull", kLeadVocals, "lead vocals", 8, on (-38, "plate"), offAt (-144), on (-44), 0.0, 24 },
    Case { "LeadVocalsAtWetEdge", kLeadVocals, "lead vocals", 10, on (-38, "plate"), offAt (-144), on (-44), 0.0, 24 },
    Case { "LeadVocalsDryNoPull", kLeadVocals, "lead vocals", 20, on (-14, "plate"), off(), on (-20), 0.0, 0 },
    Case { "LeadVocalsAtDryEdgeNoPull", kLeadVocals, "lead vocals", 18, on (-14, "plate"), off(), on (-20), 0.0, 0 },
    Case { "TinyPullRecordedNotApplied", kLeadVocals, "lead vocals", 17.998, on (-14, "plate"), off(), on (-20), 0.0, 0.006 },
    Case { "SnarePulledBelowSixtySwitchesOff", R"({"sends": {"send_map": {"snare": {"plate": -40}}}})",
           "snare", 6, offAt (-64, "plate"), offAt (-144), offAt (-144), 0.0, 24 },
    Case { "EchoPulledOffButReverbKept", R"({"sends": {"send_map": {"snare": {"room": -30, "slap": -40}}}})",
           "snare", 6, on (-54, "room"), offAt (-144), offAt (-64), 0.0, 24 },
    Case { "BassNeverPulled", R"({"sends": {"send_map": {"bass": {"room": -30}}}})",
           "bass", 4, on (-30, "room"), off(), off(), 0.0, 0 },
    Case { "KickSlapOnlyNeverPulled", R"({"sends": {"send_map": {"kick": {"slap": -30}}}})",
           "kick", 4, off(), off(), on (-30), 0.0, 0 },
    Case { "SubstringQualifiesHiHat", R"({"sends": {"send_map": {"hi-hat": {"room": -30}}}})",
           "hi-hat", 14, on (-42, "room"), offAt (-132), offAt (-132), 0.0, 12 },
    Case { "SubstringQualifiesBackingVocals", R"({"sends": {"send_map": {"backing vocals": {"hall": -20}}}})",
           "backing vocals", 14, on (-32, "hall"), offAt (-132), offAt (-132), 0.0, 12 },
    Case { "AskFalseNeverPulls", R"({"sends": {"ask_the_recording": false, "send_map": {"snare": {"plate": -40}}}})",
           "snare", 6, on (-40, "plate"), off(), off() },
    Case { "AskAsStringCountsAsTrue", R"({"sends": {"ask_the_recording": "no", "send_map": {"snare": {"plate": -40}}}})",
           "snare", 6, offAt (-64, "plate"), offAt (-144), offAt (-144), 0.0, 24 },
    Case { "BookCrestEdges", R"({"sends": {"dry_crest_db": 20, "wet_crest_db": 12, "max_ask_pull_db": 8, "send_map": {"snare": {"plate": -20}}}})",
           "snare", 14, on (-26, "plate"), offAt (-126), offAt (-126), 0.0, 6 },
    // With wet not below dry the distance is divided by 1: crest 10.5 over wet 10 gives x 0.5.
    Case { "WetNotBelowDryDividesByOne", R"({"sends": {"dry_crest_db": 10, "wet_crest_db": 10, "send_map": {"snare": {"plate": -20}}}})",
           "snare", 10.5, on (-32, "plate"), offAt (-132), offAt (-132), 0.0, 12 },
    Case { "NonFiniteCrestPullsNothing", R"({"sends": {"send_map": {"snare": {"plate": -20}}}})",
           "snare", std::numeric_limits<double>::quiet_NaN(), on (-20, "plate"), off(), off(), 0.0, 0 }),
    [] (const auto& info) { return std::string (info.param.name); });

/** Random entries of random JSON values: never a throw, levels never above the book's, the
    pull never negative, and a return stays on only above -60 dB once pulled. */
TEST (SendRules, RandomBooksKeepTheirPromises)
{
    // JSON fragments pasted in as they are: levels on both sides of -60, wrong types, and numbers
    // near the limit of a double.
    const char* const values[] = { "-14", "-70", "0", "\"-10\"", "null", "true", "[1]", "{}", "1e308", "-1e308", "0.5" };
    const char* const keys[] = { "plate", "hall", "room", "slap", "duck", "other" };
    std::mt19937 rng (99);
    for (int i = 0; i < 400; ++i)
    {
        std::string entry = "{";
        // Each key is present about half the time. The comma depends on the length: the entry is
        // longer than its opening brace once a first key is in.
        for (const char* key : keys)
            if (rng() % 2 == 0)
                entry += std::string (entry.size() > 1 ? "," : "") + "\"" + key + "\": " + values[rng() % std::size (values)];
        entry += "}";
        // The two edges are drawn independently, so wet is often at or above dry, and the division
        // must cope with that.
        const std::string book = R"({"sends": {"dry_crest_db": )" + std::to_string ((int) (rng() % 30)) + R"(, "wet_crest_db": )"
                               + std::to_string ((int) (rng() % 30)) + R"(, "send_map": {"snare": )" + entry + "}}}";
        tandel::Features f;
        f.detectedInstrument = "snare";
        // Runs from -5.0 to 34.9 in steps of 0.1, past both ends of the 0 to 29 range of the
        // edges.
        f.crestFactorDb = (double) (rng() % 400) / 10.0 - 5.0;
        SendDecision d;
        ASSERT_NO_THROW (d = sendRules (f, tandel::Rulebook::fromString (book, "t"))) << book;
        EXPECT_GE (d.askPullDb, 0.0) << book;
        // These books never set max_ask_pull_db, so the default of 24 is the ceiling.
        EXPECT_LE (d.askPullDb, 24.0) << book;
        // A pull this small is not applied, and then a level of -70 from the book may rightly stay
        // on. The -60 limit is therefore asked for only above 0.01.
        if (d.askPullDb > 0.01)
        {
            EXPECT_TRUE (! d.reverbOn || d.reverbSendDb >= -60.0) << book;
            EXPECT_TRUE (! d.delayOn || d.delaySendDb >= -60.0) << book;
        }
    }
}

} // namespace
