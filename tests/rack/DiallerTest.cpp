// The dialler's stage machine on in-test guests whose knobs act by known formulas (so the
// reached setting is checked against the closed form, not against the kit), with maps made by
// hand: probe positions of the bisection, out-of-reach and cannot sentences word for word,
// switches engaged once, the knob-move list, the decay stage's least probes, the pitch
// target, the low cut aimed at the asked frequency, the tone gain and the curve.

#include "rack/Dialler.h"
#include "rack/Sweeper.h"
#include "support/CalDevices.h"
#include "support/FakeGuest.h"
#include "support/GuestProbe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <optional>

using namespace tandel::cal;
namespace dev = qvtest::cal;
using dev::FakeGuest;

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;

ParamRole makeRole (int i, const char* name)
{
    ParamRole r;
    r.i = i;
    r.n = name;
    return r;
}

GuestMap mapOf (std::vector<ParamRole> roles, int numParams)
{
    GuestMap m;
    m.id = "urn:test:fake";
    m.name = "Fake";
    m.numParams = numParams;
    m.roles = std::move (roles);
    m.valid = true;
    return m;
}

/** Runs a dial to its end (at most `maxSteps`); the number of steps it took. */
int dial (Dialler& d, FakeGuest& g, const GuestMap& map, const Goal& goal, ParamAccess access, int maxSteps = 1000)
{
    d.begin (map, goal, std::move (access), g.render(), kRate, kBlock, 2);
    int steps = 0;
    while (! d.done && steps < maxSteps)
    {
        d.step();
        ++steps;
    }
    return steps;
}

int dial (Dialler& d, FakeGuest& g, const GuestMap& map, const Goal& goal)
{
    return dial (d, g, map, goal, g.access());
}

/** Learns `g` through `access` to the end (at most `maxSteps`), as a slot's calibration does. */
void learn (Sweeper& learning, FakeGuest& g, ParamAccess access, const char* urn, const char* name, int aspects, int maxSteps)
{
    learning.begin (std::move (access), g.render(), urn, name, kRate, kBlock, 2, {}, aspects);
    for (int steps = 0; ! learning.done && steps < maxSteps; ++steps)
        learning.step();
}

/** Threshold knob v: threshold -6 - 30 v dB (RMS), ratio 4. */
double thresholdOf (float v) { return -6.0 - 30.0 * v; }

/** The kit's gain reduction (-6 dB RMS against -30 dB RMS) of that compressor, closed form. */
double grOf (float v)
{
    const double t = thresholdOf (v);
    return (-6.0 - dev::staticCurveDb (-6.0, t, 4.0)) - (-30.0 - dev::staticCurveDb (-30.0, t, 4.0));
}

FakeGuest compressorGuest()
{
    FakeGuest g;
    g.knobs = { { "Threshold", 0.0f }, { "Enable", 0.0f, false } };
    g.build = [] (const FakeGuest& s) { return dev::staticCompressorDevice (thresholdOf (s["Threshold"]), 4.0, kRate); };
    return g;
}

GuestMap compressorMap (bool withSwitch)
{
    auto r = makeRole (0, "Threshold");
    r.lo.gr = grOf (0.02f);
    r.hi.gr = grOf (0.98f);
    r.grAuth = r.hi.gr - r.lo.gr;
    if (withSwitch)
    {
        r.needs = 1;
        r.needsVal = 0.98f;
    }
    auto m = mapOf ({ r }, 2);
    m.bestGr = 0;
    return m;
}
} // namespace

//==============================================================================
TEST (Dialler, GainReductionBisectsFromTheMiddleAndLandsOnTheClosedForm)
{
    auto g = compressorGuest();
    Goal goal;
    goal.grOn = true;
    goal.grDb = 9.0;
    Dialler d;
    dial (d, g, compressorMap (false), goal);

    const auto positions = g.setsOf (0);
    ASSERT_GE (positions.size(), 3u);
    EXPECT_FLOAT_EQ (positions[0], 0.5f);
    EXPECT_FLOAT_EQ (positions[1], grOf (0.5f) > 9.0 ? 0.25f : 0.75f);   // halves of the whole range
    EXPECT_LE (positions.size(), 9u);   // at most eight probes, then the best position

    const float final = g["Threshold"];
    EXPECT_FLOAT_EQ (final, positions.back());
    EXPECT_TRUE (d.result.grMet);
    EXPECT_NEAR (d.result.grGot, 9.0, 0.75);
    EXPECT_NEAR (d.result.grGot, grOf (final), 0.3);   // what the kit read is what the formula says
    ASSERT_EQ (d.result.achieved.size(), 1);
    EXPECT_EQ (d.result.achieved[0], juce::String (d.result.grGot, 1) + " dB of gain reduction (asked for 9.0)");
    EXPECT_TRUE (d.result.everythingOk());
}

TEST (Dialler, GainReductionOutOfReachLeavesTheKnobWhereItWasAndSaysHowFarItGoes)
{
    // A miss puts the guest back as the dial found it: the user (or our own engine) decides.
    auto g = compressorGuest();
    g.knobs[0].value = 0.3f;
    auto map = compressorMap (false);
    map.roles[0].lo.gr = 3.0;
    map.roles[0].hi.gr = 6.5;
    map.roles[0].grAuth = 3.5;
    Goal goal;
    goal.grOn = true;
    goal.grDb = 12.0;
    Dialler d;
    EXPECT_EQ (dial (d, g, map, goal), 1);
    EXPECT_FLOAT_EQ (g["Threshold"], 0.3f);
    EXPECT_EQ (d.result.grGot, 6.5);
    EXPECT_FALSE (d.result.grMet);
    ASSERT_EQ (d.result.shortfalls.size(), 1);
    EXPECT_EQ (d.result.shortfalls[0], "reach 12.0 dB of gain reduction - the most it will do is 6.5 dB");

    // Below the least it does, the sentence says the least (not the most).
    goal.grDb = 1.0;
    dial (d, g, map, goal);
    EXPECT_EQ (d.result.grGot, 3.0);
    EXPECT_EQ (d.result.shortfalls[0], "hold back as little as 1.0 dB - the least it will do is 3.0 dB");
    EXPECT_FLOAT_EQ (g["Threshold"], 0.3f);
}

TEST (Dialler, SwitchTheKnobNeedsIsEngagedOnce)
{
    auto g = compressorGuest();
    Goal goal;
    goal.grOn = true;
    goal.grDb = 6.0;
    Dialler d;
    dial (d, g, compressorMap (true), goal);
    EXPECT_FLOAT_EQ (g["Enable"], 0.98f);
    // Set once by the dial; the knob-move listing then shows it at its start and back.
    EXPECT_EQ (g.setsOf (1), (std::vector<float> { 0.98f, 0.0f, 0.98f }));
    // A switch engaged on the way is no achievement of its own.
    for (const auto& a : d.result.achieved)
        EXPECT_FALSE (a.contains ("switched on")) << a;
    EXPECT_TRUE (d.result.grMet);
}

TEST (Dialler, AGoalAskingNothingFinishesInOneStepWithoutMoves)
{
    auto g = compressorGuest();
    Dialler d;
    EXPECT_EQ (dial (d, g, compressorMap (false), Goal {}), 1);
    EXPECT_TRUE (d.result.dialled);
    EXPECT_TRUE (d.result.moves.empty());
    EXPECT_TRUE (d.result.everythingOk());
    EXPECT_TRUE (g.sets.empty());
}

TEST (Dialler, MissingPiecesLeaveTheGuestUntouchedAndTheResultNotDialled)
{
    auto g = compressorGuest();
    Goal goal;
    goal.grOn = true;
    goal.grDb = 6.0;

    Dialler d;
    auto invalid = compressorMap (false);
    invalid.valid = false;
    d.begin (invalid, goal, g.access(), g.render(), kRate, kBlock, 2);
    EXPECT_TRUE (d.done);

    auto access = g.access();
    access.isContinuous = nullptr;
    d.begin (compressorMap (false), goal, access, g.render(), kRate, kBlock, 2);
    EXPECT_TRUE (d.done);
    d.begin (compressorMap (false), goal, g.access(), nullptr, kRate, kBlock, 2);
    EXPECT_TRUE (d.done);
    d.step();
    EXPECT_FALSE (d.result.dialled);
    EXPECT_FALSE (d.result.everythingOk());
    EXPECT_TRUE (g.sets.empty());
}

// A guest whose learning found no knob doing anything (ZamAutoSat has none at all) refuses a
// goal with the reason, touching nothing; the refusal was empty.
struct NothingLearnedCase
{
    int knobs;
    const char* reason;
};

class DiallerNothingLearned : public ::testing::TestWithParam<NothingLearnedCase>
{
};

TEST_P (DiallerNothingLearned, RefusesTheGoalSayingWhy)
{
    FakeGuest g;
    for (int i = 0; i < GetParam().knobs; ++i)
        g.knobs.push_back ({ "K" + juce::String (i), 0.5f });
    g.build = [] (const FakeGuest&) { return dev::gainDevice (0.5); };
    Goal goal;
    goal.harmOn = true;
    goal.harmDb = -30.0;
    auto nothing = mapOf ({}, GetParam().knobs);
    nothing.valid = false;
    Dialler d;
    d.begin (nothing, goal, g.access(), g.render(), kRate, kBlock, 2);
    EXPECT_TRUE (d.done);
    d.step();
    ASSERT_EQ (d.result.shortfalls.size(), 1);
    EXPECT_EQ (d.result.shortfalls[0], juce::String (GetParam().reason));
    EXPECT_FALSE (d.result.everythingOk());
    EXPECT_TRUE (g.sets.empty());
}

INSTANTIATE_TEST_SUITE_P (Table, DiallerNothingLearned,
                          ::testing::Values (NothingLearnedCase { 0, "be set for any of this - it has no knobs at all, so what it does to the sound is fixed" },
                                             NothingLearnedCase { 1, "be set for any of this - its one knob changed nothing this asks for when it was learned, so turning it would not bring the sound closer" },
                                             NothingLearnedCase { 3, "be set for any of this - none of its 3 knobs changed anything this asks for when it was learned, so turning them would not bring the sound closer" }));

TEST (Dialler, KnobMovesListTheFirstTwelveThatReallyChangedText)
{
    FakeGuest g;
    for (int i = 0; i < 20; ++i)
        g.knobs.push_back ({ "K" + juce::String (i), 0.5f });
    g.build = [] (const FakeGuest&) { return dev::gainDevice (1.0); };
    auto access = g.access();
    access.text = [&g] (int i) { return juce::String (juce::roundToInt (g.knobs[(size_t) i].value * 10.0f)); };

    Dialler d;
    d.begin (mapOf ({ makeRole (0, "K0") }, 20), Goal {}, access, g.render(), kRate, kBlock, 2);
    for (int i = 0; i < 20; ++i)
        g.knobs[(size_t) i].value = 0.9f;
    g.knobs[1].value = 0.5005f;   // moved less than 0.001
    g.knobs[2].value = 0.51f;     // "5" before and after
    d.step();
    ASSERT_TRUE (d.done);
    ASSERT_EQ (d.result.moves.size(), 12u);
    EXPECT_EQ (d.result.moves[0].param, juce::String ("K0"));
    EXPECT_EQ (d.result.moves[0].before, juce::String ("5"));
    EXPECT_EQ (d.result.moves[0].after, juce::String ("9"));
    EXPECT_EQ (d.result.moves[1].param, juce::String ("K3"));
    EXPECT_EQ (d.result.moves[11].param, juce::String ("K13"));
    EXPECT_FLOAT_EQ (g.knobs[0].value, 0.9f);   // the value is back after reading its text

    // Without a text accessor: percent.
    auto plainAccess = g.access();
    plainAccess.text = nullptr;
    for (auto& k : g.knobs)
        k.value = 0.25f;
    d.begin (mapOf ({ makeRole (0, "K0") }, 20), Goal {}, plainAccess, g.render(), kRate, kBlock, 2);
    g.knobs[4].value = 0.5f;
    d.step();
    ASSERT_EQ (d.result.moves.size(), 1u);
    EXPECT_EQ (d.result.moves[0].before, juce::String ("25%"));
    EXPECT_EQ (d.result.moves[0].after, juce::String ("50%"));
}

// A knob the dial moved is listed whenever its own value text changed: LSP's parametric EQ
// placed its band 9 from 1000 to 1016.25 Hz by 0.00068 of the normalised range, and the move
// was left out of the list. Texts read as that guest's frequency knob reads (10 Hz to 24 kHz,
// mapped linearly).
TEST (Dialler, AKnobMovedLessThanAThousandthIsListedWhenItsTextChanges)
{
    FakeGuest g;
    for (int i = 0; i < 4; ++i)
        g.knobs.push_back ({ "F" + juce::String (i), 0.041267f });
    g.build = [] (const FakeGuest&) { return dev::gainDevice (1.0); };
    auto access = g.access();
    access.text = [&g] (int i) { return juce::String (10.0 + 23990.0 * g.knobs[(size_t) i].value, 2); };

    Dialler d;
    d.begin (mapOf ({ makeRole (0, "F0") }, 4), Goal {}, access, g.render(), kRate, kBlock, 2);
    g.knobs[1].value = 0.041945f;    // 1000.0 -> 1016.26 Hz
    g.knobs[2].value = 0.0412672f;   // the same text
    d.step();
    ASSERT_TRUE (d.done);
    ASSERT_EQ (d.result.moves.size(), 1u);
    EXPECT_EQ (d.result.moves[0].param, juce::String ("F1"));
    EXPECT_EQ (d.result.moves[0].before, juce::String ("1000.00"));
    EXPECT_EQ (d.result.moves[0].after, juce::String ("1016.26"));
}

//==============================================================================
// Every cannot sentence, word for word, from a guest with no knob for anything.
TEST (Dialler, CannotSentencesForEveryAspect)
{
    FakeGuest g;
    g.knobs = { { "Nothing", 0.5f } };
    g.build = [] (const FakeGuest&) { return dev::gainDevice (0.5); };
    Goal goal;
    goal.grOn = true;            goal.grDb = 4.0;
    goal.hpfOn = true;           goal.hpfHz = 80.0;
    goal.deessOn = true;         goal.deessDb = 5.0;   goal.deessHz = 6300.0;
    goal.harmOn = true;          goal.harmDb = -30.0;
    goal.tailOn = true;          goal.tailSec = 2.5;
    goal.wetOn = true;           goal.wetDb = -12.0;
    goal.echoOn = true;          goal.echoMs = 250.0;
    goal.pitchOn = true;         goal.pitchPct = 100.0;
    goal.gainOn = true;          goal.gainDb = 3.0;
    goal.toneOn = true;          goal.toneHz = 1000.0; goal.toneDb = 6.0;
    Dialler d;
    dial (d, g, mapOf ({ makeRole (0, "Nothing") }, 1), goal);
    const juce::StringArray expected {
        "hold the sound back at all - nothing on it changes how hard it squashes, so 4.0 dB of gain reduction is not something it can do",
        "clear the bottom below 80 Hz - it has no low-cut control",
        "take anything off the esses - nothing on it holds back 6300 Hz when the sibilance gets loud, so 5.0 dB of de-essing is not something it can do",
        "shape the tone at all - nothing on it bends the frequency response, so a 6.0 dB move at 1000 Hz is not something it can do",
        "add any colour at all - nothing on it puts harmonics into a clean tone, so the saturation the engineer asked for is not something it can do",
        "hold a tail at all - nothing is still sounding after the dry signal stops, so a 2.50 second space is not something it can make",
        "put any wet at all behind the sound - nothing on it changes how much is left after the dry stops",
        "put the repeat where the song needs it - nothing on it moves when the echo comes back, so 250 ms is not something it can time",
        "move a note at all - a note handed to it " + juce::String (kPitchDetuneCents) + " cents sharp comes out "
            + juce::String (kPitchDetuneCents) + " cents sharp, so tuning is not something it does",
        "bring its output back to where the mix needs it (it is sitting -6.0 dB off) - it has no makeup control",
    };
    // The guest sits at -6 dB, 9 dB from the asked makeup: the makeup sentence is there.
    ASSERT_EQ (d.result.shortfalls.size(), expected.size());
    for (int k = 0; k < expected.size(); ++k)
        EXPECT_EQ (d.result.shortfalls[k], expected[k]) << k;
    EXPECT_TRUE (d.result.achieved.isEmpty());
    EXPECT_FALSE (d.result.everythingOk());
}

TEST (Dialler, GrWithOnlyAHotPeakKnobNamesWhatItDoes)
{
    FakeGuest g;
    g.knobs = { { "Ceiling", 0.5f } };
    g.build = [] (const FakeGuest&) { return dev::gainDevice (1.0); };
    auto r = makeRole (0, "Ceiling");
    r.grHotAuth = -7.3;
    auto map = mapOf ({ r }, 1);
    map.bestGrHot = 0;
    Goal goal;
    goal.grOn = true;
    goal.grDb = 3.0;
    Dialler d;
    dial (d, g, map, goal);
    ASSERT_EQ (d.result.shortfalls.size(), 1);
    EXPECT_EQ (d.result.shortfalls[0],
               juce::String ("hold this track back by 3.0 dB - it only acts on peaks right at the ceiling (7.3 dB up there, nothing at all at this track's level)"));
}

//==============================================================================
namespace
{
/** Decay knob v: a comb whose closed-form decay time is 0.5 + 3 v seconds; the wet knob must
    be open (at its wet end) for anything to be heard. */
FakeGuest combGuest()
{
    FakeGuest g;
    g.knobs = { { "Decay", 0.2f }, { "Wet", 0.0f } };
    g.build = [] (const FakeGuest& s)
    {
        const double wet = s["Wet"];
        auto comb = dev::combDevice (0.5 + 3.0 * s["Decay"], 0.0113, kRate);
        return dev::Render ([comb, wet] (juce::AudioBuffer<float>& b) { comb (b); b.applyGain ((float) wet); });
    };
    return g;
}

ParamRole combWetRole()
{
    auto wet = makeRole (1, "Wet");
    wet.lo.tdb = -60.0;
    wet.hi.tdb = -10.0;
    return wet;
}

/** The comb's learned map: its decay knob's closed-form span and the wet knob, each the best of
    its kind. */
GuestMap combMap()
{
    auto decay = makeRole (0, "Decay");
    decay.lo.tsec = 0.5 + 3.0 * 0.02;
    decay.hi.tsec = 0.5 + 3.0 * 0.98;
    auto map = mapOf ({ decay, combWetRole() }, 2);
    map.bestTail = 0;
    map.bestWet = 1;
    return map;
}

/** A goal that asks for a decay of `sec` alone. */
Goal tailGoal (double sec)
{
    Goal goal;
    goal.tailOn = true;
    goal.tailSec = sec;
    return goal;
}
} // namespace

TEST (Dialler, DecayTakesAtLeastFiveProbesAndOpensTheWetKnobFirst)
{
    auto g = combGuest();
    auto map = combMap();
    Dialler d;
    dial (d, g, map, tailGoal (2.0));
    EXPECT_FLOAT_EQ (g["Wet"], 1.0f);
    EXPECT_GE (g.setsOf (0).size(), 6u);   // five probes at least, then the best position
    EXPECT_TRUE (d.result.tailMet);
    const double closedForm = 0.5 + 3.0 * g["Decay"];
    EXPECT_NEAR (closedForm, 2.0, 0.2);   // within 10 %
    EXPECT_NEAR (d.result.tailGot, closedForm, 0.1);
    // Nothing rang at rest: the tail is louder now, and the sentence says so.
    EXPECT_EQ (d.result.achieved.joinIntoString ("|"), "a 2.00 second decay (measured " + juce::String (d.result.tailGot, 2)
                                                          + " s), with its wet level opened to hear it at all");
}

// A room size of steps whose decay does not grow step by step (ZamVerb's Room: longest at its
// fifth step, not its last): every step is heard, the nearest kept, and a decay past all of them
// is refused with the longest any step gives. A knob of steps was no decay knob at all before,
// and the refusal said nothing rang after the dry signal.
struct SteppedRoomCase
{
    double goalSec;
    bool met;
    int step;              ///< the step it ends on (the room's start when refused)
    const char* phrase;    ///< how the sentence begins
};

class SteppedRoom : public ::testing::TestWithParam<SteppedRoomCase> {};

TEST_P (SteppedRoom, EveryStepIsHeardAndTheFurthestIsTold)
{
    static constexpr double kDecays[] = { 0.6, 0.7, 1.0, 1.3, 1.5, 1.4, 1.1 };
    const auto& c = GetParam();
    FakeGuest g;
    g.knobs = { { "Room", 0.0f, false, 7 }, { "Wet", 0.3f } };
    g.build = [] (const FakeGuest& s)
    {
        const int step = juce::jlimit (0, 6, (int) std::lround (s["Room"] * 6.0));
        auto comb = dev::combDevice (kDecays[step], 0.0113, kRate);
        const double wet = s["Wet"];
        return dev::Render ([comb, wet] (juce::AudioBuffer<float>& b) { comb (b); b.applyGain ((float) wet); });
    };
    auto room = makeRole (0, "Room");
    room.cont = false;
    room.lo.tsec = kDecays[0];
    room.hi.tsec = kDecays[6];
    auto map = mapOf ({ room, combWetRole() }, 2);
    map.bestTail = 0;
    map.bestWet = 1;

    Dialler d;
    dial (d, g, map, tailGoal (c.goalSec));
    EXPECT_EQ (d.result.tailMet, c.met);
    EXPECT_EQ ((int) std::lround (g["Room"] * 6.0), c.step);
    if (! c.met)
    {
        EXPECT_FLOAT_EQ (g["Wet"], 0.3f) << "a refusal leaves every knob as found";
    }
    const auto sentence = c.met ? d.result.achieved.joinIntoString ("|") : d.result.shortfalls.joinIntoString ("|");
    EXPECT_TRUE (sentence.startsWith (c.phrase)) << sentence;
    if (! c.met)
    {
        // The longest decay of any step, as the kit reads the comb: within 10 % of its 1.5 s.
        const double furthest = sentence.fromLastOccurrenceOf ("goes is ", false, false).getDoubleValue();
        EXPECT_NEAR (furthest, 1.5, 0.15) << sentence;
    }
}

INSTANTIATE_TEST_SUITE_P (Table, SteppedRoom, ::testing::Values (
    SteppedRoomCase { 1.0, true, 2, "a 1.00 second decay" },
    SteppedRoomCase { 1.55, true, 4, "a 1.55 second decay" },
    SteppedRoomCase { 2.0, false, 0, "reach a 2.00 second decay - the furthest it goes is " },
    SteppedRoomCase { 3.0, false, 0, "reach a 3.00 second decay - the furthest it goes is " }));

// A decay that can be heard where the wet knob is set is dialled there, and the tail's level a
// listener hears stays where it was (read by the tests' own probe): opening the wet knob for
// every decay goal lifted the tail by 15-19 dB, and a longer decay alone rings louder over the
// same listening (Dragonfly Plate's 0.4 -> 2.7 s: 4.1 dB).
TEST (Dialler, ADecayHeardAtRestKeepsTheTailsLevel)
{
    auto g = combGuest();
    g.knobs[1].value = 0.3f;   // its tail heard at rest
    auto map = combMap();
    const auto render = g.render();
    const qvtest::probe::Device device { [&render] (juce::AudioBuffer<float>& b) { render (b); }, 2, kRate, 512 };
    const auto before = qvtest::probe::wetDb (device);

    Dialler d;
    dial (d, g, map, tailGoal (2.0));
    EXPECT_TRUE (d.result.tailMet);
    EXPECT_NEAR (0.5 + 3.0 * g["Decay"], 2.0, 0.2);
    EXPECT_LT (g["Wet"], 1.0f) << "the wet knob was opened";
    const auto after = qvtest::probe::wetDb (device);
    for (size_t ch = 0; ch < before.size() && ch < after.size(); ++ch)
        EXPECT_NEAR (after[ch], before[ch], 1.5) << "channel " << ch;
    EXPECT_EQ (d.result.achieved.joinIntoString ("|"), "a 2.00 second decay (measured " + juce::String (d.result.tailGot, 2)
                                                          + " s), its tail's level kept by the wet knob");
}

// A wet knob the job holds at a target of its own (a send's reverb fully wet) is never moved to
// keep the tail's level: the sentence says how much louder the tail rings instead.
TEST (Dialler, AHeldWetKnobStaysAndTheLouderTailIsSaid)
{
    auto g = combGuest();
    g.knobs[1].value = 1.0f;
    auto map = combMap();
    Dialler d;
    d.heldKnobs = { 1 };
    dial (d, g, map, tailGoal (2.0));
    EXPECT_TRUE (d.result.tailMet);
    EXPECT_TRUE (g.setsOf (1).empty()) << "the held wet knob was moved";
    const auto sentence = d.result.achieved.joinIntoString ("|");
    EXPECT_TRUE (sentence.contains (" dB louder than before")) << sentence;
}

namespace
{
/** The comb guest with its right side ringing `spread` times as long as its left (a stereo
    reverb whose sides differ): left decay 0.5 + 3 v seconds. */
FakeGuest stereoCombGuest (double spread)
{
    FakeGuest g;
    g.knobs = { { "Decay", 0.2f }, { "Wet", 0.0f } };
    g.build = [spread] (const FakeGuest& s)
    {
        const double wet = s["Wet"], left = 0.5 + 3.0 * s["Decay"];
        auto sides = std::make_shared<std::pair<dev::Render, dev::Render>> (dev::combDevice (left, 0.0113, kRate),
                                                                             dev::combDevice (left * spread, 0.0113, kRate));
        return dev::Render ([sides, wet] (juce::AudioBuffer<float>& b)
        {
            for (int ch = 0; ch < std::min (2, b.getNumChannels()); ++ch)
            {
                juce::AudioBuffer<float> side (b.getArrayOfWritePointers() + ch, 1, b.getNumSamples());
                (ch == 0 ? sides->first : sides->second) (side);
            }
            b.applyGain ((float) wet);
        });
    };
    return g;
}
} // namespace

// A stereo guest whose sides ring apart: the decay is aimed so that both sides are within the
// goal's 10 %, not the left on the goal and the right wherever it lands (a real plate 11 % longer
// on the right was called met at 3.96 s on the left while its right rang 4.45 s).
TEST (Dialler, ADecayIsDialledSoEverySideOfAStereoGuestIsWithinTheGoal)
{
    struct Row
    {
        double spread;
        bool reachable;   ///< both sides can be within 10 % of 2 s at once
    };
    for (const Row row : { Row { 1.0, true }, Row { 1.12, true }, Row { 1.16, true }, Row { 1.3, false } })
    {
        SCOPED_TRACE ("right side " + std::to_string (row.spread) + " times the left");
        auto g = stereoCombGuest (row.spread);
        auto map = combMap();
        Goal goal;
        goal.tailOn = true;
        goal.tailSec = 2.0;
        Dialler d;
        dial (d, g, map, goal);
        const double left = 0.5 + 3.0 * g["Decay"], right = left * row.spread;   // closed form
        EXPECT_EQ (d.result.tailMet, row.reachable) << d.result.shortfalls.joinIntoString (" | ");
        if (d.result.tailMet)
        {
            EXPECT_NEAR (left, 2.0, 0.2);
            EXPECT_NEAR (right, 2.0, 0.2);
        }
        else
        {
            EXPECT_FLOAT_EQ (g["Decay"], 0.2f) << "a missed decay leaves the knob where it was";
        }
    }
}

TEST (Dialler, ADecayItCannotMakePutsTheWetKnobItOpenedBack)
{
    // The wet knob is opened so a decay can be heard; without a decay knob the stage misses,
    // and the guest must play as it did before the dial (wet closed), not left wide open.
    auto g = combGuest();
    auto map = mapOf ({ makeRole (0, "Decay"), combWetRole() }, 2);
    map.bestWet = 1;

    Goal goal;
    goal.tailOn = true;
    goal.tailSec = 2.0;
    Dialler d;
    dial (d, g, map, goal);
    EXPECT_FALSE (d.result.tailMet);
    ASSERT_EQ (d.result.shortfalls.size(), 1);
    EXPECT_FLOAT_EQ (g["Wet"], 0.0f);
    EXPECT_FLOAT_EQ (g["Decay"], 0.2f);
    EXPECT_TRUE (d.result.moves.empty());
}

namespace
{
/** The comb guest's tail level as the kit defines it (the tail's RMS over the listening after a
    20 ms white burst, against the burst's RMS), from its impulse response in closed form: the
    expected energy of a noise burst through taps wet·g^m at m·D, summed over the window. */
double combTailDb (double rt60Sec, double wet)
{
    const int d = (int) std::lround (0.0113 * kRate);
    const double g = std::pow (10.0, -3.0 * d / (kRate * rt60Sec));
    const long burst = (long) (0.020 * kRate), listen = (long) (kTailListenMs / 1000.0 * kRate);
    double energy = 0.0, tap = wet;
    for (long start = 0; start < burst + listen; start += d, tap *= g)
    {
        const long from = std::max (start, burst), to = std::min (start + burst, burst + listen);
        if (to > from)
            energy += tap * tap * (double) (to - from);
    }
    return 10.0 * std::log10 (energy / (double) listen);
}

GuestMap combMapWithDecayAndWet()
{
    auto decay = makeRole (0, "Decay");
    decay.lo.tsec = 0.5;
    decay.hi.tsec = 3.5;
    auto wet = combWetRole();
    wet.hi.tdb = combTailDb (0.5 + 3.0 * 0.2, 1.0);   // wide open, the decay at rest
    auto map = mapOf ({ decay, wet }, 2);
    map.bestTail = 0;
    map.bestWet = 1;
    return map;
}
} // namespace

TEST (Dialler, AWetterTailThanTheWetKnobGivesIsDialledByTheDecayWithTheWetOpen)
{
    // Wide open the wet knob leaves the tail at -12.1 dB; -8 dB needs a longer decay (2.5 s by
    // the closed form), which no decay goal asks for here.
    auto g = combGuest();
    const auto map = combMapWithDecayAndWet();
    ASSERT_NEAR (map.roles[1].hi.tdb, -12.09, 0.05);

    Goal goal;
    goal.wetOn = true;
    goal.wetDb = -8.0;
    Dialler d;
    dial (d, g, map, goal);
    EXPECT_TRUE (d.result.wetMet) << d.result.shortfalls.joinIntoString ("|");
    EXPECT_FLOAT_EQ (g["Wet"], 1.0f);
    EXPECT_GT (g["Decay"], 0.2f);
    EXPECT_NEAR (combTailDb (0.5 + 3.0 * g["Decay"], g["Wet"]), -8.0, 1.2);
    EXPECT_NEAR (d.result.wetGot, -8.0, 1.0);
}

TEST (Dialler, AWetterTailThanEvenTheLongestDecayGivesSaysHowFarItGoesAndPutsBothBack)
{
    auto g = combGuest();
    Goal goal;
    goal.wetOn = true;
    goal.wetDb = -3.0;   // -6.7 dB at the longest decay, the wet wide open
    Dialler d;
    dial (d, g, combMapWithDecayAndWet(), goal);
    EXPECT_FALSE (d.result.wetMet);
    EXPECT_NEAR (d.result.wetGot, combTailDb (3.5, 1.0), 1.0);
    ASSERT_EQ (d.result.shortfalls.size(), 1);
    EXPECT_TRUE (d.result.shortfalls[0].startsWith ("reach a tail sitting -3.0 dB under the sound - the furthest it goes is "));
    EXPECT_FLOAT_EQ (g["Wet"], 0.0f);
    EXPECT_FLOAT_EQ (g["Decay"], 0.2f);
    EXPECT_TRUE (d.result.moves.empty());
}

TEST (Dialler, ATailLevelAskedWithADecayTimeLeavesTheDecayToTheDecayGoal)
{
    // The decay goal owns the decay knob: the tail level then comes from the wet knob alone,
    // and -8 dB is beyond it at a 1.1 s decay.
    auto g = combGuest();
    Goal goal;
    goal.tailOn = true;
    goal.tailSec = 1.1;
    goal.wetOn = true;
    goal.wetDb = -8.0;
    Dialler d;
    dial (d, g, combMapWithDecayAndWet(), goal);
    EXPECT_TRUE (d.result.tailMet);
    EXPECT_FALSE (d.result.wetMet);
    EXPECT_NEAR (0.5 + 3.0 * g["Decay"], 1.1, 0.11);
}

TEST (Dialler, PitchStageAimsAtTheCentsLeftOfTheDetune)
{
    // "Correct" v pulls v of the kit's detune back.
    FakeGuest g;
    g.knobs = { { "Correct", 0.5f } };
    g.build = [] (const FakeGuest& s) { return dev::resamplerDevice (std::pow (2.0, -kPitchDetuneCents * s["Correct"] / 1200.0)); };
    auto r = makeRole (0, "Correct");
    r.lo.pc = kPitchDetuneCents * 0.98;
    r.hi.pc = kPitchDetuneCents * 0.02;
    auto map = mapOf ({ r }, 1);
    map.bestPitch = 0;

    for (double pct : { 100.0, 0.0 })
    {
        g.knobs[0].value = 0.5f;
        Goal goal;
        goal.pitchOn = true;
        goal.pitchPct = pct;
        Dialler d;
        dial (d, g, map, goal);
        const double leftCents = kPitchDetuneCents * (1.0 - g["Correct"]);   // closed form
        EXPECT_NEAR (leftCents, (1.0 - pct / 100.0) * kPitchDetuneCents, 12.0) << pct;
        EXPECT_TRUE (d.result.pitchMet) << pct;
        EXPECT_NEAR (d.result.pitchGot, 100.0 * (1.0 - leftCents / kPitchDetuneCents), 100.0 * 5.0 / kPitchDetuneCents) << pct;
    }
}

//==============================================================================
namespace
{
/** A one-pole high-pass whose corner is 20 · 2^(8 v) Hz (20..5120), switched by "Low cut". */
double cornerOf (float v) { return 20.0 * std::pow (2.0, 8.0 * v); }

FakeGuest lowCutGuest()
{
    FakeGuest g;
    g.knobs = { { "Low cut", 0.0f, false }, { "Cut freq", 0.5f } };
    g.build = [] (const FakeGuest& s)
    {
        if (s["Low cut"] < 0.5f)
            return dev::gainDevice (1.0);
        return dev::onePoleHighPass (cornerOf (s["Cut freq"]), kRate);
    };
    return g;
}

GuestMap lowCutMap()
{
    auto cut = makeRole (0, "Low cut");
    cut.cont = false;
    cut.bandAuth[0] = -12.0;
    cut.bandAuth[1] = -6.0;
    auto freq = makeRole (1, "Cut freq");
    freq.fm = true;
    freq.needs = 0;   // the corner moves only with the low cut switched in
    freq.needsVal = 0.98f;
    freq.bandAuth[0] = -20.0;
    freq.bandAuth[1] = -15.0;
    return mapOf ({ cut, freq }, 2);
}

/** The exact -3 dB point of the one-pole high-pass (|H| = 1/√2), by bisection on its response. */
double minus3DbHz (double corner)
{
    auto db = [corner] (double f) { return dev::onePoleHighPassDb (corner, f, kRate); };
    double lo = 1.0, hi = 20000.0;
    for (int i = 0; i < 60; ++i)
    {
        const double mid = std::sqrt (lo * hi);
        (db (mid) < -3.0103 ? lo : hi) = mid;
    }
    return lo;
}
} // namespace

TEST (Dialler, LowCutAimsItsCornerAtTheAskedFrequency)
{
    for (double hz : { 80.0, 200.0 })
    {
        auto g = lowCutGuest();
        Goal goal;
        goal.hpfOn = true;
        goal.hpfHz = hz;
        Dialler d;
        dial (d, g, lowCutMap(), goal);
        EXPECT_FLOAT_EQ (g["Low cut"], 0.98f);   // the switch the corner's knob needs
        const double point = minus3DbHz (cornerOf (g["Cut freq"]));
        std::printf ("[dial] low cut asked %.0f Hz: -3 dB point %.1f Hz\n", hz, point);
        EXPECT_NEAR (point, hz, 0.1 * hz);
        EXPECT_EQ (d.result.achieved.joinIntoString ("|"), "cleared the bottom below " + juce::String (hz) + " Hz");
        EXPECT_TRUE (d.result.everythingOk());
    }
}

TEST (Dialler, LowCutBelowTwentyHertzDoesNothing)
{
    auto g = lowCutGuest();
    Goal goal;
    goal.hpfOn = true;
    goal.hpfHz = 15.0;
    Dialler d;
    dial (d, g, lowCutMap(), goal);
    EXPECT_TRUE (g.sets.empty());
    EXPECT_TRUE (d.result.achieved.isEmpty());
    EXPECT_TRUE (d.result.shortfalls.isEmpty());
}

//==============================================================================
namespace
{
/** A bell at 1 kHz (Q 1) whose gain is -12 + 24 v dB. */
FakeGuest bellGuest()
{
    FakeGuest g;
    g.knobs = { { "Bell gain", 0.5f } };
    g.build = [] (const FakeGuest& s) { return dev::biquadDevice (dev::Biquad::bell (1000.0, -12.0 + 24.0 * s["Bell gain"], 1.0, kRate)); };
    return g;
}

double bellDbAt (float v, double hz) { return dev::Biquad::bell (1000.0, -12.0 + 24.0 * v, 1.0, kRate).magnitudeDb (hz, kRate); }

GuestMap bellMap()
{
    auto r = makeRole (0, "Bell gain");
    for (int k = 0; k < 8; ++k)
    {
        r.lo.bands[k] = bellDbAt (0.02f, bandFreqs()[(size_t) k]);
        r.hi.bands[k] = bellDbAt (0.98f, bandFreqs()[(size_t) k]);
        r.bandAuth[k] = r.hi.bands[k] - r.lo.bands[k];
    }
    r.shapeAuth = 22.0;
    auto m = mapOf ({ r }, 1);
    m.bestTone = 0;
    return m;
}
} // namespace

TEST (Dialler, ToneGainMeetsTheAskedLiftByTheBellsExactResponse)
{
    for (double want : { 6.0, -6.0 })
    {
        auto g = bellGuest();
        Goal goal;
        goal.toneOn = true;
        goal.toneHz = 1000.0;
        goal.toneDb = want;
        Dialler d;
        dial (d, g, bellMap(), goal);
        const double exact = bellDbAt (g["Bell gain"], 1000.0);
        EXPECT_NEAR (exact, want, 1.0);
        EXPECT_NEAR (d.result.toneGot, exact, 0.2);
        EXPECT_TRUE (d.result.toneMet);
        EXPECT_EQ (d.result.achieved.joinIntoString ("|"),
                   juce::String (d.result.toneGot, 1) + " dB at 1000 Hz (asked for " + juce::String (want, 1) + ")");
    }
}

TEST (Dialler, AToneMoveOnOneChannelOnlyIsNotMetAndGoesBack)
{
    // A stereo guest with a bell knob per side; the map (as learning on the left would make it)
    // knows only the left one. The left reaches +6 dB at 1 kHz exactly; the right stays flat.
    FakeGuest g;
    g.knobs = { { "Bell gain", 0.5f }, { "Bell gain R", 0.5f } };
    g.build = [] (const FakeGuest& s)
    {
        return dev::perChannelDevice (dev::biquadDevice (dev::Biquad::bell (1000.0, -12.0 + 24.0 * s["Bell gain"], 1.0, kRate)),
                                      dev::biquadDevice (dev::Biquad::bell (1000.0, -12.0 + 24.0 * s["Bell gain R"], 1.0, kRate)));
    };
    auto map = bellMap();
    map.numParams = 2;
    Goal goal;
    goal.toneOn = true;
    goal.toneHz = 1000.0;
    goal.toneDb = 6.0;
    Dialler d;
    dial (d, g, map, goal);
    EXPECT_FALSE (d.result.toneMet);
    EXPECT_FALSE (d.result.everythingOk());
    EXPECT_FLOAT_EQ (g["Bell gain"], 0.5f);   // put back: both sides play as before
    EXPECT_FLOAT_EQ (g["Bell gain R"], 0.5f);
    EXPECT_TRUE (d.result.achieved.isEmpty());
}

TEST (Dialler, GainReductionOnOneChannelOnlyIsNotMetAndGoesBack)
{
    // The compressor squashes the left only; the right passes untouched. 9 dB is reached on the
    // left (the closed form says where), so reading the left alone would call it met.
    FakeGuest g;
    g.knobs = { { "Threshold", 0.0f }, { "Enable", 0.0f, false } };
    g.build = [] (const FakeGuest& s)
    { return dev::perChannelDevice (dev::staticCompressorDevice (thresholdOf (s["Threshold"]), 4.0, kRate), dev::gainDevice (1.0)); };
    Goal goal;
    goal.grOn = true;
    goal.grDb = 9.0;
    Dialler d;
    dial (d, g, compressorMap (false), goal);
    EXPECT_FALSE (d.result.grMet);
    EXPECT_NEAR (d.result.grGot, 0.0, 0.3);   // the right channel's reading
    EXPECT_FLOAT_EQ (g["Threshold"], 0.0f);
    ASSERT_EQ (d.result.shortfalls.size(), 1);
    EXPECT_TRUE (d.result.shortfalls[0].startsWith ("settle on 9.0 dB of gain reduction on every channel")) << d.result.shortfalls[0];
}

TEST (Dialler, CurveKeepsTheLargerWishPerBandAndNamesBandsWithoutAControl)
{
    auto g = bellGuest();
    Goal goal;
    goal.toneOn = true;
    goal.toneHz = 1000.0;
    goal.toneDb = 4.0;
    goal.bandWishes = { { 110.0, -2.0 }, { 130.0, 4.0 }, { 1000.0, 4.0 }, { 60.0, 3.0 }, { 250.0, 3.0 },
                        { 500.0, -3.0 }, { 15.0, 9.0 } };
    Dialler d;
    dial (d, g, bellMap(), goal);

    // 110 and 130 Hz share the 120 Hz band, which keeps the 130 Hz wish; 15 Hz is dropped.
    // Equal magnitudes keep the wishes' order: 130 and 1000 Hz (4 dB), then 60, 250, 500 Hz.
    ASSERT_EQ (d.result.bandResults.size(), 5u);
    const double hz[] = { 130.0, 1000.0, 60.0, 250.0, 500.0 };
    for (size_t k = 0; k < 5; ++k)
        EXPECT_EQ (d.result.bandResults[k].hz, hz[k]) << k;
    EXPECT_FALSE (d.result.bandResults[0].controlled);
    EXPECT_TRUE (d.result.bandResults[1].controlled);   // the bell serves 1 kHz
    // The curve misses (four bands have no knob), so the bell goes back where it was though its
    // own band was met: a failed dial leaves the guest as it found it, and says what now plays.
    EXPECT_FLOAT_EQ (g["Bell gain"], 0.5f);
    EXPECT_FALSE (d.result.bandResults[1].met);
    EXPECT_NEAR (d.result.bandResults[1].gotDb, 0.0, 0.2);
    EXPECT_TRUE (d.result.achieved.isEmpty());
    EXPECT_EQ (d.result.toneGot, d.result.bandResults[1].gotDb);
    EXPECT_EQ (d.result.shortfalls[0], juce::String ("touch 130 Hz, 60 Hz, 250 Hz and 1 other places - it has no control that moves those "
                                       "parts of the sound, so 4 bands of the engineer's curve is not happening"));
    EXPECT_FALSE (d.result.toneMet);
    EXPECT_GT (d.result.worstBandDb, 2.0);
    EXPECT_LE (d.curvePass, 2);
}

TEST (Dialler, ACurveBandThatMissesPutsItsKnobBack)
{
    // The bell reaches +12 dB at 1 kHz at most: a +15 dB wish there misses, and the bell must
    // not be left at its end (the guest plays as before the dial).
    auto g = bellGuest();
    Goal goal;
    goal.toneOn = true;
    goal.toneHz = 1000.0;
    goal.toneDb = 15.0;
    goal.bandWishes = { { 1000.0, 15.0 } };
    Dialler d;
    dial (d, g, bellMap(), goal);
    ASSERT_EQ (d.result.bandResults.size(), 1u);
    EXPECT_FALSE (d.result.bandResults[0].met);
    EXPECT_FALSE (d.result.toneMet);
    EXPECT_FLOAT_EQ (g["Bell gain"], 0.5f);
    EXPECT_NEAR (d.result.bandResults[0].gotDb, 0.0, 0.2);   // what the guest now plays there
    EXPECT_TRUE (d.result.achieved.isEmpty());
}

TEST (Dialler, CurveOfOneUncontrolledBandSaysThatPart)
{
    FakeGuest g;
    g.knobs = { { "Nothing", 0.5f } };
    g.build = [] (const FakeGuest&) { return dev::gainDevice (1.0); };
    Goal goal;
    goal.bandWishes = { { 4000.0, 5.0 } };
    Dialler d;
    dial (d, g, mapOf ({ makeRole (0, "Nothing") }, 1), goal);
    ASSERT_EQ (d.result.shortfalls.size(), 1);
    EXPECT_EQ (d.result.shortfalls[0], juce::String ("touch 4000 Hz - it has no control that moves that part of the sound, so 1 band of the "
                                       "engineer's curve is not happening"));
    EXPECT_EQ (d.curvePass, 2);   // an unmet band: three passes in all
}

//==============================================================================
namespace
{
/** A filter set by hand and whether it does what a goal asks: a tone move of `db` at `hz`, or
    (`lowCut`) a low cut with its corner at `hz`. */
struct ShapeCase
{
    const char* name;
    dev::Biquad filter;
    bool lowCut;
    double hz, db;
    bool meets;
};

const ShapeCase kShapes[] = {
    { "bell_at_1k_plus6", dev::Biquad::bell (1000.0, 6.0, 1.0, kRate), false, 1000.0, 6.0, true },
    { "bell_at_1k_minus6", dev::Biquad::bell (1000.0, -6.0, 1.0, kRate), false, 1000.0, -6.0, true },
    { "bell_at_4k_plus6", dev::Biquad::bell (4000.0, 6.0, 1.0, kRate), false, 4000.0, 6.0, true },
    { "bell_7pc_high_still_in_place", dev::Biquad::bell (4300.0, 6.0, 1.0, kRate), false, 4000.0, 6.0, true },
    { "bell_at_250_minus6", dev::Biquad::bell (250.0, -6.0, 1.0, kRate), false, 250.0, -6.0, true },
    // Bells in the wrong place, at the wrong height or too wide.
    { "bell_at_2k5_for_4k", dev::Biquad::bell (2500.0, 8.6, 1.0, kRate), false, 4000.0, 6.0, false },
    { "bell_at_5k2_for_4k", dev::Biquad::bell (5200.0, 6.0, 1.0, kRate), false, 4000.0, 6.0, false },
    { "bell_1p5_dB_too_high", dev::Biquad::bell (1000.0, 7.5, 1.0, kRate), false, 1000.0, 6.0, false },
    { "bell_three_octaves_wide", dev::Biquad::bell (1000.0, 6.0, 0.3, kRate), false, 1000.0, 6.0, false },
    // Shelves and passes are no bells, whatever they read at the asked frequency.
    { "low_shelf_for_a_lift", dev::Biquad::lowShelf (1000.0, 6.0, kRate), false, 1000.0, 6.0, false },
    { "high_shelf_for_a_cut", dev::Biquad::highShelf (4000.0, -6.0, kRate), false, 4000.0, -6.0, false },
    { "high_pass_for_a_cut_at_1k", dev::Biquad::pass (true, 926.0, 0.7071, kRate), false, 1000.0, -3.0, false },
    { "low_pass_for_a_cut_at_4k", dev::Biquad::pass (false, 3200.0, 0.7071, kRate), false, 4000.0, -3.0, false },
    // Low cuts: a pass at the corner does; a misplaced one, a shelf or a dip does not.
    { "high_pass_at_80", dev::Biquad::pass (true, 80.0, 0.7071, kRate), true, 80.0, 0.0, true },
    { "high_pass_at_200", dev::Biquad::pass (true, 200.0, 0.7071, kRate), true, 200.0, 0.0, true },
    { "high_pass_at_159_for_200", dev::Biquad::pass (true, 159.0, 0.7071, kRate), true, 200.0, 0.0, false },
    { "low_shelf_minus3_for_60", dev::Biquad::lowShelf (60.0, -3.0, kRate), true, 60.0, 0.0, false },
    { "low_shelf_minus18_for_100", dev::Biquad::lowShelf (100.0, -18.0, kRate), true, 100.0, 0.0, false },
    { "bell_dip_at_100", dev::Biquad::bell (100.0, -6.0, 1.0, kRate), true, 100.0, 0.0, false },
    { "low_pass_for_a_low_cut", dev::Biquad::pass (false, 100.0, 0.7071, kRate), true, 100.0, 0.0, false },
};

class DiallerShapes : public ::testing::TestWithParam<ShapeCase>
{
};
} // namespace

TEST_P (DiallerShapes, OnlyTheAskedShapeInTheAskedPlaceMeetsTheGoal)
{
    // The change of the response from the filter's exact coefficients on the frequencies the
    // dial reads (what a perfect sweep of the guest would give).
    const auto& c = GetParam();
    std::vector<double> change;
    for (double f : Dialler::denseFreqs())
        change.push_back (c.filter.magnitudeDb (f, kRate));
    if (c.lowCut)
    {
        double corner = 0.0;
        EXPECT_EQ (Dialler::lowCutMeets (change, c.hz, corner), c.meets) << "corner " << corner << " Hz";
        if (c.meets)
        {
            EXPECT_NEAR (corner, c.hz, 0.02 * c.hz);
        }
    }
    else
    {
        const auto shape = Dialler::shapeOf (change, c.hz, c.db);
        EXPECT_EQ (shape.meets (c.hz, c.db), c.meets)
            << "extreme " << shape.peakDb << " dB at " << shape.peakHz << " Hz, " << shape.spillDb << " dB an octave away";
    }
}

INSTANTIATE_TEST_SUITE_P (BellShelfPass, DiallerShapes, ::testing::ValuesIn (kShapes), [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
namespace
{
/** The 1 kHz bell of bellGuest followed by a level of -12 + 24 v dB. */
FakeGuest bellAndLevelGuest()
{
    FakeGuest g;
    g.knobs = { { "Bell gain", 0.5f }, { "Level", 0.5f } };
    g.build = [] (const FakeGuest& s)
    {
        auto bell = dev::biquadDevice (dev::Biquad::bell (1000.0, -12.0 + 24.0 * s["Bell gain"], 1.0, kRate));
        const double level = std::pow (10.0, (-12.0 + 24.0 * s["Level"]) / 20.0);
        return dev::Render ([bell, level] (juce::AudioBuffer<float>& b) mutable { bell (b); b.applyGain ((float) level); });
    };
    return g;
}

GuestMap bellAndLevelMap()
{
    auto m = bellMap();
    auto level = makeRole (1, "Level");
    level.gainAuth = 24.0;
    m.roles.push_back (level);
    m.numParams = 2;
    m.bestGain = 1;
    return m;
}
} // namespace

TEST (Dialler, ANewGoalStartsFromTheGuestsOwnStateForWhatItNoLongerAsks)
{
    // A lift at 1 kHz, then a goal asking only for a level: the bell the first dial set goes
    // back to where it was before it, and the level is read without it.
    auto g = bellAndLevelGuest();
    const auto map = bellAndLevelMap();
    Dialler d;
    Goal lift;
    lift.toneOn = true;
    lift.toneHz = 1000.0;
    lift.toneDb = 6.0;
    dial (d, g, map, lift);
    ASSERT_TRUE (d.result.toneMet);
    EXPECT_NEAR (bellDbAt (g["Bell gain"], 1000.0), 6.0, 1.0);

    Goal level;
    level.gainOn = true;
    level.gainDb = -3.0;
    dial (d, g, map, level);
    EXPECT_FLOAT_EQ (g["Bell gain"], 0.5f);   // the guest's own flat bell
    EXPECT_TRUE (d.result.gainMet);
    EXPECT_NEAR (-12.0 + 24.0 * g["Level"], -3.0, 1.0);   // read without the old lift

    // A knob turned by someone else since the last dial is theirs: left where they put it.
    dial (d, g, map, lift);
    ASSERT_TRUE (d.result.toneMet);
    g.knobs[0].value = 0.7f;
    dial (d, g, map, level);
    EXPECT_FLOAT_EQ (g["Bell gain"], 0.7f);

    // Another guest's dial never puts knobs back on this one.
    dial (d, g, map, lift);
    auto other = map;
    other.id = "urn:test:another";
    const float lifted = g["Bell gain"];
    dial (d, g, other, level);
    EXPECT_FLOAT_EQ (g["Bell gain"], lifted);
}

//==============================================================================
// A delay whose 1..8000 ms time knob the host maps linearly (its rest, 160 ms, sits at 2 % of
// the range, like ZamDelay's): at the bottom the echo hides inside the test burst, at the top it
// comes after the listening, so both ends read "no echo". Learned from nothing, then dialled;
// the time reached is read back through the guest's own formula.
namespace
{
/** One echo `ms` late on every channel: dry × the input plus wet × the line. */
dev::Render delayLine (double ms, float dry, float wet)
{
    const size_t d = (size_t) std::max (1L, std::lround (ms / 1000.0 * kRate));
    auto lines = std::make_shared<std::vector<std::vector<float>>>();
    auto pos = std::make_shared<size_t> (0);
    return dev::Render ([=] (juce::AudioBuffer<float>& b)
    {
        lines->resize ((size_t) b.getNumChannels(), std::vector<float> (d, 0.0f));
        size_t p = *pos;
        for (int i = 0; i < b.getNumSamples(); ++i, p = (p + 1) % d)
            for (int c = 0; c < b.getNumChannels(); ++c)
            {
                auto& line = (*lines)[(size_t) c];
                const float x = b.getSample (c, i);
                b.getWritePointer (c)[i] = dry * x + wet * line[p];
                line[p] = x;
            }
        *pos = p;
    });
}

double delayMsOf (float v) { return 1.0 + 7999.0 * (double) v; }

FakeGuest longDelayGuest()
{
    FakeGuest g;
    g.knobs = { { "Time", (float) (159.0 / 7999.0) }, { "Dry/Wet", 0.5f } };
    g.build = [] (const FakeGuest& s)
    {
        const float wet = s["Dry/Wet"];
        return delayLine (delayMsOf (s["Time"]), 1.0f - wet, wet);
    };
    return g;
}

ParamAccess delayAccess (FakeGuest& g)
{
    auto a = g.access();
    auto textOf = [] (int i, float v)
    {
        return i == 0 ? juce::String (delayMsOf (v), 1) + " ms" : juce::String (v, 2);
    };
    a.textAt = textOf;
    a.text = [&g, textOf] (int i) { return textOf (i, g.knobs[(size_t) i].value); };
    return a;
}
} // namespace

class DiallerLongDelay : public ::testing::TestWithParam<double>
{
};

TEST_P (DiallerLongDelay, AnEchoKnobUnheardAtBothEndsIsLearnedAndDialled)
{
    auto g = longDelayGuest();
    Sweeper learning;
    learn (learning, g, delayAccess (g), "urn:test:delay", "Delay", Tone | Tail, 2000);
    ASSERT_TRUE (learning.done);
    const auto& map = learning.map;
    EXPECT_NEAR (map.rest.echo, 160.0, 2.0);
    ASSERT_EQ (map.bestEcho, 0) << map.summary();   // the time knob, not the dry end of the mix
    EXPECT_EQ (map.bestWet, 1) << map.summary();
    EXPECT_FLOAT_EQ (g["Time"], (float) (159.0 / 7999.0));   // learning leaves it at rest

    Goal goal;
    goal.echoOn = true;
    goal.echoMs = GetParam();
    Dialler d;
    dial (d, g, map, goal, delayAccess (g));
    ASSERT_TRUE (d.done);
    EXPECT_TRUE (d.result.echoMet) << d.result.shortfalls.joinIntoString (" | ");
    EXPECT_NEAR (delayMsOf (g["Time"]), GetParam(), 0.1 * GetParam());
    EXPECT_NEAR (d.result.echoGot, delayMsOf (g["Time"]), 2.0);
}

INSTANTIATE_TEST_SUITE_P (Times, DiallerLongDelay, ::testing::Values (40.0, 120.0, 250.0, 400.0, 1500.0));

//==============================================================================
// A delay that is off until its mode switch is turned (off / time / distance), whose distance
// knob runs 0..400 m at 343 m/s and rests at 0 m: switched to distance, the bottom puts the
// echo on top of the test burst (nothing after it) and the top at 1166 ms. The bottom is no
// echo past the listening: 120 ms is 41 m up the knob. Read back through the guest's formula.
namespace
{
double distanceMsOf (float v) { return 400.0 * (double) v / 343.0 * 1000.0; }

FakeGuest switchedDelayGuest()
{
    FakeGuest g;
    g.knobs = { { "Delay mode", 0.0f, false }, { "Delay distance", 0.0f }, { "Delay gain", 0.5f } };
    g.build = [] (const FakeGuest& s)
    {
        const bool on = s["Delay mode"] > 0.75f;   // off, time (not wired here), distance
        return delayLine (distanceMsOf (s["Delay distance"]), 1.0f, on ? s["Delay gain"] : 0.0f);
    };
    return g;
}

ParamAccess switchedDelayAccess (FakeGuest& g)
{
    auto a = g.access();
    a.steps = [] (int i) { return i == 0 ? 3 : 0; };
    return a;
}
} // namespace

class DiallerSwitchedDelay : public ::testing::TestWithParam<double>
{
};

TEST_P (DiallerSwitchedDelay, AnEchoKnobWhoseBottomHidesTheEchoInTheBurstIsDialledUpFromIt)
{
    auto g = switchedDelayGuest();
    Sweeper learning;
    learn (learning, g, switchedDelayAccess (g), "urn:test:switched-delay", "Switched delay", Tone | Tail, 4000);
    ASSERT_TRUE (learning.done);
    const auto& map = learning.map;
    ASSERT_EQ (map.bestEcho, 1) << map.summary();
    EXPECT_EQ (map.roles[1].needs, 0) << map.summary();   // woken by the mode switch
    EXPECT_FLOAT_EQ (g["Delay mode"], 0.0f);               // learning leaves it off

    Goal goal;
    goal.echoOn = true;
    goal.echoMs = GetParam();
    Dialler d;
    dial (d, g, map, goal, switchedDelayAccess (g));
    ASSERT_TRUE (d.done);
    EXPECT_TRUE (d.result.echoMet) << d.result.shortfalls.joinIntoString (" | ");
    EXPECT_GT (g["Delay mode"], 0.75f);
    EXPECT_NEAR (distanceMsOf (g["Delay distance"]), GetParam(), 0.1 * GetParam());
    EXPECT_NEAR (d.result.echoGot, distanceMsOf (g["Delay distance"]), 2.0);
}

INSTANTIATE_TEST_SUITE_P (Times, DiallerSwitchedDelay, ::testing::Values (120.0, 250.0, 400.0, 1000.0));

//==============================================================================
// A parametric EQ laid out band by band as the LSP ones are: each band off until its filter
// type is chosen (off, bell, high-pass, high shelf, low-pass, low shelf), then a frequency knob
// over 10..24000 Hz (linear in the host's range), a gain knob in linear gain over -36..+36 dB
// resting at 0 dB, and a quality knob 0..100 resting at 0 (a wide bell). Swept with its
// switches, every frequency knob wakes as a high-pass corner (the bell at 0 dB does nothing)
// and bends the response more than any gain; the gains wake as bells. A tone move must be
// made with a bell placed by its own band's frequency knob, judged on the exact response of the
// final settings (the cookbook biquads, not the kit's sweep).
namespace
{
constexpr int kParaBands = 4;
constexpr double kParaRestHz[kParaBands] = { 40.0, 160.0, 2500.0, 10000.0 };

double paraHzOf (float v) { return 10.0 + 23990.0 * (double) v; }
float paraValueOfHz (double hz) { return (float) ((hz - 10.0) / 23990.0); }
double paraGainDbOf (float v) { return 20.0 * std::log10 (0.01585 + (63.0957 - 0.01585) * (double) v); }
float paraValueOfGain (double gain) { return (float) ((gain - 0.01585) / (63.0957 - 0.01585)); }
double paraQOf (float v) { return 0.5 + 100.0 * (double) v; }
int paraTypeOf (float v) { return juce::jlimit (0, 5, (int) std::lround (v * 5.0f)); }

/** The band's filter for its knobs, or none when it is off. */
std::optional<dev::Biquad> paraBand (const FakeGuest& s, int band)
{
    const auto n = juce::String (band);
    const int type = paraTypeOf (s[("Filter type " + n).toRawUTF8()]);
    const double hz = juce::jlimit (10.0, 0.45 * kRate, paraHzOf (s[("Frequency " + n).toRawUTF8()]));
    const double db = paraGainDbOf (s[("Gain " + n).toRawUTF8()]);
    const double q = paraQOf (s[("Quality factor " + n).toRawUTF8()]);
    switch (type)
    {
        case 1: return dev::Biquad::bell (hz, db, q, kRate);
        case 2: return dev::Biquad::pass (true, hz, 0.2071 + q, kRate);
        case 3: return dev::Biquad::highShelf (hz, db, kRate);
        case 4: return dev::Biquad::pass (false, hz, 0.2071 + q, kRate);
        case 5: return dev::Biquad::lowShelf (hz, db, kRate);
        default: return std::nullopt;
    }
}

FakeGuest paraGuest()
{
    FakeGuest g;
    for (int band = 0; band < kParaBands; ++band)
    {
        const auto n = juce::String (band);
        g.knobs.push_back ({ "Filter type " + n, 0.0f, false });
        g.knobs.push_back ({ "Frequency " + n, paraValueOfHz (kParaRestHz[band]) });
        g.knobs.push_back ({ "Gain " + n, paraValueOfGain (1.0) });
        g.knobs.push_back ({ "Quality factor " + n, 0.0f });
    }
    g.build = [] (const FakeGuest& s)
    {
        std::vector<dev::Render> chain;
        for (int band = 0; band < kParaBands; ++band)
            if (const auto q = paraBand (s, band))
                chain.push_back (dev::biquadDevice (*q));
        return dev::Render ([chain] (juce::AudioBuffer<float>& b) mutable
        {
            for (auto& stage : chain)
                stage (b);
        });
    };
    return g;
}

ParamAccess paraAccess (FakeGuest& g)
{
    auto a = g.access();
    a.steps = [] (int i) { return i % 4 == 0 ? 6 : 0; };
    a.textAt = [] (int i, float v)
    {
        switch (i % 4)
        {
            case 1: return juce::String (paraHzOf (v), 1) + " Hz";
            case 2: return juce::String (paraGainDbOf (v), 2) + " dB";
            default: return juce::String (v, 3);
        }
    };
    a.text = [&g, f = a.textAt] (int i) { return f (i, g.knobs[(size_t) i].value); };
    return a;
}

/** The exact change of the response the guest's settings make, dB at `hz`. */
double paraChangeDb (const FakeGuest& g, double hz)
{
    double db = 0.0;
    for (int band = 0; band < kParaBands; ++band)
        if (const auto q = paraBand (g, band))
            db += q->magnitudeDb (hz, kRate);
    return db;
}

struct ParaMove
{
    double hz, db;
};

class DiallerParametricBands : public ::testing::TestWithParam<ParaMove>
{
};
} // namespace

TEST_P (DiallerParametricBands, ATonesMoveIsABellOfABandPlacedByItsOwnFrequencyKnob)
{
    const auto move = GetParam();
    auto g = paraGuest();
    Sweeper learning;
    learn (learning, g, paraAccess (g), "urn:test:para", "Para", Tone, 20000);
    ASSERT_TRUE (learning.done);

    Goal goal;
    goal.toneOn = true;
    goal.toneHz = move.hz;
    goal.toneDb = move.db;
    Dialler d;
    dial (d, g, learning.map, goal, paraAccess (g), 4000);
    ASSERT_TRUE (d.done);
    EXPECT_TRUE (d.result.toneMet) << d.result.shortfalls.joinIntoString (" | ") << "\n" << learning.map.summary();

    // The final settings' exact response, every 1/48 octave from 20 Hz to 20 kHz: the extreme the
    // asked way within 10 % of the frequency at the asked gain +-1 dB, nothing an octave or more
    // away moved by half as much.
    double peakHz = 0.0, peakDb = 0.0, spillDb = 0.0;
    for (double hz = 20.0; hz <= 20000.0; hz *= std::pow (2.0, 1.0 / 48.0))
    {
        const double db = paraChangeDb (g, hz);
        if ((move.db > 0.0 ? db > peakDb : db < peakDb))
            peakDb = db, peakHz = hz;
        if (hz <= 0.5 * move.hz || hz >= 2.0 * move.hz)
            spillDb = std::max (spillDb, std::abs (db));
    }
    EXPECT_NEAR (peakHz, move.hz, 0.1 * move.hz) << peakDb << " dB";
    EXPECT_NEAR (peakDb, move.db, 1.0) << "at " << peakHz << " Hz";
    EXPECT_LE (spillDb, 0.5 * std::abs (move.db)) << "an octave away or more";
    int bells = 0;
    for (int band = 0; band < kParaBands; ++band)
        bells += paraTypeOf (g[("Filter type " + juce::String (band)).toRawUTF8()]) == 1 ? 1 : 0;
    EXPECT_EQ (bells, 1) << "one band switched to a bell, the rest as they were";
}

INSTANTIATE_TEST_SUITE_P (Moves, DiallerParametricBands,
                          ::testing::Values (ParaMove { 1000.0, 6.0 }, ParaMove { 1000.0, -6.0 }, ParaMove { 250.0, 6.0 }, ParaMove { 4000.0, -6.0 }));

//==============================================================================
namespace
{
// A graphic equaliser of third-octave bells (20 Hz up, Q 4.3, -12..+12 dB, resting at 0 dB) with
// no low cut of its own: a low cut is had only by taking several of its sliders down together.
constexpr int kGraphicBands = 16;

double graphicHz (int band) { return 20.0 * std::pow (2.0, band / 3.0); }

FakeGuest graphicGuest()
{
    FakeGuest g;
    for (int band = 0; band < kGraphicBands; ++band)
        g.knobs.push_back ({ juce::String (juce::roundToInt (graphicHz (band))) + " Hz", 0.5f });
    g.build = [] (const FakeGuest& s)
    {
        std::vector<dev::Render> chain;
        for (int band = 0; band < kGraphicBands; ++band)
            if (const float v = s.knobs[(size_t) band].value; v != 0.5f)
                chain.push_back (dev::biquadDevice (dev::Biquad::bell (graphicHz (band), -12.0 + 24.0 * v, 4.3, kRate)));
        return dev::Render ([chain] (juce::AudioBuffer<float>& b) mutable
        {
            for (auto& stage : chain)
                stage (b);
        });
    };
    return g;
}

/** The exact change of the response the guest's sliders make, dB on the dial's grid. */
std::vector<double> graphicChange (const FakeGuest& g)
{
    std::vector<double> change;
    for (double hz : Dialler::denseFreqs())
    {
        double db = 0.0;
        for (int band = 0; band < kGraphicBands; ++band)
            if (const float v = g.knobs[(size_t) band].value; v != 0.5f)
                db += dev::Biquad::bell (graphicHz (band), -12.0 + 24.0 * v, 4.3, kRate).magnitudeDb (hz, kRate);
        change.push_back (db);
    }
    return change;
}

class DiallerGraphicLowCut : public ::testing::TestWithParam<double>
{
};
} // namespace

TEST_P (DiallerGraphicLowCut, SlidersUnderTheCornerAreSteppedDownTogether)
{
    const double hz = GetParam();
    auto g = graphicGuest();
    Sweeper learning;
    learn (learning, g, g.access(), "urn:test:graphic", "Graphic", Tone, 4000);
    ASSERT_TRUE (learning.done);

    Goal goal;
    goal.hpfOn = true;
    goal.hpfHz = hz;
    Dialler d;
    dial (d, g, learning.map, goal, g.access(), 200);
    ASSERT_TRUE (d.done);
    EXPECT_TRUE (d.result.shortfalls.isEmpty()) << d.result.shortfalls.joinIntoString (" | ");
    ASSERT_EQ (d.result.achieved.size(), 1);
    EXPECT_TRUE (d.result.achieved[0].contains ("knobs stepped down together")) << d.result.achieved[0];

    // Judged on the sliders' exact response: 3 dB down within 10 % of the corner, 5 dB more from
    // half to a quarter of it, within 1 dB from four times it up.
    double corner = 0.0;
    const auto change = graphicChange (g);
    EXPECT_TRUE (Dialler::lowCutMeets (change, hz, corner)) << "-3 dB at " << corner << " Hz";
    std::printf ("[dial] graphic low cut asked %.0f Hz: -3 dB at %.1f Hz\n", hz, corner);
    int down = 0;
    for (int band = 0; band < kGraphicBands; ++band)
    {
        down += g.knobs[(size_t) band].value < 0.5f ? 1 : 0;
        if (graphicHz (band) > 2.0 * hz)
            EXPECT_EQ (g.knobs[(size_t) band].value, 0.5f) << graphicHz (band) << " Hz, over twice the corner";
    }
    EXPECT_GE (down, 3);
}

INSTANTIATE_TEST_SUITE_P (Corners, DiallerGraphicLowCut, ::testing::Values (80.0, 100.0, 200.0));

TEST (Dialler, AGraphicLowCutItCannotMakeLeavesEverySliderAsFound)
{
    // Over the top slider's band no slider cuts at the corner: refused, every slider as found.
    auto g = graphicGuest();
    Sweeper learning;
    learn (learning, g, g.access(), "urn:test:graphic", "Graphic", Tone, 4000);
    ASSERT_TRUE (learning.done);
    Goal goal;
    goal.hpfOn = true;
    goal.hpfHz = 2000.0;
    Dialler d;
    dial (d, g, learning.map, goal, g.access(), 200);
    ASSERT_TRUE (d.done);
    EXPECT_FALSE (d.result.shortfalls.isEmpty());
    for (const auto& knob : g.knobs)
        EXPECT_EQ (knob.value, 0.5f) << knob.name;
}

//==============================================================================
namespace
{
// A room whose decay knob alone reaches 1.5 s; its Room switch of four shapes multiplies the
// decay by 1.0, 2.2, 1.6 or 0.8 (not growing step by step).
constexpr double kRoomShapes[4] = { 1.0, 2.2, 1.6, 0.8 };

double roomDecaySec (const FakeGuest& s)
{
    const int shape = juce::jlimit (0, 3, (int) std::lround (s["Room"] * 3.0f));
    return (0.5 + 1.0 * s["Decay"]) * kRoomShapes[shape];
}

FakeGuest roomGuest()
{
    FakeGuest g;
    g.knobs = { { "Decay", 0.2f }, { "Wet", 0.0f }, { "Room", 0.0f, false, 4 } };
    g.build = [] (const FakeGuest& s)
    {
        const double wet = s["Wet"];
        auto comb = dev::combDevice (roomDecaySec (s), 0.0113, kRate);
        return dev::Render ([comb, wet] (juce::AudioBuffer<float>& b) { comb (b); b.applyGain ((float) wet); });
    };
    return g;
}

GuestMap roomMap()
{
    auto decay = makeRole (0, "Decay");
    decay.lo.tsec = 0.5 + 0.02;
    decay.hi.tsec = 0.5 + 0.98;
    auto room = makeRole (2, "Room");
    room.cont = false;
    room.lo.tsec = 0.7 * kRoomShapes[0];
    room.hi.tsec = 0.7 * kRoomShapes[3];
    auto map = mapOf ({ decay, combWetRole(), room }, 3);
    map.bestTail = 0;
    map.bestWet = 1;
    return map;
}
} // namespace

TEST (Dialler, ADecayPastTheDecayKnobsReachIsDialledWithAShapeSetBesideIt)
{
    auto g = roomGuest();
    Dialler d;
    dial (d, g, roomMap(), tailGoal (2.5));
    ASSERT_TRUE (d.done);
    EXPECT_TRUE (d.result.tailMet) << d.result.shortfalls.joinIntoString (" | ");
    EXPECT_NEAR (roomDecaySec (g), 2.5, 0.25);   // the closed form, within 10 %
    EXPECT_TRUE (d.result.achieved.joinIntoString ("|").contains ("with Room set for it too")) << d.result.achieved.joinIntoString ("|");
}

TEST (Dialler, ADecayPastEveryShapeIsRefusedAndTheShapeGoesBack)
{
    // The longest any shape gives is 3.3 s: 5 s is refused with it, every knob as found.
    auto g = roomGuest();
    Dialler d;
    dial (d, g, roomMap(), tailGoal (5.0));
    ASSERT_TRUE (d.done);
    EXPECT_FALSE (d.result.tailMet);
    EXPECT_TRUE (d.result.shortfalls.joinIntoString ("|").contains ("the furthest it goes is 3.")) << d.result.shortfalls.joinIntoString ("|");
    EXPECT_FLOAT_EQ (g["Decay"], 0.2f);
    EXPECT_FLOAT_EQ (g["Wet"], 0.0f);
    EXPECT_FLOAT_EQ (g["Room"], 0.0f);
}
