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

    /** The products of a catalog reply (ok false and none when it is not as described). Pure. */
    static bool parseCatalog (const HttpResponse& reply, juce::Array<Product>& products);

};

} // namespace tandel
