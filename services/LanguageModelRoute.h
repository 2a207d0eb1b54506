#pragma once

#include "services/HttpClient.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tandel
{

/** The two roads to the language model that both language-model clients take, and the request
    body they share.

    The relay: the maker's persona relay at `relay_url` + "/quorven/ixo", which answers in the
    Messages API's reply format and needs no key of the user's. The direct road: the Messages
    API at `llm_url` + "/v1/messages" with the user's own key ("anthropic_api_key"). Both
    addresses come from "config.json"; an empty one skips its road. Both requests carry the
    user's words and the direct one a key, so both are confidential: https, or http to this
    machine only, never redirected (HttpClient refuses the rest before anything is sent). The
    key travels only in the direct request's header: never in an error text, a trace or a
    file other than "config.json".

    A plan is made on the caller's thread (reading the configuration, building both requests);
    post() runs it on the HTTP worker: the relay first when there is one; when it cannot be
    reached or answers anything but 200, in silence, the direct road when there is one. `done`
    runs exactly once: on the HTTP worker, or on the calling thread when there is nothing to
    send at all. Nothing is retried. */
class LanguageModelRoute
{
public:
    static constexpr const char* kRelayPath = "/quorven/ixo";
    static constexpr const char* kDirectPath = "/v1/messages";
    static constexpr const char* kApiVersion = "2023-06-01";
    static constexpr const char* kPromptCachingBeta = "prompt-caching-2024-07-31";

    /** Why the direct road is not taken. */
    enum class NoDirect
    {
        none,            ///< it is taken
        noKey,           ///< "anthropic_api_key" is missing or empty
        badKey,          ///< the key holds a control character (it could not go in a header)
        noAddress,       ///< "llm_url" is missing or empty
        unsafeAddress    ///< "llm_url" is not a web address, or plain http to another machine
    };

    /** How a post ended. */
    enum class Failure
    {
        none,            ///< `reply` holds the reply body
        noRoute,         ///< nothing could be sent (see `whyNoDirect`)
        cannotReach,     ///< no reply: no connection, a time-out, a cut reply, shut down
        keyRejected,     ///< the direct road answered 401 or 403
        status,          ///< the direct road answered another status of 400 or more (`reply` holds its body)
        tooLarge         ///< the reply passed kJsonReplyMaxBytes
    };

    /** Timing and headers of one client's requests. */
    struct Settings
    {
        int relayTimeoutMs = 30000;    ///< connection time-out (and longest silence, without a reply deadline)
        int directTimeoutMs = 30000;
        int replyDeadlineMs = 0;       ///< see HttpRequest::replyDeadlineMs; 0 = the default deadline
        bool promptCachingBeta = false;///< the direct request asks for prompt caching by header
        bool useRelay = true;          ///< false: the direct road alone
    };

    struct Plan
    {
        std::optional<HttpRequest> relay;
        std::optional<HttpRequest> direct;
        NoDirect whyNoDirect = NoDirect::none;

        bool canSend() const { return relay.has_value() || direct.has_value(); }
    };

    struct Outcome
    {
        Failure failure = Failure::none;
        std::string reply;
        long status = 0;               ///< the answering road's status, 0 without one
        NoDirect whyNoDirect = NoDirect::none;
        bool cancelled = false;        ///< the request was cut by shutdown
    };

    using Done = std::function<void (Outcome&&)>;

    //==============================================================================
    /** The plan for `body` from these addresses and this key. Pure; any thread. A relay
        address that HttpClient would refuse is skipped like an empty one. */
    static Plan plan (const std::string& body, const std::string& apiKey,
                      const std::string& relayBase, const std::string& llmBase, const Settings& settings);

    /** The plan from "config.json" ("relay_url", "llm_url") and the given key. */
    static Plan planFromConfig (const std::string& body, const std::string& apiKey, const Settings& settings);

    /** Runs the plan (see the class note). */
    static void post (Plan plan, Done done);

    /** The direct request alone, with its failures told apart; `done` on the HTTP worker. */
    static void postDirect (HttpRequest direct, Done done);

    //==============================================================================
    /** The Messages API request: one JSON line with the keys "model", "max_tokens", "system"
        (one text block marked for prompt caching) and "messages" (one user message), in that
        order. Text that is not valid UTF-8 is written with replacement characters. Pure. */
    static std::string makeBody (const char* model, const std::string& systemText, const std::string& userText,
                                 int maxTokens);

    /** The texts of a Messages API reply: for each element of its "content" array that is an
        object whose "type" is "text", its "text" with white space trimmed from both ends ("" when
        that is not a string), in order. Empty when there is no such element. Pure. */
    static std::vector<std::string> contentTexts (const nlohmann::json& reply);

    /** `s` without white space at either end. Pure. */
    static std::string trim (std::string s);

    /** The user's key from "config.json", trimmed ("" when missing). Never logged. */
    static std::string readApiKey();

    //==============================================================================
    // What the user is told when nothing could be sent (`keyRejected`: the client's own words
    // for a key that cannot be used).
    static constexpr const char* kNoKey = "No Anthropic key found. Put your key in ~/.tandel/config.json as "
                                          "{\"anthropic_api_key\": \"sk-ant-...\"} and try again.";
    static constexpr const char* kNoAddress = "No address for Claude found. Put it in ~/.tandel/config.json as "
                                              "{\"llm_url\": \"https://...\"} and try again.";
    static constexpr const char* kUnsafeAddress = "The address for Claude in ~/.tandel/config.json (\"llm_url\") "
                                                  "must start with https://.";
    static const char* noRouteText (NoDirect why, const char* keyRejected);

    /** A client's own words for each failure. */
    struct Texts
    {
        const char* cannotReach;
        const char* keyRejected;
        const char* unexpected;     ///< a reply past the size cap
        const char* statusBefore;   ///< a status error: statusBefore + the status + statusAfter
        const char* statusAfter;
    };

    /** What the user is told of `outcome` in a client's words ("" when it succeeded). UTF-8. */
    static std::string failureText (const Outcome& outcome, const Texts& texts);

    /** post(), with the outcome told as (reply, error for the user in the client's words, ""
        when the reply came). */
    using Answered = std::function<void (std::string reply, std::string error)>;
    static void post (Plan plan, const Texts& texts, Answered done);
};

} // namespace tandel
