#include "services/UpdateChecker.h"

#include "services/UpdateManifest.h"

namespace tandel
{

bool UpdateChecker::isNewer (const juce::String& a, const juce::String& b)
{
    if (a.isEmpty())
        return false;
    juce::StringArray pa, pb;
    pa.addTokens (a, ".", {});
    pb.addTokens (b, ".", {});
    // Leading digits only, at most 18 of them, so an absurd part cannot overflow.
    const auto part = [] (const juce::StringArray& parts, int i) -> long long
    {
        if (i >= parts.size())
            return 0;
        const auto digits = parts[i].trimStart().initialSectionContainingOnly ("0123456789").substring (0, 18);
        return digits.getLargeIntValue();
    };
    for (int i = 0; i < juce::jmax (pa.size(), pb.size()); ++i)
        if (part (pa, i) != part (pb, i))
            return part (pa, i) > part (pb, i);
    return false;
}

void UpdateChecker::check (const juce::String& currentVersion, std::function<void (Info)> callback)
{
    UpdateManifest::obtain (nullptr, [currentVersion, callback = std::move (callback)] (std::shared_ptr<const UpdateManifest> m)
    {
        Info info;
        if (m != nullptr && m->hasPlugin)
        {
            info.version = juce::String::fromUTF8 (m->pluginVersion.c_str());
            info.download = juce::String::fromUTF8 (m->pluginDownload.c_str());
            info.newer = isNewer (info.version, currentVersion);
        }
        if (callback)
            callback (info);
    });
}

} // namespace tandel
