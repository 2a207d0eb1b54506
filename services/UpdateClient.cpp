#include "services/UpdateClient.h"

#include "services/UpdateChecker.h"

#include "rules/DataFiles.h"
#include "rules/JsonObjectFile.h"
#include "rules/JsonReader.h"

namespace tandel
{

UpdateClient::~UpdateClient()
{
    alive->exchange (false);
}

bool UpdateClient::isNewer (const juce::String& a, const juce::String& b)
{
    return UpdateChecker::isNewer (a, b);
}

void UpdateClient::checkOnLaunch()
{
    if (started.exchange (true))
        return;
    UpdateManifest::obtain (alive, [this] (std::shared_ptr<const UpdateManifest> m)
    {
        if (m != nullptr)
            take (*m);
    });
}

void UpdateClient::take (const UpdateManifest& m)
{
    if (! m.read)
        return;
    const auto version = juce::String::fromUTF8 (m.pluginVersion.c_str());
    if (isNewer (version, kCurrentVersion))
    {
        {
            const juce::ScopedLock sl (infoLock);
            latestVersion = version;
            downloadUrl = juce::String::fromUTF8 (m.pluginDownload.c_str());
        }
        updateAvailable.store (true);
    }

    // Which distributed rulebooks are due; the folder is only read, never created here.
    const auto folder = files::dataFolder().getChildFile ("rulebooks");
    recipesDue = dueRecipes (m, folder, loadVersions (folder));
}

std::vector<UpdateManifest::Recipe> UpdateClient::dueRecipes (const UpdateManifest& m, const juce::File& folder,
                                                              const juce::var& installedVersions)
{
    std::vector<UpdateManifest::Recipe> due;
    for (const auto& r : m.recipes)
    {
        if (! UpdateManifest::isSafeRecipeName (r.name))
            continue;
        const auto name = juce::String (r.name);
        if (folder.getChildFile (name + ".json").exists())
            continue;
        const auto& installed = installedVersions.getProperty (juce::Identifier (name), juce::var());
        if ((installed.isInt() || installed.isInt64() || installed.isDouble()) && (long long) installed >= r.version)
            continue;
        due.push_back (r);
    }
    return due;
}

juce::var UpdateClient::loadVersions (const juce::File& folder)
{
    auto parsed = JsonReader::varFromFile (folder.getChildFile (".versions.json"));
    return parsed.isObject() ? parsed : juce::var (new juce::DynamicObject());
}

bool UpdateClient::saveVersions (const juce::File& folder, const juce::var& versions)
{
    return files::replaceWithText (folder.getChildFile (".versions.json"), tandel::files::jsonText (versions));
}

} // namespace tandel
