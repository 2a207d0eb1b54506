// The framework's JACK device type, which the program's device managers offer beside ALSA: a
// machine without a JACK server (or without libjack) must see a type that lists no device and
// opens none, and nothing may fail or hang on the way; with a server (jackd's dummy backend)
// the device opens, plays, and its client is named QUORVEN.
#include "support/DummyJack.h"
#include "support/Subprocess.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <atomic>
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

namespace
{

struct CountingCallback : public juce::AudioIODeviceCallback
{
    std::atomic<int> blocks { 0 };

    void audioDeviceIOCallbackWithContext (const float* const*, int, float* const* outputs, int numOutputs, int numSamples,
                                           const juce::AudioIODeviceCallbackContext&) override
    {
        for (int c = 0; c < numOutputs; ++c)
            if (outputs[c] != nullptr)
                juce::FloatVectorOperations::clear (outputs[c], numSamples);
        blocks.fetch_add (1);
    }
    void audioDeviceAboutToStart (juce::AudioIODevice*) override {}
    void audioDeviceStopped() override {}
};

} // namespace

// Run with the test server's name in JACK_DEFAULT_SERVER. Exit codes name what failed.
QVTEST_CHILD (jackWithServer)
{
    juce::ScopedJuceInitialiser_GUI gui;
    juce::AudioDeviceManager manager;
    manager.getAvailableDeviceTypes();   // made on first asking
    manager.setCurrentAudioDeviceType ("JACK", true);
    auto* type = manager.getCurrentDeviceTypeObject();
    if (type == nullptr || type->getTypeName() != "JACK")
        return 10;
    type->scanForDevices();
    std::fprintf (stderr, "outputs: %s\n", type->getDeviceNames (false).joinIntoString (", ").toRawUTF8());
    if (! type->getDeviceNames (false).contains ("system"))
        return 11;

    auto setup = manager.getAudioDeviceSetup();
    setup.outputDeviceName = "system";
    setup.inputDeviceName = {};
    const auto error = manager.setAudioDeviceSetup (setup, true);
    if (error.isNotEmpty() || manager.getCurrentAudioDevice() == nullptr)
    {
        std::fprintf (stderr, "opening system: '%s'\n", error.toRawUTF8());
        return 12;
    }
    CountingCallback callback;
    manager.addAudioCallback (&callback);
    const auto start = juce::Time::getMillisecondCounter();
    while (callback.blocks.load() < 20 && juce::Time::getMillisecondCounter() - start < 60000)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    const bool played = callback.blocks.load() >= 20;

    // The server lists the device's ports under the program's client name.
    juce::ChildProcess lsp;
    juce::String ports;
    if (lsp.start ("jack_lsp"))
        ports = lsp.readAllProcessOutput();
    std::fprintf (stderr, "ports:\n%s", ports.toRawUTF8());
    manager.removeAudioCallback (&callback);
    manager.closeAudioDevice();
    if (! played)
        return 13;
    return ports.contains ("QUORVEN:out_1") ? 0 : 14;
}

TEST (JackDeviceType, WithAServerOpensAndPlaysAsQuorven)
{
    qvtest::DummyJack jack ("qv-jack-type");
    if (! jack.available())
        GTEST_SKIP() << "jackd or the JACK example tools are missing";
    ASSERT_TRUE (jack.start()) << jack.log();
    const auto outcome = qvtest::runChildWithin ("jackWithServer", 180000, jack.clientEnvironment());
    EXPECT_TRUE (outcome.ok()) << qvtest::describe (outcome) << "\n" << jack.log();
}
