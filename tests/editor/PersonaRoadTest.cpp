// The pure steps of an instruction to the persona: which words undo or redo, which ask an
// opinion, the context line the model reads (checked byte for byte against a line written out
// by hand), the eight answers of the reply table, where a relative or absolute move lands and
// how the reply names what moved.

#include "editor/PersonaRoad.h"

#include "support/CaseNames.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using namespace tandel::persona;

//==============================================================================
struct UndoRow
{
    const char* words;
    UndoWords expected;
};

class UndoWordsTable : public ::testing::TestWithParam<UndoRow> {};

TEST_P (UndoWordsTable, TellTakeBackFromBringBack)
{
    EXPECT_EQ (undoWordsOf (GetParam().words), GetParam().expected) << GetParam().words;
}

INSTANTIATE_TEST_SUITE_P (Rows, UndoWordsTable, ::testing::Values (
    UndoRow { "undo", UndoWords::takeBack },
    UndoRow { "  Please UNDO that  ", UndoWords::takeBack },
    UndoRow { "go back to before", UndoWords::takeBack },
    UndoRow { "revert it", UndoWords::takeBack },
    UndoRow { "put it as it was", UndoWords::takeBack },
    UndoRow { "take it back", UndoWords::takeBack },
    UndoRow { "redo", UndoWords::bringBack },
    UndoRow { "bring it back", UndoWords::bringBack },
    UndoRow { "do it again", UndoWords::bringBack },
    // Both at once: neither, the words go on to the model.
    UndoRow { "undo the redo", UndoWords::none },
    UndoRow { "revert, no, do it again", UndoWords::none },
    UndoRow { "more reverb", UndoWords::none },
    UndoRow { "", UndoWords::none }),
    [] (const auto& info) { return std::to_string (info.index); });

//==============================================================================
struct QuestionRow
{
    const char* words;
    bool question;
};

class QuestionWords : public ::testing::TestWithParam<QuestionRow> {};

TEST_P (QuestionWords, AreFoundAnywhereOrAtTheVeryStart)
{
    EXPECT_EQ (isQuestion (GetParam().words), GetParam().question) << GetParam().words;
}

INSTANTIATE_TEST_SUITE_P (Rows, QuestionWords, ::testing::Values (
    QuestionRow { "Should I add reverb", true },
    QuestionRow { "should the vocal be louder", true },
    QuestionRow { "what should we do", true },
    QuestionRow { "do you think it is muddy", true },
    QuestionRow { "what is your opinion", true },
    QuestionRow { "would you brighten it", true },
    QuestionRow { "is it better wider", true },
    QuestionRow { "do I need a de-esser", true },
    QuestionRow { "is it too loud", true },
    QuestionRow { "Does it need air", true },
    // The starts-with tests see leading blanks.
    QuestionRow { " is it too loud", false },
    QuestionRow { " does it need air", false },
    QuestionRow { "  Should the bass drop", false },
    QuestionRow { "make it brighter", false },
    QuestionRow { "this is it ", false }),
    [] (const auto& info) { return std::to_string (info.index); });

//==============================================================================
ContextFacts exampleFacts()
{
    ContextFacts f;
    f.breathsEased = 0;
    f.macros = { 0.50f, 0.42f, 0.61f, 0.50f, 0.30f, 0.50f };
    f.outDb = -14.2f;
    f.peakDb = -3.1f;
    f.compGrDb = 2.5f;
    f.ears = "no steady buzz measured on this track";
    return f;
}

TEST (ContextLine, ReadsAsTheLineWrittenOutByHand)
{
    EXPECT_EQ (contextLine (exampleFacts()),
               "Breaths eased so far: 0. Warmth 50%, Brightness 42%, Punch 61%, Width 50%, Depth 30%, Vocal 50%. "
               "METER: out -14.2 dB, peak -3.1 dB, comp GR 2.5 dB. EARS: no steady buzz measured on this track");
}

TEST (ContextLine, WritesAQuestionMarkForAMissingControlAndCutsPercents)
{
    auto f = exampleFacts();
    f.breathsEased = 7;
    f.macros[1].reset();
    f.macros[2] = 0.999f;    // cut, not rounded
    f.macros[3] = 0.29f;     // 28.99999 in float arithmetic: still 29
    f.macros[5].reset();
    EXPECT_EQ (contextLine (f),
               "Breaths eased so far: 7. Warmth 50%, Brightness ?, Punch 99%, Width 29%, Depth 30%, Vocal ?. "
               "METER: out -14.2 dB, peak -3.1 dB, comp GR 2.5 dB. EARS: no steady buzz measured on this track");
}

TEST (ContextLine, NamesTheTargetOnlyOnceTheLoudnessHasSettled)
{
    auto f = exampleFacts();
    f.targetDb = -16.04f;
    f.loudnessSettled = false;
    EXPECT_FALSE (contextLine (f).contains ("target"));
    f.loudnessSettled = true;
    EXPECT_TRUE (contextLine (f).contains ("METER: out -14.2 dB, target -16.0 dB, peak -3.1 dB"));
    f.targetDb = -999.0f;    // no target for this instrument
    EXPECT_FALSE (contextLine (f).contains ("target"));
    f.outDb = std::nanf ("");
    EXPECT_TRUE (contextLine (f).contains ("out -120.0 dB"));
}

//==============================================================================
struct ReplyRow
{
    bool ok, question, replyEmpty;
    int moves;
    ReplyAction expected;
};

class ReplyTable : public ::testing::TestWithParam<ReplyRow> {};

TEST_P (ReplyTable, DecidesWhatTheAnswerDoes)
{
    const auto& r = GetParam();
    EXPECT_EQ (replyActionFor (r.ok, r.question, r.replyEmpty, r.moves), r.expected);
}

INSTANTIATE_TEST_SUITE_P (EightRows, ReplyTable, ::testing::Values (
    ReplyRow { true, true, false, 2, ReplyAction::showAndSpeak },
    ReplyRow { true, true, true, 1, ReplyAction::wouldDoIt },
    ReplyRow { true, true, true, 0, ReplyAction::yourCall },
    ReplyRow { true, false, false, 3, ReplyAction::applyMoves },
    ReplyRow { true, false, true, 2, ReplyAction::applyMoves },
    ReplyRow { true, false, true, 0, ReplyAction::keywordFallback },
    ReplyRow { true, false, false, 0, ReplyAction::showAndSpeak },
    ReplyRow { false, true, false, 0, ReplyAction::yourCallNoAnswer },
    ReplyRow { false, false, false, 0, ReplyAction::keywordFallback }),
    [] (const auto& info) { return std::to_string (info.index); });

//==============================================================================
struct RelativeRow
{
    float start;
    const char* direction;
    const char* amount;
    float expected;
};

class RelativeMoves : public ::testing::TestWithParam<RelativeRow> {};

TEST_P (RelativeMoves, StepAndStayInRange)
{
    const auto& r = GetParam();
    EXPECT_NEAR (relativeTarget (r.start, r.direction, r.amount), r.expected, 1.0e-6f);
}

INSTANTIATE_TEST_SUITE_P (Rows, RelativeMoves, ::testing::Values (
    RelativeRow { 0.5f, "up", "small", 0.57f },
    RelativeRow { 0.5f, "up", "medium", 0.64f },
    RelativeRow { 0.5f, "up", "large", 0.75f },
    RelativeRow { 0.5f, "down", "small", 0.43f },
    RelativeRow { 0.5f, "sideways", "whatever", 0.36f },   // not "up": down, by the middle step
    RelativeRow { 0.1f, "down", "large", 0.0f },            // not below 0
    RelativeRow { 0.95f, "up", "medium", 1.0f }),
    [] (const auto& info) { return std::to_string (info.index); });

//==============================================================================
struct AbsoluteRow
{
    const char* name;
    const char* id;
    float value, start, end;
    bool choice;
    float expected;
};

class AbsoluteMoves : public ::testing::TestWithParam<AbsoluteRow> {};

TEST_P (AbsoluteMoves, LandWhereTheModelWasTaughtTheyLand)
{
    const auto& r = GetParam();
    const juce::NormalisableRange<float> range (r.start, r.end, r.choice ? 1.0f : 0.0f);
    EXPECT_NEAR (absoluteTarget (r.id, r.value, range, r.choice), r.expected, 1.0e-5f);
}

INSTANTIATE_TEST_SUITE_P (Rows, AbsoluteMoves, ::testing::Values (
    AbsoluteRow { "choice 2.5 selects 2", "fxFutzSection", 2.5f, 0.0f, 4.0f, true, 2.0f / 4.0f },
    AbsoluteRow { "choice 3.5 selects 4", "fxFutzSection", 3.5f, 0.0f, 4.0f, true, 4.0f / 4.0f },
    AbsoluteRow { "choice 1.4 selects 1", "busMode", 1.4f, 0.0f, 4.0f, true, 1.0f / 4.0f },
    AbsoluteRow { "choice beyond the list", "busMode", 9.0f, 0.0f, 4.0f, true, 1.0f },
    AbsoluteRow { "pan as taught 0 to 1", "trimPan", 0.25f, -100.0f, 100.0f, false, 0.25f },
    AbsoluteRow { "pan out of range", "trimPan", 1.7f, -100.0f, 100.0f, false, 1.0f },
    AbsoluteRow { "delay in its own units", "trimDelay", 35.0f, 0.0f, 100.0f, false, 0.35f },
    AbsoluteRow { "frequency in Hz clamped", "ixoEqFreq", 20000.0f, 60.0f, 16000.0f, false, 1.0f },
    AbsoluteRow { "gain in dB", "ixoEqGain", -4.5f, -9.0f, 9.0f, false, 0.25f },
    AbsoluteRow { "gain below its range", "ixoEqGain", -12.0f, -9.0f, 9.0f, false, 0.0f }),
    [] (const auto& info) { return qvtest::caseName (info.param.name); });

TEST (RoundHalfToEven, SendsHalvesToTheEvenNeighbour)
{
    const std::pair<float, int> rows[] = { { 0.5f, 0 }, { 1.5f, 2 }, { 2.5f, 2 }, { 3.5f, 4 }, { -0.5f, 0 },
                                           { -1.5f, -2 }, { 2.4999f, 2 }, { 2.5001f, 3 } };
    for (const auto& [v, n] : rows)
        EXPECT_EQ (roundHalfToEven (v), n) << v;
}

//==============================================================================
TEST (MoveLabels, NameEachMoveAsTheUserKnowsIt)
{
    EXPECT_EQ (moveLabel ("outTrim", false, "up"), "level up");
    EXPECT_EQ (moveLabel ("macWarmth", false, "down"), "warmth/lows down");
    EXPECT_EQ (moveLabel ("trimPan", true, "up"), "pan");
    EXPECT_EQ (moveLabel ("riderAmt", false, "sideways"), "level ride down");
    EXPECT_EQ (moveLabel ("ixoEqFreq", true, ""), "ixoEqFreq");
    const char* ids[] = { "outTrim", "macWarmth", "macBright", "macPunch", "macWidth", "macDepth", "macVocal", "trimPan",
                          "trimVerb", "trimDelay", "cleanAmt", "gateAmt", "deEssAmt", "doublerAmt", "transientAmt", "satAmt", "riderAmt" };
    const char* names[] = { "level", "warmth/lows", "brightness", "punch", "width", "depth", "vocal level", "pan", "reverb send",
                            "delay send", "clean-up", "gate", "de-ess", "doubler", "attack", "saturation", "level ride" };
    for (size_t i = 0; i < std::size (ids); ++i)
        EXPECT_EQ (friendlyName (ids[i]), names[i]);

    EXPECT_EQ (appliedReplyText ("Brighter now", { "brightness up", "pan" }), "Ixo: Brighter now  [brightness up, pan]");
    EXPECT_EQ (appliedReplyText ("Done", {}), "Ixo: Done");
}

} // namespace
