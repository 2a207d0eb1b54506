/*
 * Builds a format manager and, when extra LV2 folders are named, has its LV2 format search them
 * too; that search is run for its effect on the format, and its result is dropped.
 */
#include "rack/PluginFormats.h"

#include "rack/ipc/Lv2Folders.h"

namespace tandel
{

std::unique_ptr<juce::AudioPluginFormatManager> makePluginFormats()
{
    auto formats = std::make_unique<juce::AudioPluginFormatManager>();
    formats->addDefaultFormats();
    juce::FileSearchPath folders;
    for (const auto& folder : rackipc::extraLv2Folders())
        folders.add (juce::File (juce::String::fromUTF8 (folder.c_str())));
    if (folders.getNumPaths() > 0)
        for (auto* format : formats->getFormats())
            if (format->getName() == "LV2")
                format->searchPathsForPlugins (folders, true, false);
    return formats;
}

} // namespace tandel
