#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

/** Replies as the Messages API and the persona relay send them, for the tests and benchmarks of
    the language-model clients. */
namespace qvtest
{

/** A reply whose "content" is exactly `content`. */
inline std::string messagesReplyWithContent (const nlohmann::json& content)
{
    return nlohmann::json { { "id", "msg_test" }, { "type", "message" }, { "role", "assistant" },
                            { "model", "test-model" }, { "content", content }, { "stop_reason", "end_turn" } }
        .dump();
}

/** A reply with one text element holding `text`. */
inline std::string messagesReply (const std::string& text)
{
    return messagesReplyWithContent (nlohmann::json::array ({ { { "type", "text" }, { "text", text } } }));
}

/** An answer that both clients take: a rulebook for the writer, one move and advice for the
    persona (a move on roster track 2). */
inline std::string sharedAnswer()
{
    return R"({"name":"Late Night","engineer":"Late Night","flat_default":true,)"
           R"("moves":[{"track":"2","param":"macWarmth","direction":"up","amount":"medium"}],"advice":"Warmer now"})";
}

/** A persona answer of `count` moves (each a taught parameter on track 1), as one JSON text. */
inline std::string manyMovesAnswer (int count)
{
    auto moves = nlohmann::json::array();
    for (int i = 0; i < count; ++i)
        moves.push_back (i % 2 == 0 ? nlohmann::json { { "param", "macBright" }, { "direction", "up" }, { "amount", "small" }, { "track", "1" } }
                                    : nlohmann::json { { "param", "trimPan" }, { "absolute", true }, { "value", 0.25 }, { "track", "1" } });
    return nlohmann::json { { "moves", moves }, { "advice", "Brighter and to the left" } }.dump();
}

/** The member names of an object, in their order. */
inline std::vector<std::string> keysOf (const nlohmann::ordered_json& j)
{
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it)
        keys.push_back (it.key());
    return keys;
}

/** What a Messages API request carries: its model, token cap, system text and user text. */
struct RequestBody
{
    std::string model;
    int maxTokens = 0;
    std::string system;
    std::string user;
};

/** Reads a request body as the service would, checking its shape on the way: one line; the keys
    "model", "max_tokens", "system", "messages" in that order; one system block of type "text"
    marked for prompt caching; one user message. */
inline RequestBody readRequestBody (const std::string& text)
{
    EXPECT_EQ (text.find ('\n'), std::string::npos) << "one line";
    const auto j = nlohmann::ordered_json::parse (text);
    EXPECT_EQ (keysOf (j), (std::vector<std::string> { "model", "max_tokens", "system", "messages" }));
    EXPECT_EQ (j["system"].size(), 1u);
    EXPECT_EQ (keysOf (j["system"][0]), (std::vector<std::string> { "type", "text", "cache_control" }));
    EXPECT_EQ (j["system"][0]["type"], "text");
    EXPECT_EQ (j["system"][0]["cache_control"], nlohmann::ordered_json ({ { "type", "ephemeral" } }));
    EXPECT_EQ (j["messages"].size(), 1u);
    EXPECT_EQ (keysOf (j["messages"][0]), (std::vector<std::string> { "role", "content" }));
    EXPECT_EQ (j["messages"][0]["role"], "user");
    return { j["model"], j["max_tokens"], j["system"][0]["text"], j["messages"][0]["content"] };
}

} // namespace qvtest
