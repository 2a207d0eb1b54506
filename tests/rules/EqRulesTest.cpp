/*
 * Checks how eqRules turns a recording's measurements and a book's "eq" section into an ordered
 * list of EQ moves with a frequency, a gain and a written reason. The helpers build both inputs
 * from literals, and most tests fill in a single section of the book, so a band count or a list of
 * kinds shows exactly what that section produced. Order matters as much as content: the high pass
 * leads, then come problem-zone cuts, the air shelf and the engineer's own moves, while the
 * low-end trick changes place with the instrument. Wording is compared character for character, so
 * rephrasing an explanation in the rules breaks tests here.
 */
#include "rules/EqRules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using tandel::Features;
using tandel::Rulebook;
using tandel::rules::EqBand;
using tandel::rules::bandEnergyInRange;
using tandel::rules::eqRules;

namespace
{
    // The argument becomes the value of "eq" as it stands and only the outer brace is added, so
    // callers pass a complete JSON value with its own braces.
    Rulebook book (const std::string& eqSection)
    {
        return Rulebook::fromString (R"({"name":"t","eq":)" + eqSection + "}", "t");
    }

    // The default rolloff equals the 8000 Hz below which the air shelf starts to open, so a track
    // that doesn't set it counts as having enough top.
    Features track (const std::string& instrument, std::map<std::string, double> shares = {}, double rolloffHz = 8000.0)
    {
        Features f;
        f.detectedInstrument = instrument;
        f.frequencyBands = std::move (shares);
        f.spectralRolloffHz = rolloffHz;
        return f;
    }

    // Joins the kinds with spaces, so one comparison covers count and order together; an empty
    // list gives an empty text.
    std::string kinds (const std::vector<EqBand>& bands)
    {
        std::string text;
        for (const auto& b : bands)
            text += (text.empty() ? "" : " ") + b.kind;
        return text;
    }

    // Names both the instrument and the book's 100 Hz, so it fits only rows where vocals are filed
    // at 100 and the corner was lowered.
    const char* const hpfWeightText =
        "the book files a vocals at 100 Hz, but this recording carries real weight down there, so the filter came down to where its low end actually starts";
}

//==============================================================================
TEST (EqRules, NoOrEmptyEqSectionGivesNoBands)
{
    // Plenty of low end and a dull top, so the empty result comes from the book and not from a
    // recording that needs nothing.
    const Features f = track ("vocals", { { "low", 0.5 } }, 2000.0);
    for (const char* text : { R"({"name":"t"})", R"({"eq":{}})", R"({"eq":5})", R"({"eq":[1,2]})" })
        EXPECT_TRUE (eqRules (f, Rulebook::fromString (text, "t")).empty()) << text;
    // A default-built rulebook has to behave like one without the section.
    EXPECT_TRUE (eqRules (f, Rulebook {}).empty());
}

//==============================================================================
struct HpfCase
{
    const char* name;
    const char* eq;
    const char* instrument;
    // The two shares are added to form the body that decides how far the corner comes down.
    double sub, low;
    bool expectBand;
    double cornerHz;
    const char* explanation;
};

class EqRulesHighPass : public ::testing::TestWithParam<HpfCase> {};

TEST_P (EqRulesHighPass, CornerAndExplanation)
{
    const auto& c = GetParam();
    // With a body share of 0.18 or less the book's corner stands. Above it the corner slides
    // toward the floor and reaches it when the two shares make up the whole recording: 0.5 + 0.5
    // gives t = 1 and so 70 Hz with that floor. A corner already below the floor, like 50, must
    // not be raised to it.
    const auto bands = eqRules (track (c.instrument, { { "sub", c.sub }, { "low", c.low } }), book (c.eq));
    if (! c.expectBand)
    {
        EXPECT_TRUE (bands.empty());
        return;
    }
    // Stops here on a wrong count, because the lines below index the first band.
    ASSERT_EQ (bands.size(), 1u);
    EXPECT_EQ (bands[0].kind, "hpf");
    // The tolerance leaves room for the rounded 85.37 in the table; the formula gives about
    // 85.366.
    EXPECT_NEAR (bands[0].freqHz, c.cornerHz, 0.005);
    EXPECT_EQ (bands[0].slopeDbOct, 12.0);
    EXPECT_EQ (bands[0].gainDb, 0.0);
    EXPECT_EQ (bands[0].q, 0.0);
    EXPECT_EQ (bands[0].explanation, c.explanation);
}

INSTANTIATE_TEST_SUITE_P (Table, EqRulesHighPass, ::testing::Values (
    // t = (0.48 - 0.18) / 0.82 = 0.3659; corner = 60 + 40 * (1 - t)
    HpfCase { "BodyLowersCorner", R"({"instrument_hpf":{"vocals":100}})", "vocals", 0.2, 0.28, true, 85.37, hpfWeightText },
    HpfCase { "BodyAtShareKeepsCorner", R"({"instrument_hpf":{"vocals":100}})", "vocals", 0.1, 0.08, true, 100.0,
              "rumble below here is not the vocals, and it eats headroom" },
    HpfCase { "CornerAtOrBelow60NeverMoves", R"({"instrument_hpf":{"vocals":50}})", "vocals", 0.5, 0.5, true, 50.0,
              "rumble below here is not the vocals, and it eats headroom" },
    HpfCase { "FullBodyReachesFloor", R"({"instrument_hpf":{"vocals":100},"hpf_floor_hz":70})", "vocals", 0.5, 0.5, true, 70.0, hpfWeightText },
    HpfCase { "OwnBodyShare", R"({"instrument_hpf":{"vocals":100},"hpf_body_share":0.5})", "vocals", 0.2, 0.28, true, 100.0,
              "rumble below here is not the vocals, and it eats headroom" },
    HpfCase { "FractionalCornerTruncatedInText", R"({"instrument_hpf":{"bass":99.9}})", "bass", 0.0, 0.0, true, 99.9,
              "rumble below here is not the bass, and it eats headroom" },
    HpfCase { "EmptyInstrumentIsUnknown", R"({"instrument_hpf":{"unknown":80}})", "", 0.0, 0.0, true, 80.0,
              "rumble below here is not the unknown, and it eats headroom" },
    HpfCase { "NameMatchIsCaseSensitive", R"({"instrument_hpf":{"Vocals":100}})", "vocals", 0.0, 0.0, false, 0.0, "" },
    HpfCase { "TextCornerIgnored", R"({"instrument_hpf":{"vocals":"100"}})", "vocals", 0.0, 0.0, false, 0.0, "" },
    HpfCase { "NotAnObjectIgnored", R"({"instrument_hpf":[100]})", "vocals", 0.0, 0.0, false, 0.0, "" }),
    [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
struct EnergyCase
{
    double loHz, hiHz, expected;
};

class EqRulesBandEnergy : public ::testing::TestWithParam<EnergyCase> {};

TEST_P (EqRulesBandEnergy, ProportionalToLinearOverlap)
{
    // The shares add up to 1, which is why the full range is expected to return exactly the whole.
    const Features f = track ("keys", { { "sub", 0.1 }, { "low", 0.3 }, { "low_mid", 0.2 }, { "mid", 0.15 },
                                        { "high_mid", 0.1 }, { "high", 0.1 }, { "air", 0.05 } });
    const auto& c = GetParam();
    // Each band gives the fraction of its width, in plain Hz, that lies inside the range. For 200
    // to 400 Hz that is 50 of the 190 Hz of "low" and 150 of the 250 Hz of "low_mid", about 0.079
    // + 0.12 = 0.199.
    EXPECT_NEAR (bandEnergyInRange (f, c.loHz, c.hiHz), c.expected, 1e-9) << c.loHz << ".." << c.hiHz;
}

INSTANTIATE_TEST_SUITE_P (Table, EqRulesBandEnergy, ::testing::Values (
    EnergyCase { 20.0, 20000.0, 1.0 },
    EnergyCase { 0.0, 100000.0, 1.0 },                          // outside 20..20000 adds nothing
    EnergyCase { 200.0, 400.0, 0.3 * 50.0 / 190.0 + 0.2 * 150.0 / 250.0 },
    EnergyCase { 60.0, 250.0, 0.3 },
    EnergyCase { 20000.0, 30000.0, 0.0 },
    EnergyCase { 400.0, 300.0, 0.0 },                           // reversed range carries nothing, never negative
    EnergyCase { 300.0, 300.0, 0.0 }));

//==============================================================================
TEST (EqRules, ProblemZoneCutsTheExcess)
{
    // These shares put about 0.199 between 200 and 400 Hz, 0.079 over the threshold. At 30 dB per
    // unit of excess that is 2.37 dB, expected as 2.4, and the text rounds the same excess to 8
    // parts in a hundred.
    const Features f = track ("keys", { { "low", 0.3 }, { "low_mid", 0.2 } });
    const std::string zone = R"("problem_zones":{"mud":{"range":[200,400],"threshold":0.12}})";

    struct Case { std::string extra; double gainDb; };
    // The second case lowers the limit under the computed cut, so the limit itself becomes the
    // gain.
    for (const auto& c : { Case { "", -2.4 }, Case { R"("max_cut_db":2,)", -2.0 } })
    {
        const auto bands = eqRules (f, book ("{" + c.extra + zone + "}"));
        ASSERT_EQ (bands.size(), 1u) << c.extra;
        EXPECT_EQ (bands[0].kind, "cut");
        // The arithmetic middle of the range; a geometric one would land near 283 Hz.
        EXPECT_EQ (bands[0].freqHz, 300.0);
        EXPECT_DOUBLE_EQ (bands[0].gainDb, c.gainDb);
        EXPECT_EQ (bands[0].q, 1.5);
        EXPECT_EQ (bands[0].explanation,
                   "measured: this track is carrying more between 200 and 400 Hz than the book allows there, by 8 parts in a hundred");
    }
}

TEST (EqRules, ProblemZoneSkippedForPercussionListedOrQuietTracks)
{
    const auto shares = std::map<std::string, double> { { "low", 0.3 }, { "low_mid", 0.2 } };
    const Rulebook b = book (R"({"problem_zones":{"mud":{"range":[200,400],"threshold":0.12,"skip_for":["bass"]}}})");

    // Only the instrument or the shares differ between rows, so each zero has one cause.
    struct Case { const char* instrument; std::map<std::string, double> shares; std::size_t bands; };
    const Case cases[] = {
        { "keys", shares, 1 },
        { "snare", shares, 0 },        // percussion-like: zones never apply
        { "overheads", shares, 0 },
        { "bass", shares, 0 },         // named in skip_for
        { "keys", { { "low", 0.1 } }, 0 }, // 0.026 is under the threshold
    };
    for (const auto& c : cases)
        EXPECT_EQ (eqRules (track (c.instrument, c.shares), b).size(), c.bands) << c.instrument;
}

TEST (EqRules, MalformedZoneRangeIsSkippedWithoutThrowing)
{
    const Features f = track ("keys", { { "low", 0.3 }, { "low_mid", 0.2 }, { "mid", 0.4 } });
    // Covers wrong element types, an object, a list that is too short, a text and a boolean. The
    // bad zone's threshold is 0, so a range wrongly accepted over any energy would add a second
    // cut and fail the count.
    for (const char* range : { R"(["a",400])", R"([200,"400"])", R"([null,400])", R"([[200],400])",
                               R"({"lo":200})", R"([200])", R"("200-400")", "true" })
    {
        // The malformed zone comes first; the valid one after it must still cut.
        const std::string eq = std::string (R"({"problem_zones":{"bad":{"range":)") + range
                               + R"(,"threshold":0},"bad2":7,"good":{"range":[500,2000],"threshold":0.1}}})";
        // Declared outside the macro because the assignment runs in the macro's own block and the
        // result is needed after it.
        std::vector<EqBand> bands;
        ASSERT_NO_THROW (bands = eqRules (f, book (eq))) << range;
        ASSERT_EQ (bands.size(), 1u) << range;
        EXPECT_EQ (bands[0].freqHz, 1250.0);
        EXPECT_DOUBLE_EQ (bands[0].gainDb, -6.0); // excess 0.3 -> 9 dB, held at the 6 dB default
    }
}

//==============================================================================
struct AirCase
{
    const char* name;
    const char* eq;
    const char* instrument;
    double rolloffHz;
    double gainDb; // 0: no shelf
};

class EqRulesAir : public ::testing::TestWithParam<AirCase> {};

TEST_P (EqRulesAir, ShelfGain)
{
    const auto& c = GetParam();
    const auto bands = eqRules (track (c.instrument, {}, c.rolloffHz), book (c.eq));
    // An exact comparison is fine here, as the zero is a literal from the table and not a computed
    // gain.
    if (c.gainDb == 0.0)
    {
        EXPECT_TRUE (bands.empty());
        return;
    }
    ASSERT_EQ (bands.size(), 1u);
    EXPECT_EQ (bands[0].kind, "air");
    EXPECT_EQ (bands[0].freqHz, 11000.0);
    // The gain grows as the rolloff falls from 8000 toward 4000 Hz: 6000 is halfway and gives 1 of
    // the 2 dB, while 1000 is held at the full 2. With vocal_always the scale starts at the 1 dB
    // minimum, so the same 6000 Hz gives 1.5. At 7920 the result is 0.04 dB, too small to keep.
    EXPECT_NEAR (bands[0].gainDb, c.gainDb, 1e-9);
}

INSTANTIATE_TEST_SUITE_P (Table, EqRulesAir, ::testing::Values (
    AirCase { "VocalAlwaysGetsMinimum", R"({"air_boost":{"instruments":["vocals"],"vocal_always":true,"min_gain_db":1}})", "vocals", 12000.0, 1.0 },
    AirCase { "VocalAlwaysDullTakeGetsMore", R"({"air_boost":{"instruments":["vocals"],"vocal_always":true}})", "vocals", 6000.0, 1.5 },
    AirCase { "VocalWordIsAContainmentTest", R"({"air_boost":{"instruments":["lead vocals"],"vocal_always":true}})", "lead vocals", 12000.0, 1.0 },
    AirCase { "VocalWithoutAlwaysBrightTakeNone", R"({"air_boost":{"instruments":["vocals"]}})", "vocals", 12000.0, 0.0 },
    AirCase { "ListedKeysHalfWay", R"({"air_boost":{"instruments":["keys"]}})", "keys", 6000.0, 1.0 },
    AirCase { "ListedKeysDarkTakeFullGain", R"({"air_boost":{"instruments":["keys"]}})", "keys", 1000.0, 2.0 },
    AirCase { "UnlistedKeysNone", R"({"air_boost":{"instruments":["guitar"]}})", "keys", 6000.0, 0.0 },
    AirCase { "NoListNone", R"({"air_boost":{"gain_db":3}})", "keys", 1000.0, 0.0 },
    AirCase { "TinyGainDropped", R"({"air_boost":{"instruments":["keys"]}})", "keys", 7920.0, 0.0 }, // 0.04 dB
    AirCase { "NotAnObjectIsEmpty", R"({"air_boost":[1]})", "keys", 1000.0, 0.0 }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (EqRules, AirExplanationWritesTruncatedFrequencies)
{
    // Both fractions are above one half, so rounding would write 6001 and 8001; only truncation
    // matches the expected text.
    const auto bands = eqRules (track ("keys", {}, 6000.9), book (R"({"air_boost":{"instruments":["keys"],"rolloff_below_hz":8000.7}})"));
    ASSERT_EQ (bands.size(), 1u);
    EXPECT_EQ (bands[0].explanation,
               "measured: this take stops giving top at 6000 Hz, short of the 8000 Hz the book wants, so the shelf opens what the recording is missing");
}

//==============================================================================
TEST (EqRules, EngineerLiftDroppedWhenTheTrackAlreadyCarriesIt)
{
    // A lift and a cut at the same frequency see the same energy, so only the sign can explain why
    // one is dropped.
    const Rulebook b = book (R"({"instrument_boosts":{"vocals":[{"hz":3000,"db":2},{"hz":3000,"db":-2}]}})");

    struct Case { double highMid; const char* kinds; };
    // energy in 2100..4200 Hz = highMid * 1900/2000 (+ nothing from "high")
    for (const auto& c : { Case { 0.5, "cut" }, Case { 0.2, "cut cut" } })
    {
        // At 0.5 the range holds 0.475 and the lift goes; at 0.2 it holds 0.19 and the lift stays.
        // The lift is also reported as kind "cut", so kind alone doesn't tell whether a move
        // raises or lowers.
        const auto bands = eqRules (track ("vocals", { { "high_mid", c.highMid } }), b);
        EXPECT_EQ (kinds (bands), c.kinds) << c.highMid;
        ASSERT_FALSE (bands.empty());
        EXPECT_EQ (bands.back().gainDb, -2.0); // a cut is never dropped for energy
        EXPECT_EQ (bands.back().explanation,
                   "the engineer wrote this cut for a vocals in his own book: the presence, where it steps forward against the band, and this take was carrying too much of it");
    }
}

TEST (EqRules, EngineerBoostsRegionsAndSkips)
{
    // The first seven entries fall in one frequency region each. Then 0 Hz, a 0.005 dB gain and a
    // bare text must all vanish, which leaves eight bands with the 200 Hz lift last.
    const Rulebook b = book (R"({"instrument_boosts":{"bass":[
        {"hz":40,"db":1},{"hz":100,"db":1,"q":2},{"hz":300,"db":1},{"hz":1000,"db":1},{"hz":3000,"db":1},
        {"hz":5000,"db":1},{"hz":10000,"db":1},{"hz":0,"db":3},{"hz":500,"db":0.005},"junk",
        {"hz":200,"db":4,"skip_if_energy_above":0.9}]}})");
    const auto bands = eqRules (track ("bass", { { "low", 0.6 } }), b);

    const char* regions[] = {
        "the sub, the part you feel before you hear it", "the weight down low", "the body",
        "the midrange, where an instrument states what it is", "the presence, where it steps forward against the band",
        "the edge, where attack and consonants live", "the air on top"
    };
    ASSERT_EQ (bands.size(), 8u);
    // The bands keep the book's order and the dropped entries come after these seven, so the index
    // matches the region list.
    for (int i = 0; i < 7; ++i)
    {
        EXPECT_EQ (bands[(size_t) i].explanation,
                   std::string ("the engineer wrote this lift for a bass in his own book: ") + regions[i]
                       + ", and the recording had room for more of it");
        // The second entry sets its own q; the others fall back to 1.
        EXPECT_EQ (bands[(size_t) i].q, i == 1 ? 2.0 : 1.0);
    }
    // This lift looks at 140 to 280 Hz, where 110 of the 190 Hz of "low" count: about 0.35, well
    // under its own limit of 0.9.
    EXPECT_EQ (bands[7].freqHz, 200.0); // its own skip level lets it through
    EXPECT_EQ (bands[7].gainDb, 4.0);
}

//==============================================================================
TEST (EqRules, PultecPairFollowsTheHighPassOnAKickAndComesLastElsewhere)
{
    // Both corners are already under 60 Hz, so the heavy low end can't move them and the high pass
    // plays no part in the difference between the cases.
    const std::string eq = R"({"instrument_hpf":{"kick":30,"bass":40},
        "air_boost":{"instruments":["kick","bass"]},
        "pultec_low_trick":{"instruments":["kick","bass"]}})";

    struct Case { const char* instrument; const char* kinds; };
    for (const auto& c : { Case { "kick", "hpf pultec cut air" }, Case { "bass", "hpf air pultec cut" } })
    {
        // A low share of 0.3 clears the trick's 0.25, and a 4000 Hz rolloff is dull enough to
        // bring the air shelf, so the shelf's place relative to the trick is visible.
        const auto bands = eqRules (track (c.instrument, { { "low", 0.3 } }, 4000.0), book (eq));
        EXPECT_EQ (kinds (bands), c.kinds) << c.instrument;
        const auto shelf = std::find_if (bands.begin(), bands.end(), [] (const EqBand& b) { return b.kind == "pultec"; });
        ASSERT_NE (shelf, bands.end());
        EXPECT_EQ (shelf->freqHz, 60.0);
        // The shelf carries its lift in boostDb and leaves gainDb at 0, so code that reads gainDb
        // alone would see no change from it.
        EXPECT_EQ (shelf->boostDb, 2.5);
        EXPECT_EQ (shelf->gainDb, 0.0);
        EXPECT_EQ (shelf->explanation, "the book's low trick: weight underneath, without the boom that clogs a dense low end");
        // The cut must follow its shelf directly in both orders; a band put between them would
        // make this read the wrong one.
        const auto& tighten = *(shelf + 1);
        // Without a frequency of its own the cut sits at 2.2 times the shelf's: 60 * 2.2 = 132.
        EXPECT_NEAR (tighten.freqHz, 132.0, 1e-9);
        EXPECT_EQ (tighten.gainDb, -1.5);
        EXPECT_EQ (tighten.q, 0.7);
        EXPECT_EQ (tighten.explanation,
                   "the other half of that low trick: it tightens just above the boost so the weight does not turn into mud");
    }
}

TEST (EqRules, PultecTrickConditions)
{
    // An attenuation of 0 or 0.05 dB drops the cut but keeps the shelf, so the two halves are
    // decided separately. A share of exactly 0.25 isn't enough, and a threshold of 0 doesn't
    // switch the trick on when no instruments are listed.
    struct Case { const char* trick; const char* instrument; double low; const char* kinds; };
    const Case cases[] = {
        { R"({"instruments":["bass"],"atten_db":0})", "bass", 0.3, "pultec" },
        { R"({"instruments":["bass"],"atten_db":0.05})", "bass", 0.3, "pultec" },
        { R"({"instruments":["bass"]})", "bass", 0.25, "" },                 // low share must exceed 0.25
        { R"({"instruments":["bass"],"low_band_above":0.1})", "bass", 0.2, "pultec cut" },
        { R"({"instruments":["keys"]})", "bass", 0.5, "" },
        { R"({"low_band_above":0})", "bass", 0.5, "" },                    // no list: the trick is off
        { R"([1,2])", "bass", 0.5, "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (kinds (eqRules (track (c.instrument, { { "low", c.low } }),
                                   book (std::string (R"({"pultec_low_trick":)") + c.trick + "}"))),
                   c.kinds)
            << c.trick;

    // Every value is set away from its default, so a key that was ignored would show. The
    // attenuation is written as a positive 2 in the book and comes out as a gain of -2.
    const auto own = eqRules (track ("bass", { { "low", 0.5 } }),
                              book (R"({"pultec_low_trick":{"instruments":["bass"],"frequency_hz":50,"boost_db":3,
                                        "atten_db":2,"atten_freq_hz":140,"atten_q":1.1}})"));
    ASSERT_EQ (own.size(), 2u);
    EXPECT_EQ (own[0].freqHz, 50.0);
    EXPECT_EQ (own[0].boostDb, 3.0);
    EXPECT_EQ (own[1].freqHz, 140.0);
    EXPECT_EQ (own[1].gainDb, -2.0);
    EXPECT_EQ (own[1].q, 1.1);
}

TEST (EqRules, SameInputsSameList)
{
    const Rulebook b = book (R"({"instrument_hpf":{"vocals":100},"problem_zones":{"z":{"range":[200,400]}},
        "air_boost":{"instruments":["vocals"],"vocal_always":true},
        "instrument_boosts":{"vocals":[{"hz":3000,"db":-2}]}})");
    // "low" alone puts about 0.074 between 200 and 400 Hz, enough for a cut even though the zone
    // names no threshold.
    const Features f = track ("vocals", { { "sub", 0.2 }, { "low", 0.28 } }, 5000.0);
    const auto first = eqRules (f, b);
    const auto second = eqRules (f, b);
    // Pins the list before comparing, since two empty lists would also be equal. The first cut
    // comes from the zone and the last from the engineer.
    ASSERT_EQ (kinds (first), "hpf cut air cut");
    ASSERT_EQ (first.size(), second.size());
    for (size_t i = 0; i < first.size(); ++i)
    {
        EXPECT_EQ (first[i].freqHz, second[i].freqHz);
        EXPECT_EQ (first[i].gainDb, second[i].gainDb);
        EXPECT_EQ (first[i].explanation, second[i].explanation);
        // None of these moves uses attenDb; even the cuts express their reduction as a negative
        // gainDb.
        EXPECT_EQ (first[i].attenDb, 0.0);
    }
}
