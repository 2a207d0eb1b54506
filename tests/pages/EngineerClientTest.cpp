// The engineer service client against local servers: the request each call sends (one "/"
// however the base ends, the app token header even when empty, no user header without a user
// token, the body's members in order), what each call reports for the service's answers, and
// peers that stall, trickle, send too much or sit on another machine over plain http.
#include "support/CaseNames.h"
#include "support/HttpFixture.h"
#include "support/ServiceTest.h"

#include "pages/EngineerClient.h"
#include "services/ServiceConfig.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

using tandel::ServiceConfig;

namespace
{

// Each test writes its settings through configure, scripts a reply on the local server where it
// needs one, then calls EngineerClient with a callback that fills an Answer. The callbacks capture
// that Answer by reference, so the test pumps until calls rises above zero before it reads the
// result. What the client sent is then read back from the server's record and compared as parsed
// JSON.
class EngineerClientTest : public qvtest::ServiceTest
{
protected:
    // Runs before the client call in each test. All three settings are written each time, empty
    // ones included, so a value stored earlier under the same keys cannot leak into the test.
    void configure (const std::string& base, const std::string& appToken = "app-1", const std::string& userToken = "")
    {
        ServiceConfig::write (ServiceConfig::profileUrl, base);
        ServiceConfig::write (ServiceConfig::profileToken, appToken);
        ServiceConfig::write (ServiceConfig::userToken, userToken);
    }

    // What a callback reported, kept until the test looks at it. An Answer has to stay in scope
    // for as long as its callback may still run.
    struct Answer
    {
        // Counted rather than flagged, so that a second callback for the same call shows up as 2.
        int calls = 0;
        // The status callback carries no success flag, so a status test either leaves this false
        // or sets it itself.
        bool ok = false;
        juce::String text;
        // Filled only by status, with the cut percentage.
        double number = 0.0;
    };

    qvtest::HttpFixture server;
};

//==============================================================================
TEST_F (EngineerClientTest, StatusSendsTheAddressWithBothTokensToOnePath)
{
    // The base ends in two slashes and the reply is registered under "/api/engineer/status", so
    // the request matches only if "/api//" and "engineer/status" are joined with a single slash.
    configure (server.base() + "/api//", "app-secret", "user-secret");
    server.reply ("/api/engineer/status", 200, R"({"status":"approved","cut_pct":80})");
    Answer a;
    EngineerClient::status ("ana@example.com", [&] (juce::String s, double cut) { ++a.calls; a.text = s; a.number = cut; });
    ASSERT_TRUE (pumpUntil ([&] { return a.calls > 0; }));
    // The wait above ends at the first callback; pumping on gives a repeated one the chance to
    // arrive before calls is compared with 1.
    pumpFor (100);
    EXPECT_EQ (a.calls, 1);
    EXPECT_EQ (a.text, "approved");
    EXPECT_EQ (a.number, 80.0);

    const auto sent = server.requestsTo ("/api/engineer/status");
    // An assertion that stops the test, because the lines below index sent[0].
    ASSERT_EQ (sent.size(), 1u);
    EXPECT_EQ (sent[0]["method"], "POST");
    EXPECT_EQ (sent[0]["headers"]["content-type"], "application/json");
    EXPECT_EQ (sent[0]["headers"]["x-app-token"], "app-secret");
    EXPECT_EQ (sent[0]["headers"]["x-user-token"], "user-secret");
    const auto body = nlohmann::ordered_json::parse (sent[0]["body"].get<std::string>());
    EXPECT_EQ (body.dump(), R"({"email":"ana@example.com"})");
}

TEST_F (EngineerClientTest, AnEmptyAppTokenIsSentEmptyAndNoUserTokenNoUserHeader)
{
    configure (server.base(), "", "");
    server.reply ("/engineer/apply", 200, R"({"status":"sent"})");
    Answer a;
    EngineerClient::apply ("e@x.org", "Ana", "Mixes soul.", "https://x.org/mix", [&] (bool ok, juce::String s) { ++a.calls; a.ok = ok; a.text = s; });
    ASSERT_TRUE (pumpUntil ([&] { return a.calls > 0; }));
    EXPECT_TRUE (a.ok);
    EXPECT_EQ (a.text, "sent");
    const auto sent = server.requestsTo ("/engineer/apply");
    ASSERT_EQ (sent.size(), 1u);
    // Presence is checked apart from the value: a header that was left out and one sent empty are
    // different results, and reading a missing key from a const JSON object is not allowed.
    ASSERT_TRUE (sent[0]["headers"].contains ("x-app-token"));
    EXPECT_EQ (sent[0]["headers"]["x-app-token"], "");
    EXPECT_FALSE (sent[0]["headers"].contains ("x-user-token"));
    // ordered_json keeps the members as they were sent. The plain json type sorts its keys, which
    // would put bio before email and hide the real order.
    const auto body = nlohmann::ordered_json::parse (sent[0]["body"].get<std::string>());
    EXPECT_EQ (body.dump(), R"({"email":"e@x.org","name":"Ana","bio":"Mixes soul.","sample_url":"https://x.org/mix"})");
}

TEST_F (EngineerClientTest, SubmitSendsTheRulebookAsTextAndTheScoreAsAnInteger)
{
    configure (server.base());
    server.reply ("/engineer/submit", 200, R"({"message":"Thanks, in review."})");
    Answer a;
    // The rulebook is itself JSON, which makes a difference visible: it has to arrive as one
    // string with its text unchanged, not as an object nested in the body.
    const juce::String book = R"({"name":"warm","compression":{"target_gr_db":3}})";
    EngineerClient::submit ("e@x.org", "Warm Soul", "Soul", "Round and warm.", book, 9, "Looks sound.",
                            [&] (bool ok, juce::String s) { ++a.calls; a.ok = ok; a.text = s; });
    ASSERT_TRUE (pumpUntil ([&] { return a.calls > 0; }));
    EXPECT_TRUE (a.ok);
    EXPECT_EQ (a.text, "Thanks, in review.");
    const auto body = nlohmann::ordered_json::parse (server.requestsTo ("/engineer/submit")[0]["body"].get<std::string>());
    std::vector<std::string> keys;
    for (const auto& [k, v] : body.items())
        keys.push_back (k);
    EXPECT_EQ (keys, (std::vector<std::string> { "email", "product_name", "genre", "description", "rulebook", "autotest_score", "autotest_detail" }));
    EXPECT_TRUE (body["rulebook"].is_string());
    EXPECT_EQ (body["rulebook"].get<std::string>(), book.toStdString());
    // The type is checked separately because the JSON library compares numbers across types, so
    // 9.0 would also equal 9.
    EXPECT_TRUE (body["autotest_score"].is_number_integer());
    EXPECT_EQ (body["autotest_score"], 9);
    EXPECT_EQ (body["product_name"], "Warm Soul");
}

//==============================================================================
struct ReplyCase
{
    const char* name;
    const char* endpoint;   ///< "status", "apply" or "submit"
    int status;
    const char* body;
    // True in the status rows because the test sets it when the callback runs; for apply and
    // submit it is the flag the client passed.
    bool ok;
    const char* text;
    // Compared only in status rows; the 0 in the others is a filler.
    double cutPct;
};

// The parameter interface is mixed in on its own because the base is already a test fixture;
// TestWithParam would bring in a second test base class.
class EngineerReplies : public EngineerClientTest, public ::testing::WithParamInterface<ReplyCase>
{
};

TEST_P (EngineerReplies, AreReportedAsThePageExpects)
{
    const auto& c = GetParam();
    configure (server.base());
    server.reply (std::string ("/engineer/") + c.endpoint, c.status, c.body);
    Answer a;
    const std::string which = c.endpoint;
    if (which == "status")
        EngineerClient::status ("e@x.org", [&] (juce::String s, double cut) { ++a.calls; a.ok = true; a.text = s; a.number = cut; });
    else if (which == "apply")
        EngineerClient::apply ("e@x.org", "n", "b", "u", [&] (bool ok, juce::String s) { ++a.calls; a.ok = ok; a.text = s; });
    else
        EngineerClient::submit ("e@x.org", "p", "g", "d", "{}", 5, "x", [&] (bool ok, juce::String s) { ++a.calls; a.ok = ok; a.text = s; });
    ASSERT_TRUE (pumpUntil ([&] { return a.calls > 0; })) << c.name;
    pumpFor (50);
    EXPECT_EQ (a.calls, 1) << c.name;
    EXPECT_EQ (a.ok, c.ok) << c.name;
    EXPECT_EQ (a.text, juce::String (c.text)) << c.name;
    if (which == "status")
    {
        EXPECT_EQ (a.number, c.cutPct) << c.name;
    }
}

// The rows pin the fallbacks. Status falls back to "none" and 70 separately: "pending" with a cut
// of "90" as text keeps the status but reports 70, while a 500 drops both values of its body. For
// apply and submit the HTTP status decides ok and the body only the text, so apply with 200 and
// "[]" gives true with "error", yet "{}" gives true with "pending". Submit takes message on
// success and error on failure, and uses its fixed sentence when that text is absent or empty.
INSTANTIATE_TEST_SUITE_P (
    Table, EngineerReplies,
    ::testing::Values (ReplyCase { "status approved without cut", "status", 200, R"({"status":"approved"})", true, "approved", 70.0 },
                       ReplyCase { "status number as text", "status", 200, R"({"status":7,"cut_pct":65.5})", true, "7", 65.5 },
                       ReplyCase { "status 500", "status", 500, R"({"status":"approved","cut_pct":10})", true, "none", 70.0 },
                       ReplyCase { "status not json", "status", 200, "<html>", true, "none", 70.0 },
                       ReplyCase { "status cut as text", "status", 200, R"({"status":"pending","cut_pct":"90"})", true, "pending", 70.0 },
                       ReplyCase { "status array", "status", 200, R"([{"status":"approved"}])", true, "none", 70.0 },
                       ReplyCase { "apply 200 empty", "apply", 200, "", true, "error", 0 },
                       ReplyCase { "apply 200 array", "apply", 200, "[]", true, "error", 0 },
                       ReplyCase { "apply 200 object", "apply", 200, "{}", true, "pending", 0 },
                       ReplyCase { "apply 403", "apply", 403, R"({"status":"approved"})", false, "error", 0 },
                       ReplyCase { "submit 400 with error", "submit", 400, R"({"error":"Name taken."})", false, "Name taken.", 0 },
                       ReplyCase { "submit 400 not json", "submit", 400, "Bad Request", false, "Couldn't submit.", 0 },
                       ReplyCase { "submit 400 empty error", "submit", 400, R"({"error":""})", false, "Couldn't submit.", 0 },
                       ReplyCase { "submit 200 object", "submit", 200, "{}", true, "Submitted.", 0 },
                       ReplyCase { "submit 400 array", "submit", 400, R"([{"error":"x"}])", false, "Couldn't submit.", 0 },
                       ReplyCase { "submit 200 message", "submit", 200, R"({"message":"Live in the store."})", true, "Live in the store.", 0 },
                       ReplyCase { "submit 200 nested past 64", "submit", 200,
                                   "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]",
                                   true, "Submitted.", 0 }),
    [] (const auto& info) { return qvtest::caseName (info.param.name); });

//==============================================================================
TEST_F (EngineerClientTest, WithoutAProfileAddressEveryCallbackRunsBeforeTheCallReturns)
{
    // With an empty base there is nowhere to send to. Nothing is pumped in this test, so the
    // counts of 1 below hold only if the callbacks ran inside the calls themselves.
    configure ("");
    Answer s, a, b;
    EngineerClient::status ("e", [&] (juce::String t, double cut) { ++s.calls; s.text = t; s.number = cut; });
    EngineerClient::apply ("e", "n", "b", "u", [&] (bool ok, juce::String t) { ++a.calls; a.ok = ok; a.text = t; });
    EngineerClient::submit ("e", "p", "g", "d", "{}", 1, "x", [&] (bool ok, juce::String t) { ++b.calls; b.ok = ok; b.text = t; });
    EXPECT_EQ (s.calls, 1);
    EXPECT_EQ (s.text, "none");
    EXPECT_EQ (s.number, 70.0);
    EXPECT_EQ (a.calls, 1);
    EXPECT_FALSE (a.ok);
    EXPECT_EQ (a.text, "error");
    EXPECT_EQ (b.calls, 1);
    EXPECT_FALSE (b.ok);
    EXPECT_EQ (b.text, "Couldn't submit.");
    EXPECT_TRUE (server.requests().empty());
}

struct PeerCase
{
    const char* name;
    // Holds the server's mode and its settings; the test adds the path.
    nlohmann::json route;
};

class EngineerPeers : public EngineerClientTest, public ::testing::WithParamInterface<PeerCase>
{
};

// A stalled, trickling or oversized reply fails and calls back exactly once.
TEST_P (EngineerPeers, FailOnceAndInTime)
{
    configure (server.base());
    // A copy, since the parameter is const and the path still has to be added.
    auto route = GetParam().route;
    route["route"] = "/engineer/submit";
    server.route (route);
    Answer a;
    EngineerClient::submit ("e", "p", "g", "d", "{}", 1, "x", [&] (bool ok, juce::String t) { ++a.calls; a.ok = ok; a.text = t; });
    // The longer explicit bound leaves the client room to give up on the peer by itself, which is
    // what has to trigger the callback here.
    ASSERT_TRUE (pumpUntil ([&] { return a.calls > 0; }, 60000)) << GetParam().name;
    pumpFor (200);
    EXPECT_EQ (a.calls, 1);
    EXPECT_FALSE (a.ok);
    EXPECT_EQ (a.text, "Couldn't submit.");
}

// The trickled body is 20000 spaces followed by "{}", which is valid JSON. Read to its end with
// status 200 it would count as "Submitted.", so the expected failure shows that the client stopped
// waiting.
INSTANTIATE_TEST_SUITE_P (Table, EngineerPeers,
                          ::testing::Values (PeerCase { "stall", { { "mode", "stall" } } },
                                             PeerCase { "trickle", { { "mode", "trickle" }, { "body", std::string (20000, ' ') + "{}" } } },
                                             PeerCase { "huge", { { "mode", "huge" }, { "size", 3 * 1024 * 1024 } } },
                                             PeerCase { "closed early", { { "mode", "close" } } }),
                          [] (const auto& info) { return qvtest::caseName (info.param.name); });

// Tokens and the address never travel over plain http to another machine: refused before any
// byte leaves, and reported as a failure.
TEST_F (EngineerClientTest, PlainHttpToAnotherMachineIsRefused)
{
    configure ("http://engineers.example.com/api", "app", "user");
    // refusal returns an empty string for a request that may go out and a reason otherwise. The
    // two requests differ only in their scheme, so the scheme alone decides between them.
    EXPECT_NE (tandel::HttpClient::refusal (EngineerClient::buildRequest ("http://engineers.example.com/api", "engineer/status", "{}", "a", "u")), "");
    EXPECT_EQ (tandel::HttpClient::refusal (EngineerClient::buildRequest ("https://engineers.example.com/api", "engineer/status", "{}", "a", "u")), "");
    Answer a;
    EngineerClient::apply ("e", "n", "b", "u", [&] (bool ok, juce::String t) { ++a.calls; a.ok = ok; a.text = t; });
    // The refusal reaches the page through the ordinary callback, with the same false and "error"
    // that apply reports for a 403.
    ASSERT_TRUE (pumpUntil ([&] { return a.calls > 0; }));
    EXPECT_FALSE (a.ok);
    EXPECT_EQ (a.text, "error");
}

} // namespace
