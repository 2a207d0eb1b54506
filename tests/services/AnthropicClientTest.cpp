// The rulebook writer's reply reader against what a model may send (prose around the book, a
// first text that is not a book, error objects, books the rulebook loader refuses), and its
// requests as the service receives them.
#include "services/AnthropicClient.h"

#include "rules/Rulebook.h"

#include "support/ModelReplies.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace
{
    // One element of a reply's content array. Every inner pair starts with a string, so nlohmann
    // builds an object from the braces and not an array of arrays.
    nlohmann::json text (const std::string& t) { return { { "type", "text" }, { "text", t } }; }
    // The two literals join into one line without a newline, which the layout check in the test
    // below relies on. Braces nest three deep here (book, eq, air_boost), so a reader that stopped
    // at the first closing brace would cut the book short.
    const std::string kBook = R"({"name":"Late Night","engineer":"Late Night","flat_default":true,)"
                              R"("eq":{"max_cut_db":6,"air_boost":{"instruments":["vocals"],"gain_db":-1.5}}})";
}

// A model's raw reply and what the reader must make of it. The error text is looked at only when
// ok is false, so rows that succeed leave it empty.
struct ExtractCase
{
    // Becomes the last part of the test's name, so it must be unique in the table and hold nothing
    // but letters, digits and underscores, as GoogleTest requires.
    const char* name;
    std::string reply;
    bool ok;
    const char* error;
};

class RulebookReplies : public ::testing::TestWithParam<ExtractCase> {};

TEST_P (RulebookReplies, GiveABookTheLoaderTakesOrTheirMessage)
{
    const auto& c = GetParam();
    juce::String json, error;
    // An ASSERT, since the checks below mean nothing once the outcome is the wrong one; the
    // message is streamed to show why a good book was refused.
    ASSERT_EQ (AnthropicClient::extractRulebookJson (c.reply, json, error), c.ok) << error;
    if (! c.ok)
    {
        // The whole message is compared, decoded as UTF-8, so a change of wording fails here too.
        EXPECT_EQ (error, juce::String::fromUTF8 (c.error));
        return;
    }
    // The book alone, in the framework's multi-line layout, the same document as sent, and one
    // the rulebook loader takes.
    EXPECT_TRUE (json.startsWith ("{"));
    // Together with the check on the first character this shows that prose and code fences are
    // gone: in the fenced case backquotes follow the book.
    EXPECT_TRUE (json.endsWith ("}"));
    EXPECT_TRUE (json.containsChar ('\n'));
    // Parsing the result and writing it again must give the same text, so the layout is exactly
    // the one JUCE produces with up to 15 decimal places.
    EXPECT_EQ (json, juce::JSON::toString (juce::JSON::parse (json), false, 15));
    // Compared as documents, because spacing and the order of keys may differ from what was sent
    // while names and values may not.
    EXPECT_EQ (nlohmann::json::parse (json.toStdString()), nlohmann::json::parse (kBook));
    EXPECT_EQ (tandel::Rulebook::fromString (json.toStdString(), "x").name, "Late Night");
}

// The prose cases fit a book cut from the first opening brace to the last closing one. In
// proseAround the last brace belongs to {warm}, so the cut takes in prose and does not parse,
// while anArrayBook merely loses its square brackets and passes. Elements of another type are
// passed over, but the first text decides: firstTextNotABook fails although a book follows. The
// messages tell apart a reply that is no readable JSON object, one without text, and a text
// without a usable book.
INSTANTIATE_TEST_SUITE_P (Replies, RulebookReplies, ::testing::Values (
    ExtractCase { "bookAlone", qvtest::messagesReply (kBook), true, "" },
    ExtractCase { "proseAround", qvtest::messagesReply ("Here is your rulebook:\n\n" + kBook + "\n\nEnjoy the {warm} sound!"), false,
                  AnthropicClient::kNotValid },
    ExtractCase { "proseBeforeAndAfter", qvtest::messagesReply ("Here is your rulebook:\n\n" + kBook + "\n\nEnjoy!"), true, "" },
    ExtractCase { "fenced", qvtest::messagesReply ("```json\n" + kBook + "\n```"), true, "" },
    ExtractCase { "laterTextIgnored", qvtest::messagesReplyWithContent ({ text (kBook), text ("And a note.") }), true, "" },
    ExtractCase { "firstTextNotABook", qvtest::messagesReplyWithContent ({ text ("Let me think."), text (kBook) }), false,
                  AnthropicClient::kNotValid },
    ExtractCase { "firstElementNotText", qvtest::messagesReplyWithContent ({ { { "type", "thinking" }, { "thinking", "{}" } }, text (kBook) }),
                  true, "" },
    ExtractCase { "errorObject", R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})", false,
                  "Claude error: Overloaded" },
    ExtractCase { "errorWithoutMessage", R"({"type":"error","error":"x"})", false, "Claude error: " },
    ExtractCase { "noTextElement", R"({"content":[{"type":"tool_use","input":{}}]})", false, AnthropicClient::kNoRecipe },
    ExtractCase { "noContent", R"({"id":"m"})", false, AnthropicClient::kNoRecipe },
    ExtractCase { "notJson", "<html>", false, AnthropicClient::kUnexpected },
    ExtractCase { "notAnObject", "[1,2]", false, AnthropicClient::kUnexpected },
    ExtractCase { "replyTooDeep", std::string (100000, '[') + std::string (100000, ']'), false, AnthropicClient::kUnexpected },
    ExtractCase { "bookTooDeep", qvtest::messagesReply ("{\"eq\":" + std::string (1000, '[') + std::string (1000, ']') + "}"), false,
                  AnthropicClient::kNotValid },
    ExtractCase { "noBraces", qvtest::messagesReply ("I cannot do that."), false, AnthropicClient::kNotValid },
    ExtractCase { "closingBeforeOpening", qvtest::messagesReply ("} nothing {"), false, AnthropicClient::kNotValid },
    ExtractCase { "anArrayBook", qvtest::messagesReply ("[" + kBook + "]"), true, "" },
    // A book the rulebook loader refuses would only fail when the user saves it.
    ExtractCase { "nameNotText", qvtest::messagesReply (R"({"name":5,"engineer":"x"})"), false, AnthropicClient::kNotValid },
    ExtractCase { "emptyMemberName", qvtest::messagesReply (R"({"name":"a","":1})"), false, AnthropicClient::kNotValid },
    ExtractCase { "numberBeyondDouble", qvtest::messagesReply (R"({"name":"a","gain":{"target_rms_dbfs":1e999}})"), false,
                  AnthropicClient::kNotValid }),
    [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
struct WriterBodyCase
{
    const char* name;
    // Picks both the builder that is called and the system prompt that is expected.
    bool engineer;
    const char* a;   // name or engineer name
    const char* b;   // instructions or words
    const char* c;   // current rulebook or measured numbers
    // The complete user message, blank lines included, as it must stand in the request.
    const char* user;
};

class WriterBodies : public ::testing::TestWithParam<WriterBodyCase> {};

TEST_P (WriterBodies, CarryTheWordsLineByLine)
{
    const auto& c = GetParam();
    // Both builders take three texts in the same positions, so one row layout serves them. The
    // body is read back from its finished form, which also covers the escaping of quotes and
    // newlines.
    const auto body = qvtest::readRequestBody (c.engineer ? AnthropicClient::buildEngineerBody (c.a, c.b, c.c)
                                                          : AnthropicClient::buildRequestBody (c.a, c.b, c.c));
    // Written out rather than taken from the client, so a change of model or token limit there has
    // to be made here as well.
    EXPECT_EQ (body.model, "claude-opus-4-8");
    EXPECT_EQ (body.maxTokens, 8000);
    EXPECT_EQ (body.system, c.engineer ? AnthropicClient::styleCapturePrompt() : AnthropicClient::rulebookWriterPrompt());
    EXPECT_EQ (body.user, c.user);
}

// An empty and a blank current rulebook give the same message, that of a new book; any other text
// turns the request into a change of the book it quotes. For an engineer, a part that is empty is
// left out together with its heading. Words and numbers are trimmed at their ends only: the line
// break between the two measured numbers stays.
INSTANTIATE_TEST_SUITE_P (Texts, WriterBodies, ::testing::Values (
    WriterBodyCase { "newBook", false, "Late Night", "warm vocals", "",
                     "Recipe name (use this as \"name\" and \"engineer\"): Late Night\n\nMy mix instructions:\nwarm vocals" },
    WriterBodyCase { "blankCurrentIsNew", false, "Late Night", "warm vocals", " \n\t ",
                     "Recipe name (use this as \"name\" and \"engineer\"): Late Night\n\nMy mix instructions:\nwarm vocals" },
    WriterBodyCase { "change", false, "Late Night", "drier snare", "{\"name\":\"Late Night\"}",
                     "Recipe name (keep \"name\" and \"engineer\" as): Late Night\n\nHere is my CURRENT rulebook JSON:\n"
                     "{\"name\":\"Late Night\"}\n\nApply ONLY this change and return the FULL updated rulebook, keeping "
                     "everything else exactly the same:\ndrier snare" },
    WriterBodyCase { "engineerWordsOnly", true, "Ana", "  Vocals dry and loud. \n", "",
                     "Engineer name: Ana\n\nHow I mix, in my words:\nVocals dry and loud.\n\nBuild my complete rulebook now." },
    WriterBodyCase { "engineerNumbersOnly", true, "Ana", "", " LUFS -9.1\nwidth 0.7 ",
                     "Engineer name: Ana\n\nMeasured numbers from one of my real mixes (use these to ground the tone, width and "
                     "loudness):\nLUFS -9.1\nwidth 0.7\n\nBuild my complete rulebook now." },
    WriterBodyCase { "engineerBoth", true, "Ana", "KICK: -8 dB", "LUFS -9",
                     "Engineer name: Ana\n\nHow I mix, in my words:\nKICK: -8 dB\n\nMeasured numbers from one of my real mixes "
                     "(use these to ground the tone, width and loudness):\nLUFS -9\n\nBuild my complete rulebook now." }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (WriterPrompts, StateTheKeysTheRulesRead)
{
    const auto& writer = AnthropicClient::rulebookWriterPrompt();
    // Needles without an opening quote also match the end of a longer key. Those with a number pin
    // the value and the single space after the colon.
    for (const char* key : { "\"name\"", "\"engineer\"", "\"description\"", "\"flat_default\": true", "target_rms_dbfs",
                             "instrument_hpf", "air_boost", "frequency_hz\": 11000", "rolloff_below_hz\": 8000", "max_cut_db\": 6",
                             "target_gr_db", "drums_punch", "vocals_control", "bass_even", "gentle_warmth", "shared_space",
                             "wet_trim_db", "send_map", "pan_magnitude", "deesser", "threshold_db\": -22", "range_db\": 6",
                             "transient", "\"sub bass\"", "\"cymbals\"", "\"effects\"" })
        EXPECT_NE (writer.find (key), std::string::npos) << key;

    // The worked example is itself a book the loader takes.
    const auto at = writer.find ("EXAMPLE:");
    // Without the marker both searches for the opening brace would end at npos and substr would
    // throw, which would look like a book the loader refuses.
    ASSERT_NE (at, std::string::npos);
    const auto open = writer.find ('{', at);
    // The last closing brace of the whole prompt ends the example, so no text with braces may
    // follow it.
    const auto close = writer.rfind ('}');
    EXPECT_NO_THROW (tandel::Rulebook::fromString (writer.substr (open, close - open + 1), "x"));

    const auto& style = AnthropicClient::styleCapturePrompt();
    // With position 0, rfind can match only at the very start, so this tests for a prefix without
    // searching the prompt.
    EXPECT_EQ (style.rfind ("You are QUORVEN, capturing a professional mixing engineer's complete signature style as a rulebook "
                            "that the QUORVEN engine will use to mix songs automatically.", 0), 0u);
    // This prompt asks for flat_default false where the rulebook writer's asks for true.
    for (const char* key : { "\"style_name\"", "\"genre\"", "\"flat_default\": false", "gain_staging", "instrument_targets",
                             "problem_zones", "[200, 350]", "0.32", "bus_glue", "bv_pan_tiers", "bass_mono_below_hz",
                             "reverb_type", "reverb_pre_delay_ms", "depth_hierarchy", "max_trim", "\"rating\": 5",
                             "-40 to +2", "12 dB", "KICK:", "LEAD VOCAL:", "MASTER / MIX BUS:" })
        EXPECT_NE (style.find (key), std::string::npos) << key;
}

// A reply of a megabyte of members in one object (a hostile relay or peer; a model asked for at
// most 8000 tokens writes nothing like it) is settled in well under a second on the HTTP worker,
// which every other request of the program shares. It took 15.6 s: both the framework's values
// and the rulebook loader's document searched an object's members once per member added. The
// bound is on the reading thread's own processor time (the least of two reads), not on wall
// time, which a loaded machine stretches while the thread waits for a core: 4.7 s at load 44
// under AddressSanitizer against the same bound of 3 s.
TEST (RulebookReplyReading, AMegabyteOfMembersIsSettledQuickly)
{
    std::string book = R"({"name":"x","engineer":"x")";
    // Grows to about 77 thousand members. The two quotes in each gain a backslash once the book is
    // a string inside the reply, some 155 thousand bytes more, so stopping at 840000 keeps the
    // whole under the 1048576 checked below.
    for (int i = 0; book.size() < 840000; ++i)
        book += ",\"k" + std::to_string (i) + "\":0";
    const auto reply = qvtest::messagesReply (book + "}");
    ASSERT_LT (reply.size(), 1u << 20);
    const auto threadSeconds = []
    {
        timespec t {};
        ::clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
        return (double) t.tv_sec + 1.0e-9 * (double) t.tv_nsec;
    };
    // Larger than any real reading, so the first attempt replaces it.
    double least = 1.0e9;
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        juce::String json, error;
        const double t0 = threadSeconds();
        // Refused for having far more members than the limit pinned by the next test, so the time
        // measured is that of reaching a refusal.
        EXPECT_FALSE (AnthropicClient::extractRulebookJson (reply, json, error));
        least = std::min (least, threadSeconds() - t0);
        EXPECT_EQ (error, AnthropicClient::kNotValid);
    }
    std::printf ("a megabyte of members read in %.3f s of the thread's processor time\n", least);
    EXPECT_LT (least, 3.0);
}

TEST (RulebookReplyReading, ABookMayHoldAsManyMembersAsTheReplyMayHoldTokens)
{
    // The argument counts all members. Name and engineer are the first two, so the loop starts at
    // 2: for 5 members it adds k2, k3 and k4.
    const auto bookOf = [] (int members)
    {
        std::string book = R"({"name":"x","engineer":"x")";
        for (int i = 2; i < members; ++i)
            book += ",\"k" + std::to_string (i) + "\":0";
        return qvtest::messagesReply (book + "}");
    };
    juce::String json, error;
    // The limit itself is still accepted and one member more is refused, which fixes the
    // comparison as inclusive.
    EXPECT_TRUE (AnthropicClient::extractRulebookJson (bookOf (AnthropicClient::kMaxTokens), json, error)) << error;
    EXPECT_FALSE (AnthropicClient::extractRulebookJson (bookOf (AnthropicClient::kMaxTokens + 1), json, error));
    EXPECT_EQ (error, AnthropicClient::kNotValid);
}
