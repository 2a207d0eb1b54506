// A strip's space as tables of edge rows: the shaping steps of a send decision, the knobs'
// scale, the doors and the hand, the synced echo, the ceiling, and the reverb's character,
// tail high-pass, duck times, pre-delays, slap and goal labels.

#include "rules/SpaceRules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>

namespace
{
namespace sp = tandel::rules::space;
using tandel::rules::SendDecision;

// Parses the JSON a test writes inline. An empty object, "{}", is a valid book: the rules then use
// their built-in figures, such as the 300 Hz tail high-pass checked near the end.
tandel::Rulebook book (const std::string& json) { return tandel::Rulebook::fromString (json, "t"); }

// A broken reading. The rules must turn it into a usable number: the knob scale gives -80 dB, the
// echo time 1500 ms and a hand level -120 dB.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Builds a starting decision from levels alone, so a switch and its level cannot disagree. -120 dB
// means off: sends (-20) has the first reverb on, the second reverb and the echo off. Both reverb
// types are filled in even for a return that is off, so a test about an empty type has to clear it
// first.
SendDecision sends (double verbDb, double verb2Db = -120.0, double echoDb = -120.0)
{
    SendDecision d;
    d.reverbOn = verbDb > -119.0;
    d.reverbSendDb = verbDb;
    d.reverbType = "hall";
    d.reverb2On = verb2Db > -119.0;
    d.reverb2SendDb = verb2Db;
    d.reverb2Type = "room";
    d.delayOn = echoDb > -119.0;
    d.delaySendDb = echoDb;
    return d;
}

//==============================================================================
TEST (SendCut, FortyPointOneIsOffFortyIsOn)
{
    auto d = sends (-20.0, -20.0, -20.0);
    // Each call cuts the return named by its mask. -20 - 20.0 is exactly -40 and stays on; the
    // next line's -20 - 20.1 is -40.1 and switches off. The echo is in neither mask and keeps its
    // level.
    sp::cut (d, 20.0, sp::verb);
    sp::cut (d, 20.1, sp::verb2);
    EXPECT_TRUE (d.reverbOn);
    EXPECT_DOUBLE_EQ (d.reverbSendDb, -40.0);
    EXPECT_FALSE (d.reverb2On);
    EXPECT_TRUE (d.delayOn);
    EXPECT_DOUBLE_EQ (d.delaySendDb, -20.0);
    // A return that is off is not touched.
    auto off = sends (-120.0);
    // Applied blindly, the cut would leave -130 dB.
    sp::cut (off, 10.0, sp::allReturns);
    EXPECT_DOUBLE_EQ (off.reverbSendDb, -120.0);
}

// One case for shapeSends: the book and inputs that go in, the starting decision, and the switch
// and level expected of the first reverb and the echo. The second reverb is not compared.
struct ShapeRow
{
    const char* name;
    const char* book;
    sp::ShapeInputs in;
    SendDecision start;
    bool verbOn;
    // Compared even where the switch is expected off, so a row also fixes the level left behind: a
    // kick keeps -20 dB, a silenced bus goes to -120 dB.
    double verbDb;
    bool echoOn;
    double echoDb;
};
// GoogleTest prints a failing parameter through this operator, so the row shows its name instead
// of a dump of its bytes.
std::ostream& operator<< (std::ostream& os, const ShapeRow& r) { return os << r.name; }
class ShapeRows : public ::testing::TestWithParam<ShapeRow> {};

TEST_P (ShapeRows, StepsInOrder)
{
    const auto& r = GetParam();
    const auto s = sp::shapeSends (r.start, book (r.book), r.in);
    EXPECT_EQ (s.decision.reverbOn, r.verbOn);
    // Steps such as 3 x 1.6 dB have no exact binary value, hence a tolerance here while the
    // switches are compared exactly.
    EXPECT_NEAR (s.decision.reverbSendDb, r.verbDb, 1e-9);
    EXPECT_EQ (s.decision.delayOn, r.echoOn);
    EXPECT_NEAR (s.decision.delaySendDb, r.echoDb, 1e-9);
}

// The neutral inputs that the helpers below start from. Each helper sets just the fields of its
// own step, so a changed level in a row can be traced to that step.
sp::ShapeInputs base()
{
    sp::ShapeInputs in;
    in.instrument = "guitar";
    // The dryness step does nothing until this is true; dryness() can turn it off again to show
    // that.
    in.settled = true;
    return in;
}
// The cut depends on the distance between the loud and quiet levels. The rows fit (30 - distance)
// / 18 x 24 dB: 30 dB apart loses nothing, 21 dB loses 12, 12 dB loses 24. A held verb hand stops
// the cut for the echo as well as the reverb.
sp::ShapeInputs span (double loud, double quiet, bool verbHeld = false)
{
    auto in = base();
    in.gainMatchReady = true;
    in.inLoudDb = loud;
    in.inQuietDb = quiet;
    in.verbHeld = verbHeld;
    return in;
}
sp::ShapeInputs stack (int index)
{
    auto in = base();
    in.advDepth = in.hasInstance = true;
    in.stackCount = 6;
    in.stackIndex = index;
    return in;
}
// A map with 10 dB between loud and floor. The count of quiet blocks is a switch, not a slope: 39
// gives no cut, 40 gives the full 18 dB at once.
sp::ShapeInputs dryness (int quiet, bool settled = true)
{
    auto in = base();
    in.mapLoudDb = -10.0;
    in.mapFloorDb = -20.0;
    in.quietCount = quiet;
    in.settled = settled;
    return in;
}
// The hand's depth counts from where the dial already stood: v = (knob - dial position) / 100. An
// off reverb sits at 20, so knob 60 gives v = 0.4 and 20 x 0.4 - 26 = -18 dB, and knob 150 gives v
// = 1.3 and 0 dB. A reverb at -26 dB sits at 100, so knob 150 gives v = 0.5 and a rise of 6 dB.
sp::ShapeInputs depthHand (double knob)
{
    auto in = base();
    in.depthHandReal = true;
    in.macDepth = knob;
    return in;
}
// A leader's depth counts from the middle, 100: depth 150 raises both returns by 12 x 0.5 = 6 dB,
// but only with follows set. The bus row passes 100 and no following, so its silence comes from
// busMode.
sp::ShapeInputs leader (double depth, bool follows, bool bus = false)
{
    auto in = base();
    in.followsLeader = follows;
    in.leaderDepth = depth;
    in.busMode = bus;
    return in;
}
sp::ShapeInputs withKick()
{
    auto in = base();
    in.kick = true;
    return in;
}
// Both flags are set, yet the step also needs an "automation" section in the book. Energy 0 lifts
// by the default 3 dB and energy 1 by nothing.
sp::ShapeInputs bloom (double energy)
{
    auto in = base();
    in.advFx = in.bloomOn = true;
    in.sectionEnergy = energy;
    return in;
}
// An index outside the table is allowed and gives no bias; heldOut cancels the bias for an index
// inside it.
sp::ShapeInputs genre (int index, bool heldOut = false)
{
    auto in = base();
    in.genreIndex = index;
    in.genreHeldOut = heldOut;
    return in;
}
// The live stage takes 24 dB from both returns. A reverb at -10 dB ends at -34 and stays on; an
// echo at -20 dB ends at -44, below the -40 dB line, and switches off.
sp::ShapeInputs live()
{
    auto in = base();
    in.stageLive = true;
    return in;
}

// Expected levels are the start plus the one step a row turns on. Two rows combine steps: a bus is
// silenced before the depth hand acts, so the hand can bring the reverb back, and two lifts of 30
// dB on a 0 dB send stop at the +12 dB ceiling.
INSTANTIATE_TEST_SUITE_P (Table, ShapeRows, ::testing::Values (
    ShapeRow { "gaps 30 dB under keep their sends", "{}", span (-10, -40), sends (-20, -120, -20), true, -20.0, true, -20.0 },
    ShapeRow { "gaps 12 dB under lose 24 dB", "{}", span (-10, -22), sends (-10, -120, -10), true, -34.0, true, -34.0 },
    ShapeRow { "halfway loses 12 dB", "{}", span (-10, -31), sends (-10, -120, -10), true, -22.0, true, -22.0 },
    ShapeRow { "dry span does not run under the verb hand", "{}", span (-10, -22, true), sends (-10, -120, -10), true, -10.0, true, -10.0 },
    ShapeRow { "stack index 0 is not moved", R"({"sends":{"stack_fan_db":1.6}})", stack (0), sends (-20), true, -20.0, false, -120.0 },
    ShapeRow { "stack index 5 drops 4.8 dB", R"({"sends":{"stack_fan_db":1.6}})", stack (5), sends (-20), true, -24.8, false, -120.0 },
    ShapeRow { "stack index 4 rises 3.2 dB", R"({"sends":{"stack_fan_db":1.6}})", stack (4), sends (-20), true, -16.8, false, -120.0 },
    ShapeRow { "39 quiet blocks: no dryness cut", R"({"sends":{"scale_by_dryness":true}})", dryness (39), sends (-10, -120, -10), true, -10.0, true, -10.0 },
    ShapeRow { "40 quiet blocks: the whole cut", R"({"sends":{"scale_by_dryness":true}})", dryness (40), sends (-10, -120, -10), true, -28.0, true, -28.0 },
    ShapeRow { "dryness waits to settle", R"({"sends":{"scale_by_dryness":true}})", dryness (40, false), sends (-10), true, -10.0, false, -120.0 },
    ShapeRow { "live stage keeps drier", "{}", live(), sends (-10, -120, -20), true, -34.0, false, -44.0 },
    ShapeRow { "a bus is silenced", "{}", leader (100, false, true), sends (-10, -120, -10), false, -120.0, false, -120.0 },
    ShapeRow { "depth hand switches a bus's reverb back on", "{}", [] { auto in = depthHand (150); in.busMode = true; return in; }(), sends (-10), true, 0.0, false, -120.0 },
    ShapeRow { "depth hand on an off reverb: at least 20 v - 26", "{}", depthHand (60), sends (-120), true, -18.0, false, -120.0 },
    ShapeRow { "depth hand raises by 12 v", "{}", depthHand (150), sends (-26), true, -20.0, false, -120.0 },
    ShapeRow { "leader's depth while following", "{}", leader (150, true), sends (-20, -120, -20), true, -14.0, true, -14.0 },
    ShapeRow { "leader's depth ignored when not following", "{}", leader (150, false), sends (-20, -120, -20), true, -20.0, true, -20.0 },
    ShapeRow { "a kick never sends", "{}", withKick(), sends (-20, -120, -20), false, -20.0, false, -20.0 },
    ShapeRow { "bloom in a quiet section", R"({"automation":{}})", bloom (0.0), sends (-20, -120, -20), true, -17.0, true, -17.0 },
    ShapeRow { "no bloom at the loudest", R"({"automation":{}})", bloom (1.0), sends (-20, -120, -20), true, -20.0, true, -20.0 },
    ShapeRow { "no bloom without the automation section", "{}", bloom (0.0), sends (-20, -120, -20), true, -20.0, true, -20.0 },
    ShapeRow { "never above +12 dB", R"({"sends":{"wet_trim_db":30},"automation":{"fx_send_db":30}})", bloom (0.0), sends (0, -120, 0), true, 12.0, true, 12.0 },
    ShapeRow { "genre held out", "{}", genre (3, true), sends (-20), true, -20.0, false, -120.0 }));

TEST (SendShaping, GenreBiasIsTwiceTheRowWithinTwoDb)
{
    // Indices 1 to 13 are checked for the bound alone, 2 dB either side of the -20 dB start, so
    // the table's figures can be retuned within it without touching this test.
    for (int g = 1; g < 14; ++g)
    {
        const auto s = sp::shapeSends (sends (-20), book ("{}"), genre (g));
        EXPECT_GE (s.decision.reverbSendDb, -22.0) << g;
        EXPECT_LE (s.decision.reverbSendDb, -18.0) << g;
    }
    // Row 0 outside the table: no bias.
    EXPECT_DOUBLE_EQ (sp::shapeSends (sends (-20), book ("{}"), genre (99)).decision.reverbSendDb, -20.0);
}

TEST (SendShaping, DepthDialShowsMinusTwentySixAsTheMiddle)
{
    auto in = base();
    // The dial shows the level already decided, with no hand on it. -120 dB still sits at 20
    // rather than 0, and 0 dB at 190 rather than 200.
    EXPECT_DOUBLE_EQ (sp::shapeSends (sends (-26), book ("{}"), in).depthDialPos, 100.0);
    EXPECT_DOUBLE_EQ (sp::shapeSends (sends (-120), book ("{}"), in).depthDialPos, 20.0);
    EXPECT_DOUBLE_EQ (sp::shapeSends (sends (0), book ("{}"), in).depthDialPos, 190.0);
    const auto held = sp::shapeSends (sends (-26), book ("{}"), depthHand (150));
    // The knob's 150 less the dial's 100 for -26 dB, over 100.
    EXPECT_DOUBLE_EQ (held.depthAmount, 0.5);
    EXPECT_DOUBLE_EQ (held.depthLevelDb, -3.0);
}

TEST (SendShaping, ThrowOnlyForAVocalWithTheRecipe)
{
    // The throw needs advFx, throwOn, vocal and a "delay_throw" entry in the book. The entry may
    // be empty: the boost is then 9 dB and the hold 600 ms, even though the echo send starts off
    // here.
    auto in = base();
    in.advFx = in.throwOn = in.vocal = true;
    const auto withRecipe = sp::shapeSends (sends (-20), book (R"({"automation":{"delay_throw":{}}})"), in);
    EXPECT_DOUBLE_EQ (withRecipe.throwDb, 9.0);
    // Stops the test here if the hold is absent, since reading an empty optional is undefined.
    ASSERT_TRUE (withRecipe.throwHoldMs.has_value());
    EXPECT_DOUBLE_EQ (*withRecipe.throwHoldMs, 600.0);
    // The other flags and the book stay the same, so the missing throw is due to this flag alone.
    in.vocal = false;
    const auto notVocal = sp::shapeSends (sends (-20), book (R"({"automation":{"delay_throw":{}}})"), in);
    EXPECT_DOUBLE_EQ (notVocal.throwDb, -120.0);
    EXPECT_FALSE (notVocal.throwHoldMs.has_value());
}

TEST (SendShaping, AThrowIsHeldWhereTheEngineHearsItAndLevelsStayInRange)
{
    auto in = base();
    in.advFx = in.throwOn = in.vocal = true;
    // The boost is far above the range and the hold is negative: they are held at 12 dB and 0 ms.
    const auto s = sp::shapeSends (sends (-20), book (R"({"automation":{"delay_throw":{"boost_db":1e300,"hold_ms":-5}}})"), in);
    EXPECT_DOUBLE_EQ (s.throwDb, 12.0);
    EXPECT_DOUBLE_EQ (*s.throwHoldMs, 0.0);
    // A stack index far past any stack raises by a number no return carries: held in range.
    auto fan = stack (1 << 30);
    // An even index fans upwards, here by 2^29 steps of 1.6 dB, so the result has to stop at +12
    // dB.
    const auto far = sp::shapeSends (sends (-20), book (R"({"sends":{"stack_fan_db":1.6}})"), fan);
    EXPECT_DOUBLE_EQ (far.decision.reverbSendDb, 12.0);
    // The next index is odd and fans downwards by as much, so the level stops at -120 dB.
    fan.stackIndex = (1 << 30) + 1;
    EXPECT_DOUBLE_EQ (sp::shapeSends (sends (-20), book (R"({"sends":{"stack_fan_db":1.6}})"), fan).decision.reverbSendDb, -120.0);
}

TEST (SendShaping, TextureAndDryInstrumentsAndBleed)
{
    auto in = base();
    in.instrument = "pad";
    // The texture cut reaches the instruments listed in the book: -20 - 6 = -26 dB.
    const auto dry = sp::shapeSends (sends (-20), book (R"({"sends":{"texture_dry_db":6,"dry_instruments":["pad"]}})"), in);
    EXPECT_DOUBLE_EQ (dry.decision.reverbSendDb, -26.0);
    in.instrument = "snare";
    // Stays set for the "snare drum" check too, so that check fails to cut because of the name and
    // not the gate.
    in.gentleGateArmed = true;
    const auto bleed = sp::shapeSends (sends (-20), book (R"({"sends":{"bleed_send_cut_db":5}})"), in);
    EXPECT_DOUBLE_EQ (bleed.decision.reverbSendDb, -25.0);
    in.instrument = "snare drum";   // not exactly a kit piece
    EXPECT_DOUBLE_EQ (sp::shapeSends (sends (-20), book (R"({"sends":{"bleed_send_cut_db":5}})"), in).decision.reverbSendDb, -20.0);
}

TEST (SendShaping, SharedSpaceNamesAnEmptyType)
{
    auto d = sends (-20);
    // sends() names a hall, which would win over the book's shared space.
    d.reverbType.clear();
    EXPECT_EQ (sp::shapeSends (d, book (R"({"sends":{"shared_space":"room"}})"), base()).decision.reverbType, "room");
    // A shared space that is not a string counts as none, and the built-in "plate" is used.
    EXPECT_EQ (sp::shapeSends (d, book (R"({"sends":{"shared_space":7}})"), base()).decision.reverbType, "plate");
}

//==============================================================================
TEST (KnobScale, KnobToLevel)
{
    // The figures fit 40 x log10 (knob / 100): 100 gives 0 dB, 10 gives -40 dB and 1 gives -80 dB,
    // which is also the floor.
    EXPECT_DOUBLE_EQ (sp::knobLevelDb (100.0), 0.0);
    EXPECT_NEAR (sp::knobLevelDb (10.0), -40.0, 1e-12);
    EXPECT_NEAR (sp::knobLevelDb (1.0), -80.0, 1e-12);
    EXPECT_DOUBLE_EQ (sp::knobLevelDb (0.5), -80.0);   // -92 raised to the floor
    EXPECT_DOUBLE_EQ (sp::knobLevelDb (kNaN), -80.0);
}

TEST (HandKnobs, PointFourOffPointFiveOnAtMinusEighty)
{
    auto d = sends (-20, -24);
    // The hand's switch-over lies between 0.4 and 0.5, and it takes both reverbs with it.
    sp::reverbFromHand (d, 0.4);
    EXPECT_FALSE (d.reverbOn);
    EXPECT_FALSE (d.reverb2On);
    // Rebuilt because the call above switched both reverbs off.
    d = sends (-20, -24);
    sp::reverbFromHand (d, 0.5);
    EXPECT_TRUE (d.reverbOn);
    // On at -80 dB: the -40 dB line that cut() applies does not hold for a level set by hand.
    EXPECT_DOUBLE_EQ (d.reverbSendDb, -80.0);
    // The second reverb moves by the same 60 dB as the first, so it stays 4 dB below it.
    EXPECT_DOUBLE_EQ (d.reverb2SendDb, -84.0);
    d = sends (-120);
    d.reverbType.clear();
    sp::reverbFromHand (d, 100.0);
    EXPECT_EQ (d.reverbType, "plate");
    auto e = sends (-120, -120, -20);
    sp::echoFromHand (e, 0.4);
    EXPECT_FALSE (e.delayOn);
    // Works on the echo just switched off, so a knob at zero does not lock the return out.
    sp::echoFromHand (e, 10.0);
    EXPECT_TRUE (e.delayOn);
    EXPECT_NEAR (e.delaySendDb, -40.0, 1e-12);
}

struct SyncRow
{
    const char* division;
    double bpm, ms;
};
std::ostream& operator<< (std::ostream& os, const SyncRow& r) { return os << r.division << " at " << r.bpm; }
class DelaySync : public ::testing::TestWithParam<SyncRow> {};

TEST_P (DelaySync, DivisionOfTheBeat)
{
    EXPECT_NEAR (sp::syncedEchoMs (GetParam().division, GetParam().bpm), GetParam().ms, 1e-9);
}

// A beat is 60000 / bpm ms, and 1/8d is three quarters of it. An unlisted division such as "1/2"
// gets the sixteenth. The tempo is held between 40 and 300: 0 and not-a-number act as 40, giving
// 1500 ms, and 1000 acts as 300, giving 200 ms.
INSTANTIATE_TEST_SUITE_P (Table, DelaySync, ::testing::Values (
    SyncRow { "1/4", 120, 500 }, SyncRow { "1/8d", 120, 375 }, SyncRow { "1/8", 120, 250 }, SyncRow { "1/16", 120, 125 },
    SyncRow { "1/2", 120, 125 }, SyncRow { "1/4", 0, 1500 }, SyncRow { "1/4", 1000, 200 }, SyncRow { "1/4", kNaN, 1500 }));

TEST (Doors, ShareSizeAndAudit)
{
    // The last argument is a reduction in dB. At 100 the share must be exactly 0, not the tiny 0.8
    // x 10^-5.
    EXPECT_DOUBLE_EQ (sp::doorShare (false, true, 30.0, 0.8, 100.0), 0.0);
    // With the first flag set, the 30 parts in a hundred are used and the reduction is ignored.
    EXPECT_DOUBLE_EQ (sp::doorShare (true, true, 30.0, 0.8, 100.0), 0.3);
    EXPECT_DOUBLE_EQ (sp::doorShare (false, false, 30.0, 0.8, 100.0), 0.8);
    // 6 dB down is a factor of 10^(-6/20) = 10^-0.3 on the 0.8 share.
    EXPECT_NEAR (sp::doorShare (false, true, 30.0, 0.8, 6.0), 0.8 * std::pow (10.0, -0.3), 1e-12);

    auto d = sends (-20, -20);
    sp::reverbDoor (d, 0.1, 0.9);
    EXPECT_TRUE (d.reverbOn);
    EXPECT_FALSE (d.reverb2On);
    EXPECT_NEAR (d.reverbSendDb, -40.0, 1e-12);
    EXPECT_EQ (d.reverbType, "hall");
    // A share this small switches the reverb off, yet the size still picks the type, so "room" is
    // in place when the door opens again.
    sp::reverbDoor (d, 0.004, 0.2);
    EXPECT_FALSE (d.reverbOn);
    EXPECT_DOUBLE_EQ (d.reverbSendDb, -120.0);
    EXPECT_EQ (d.reverbType, "room");

    // The size and the last flag both differ between this call and the next, so a wrong time can
    // come from either argument.
    sp::echoDoor (d, 1.0, 1.0, false);
    EXPECT_DOUBLE_EQ (d.delayMs, 410.0);
    sp::echoDoor (d, 1.0, 0.0, true);
    EXPECT_DOUBLE_EQ (d.delayMs, 70.0);
}

TEST (HandLevels, OnAboveMinus119)
{
    auto d = sends (-20, -120, -20);
    // The arguments run first reverb, echo, second reverb, unlike the order of sends(). Exactly
    // -119 is still off.
    sp::handLevels (d, -119.0, -5.0, 3.0);
    EXPECT_FALSE (d.reverbOn);
    EXPECT_TRUE (d.delayOn);
    EXPECT_TRUE (d.reverb2On);
    EXPECT_DOUBLE_EQ (d.reverb2SendDb, 3.0);
    // Not-a-number is stored as the off level, so it cannot travel on into later sums.
    sp::handLevels (d, kNaN, std::nullopt, std::nullopt);
    EXPECT_FALSE (d.reverbOn);
    EXPECT_DOUBLE_EQ (d.reverbSendDb, -120.0);
}

//==============================================================================
TEST (ReverbCharacter, BookRowsHeldInUnitRange)
{
    // Rows come back in a fixed order, hall at 1 and room at 2, whatever order the book lists them
    // in.
    const auto rows = sp::bookCharacters (book (R"({"sends":{"reverb_character":{"room":{"size":2,"damping":-1},"hall":3}}})"));
    EXPECT_FALSE (rows[0].has_value());
    EXPECT_FALSE (rows[1].has_value());   // not an object
    ASSERT_TRUE (rows[2].has_value());
    EXPECT_FLOAT_EQ (rows[2]->size, 1.0f);
    EXPECT_FLOAT_EQ (rows[2]->damping, 0.0f);
    // Width is missing from the book's row and takes its default.
    EXPECT_FLOAT_EQ (rows[2]->width, 0.85f);
}

TEST (ReverbCharacter, HandDecayOnlyGivesSizeSeventy)
{
    // The arguments are size and decay, both optional. Decay is turned round into damping: 1 - 80
    // / 100 = 0.2.
    const auto c = sp::handCharacter (std::nullopt, 80.0);
    ASSERT_TRUE (c.has_value());
    EXPECT_FLOAT_EQ (c->size, 0.7f);
    EXPECT_FLOAT_EQ (c->damping, 0.2f);
    EXPECT_FLOAT_EQ (c->width, 1.0f);
    EXPECT_FALSE (sp::handCharacter (std::nullopt, std::nullopt).has_value());
}

TEST (ReverbCharacter, ReadoutRowByType)
{
    const auto b = book (R"({"sends":{"reverb_character":{"plate":{"size":0.5,"damping":0.25}}}})");
    // A type without a row of its own reads the plate's. Decay is shown as (1 - damping) x 100, so
    // 0.25 gives 75.
    const auto other = sp::shownCharacter (b, "cathedral", std::nullopt, std::nullopt);
    EXPECT_FLOAT_EQ (other.sizePct, 50.0f);
    EXPECT_FLOAT_EQ (other.decayPct, 75.0f);
    // Hall is a known type, so it shows its own built-in figures and not the book's plate row.
    const auto hall = sp::shownCharacter (b, "hall", std::nullopt, std::nullopt);
    EXPECT_FLOAT_EQ (hall.sizePct, 85.0f);
    EXPECT_FLOAT_EQ (hall.decayPct, 65.0f);
    // The hand's decay is shown as it is, beside the default size of 70.
    const auto none = sp::shownCharacter (book ("{}"), "hall", std::nullopt, 40.0);
    EXPECT_FLOAT_EQ (none.sizePct, 70.0f);
    EXPECT_FLOAT_EQ (none.decayPct, 40.0f);
}

TEST (ReverbCharacter, TailHighPassDuckTimesPreDelaysSlap)
{
    // The corner is held within 20 to 1000 Hz, whether it comes from the book, as here, or from
    // the hand, as in the next line.
    EXPECT_DOUBLE_EQ (sp::tailHighPassHz (book (R"({"sends":{"reverb_tail_hpf_hz":5}})"), std::nullopt), 20.0);
    EXPECT_DOUBLE_EQ (sp::tailHighPassHz (book ("{}"), 3000.0), 1000.0);
    EXPECT_DOUBLE_EQ (sp::tailHighPassHz (book ("{}"), std::nullopt), 300.0);

    // The book is in milliseconds and the result in seconds, with floors of 0.5 ms and 10 ms.
    const auto t = sp::duckTimes (book (R"({"sends":{"duck_attack_ms":0,"duck_release_ms":1}})"));
    EXPECT_DOUBLE_EQ (t.attackSec, 0.0005);
    EXPECT_DOUBLE_EQ (t.releaseSec, 0.01);

    const auto p = sp::preDelays (book (R"({"sends":{"predelay_ms":60}})"), std::nullopt);
    EXPECT_DOUBLE_EQ (p.firstMs, 45.0);
    // Without "predelay_ms_2" the second reverb follows the first, and both stop at 45 ms.
    EXPECT_DOUBLE_EQ (p.secondMs, 45.0);
    // The hand's 500 ms overrides both book entries before the limit applies.
    const auto h = sp::preDelays (book (R"({"sends":{"predelay_ms":10,"predelay_ms_2":30}})"), 500.0);
    EXPECT_DOUBLE_EQ (h.firstMs, 45.0);
    EXPECT_DOUBLE_EQ (h.secondMs, 45.0);
    EXPECT_DOUBLE_EQ (sp::preDelays (book (R"({"sends":{"predelay_ms":-5}})"), std::nullopt).firstMs, 0.0);

    // A slap needs both sides in the book; one alone leaves it off.
    EXPECT_FALSE (sp::slap (book (R"({"sends":{"slap_l_ms":80}})")).on);
    const auto s = sp::slap (book (R"({"sends":{"slap_l_ms":80,"slap_r_ms":120}})"));
    EXPECT_TRUE (s.on);
    EXPECT_FLOAT_EQ (s.feedbackPct, 8.0f);
}

TEST (GoalLabels, StableForEqualValues)
{
    // The level is rounded to two decimals, so changes too small to alter them give the same
    // label.
    EXPECT_EQ (sp::reverbGoalLabel ("hall", 2.3456), "verb:hall:2.35");
    EXPECT_EQ (sp::echoGoalLabel (500.0), "delay:500");
    EXPECT_EQ (sp::echoGoalLabel (375.0), sp::echoGoalLabel (375.0));
    EXPECT_NE (sp::echoGoalLabel (375.0), sp::echoGoalLabel (376.0));
}

} // namespace
