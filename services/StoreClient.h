#pragma once

#include "services/HttpClient.h"

#include <juce_core/juce_core.h>

#include <functional>

namespace tandel
{

/** The store page's catalog of engineer rulebooks, from the maker's profile service.

    The service's address and the app's token come from "config.json" ("profile_url",
    "profile_token"); the user's token ("user_token") goes along when there is one. Tokens
    travel only over https (or plain http to this machine) and never through a redirect.
    Threads: fetchCatalog on the message thread; the callback runs there and is kept alive until
    it has run (a callback that refers to a component checks it itself). */
class StoreClient
{
public:
    struct Product
    {
        juce::String id, name, description, genre, engineer;
    };

    /** Calls `callback (ok, products)` on the message thread: ok only for a 2xx reply that is a
        JSON object with a "products" array; its object elements become products, in order.
        Without a profile address it calls back at once (on the calling thread) with false. */
    static void fetchCatalog (std::function<void (bool, juce::Array<Product>)> callback);

    /** "profile_url" and "profile_token" of "config.json" ("" when missing). */
    static void readConfig (juce::String& url, juce::String& token);

    /** The POST of `body` to base + "/" + path (every trailing "/" of the base removed), with
        the JSON content type, the app token and, when not empty, the user token. Pure. */
    static HttpRequest buildPost (const juce::String& baseUrl, const juce::String& path, const juce::String& body,
                                  const juce::String& appToken, const juce::String& userToken);

    /** The products of a catalog reply (ok false and none when it is not as described). Pure. */
    static bool parseCatalog (const HttpResponse& reply, juce::Array<Product>& products);

    static constexpr int kTimeoutMs = 10000;
};

} // namespace tandel
