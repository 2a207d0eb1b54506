// The framework's JACK device type, which the program's device managers offer beside ALSA: a
// machine without a JACK server (or without libjack) must see a type that lists no device and
// opens none, and nothing may fail or hang on the way.
#include "support/Subprocess.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <unistd.h>

namespace
{

/** A server name no jackd on this machine answers to, so libjack finds no server whatever
    else runs here. */
std::string serverNobodyRuns()
{
    return "quorven-no-server-" + std::to_string ((long) ::getpid());
}

} // namespace

// Exit codes name what failed.
QVTEST_CHILD (jackWithoutServer)
{
    juce::ScopedJuceInitialiser_GUI gui;

    // The type itself, scanned alone.
    std::unique_ptr<juce::AudioIODeviceType> jack (juce::AudioIODeviceType::createAudioIODeviceType_JACK());
    if (jack == nullptr)
        return 10;   // built without JACK
    if (jack->getTypeName() != "JACK")
        return 11;
    jack->scanForDevices();
    if (! jack->getDeviceNames (true).isEmpty() || ! jack->getDeviceNames (false).isEmpty())
        return 12;
    std::unique_ptr<juce::AudioIODevice> device (jack->createDevice ("system", "system"));
    if (device != nullptr)
        return 13;

    // A device manager lists it after ALSA, and asked for JACK opens nothing and says why.
    juce::AudioDeviceManager manager;
    juce::StringArray names;
    for (auto* type : manager.getAvailableDeviceTypes())
        names.add (type->getTypeName());
    std::fprintf (stderr, "device types: %s\n", names.joinIntoString (", ").toRawUTF8());
    if (! names.contains ("JACK") || ! names.contains ("ALSA") || names.indexOf ("ALSA") > names.indexOf ("JACK"))
        return 14;
    manager.setCurrentAudioDeviceType ("JACK", true);
    if (manager.getCurrentAudioDeviceType() != "JACK" || manager.getCurrentAudioDevice() != nullptr)
        return 15;
    auto setup = manager.getAudioDeviceSetup();
    setup.outputDeviceName = "system";
    setup.inputDeviceName = {};
    const auto error = manager.setAudioDeviceSetup (setup, true);
    std::fprintf (stderr, "opening system: '%s'\n", error.toRawUTF8());
    if (error.isEmpty() || manager.getCurrentAudioDevice() != nullptr)
        return 16;
    manager.closeAudioDevice();
    return 0;
}

TEST (JackDeviceType, WithoutAServerListsNoDeviceAndOpensNone)
{
    const auto outcome = qvtest::runChildWithin ("jackWithoutServer", 120000, { { "JACK_DEFAULT_SERVER", serverNobodyRuns() },
                                                                                { "JACK_NO_START_SERVER", "1" } });
    EXPECT_TRUE (outcome.ok()) << qvtest::describe (outcome);
}
