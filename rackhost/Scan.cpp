#include "rackhost/HostModes.h"

#include "rackhost/Serving.h"

#include <csignal>
#include <cstdio>

namespace rackhost
{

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

    const auto oneLine = juce::XmlElement::TextFormat().singleLine().withoutHeader();
    for (const auto* type : types)
    {
        const auto xml = type->createXml();
        std::fputs ("QVSCAN-DESC-BEGIN\n", stdout);
        std::fputs (xml->toString (oneLine).toRawUTF8(), stdout);
        std::fputs ("\nQVSCAN-DESC-END\n", stdout);
    }

    std::fputs ("QVSCAN-DONE\n", stdout);
    std::fflush (stdout);
    return 0;
}

} // namespace rackhost
