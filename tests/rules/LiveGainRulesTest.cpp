// A strip's room and level rules as tables: the soundcheck's level, the stage's bleed-gate
// window (event offsets, lanes, times, second stage), the noise gate's threshold and depth, the
// spill amounts, the calm scales, the auto-correction's steps, the loudness target, the one-shot
// correction and the servo's step. Expected values are worked by hand from the stated formulas.

#include "rules/LiveGainRules.h"

#include "support/CaseNames.h"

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

// NaN and infinity play the part of failed readings in the rows below. The rules have to answer
// them with an ordinary number, since EXPECT_NEAR and EXPECT_EQ both fail on a NaN result.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Lets a row carry a book section as literal text. "{}" is a section that is there but empty, so
// defaults are read from it; "null" is no object at all, which the loudness target has to bear as
// well.
Json parse (const char* text) { return Json::parse (text); }

//==============================================================================
struct SoundcheckRow
{
    const char* name;
    // The level is 10 log10 (sumSq / count), a sum of squares over the number of samples. -999 is
    // the mark for "not measured", which other rules here take as input and must not treat as a
    // real level.
    double sumSq, count, expected;
};
// GoogleTest finds this by argument-dependent lookup and prints the row's name when a case fails.
// Without it the report would show the raw bytes of the struct, so it has to stay in the same
// namespace as the row type.
std::ostream& operator<< (std::ostream& os, const SoundcheckRow& r) { return os << r.name; }
class Soundcheck : public ::testing::TestWithParam<SoundcheckRow>
{
};

TEST_P (Soundcheck, MeanLevel)
{
    const auto& r = GetParam();
    EXPECT_NEAR (soundcheckLevelDb (r.sumSq, r.count), r.expected, 1e-9);
}

// A sine of amplitude a has a mean square a^2/2: -18 dBFS RMS is a = sqrt(2) * 10^(-0.9).
const double kMinus18 = std::pow (10.0, -1.8);

// Besides the mean, the rows cover each way the quotient or its logarithm breaks: a count of 0
// would divide by zero, a sum of 0 would give minus infinity. These, a negative count and sums
// that are not finite all come back as -999. Full scale is 10 / 10 = 1, hence 0 dB.
INSTANTIATE_TEST_SUITE_P (Rows, Soundcheck,
    ::testing::Values (SoundcheckRow { "no block: not measured", 0.0, 0.0, -999.0 },
                       SoundcheckRow { "-18 dBFS mean square", kMinus18 * 48000.0, 48000.0, -18.0 },
                       SoundcheckRow { "full scale", 10.0, 10.0, 0.0 },
                       SoundcheckRow { "digital silence counted", 0.0, 480.0, -999.0 },
                       SoundcheckRow { "NaN sums", kNaN, 480.0, -999.0 },
                       SoundcheckRow { "negative count", 1.0, -5.0, -999.0 },
                       SoundcheckRow { "infinite sums", kInf, 480.0, -999.0 }));

//==============================================================================
struct StageRow
{
    const char* name;
    const char* instrument;
    // -999 means no soundcheck; the window then comes from the lane's floor and ceiling, whether
    // the book's or the defaults. Otherwise the window is laid around this level.
    double soundcheckDb;
    const char *event, *space, *perf;
    const char* stageBook;       ///< "situation_modes"."stage_live"
    const char* noiseGateBook;
    // Rows are filled by position, and a run of doubles swapped by mistake still compiles, so keep
    // the order floor, ceiling, open, close. In the rows, open is the lower of the floor and the
    // ceiling less 1 dB, and close lies 2 dB under open.
    double floor, ceiling, open, close;
    double attack, release;
    bool second;
    // Read only when `second` is true; rows without a second stage put 0.0 here as filler. The
    // threshold is in dB, but the range is a linear gain: 1 would leave the signal as it is and 0
    // is silence.
    double secondThreshold, secondRange;
};
std::ostream& operator<< (std::ostream& os, const StageRow& r) { return os << r.name; }
class StageGateRows : public ::testing::TestWithParam<StageRow>
{
};

// Runs the whole chain for a row: the event, space and performance names become two offsets, and
// these shift and narrow the window that stageBleedGate builds from the soundcheck and the two
// books.
TEST_P (StageGateRows, WindowTimesAndSecondStage)
{
    const auto& r = GetParam();
    const auto g = stageBleedGate (r.instrument, r.soundcheckDb, eventOffsets (r.event, r.space, r.perf), parse (r.stageBook),
                                   parse (r.noiseGateBook));
    EXPECT_NEAR (g.floorDb, r.floor, 1e-9);
    EXPECT_NEAR (g.ceilingDb, r.ceiling, 1e-9);
    EXPECT_NEAR (g.openDb, r.open, 1e-9);
    EXPECT_NEAR (g.closeDb, r.close, 1e-9);
    EXPECT_EQ (g.attackMs, r.attack);
    EXPECT_EQ (g.releaseMs, r.release);
    // The hold is no column of the table because it is the same 400 ms in every lane and with
    // every book listed.
    EXPECT_EQ (g.holdMs, 400.0);
    EXPECT_EQ (g.secondOn, r.second);
    // With the second stage off its threshold and range are not compared, so the rule may leave
    // them at whatever it likes.
    if (r.second)
    {
        EXPECT_NEAR (g.secondThresholdDb, r.secondThreshold, 1e-9);
        // A tighter tolerance than for the levels, because this is a linear gain. It also gives
        // the 150 dB row its meaning: 10^(-150/20) is about 3e-8, far outside 1e-12 of the
        // expected 0, so the rule must close fully and not just convert the number.
        EXPECT_NEAR (g.secondRange, r.secondRange, 1e-12);
    }
}

// Second-stage depths as linear gains: 12 dB is about 0.251 and 18 dB about 0.126. The vocal rows
// use the first, the snare row the second, where neither book gives a range.
const double k12dB = std::pow (10.0, -12.0 / 20.0), k18dB = std::pow (10.0, -18.0 / 20.0);

// The window is the soundcheck plus and minus a margin: 5.5 dB for the vocal, 7.5 for drums, 6 for
// other. Offset B pulls both edges inward and offset A raises the second threshold. For the solo
// voice in a small room, -18 - 5.5 + 3 = -20.5 is the floor, -18 + 5.5 - 3 = -15.5 the ceiling,
// and 4 - 30 = -26 the second threshold. That threshold does not follow the soundcheck: it is
// still -30 when the vocal was measured at -40.
INSTANTIATE_TEST_SUITE_P (Rows, StageGateRows,
    ::testing::Values (
        StageRow { "vocal soundchecked at -18, no event", "lead vocals", -18.0, "", "", "", "{}", "{}",
                   -23.5, -12.5, -23.5, -25.5, 20.0, 150.0, true, -30.0, k12dB },
        StageRow { "the same vocal, solo voice in a small room: A 4, B 3", "lead vocals", -18.0, "", "small", "solo_voice", "{}", "{}",
                   -20.5, -15.5, -20.5, -22.5, 20.0, 150.0, true, 4.0 - 30.0, k12dB },
        StageRow { "stage with a band: A and B held at -2", "lead vocals", -18.0, "", "stage", "band", "{}", "{}",
                   -25.5, -10.5, -25.5, -27.5, 20.0, 150.0, true, -32.0, k12dB },
        StageRow { "the event alone: speech (4, 3)", "lead vocals", -18.0, "speech", "", "", "{}", "{}",
                   -20.5, -15.5, -20.5, -22.5, 20.0, 150.0, true, -26.0, k12dB },
        StageRow { "an unknown event adds nothing", "lead vocals", -18.0, "wedding", "", "", "{}", "{}",
                   -23.5, -12.5, -23.5, -25.5, 20.0, 150.0, true, -30.0, k12dB },
        StageRow { "drums without a soundcheck: lane defaults, 18 dB second stage", "snare", -999.0, "", "", "", "{}", "{}",
                   -22.0, -7.0, -22.0, -24.0, 20.0, 150.0, true, -16.0, k18dB },
        StageRow { "bass: lane defaults, slow times, no second stage", "bass", -999.0, "", "", "", "{}", "{}",
                   -22.0, -6.0, -22.0, -24.0, 90.0, 260.0, false, 0.0, 0.0 },
        StageRow { "other, soundchecked at -10: margin 6", "keys", -10.0, "", "", "", "{}", "{}",
                   -16.0, -4.0, -16.0, -18.0, 90.0, 260.0, false, 0.0, 0.0 },
        StageRow { "the book's lanes", "acoustic guitar", -999.0, "", "", "", R"({"lanes":{"other":{"floor_db":-30,"ceiling_db":-3}}})", "{}",
                   -30.0, -3.0, -30.0, -32.0, 90.0, 260.0, false, 0.0, 0.0 },
        StageRow { "a book range of 150 dB closes the second stage fully", "kick", -20.0, "", "", "", R"({"range_db":150})", "{}",
                   -27.5, -12.5, -27.5, -29.5, 20.0, 150.0, true, -16.0, 0.0 },
        StageRow { "the noise gate's range when the stage has none", "lead vocals", -18.0, "", "", "", "{}", R"({"range_db":20})",
                   -23.5, -12.5, -23.5, -25.5, 20.0, 150.0, true, -30.0, 0.1 },
        StageRow { "a quiet soundcheck: the close threshold 2 dB under the open one", "lead vocals", -40.0, "", "", "", "{}", "{}",
                   -45.5, -34.5, -45.5, -47.5, 20.0, 150.0, true, -30.0, k12dB },
        StageRow { "solo voice without a space: A 3, B 3", "lead vocals", -18.0, "", "", "solo_voice", "{}", "{}",
                   -20.5, -15.5, -20.5, -22.5, 20.0, 150.0, true, -27.0, k12dB },
        StageRow { "a window upside down in the book: open at its ceiling - 1", "keys", -999.0, "", "", "",
                   R"({"lanes":{"other":{"floor_db":-10,"ceiling_db":-10.5}}})", "{}",
                   -10.0, -10.5, -11.5, -13.5, 90.0, 260.0, false, 0.0, 0.0 },
        StageRow { "book numbers of the wrong type read as defaults", "lead vocals", -999.0, "", "", "",
                   R"({"lanes":{"vocal":{"floor_db":"loud","ceiling_db":null}},"bleed_gate_other_db":[1]})", "{}",
                   -20.0, -9.0, -20.0, -22.0, 20.0, 150.0, true, -30.0, k12dB }));

// Space and performance add up: "small" gives (1, 0) and "solo_voice" (3, 3), together (4, 3). The
// sum has a lower limit, so "stage" with "band" stays at (-2, -2). An event counts only where no
// space or performance is given: speech alone is worth (4, 3), yet speech in a hall gives the
// hall's (0, -1). Unknown names add nothing.
TEST (EventOffsetsTable, SumsAndLimits)
{
    struct Row { const char *event, *space, *perf; double a, b; };
    // `a` is compared with `open`, which raises the second stage's threshold, and `b` with
    // `narrow`, which draws the window's edges together.
    const Row rows[] = {
        { "", "small", "solo_voice", 4, 3 },  { "", "stage", "band", -2, -2 },  { "", "hall", "", 0, -1 },
        { "", "outdoor", "duo", 1, 0 },       { "", "", "solo_instr", 2, 2 },  { "band_small", "", "", 3, 1 },
        { "band_big", "", "", -2, -2 },       { "speech", "hall", "", 0, -1 }, { "", "?", "?", 0, 0 },
        { "", "stage", "", -2, -2 },
    };
    for (const auto& r : rows)
    {
        const auto o = eventOffsets (r.event, r.space, r.perf);
        EXPECT_EQ (o.open, r.a) << r.event << "/" << r.space << "/" << r.perf;
        EXPECT_EQ (o.narrow, r.b) << r.event << "/" << r.space << "/" << r.perf;
    }
}

// A name can match several lanes, so the order of the checks decides. "bass vocals" must come out
// as a vocal and "drum bass" as drums; testing for bass first would give both of them the slow
// times and no second stage. A name that matches nothing, the empty one included, is `other`.
TEST (StageLaneTable, VocalFirstThenDrumsThenBass)
{
    EXPECT_EQ (stageLane ("bass vocals"), StageLane::vocal);
    EXPECT_EQ (stageLane ("drum bass"), StageLane::drums);
    EXPECT_EQ (stageLane ("hi-hat"), StageLane::drums);
    EXPECT_EQ (stageLane ("sub bass"), StageLane::bass);
    EXPECT_EQ (stageLane ("room"), StageLane::other);
    EXPECT_EQ (stageLane (""), StageLane::other);
}

//==============================================================================
TEST (NoiseGate, LeadVocalDefaultsAndTheStage)
{
    // An empty object makes the gate book read as its defaults, which is what the next checks pin
    // down.
    const auto gb = readGateBook (Json::object());
    const auto empty = Json::object();
    EXPECT_EQ (gateThresholdDb (GateKind::vocal, gb, false, empty), 16.0);
    EXPECT_EQ (gb.holdMs, 200.0);
    EXPECT_EQ (gb.openMs, 5.0);
    EXPECT_EQ (gb.closeMs, 90.0);
    // The threshold's place on the knob: 16 / 24 x 200 = 133.3; at that place the full range.
    EXPECT_NEAR (gateRangeDb (GateKind::vocal, 16.0, 16.0 / 24.0 * 200.0, gb, false, false, empty, std::nullopt), 60.0, 1e-9);
    // On stage the vocal threshold drops from 16 to 4 dB and the range from 60 to 6 dB, so the
    // gate only dips the signal. The knob passed below is again the threshold's own place, 4 / 24
    // x 200 = 33.3, so no scaling by the knob enters the result.
    EXPECT_EQ (gateThresholdDb (GateKind::vocal, gb, true, empty), 4.0);
    EXPECT_EQ (gateRangeDb (GateKind::vocal, 4.0, 4.0 / 24.0 * 200.0, gb, true, false, empty, std::nullopt), 6.0);
    // The stage value is a limit, not a replacement: where the ordinary threshold is already
    // lower, it stands.
    EXPECT_EQ (gateThresholdDb (GateKind::other, gb, true, empty), 5.0) << "the smaller of 5 and the stage's 6";
    // The stage's range depends on the kind of source: 12 dB for a drum against 6 dB for the vocal
    // above.
    EXPECT_EQ (gateRangeDb (GateKind::drum, 5.0, 5.0 / 24.0 * 200.0, gb, true, false, empty, std::nullopt), 12.0);
}

struct RangeRow
{
    const char* name;
    double threshold, knob;
    const char* book;
    // `held` marks a knob that keeps its own value, which exempts it from the narrowing that
    // `stage` brings.
    bool stage, held;
    // A gate depth set by hand. When present it is the result, ahead of the knob, the book and the
    // stage; nullopt means there is none.
    std::optional<double> hand;
    double expected;
};
std::ostream& operator<< (std::ostream& os, const RangeRow& r) { return os << r.name; }
class GateRange : public ::testing::TestWithParam<RangeRow>
{
};

// The gate kind is fixed to vocal and the stage book to an empty object, so the rows vary only the
// threshold, the knob, the gate book and the three overrides.
TEST_P (GateRange, FromTheKnob)
{
    const auto& r = GetParam();
    EXPECT_NEAR (gateRangeDb (GateKind::vocal, r.threshold, r.knob, readGateBook (parse (r.book)), r.stage, r.held, Json::object(), r.hand),
                 r.expected, 1e-9);
}

// The knob runs along two straight lines that meet at the threshold's place, threshold / 24 x 200.
// A threshold of 12 has its place at 100. Knob 50 is half way up the first line, 0.5 x 20 = 10 dB;
// knob 150 is half way along the second, from 20 to 60, so 40 dB. A threshold of 0 would put the
// place at 0 and leave the first line without length, hence the least place of 1.
INSTANTIATE_TEST_SUITE_P (Rows, GateRange,
    ::testing::Values (RangeRow { "knob at 0: no gating", 16.0, 0.0, "{}", false, false, std::nullopt, 0.0 },
                       RangeRow { "knob at 200: 60 dB whatever the book", 16.0, 200.0, R"({"range_db":20})", false, false, std::nullopt, 60.0 },
                       RangeRow { "half way to the book's place", 12.0, 50.0, R"({"range_db":20})", false, false, std::nullopt, 10.0 },
                       RangeRow { "half way from the place to the top", 12.0, 150.0, R"({"range_db":20})", false, false, std::nullopt, 40.0 },
                       RangeRow { "a held knob on stage is not narrowed", 16.0, 200.0, "{}", true, true, std::nullopt, 60.0 },
                       RangeRow { "a hand's gate depth replaces it", 16.0, 133.0, "{}", true, false, 9.0, 9.0 },
                       RangeRow { "a threshold of 0 places the book at 1", 0.0, 1.0, "{}", false, false, std::nullopt, 60.0 },
                       RangeRow { "a knob that is not a number stands at the place", 12.0, kNaN, R"({"range_db":20})", false, false, std::nullopt,
                                  20.0 }));

TEST (SpillAmounts, SnareInProportionAndDepth)
{
    const auto gb = readGateBook (parse (R"({"bleed_kick_db":6,"bleed_snare_db":3})"));
    // "bleedAmt" held at 100 of 200 on a 24 dB scale: 12 dB on the kick, 6 on the snare.
    EXPECT_NEAR (snareSpillDb (12.0, gb), 6.0, 1e-12);
    EXPECT_NEAR (snareSpillDb (12.0, readGateBook (parse (R"({"bleed_snare_db":3})"))), 3.0, 1e-12) << "no kick value: the book's snare";
    // The depth is the share of the signal taken away, not the gain left: 6 dB leaves 10^(-0.3),
    // about 0.501, so the depth is about 0.499. Switched off, or with an amount that is not a
    // number, it is 0 and nothing is ducked.
    EXPECT_NEAR (spillDepth (6.0, true), 1.0 - std::pow (10.0, -0.3), 1e-12);
    EXPECT_EQ (spillDepth (6.0, false), 0.0);
    EXPECT_EQ (spillDepth (kNaN, true), 0.0);
}

// The flag outranks the name: a kick flagged as a voice is gated as a vocal. The matching also
// differs from stageLane's, where "drum bass" falls among the drums; here "drum loop" is `other`,
// so one function cannot stand in for the other.
TEST (GateKinds, KickAndSnareAreDrumsAVoiceIsAVoice)
{
    EXPECT_EQ (gateKind ("kick", false), GateKind::drum);
    EXPECT_EQ (gateKind ("congas", false), GateKind::drum);
    EXPECT_EQ (gateKind ("kick", true), GateKind::vocal);
    EXPECT_EQ (gateKind ("drum loop", false), GateKind::other);
}

TEST (CalmScales, OnStageFromTheBookHeldToOneOffStageNeutral)
{
    // Both scales lie outside 0..1 on purpose: 3 has to come back as 1 and -1 as 0. The same book
    // is then read off stage, where its values must have no effect, the servo freeze among them.
    const auto stage = parse (R"({"calm":{"rider_scale":3,"duck_scale":-1,"servo_freeze":true}})");
    const auto on = readCalm (true, stage);
    EXPECT_EQ (on.riderScale, 1.0);
    EXPECT_EQ (on.duckScale, 0.0);
    EXPECT_TRUE (on.servoFreeze);
    const auto off = readCalm (false, stage);
    EXPECT_EQ (off.riderScale, 1.0);
    EXPECT_EQ (off.duckScale, 1.0);
    EXPECT_FALSE (off.servoFreeze);
    EXPECT_EQ (readCalm (true, parse (R"({"calm":{"rider_scale":0.4}})")).riderScale, 0.4);
}

//==============================================================================
TEST (AutoCorrection, CrushFallsToItsFloorRecoversAndHoldsOnceSettled)
{
    // Output crest 9 dB below the input's with the default 6 dB limit: -0.02 per tick to 0.45.
    double s = 1.0;
    int ticks = 0;
    // The tolerance keeps rounding in the repeated 0.02 steps from costing an extra tick, and the
    // limit of 100 ends the loop if the scale should stop falling.
    while (s > 0.45 + 1e-12 && ticks < 100)
    {
        s = crushScaleStep (s, true, true, false, 9.0, 6.0);
        ++ticks;
    }
    EXPECT_NEAR (s, 0.45, 1e-12);
    // From 1.0 to 0.45 is 0.55, or 27.5 steps of 0.02. The 27th reaches 0.46 and the 28th, which
    // would land on 0.44, is held at the floor.
    EXPECT_EQ (ticks, 28);
    // Recovery is slower than the fall, 0.012 against 0.02 a tick, so the scale gives way quickly
    // and comes back with care.
    EXPECT_NEAR (crushScaleStep (0.5, true, true, false, 3.0, 6.0), 0.512, 1e-12) << "a 3 dB gap recovers 0.012";
    // Between recovering and falling lies a band where the scale stands still. Note that 8 dB is
    // above the 6 dB limit and still holds, while 9 dB falls; without such a band the scale would
    // swing to and fro around the limit.
    for (const double gap : { 3.5, 5.0, 8.0 })
        EXPECT_EQ (crushScaleStep (0.7, true, true, false, gap, 6.0), 0.7) << gap;
    EXPECT_NEAR (crushScaleStep (0.7, false, false, false, 0.0, 6.0), 0.72, 1e-12) << "off: back by 0.02";
    EXPECT_EQ (crushScaleStep (0.7, true, true, true, 20.0, 6.0), 0.7) << "settled: held";
    EXPECT_EQ (crushScaleStep (0.7, true, false, false, 20.0, 6.0), 0.7) << "not measuring";
    // Starts 0.01 above the floor, less than one full step, so the result shows the step being cut
    // short at 0.5.
    EXPECT_NEAR (topScaleStep (0.51, true, true, false, 9.0, 3.0), 0.5, 1e-12);
    EXPECT_EQ (topScaleStep (0.5, true, true, false, 9.0, 3.0), 0.5) << "its floor is 0.5";
    // A gap that is not a number changes nothing; the scale keeps its last value and is not
    // spoiled for the ticks that follow.
    EXPECT_EQ (crushScaleStep (0.7, true, true, false, kNaN, 6.0), 0.7);
}

//==============================================================================
struct TargetRow
{
    const char* name;
    const char* gain;
    const char* instrument;
    double expected;
};
std::ostream& operator<< (std::ostream& os, const TargetRow& r) { return os << r.name; }
class LoudnessTarget : public ::testing::TestWithParam<TargetRow>
{
};

TEST_P (LoudnessTarget, FromTheGainSection)
{
    const auto& r = GetParam();
    EXPECT_NEAR (loudnessTargetDb (parse (r.gain), r.instrument), r.expected, 1e-12);
}

// The rule starts from -18, takes the book's `target_rms_dbfs` if there is one, then goes through
// the `instrument_targets` object and lets each matching entry with a numeric target replace the
// value so far. A broken entry therefore never resets the target; it is passed over, as in the
// last rows, where the result is the default.
INSTANTIATE_TEST_SUITE_P (Rows, LoudnessTarget,
    ::testing::Values (
        TargetRow { "no gain section", "null", "bass", -18.0 },
        TargetRow { "the book's own default", R"({"target_rms_dbfs":-20})", "bass", -20.0 },
        TargetRow { "targets as an array are ignored", R"({"target_rms_dbfs":-20,"instrument_targets":[{"sources":["bass"],"target":-10}]})",
                    "bass", -20.0 },
        TargetRow { "the later of two entries wins",
                    R"({"instrument_targets":{"a":{"sources":["bass"],"target":-12},"b":{"sources":["bass"],"target":-15}}})", "bass", -15.0 },
        TargetRow { "a match without a target keeps the one so far",
                    R"({"instrument_targets":{"a":{"sources":["bass"],"target":-12},"b":{"sources":["bass"]}}})", "bass", -12.0 },
        TargetRow { "spelled differently, the same canonical name",
                    R"({"instrument_targets":{"v":{"sources":["Lead Vocals"],"target":-16}}})", "lead vocals", -16.0 },
        TargetRow { "an unlisted instrument gets the default",
                    R"({"target_rms_dbfs":-21,"instrument_targets":{"v":{"sources":["kick"],"target":-10}}})", "flute", -21.0 },
        TargetRow { "elements that are not strings are skipped",
                    R"({"instrument_targets":{"v":{"sources":[1,null,{"x":1},"kick"],"target":-9}}})", "kick", -9.0 },
        TargetRow { "a target that is not a number keeps the one so far",
                    R"({"target_rms_dbfs":-19,"instrument_targets":{"v":{"sources":["kick"],"target":"loud"}}})", "kick", -19.0 },
        TargetRow { "sources that are not an array are skipped",
                    R"({"instrument_targets":{"v":{"sources":"kick","target":-9}}})", "kick", -18.0 }));

//==============================================================================
TEST (LoudnessCorrection, HeadroomHoldsTheMoveAndTheCapHoldsTheRest)
{
    CorrectionInputs in;
    in.targetDb = -18.0;
    in.mapLoudDb = -28.0;       // staged 10 dB under its target
    in.mapPeakDb = -12.0;
    in.ceilingDb = -6.0;
    // The wish is -18 + 28 = 10 dB, but the peak at -12 has only 6 dB left below the ceiling of
    // -6.
    EXPECT_NEAR (loudnessCorrectionDb (in), 6.0, 1e-12) << "+6 dB (headroom), not +10";
    in.mapPeakDb = -30.0;
    // With the peak at -30 there are 24 dB of headroom, so the full 10 dB goes through.
    EXPECT_NEAR (loudnessCorrectionDb (in), 10.0, 1e-12);
    in.mapLoudDb = -48.0;
    // The wish is now 30 dB and the headroom still 24, so the limit of 12 is what binds.
    EXPECT_NEAR (loudnessCorrectionDb (in), 12.0, 1e-12) << "the book's cap";
    in.mapLoudDb = 0.0;
    // The same limit holds downward, where -18 dB was wished for.
    EXPECT_NEAR (loudnessCorrectionDb (in), -12.0, 1e-12);
    in.mapLoudDb = -28.0;
    in.mapPeakDb = -3.0;
    // The headroom here is -6 + 3 = -3 dB. It only limits a rise and is not turned into a cut, so
    // the correction stays at 0 though the loudness asks for +10.
    EXPECT_EQ (loudnessCorrectionDb (in), 0.0) << "over the ceiling already: no negative headroom move";
    in.targetDb = -999.0;
    // An unmeasured target (-999) or a loudness that is not a number gives no correction; taken as
    // levels they would drive it to its limit or make it NaN.
    EXPECT_EQ (loudnessCorrectionDb (in), 0.0);
    in.targetDb = -18.0;
    in.mapLoudDb = kNaN;
    EXPECT_EQ (loudnessCorrectionDb (in), 0.0);
}

TEST (PeakCeiling, VocalLowAndTheFader)
{
    // The book names a fader ceiling and a low one but none for vocals. The flag picks the low
    // ceiling, other sources fall back to the fader's, and with an empty book the answer is -6.
    const auto gain = parse (R"({"fader_peak_ceiling_dbfs":-4,"low_peak_ceiling_db":-8})");
    EXPECT_EQ (peakCeilingDb (gain, "lead vocals", false), -4.0) << "no vocal ceiling: the fader's";
    EXPECT_EQ (peakCeilingDb (gain, "bass", true), -8.0);
    EXPECT_EQ (peakCeilingDb (gain, "keys", false), -4.0);
    EXPECT_EQ (peakCeilingDb (Json::object(), "keys", false), -6.0);
}

//==============================================================================
TEST (LevelServo, FiveDecibelsOffMovesOneAndAHalfPerTickThreeInRangeStop)
{
    ServoInputs in;
    in.targetDb = -18.0;
    in.slowLevelDb = -25.0;
    in.peakBeforeServoDb = -30.0;
    const double level = -23.0;            // 5 dB under
    // Starting the previous level at the present one makes the first tick count as steady, so the
    // servo may act at once.
    in.previousDb = level;
    std::vector<double> steps;
    bool done = false;
    // servoStep keeps no state. The caller carries the gain, the count of ticks in range and the
    // previous level from tick to tick, and this loop does so in the way the strip must. The 40
    // ticks are only a stop for a servo that never finishes.
    for (int tick = 0; tick < 40 && ! done; ++tick)
    {
        // The strip as heard follows the servo's gain at once; the servo waits for a tick on
        // which it did not move before acting again.
        in.nowDb = level + in.servoDb;
        const auto s = servoStep (in);
        // Must be stored before the skip below. If it were kept only on acting ticks, the level
        // after the first 1.5 dB step would look moved for ever and the servo would never act
        // again.
        in.previousDb = in.nowDb;
        if (! s.acted)
            continue;
        if (s.moved)
            steps.push_back (s.servoDb - in.servoDb);
        in.servoDb = s.servoDb;
        in.inRangeTicks = s.inRangeTicks;
        done = s.done;
    }
    // The errors run 5, 3.5, 2, 1 and then 0.5 dB; each step is half the error, held to 1.5. At
    // 0.5 the servo is in range and stops stepping, which is why the level ends at -18.5 and not
    // on the target. ASSERT, because the four steps are indexed next.
    ASSERT_EQ (steps.size(), 4u);
    EXPECT_NEAR (steps[0], 1.5, 1e-12) << "error 5 dB: 1.5 dB";
    EXPECT_NEAR (steps[1], 1.5, 1e-12) << "error 3.5 dB: 1.5 dB";
    EXPECT_NEAR (steps[2], 1.0, 1e-12) << "error 2 dB: half of it";
    EXPECT_NEAR (steps[3], 0.5, 1e-12) << "error 1 dB is not yet in range";
    EXPECT_TRUE (done);
    EXPECT_EQ (in.inRangeTicks, 3);
    EXPECT_NEAR (level + in.servoDb, -18.5, 1e-12);
}

TEST (LevelServo, ActsOnlyOnASteadyAudibleLevel)
{
    // A base that acts, so that each copy below fails for its one changed condition. The quiet
    // copy sets both levels, since changing only one would already fail as unsteady.
    ServoInputs in;
    in.targetDb = -18.0;
    in.nowDb = -24.0;
    in.previousDb = -24.0;
    in.slowLevelDb = -30.0;
    EXPECT_TRUE (servoStep (in).acted);
    auto moved = in;
    moved.previousDb = -23.0;
    EXPECT_FALSE (servoStep (moved).acted) << "moved 1 dB since the last tick";
    auto quiet = in;
    quiet.nowDb = quiet.previousDb = -71.0;
    EXPECT_FALSE (servoStep (quiet).acted);
    auto slow = in;
    slow.slowLevelDb = -56.0;
    EXPECT_FALSE (servoStep (slow).acted);
    auto none = in;
    none.targetDb = -999.0;
    EXPECT_FALSE (servoStep (none).acted);
    auto nan = in;
    nan.nowDb = kNaN;
    EXPECT_FALSE (servoStep (nan).acted);
}

TEST (LevelServo, ARiseNeverPushesThePeakOverTheCeilingNorBelowTheGainInForce)
{
    ServoInputs in;
    in.targetDb = -18.0;
    in.nowDb = in.previousDb = -24.0;
    in.slowLevelDb = -30.0;
    in.servoDb = 1.0;
    in.ceilingDb = -6.0;
    in.peakBeforeServoDb = -7.5;           // room for 1.5 dB of servo in all
    // The step would be 1.5 dB, to 2.5 in all, but the peak leaves -6 + 7.5 = 1.5.
    EXPECT_NEAR (servoStep (in).servoDb, 1.5, 1e-12);
    in.peakBeforeServoDb = -6.5;           // room for 0.5: less than the gain in force
    // The ceiling limits rises only: the gain in force of 1.0 is kept, not pulled down to 0.5.
    EXPECT_NEAR (servoStep (in).servoDb, 1.0, 1e-12);
    in.servoDb = 5.5;
    in.peakBeforeServoDb = -40.0;
    // The peak is far down now, so the servo's own end binds: 5.5 + 1.5 = 7 is cut to 6.
    EXPECT_NEAR (servoStep (in).servoDb, 6.0, 1e-12) << "held to +6";
    in.nowDb = in.previousDb = -10.0;
    in.servoDb = -5.5;
    EXPECT_NEAR (servoStep (in).servoDb, -6.0, 1e-12) << "held to -6";
}

TEST (LevelServo, TheSeatTrimsMoveTheAim)
{
    ServoInputs in;
    in.targetDb = -18.0;
    in.nowDb = in.previousDb = -20.0;
    in.slowLevelDb = -30.0;
    in.balanceDb = 2.0;
    in.stackDb = 4.0;                      // aim: -18 + 2 - 4 = -20
    const auto s = servoStep (in);
    EXPECT_TRUE (s.acted);
    EXPECT_FALSE (s.moved);
    // The level sits exactly on the shifted aim, so the tick counts as in range. Against the bare
    // target it would be 2 dB low and the servo would have moved.
    EXPECT_EQ (s.inRangeTicks, 1);
}

TEST (LevelServo, TheLockWaitsForAServoAtWorkForABoundedTime)
{
    // The limit: four passes of the track's sounded seconds (held in 3..600 like the ear's
    // stretch) and 15 s, at 2 ticks a second.
    const struct { int sounded, ticks; } limits[] = {
        { -40, 54 }, { 0, 54 }, { 3, 54 }, { 20, 190 }, { 45, 390 }, { 180, 1470 }, { 600, 4830 }, { 5000, 4830 },
    };
    // Worked for 20 s: (4 x 20 + 15) x 2 = 190. Zero and negative times are raised to 3 s, (12 +
    // 15) x 2 = 54, and 5000 is lowered to 600, (2400 + 15) x 2 = 4830.
    for (const auto& row : limits)
        EXPECT_EQ (servoWaitLimitTicks (row.sounded), row.ticks) << row.sounded << " s sounded";

    // A table of ticks: (the lock could come, the servo works) -> the lock waits.
    const struct Row { const char* what; bool could, working; int waitedBefore; bool gaveUpBefore; bool waits; int waitedAfter; bool gaveUpAfter; } rows[] = {
        { "servo at work, lock due: wait", true, true, 0, false, true, 1, false },
        { "lock not due yet: nothing counted", false, true, 5, false, false, 5, false },
        { "servo done: no wait", true, false, 5, false, false, 5, false },
        { "last tick of the wait", true, true, 189, false, true, 190, false },
        { "the wait runs out", true, true, 190, false, false, 190, true },
        { "given up: never holds again", true, true, 0, true, false, 0, true },
        { "a count under zero starts at zero", true, true, -7, false, true, 1, false },
    };
    for (const auto& row : rows)
    {
        int waited = row.waitedBefore;
        bool gaveUp = row.gaveUpBefore;
        // 20 s sounded sets the limit at 190 ticks. The count and the give-up flag are passed by
        // reference and belong to the caller, who must keep both between ticks: giving up is final
        // only because the flag comes back in.
        EXPECT_EQ (lockWaitsForServo (row.could, row.working, 20, waited, gaveUp), row.waits) << row.what;
        EXPECT_EQ (waited, row.waitedAfter) << row.what;
        EXPECT_EQ (gaveUp, row.gaveUpAfter) << row.what;
    }
}

TEST (LevelServo, ItsWidestWayFitsTheLocksWaitBeyondTheEar)
{
    // The 15 s the wait allows beyond four passes of the ear: the servo, once its ear reads,
    // must end within them from any error it can close (its end is 6 dB), in range within the
    // 0.5 dB the strip gives it, each step heard at once and followed by the tick on which the
    // level must stand still. Errors beyond its end never end it: the wait runs out and the lock
    // comes anyway.
    const int slackTicks = servoWaitLimitTicks (0) - 2 * 4 * 3;
    // The shortest limit, 54 ticks, less four passes of 3 s at 2 ticks a second, 24, leaves the 15
    // s as 30 ticks. The loop below measures against this number, so the test stops here if it is
    // off.
    ASSERT_EQ (slackTicks, 30);
    for (double off = -12.0; off <= 12.0 + 1e-9; off += 0.25)
    {
        ServoInputs in;
        in.targetDb = -20.0;
        in.slowLevelDb = -25.0;
        in.peakBeforeServoDb = -40.0;
        in.inRangeDb = 0.5;
        // A positive `off` puts the level under the target and asks for a rise, a negative one
        // asks for a cut.
        const double level = -20.0 - off;
        in.previousDb = level;
        bool done = false;
        int ticks = 0;
        // Ticks on which the servo only waits are counted too, since `continue` still runs the
        // increment; the lock waits through them just the same.
        for (; ticks < 200 && ! done; ++ticks)
        {
            in.nowDb = level + in.servoDb;
            const auto s = servoStep (in);
            in.previousDb = in.nowDb;
            if (! s.acted)
                continue;
            in.servoDb = s.servoDb;
            in.inRangeTicks = s.inRangeTicks;
            done = s.done;
        }
        // At 6.25 dB the errors run 4.75, 3.25, 1.75, 0.875 and 0.4375, which is in range. At 6.5
        // dB the servo stops at its end of 6 and leaves exactly 0.5, and the edge of the band does
        // not count as inside, so it never finishes.
        if (std::abs (off) < 6.5 - 1e-9)   // within reach: its end and the 0.5 dB it leaves
        {
            EXPECT_TRUE (done) << off << " dB off";
            EXPECT_LE (ticks, slackTicks) << off << " dB off";
        }
        else
            EXPECT_FALSE (done) << off << " dB off: past its end";
    }
}

TEST (LevelServo, ANarrowerBandKeepsStepping)
{
    // In range within `inRangeDb`: 0.8 dB off is in the default 1 dB band (no move), out of a
    // 0.5 dB band (half of it moves); a band not above 0 or not a number is the 1 dB one.
    ServoInputs in;
    in.targetDb = -18.0;
    in.nowDb = in.previousDb = -18.8;
    in.slowLevelDb = -30.0;
    in.peakBeforeServoDb = -40.0;
    EXPECT_FALSE (servoStep (in).moved);
    EXPECT_EQ (servoStep (in).inRangeTicks, 1);
    in.inRangeDb = 0.5;
    const auto s = servoStep (in);
    EXPECT_TRUE (s.moved);
    EXPECT_NEAR (s.servoDb, 0.4, 1e-12);
    EXPECT_EQ (s.inRangeTicks, 0);
    // Taken as they stand, a band of 0, a negative one or NaN would never be reached, and an
    // infinite one would accept a level however far off. Falling back to 1 dB leaves the 0.8 dB
    // error in range, so nothing moves.
    for (const double bad : { 0.0, -1.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity() })
    {
        in.inRangeDb = bad;
        EXPECT_FALSE (servoStep (in).moved) << bad;
    }
}


// A servo its ceiling or its end holds short of its aim can go no further: the step says so and
// does not move it, however the cap stands a hair above the gain in force (a ceiling read off a
// meter drifts by hundredths of a dB, and a gain published as a float misses the double the
// ceiling gives by 1e-7 dB). Counted as moving, such a servo kept the lock waiting until its
// wait ran out. A cut that leaves a real move moves.
struct HeldRow
{
    const char* what;
    double servoDb;
    double peakBeforeServoDb;   ///< ceiling -6
    // True when the cap leaves no real move; `moved` must then be false, and true otherwise.
    bool held;
    double servoAfterDb;
};

std::ostream& operator<< (std::ostream& o, const HeldRow& r)
{
    return o << r.what;
}

class ServoHeld : public ::testing::TestWithParam<HeldRow>
{
};

TEST_P (ServoHeld, AtItsCapItHoldsOtherwiseItMoves)
{
    const auto& row = GetParam();
    ServoInputs in;
    in.targetDb = -18.0;
    // With 12 dB to go the wanted step is the full 1.5 dB in every row, so only the cap decides
    // how much of it is left.
    in.nowDb = in.previousDb = -30.0;        // 12 dB under: out of reach of every cap below
    in.slowLevelDb = -30.0;
    in.ceilingDb = -6.0;
    in.servoDb = row.servoDb;
    in.peakBeforeServoDb = row.peakBeforeServoDb;
    const auto s = servoStep (in);
    EXPECT_TRUE (s.acted) << row.what;
    EXPECT_EQ (s.held, row.held) << row.what;
    EXPECT_EQ (s.moved, ! row.held) << row.what;
    EXPECT_NEAR (s.servoDb, row.servoAfterDb, 1e-9) << row.what;
    // A held servo is not in range and not done. It reports `held` on its own, so the caller can
    // tell "can go no further" from "has arrived".
    EXPECT_EQ (s.inRangeTicks, 0) << row.what;
    EXPECT_FALSE (s.done) << row.what;
}

// The cap is the lower of -6 - peak and the servo's end of 6. Room of 0.049 dB or less holds the
// gain exactly where it is; room of 0.3 dB is a move, from 3.70 to 4.0. The last argument names
// each case from its `what` text, so those texts must stay distinct; the tables above pass no such
// function and get numbered cases.
INSTANTIATE_TEST_SUITE_P (
    Rows, ServoHeld,
    ::testing::Values (
        // The ceiling's room for the servo is -6 - peak; the gain in force is the float of it.
        HeldRow { "float of the cap", (double) (float) 3.7012345, -6.0 - 3.7012345, true, (double) (float) 3.7012345 },
        HeldRow { "ceiling drifted up 0.01 dB", 3.70, -6.0 - 3.71, true, 3.70 },
        HeldRow { "ceiling drifted up 0.049 dB", 3.70, -6.0 - 3.749, true, 3.70 },
        HeldRow { "ceiling under the gain in force", 3.70, -6.0 - 3.0, true, 3.70 },
        HeldRow { "0.02 dB short of the servo's end", 5.98, -40.0, true, 5.98 },
        HeldRow { "at the servo's end", 6.0, -40.0, true, 6.0 },
        HeldRow { "ceiling leaves 0.3 dB", 3.70, -6.0 - 4.0, false, 4.0 },
        HeldRow { "end leaves 0.5 dB", 5.5, -40.0, false, 6.0 },
        HeldRow { "nothing in the way", 1.0, -40.0, false, 2.5 }),
    [] (const auto& info) { return qvtest::caseName (info.param.what); });

} // namespace
