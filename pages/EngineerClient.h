#pragma once

#include "services/HttpClient.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <utility>

/** The client of the profile service's engineer endpoints: a user applies to sell rulebooks
    ("engineer/apply"), asks how the application stands ("engineer/status") and submits a
    finished rulebook to the store ("engineer/submit").

    Stateless: every call reads "config.json" afresh ("profile_url", "profile_token" and, through
    ProfileClient, "user_token"), sends one JSON POST through HttpClient and hands the answer to
    the callback on the message thread. The request carries the user's e-mail address and two
    tokens, so it goes over https, or plain http to this machine only, and is never redirected;
    a token is never logged. Replies are read through JsonReader (at most 1 MiB, nesting at most
    64): anything else counts as no JSON. A stalled, trickling or dropped peer ends the request
    within the time-out, and the callback runs exactly once. Without a profile address the
    callback runs at once, before the call returns.

    Threads: the calls from the message thread (any thread for `postObj`); callbacks on the
    message thread, only when given. The caller's callback guards its own receiver. */
class EngineerClient
{
public:
    using Body = juce::ReferenceCountedObjectPtr<juce::DynamicObject>;

    /** POSTs `body` (serialised by the framework's JSON writer) to base + "/" + `path` and calls
        `callback (ok, reply)`: ok for a 2xx status, reply the parsed JSON or void. */
    static void postObj (const juce::String& path, Body body, std::function<void (bool, juce::var)> callback);

    /** `callback (status, cutPct)`: the reply's "status" as text ("none" when absent) and
        "cut_pct" (70 when absent); ("none", 70) when the call failed or the reply is no object. */
    static void status (const juce::String& email, std::function<void (juce::String, double)> callback);

    /** `callback (ok, status)`: the reply's "status" ("pending" when absent), or "error" when
        the reply is no object or the call failed. */
    static void apply (const juce::String& email, const juce::String& name, const juce::String& bio, const juce::String& sampleUrl,
                       std::function<void (bool, juce::String)> callback);

    /** `callback (ok, text)`: the reply's "message" (on success) or "error" (on failure), else
        "Submitted." or "Couldn't submit.". */
    static void submit (const juce::String& email, const juce::String& productName, const juce::String& genre,
                        const juce::String& description, const juce::String& rulebook, int autotestScore,
                        const juce::String& autotestDetail, std::function<void (bool, juce::String)> callback);

    //==============================================================================
    /** The request `postObj` sends. Pure. */
    static tandel::HttpRequest buildRequest (const juce::String& baseUrl, const juce::String& path, const juce::String& bodyText,
                                             const juce::String& appToken, const juce::String& userToken);
    /** A response as the callbacks see it: (2xx, the reply's JSON or void). Pure. */
    static std::pair<bool, juce::var> readReply (const tandel::HttpResponse& response);
    /** What each call reports for (ok, reply). Pure. */
    static std::pair<juce::String, double> statusOf (bool ok, const juce::var& reply);
    static juce::String applyTextOf (bool ok, const juce::var& reply);
    static juce::String submitTextOf (bool ok, const juce::var& reply);

    static constexpr int kTimeoutMs = 12000;
};
