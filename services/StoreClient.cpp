/*
 * Fetches the store's product list: fetchCatalog reads the settings, posts the request and has
 * parseCatalog turn the reply into products before the callback gets them.
 */
#include "services/StoreClient.h"

#include "services/ProfileClient.h"

#include "rules/JsonReader.h"

#include <utility>

namespace tandel
{

bool StoreClient::parseCatalog (const HttpResponse& reply, juce::Array<Product>& products)
{
    // Cleared before any check, so a failed parse never leaves an earlier catalog's products
    // behind.
    products.clear();
    if (! reply.ok)
        return false;
    const auto j = JsonReader::toVar (reply.body, { kJsonReplyMaxBytes });
    // A missing "products" member yields a void var, whose getArray is null, so it fails just as a
    // non-array does.
    const auto* list = j.isObject() ? j.getProperty ("products", {}).getArray() : nullptr;
    if (list == nullptr)
        return false;
    // Elements that are not objects are skipped, and a missing member becomes an empty string.
    for (const auto& e : *list)
        if (e.isObject())
            products.add ({ e.getProperty ("id", {}).toString(), e.getProperty ("name", {}).toString(),
                            e.getProperty ("description", {}).toString(), e.getProperty ("genre", {}).toString(),
                            e.getProperty ("engineer", {}).toString() });
    return true;
}

void StoreClient::fetchCatalog (std::function<void (bool, juce::Array<Product>)> callback)
{
    juce::String url, token;
    ProfileClient::readConfig (url, token);
    if (url.isEmpty())
    {
        // Calling an empty std::function would throw, hence the test.
        if (callback)
            callback (false, {});
        return;
    }

    using Result = std::pair<bool, juce::Array<Product>>;
    HttpClient::send<Result> (ProfileClient::buildPost (url, "store/catalog", "{}", token, ProfileClient::userToken()), nullptr,
        [] (HttpResponse&& r)
        {
            Result result;
            result.first = parseCatalog (r, result.second);
            return result;
        },
        [callback = std::move (callback)] (Result result)
        {
            if (callback)
                callback (result.first, std::move (result.second));
        });
}

} // namespace tandel
