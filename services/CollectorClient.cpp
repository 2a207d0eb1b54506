#include "services/CollectorClient.h"

#include "services/ServiceConfig.h"

#include "rules/DataFiles.h"
#include "rules/JsonObjectFile.h"
#include "rules/JsonReader.h"

namespace tandel
{

juce::File CollectorClient::tandelDir()
{
    return files::dataFolder();
}

juce::String CollectorClient::stem (const juce::String& name)
{
    // At most maxStemLength characters, so that "<stem>.record.json" stays a legal file name
    // (255 bytes) however long the name: a 300-character name wrote no file at all.
    return name.toLowerCase().retainCharacters ("abcdefghijklmnopqrstuvwxyz0123456789 ").replaceCharacter (' ', '_')
               .substring (0, maxStemLength);
}

juce::String CollectorClient::record (const Creation& c)
{
    auto* obj = new juce::DynamicObject();
    obj->setProperty ("name", c.name);
    obj->setProperty ("source", c.source);
    obj->setProperty ("words", c.words);
    obj->setProperty ("created_at", juce::Time::getCurrentTime().toISO8601 (true));
    obj->setProperty ("app_version", kAppVersion);
    obj->setProperty ("machine", juce::SystemStats::getComputerName());
    // Null when the text is not JSON, or nests deeper than any rulebook (a record of such a
    // text would not be written back out or read again).
    obj->setProperty ("rulebook", JsonReader::toVar (c.rulebookJson.toStdString(), { JsonReader::kDocumentMaxBytes }));
    return tandel::files::jsonText (juce::var (obj), true, 15);
}

bool CollectorClient::send (const Creation& c)
{
    const auto text = record (c);
    const auto name = stem (c.name);
    const bool written = name.isNotEmpty()
        && files::replaceWithText (tandelDir().getChildFile ("created").getChildFile (name + ".record.json"), text + "\r\n");

    const auto url = ServiceConfig::read (ServiceConfig::collectorUrl);
    if (url.empty())
        return written;
    HttpRequest r;
    r.url = url;
    r.method = "POST";
    r.body = text.toStdString();
    r.headers = { { "content-type", "application/json" },
                  { "x-collector-token", ServiceConfig::read (ServiceConfig::collectorToken) } };
    r.timeoutMs = kTimeoutMs;
    r.maxBytes = kJsonReplyMaxBytes;
    r.confidential = true;
    HttpClient::start (std::move (r), nullptr);
    return written;
}

} // namespace tandel
