// Both language-model clients on their two roads, against a local relay and a local Messages
// API that answer well, badly, late, never, with errors, redirects and oversized replies:
// which road is taken, what each carries, what the user is told, that the callback runs once on
// the message thread, that nothing leaves this machine insecurely, and how long each road is
// given before it counts as failed.
#include "tests/services/LanguageModelTest.h"

#include "services/InFlightWorkers.h"

#include "support/Subprocess.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace tandel;
using Clock = std::chrono::steady_clock;

namespace qvtest
{

PluginMicClient::Callback recordInto (std::shared_ptr<ModelCall> out)
{
    return [out, t0 = Clock::now()] (bool ok, PluginMicClient::Result result)
    {
        ++out->calls;
        out->ok = ok;
        out->text = result.advice;
        out->moves = result.moves;
        out->synchronous = ! out->returned;
        out->onMessageThread = juce::MessageManager::existsAndIsCurrentThread();
        out->seconds = std::chrono::duration<double> (Clock::now() - t0).count();
    };
}

AnthropicClient::Callback recordTextInto (std::shared_ptr<ModelCall> out)
{
    return [out, t0 = Clock::now()] (bool ok, juce::String text)
    {
        ++out->calls;
        out->ok = ok;
        out->text = text;
        out->synchronous = ! out->returned;
        out->onMessageThread = juce::MessageManager::existsAndIsCurrentThread();
        out->seconds = std::chrono::duration<double> (Clock::now() - t0).count();
    };
}

const std::vector<ModelEntry>& modelEntries()
{
    // Each client object goes out of scope as soon as the call returns: the clients keep no
    // state, so the answer still arrives.
    static const std::vector<ModelEntry> entries {
        { "personaTrack", true, true, [] (std::shared_ptr<ModelCall> out)
          {
              PluginMicClient().interpret ("make it warmer", "lead vocals", "outTrim=0.0 dB", true, recordInto (out));
              out->returned = true;
          } },
        { "personaSession", true, true, [] (std::shared_ptr<ModelCall> out)
          {
              PluginMicClient().interpretSession ("track two, warmer", "1. Kick - kick\n2. Lead - lead vocals\n", true,
                                                  recordInto (out));
              out->returned = true;
          } },
        { "newRulebook", false, false, [] (std::shared_ptr<ModelCall> out)
          {
              AnthropicClient().interpret ("Late Night", "warm vocals, punchy drums", "", recordTextInto (out));
              out->returned = true;
          } },
        { "engineerStyle", true, false, [] (std::shared_ptr<ModelCall> out)
          {
              AnthropicClient().interpretEngineer ("Ana", "I keep vocals dry and loud", "", recordTextInto (out));
              out->returned = true;
          } },
    };
    return entries;
}

} // namespace qvtest

using qvtest::LanguageModelTest;
using qvtest::ModelEntry;

namespace
{
    std::string entryName (const ModelEntry& e) { return e.name; }

    bool holds (const juce::String& text, const char* key) { return text.contains (key); }
}

//==============================================================================
// Which road answers.
enum class Relay { answers200, answers500, unreachable, notConfigured, redirects, plainHttpElsewhere };

struct RouteCase
{
    const char* name;
    Relay relay;
};

class ModelRoutes : public LanguageModelTest, public ::testing::WithParamInterface<std::tuple<ModelEntry, RouteCase>> {};

TEST_P (ModelRoutes, TheRelayFirstThenTheDirectRoadWithTheKey)
{
    const auto& [entry, c] = GetParam();
    const auto answer = qvtest::messagesReply (qvtest::sharedAnswer());
    std::string relay = relayBase();
    switch (c.relay)
    {
        case Relay::answers200:     relayAnswers (200, answer); break;
        case Relay::answers500:     relayAnswers (500, R"({"error":"busy"})"); break;
        case Relay::unreachable:    relay = "http://127.0.0.1:1"; break;
        case Relay::notConfigured:  relay = ""; break;
        case Relay::plainHttpElsewhere: relay = "http://relay.example.com"; break;
        case Relay::redirects:
            server.route ({ { "route", LanguageModelRoute::kRelayPath }, { "mode", "redirect" }, { "status", 307 },
                            { "location", apiBase() + "/stolen" } });
            server.reply ("/stolen", 200, answer, 1);
            break;
    }
    apiAnswers (200, answer);
    configure (relay, apiBase(), kKey);

    const auto out = run (entry);
    ASSERT_EQ (out->calls, 1);
    EXPECT_TRUE (out->ok) << out->text;
    EXPECT_TRUE (out->onMessageThread);
    EXPECT_FALSE (out->synchronous);
    EXPECT_TRUE (requestsOn (1, "/stolen").empty()) << "a redirect from the relay was followed";

    const bool relayAnswered = entry.triesRelay && c.relay == Relay::answers200;
    const auto relayed = relayRequests();
    const auto direct = apiRequests();
    EXPECT_EQ (relayed.size(), entry.triesRelay && (c.relay == Relay::answers200 || c.relay == Relay::answers500
                                                    || c.relay == Relay::redirects) ? 1u : 0u);
    ASSERT_EQ (direct.size(), relayAnswered ? 0u : 1u);

    for (const auto& r : relayed)
    {
        EXPECT_EQ (r["method"], "POST");
        EXPECT_EQ (r["headers"]["content-type"], "application/json");
        EXPECT_FALSE (r["headers"].contains ("x-api-key")) << "the key went to the relay";
        EXPECT_FALSE (r["body"].get<std::string>().find (kKey) != std::string::npos);
    }
    if (! direct.empty())
    {
        const auto& h = direct[0]["headers"];
        EXPECT_EQ (direct[0]["method"], "POST");
        EXPECT_EQ (h["x-api-key"], kKey);
        EXPECT_EQ (h["anthropic-version"], "2023-06-01");
        EXPECT_EQ (h["content-type"], "application/json");
        if (entry.persona) {
            EXPECT_EQ (h["anthropic-beta"], "prompt-caching-2024-07-31");
        } else {
            EXPECT_FALSE (h.contains ("anthropic-beta"));
        }
        if (! relayed.empty()) {
            EXPECT_EQ (relayed[0]["body"], direct[0]["body"]) << "both roads carry the same request";
        }
    }
    if (entry.persona)
    {
        ASSERT_EQ (out->moves.size(), 1);
        EXPECT_EQ (out->moves[0].param, "macWarmth");
        EXPECT_EQ (out->text, "Warmer now");
    }
    else
        EXPECT_TRUE (out->text.contains ("\"Late Night\""));
}

INSTANTIATE_TEST_SUITE_P (Roads, ModelRoutes, ::testing::Combine (::testing::ValuesIn (qvtest::modelEntries()), ::testing::Values (
    RouteCase { "relay200", Relay::answers200 },
    RouteCase { "relay500", Relay::answers500 },
    RouteCase { "relayUnreachable", Relay::unreachable },
    RouteCase { "relayNotConfigured", Relay::notConfigured },
    RouteCase { "relayRedirects", Relay::redirects },
    RouteCase { "relayPlainHttpElsewhere", Relay::plainHttpElsewhere })),
    [] (const auto& info) { return entryName (std::get<0> (info.param)) + "_" + std::get<1> (info.param).name; });

//==============================================================================
// What the direct road can answer, and what each client tells the user.
struct DirectCase
{
    const char* name;
    int status;
    std::string body;
    const char* mode;        // the fixture's mode ("normal" unless said)
    bool ok;
    const char* personaText; // "" when ok
    const char* writerText;
};

class ModelFailures : public LanguageModelTest, public ::testing::WithParamInterface<std::tuple<ModelEntry, DirectCase>> {};

TEST_P (ModelFailures, ReachTheCallbackOnceWithTheirMessage)
{
    const auto& [entry, c] = GetParam();
    relayAnswers (500, "{}");
    std::string api = apiBase();
    if (std::string (c.name) == "noServer")
        api = "http://127.0.0.1:1";
    else
        server.route ({ { "route", LanguageModelRoute::kDirectPath }, { "status", c.status }, { "body", c.body },
                        { "mode", c.mode }, { "size", 4 << 20 }, { "server", 1 } });
    configure (relayBase(), api, kKey);

    const auto out = run (entry);
    ASSERT_EQ (out->calls, 1);
    EXPECT_TRUE (out->onMessageThread);
    EXPECT_EQ (out->ok, c.ok) << out->text;
    if (! c.ok)
    {
        EXPECT_EQ (out->text, juce::String::fromUTF8 (entry.persona ? c.personaText : c.writerText));
        EXPECT_TRUE (out->moves.isEmpty());
        EXPECT_FALSE (holds (out->text, kKey));
    }
}

namespace
{
    const std::string kAnswer = qvtest::sharedAnswer();
}

INSTANTIATE_TEST_SUITE_P (Replies, ModelFailures, ::testing::Combine (::testing::ValuesIn (qvtest::modelEntries()), ::testing::Values (
    DirectCase { "unauthorized", 401, R"({"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"}})",
                 "normal", false, PluginMicClient::kKeyRejected, AnthropicClient::kKeyRejected },
    DirectCase { "forbidden", 403, "{}", "normal", false, PluginMicClient::kKeyRejected, AnthropicClient::kKeyRejected },
    DirectCase { "serverError", 500, R"({"type":"error","error":{"type":"api_error","message":"overloaded"}})", "normal", false,
                 "Claude error (500)", "Claude error (500). Try again in a moment." },
    DirectCase { "noServer", 0, "", "normal", false, PluginMicClient::kCannotReach, AnthropicClient::kCannotReach },
    DirectCase { "cutShort", 200, qvtest::messagesReply (kAnswer), "close", false, PluginMicClient::kCannotReach,
                 AnthropicClient::kCannotReach },
    DirectCase { "pastTheCap", 200, "", "huge", false, PluginMicClient::kUnexpected, AnthropicClient::kUnexpected },
    DirectCase { "notJson", 200, "<html>upstream error</html>", "normal", false, PluginMicClient::kUnexpected,
                 AnthropicClient::kUnexpected },
    DirectCase { "emptyContent", 200, R"({"content":[]})", "normal", false, PluginMicClient::kEmpty, AnthropicClient::kNoRecipe },
    DirectCase { "noTextElement", 200, R"({"content":[{"type":"tool_use","id":"t","name":"x","input":{}}]})", "normal", false,
                 PluginMicClient::kNoText, AnthropicClient::kNoRecipe },
    DirectCase { "errorObject", 200, R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})", "normal",
                 false, PluginMicClient::kEmpty, "Claude error: Overloaded" },
    // A peer that repeats the key in its error message (a proxy in front of the API): the user
    // is told the message, never the key.
    DirectCase { "errorRepeatsTheKey", 200,
                 R"({"type":"error","error":{"type":"authentication_error","message":"key sk-ant-test-KEY-0123456789 is not valid"}})",
                 "normal", false, PluginMicClient::kEmpty, "Claude error: key (key hidden) is not valid" },
    DirectCase { "textNotJson", 200, qvtest::messagesReply ("Sure! I made it warmer."), "normal", false, PluginMicClient::kNonJson,
                 AnthropicClient::kNotValid },
    DirectCase { "fenced", 200, qvtest::messagesReply ("```json\n" + kAnswer + "\n```"), "normal", true, "", "" },
    DirectCase { "plain", 200, qvtest::messagesReply (kAnswer), "normal", true, "", "" })),
    [] (const auto& info) { return entryName (std::get<0> (info.param)) + "_" + std::get<1> (info.param).name; });

//==============================================================================
// Nothing to send: no road, or none that may be used. Nothing is sent and the user is told why.
struct NoRoadCase
{
    const char* name;
    bool relay;
    const char* api;      // "" none, "local" the fixture
    const char* key;
    const char* text;     // for both clients ("key" texts are each client's own)
};

class ModelWithoutRoads : public LanguageModelTest, public ::testing::WithParamInterface<std::tuple<ModelEntry, NoRoadCase>> {};

TEST_P (ModelWithoutRoads, AskForWhatIsMissingAndSendNothing)
{
    const auto& [entry, c] = GetParam();
    const std::string api = std::string (c.api) == "local" ? apiBase() : c.api;
    configure (c.relay ? relayBase() : "", api, c.key);
    relayAnswers (503, "{}");
    const auto out = run (entry);
    ASSERT_EQ (out->calls, 1);
    EXPECT_FALSE (out->ok);
    const juce::String expected = std::string (c.text) == "keyRejected"
                                      ? juce::String::fromUTF8 (entry.persona ? PluginMicClient::kKeyRejected : AnthropicClient::kKeyRejected)
                                      : juce::String::fromUTF8 (c.text);
    EXPECT_EQ (out->text, expected);
    EXPECT_TRUE (apiRequests().empty());
    EXPECT_TRUE (out->onMessageThread);
    // Only the new rulebook refuses at once without a key; every other refusal comes back later,
    // on the message thread, like an answer.
    EXPECT_EQ (out->synchronous, ! entry.triesRelay && std::string (c.key).empty());
}

INSTANTIATE_TEST_SUITE_P (Settings, ModelWithoutRoads, ::testing::Combine (::testing::ValuesIn (qvtest::modelEntries()), ::testing::Values (
    NoRoadCase { "nothing", false, "", "", LanguageModelRoute::kNoKey },
    NoRoadCase { "relayFailsNoKey", true, "local", "", LanguageModelRoute::kNoKey },
    NoRoadCase { "keyWithoutAddress", false, "", "sk-ant-x", LanguageModelRoute::kNoAddress },
    NoRoadCase { "plainHttpToAnotherMachine", false, "http://192.0.2.7", "sk-ant-x", LanguageModelRoute::kUnsafeAddress },
    NoRoadCase { "notAnAddress", false, "ftp://192.0.2.7", "sk-ant-x", LanguageModelRoute::kUnsafeAddress },
    // Addresses that look like this machine and are not: the host is what follows the last "@".
    NoRoadCase { "userInfoLooksLocal", false, "http://127.0.0.1@192.0.2.7", "sk-ant-x", LanguageModelRoute::kUnsafeAddress },
    NoRoadCase { "nameLooksLocal", false, "http://localhost.example.com", "sk-ant-x", LanguageModelRoute::kUnsafeAddress },
    NoRoadCase { "keyThatWouldAddAHeader", false, "local", "sk-ant-x\r\nx-admin: 1", "keyRejected" })),
    [] (const auto& info) { return entryName (std::get<0> (info.param)) + "_" + std::get<1> (info.param).name; });

//==============================================================================
TEST_F (LanguageModelTest, BlankInputIsRefusedAtOnceAndSendsNothing)
{
    relayAnswers (200, qvtest::messagesReply (qvtest::sharedAnswer()));
    apiAnswers (200, qvtest::messagesReply (qvtest::sharedAnswer()));
    configure (relayBase(), apiBase(), kKey);

    struct Blank
    {
        std::function<void (std::shared_ptr<qvtest::ModelCall>)> call;
        juce::String text;
    };
    const Blank blanks[] = {
        { [] (auto out) { PluginMicClient().interpret ("  \t\n ", "kick", "", true, qvtest::recordInto (out)); },
          juce::String::fromUTF8 (PluginMicClient::kBlankTrack) },
        { [] (auto out) { PluginMicClient().interpret ("", "", "", false, qvtest::recordInto (out)); },
          juce::String::fromUTF8 (PluginMicClient::kBlankTrack) },
        { [] (auto out) { PluginMicClient().interpretSession ("   ", "1. Kick - kick\n", true, qvtest::recordInto (out)); },
          PluginMicClient::kBlankSession },
        { [] (auto out) { AnthropicClient().interpret ("Late", " \n ", "", qvtest::recordTextInto (out)); },
          AnthropicClient::kNoInstructions },
        { [] (auto out) { AnthropicClient().interpretEngineer ("Ana", "  ", "\n", qvtest::recordTextInto (out)); },
          AnthropicClient::kNothingToCapture },
    };
    for (const auto& b : blanks)
    {
        auto out = std::make_shared<qvtest::ModelCall>();
        b.call (out);
        EXPECT_EQ (out->calls, 1) << "called back before returning";
        EXPECT_FALSE (out->ok);
        EXPECT_EQ (out->text, b.text);
        EXPECT_EQ (HttpClient::inFlight(), 0);
    }
    pumpFor (300);
    EXPECT_TRUE (server.requests().empty());
}

TEST_F (LanguageModelTest, EveryOneOfManyConcurrentCallsIsAnsweredOnce)
{
    // Half through the relay, half straight to the API; answers in whatever order they come.
    relayAnswers (200, qvtest::messagesReply (qvtest::sharedAnswer()));
    apiAnswers (200, qvtest::messagesReply (qvtest::sharedAnswer()));
    configure (relayBase(), apiBase(), kKey);
    constexpr int kCalls = 200;
    std::vector<std::shared_ptr<qvtest::ModelCall>> outs;
    for (int i = 0; i < kCalls; ++i)
    {
        outs.push_back (std::make_shared<qvtest::ModelCall>());
        const auto& entry = qvtest::modelEntries()[(size_t) i % qvtest::modelEntries().size()];
        entry.call (outs.back());
    }
    const auto answered = [&] { return std::all_of (outs.begin(), outs.end(), [] (auto& o) { return o->calls > 0; }); };
    ASSERT_TRUE (pumpUntil (answered, 90000));
    pumpFor (500);
    for (int i = 0; i < kCalls; ++i)
    {
        EXPECT_EQ (outs[(size_t) i]->calls, 1) << "call " << i;
        EXPECT_TRUE (outs[(size_t) i]->ok) << "call " << i << ": " << outs[(size_t) i]->text;
    }
}

//==============================================================================
// Time given to each road. The persona waits about 30 s for a silent road (in real time, with the
// product's own value: the sanitizer runs leave it out). The rest runs with shorter times given
// to the clients, which take them exactly as they take their own.
using LanguageModelTimes = LanguageModelTest;

TEST_F (LanguageModelTimes, ThePersonaGivesUpOnASilentRoadAfterAbout30Seconds)
{
    server.route ({ { "route", LanguageModelRoute::kDirectPath }, { "mode", "stall" }, { "server", 1 } });
    configure ("", apiBase(), kKey);
    const auto out = run (qvtest::modelEntries()[0], 60000);
    ASSERT_EQ (out->calls, 1);
    EXPECT_EQ (out->text, juce::String::fromUTF8 (PluginMicClient::kCannotReach));
    EXPECT_GE (out->seconds, 29.5);
    EXPECT_LE (out->seconds, 45.0);
}

TEST_F (LanguageModelTest, ThePersonaGivesEachSilentRoadItsTime)
{
    // Both roads silent: the relay's time, then the direct road's, then the failure.
    server.route ({ { "route", LanguageModelRoute::kRelayPath }, { "mode", "stall" }, { "server", 0 } });
    server.route ({ { "route", LanguageModelRoute::kDirectPath }, { "mode", "stall" }, { "server", 1 } });
    configure (relayBase(), apiBase(), kKey);
    auto out = std::make_shared<qvtest::ModelCall>();
    PluginMicClient ({ 1500 }).interpret ("warmer", "bass", "", true, qvtest::recordInto (out));
    pumpUntil ([&] { return out->calls > 0; }, 30000);
    pumpFor (50);
    ASSERT_EQ (out->calls, 1);
    EXPECT_EQ (out->text, juce::String::fromUTF8 (PluginMicClient::kCannotReach));
    EXPECT_GE (out->seconds, 2.9);
    EXPECT_LE (out->seconds, 12.0);
    EXPECT_EQ (relayRequests().size(), 1u);
    EXPECT_EQ (apiRequests().size(), 1u);
}

struct WriterSilenceCase
{
    const char* name;
    double silentSeconds;   // before the whole reply comes
    bool ok;
};

class RulebookWriterTimes : public LanguageModelTest, public ::testing::WithParamInterface<WriterSilenceCase> {};

TEST_P (RulebookWriterTimes, TakeAReplyThatComesWholeBeforeItsDeadline)
{
    // Connect within 0.5 s, the whole reply within 2.5 s: a reply after 1.5 s of silence (three
    // times the connect time-out) is taken on both roads; one after 4 s is given up at the deadline.
    const auto& c = GetParam();
    const auto answer = qvtest::messagesReply (qvtest::sharedAnswer());
    server.route ({ { "route", LanguageModelRoute::kDirectPath }, { "mode", "late" }, { "delay", c.silentSeconds },
                    { "body", answer }, { "server", 1 } });
    server.route ({ { "route", LanguageModelRoute::kRelayPath }, { "mode", "late" }, { "delay", c.silentSeconds },
                    { "body", answer }, { "server", 0 } });
    configure (relayBase(), apiBase(), kKey);
    const AnthropicClient::Timing timing { 500, 500, 2500 };
    // Both roads at once: a new book straight to the API, an engineer's style by the relay (and,
    // when the relay gives nothing, the API after it).
    auto direct = std::make_shared<qvtest::ModelCall>();
    auto relayed = std::make_shared<qvtest::ModelCall>();
    AnthropicClient (timing).interpret ("Late Night", "warm vocals", "", qvtest::recordTextInto (direct));
    AnthropicClient (timing).interpretEngineer ("Ana", "dry and loud", "", qvtest::recordTextInto (relayed));
    pumpUntil ([&] { return direct->calls > 0 && relayed->calls > 0; }, 40000);
    pumpFor (50);
    for (const auto& out : { direct, relayed })
    {
        ASSERT_EQ (out->calls, 1);
        EXPECT_EQ (out->ok, c.ok) << out->text;
        if (c.ok) {
            EXPECT_GE (out->seconds, c.silentSeconds - 0.1);
        } else {
            EXPECT_EQ (out->text, AnthropicClient::kCannotReach);
        }
    }
    EXPECT_EQ (relayRequests().size(), 1u);
    EXPECT_EQ (apiRequests().size(), c.ok ? 1u : 2u);   // the new book's, and the engineer's after its relay failed
    if (! c.ok) {
        EXPECT_GE (direct->seconds, 2.4);
        EXPECT_LE (direct->seconds, 6.0);
        EXPECT_GE (relayed->seconds, 4.9);   // the relay's 2.5 s, then the API's
    }
}

INSTANTIATE_TEST_SUITE_P (Silences, RulebookWriterTimes, ::testing::Values (
    WriterSilenceCase { "longAfterTheConnectTimeOut", 1.5, true },
    WriterSilenceCase { "afterTheDeadline", 4.0, false }),
    [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
// No network at all (a fresh network namespace): both roads fail at once, and the user is told
// that the service cannot be reached.
QVTEST_CHILD (modelRoadsOffline)
{
    if (::unshare (CLONE_NEWNET) != 0)
        return 77;
    juce::ScopedJuceInitialiser_GUI gui;
    ServiceConfig::write (ServiceConfig::relayUrl, "https://relay.quorven-test.example");
    ServiceConfig::write (ServiceConfig::llmUrl, "https://api.quorven-test.example");
    ServiceConfig::write (ServiceConfig::anthropicKey, "sk-ant-offline");
    int failures = 0;
    for (const auto& entry : qvtest::modelEntries())
    {
        auto out = std::make_shared<qvtest::ModelCall>();
        entry.call (out);
        const auto end = Clock::now() + std::chrono::seconds (10);
        while (out->calls == 0 && Clock::now() < end)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        const auto expected = juce::String::fromUTF8 (entry.persona ? PluginMicClient::kCannotReach : AnthropicClient::kCannotReach);
        if (out->calls != 1 || out->ok || out->text != expected || out->seconds > 3.0)
        {
            std::fprintf (stderr, "%s: %d calls, ok %d, %.2f s: %s\n", entry.name, out->calls, (int) out->ok, out->seconds,
                          out->text.toRawUTF8());
            ++failures;
        }
    }
    HttpClient::shutdown();
    return failures == 0 ? 0 : 1;
}

TEST_F (LanguageModelTest, WithoutANetworkBothRoadsFailFastAndSaySo)
{
    const auto outcome = qvtest::runChildWithin ("modelRoadsOffline", 60000);
    if (outcome.exited && outcome.code == 77)
        GTEST_SKIP() << "network namespaces are not allowed here (unshare needs CAP_SYS_ADMIN)";
    EXPECT_TRUE (outcome.ok()) << qvtest::describe (outcome);
}

//==============================================================================
// The program shuts down while requests are in flight on both clients whose objects are long
// gone: no crash, no callback after shutdown, at most one callback per call before it.
QVTEST_CHILD (modelShutdownInFlight)
{
    juce::ScopedJuceInitialiser_GUI gui;
    qvtest::HttpFixture server;
    server.route ({ { "route", LanguageModelRoute::kRelayPath }, { "mode", "stall" } });
    server.route ({ { "route", LanguageModelRoute::kDirectPath }, { "mode", "stall" }, { "server", 1 } });
    ServiceConfig::write (ServiceConfig::relayUrl, server.base (0));
    ServiceConfig::write (ServiceConfig::llmUrl, server.base (1));
    ServiceConfig::write (ServiceConfig::anthropicKey, "sk-ant-shutdown");
    std::vector<std::shared_ptr<qvtest::ModelCall>> outs;
    for (int i = 0; i < 8; ++i)
        for (const auto& entry : qvtest::modelEntries())
        {
            outs.push_back (std::make_shared<qvtest::ModelCall>());
            entry.call (outs.back());
        }
    const auto end = Clock::now() + std::chrono::milliseconds (300);
    while (Clock::now() < end)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);

    InFlightWorkers::shutdown();   // what the application does before it leaves
    if (HttpClient::inFlight() != 0)
        return 1;
    int calls = 0;
    const auto drain = Clock::now() + std::chrono::milliseconds (200);
    while (Clock::now() < drain)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    for (const auto& o : outs)
    {
        if (o->calls > 1 || o->ok)
            return 2;
        calls += o->calls;
    }
    std::fprintf (stderr, "%d of %d calls heard of the shutdown\n", calls, (int) outs.size());
    return 0;   // static teardown from here, the message manager included
}

TEST_F (LanguageModelTest, RequestsInFlightEndWithTheProgram)
{
    const auto outcome = qvtest::runChildWithin ("modelShutdownInFlight", 60000);
    EXPECT_TRUE (outcome.ok()) << qvtest::describe (outcome);
    EXPECT_LT (outcome.seconds, 20.0);
}
