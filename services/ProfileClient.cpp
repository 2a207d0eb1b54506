/*
 * Supplies the stored profile settings and builds the JSON POST that carries them; nothing is sent
 * from here, so a caller reads the settings, passes them to buildPost and hands the result to
 * HttpClient.
 */
#include "services/ProfileClient.h"

#include "services/ServiceConfig.h"

#include "rules/DataFiles.h"

namespace tandel
{

juce::String ProfileClient::userToken()
{
    return juce::String::fromUTF8 (ServiceConfig::read (ServiceConfig::userToken).c_str());
}

juce::File ProfileClient::tandelDir()
{
    return files::dataFolder();
}

void ProfileClient::readConfig (juce::String& url, juce::String& token)
{
    // ServiceConfig returns UTF-8 bytes, so they are decoded explicitly; juce::String's plain char
    // constructor expects ASCII.
    url = juce::String::fromUTF8 (ServiceConfig::read (ServiceConfig::profileUrl).c_str());
    token = juce::String::fromUTF8 (ServiceConfig::read (ServiceConfig::profileToken).c_str());
}

HttpRequest ProfileClient::buildPost (const juce::String& baseUrl, const juce::String& path, const juce::String& body,
                                      const juce::String& appToken, const juce::String& userToken)
{
    HttpRequest r;
    r.url = HttpClient::trimBase (baseUrl.toStdString()) + "/" + path.toStdString();
    r.method = "POST";
    r.body = body.toStdString();
    r.headers = { { "content-type", "application/json" }, { "x-app-token", appToken.toStdString() } };
    // Without a user token the header is left out altogether, rather than sent blank.
    if (userToken.isNotEmpty())
        r.headers.emplace_back ("x-user-token", userToken.toStdString());
    r.timeoutMs = kTimeoutMs;
    r.maxBytes = kJsonReplyMaxBytes;
    r.confidential = true;
    return r;
}

} // namespace tandel
