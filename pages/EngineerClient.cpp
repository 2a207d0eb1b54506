/*
 * Turns each engineer call into one JSON POST and boils the reply down to the few values its
 * caller needs. The public calls pack their arguments with makeBody and pass them to postObj,
 * which reads the config, builds the request and sends it; readReply parses the response, then
 * statusOf, applyTextOf or submitTextOf picks out the result. Nothing is kept between calls: a
 * pending request carries its callback inside the lambda it was moved into.
 */
#include "pages/EngineerClient.h"

#include "rules/JsonObjectFile.h"
#include "rules/JsonReader.h"
#include "services/ProfileClient.h"

namespace
{

EngineerClient::Body makeBody (std::initializer_list<std::pair<const char*, juce::var>> members)
{
    EngineerClient::Body body (new juce::DynamicObject());
    for (const auto& [name, value] : members)
        body->setProperty (name, value);
    return body;
}

} // namespace

tandel::HttpRequest EngineerClient::buildRequest (const juce::String& baseUrl, const juce::String& path, const juce::String& bodyText,
                                                  const juce::String& appToken, const juce::String& userToken)
{
    auto request = tandel::ProfileClient::buildPost (baseUrl, path, bodyText, appToken, userToken);
    // Set after buildPost, so this client's own time-out replaces whatever the shared builder put
    // there.
    request.timeoutMs = kTimeoutMs;
    return request;
}

// The body is parsed whatever the status, so a refusal keeps its reason: a 400 with {"error": "Too
// long"} gives (false, object), and submitTextOf then reports "Too long".
std::pair<bool, juce::var> EngineerClient::readReply (const tandel::HttpResponse& response)
{
    // A 2xx status counts only with the whole reply: a peer cut off by the deadline or a
    // dropped connection can carry 200 in front of half a body.
    const bool ok = response.ok && response.status >= 200 && response.status <= 299;
    return { ok, tandel::JsonReader::toVar (response.body, { tandel::kJsonReplyMaxBytes, tandel::JsonReader::kMaxDepth }) };
}

void EngineerClient::postObj (const juce::String& path, Body body, std::function<void (bool, juce::var)> callback)
{
    juce::String base, appToken;
    tandel::ProfileClient::readConfig (base, appToken);
    // The void reply still passes through the caller's reader, so without an address `status`
    // reports ("none", 70), `apply` "error" and `submit` "Couldn't submit.".
    if (base.isEmpty())
    {
        if (callback)
            callback (false, {});
        return;
    }
    // The request gets text, not the object, so changing `body` after this call cannot alter what
    // is sent.
    const auto text = tandel::files::jsonText (juce::var (body.get()), false, 15);
    using Result = std::pair<bool, juce::var>;
    tandel::HttpClient::send<Result> (buildRequest (base, path, text, appToken, tandel::ProfileClient::userToken()), nullptr,
                                      [] (tandel::HttpResponse&& r) { return readReply (r); },
                                      [callback = std::move (callback)] (Result result) {
                                          if (callback)
                                              callback (result.first, result.second);
                                      });
}

std::pair<juce::String, double> EngineerClient::statusOf (bool ok, const juce::var& reply)
{
    const auto* object = reply.getDynamicObject();
    if (! ok || object == nullptr)
        return { "none", 70.0 };
    const auto status = object->hasProperty ("status") ? reply["status"].toString() : juce::String ("none");
    const auto cut = reply["cut_pct"];
    // A number sent as text, such as "60", falls back to 70, as does a non-finite one; a plain 0
    // is kept.
    const double cutPct = (cut.isInt() || cut.isInt64() || cut.isDouble()) && std::isfinite ((double) cut) ? (double) cut : 70.0;
    return { status, cutPct };
}

juce::String EngineerClient::applyTextOf (bool ok, const juce::var& reply)
{
    const auto* object = reply.getDynamicObject();
    // Failure outweighs the body: a 500 carrying {"status": "approved"} still reports "error".
    if (! ok || object == nullptr)
        return "error";
    return object->hasProperty ("status") ? reply["status"].toString() : juce::String ("pending");
}

juce::String EngineerClient::submitTextOf (bool ok, const juce::var& reply)
{
    juce::String text;
    if (reply.getDynamicObject() != nullptr)
    {
        // The outcome picks the member, so an "error" beside a 2xx status is ignored. An absent
        // member and an empty text both end in the default below: ok with {"message": ""} gives
        // "Submitted.".
        const auto member = reply[ok ? "message" : "error"];
        if (! member.isVoid())
            text = member.toString();
    }
    if (text.isEmpty())
        text = ok ? "Submitted." : "Couldn't submit.";
    return text;
}

void EngineerClient::status (const juce::String& email, std::function<void (juce::String, double)> callback)
{
    postObj ("engineer/status", makeBody ({ { "email", email } }), [callback = std::move (callback)] (bool ok, juce::var reply) {
        if (callback)
        {
            const auto [text, cut] = statusOf (ok, reply);
            callback (text, cut);
        }
    });
}

void EngineerClient::apply (const juce::String& email, const juce::String& name, const juce::String& bio, const juce::String& sampleUrl,
                            std::function<void (bool, juce::String)> callback)
{
    postObj ("engineer/apply", makeBody ({ { "email", email }, { "name", name }, { "bio", bio }, { "sample_url", sampleUrl } }),
             [callback = std::move (callback)] (bool ok, juce::var reply) {
                 if (callback)
                     callback (ok, applyTextOf (ok, reply));
             });
}

void EngineerClient::submit (const juce::String& email, const juce::String& productName, const juce::String& genre,
                             const juce::String& description, const juce::String& rulebook, int autotestScore,
                             const juce::String& autotestDetail, std::function<void (bool, juce::String)> callback)
{
    // The score travels as a JSON number, the other members as strings.
    postObj ("engineer/submit",
             makeBody ({ { "email", email },
                         { "product_name", productName },
                         { "genre", genre },
                         { "description", description },
                         { "rulebook", rulebook },
                         { "autotest_score", autotestScore },
                         { "autotest_detail", autotestDetail } }),
             [callback = std::move (callback)] (bool ok, juce::var reply) {
                 if (callback)
                     callback (ok, submitTextOf (ok, reply));
             });
}
