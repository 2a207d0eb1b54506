/*
 * Checks the walk-through that buildSheetFromInputs writes from a set of Inputs. Most tests fill
 * in what was decided about a track, build the sheet, and then compare the order of step kinds,
 * the exact texts and the values attached to a step, such as its target or knob. Further tests
 * call the helpers directly: filling placeholders, matching plugin names, naming a room and
 * choosing a voice pack. The last group writes a taste file and reads it back through
 * tasteInfoFor.
 */
#include "rules/CoachSheet.h"

#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
using namespace tandel::coach;

// Reduces a sheet to its shape, so one comparison catches a missing, extra or misplaced step. In
// the sheets below, 0 opens, 1 names a need, 2 is the tool, 3 finds the knob, 4 names it, 5 turns
// it, 6 says when to stop, 7 describes the change, 8 plays it back, 10 asks about a remembered
// taste and 11 closes.
std::vector<int> kindsOf (const Sheet& s)
{
    std::vector<int> k;
    for (const auto& step : s.steps)
        k.push_back (step.kind);
    return k;
}

// Finds a step by kind because its index shifts with the moves before it. A skip of 1 gives the
// second match, which belongs to the second move if each move has one such step. The pointer leads
// into the sheet's own steps, so the sheet must outlive it; too few matches give nullptr.
const Step* firstOfKind (const Sheet& s, int kind, int skip = 0)
{
    // The && tests the kind first, so skip counts down only on steps of the wanted kind.
    for (const auto& step : s.steps)
        if (step.kind == kind && skip-- == 0)
            return &step;
    return nullptr;
}

// A vocal that was heard but needs nothing. Tests switch on the moves they want, so each expected
// step can be traced to a line in the test.
Inputs heardVocal()
{
    Inputs in;
    in.heard = true;
    in.isVocal = true;
    in.engineerName = "Ixomar";
    in.engineerId = "ixomar";
    return in;
}

//==============================================================================
// Sheets worked by hand from the templates.

TEST (CoachSheet, NothingDecidedIsOneStepAskingForAListen)
{
    // heard keeps its default here, which is what leads to the request to play the song.
    Inputs in;
    in.engineerName = "Ixomar";
    const auto s = buildSheetFromInputs (in);
    // Stops the test on a wrong count, because the lines below index into steps.
    ASSERT_EQ (s.steps.size(), 1u);
    EXPECT_EQ (s.steps[0].kind, 0);
    EXPECT_EQ (s.steps[0].text, "I have not listened to this track yet. Play the song through once so I can hear it, then open this door again.");
    // The watched texts are filled even then: the panel may show them.
    EXPECT_EQ (s.strongerThan, "That's stronger than Ixomar would go. Your hand wins for this song.");
    EXPECT_EQ (s.engineersWayLabel, "IXOMAR'S WAY");
}

TEST (CoachSheet, DecisionsWithNoMoveSayNothingToFixInThePacksWords)
{
    // isVocal puts "your voice" into the text. The pack follows engineerId and not engineerName:
    // the name stays the same below, yet the wording changes once the id holds "quenn" in any
    // letter case.
    auto in = heardVocal();
    EXPECT_EQ (buildSheetFromInputs (in).steps.at (0).text,
               "I listened, and your voice already sits right. Nothing for your hands to do here - enjoy it.");
    in.engineerId = "QUENN_v2";
    const auto s = buildSheetFromInputs (in);
    ASSERT_EQ (s.steps.size(), 1u);
    EXPECT_EQ (s.steps[0].text, "Nothing to fix. It sits right.");
}

TEST (CoachSheet, ACompressedVocalWithAnOptoOnTheShelfWalksEveryStepOfTheEvenMove)
{
    auto in = heardVocal();
    in.compActive = true;
    in.evenBig = true;               // ratio 4
    in.compTool = "Vintage Opto";    // matched by "opto"; no learned map
    const auto s = buildSheetFromInputs (in);
    // Without a taste there is no kind 10. Up to index 8 a step's index equals its kind, but the
    // step at index 9 is the close, kind 11.
    EXPECT_EQ (kindsOf (s), (std::vector<int> { 0, 1, 2, 3, 4, 5, 6, 7, 8, 11 }));
    EXPECT_EQ (s.steps[0].text, "Your voice needs one thing. I will walk you through it, one small move at a time. When a move is done, press NEXT.");
    EXPECT_EQ (s.steps[1].text, "One: some words come out loud and some hide. We will make every one come out the same loudness.");
    EXPECT_EQ (s.steps[2].text, "Open your Vintage Opto on this track, BEFORE me in the chain, so I can hear what you do. I have taken mine off this job - it is yours now.");
    // The stand-down number says which of the app's own jobs is handed over: 1 for the compressor
    // here, 2 for the EQ in a later test, and 0 when no plugin of the user's takes the job.
    EXPECT_EQ (s.steps[2].standDown, 1);
    EXPECT_EQ (s.steps[2].key, "even");
    EXPECT_TRUE (s.steps[3].text.startsWith ("Find the knob that decides how loud the singer has to get"));
    EXPECT_EQ (s.steps[4].knob, "Threshold");
    EXPECT_EQ (s.steps[4].text, "That knob decides how loud the singer must get before the plugin steps in and holds them back.");
    EXPECT_EQ (s.steps[5].text, "Play the song. Turn that knob down, slowly.");
    EXPECT_EQ (s.steps[6].text, "Keep going until every word comes out level, then stop. If it starts to sound squeezed, come back a touch.");
    // Ties the stop step to the thing being listened for: 1 for the even move, 3 for the shine,
    // and 4 on the steps that wait for a new bus.
    EXPECT_EQ (s.steps[6].watch, 1);
    EXPECT_EQ (s.steps[6].key, "even");
    EXPECT_EQ (s.steps[6].target, 0.0);
    EXPECT_EQ (s.steps[9].text, "That is the whole list. Your voice now sits where Ixomar would put it. Play the song once more and enjoy it.");
    // The knob name belongs to kind 4 alone, so a knob on another kind of step would be a mistake
    // in the templates.
    for (const auto& st : s.steps)
    {
        if (st.kind != 4)
        {
            EXPECT_TRUE (st.knob.isEmpty());
        }
    }
}

TEST (CoachSheet, NoCompressorOnTheShelfSendsTheUserToTheOwnEngine)
{
    // compTool is left unset, so the tool step points to the built-in engine and nothing is stood
    // down.
    auto in = heardVocal();
    in.compActive = true;
    const auto s = buildSheetFromInputs (in);
    const auto* tool = firstOfKind (s, 2);
    ASSERT_NE (tool, nullptr);
    EXPECT_EQ (tool->standDown, 0);
    EXPECT_EQ (tool->text, "You do not need to buy anything for this. Press my Comp door on this strip and my own engine will do the holding.");
    // The small stop: no evenBig.
    EXPECT_TRUE (firstOfKind (s, 6)->text.startsWith ("Stop when the loud words calm down"));
}

TEST (CoachSheet, OneEqDoingTwoMovesIsOpenedOnceThenStayedOn)
{
    // isVocal is left unset, so the opening says "This track" where a vocal sheet says "Your
    // voice".
    Inputs in;
    in.heard = true;
    in.engineerName = "Ixomar";
    in.lowCut = true;
    in.airLift = true;
    in.airMaxDb = 2.0;
    in.eqTool = "Pro-Q 3";
    const auto s = buildSheetFromInputs (in);
    // The boom is written before the shine, so skip 0 and skip 1 pick their tool steps. Both moves
    // use the same plugin: the first opens it and the second stays on it, with the same stand-down
    // on both.
    const auto* boom = firstOfKind (s, 2, 0);
    const auto* shine = firstOfKind (s, 2, 1);
    ASSERT_TRUE (boom != nullptr && shine != nullptr);
    EXPECT_EQ (boom->key, "boom");
    EXPECT_EQ (boom->text, "Open your Pro-Q 3 on this track, BEFORE me in the chain, so I can hear what you do. I have taken mine off this job - it is yours now.");
    EXPECT_EQ (boom->standDown, 2);
    EXPECT_EQ (shine->key, "shine");
    EXPECT_EQ (shine->text, "Stay on your Pro-Q 3 for this one. Mine is still off this job.");
    EXPECT_EQ (shine->standDown, 2);
    EXPECT_EQ (s.steps[0].text, "This track needs two things. I will walk you through them, one small move at a time. When a move is done, press NEXT.");
    EXPECT_EQ (firstOfKind (s, 1, 1)->text, "Two: a little expensive shine on top.");
    // The boom's small target; the shine's from its lift: 10^(2/10).
    EXPECT_DOUBLE_EQ (firstOfKind (s, 6, 0)->target, 0.25);
    // This target comes out of a power function and gets a tolerance, while the boom's is a plain
    // constant and is compared as a double.
    EXPECT_NEAR (firstOfKind (s, 6, 1)->target, 1.5848931924611136, 1e-12);
}

struct ShineRow
{
    double airMaxDb;
    bool big;
    double target;   // worked out by hand: 10^(clamp(A, 0.25, 6) / 10)
};

class ShineTarget : public ::testing::TestWithParam<ShineRow> {};

// Checks target and wording together: a big lift has to open with "Lift until", and a small one
// must not.
TEST_P (ShineTarget, FollowsTheLargestAirLift)
{
    const auto row = GetParam();
    Inputs in;
    in.heard = true;
    in.airLift = true;
    in.airLiftBig = row.big;
    in.airMaxDb = row.airMaxDb;
    const auto s = buildSheetFromInputs (in);
    const auto* stop = firstOfKind (s, 6);
    ASSERT_NE (stop, nullptr);
    EXPECT_NEAR (stop->target, row.target, 1e-12);
    EXPECT_EQ (stop->watch, 3);
    EXPECT_EQ (stop->text.startsWith ("Lift until"), row.big);
}

// Inside the limits the lift is used as it is, so 0.3 gives 10^0.03. A lift that is not a number
// ends at the lower limit, which keeps the target finite.
INSTANTIATE_TEST_SUITE_P (CoachSheet, ShineTarget, ::testing::Values (
    ShineRow { 8.0, true, 3.9810717055349722 },        // +8 dB caps at 6: 10^0.6
    ShineRow { 6.0, true, 3.9810717055349722 },
    ShineRow { 2.0, false, 1.5848931924611136 },
    ShineRow { 0.3, false, 1.0715193052376064 },
    ShineRow { 0.1, false, 1.0592537251772889 },       // floors at 0.25: 10^0.025
    ShineRow { std::nan (""), false, 1.0592537251772889 }));

// Switches on all six moves at once. Their order is even, boom, shine, room, thicker, duck, and
// the positions used with firstOfKind below depend on it.
TEST (CoachSheet, SixMovesCountSixThingsAndNumberTheirNeeds)
{
    auto in = heardVocal();
    in.compActive = true;
    in.lowCut = true;
    in.lowCutBig = true;
    in.airLift = true;
    in.airMaxDb = 3.0;
    in.roomWanted = true;
    in.roomType = "PLATE";
    in.roomSendDb = -7.5;
    in.thickWanted = true;
    in.duckWanted = true;
    in.compTool = "Opto";
    in.eqTool = "Pultec";
    const auto s = buildSheetFromInputs (in);
    EXPECT_EQ (s.steps[0].text, "Your voice needs six things. I will walk you through them, one small move at a time. When a move is done, press NEXT.");
    // needs picks the expected number word and counts the needs at the same time, so a repeated or
    // skipped number fails at its own step.
    const char* numbers[] = { "One:", "Two:", "Three:", "Four:", "Five:", "Six:" };
    int needs = 0;
    for (const auto& st : s.steps)
    {
        if (st.kind == 1)
        {
            EXPECT_TRUE (st.text.startsWith (numbers[needs++])) << st.text;
        }
    }
    EXPECT_EQ (needs, 6);
    // 10 + 8 + 8 template steps (no taste), the rooms 10 + 11 + 9, the opening and the close.
    EXPECT_EQ (s.steps.size(), 1u + 8u * 3u + 10u + 11u + 9u + 1u);
    EXPECT_EQ (s.steps.back().kind, 11);
    EXPECT_DOUBLE_EQ (firstOfKind (s, 6, 1)->target, 0.45);   // the big boom

    // The room: its words, its name and the send rounded half away from zero.
    bool sawRoomName = false, sawSend = false, sawSpace = false;
    // Searches the whole sheet, because these texts are pinned by their wording and not by their
    // position. "PLATE" has to turn up as "Vocal Plate" in the aux name and as "smooth studio
    // room" in the description.
    for (const auto& st : s.steps)
    {
        sawRoomName |= st.text == "In your DAW: create an aux channel. Name it Vocal Plate.";
        sawSend |= st.text == "Set that send to about -8 - the little number on the send knob in your DAW.";
        sawSpace |= st.text.contains ("The book wants it in a smooth studio room, so we will build that room.");
    }
    EXPECT_TRUE (sawRoomName);
    EXPECT_TRUE (sawSend);
    EXPECT_TRUE (sawSpace);
    // The new-bus checks watch for a bus, twice (room, thicker).
    int busWatches = 0;
    // A plain count is enough, since the texts around these checks differ between the two moves.
    for (const auto& st : s.steps)
        busWatches += st.watch == 4 ? 1 : 0;
    EXPECT_EQ (busWatches, 2);
    // Knob names of the room moves.
    EXPECT_EQ (firstOfKind (s, 4, 3)->knob, "Send");
    // Skip 4 is the fifth move, because each of the six moves has one step of kind 4.
    EXPECT_EQ (firstOfKind (s, 4, 4)->knob, "Thicker");
    EXPECT_EQ (firstOfKind (s, 4, 5)->knob, "Side Chain");
}

TEST (CoachSheet, OneBoxDoingBothJobsIsOpenedForTheFirstAndStayedOnForTheSecond)
{
    // The two jobs belong to different tool fields that hold the same name. Staying on therefore
    // has to depend on the plugin's name, not on whether it was chosen as compressor or EQ.
    auto in = heardVocal();
    in.compActive = true;
    in.lowCut = true;
    in.compTool = "Same Box";
    in.eqTool = "Same Box";
    const auto s = buildSheetFromInputs (in);
    EXPECT_TRUE (firstOfKind (s, 2, 0)->text.startsWith ("Open your Same Box"));
    EXPECT_TRUE (firstOfKind (s, 2, 1)->text.startsWith ("Stay on your Same Box"));
}

TEST (CoachSheet, ALearnedKnobIsNamedWithWhereItSitsAndWhichWayToTurn)
{
    struct Row { float pos; const char* where; bool up; };
    // The rows pin the wording to the knob's position from 0 to 1. 0.14 still reads as the very
    // bottom while 0.15 is already a quarter up. The direction varies independently, because it
    // comes from compKnobUp and not from the position.
    const Row rows[] = { { 0.0f, "near the very bottom", false }, { 0.14f, "near the very bottom", true },
                         { 0.15f, "about a quarter up", true }, { 0.5f, "around the middle", false },
                         { 0.65f, "about three quarters up", true }, { 0.85f, "near the top", false } };
    for (const auto& row : rows)
    {
        auto in = heardVocal();
        in.compActive = true;
        in.compTool = "Vintage Opto";
        in.compKnob = "Peak Reduction";
        in.compKnobPos = row.pos;
        in.compKnobUp = row.up;
        const auto s = buildSheetFromInputs (in);
        // The first literal is wrapped in a juce::String so that + joins text; two bare literals
        // cannot be added.
        EXPECT_EQ (firstOfKind (s, 3)->text, juce::String ("Look for the knob named Peak Reduction. On this plugin, that is the holding knob. Right now it sits ") + row.where + ".");
        EXPECT_EQ (firstOfKind (s, 4)->knob, "Peak Reduction");
        EXPECT_EQ (firstOfKind (s, 5)->text, juce::String ("Play the song. Turn that knob ") + (row.up ? "up" : "down") + ", slowly.");
    }
    // The EQ's learned knob serves the shine, never the boom.
    Inputs in;
    // Both moves share one EQ, but only one knob has been learned. The boom keeps its stock name
    // "Low Cut", and the shine takes "Air" along with its position, 0.3, which reads as a quarter
    // up.
    in.heard = true;
    in.lowCut = true;
    in.airLift = true;
    in.airMaxDb = 1.0;
    in.eqTool = "Channel Strip";
    in.eqKnob = "Air";
    in.eqKnobPos = 0.3f;
    const auto s = buildSheetFromInputs (in);
    EXPECT_EQ (firstOfKind (s, 4, 0)->knob, "Low Cut");
    EXPECT_EQ (firstOfKind (s, 3, 1)->text, "Look for the knob named Air. On this plugin, that is the shine. Right now it sits about a quarter up.");
    EXPECT_EQ (firstOfKind (s, 4, 1)->knob, "Air");
}

TEST (CoachSheet, ARememberedTasteAsksBeforeTheTool)
{
    auto in = heardVocal();
    in.compActive = true;
    // The three values are known, scale and standing, in that order. A standing taste is announced
    // as settled, while one that is not standing is offered again as a question.
    in.evenTaste = { true, 2.0, true };
    in.boomTaste = { true, 0.7, false };
    in.lowCut = true;
    const auto s = buildSheetFromInputs (in);
    // Two moves of nine steps plus the opening and the close make twenty. The question comes
    // straight after the need, ahead of the tool step, so the user picks a way before touching a
    // plugin.
    EXPECT_EQ (kindsOf (s), (std::vector<int> { 0, 1, 10, 2, 3, 4, 5, 6, 7, 8, 1, 10, 2, 3, 4, 5, 6, 7, 8, 11 }));
    const auto* even = firstOfKind (s, 10, 0);
    EXPECT_EQ (even->text, "Aiming your way on this, as you told me to keep it. Or take Ixomar's way this time?");
    // The question step carries the remembered scale unchanged as its target, 2.0 here and 0.7 for
    // the boom.
    EXPECT_DOUBLE_EQ (even->target, 2.0);
    EXPECT_TRUE (even->standing);
    EXPECT_EQ (even->key, "even");
    const auto* boom = firstOfKind (s, 10, 1);
    EXPECT_EQ (boom->text, "Last song you went stronger than Ixomar on this. Same again, or Ixomar's way?");
    EXPECT_DOUBLE_EQ (boom->target, 0.7);
    EXPECT_FALSE (boom->standing);
    EXPECT_EQ (boom->key, "boom");
}

TEST (CoachSheet, APacksOverrideReplacesOnlyItsOwnText)
{
    auto in = heardVocal();
    in.engineerId = "quenn";
    in.compActive = true;
    in.evenBig = true;
    const auto s = buildSheetFromInputs (in);
    // The stop and the playback check use this pack's short wording. The step between them, kind
    // 7, has no text of its own in the pack and falls back to the house wording, and the knob name
    // is not affected.
    EXPECT_EQ (firstOfKind (s, 6)->text, "Every word level, then stop. Squeezed = too far.");
    EXPECT_EQ (firstOfKind (s, 8)->text, "Play it back. No word hides? NEXT.");
    EXPECT_EQ (firstOfKind (s, 7)->text, "Hear it? Before, some words were loud and some hid. Now your voice comes out level, like someone is holding the microphone steady for them.");
    EXPECT_EQ (firstOfKind (s, 4)->knob, "Threshold");
    // A pack without its own text speaks the house default.
    in.engineerId = "tovi_marsk";
    // The same inputs are used again with another id, so a difference in these texts can come only
    // from the pack.
    const auto t = buildSheetFromInputs (in);
    EXPECT_EQ (t.listening, "I'm listening...");
    EXPECT_EQ (t.pressPlay, "Press play so I can hear it.");
    EXPECT_EQ (t.keepGoing, "Go on...");
}

TEST (CoachSheet, EveryPacksFilledTextsKeepNoPlaceholder)
{
    // Six ids, vocal or not, in three shapes make 36 sheets. Shape 0 has not been heard, shape 1
    // was heard and needs nothing, and shape 2 turns on every move with tools, knobs and tastes,
    // which brings in the largest set of placeholders.
    for (const char* id : { "ixomar", "quenn", "ombeli", "orlan", "peyla", "tovi_marsk" })
        for (bool vocal : { false, true })
            for (int shape = 0; shape < 3; ++shape)
            {
                Inputs in;
                in.engineerId = id;
                in.engineerName = "Name";
                in.isVocal = vocal;
                in.heard = shape > 0;
                if (shape == 2)
                {
                    in.compActive = in.lowCut = in.airLift = in.roomWanted = in.thickWanted = in.duckWanted = true;
                    in.compTool = "Comp"; in.eqTool = "EQ"; in.compKnob = "Thr"; in.eqKnob = "Hi";
                    in.evenTaste = { true, 1.5, false };
                    in.boomTaste = { true, 1.5, true };
                    in.shineTaste = { true, 0.5, false };
                    in.roomType = "hall";
                }
                const auto s = buildSheetFromInputs (in);
                // The texts kept on the sheet itself are checked along with the steps, as they are
                // filled from the same packs and could keep a brace too.
                juce::StringArray all { s.listening, s.pressPlay, s.keepGoing, s.littleMore, s.stopThere, s.tooFar, s.strongerThan,
                                        s.makeBus, s.seeBus, s.sameAgainLabel, s.keepMyWayLabel, s.engineersWayLabel, s.alwaysMyWayLabel };
                for (const auto& st : s.steps)
                    all.add (st.text);
                for (const auto& t : all)
                {
                    EXPECT_TRUE (t.isNotEmpty()) << id;
                    // fill leaves a key without a value as it stands, so a brace in the finished
                    // text shows a placeholder that nothing supplied.
                    EXPECT_FALSE (t.containsChar ('{')) << id << ": " << t;
                }
            }
}

//==============================================================================
// The small pure functions.

TEST (CoachFill, ReplacesVoiceWordsThenValuesInTheOrderTheyWereFirstSet)
{
    // Voice words go in first, then each value in the order its key was first set. NUM has had its
    // turn by the time TOOL inserts "{NUM}", so that text stays. Setting "num" changes NUM's value
    // to Two but keeps the first spelling, which is why "{NUM}" is replaced and "{num}" is not.
    const auto v = trackVoiceFor (true);
    juce::StringPairArray values;
    values.set ("NUM", "One");
    values.set ("TOOL", "{NUM}");    // a value holding a later-replaced key: order decides
    values.set ("num", "Two");       // keys ignore case: replaces NUM's value, keeps its place
    struct Row { const char* in; const char* out; };
    const Row rows[] = {
        { "{VOICE_CAP} and {VOICE}", "Your voice and your voice" },
        { "{SINGER} {THEM} {WORDS} {WORD}", "the singer them words word" },
        { "{NUM}: {NUM}", "Two: Two" },
        { "{TOOL}", "{NUM}" },        // NUM was replaced before TOOL put it in
        { "{num} {MISSING}", "{num} {MISSING}" },   // exact case; no value: stays
        { "", "" },
    };
    for (const auto& r : rows)
        EXPECT_EQ (fill (r.in, v, values), juce::String (r.out)) << r.in;
    // A null template has to give an empty string, so a text that is absent from a pack can be
    // passed straight in.
    EXPECT_EQ (fill (nullptr, v, values), juce::String());
    EXPECT_EQ (fill ("{VOICE}", trackVoiceFor (false), {}), "this track");
}

TEST (CoachNameMatches, WholeWordsForEqualsPatternsAndContainmentOtherwise)
{
    // A leading = asks for a whole word, with space, hyphen, dot, slash and underscore as
    // separators: "My.Comp/X" matches "=comp" and "Compander" does not. Without it the pattern may
    // sit anywhere, so "opto" is found in "OPTOCOMP". Letter case is ignored either way.
    struct Row { const char* name; const char* pattern; bool match; };
    const Row rows[] = {
        { "Vintage Comp", "=comp", true },
        { "comp-2", "=comp", true },
        { "Compander", "=comp", false },
        { "My.Comp/X", "=comp", true },
        { "COMP_bus", "=comp", true },
        { "Vintage Opto", "opto", true },
        { "OPTOCOMP", "opto", true },
        { "Channel Strip 2", "channel strip", true },
        { "Multi EQ", "=eq", true },
        { "EQualizer Pro", "=eq", false },
        { "EQualizer Pro", "equalizer", true },
        { "", "=comp", false },
        { "Anything", "", false },
    };
    for (const auto& r : rows)
        EXPECT_EQ (nameMatches (r.name, r.pattern), r.match) << r.name << " / " << r.pattern;
}

TEST (CoachSpaceWord, NamesTheRoomByTheReverbType)
{
    // The words are tried in a fixed order, so "plate hall" is named for the plate. A type that
    // holds none of them is simply called a room.
    struct Row { const char* type; const char* word; };
    const Row rows[] = { { "Plate", "smooth studio room" }, { "Big HALL", "big hall" }, { "chamber", "echo chamber" },
                         { "Spring 65", "old spring box" }, { "plate hall", "smooth studio room" }, { "", "room" }, { "room", "room" } };
    for (const auto& r : rows)
        EXPECT_EQ (spaceWordFor (r.type), juce::String (r.word)) << r.type;
}

TEST (CoachVoicePack, ChosenByTheFirstFragmentTheIdHolds)
{
    // The order of the packs decides, not the position in the id: "orlan_quenn" gets the quenn
    // pack although orlan comes first in it. The fragment has to match exactly apart from case, so
    // "tovi marsk" with a space falls back to the house pack.
    struct Row { const char* id; const VoicePack* pack; };
    const Row rows[] = { { "quenn", &kVoiceQuenn }, { "Ombeli", &kVoiceOmbeli }, { "orlan_live", &kVoiceOrlan },
                         { "PEYLA", &kVoicePeyla }, { "tovi_marsk", &kVoiceToviMarsk }, { "tovi marsk", &kVoiceHouse },
                         { "ixomar", &kVoiceHouse }, { "", &kVoiceHouse }, { "orlan_quenn", &kVoiceQuenn } };
    // Compares addresses, so voicePackFor has to return a reference to the shared pack itself; a
    // copy with equal texts would fail.
    for (const auto& r : rows)
        EXPECT_EQ (&voicePackFor (r.id), r.pack) << r.id;
}

//==============================================================================
// The taste file.

class CoachTaste : public qvtest::TempHome {};

TEST_F (CoachTaste, ReadsScaleClampedAndStandingOrTheDefaults)
{
    // The scale is held between 0.5 and 2.0, so 5 becomes 2.0 and 0.1 becomes 0.5. An object under
    // the key makes the taste known even when its scale is absent or is text, and the scale is
    // then 1.0. A bare number under the key, a list at the top level or broken JSON counts as no
    // taste.
    struct Row { const char* file; const char* key; bool known; double scale; bool standing; };
    const Row rows[] = {
        { R"({"even": {"scale": 5, "standing": true}})", "even", true, 2.0, true },
        { R"({"even": {"scale": 0.1}})", "even", true, 0.5, false },
        { R"({"even": {"scale": 1.3, "standing": false}, "boom": 3})", "even", true, 1.3, false },
        { R"({"even": {"scale": 1.3, "standing": false}, "boom": 3})", "boom", false, 1.0, false },
        { R"({"even": {}})", "even", true, 1.0, false },
        { R"({"even": {"scale": "big"}})", "even", true, 1.0, false },
        { R"({"even": {"scale": 1e308}})", "even", true, 2.0, false },
        { R"({"shine": {"scale": 1.2}})", "even", false, 1.0, false },
        { R"([1, 2])", "even", false, 1.0, false },
        { R"(not json)", "even", false, 1.0, false },
        { "", "even", false, 1.0, false },
    };
    for (const auto& r : rows)
    {
        // The file is rewritten for each row, so tasteInfoFor has to read it again on every call;
        // a remembered result would carry one row's values into the next.
        writeDataFile ("coach_taste.json", r.file);
        const auto t = tasteInfoFor (r.key);
        EXPECT_EQ (t.known, r.known) << r.file;
        EXPECT_DOUBLE_EQ (t.scale, r.scale) << r.file;
        EXPECT_EQ (t.standing, r.standing) << r.file;
    }
}

// Opening a FIFO for reading normally blocks until someone opens it for writing, so the reader has
// to notice that this is no regular file. The run of brackets is aimed at a parser that calls
// itself for each level and could run out of stack.
TEST_F (CoachTaste, AFifoOrDeepNestingReadsAsNoTasteWithoutHanging)
{
    const auto path = dataDir() + "/coach_taste.json";
    // The owner may read and write the FIFO, so a refusal over permissions cannot be what makes
    // the taste unknown. It is removed afterwards because the next part needs an ordinary file at
    // the same path.
    ASSERT_EQ (::mkfifo (path.c_str(), 0600), 0);
    EXPECT_FALSE (tasteInfoFor ("even").known);
    ::unlink (path.c_str());

    writeDataFile ("coach_taste.json", std::string (100000, '['));
    EXPECT_FALSE (tasteInfoFor ("even").known);
    // Confirms that the FIFO stood exactly where the taste file is looked for; at any other path
    // the first check would pass without testing anything.
    EXPECT_EQ (tasteFile().getFullPathName().toStdString(), path);
}

} // namespace
