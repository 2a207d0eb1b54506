#pragma once

#include "services/AnthropicClient.h"
#include "services/PluginMicClient.h"
#include "services/ServiceConfig.h"

#include "support/ServiceTest.h"
#include "support/HttpFixture.h"
#include "support/ModelReplies.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace qvtest
{

/** How one call of a language-model client ended, as its caller saw it. */
struct ModelCall
{
    int calls = 0;                 ///< how often the callback ran
    bool ok = false;
    juce::String text;             ///< the persona's advice, the rulebook, or the message
    juce::Array<PluginMicClient::Move> moves;
    bool onMessageThread = false;
    bool returned = false;         ///< the call has returned (set by the entry)
    bool synchronous = false;      ///< the callback ran before the call returned
    double seconds = 0;            ///< from the call to the callback
};

/** One entry of the two clients, the same way round for every test of their roads. */
struct ModelEntry
{
    const char* name;
    bool triesRelay;               ///< sends to the relay first
    bool persona;                  ///< PluginMicClient (else AnthropicClient)
    /** Makes the call; the callback fills the shared record. */
    std::function<void (std::shared_ptr<ModelCall>)> call;
};

/** The four entries: the track and session instructions, a new rulebook, an engineer's style. */
const std::vector<ModelEntry>& modelEntries();

/** A data folder, the message loop, and two local servers: the relay on server 0 and the
    Messages API on server 1 (plain http to this machine, which confidential requests may use).
    The servers are started once for each suite of tests (a start costs about half a second, more
    on a loaded machine) and reset before each test: no route, no request. */
class LanguageModelTest : public ServiceTest
{
protected:
    static void SetUpTestSuite() { sharedServer() = std::make_unique<qvtest::HttpFixture>(); }
    static void TearDownTestSuite() { sharedServer().reset(); }

    LanguageModelTest() : server (*sharedServer()) { server.reset(); }

    static constexpr const char* kKey = "sk-ant-test-KEY-0123456789";

    std::string relayBase() const { return server.base (0); }
    std::string apiBase() const { return server.base (1); }

    /** Writes the three settings ("" leaves a key empty). */
    static void configure (const std::string& relay, const std::string& api, const std::string& key)
    {
        tandel::ServiceConfig::write (tandel::ServiceConfig::relayUrl, relay);
        tandel::ServiceConfig::write (tandel::ServiceConfig::llmUrl, api);
        tandel::ServiceConfig::write (tandel::ServiceConfig::anthropicKey, key);
    }

    void relayAnswers (int status, const std::string& body) { server.reply (tandel::LanguageModelRoute::kRelayPath, status, body, 0); }
    void apiAnswers (int status, const std::string& body) { server.reply (tandel::LanguageModelRoute::kDirectPath, status, body, 1); }

    nlohmann::json relayRequests() { return requestsOn (0, tandel::LanguageModelRoute::kRelayPath); }
    nlohmann::json apiRequests() { return requestsOn (1, tandel::LanguageModelRoute::kDirectPath); }

    nlohmann::json requestsOn (int serverIndex, const std::string& path)
    {
        auto some = nlohmann::json::array();
        for (auto& r : server.requests())
            if (r["server"] == serverIndex && r["path"] == path)
                some.push_back (r);
        return some;
    }

    /** Makes the call and runs the message loop until its callback ran (or `timeoutMs`). */
    static std::shared_ptr<ModelCall> run (const ModelEntry& entry, int timeoutMs = 15000)
    {
        auto out = std::make_shared<ModelCall>();
        entry.call (out);
        pumpUntil ([&] { return out->calls > 0; }, timeoutMs);
        pumpFor (50);   // a second callback would arrive here
        return out;
    }

    qvtest::HttpFixture& server;

private:
    static std::unique_ptr<qvtest::HttpFixture>& sharedServer()
    {
        static std::unique_ptr<qvtest::HttpFixture> s;
        return s;
    }
};

/** The callback of a persona call, recording into `out`. */
PluginMicClient::Callback recordInto (std::shared_ptr<ModelCall> out);

/** The callback of a rulebook call, recording into `out`. */
AnthropicClient::Callback recordTextInto (std::shared_ptr<ModelCall> out);

} // namespace qvtest
