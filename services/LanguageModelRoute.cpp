/*
 * Sends a language model request through a relay when one is usable, and otherwise straight to the
 * model's own address. plan() decides which of the two requests can be built and notes why the
 * direct one cannot; post() then consumes that plan, trying the relay first and the direct request
 * at most once. Every ending is folded into one Outcome, which failureText() turns into words for
 * the user. The remaining helpers build the request body and pull the text out of a reply.
 */
#include "services/LanguageModelRoute.h"

#include "services/ServiceConfig.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <utility>

namespace tandel
{

namespace
{
    // Taking each byte as unsigned char lets bytes from 0x80 up pass; as a negative char they
    // would count as below 0x20. The key travels in a header, where a line break would end the
    // line early.
    bool hasControlCharacter (const std::string& s)
    {
        return std::any_of (s.begin(), s.end(), [] (unsigned char c) { return c < 0x20 || c == 0x7f; });
    }

    HttpRequest postTo (std::string url, std::string body, int timeoutMs, int replyDeadlineMs)
    {
        HttpRequest r;
        r.url = std::move (url);
        r.method = "POST";
        r.body = std::move (body);
        r.headers = { { "content-type", "application/json" } };
        r.timeoutMs = timeoutMs;
        r.replyDeadlineMs = replyDeadlineMs;
        r.maxBytes = kJsonReplyMaxBytes;
        r.confidential = true;   // the user's words, and on the direct road a key
        return r;
    }

    LanguageModelRoute::Outcome noRoute (LanguageModelRoute::NoDirect why)
    {
        LanguageModelRoute::Outcome o;
        o.failure = LanguageModelRoute::Failure::noRoute;
        o.whyNoDirect = why;
        return o;
    }
}

LanguageModelRoute::Plan LanguageModelRoute::plan (const std::string& body, const std::string& apiKey,
                                                   const std::string& relayBase, const std::string& llmBase,
                                                   const Settings& settings)
{
    Plan p;
    const auto relay = HttpClient::trimBase (relayBase);
    if (settings.useRelay && ! relay.empty())
    {
        auto r = postTo (relay + kRelayPath, body, settings.relayTimeoutMs, settings.replyDeadlineMs);
        // A refused relay request just leaves p.relay empty. The direct request is judged on its
        // own below, so a plan can hold both, either or neither.
        if (HttpClient::refusal (r).empty())
            p.relay = std::move (r);
    }

    const auto base = HttpClient::trimBase (llmBase);
    // The first failing test gives the reason: with both the key and the address empty, the plan
    // says noKey.
    if (apiKey.empty())
        p.whyNoDirect = NoDirect::noKey;
    else if (hasControlCharacter (apiKey))
        p.whyNoDirect = NoDirect::badKey;
    else if (base.empty())
        p.whyNoDirect = NoDirect::noAddress;
    else
    {
        auto r = postTo (base + kDirectPath, body, settings.directTimeoutMs, settings.replyDeadlineMs);
        // This assignment replaces the headers set by postTo(), so content-type has to be added
        // again below.
        r.headers = { { "x-api-key", apiKey }, { "anthropic-version", kApiVersion } };
        if (settings.promptCachingBeta)
            r.headers.emplace_back ("anthropic-beta", kPromptCachingBeta);
        r.headers.emplace_back ("content-type", "application/json");
        if (HttpClient::refusal (r).empty())
            p.direct = std::move (r);
        else
            p.whyNoDirect = NoDirect::unsafeAddress;
    }
    return p;
}

LanguageModelRoute::Plan LanguageModelRoute::planFromConfig (const std::string& body, const std::string& apiKey,
                                                             const Settings& settings)
{
    return plan (body, apiKey, ServiceConfig::read (ServiceConfig::relayUrl), ServiceConfig::read (ServiceConfig::llmUrl),
                 settings);
}

const char* LanguageModelRoute::noRouteText (NoDirect why, const char* keyRejected)
{
    switch (why)
    {
        case NoDirect::badKey:        return keyRejected;
        case NoDirect::noAddress:     return kNoAddress;
        case NoDirect::unsafeAddress: return kUnsafeAddress;
        case NoDirect::none:
        case NoDirect::noKey:         break;
    }
    return kNoKey;
}

// For a status failure the number goes between the two given texts, so 503 reads as statusBefore,
// "503", statusAfter. The return after the switch covers a value outside the enumerators.
std::string LanguageModelRoute::failureText (const Outcome& o, const Texts& t)
{
    switch (o.failure)
    {
        case Failure::none:        return {};
        case Failure::noRoute:     return noRouteText (o.whyNoDirect, t.keyRejected);
        case Failure::cannotReach: return t.cannotReach;
        case Failure::keyRejected: return t.keyRejected;
        case Failure::status:      return t.statusBefore + std::to_string (o.status) + t.statusAfter;
        case Failure::tooLarge:    return t.unexpected;
    }
    return t.cannotReach;
}

void LanguageModelRoute::post (Plan plan, const Texts& texts, Answered done)
{
    // `texts` is captured by copy because the answer may arrive after this call has returned. On a
    // status failure both the reply and the error are filled, so `done` must look at the error
    // first.
    post (std::move (plan), [texts, done = std::move (done)] (Outcome&& o)
    {
        auto error = failureText (o, texts);
        if (done)
            done (std::move (o.reply), std::move (error));
    });
}

std::string LanguageModelRoute::readApiKey()
{
    return ServiceConfig::read (ServiceConfig::anthropicKey);
}

void LanguageModelRoute::postDirect (HttpRequest direct, Done done)
{
    HttpClient::start (std::move (direct), [done = std::move (done)] (HttpResponse&& r)
    {
        Outcome o;
        o.status = r.status;
        o.cancelled = r.cancelled;
        // The order of these tests matters. A 401 counts as a rejected key whatever its size, a
        // 404 keeps its body for the caller, and an oversized 200 is reported as tooLarge before
        // the test for a broken-off reply can claim it.
        if (r.cancelled || r.status == 0)
            o.failure = Failure::cannotReach;
        else if (r.status == 401 || r.status == 403)
            o.failure = Failure::keyRejected;
        else if (r.status >= 400)
        {
            o.failure = Failure::status;
            o.reply = std::move (r.body);
        }
        else if (r.tooLarge)
            o.failure = Failure::tooLarge;
        else if (! r.ok && r.status >= 200 && r.status <= 299)
            o.failure = Failure::cannotReach;   // a time-out or a cut connection in the middle of the reply
        else
            o.reply = std::move (r.body);       // whole; a 1xx or 3xx body is left to the reply reader to refuse
        if (done)
            done (std::move (o));
    });
}

void LanguageModelRoute::post (Plan plan, Done done)
{
    // With nothing to send, `done` runs on the calling thread before post() returns, so a caller
    // must not hold a lock that its callback needs.
    if (! plan.canSend())
    {
        if (done)
            done (noRoute (plan.whyNoDirect));
        return;
    }
    if (! plan.relay)
    {
        postDirect (std::move (*plan.direct), std::move (done));
        return;
    }

    auto relay = std::move (*plan.relay);
    // The lambda owns the direct request and `done` until the relay answers; it is mutable so that
    // both can be moved on to postDirect().
    HttpClient::start (std::move (relay), [direct = std::move (plan.direct), why = plan.whyNoDirect,
                                           done = std::move (done)] (HttpResponse&& r) mutable
    {
        // Only a complete 200 is taken from the relay. Another status, even 204, falls through to
        // the direct request.
        if (r.ok && r.status == 200)
        {
            Outcome o;
            o.status = r.status;
            o.reply = std::move (r.body);
            if (done)
                done (std::move (o));
        }
        else if (r.cancelled)
        {
            // A cancelled request ends here, since going on to the direct request would send again
            // what was just called off.
            Outcome o;
            o.failure = Failure::cannotReach;
            o.cancelled = true;
            if (done)
                done (std::move (o));
        }
        else if (direct)
            postDirect (std::move (*direct), std::move (done));   // the relay is passed over in silence
        else if (done)
            done (noRoute (why));
    });
}

std::vector<std::string> LanguageModelRoute::contentTexts (const nlohmann::json& reply)
{
    std::vector<std::string> texts;
    if (! reply.is_object())
        return texts;
    const auto content = reply.find ("content");
    if (content == reply.end() || ! content->is_array())
        return texts;
    for (const auto& e : *content)
    {
        if (! e.is_object())
            continue;
        const auto type = e.find ("type");
        if (type == e.end() || ! type->is_string() || type->get_ref<const std::string&>() != "text")
            continue;
        const auto text = e.find ("text");
        // A text block whose "text" is missing or not a string still adds an empty entry, so the
        // result has one entry per text block. Blocks of other types add none.
        texts.push_back (text != e.end() && text->is_string() ? trim (text->get<std::string>()) : std::string());
    }
    return texts;
}

// The end is cut first, and the second loop stops at it, so an all-blank string gives an empty
// one. For "  hi\n" end becomes 4 and begin 2, leaving two characters.
std::string LanguageModelRoute::trim (std::string s)
{
    const auto space = [] (char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    std::size_t end = s.size();
    while (end > 0 && space (s[end - 1]))
        --end;
    std::size_t begin = 0;
    while (begin < end && space (s[begin]))
        ++begin;
    return s.substr (begin, end - begin);
}

std::string LanguageModelRoute::makeBody (const char* model, const std::string& systemText, const std::string& userText,
                                          int maxTokens)
{
    using Json = nlohmann::ordered_json;
    Json block = Json::object();
    block["type"] = "text";
    block["text"] = systemText;
    // The system text is sent as a block in an array, not as a plain string, because cache_control
    // attaches to a block.
    block["cache_control"] = Json { { "type", "ephemeral" } };

    Json message = Json::object();
    message["role"] = "user";
    message["content"] = userText;

    Json body = Json::object();
    body["model"] = model;
    body["max_tokens"] = maxTokens;
    body["system"] = Json::array ({ std::move (block) });
    body["messages"] = Json::array ({ std::move (message) });
    // The replace handler swaps invalid UTF-8 for the replacement character, where the default
    // handler would throw on such user text. The output is compact and leaves valid non-ASCII text
    // unescaped.
    return body.dump (-1, ' ', false, Json::error_handler_t::replace);
}

} // namespace tandel
