// The master's decisions as tables: the session glue by census, the tone bands of the
// "mastering" section, the macros as bands, the colour of "mixbus_extras", the loudness target
// and its squeeze, the master seat, and the persona's sentences.

#include "rules/MasterRules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace
{
using namespace tandel::rules;
using Json = tandel::Rulebook::Json;

tandel::Rulebook bookOf (const char* json) { return tandel::Rulebook::fromString (json, "test"); }

//==============================================================================
struct GlueRow
{
    const char* name;
    MasterCensus census;
    const char* section;
    double ratio, attack, target;
};
std::ostream& operator<< (std::ostream& os, const GlueRow& r) { return os << r.name; }
class Glue : public ::testing::TestWithParam<GlueRow> {};

TEST_P (Glue, ByCensus)
{
    const auto& r = GetParam();
    const auto g = sessionGlue (Json::parse (r.section), r.census);
    EXPECT_DOUBLE_EQ (g.ratio, r.ratio);
    EXPECT_DOUBLE_EQ (g.attackMs, r.attack);
    EXPECT_DOUBLE_EQ (g.targetGrDb, r.target);
}

INSTANTIATE_TEST_SUITE_P (Rows, Glue, ::testing::Values (
    GlueRow { "nine tracks: dense", { 4, 2, 1, 2 }, "{}", 2.5, 30.0, 2.0 },
    GlueRow { "six tracks: light", { 2, 1, 1, 2 }, "{}", 2.0, 30.0, 1.5 },
    GlueRow { "seven tracks: light ratio, dense target", { 3, 2, 1, 1 }, "{}", 2.0, 30.0, 2.0 },
    GlueRow { "drums outnumber twice the vocals", { 5, 2, 1, 1 }, "{}", 2.5, 20.0, 2.0 },
    GlueRow { "book's own numbers", { 1, 1, 0, 0 }, R"({"light_ratio":1.5,"vocal_attack_ms":12,"base_gr_db":1})", 1.5, 12.0, 1.0 },
    GlueRow { "count as a whole number", { 3, 2, 1, 1 }, R"({"dense_track_count":6.9})", 2.5, 30.0, 2.0 },
    GlueRow { "strings where numbers belong", { 4, 2, 1, 2 }, R"({"dense_ratio":"x","base_gr_db":null})", 2.5, 30.0, 2.0 }
));

//==============================================================================
TEST (Tone, ABookWithoutMasteringKeysAddsNoBand)
{
    EXPECT_TRUE (masterToneBands (Json::object(), { { "low_mid", 0.3 }, { "sub", 0.01 } }, 16000.0).empty());
    EXPECT_TRUE (masterToneBands (Json::parse ("[1,2]"), {}, 8000.0).empty());
}

TEST (Tone, EachBandScalesWithWhatTheMixHas)
{
    const auto m = Json::parse (R"({"lowmid_cut_db":-2,"air_lift_db":2,"sub_lift_db":4,"master_hpf_hz":25,
                                    "high_cut_db":1.5,"high_cut_1_hz":3500,"high_cut_2_hz":800})");
    // Low-mid 0.29: (0.29-0.18)/(0.4-0.18) = 0.5 of -2 dB; roll-off 12 kHz: w = 0.5, air 1 dB;
    // sub+low 0.14: (0.22-0.14)/(0.22-0.06) = 0.5 of 4 dB; high cut -1.5 x 0.5 at 3500 only.
    const auto b = masterToneBands (m, { { "low_mid", 0.29 }, { "sub", 0.04 }, { "low", 0.10 } }, 12000.0);
    ASSERT_EQ (b.size(), 5u);
    EXPECT_EQ (b[0].kind, "cut");  EXPECT_DOUBLE_EQ (b[0].freqHz, 250.0); EXPECT_NEAR (b[0].gainDb, -1.0, 1e-12); EXPECT_DOUBLE_EQ (b[0].q, 1.1);
    EXPECT_EQ (b[1].kind, "air");  EXPECT_DOUBLE_EQ (b[1].freqHz, 9000.0); EXPECT_NEAR (b[1].gainDb, 1.0, 1e-12);
    EXPECT_EQ (b[2].kind, "low");  EXPECT_DOUBLE_EQ (b[2].freqHz, 60.0); EXPECT_NEAR (b[2].gainDb, 2.0, 1e-12);
    EXPECT_EQ (b[3].kind, "hpf");  EXPECT_DOUBLE_EQ (b[3].freqHz, 25.0); EXPECT_DOUBLE_EQ (b[3].slopeDbOct, 12.0);
    EXPECT_EQ (b[4].kind, "cut");  EXPECT_DOUBLE_EQ (b[4].freqHz, 3500.0); EXPECT_NEAR (b[4].gainDb, -0.75, 1e-12);
    // max_move_db caps every move.
    const auto capped = masterToneBands (Json::parse (R"({"lowmid_cut_db":-9,"air_lift_db":9,"max_move_db":2})"),
                                         { { "low_mid", 0.5 } }, 5000.0);
    ASSERT_EQ (capped.size(), 2u);
    EXPECT_DOUBLE_EQ (capped[0].gainDb, -2.0);
    EXPECT_DOUBLE_EQ (capped[1].gainDb, 2.0);
}

TEST (Macros, BrightHeldAtTwoHundredOverAListWithoutAir)
{
    std::vector<EqBand> bands (1);
    bands[0].kind = "cut";
    bands[0].gainDb = -2.0;
    const double reflected = brightReflected (bands);
    EXPECT_DOUBLE_EQ (reflected, 100.0);
    addBrightBands (bands, 200.0, reflected, 4200.0, 9000.0);
    ASSERT_EQ (bands.size(), 3u);
    EXPECT_EQ (bands[0].kind, "air"); EXPECT_DOUBLE_EQ (bands[0].freqHz, 9000.0); EXPECT_NEAR (bands[0].gainDb, 7.0, 1e-12);
    EXPECT_EQ (bands[1].kind, "air"); EXPECT_DOUBLE_EQ (bands[1].freqHz, 4200.0); EXPECT_NEAR (bands[1].gainDb, 4.62, 1e-12);
    // The air already in the list is what the knob shows: 3.5 dB of air reads 150.
    std::vector<EqBand> air (1);
    air[0].kind = "air";
    air[0].gainDb = 3.5;
    EXPECT_DOUBLE_EQ (brightReflected (air), 150.0);
    air[0].gainDb = 30.0;
    EXPECT_DOUBLE_EQ (brightReflected (air), 200.0);
    // Within 0.05 dB of the reflected value: nothing added.
    addBrightBands (air, 200.5, 200.0, 4200.0, 9000.0);
    EXPECT_EQ (air.size(), 1u);
}

TEST (Macros, WarmthHeld)
{
    std::vector<EqBand> bands;
    addWarmthBand (bands, 160.0, 250.0);
    ASSERT_EQ (bands.size(), 1u);
    EXPECT_NEAR (bands[0].gainDb, 3.0, 1e-12);
    EXPECT_DOUBLE_EQ (bands[0].q, 0.7);
    addWarmthBand (bands, 100.5, 250.0);
    EXPECT_EQ (bands.size(), 1u);
}

//==============================================================================
struct ColourRow
{
    const char* name;
    const char* book;
    bool usable, console, tape, monoLow;
    double monoHz, harshHz, harshRatio;
    bool sideLift;
    double sideDb;
};
std::ostream& operator<< (std::ostream& os, const ColourRow& r) { return os << r.name; }
class Colour : public ::testing::TestWithParam<ColourRow> {};

TEST_P (Colour, FromMixbusExtras)
{
    const auto& r = GetParam();
    const auto c = masterColour (bookOf (r.book));
    EXPECT_EQ (c.usable, r.usable);
    EXPECT_EQ (c.console, r.console);
    EXPECT_EQ (c.tape, r.tape);
    EXPECT_EQ (c.monoLow, r.monoLow);
    EXPECT_DOUBLE_EQ (c.monoLowHz, r.monoHz);
    EXPECT_DOUBLE_EQ (c.harshHz, r.harshHz);
    EXPECT_DOUBLE_EQ (c.harshRatio, r.harshRatio);
    EXPECT_EQ (c.sideLift, r.sideLift);
    EXPECT_DOUBLE_EQ (c.sideDb, r.sideDb);
}

INSTANTIATE_TEST_SUITE_P (Rows, Colour, ::testing::Values (
    ColourRow { "empty extras, no saturation: off", R"({"seld_moves_for_plugin":{"mixbus_extras":{}}})", false, false, false, false, 90, 5000, 3, false, 0 },
    ColourRow { "extras of another type", R"({"seld_moves_for_plugin":{"mixbus_extras":[1]}})", false, false, false, false, 90, 5000, 3, false, 0 },
    ColourRow { "a saturation section alone", R"({"saturation":{"drive":1}})", true, true, true, false, 90, 5000, 3, false, 0 },
    ColourRow { "mono low as a number: 90 Hz", R"({"seld_moves_for_plugin":{"mixbus_extras":{"mono_low_below_hz":120}}})", true, true, true, true, 90, 5000, 3, false, 0 },
    ColourRow { "mono low as an array: its first", R"({"seld_moves_for_plugin":{"mixbus_extras":{"mono_low_below_hz":[120]}}})", true, true, true, true, 120, 5000, 3, false, 0 },
    ColourRow { "mono low clamped", R"({"seld_moves_for_plugin":{"mixbus_extras":{"mono_low_below_hz":[900]}}})", true, true, true, true, 200, 5000, 3, false, 0 },
    ColourRow { "harsh highs clamped", R"({"seld_moves_for_plugin":{"mixbus_extras":{"harsh_highs":{"ratio":20,"hz":1000},"tape_saturation":false}}})", true, true, false, false, 90, 2000, 8, false, 0 },
    ColourRow { "side lift", R"({"seld_moves_for_plugin":{"mixbus_extras":{"side_high_lift_db":40}}})", true, true, true, false, 90, 5000, 3, true, 18 }
));

//==============================================================================
struct TargetRow
{
    const char* name;
    const char* mastering;
    double genreOffset;
    int platform;
    bool match;
    double matchLufs, target;
};
std::ostream& operator<< (std::ostream& os, const TargetRow& r) { return os << r.name; }
class Target : public ::testing::TestWithParam<TargetRow> {};

TEST_P (Target, BeforeTheSqueeze)
{
    const auto& r = GetParam();
    EXPECT_DOUBLE_EQ (loudnessTarget (Json::parse (r.mastering), r.genreOffset, r.platform, r.match, r.matchLufs), r.target);
}

INSTANTIATE_TEST_SUITE_P (Rows, Target, ::testing::Values (
    TargetRow { "edm +3 on -14", R"({"target_lufs":-14})", 3.0, 0, false, 0, -11 },
    TargetRow { "jazz -3 on -14", R"({"target_lufs":-14})", -3.0, 0, false, 0, -17 },
    TargetRow { "club without platform_lufs", "{}", 3.0, 1, false, 0, -9 },
    TargetRow { "radio of the book", R"({"platform_lufs":{"radio":-18}})", 0.0, 2, false, 0, -18 },
    TargetRow { "match pulls at most 9", "{}", 0.0, 0, true, -30, -23 },
    TargetRow { "match nearer", "{}", 0.0, 0, true, -12, -12 },
    TargetRow { "match not valid", "{}", 0.0, 0, true, std::numeric_limits<double>::quiet_NaN(), -14 }
));

TEST (Squeeze, PunchHeldAtTwoHundredRaisesTheTargetBySix)
{
    const double scale = squeezeScale (0.0, 1.5);
    EXPECT_DOUBLE_EQ (scale, 1.5);
    // The knob at 200 is the full scale: 1.5 dB of squeeze.
    EXPECT_DOUBLE_EQ (squeezeShift (1.5, 0.0, scale, 6.0), 6.0);
    EXPECT_DOUBLE_EQ (squeezeShift (0.0, 0.0, scale, 6.0), 0.0);
    EXPECT_DOUBLE_EQ (squeezeShift (0.5, 1.0, squeezeScale (1.0, 1.5), 6.0), -3.0);
    EXPECT_DOUBLE_EQ (squeezeScale (-5.0, 1.5), 0.25);
}

//==============================================================================
TEST (Seat, ThePeakTermWinsAndTheSeatOnlyCuts)
{
    EXPECT_DOUBLE_EQ (masterSeat (-18.0, -6.0, -20.0, -3.0), -3.0);
    EXPECT_DOUBLE_EQ (masterSeat (-18.0, -6.0, -30.0, -12.0), 0.0);
    EXPECT_DOUBLE_EQ (masterSeat (-18.0, 0.0, -10.0, -1.0), -8.0);
    EXPECT_DOUBLE_EQ (masterSeat (-18.0, -6.0, -10.0, -120.0), -8.0);   // no peak known: the level term
    EXPECT_DOUBLE_EQ (masterSeat (-40.0, -6.0, 20.0, 0.0), -24.0);
    EXPECT_TRUE (std::isnan (masterSeat (-18.0, -6.0, -100.0, -3.0)));
    EXPECT_TRUE (std::isnan (masterSeat (-18.0, -6.0, std::numeric_limits<double>::quiet_NaN(), -3.0)));
}

TEST (Talk, TheLimiterSummaryWordForWord)
{
    EXPECT_EQ (limiterSummary (std::pow (10.0, -2.0 / 20.0), std::pow (10.0, 3.0 / 20.0), 0.8),
               "I am squeezing this mix 2.0 dB of the time it is playing, not just on the peaks. That is what lifts quiet things - "
               "room noise, spill, cymbal tails - up toward the loud ones. I am pushing the whole mix UP 3.0 dB to reach the target."
               "  I am also holding back 0.8 dB of push, because going louder would grind.");
    EXPECT_EQ (limiterSummary (std::pow (10.0, -0.5 / 20.0), std::pow (10.0, -4.0 / 20.0), 0.0),
               "I am catching peaks only (0.5 dB), which leaves your quiet parts where you put them. "
               "I am turning the whole mix DOWN 4.0 dB to reach the target.");
    EXPECT_EQ (limiterSummary (1.0, 1.0, 0.5),
               "The limiter is barely working. Your mix arrives with room to spare. The level is arriving about where the target wants it.");
    EXPECT_EQ (limiterSummary (0.0, 0.0, 0.0).substr (0, 24), "I am squeezing this mix ");
    EXPECT_NE (limiterSummary (0.0, 0.0, 0.0).find ("DOWN 100.0 dB"), std::string::npos);
}

TEST (Finish, NotesFromTheFinishTargets)
{
    const auto f = Json::parse (R"({"say_if_squashed":true,"bright_lo":0.1,"bright_hi":0.3})");
    EXPECT_EQ (finishTargetsNote (f, 0, 3, 0.05), "the finish reads squashed - the life is pressed out of it. the top end is missing for this desk.");
    EXPECT_EQ (finishTargetsNote (f, 1, 3, 0.4), "the top is harsh for this desk.");
    EXPECT_EQ (finishTargetsNote (f, 1, 0, 0.05), "");      // nothing heard before settling
    EXPECT_EQ (finishTargetsNote (Json::object(), 0, 3, 0.2), "");
}

} // namespace

//==============================================================================
// The whole-song make-up: target - song - back-off, plus the limiter's loss measured at the held
// make-up, counted d dB smaller for a make-up d dB under the held one, within the allowance.
namespace
{
struct WholeSongRow
{
    const char* name;
    double songLufs, heldDb, lossDb, crushDb, backoffDb, maxGainDb;
    double expectedDb;   ///< NaN: none
};
std::ostream& operator<< (std::ostream& os, const WholeSongRow& r) { return os << r.name; }
class WholeSongMakeup : public ::testing::TestWithParam<WholeSongRow> {};
constexpr double kNone = std::numeric_limits<double>::quiet_NaN();
} // namespace

TEST_P (WholeSongMakeup, FromTheHearing)
{
    const auto& r = GetParam();
    WholeSongHearing h;
    h.targetLufs = -14.5;
    h.songLufs = r.songLufs;
    h.heldGainDb = r.heldDb;
    h.limiterLossDb = r.lossDb;
    h.crushAllowanceDb = r.crushDb;
    h.backoffDb = r.backoffDb;
    h.maxGainDb = r.maxGainDb;
    const double db = wholeSongMakeupDb (h);
    if (std::isnan (r.expectedDb))
        EXPECT_TRUE (std::isnan (db)) << db;
    else
        EXPECT_NEAR (db, r.expectedDb, 1e-9);
}

INSTANTIATE_TEST_SUITE_P (Rows, WholeSongMakeup, ::testing::Values (
    // The planted song's bounce: heard through +7.48 dB, its last 3 s lost 1.12 LU; at -0.26 dB
    // nothing comes near the ceiling.
    WholeSongRow { "heardMuchHotter", -14.24, 7.48, 1.12, 2.0, 0.0, 12.0, -0.26 },
    WholeSongRow { "heardAtTheSameMakeup", -23.0, 8.5, 1.0, 3.0, 0.0, 24.0, 9.5 },
    WholeSongRow { "heardHalfADecibelHotter", -23.0, 9.0, 1.2, 3.0, 0.0, 24.0, 8.5 + 0.7 },
    WholeSongRow { "heardQuieterKeepsTheWholeLoss", -23.0, 2.0, 1.0, 3.0, 0.0, 24.0, 9.5 },
    WholeSongRow { "lossBeyondTheAllowance", -23.0, 8.5, 5.0, 2.0, 0.0, 24.0, 10.5 },
    WholeSongRow { "negativeAllowanceWinsNothing", -23.0, 8.5, 1.0, -3.0, 0.0, 24.0, 8.5 },
    WholeSongRow { "backoffTakenOff", -23.0, 7.5, 0.0, 3.0, 1.0, 24.0, 7.5 },
    WholeSongRow { "aLoudSongIsCut", -6.0, -8.5, 0.0, 3.0, 0.0, 12.0, -8.5 },
    WholeSongRow { "theMakeupsTop", -40.0, 12.0, 0.0, 3.0, 0.0, 12.0, 12.0 },
    WholeSongRow { "neverUnderMinus40", 40.0, 0.0, 0.0, 3.0, 0.0, 12.0, -40.0 },
    WholeSongRow { "aTopUnderMinus40", -23.0, 0.0, 0.0, 3.0, 0.0, -60.0, -40.0 },
    WholeSongRow { "silentSong", -70.0, 0.0, 0.0, 3.0, 0.0, 12.0, kNone },
    WholeSongRow { "nanSong", kNone, 0.0, 0.0, 3.0, 0.0, 12.0, kNone },
    WholeSongRow { "infiniteLoss", -23.0, 8.5, std::numeric_limits<double>::infinity(), 3.0, 0.0, 24.0, kNone }));
