#include "rackhost/HostModes.h"

#include "rackhost/Serving.h"
#include "rack/ipc/FolderWalk.h"

#include <csignal>
#include <cstdio>

namespace rackhost
{

namespace
{
    void printDescriptions (const juce::OwnedArray<juce::PluginDescription>& types)
    {
        const auto oneLine = juce::XmlElement::TextFormat().singleLine().withoutHeader();
        for (const auto* type : types)
        {
            const auto xml = type->createXml();
            std::fputs ("QVSCAN-DESC-BEGIN\n", stdout);
            std::fputs (xml->toString (oneLine).toRawUTF8(), stdout);
            std::fputs ("\nQVSCAN-DESC-END\n", stdout);
        }
    }

    void printLine (const char* marker, const std::string& path)
    {
        std::fprintf (stdout, "%s %s\n", marker, path.c_str());
        std::fflush (stdout);   // seen by the main program even if the next step never returns
    }

    void announceBundle (const std::string& bundle)
    {
        printLine ("QVSCAN-ENTER", bundle);
    }
}

int runScanList (const char* formatName, const std::vector<std::string>& folders, const std::vector<std::string>& skip)
{
    std::signal (SIGPIPE, SIG_IGN);
    std::fputs ("QVSCAN1\n", stdout);
    std::fflush (stdout);
    if (juce::String::fromUTF8 (formatName) != "VST3")
    {
        std::fprintf (stderr, "rack-host: no such format %s\n", formatName);
        return 6;
    }

    juce::VST3PluginFormat format;
    tandel::rackipc::FolderWalk walk;
    walk.isPluginFile = [&format] (const std::string& path) { return format.fileMightContainThisPluginType (juce::String::fromUTF8 (path.c_str())); };
    walk.onEnter = [] (const std::string& folder) { printLine ("QVSCAN-ENTER", folder); };
    walk.onFile = [] (const std::string& path) { printLine ("QVSCAN-FILE", path); };
    walk.skip = skip;
    tandel::rackipc::walkPluginFolders (folders, walk);

    std::fputs ("QVSCAN-DONE\n", stdout);
    std::fflush (stdout);
    return 0;
}

int runScanLv2 (const std::vector<std::string>& folders, const std::vector<std::string>& skip)
{
    std::signal (SIGPIPE, SIG_IGN);
    juce::ScopedJuceInitialiser_GUI framework;
    std::fputs ("QVSCAN1\n", stdout);
    std::fflush (stdout);

    const auto formats = makeFormats (folders, skip, announceBundle);
    std::fputs ("QVSCAN-READ\n", stdout);   // every bundle is in: what follows runs no file system walk
    std::fflush (stdout);
    for (auto* format : formats->getFormats())
    {
        if (format->getName() != "LV2")
            continue;
        for (const auto& uri : format->searchPathsForPlugins (juce::FileSearchPath(), true, false))
        {
            juce::OwnedArray<juce::PluginDescription> types;
            format->findAllTypesForFile (types, uri);
            printDescriptions (types);
        }
    }

    std::fputs ("QVSCAN-DONE\n", stdout);
    std::fflush (stdout);
    return 0;
}

int runScan (const char* formatName, const char* fileOrIdentifier)
{
    std::signal (SIGPIPE, SIG_IGN);
    juce::ScopedJuceInitialiser_GUI framework;
    std::fputs ("QVSCAN1\n", stdout);
    std::fflush (stdout);

    const auto formats = makeFormats();
    juce::AudioPluginFormat* format = nullptr;
    for (auto* f : formats->getFormats())
        if (f->getName() == juce::String::fromUTF8 (formatName))
        {
            format = f;
            break;
        }

    if (format == nullptr)
    {
        std::fprintf (stderr, "rack-host: no such format %s\n", formatName);
        return 6;
    }

    juce::OwnedArray<juce::PluginDescription> types;
    format->findAllTypesForFile (types, juce::String::fromUTF8 (fileOrIdentifier));

    printDescriptions (types);

    std::fputs ("QVSCAN-DONE\n", stdout);
    std::fflush (stdout);
    return 0;
}

} // namespace rackhost
