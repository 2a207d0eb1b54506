#include "services/StoreClient.h"

#include "services/ProfileClient.h"
#include "services/ServiceConfig.h"

#include "rules/JsonReader.h"

#include <utility>

namespace tandel
{

void StoreClient::readConfig (juce::String& url, juce::String& token)
{
    url = juce::String::fromUTF8 (ServiceConfig::read (ServiceConfig::profileUrl).c_str());
    token = juce::String::fromUTF8 (ServiceConfig::read (ServiceConfig::profileToken).c_str());
}

HttpRequest StoreClient::buildPost (const juce::String& baseUrl, const juce::String& path, const juce::String& body,
                                    const juce::String& appToken, const juce::String& userToken)
{
    HttpRequest r;
    r.url = HttpClient::trimBase (baseUrl.toStdString()) + "/" + path.toStdString();
    r.method = "POST";
    r.body = body.toStdString();
    r.headers = { { "content-type", "application/json" }, { "x-app-token", appToken.toStdString() } };
    if (userToken.isNotEmpty())
        r.headers.emplace_back ("x-user-token", userToken.toStdString());
    r.timeoutMs = kTimeoutMs;
    r.maxBytes = kJsonReplyMaxBytes;
    r.confidential = true;
    return r;
}

bool StoreClient::parseCatalog (const HttpResponse& reply, juce::Array<Product>& products)
{
    products.clear();
    if (! reply.ok)
        return false;
    const auto j = JsonReader::toVar (reply.body, { kJsonReplyMaxBytes });
    const auto* list = j.isObject() ? j.getProperty ("products", {}).getArray() : nullptr;
    if (list == nullptr)
        return false;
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
    readConfig (url, token);
    if (url.isEmpty())
    {
        if (callback)
            callback (false, {});
        return;
    }

    using Result = std::pair<bool, juce::Array<Product>>;
    HttpClient::send<Result> (buildPost (url, "store/catalog", "{}", token, ProfileClient::userToken()), nullptr,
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
