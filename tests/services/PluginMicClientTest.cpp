// The persona's reply reader against what a model or a relay may send (moves with missing,
// wrong or hostile fields, fences cut short, replies deep or huge), the requests as the service
// receives them, and the prompts' reach block.
#include "services/IxoReach.h"
#include "services/PluginMicClient.h"

#include "support/ModelReplies.h"
#include "support/Subprocess.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <set>
#include <thread>

using Move = PluginMicClient::Move;
using Result = PluginMicClient::Result;

namespace
{
    /** Reads a reply whose text is `answer`; the moves, or none when it was refused. */
    Result readAnswer (const std::string& answer, bool* accepted = nullptr, juce::String* error = nullptr)
    {
        // Both out pointers may be null, so a caller asks just for what it checks. The result
        // comes back whether or not the reply was accepted, so a test that needs to tell "refused"
        // from "accepted with no moves" has to pass `accepted`.
        Result r;
        juce::String e;
        const bool ok = PluginMicClient::parseReply (qvtest::messagesReply (answer), r, e);
        if (accepted != nullptr)
            *accepted = ok;
        if (error != nullptr)
            *error = e;
        return r;
    }

    // Splits at each "\n" and keeps empty pieces: "a\nb\n" gives "a", "b" and "". An empty text
    // gives one empty line, so the result is never empty and front() and back() may be used on it.
    std::vector<std::string> linesOf (const std::string& text)
    {
        std::vector<std::string> lines;
        std::size_t start = 0;
        // `nl` is set in the condition and used again in the step, so `start` moves past the break
        // only after the line has been cut out.
        for (std::size_t nl; (nl = text.find ('\n', start)) != std::string::npos; start = nl + 1)
            lines.push_back (text.substr (start, nl - start));
        // What follows the last break, pushed even when empty. The reach block test relies on this
        // to see that the block ends with a line break.
        lines.push_back (text.substr (start));
        return lines;
    }
}

//==============================================================================
// One move at a time: what is kept, and how.
struct MoveCase
{
    // Becomes the end of the test's name, so it must be unique in its table and made of letters,
    // digits and underscores, which is all GoogleTest accepts there.
    const char* name;
    // Raw JSON pasted between the brackets of the array, so a row may also hold something that is
    // no object, or an object with a name given twice.
    const char* move;        // one element of "moves"
    // When false, the test stops after seeing that no move came through, and the fields below are
    // not compared.
    bool kept;
    bool absolute;
    // 0.5 is what a relative move is expected to carry, whatever "value" or "amount" the reply
    // gave with it.
    float value;
    // Text even where the reply sent a number: 12 is expected as "12". Empty when the move names
    // no track.
    const char* track;
    const char* direction;
};

// A row for a move that must not reach the caller. The zero and the empty strings only fill the
// fields; they are no expectation.
MoveCase dropped (const char* name, const char* move)
{
    return { name, move, false, false, 0.0f, "", "" };
}

class ReplyMoves : public ::testing::TestWithParam<MoveCase> {};

// A bad move costs only itself: the reply around it must still be accepted, which is why
// acceptance is asserted in the rows that drop the move too.
TEST_P (ReplyMoves, AreCheckedBeforeTheCallerSeesThem)
{
    const auto& c = GetParam();
    bool accepted = false;
    const auto r = readAnswer (std::string (R"({"advice":"ok","moves":[)") + c.move + "]}", &accepted);
    ASSERT_TRUE (accepted);
    // Asserted, not just expected, because moves[0] is read below and must exist.
    ASSERT_EQ (r.moves.size(), c.kept ? 1 : 0);
    if (! c.kept)
        return;
    const auto& m = r.moves[0];
    EXPECT_FALSE (m.param.isEmpty());
    EXPECT_EQ (m.absolute, c.absolute);
    // Compared as floats with a tolerance of a few units in the last place, since 0.3 in JSON is
    // read as a double and then narrowed.
    EXPECT_FLOAT_EQ (m.value, c.value);
    // The largest float is about 3.4e38, so 3.5e38 is a fine double that does not fit. Such rows
    // expect the move to be dropped; this line guards that no kept move carries an infinity or a
    // NaN.
    EXPECT_TRUE (std::isfinite (m.value));
    EXPECT_EQ (m.track, c.track);
    EXPECT_EQ (m.direction, c.direction);
}

// "value" matters only in an absolute move: "junk" beside a direction leaves the move at 0.5,
// while "loud" with "absolute" true drops it. A missing or null value reads as 0, and 1e-320, too
// small for a float, becomes 0 and is kept. A bad direction is merely emptied, but a bad track
// drops the move, because without its track the move would land somewhere else than asked.
INSTANTIATE_TEST_SUITE_P (Fields, ReplyMoves, ::testing::Values (
    MoveCase { "relative", R"({"param":"macBright","direction":"up","amount":"small"})", true, false, 0.5f, "", "up" },
    dropped ("noParam", R"({"direction":"up","amount":"small"})"),
    dropped ("emptyParam", R"({"param":"","direction":"up"})"),
    dropped ("paramNotText", R"({"param":7,"direction":"up"})"),
    MoveCase { "paddedParam", R"({"param":" macBright ","direction":"down"})", true, false, 0.5f, "", "down" },
    // Parameters the prompts never teach: a real one that must not be moved, and names that
    // are no parameter at all.
    dropped ("untaughtRealParam", R"({"param":"mode","absolute":true,"value":1})"),
    dropped ("unknownParam", R"({"param":"volumeKnob","direction":"up"})"),
    dropped ("paramWithNul", R"({"param":"macBright\u0000x","direction":"up"})"),
    dropped ("paramOtherCase", R"({"param":"MACBRIGHT","direction":"up"})"),
    MoveCase { "absoluteWithoutValue", R"({"param":"trimPan","absolute":true})", true, true, 0.0f, "", "" },
    MoveCase { "absoluteNullValue", R"({"param":"trimPan","absolute":true,"value":null})", true, true, 0.0f, "", "" },
    MoveCase { "absoluteValue", R"({"param":"trimPan","absolute":true,"value":0.25})", true, true, 0.25f, "", "" },
    MoveCase { "noAbsoluteKeepsHalf", R"({"param":"trimPan","value":0.9})", true, false, 0.5f, "", "" },
    MoveCase { "absoluteFalse", R"({"param":"trimPan","absolute":false,"value":0.9})", true, false, 0.5f, "", "" },
    MoveCase { "absoluteAsText", R"({"param":"trimPan","absolute":"true","value":0.75})", true, true, 0.75f, "", "" },
    MoveCase { "absoluteAsOne", R"({"param":"trimPan","absolute":1,"value":1})", true, true, 1.0f, "", "" },
    MoveCase { "switchAsTrue", R"({"param":"deHum","absolute":true,"value":true})", true, true, 1.0f, "", "" },
    MoveCase { "valueAsNumberText", R"({"param":"ixoEqFreq","absolute":true,"value":"300"})", true, true, 300.0f, "", "" },
    dropped ("valueAsWord", R"({"param":"ixoEqFreq","absolute":true,"value":"loud"})"),
    dropped ("valueAsCommaDecimal", R"({"param":"trimPan","absolute":true,"value":"0,5"})"),
    dropped ("valueBeyondFloat", R"({"param":"outTrim","absolute":true,"value":1e300})"),
    dropped ("valueJustBeyondFloat", R"({"param":"outTrim","absolute":true,"value":3.5e38})"),
    dropped ("valueTextBeyondFloat", R"({"param":"outTrim","absolute":true,"value":"-1e39"})"),
    MoveCase { "valueNegative", R"({"param":"outTrim","absolute":true,"value":-3.5})", true, true, -3.5f, "", "" },
    MoveCase { "valueTiny", R"({"param":"outTrim","absolute":true,"value":1e-320})", true, true, 0.0f, "", "" },
    dropped ("valueObject", R"({"param":"outTrim","absolute":true,"value":{"db":3}})"),
    dropped ("valueArray", R"({"param":"outTrim","absolute":true,"value":[3]})"),
    MoveCase { "valueIgnoredWhenRelative", R"({"param":"outTrim","direction":"up","value":"junk"})", true, false, 0.5f, "", "up" },
    MoveCase { "paddedTrack", R"({"track":" 3 ","param":"trimVerb","direction":"up"})", true, false, 0.5f, "3", "up" },
    MoveCase { "trackAsNumber", R"({"track":12,"param":"trimVerb","direction":"up"})", true, false, 0.5f, "12", "up" },
    dropped ("trackWord", R"({"track":"three","param":"trimVerb","direction":"up"})"),
    dropped ("trackNegative", R"({"track":-1,"param":"trimVerb","direction":"up"})"),
    dropped ("trackFraction", R"({"track":2.5,"param":"trimVerb","direction":"up"})"),
    dropped ("trackExponent", R"({"track":"1e3","param":"trimVerb","direction":"up"})"),
    dropped ("trackHuge", R"({"track":"12345678901","param":"trimVerb","direction":"up"})"),
    dropped ("trackObject", R"({"track":{"n":1},"param":"trimVerb","direction":"up"})"),
    MoveCase { "directionNotText", R"({"param":"macBright","direction":1,"amount":"large"})", true, false, 0.5f, "", "" },
    dropped ("notAnObject", R"("macBright")"),
    dropped ("nestedInAnArray", R"([{"param":"macBright","direction":"up"}])"),
    // A name given twice counts as the library reads it: the last value.
    MoveCase { "paramTwiceLastWins", R"({"param":"mode","param":"macBright","direction":"up"})", true, false, 0.5f, "", "up" },
    dropped ("paramTwiceLastNotText", R"({"param":"macBright","param":["macBright"],"direction":"up"})"),
    MoveCase { "absoluteTwiceLastWins", R"({"param":"trimPan","absolute":true,"value":0.3,"absolute":false})", true, false, 0.5f, "", "" },
    MoveCase { "valueTwiceLastWins", R"({"param":"trimPan","absolute":true,"value":"x","value":0.3})", true, true, 0.3f, "", "" },
    dropped ("valueTwiceLastBeyondFloat", R"({"param":"trimPan","absolute":true,"value":0.3,"value":1e300})"),
    MoveCase { "trackTwiceLastWins", R"({"track":"x","param":"trimVerb","track":"4","direction":"up"})", true, false, 0.5f, "4", "up" },
    MoveCase { "directionTwiceLastNotText", R"({"param":"macBright","direction":"up","direction":{"up":1}})", true, false, 0.5f, "", "" },
    // Fields inside a field's value are not the move's own.
    dropped ("paramInsideAnotherField", R"({"extra":{"param":"macBright"},"direction":"up"})"),
    MoveCase { "deepValueInAnUnknownField", R"({"param":"macBright","extra":[[{"absolute":true,"value":9}]],"direction":"up"})",
               true, false, 0.5f, "", "up" },
    MoveCase { "fieldsInAnyOrder", R"({"value":0.75,"track":"2","absolute":true,"param":"trimPan"})", true, true, 0.75f, "2", "" }),
    [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
// Whole replies: what is refused, with which message, and that nothing crashes or hangs.
struct PersonaReplyCase
{
    // Used as the test's name, under the same limits as in the table above.
    const char* name;
    // The whole reply as received, not just the model's text. A std::string because rows build it
    // at run time and some are very long.
    std::string reply;
    bool ok;
    // The exact message for the user, or "" when the reply is accepted: success must leave the
    // error empty.
    const char* error;
    // Moves left after the checks, not moves sent: "moveElementsOfEveryKind" sends six elements
    // and expects one. Rows that are refused expect 0.
    int moves;
    const char* advice;
};

class PersonaReplies : public ::testing::TestWithParam<PersonaReplyCase> {};

// Each row starts from a fresh result and error, so whatever is found in them afterwards was put
// there by this one call.
TEST_P (PersonaReplies, AreReadOrRefusedWithTheirMessage)
{
    const auto& c = GetParam();
    Result r;
    juce::String error;
    EXPECT_EQ (PluginMicClient::parseReply (c.reply, r, error), c.ok) << error;
    EXPECT_EQ (error, juce::String::fromUTF8 (c.error));
    // Checked for refused replies as well: a refusal must not leave moves behind that a caller
    // could apply.
    EXPECT_EQ (r.moves.size(), c.moves);
    // The advice of a refused reply is not compared, so rows that are refused leave it "".
    if (c.ok) {
        EXPECT_EQ (r.advice, juce::String::fromUTF8 (c.advice));
    }
}

namespace
{
    // The blanks and the line break around the advice are part of the check: rows using this
    // answer expect "Warmer now", trimmed. The "\n" stays two characters in the raw literal and is
    // a line break only once the JSON is read.
    const std::string kOneMove = R"({"moves":[{"param":"macWarmth","direction":"up","amount":"medium"}],"advice":"  Warmer now \n"})";
    // One text element of a reply's "content". nlohmann reads a list of pairs that each start with
    // a string as an object, so this gives {"type":"text","text":...}.
    nlohmann::json text (const std::string& t) { return { { "type", "text" }, { "text", t } }; }
    // Balanced, so it is well-formed JSON at any depth. 100,000 levels make 200,000 characters,
    // far below the 1,048,576 that the row about the cap goes beyond.
    std::string deep (int n) { return std::string ((size_t) n, '[') + std::string ((size_t) n, ']'); }
}

// The message tells how far reading got. kUnexpected: the reply itself is no JSON object. kEmpty:
// "content" is missing, empty or no array. kNoText: no element has the type "text". kNonJson: a
// text was found but holds no JSON object. The last text element counts, so a closing "done!"
// spoils a good answer before it. A number such as 1e400, beyond a double, refuses the whole
// answer, whereas 1e300 in the move table costs only its own move.
INSTANTIATE_TEST_SUITE_P (Texts, PersonaReplies, ::testing::Values (
    PersonaReplyCase { "plain", qvtest::messagesReply (kOneMove), true, "", 1, "Warmer now" },
    PersonaReplyCase { "fencedWithLanguage", qvtest::messagesReply ("```json\n" + kOneMove + "\n```"), true, "", 1, "Warmer now" },
    PersonaReplyCase { "fencedBare", qvtest::messagesReply ("```\n" + kOneMove + "\n```"), true, "", 1, "Warmer now" },
    // A fence with no closing backticks, or no line break: read without cutting out of range.
    PersonaReplyCase { "fenceNeverClosed", qvtest::messagesReply ("```json\n" + kOneMove), true, "", 1, "Warmer now" },
    PersonaReplyCase { "fenceOnOneLine", qvtest::messagesReply ("```" + kOneMove + "```"), true, "", 1, "Warmer now" },
    PersonaReplyCase { "fenceOnly", qvtest::messagesReply ("```"), false, PluginMicClient::kNonJson, 0, "" },
    PersonaReplyCase { "fenceAndWord", qvtest::messagesReply ("```json"), false, PluginMicClient::kNonJson, 0, "" },
    PersonaReplyCase { "laterTextWins", qvtest::messagesReplyWithContent ({ text ("thinking..."), text (kOneMove) }), true, "", 1, "Warmer now" },
    PersonaReplyCase { "laterTextNotJson", qvtest::messagesReplyWithContent ({ text (kOneMove), text ("done!") }), false,
                PluginMicClient::kNonJson, 0, "" },
    PersonaReplyCase { "textNotAString", qvtest::messagesReplyWithContent ({ { { "type", "text" }, { "text", 5 } } }), false,
                PluginMicClient::kNonJson, 0, "" },
    PersonaReplyCase { "noAdvice", qvtest::messagesReply (R"({"moves":[]})"), true, "", 0, "" },
    PersonaReplyCase { "adviceNotText", qvtest::messagesReply (R"({"moves":[],"advice":["a"]})"), true, "", 0, "" },
    PersonaReplyCase { "movesNotArray", qvtest::messagesReply (R"({"moves":{"param":"macBright"},"advice":"hm"})"), true, "", 0, "hm" },
    PersonaReplyCase { "answerIsArray", qvtest::messagesReply ("[" + kOneMove + "]"), false, PluginMicClient::kNonJson, 0, "" },
    PersonaReplyCase { "answerDeep", qvtest::messagesReply ("{\"moves\":" + deep (100000) + "}"), false, PluginMicClient::kNonJson, 0, "" },
    PersonaReplyCase { "answerBeyondDouble", qvtest::messagesReply (R"({"moves":[{"param":"trimPan","absolute":true,"value":1e400}]})"),
                false, PluginMicClient::kNonJson, 0, "" },
    PersonaReplyCase { "replyDeep", deep (100000), false, PluginMicClient::kUnexpected, 0, "" },
    PersonaReplyCase { "replyPastTheCap", std::string ((1u << 20) + 1, ' '), false, PluginMicClient::kUnexpected, 0, "" },
    PersonaReplyCase { "replyNotJson", "<html>", false, PluginMicClient::kUnexpected, 0, "" },
    PersonaReplyCase { "replyEmpty", "", false, PluginMicClient::kUnexpected, 0, "" },
    PersonaReplyCase { "replyArray", "[]", false, PluginMicClient::kUnexpected, 0, "" },
    PersonaReplyCase { "noContent", R"({"id":"x"})", false, PluginMicClient::kEmpty, 0, "" },
    PersonaReplyCase { "contentNotArray", R"({"content":"hi"})", false, PluginMicClient::kEmpty, 0, "" },
    PersonaReplyCase { "contentEmpty", R"({"content":[]})", false, PluginMicClient::kEmpty, 0, "" },
    PersonaReplyCase { "noTextElement", R"({"content":[{"type":"image"},7,"text"]})", false, PluginMicClient::kNoText, 0, "" },
    // Names given twice, and names inside other values, as the library reads them.
    PersonaReplyCase { "movesTwiceLastWins", qvtest::messagesReply (R"({"moves":[{"param":"macBright"}],"advice":"a","moves":[]})"),
                true, "", 0, "a" },
    PersonaReplyCase { "adviceTwiceLastWins", qvtest::messagesReply (R"({"advice":"first","moves":[],"advice":" second "})"),
                true, "", 0, "second" },
    PersonaReplyCase { "movesInsideAnotherMember", qvtest::messagesReply (R"({"plan":{"moves":[{"param":"macBright"}]},"advice":"x"})"),
                true, "", 0, "x" },
    PersonaReplyCase { "moveElementsOfEveryKind",
                qvtest::messagesReply (R"({"moves":[7,null,"macBright",[{"param":"macBright"}],{"param":"macWidth"},true],"advice":"w"})"),
                true, "", 1, "w" },
    PersonaReplyCase { "contentTwiceLastWins",
                R"({"content":[{"type":"text","text":"{\"advice\":\"one\"}"}],"content":[{"type":"text","text":"{\"advice\":\"two\"}"}]})",
                true, "", 0, "two" },
    PersonaReplyCase { "contentTwiceLastEmpty", R"({"content":[{"type":"text","text":"{\"advice\":\"one\"}"}],"content":[]})",
                false, PluginMicClient::kEmpty, 0, "" },
    PersonaReplyCase { "typeTwiceLastWins", R"({"content":[{"type":"text","text":"{\"advice\":\"one\"}","type":"image"}]})",
                false, PluginMicClient::kNoText, 0, "" },
    PersonaReplyCase { "textBeforeType", R"({"content":[{"text":"{\"advice\":\"t\"}","type":"text"}]})", true, "", 0, "t" },
    PersonaReplyCase { "textInsideAnotherElement",
                R"({"content":[{"type":"tool_use","input":{"type":"text","text":"{\"advice\":\"no\"}"}},{"type":"text","text":"{\"advice\":\"yes\"}"}]})",
                true, "", 0, "yes" },
    PersonaReplyCase { "contentInsideAnotherMember", R"({"meta":{"content":[{"type":"text","text":"{}"}]}})", false, PluginMicClient::kEmpty, 0, "" },
    PersonaReplyCase { "textIsAnObject", R"({"content":[{"type":"text","text":{"advice":"x"}}]})", false, PluginMicClient::kNonJson, 0, "" },
    PersonaReplyCase { "replyWithAByteOrderMark", "\xef\xbb\xbf" + qvtest::messagesReply (kOneMove), true, "", 1, "Warmer now" },
    PersonaReplyCase { "replyNotUtf8", std::string (R"({"content":[{"type":"text","text":"{\"advice\":\"caf)") + "\xe9" + R"(\"}"}]})", false,
                PluginMicClient::kUnexpected, 0, "" },
    PersonaReplyCase { "replyWithTextAfterIt", qvtest::messagesReply (kOneMove) + " {}", false, PluginMicClient::kUnexpected, 0, "" },
    PersonaReplyCase { "replyCutShort", qvtest::messagesReply (kOneMove).substr (0, 60), false, PluginMicClient::kUnexpected, 0, "" }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (ReplyReading, AReplyOfAMegabyteOfMovesIsReadWhole)
{
    // The largest reply the HTTP client lets through, all of it moves: read, every move checked.
    std::string answer = qvtest::manyMovesAnswer (1);
    // Kept in step with `answer`: both loops assign the new count inside the call that builds the
    // answer from it, and the last check compares against it.
    int count = 1;
    // The size is measured on the wrapped reply, not on the answer, because wrapping adds bytes
    // and escapes the quotes. Doubling gets near the megabyte in few rounds and usually
    // overshoots.
    while (qvtest::messagesReply (answer).size() < (1u << 20) - 200)
        answer = qvtest::manyMovesAnswer (count *= 2);
    // Takes a sixteenth off per round until the reply is under the cap: 16384 moves become 15360,
    // then 14400. Integer division rounds down, so the count shrinks each time and the loop ends.
    while (qvtest::messagesReply (answer).size() >= (1u << 20))
        answer = qvtest::manyMovesAnswer (count = count * 15 / 16);
    Result r;
    juce::String error;
    ASSERT_TRUE (PluginMicClient::parseReply (qvtest::messagesReply (answer), r, error)) << error;
    // An exact count: a reader that stopped early, or dropped one good move among thousands, fails
    // here.
    EXPECT_EQ (r.moves.size(), count);
    // The last move must have its fields filled in, so the end of the reply was really read and
    // not just counted.
    EXPECT_TRUE (r.moves.getLast().absolute || r.moves.getLast().direction == "up");
}

//==============================================================================
struct RosterCase
{
    const char* name;
    // One track per line, as "number. name - type". The number at the start of the line is what a
    // move's track is held against.
    const char* listing;
    std::vector<const char*> tracks;   // of the moves sent
    // The tracks left, in the order sent and spelled as sent: "01" stays "01" though it matches
    // track 1.
    std::vector<const char*> kept;
};

class RosterMoves : public ::testing::TestWithParam<RosterCase> {};

TEST_P (RosterMoves, OnlyTracksOfTheRosterAreMoved)
{
    const auto& c = GetParam();
    Result r;
    // The moves differ only in their track, so nothing else can decide which of them stay.
    for (const auto* t : c.tracks)
        r.moves.add ({ "macBright", "up", "small", false, 0.5f, t });
    // Works on the result in place. It comes after parseReply, which can check that a track is a
    // number but knows no roster.
    PluginMicClient::keepRosterMoves (r, c.listing);
    std::vector<std::string> kept;
    for (const auto& m : r.moves)
        kept.push_back (m.track.toStdString());
    // Comparing the vectors covers order and repeats as well: two moves for track 2 must both
    // survive.
    EXPECT_EQ (kept, std::vector<std::string> (c.kept.begin(), c.kept.end()));
}

// In a session a move without a track is dropped, although the reply reader lets it through. In
// "1. Take 7. Lead" the 7 belongs to the name, so track 7 is not in the roster. With an empty
// roster nothing is kept.
INSTANTIATE_TEST_SUITE_P (Listings, RosterMoves, ::testing::Values (
    RosterCase { "inRoster", "1. Kick - kick\n2. Lead - lead vocals\n", { "1", "2", "2" }, { "1", "2", "2" } },
    RosterCase { "beyondRoster", "1. Kick - kick\n2. Lead - lead vocals\n", { "0", "3", "2" }, { "2" } },
    RosterCase { "leadingZeros", "1. Kick - kick\n", { "01" }, { "01" } },
    RosterCase { "noTrack", "1. Kick - kick\n", { "" }, {} },
    RosterCase { "numberInsideAName", "1. Take 7. Lead - vocals\n", { "7" }, {} },
    RosterCase { "windowsLineEnds", "1. A - kick\r\n2. B - bass\r\n", { "2" }, { "2" } },
    RosterCase { "emptyRoster", "", { "1" }, {} }),
    [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
// The requests as the service receives them, parsed back.
namespace
{
    using qvtest::readRequestBody;
}

struct TrackBodyCase
{
    const char* name;
    const char* said;
    // When empty, the message says "Track type: unknown".
    const char* trackType;
    // When empty, the whole "Current values" line is left out, not sent blank.
    const char* values;
    // Chooses the Mode line, which tells the model whether its moves are applied or it only
    // advises.
    bool pro;
    // The full user message, compared byte for byte, so any change to the wording or line breaks
    // in buildBody has to be made here too.
    const char* user;
};

class TrackBodies : public ::testing::TestWithParam<TrackBodyCase> {};

TEST_P (TrackBodies, CarryTheTrackAndTheWordsLineByLine)
{
    const auto& c = GetParam();
    // The body is built and then parsed back, so the checks see what the service would read, with
    // the JSON escapes undone. That is why the row with quotes expects plain quotes inside the
    // quoted words.
    const auto body = readRequestBody (PluginMicClient::buildBody (juce::String::fromUTF8 (c.said), c.trackType,
                                                            juce::String::fromUTF8 (c.values), c.pro));
    EXPECT_EQ (body.model, "claude-haiku-4-5");
    // Half of what the session request allows, which is 1024.
    EXPECT_EQ (body.maxTokens, 512);
    EXPECT_EQ (body.system, PluginMicClient::systemPrompt());
    EXPECT_EQ (body.user, c.user);
}

// The words are trimmed at both ends, "  more air please " becoming "more air please", while line
// breaks and quotes inside them stay.
INSTANTIATE_TEST_SUITE_P (Texts, TrackBodies, ::testing::Values (
    TrackBodyCase { "proWithValues", "  more air please ", "lead vocals", "macBright=100 outTrim=-1.5dB", true,
                    "Track type: lead vocals\nCurrent values: macBright=100 outTrim=-1.5dB\nMode: Pro (apply moves directly)\n\n"
                    "What the user said: \"more air please\"" },
    TrackBodyCase { "easyWithoutValues", "warmer", "", "", false,
                    "Track type: unknown\nMode: Easy (advice only \xe2\x80\x94 tell the user which knob to turn)\n\n"
                    "What the user said: \"warmer\"" },
    TrackBodyCase { "quotesAndLineBreaks", "say \"hi\"\nthen go", "kick", "", true,
                    "Track type: kick\nMode: Pro (apply moves directly)\n\nWhat the user said: \"say \"hi\"\nthen go\"" }),
    [] (const auto& info) { return std::string (info.param.name); });

// Unlike the track request, the ask goes out with its outer blanks. The listing here has no final
// line break, yet the Mode line must start on a line of its own.
TEST (SessionBodies, CarryTheRosterTheModeAndTheAskUntrimmed)
{
    const juce::String listing = "1. Kick - kick\n2. Lead - lead vocals";
    for (const bool pro : { true, false })
    {
        const auto body = readRequestBody (PluginMicClient::buildSessionBody ("  the drums, wider ", listing, pro));
        EXPECT_EQ (body.model, "claude-haiku-4-5");
        EXPECT_EQ (body.maxTokens, 1024);
        EXPECT_EQ (body.system, PluginMicClient::sessionSystemPrompt());
        EXPECT_EQ (body.user, std::string ("The session:\n1. Kick - kick\n2. Lead - lead vocals\n")
                                  + (pro ? "Mode: PRO (apply the moves)\n" : "Mode: EASY (advise only)\n")
                                  + "The ask: \"  the drums, wider \"");
    }
}

TEST (MicBodies, TextThatIsNotUtf8StillMakesAValidBody)
{
    // A name from a file may hold bytes that are not UTF-8: the body stays JSON.
    const auto odd = juce::String (juce::CharPointer_UTF8 ("Kick \xff\xfe - kick"));
    // The bytes 0xff and 0xfe never occur in UTF-8, and nlohmann's parser throws on them, so this
    // passes only if they do not reach the body raw. An exception thrown while building the body
    // fails the test as well, because that call sits inside the macro.
    EXPECT_NO_THROW (nlohmann::json::parse (PluginMicClient::buildSessionBody ("louder", odd, true)));
}

//==============================================================================
// The reach block as the model reads it.
TEST (ReachBlock, HasOneLinePerControlBetweenItsFixedFirstAndLastLines)
{
    const auto& block = PluginMicClient::fullReachBlock();
    // A copy in lines, cut down below to the control lines alone.
    auto lines = linesOf (block);
    ASSERT_EQ (lines.front(), "");
    ASSERT_EQ (lines[1], "FULL REACH - every remaining control, same move format (param, then what UP or ON does):");
    ASSERT_EQ (lines.back(), "");
    // Drops the blank line, the heading and the empty piece after the last break. The new vector
    // is built in full before it replaces the old one, so reading from `lines` while assigning to
    // it is fine.
    lines = std::vector<std::string> (lines.begin() + 2, lines.end() - 1);
    // One line per control, so adding or removing a control means changing this number. It is
    // asserted because the loop below pairs lines and table rows by index.
    ASSERT_EQ (lines.size(), 63u);
    EXPECT_EQ (lines.front(), "  outTrim - Volume: the track's own fader (absolute dB)");
    EXPECT_EQ (lines.back(), "  autoCorrect - Auto-fix: the tastefulness safety brake (absolute: 1=on, 0=off)");

    // Amounts state their own range: the four that run 0..100 are not told 0..200.
    const std::set<std::string> upTo100 { "trimVerb", "trimDelay", "pitchAmount", "autoTune" };
    for (std::size_t i = 0; i < lines.size(); ++i)
    {
        // Line i must describe row i: the block follows the order of the table.
        const auto& row = tandel::ixoReach[i];
        // rfind with position 0 can match only at the start, so this means "begins with". For the
        // first row the prefix is "  outTrim - Volume: the track's own fader (", and what the
        // bracket holds depends on the kind of control.
        EXPECT_EQ (lines[i].rfind (std::string ("  ") + row.param + " - " + row.label + ": " + row.raises + " (", 0), 0u) << lines[i];
        if (row.kind == tandel::IxoReachKind::amount)
        {
            // The semicolon belongs to the search text, so the range must end there and a longer
            // number cannot match.
            const auto range = upTo100.count (row.param) ? "(amount 0..100;" : "(amount 0..200;";
            EXPECT_NE (lines[i].find (range), std::string::npos) << lines[i];
        }
    }
}

TEST (ReachBlock, BothPromptsEndWithTheSameBlockBuiltOnce)
{
    const auto& block = PluginMicClient::fullReachBlock();
    // The same address from both calls: callers get a reference to one lasting string, not a new
    // one each time.
    EXPECT_EQ (&block, &PluginMicClient::fullReachBlock());
    for (const auto* prompt : { &PluginMicClient::systemPrompt(), &PluginMicClient::sessionSystemPrompt() })
    {
        // Asserted first because the sizes are unsigned: with a prompt shorter than the block, the
        // subtraction below would wrap round to a huge position.
        ASSERT_GT (prompt->size(), block.size());
        EXPECT_EQ (prompt->substr (prompt->size() - block.size()), block);
    }
    // Only the ends are shared; this catches both functions returning the same prompt.
    EXPECT_NE (PluginMicClient::systemPrompt(), PluginMicClient::sessionSystemPrompt());
}

// First use from several threads at once, in a fresh process: one block, built once.
QVTEST_CHILD (reachBlockFirstUseRace)
{
    std::vector<std::thread> threads;
    // Sized before any thread starts, so the vector never moves its storage. Each thread writes
    // just its own element, which needs no lock.
    std::vector<const std::string*> seen (8);
    // Even threads ask for the block itself and odd ones for a prompt that ends with it, so the
    // first use is raced by both ways in. `i` is captured by value because the loop changes it
    // while threads run.
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back ([&seen, i] { seen[i] = i % 2 == 0 ? &PluginMicClient::fullReachBlock() : &PluginMicClient::systemPrompt(); });
    // Joined before `seen` is read: that makes the threads' writes visible here, and a std::thread
    // destroyed while still joinable would end the process.
    for (auto& t : threads)
        t.join();
    const auto& block = PluginMicClient::fullReachBlock();
    for (std::size_t i = 0; i < seen.size(); ++i)
    {
        // Every direct caller must have got the very same object, so the addresses are compared,
        // not the texts.
        if (i % 2 == 0 && seen[i] != &block)
            return 1;
        // The prompt is a different string with its own copy of the block, so here the text at its
        // end is compared. The separate exit code tells which of the two checks failed.
        if (i % 2 == 1 && seen[i]->substr (seen[i]->size() - block.size()) != block)
            return 2;
    }
    return 0;
}

TEST (ReachBlock, FirstUseFromManyThreadsBuildsOneBlock)
{
    // Run in a child because other tests of this process may already have built the block, and
    // then there would be no first use left to race.
    EXPECT_EQ (qvtest::runChild ("reachBlockFirstUseRace"), 0);
}

// Each text is looked for as a substring, so the prompt may change around them, but rewording one
// of these sentences means changing it here as well. The dash is spelled out as its UTF-8 bytes
// and must match exactly.
TEST (Prompts, QuoteTheirFixedTexts)
{
    const auto& track = PluginMicClient::systemPrompt();
    for (const char* fixed : {
             "You are QUORVEN, an intelligent per-track mixing assistant built into a DAW plugin.",
             "Return ONLY raw JSON \xe2\x80\x94 no markdown, no code blocks, no explanation outside the JSON. The exact format:",
             "\"advice\": \"Short plain-English description (max 8 words)\"",
             "Valid params and what they control:",
             "For CHOICE params (busMode, situation, genre, key, fxFutzSection) send the raw index as the absolute value.",
             "Amount guide: small=subtle tweak, medium=noticeable change, large=strong move.",
             "Interpret engineer language naturally:",
             "That's not something I can do now. Future updates may permit me to. Contact support.",
             "If the request is unclear, return an empty moves array and put clarification in advice.",
             "NEVER touch output/makeup/level params not in the list above." })
        EXPECT_NE (track.find (fixed), std::string::npos) << fixed;
    EXPECT_NE (PluginMicClient::sessionSystemPrompt().find (
                   "You are Ixo, QUORVEN's mix engineer, and for THIS request you can see the WHOLE session."),
               std::string::npos);
    EXPECT_NE (PluginMicClient::sessionSystemPrompt().find ("RULES:"), std::string::npos);
}

//==============================================================================
// The keyword columns, as the offline matcher reads them (plain substrings of the lower-cased
// instruction): every control can be named, and no raise phrase hides inside a lower phrase of
// its own row (or the other way round), which would make the row's direction undecidable.
TEST (ReachPhrases, NameEveryControlAndNeverContradictThemselves)
{
    // Splits a comma-separated column, trims each phrase and skips empty ones, so a trailing comma
    // or an empty column adds no phrase. An empty phrase would be found in every instruction.
    const auto split = [] (const char* list)
    {
        std::vector<std::string> out;
        for (const auto& p : juce::StringArray::fromTokens (list, ",", ""))
            if (p.trim().isNotEmpty())
                out.push_back (p.trim().toStdString());
        return out;
    };
    std::set<std::string> params;
    for (const auto& row : tandel::ixoReach)
    {
        // insert() reports false in `second` when the name is already there, so a parameter listed
        // in two rows is caught at the second one.
        EXPECT_TRUE (params.insert (row.param).second) << "twice: " << row.param;
        const auto aliases = split (row.aliases), up = split (row.raisePhrases), down = split (row.lowerPhrases);
        // Only the aliases are required. The raise and lower columns may be empty, and the loops
        // over them then check nothing.
        EXPECT_FALSE (aliases.empty()) << row.param;
        // The instruction is lower-cased before matching and the phrases are not, so a phrase with
        // a capital letter could never be found.
        for (const auto* list : { &aliases, &up, &down })
            for (const auto& p : *list)
                EXPECT_EQ (p, juce::String (p).toLowerCase().toStdString()) << row.param << ": " << p;
        // Each raise phrase is held against each lower phrase of the row, both ways round. With
        // "wide" to raise and "less wide" to lower, for instance, the instruction "less wide"
        // would contain both. Equal phrases fail too, since each contains the other.
        for (const auto& u : up)
            for (const auto& d : down)
                EXPECT_TRUE (d.find (u) == std::string::npos && u.find (d) == std::string::npos)
                    << row.param << ": \"" << u << "\" and \"" << d << "\"";
        // Holds in both directions: an amount row must state its maximum, and a row of any other
        // kind must leave it at 0.
        EXPECT_EQ (row.amountMax != 0, row.kind == tandel::IxoReachKind::amount) << row.param;
    }
}

TEST (TaughtParams, AreTheReachTableAndTheTrackListOnce)
{
    const auto& taught = PluginMicClient::taughtParams();
    const std::set<std::string> unique (taught.begin(), taught.end());
    // A set drops repeats, so equal sizes mean that no name is taught twice, not even one found in
    // both the reach table and the track list.
    EXPECT_EQ (unique.size(), taught.size());
    for (const auto& row : tandel::ixoReach)
        EXPECT_TRUE (PluginMicClient::isTaughtParam (juce::String (row.param))) << row.param;
    for (const auto& id : PluginMicClient::trackPromptParams())
    {
        EXPECT_TRUE (unique.count (id)) << id;
        // The "- " before and the ": " after make the whole name match: an entry that merely
        // starts with this name does not count.
        EXPECT_NE (PluginMicClient::systemPrompt().find ("- " + id + ": "), std::string::npos) << id;
    }
    // A real parameter that the prompts do not offer. The move table relies on the same rule when
    // it expects a move of "mode" to be dropped.
    EXPECT_FALSE (PluginMicClient::isTaughtParam (juce::String ("mode")));
    EXPECT_FALSE (PluginMicClient::isTaughtParam (juce::String ("")));
}
