#include "services/ServiceConfig.h"

#include "rules/DataFiles.h"

#include <nlohmann/json.hpp>

namespace tandel
{

namespace
{
    using Json = nlohmann::ordered_json;

    /** The parsed file: an object, null when missing or empty, discarded when not JSON. */
    Json load (bool& usable)
    {
        usable = true;
        const auto f = ServiceConfig::file();
        if (! f.existsAsFile())
            return Json::object();
        const auto text = f.loadFileAsString().toStdString();
        auto j = Json::parse (text, nullptr, false);
        if (j.is_discarded() || ! j.is_object())
        {
            usable = juce::String (text).trim().isEmpty();
            return Json::object();
        }
        return j;
    }
}

juce::File ServiceConfig::file()
{
    return files::dataFolder().getChildFile ("config.json");
}

std::string ServiceConfig::read (const char* key)
{
    bool usable = false;
    const auto j = load (usable);
    const auto it = j.find (key);
    if (it == j.end() || ! it->is_string())
        return {};
    return juce::String::fromUTF8 (it->get_ref<const std::string&>().c_str()).trim().toStdString();
}

bool ServiceConfig::write (const std::string& key, const std::string& value)
{
    bool usable = false;
    auto j = load (usable);
    if (! usable)
        return false;
    j[key] = value;
    return files::replaceWithPrivateText (file(), juce::String::fromUTF8 (j.dump (2).c_str()) + "\n");
}

} // namespace tandel
