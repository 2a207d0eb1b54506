#pragma once

#include "services/HttpClient.h"

#include <juce_core/juce_core.h>

namespace tandel
{

/** The user's token for the maker's profile service, which the store and the engineer pages send.
    Any thread; reads "config.json" anew on each call and never logs the value. */
class ProfileClient
{
public:
    /** "config.json"'s "user_token", trimmed; "" when the file, the object or the member is missing. */
    static juce::String userToken();

    /** The per-user data folder (not created). */
    static juce::File tandelDir();

    /** "config.json"'s "profile_url" and "profile_token" ("" when missing). */
    static void readConfig (juce::String& url, juce::String& token);

    /** The POST of `body` to base + "/" + path (every trailing "/" of the base removed), with
        the JSON content type, the app token (sent even when empty) and, when not empty, the user
        token; confidential (https, or http to this machine; never redirected), replies capped at
        kJsonReplyMaxBytes. The store's and the engineer pages' requests. Pure. */
    static HttpRequest buildPost (const juce::String& baseUrl, const juce::String& path, const juce::String& body,
                                  const juce::String& appToken, const juce::String& userToken);

    static constexpr int kTimeoutMs = 10000;
};

} // namespace tandel
