#pragma once

#include "support/FakeAudioDevice.h"
#include "support/TempHome.h"

#include "pages/StreamPanel.h"

#include <juce_events/juce_events.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace qvtest
{

/** A live desk in a fresh data folder, driven through its device callback: `start` hands it
    what a device with those ports would say (FakeAudioDevice), `play` calls the callback block
    by block as the device thread would, optionally with a decision tick between blocks. No
    JACK server of anyone else's answers the desk's scans (the server name is this process's
    own, never started). Message thread of the test. */
class LiveDeskFixture : public TempHome
{
protected:
    using Signals = std::vector<std::vector<float>>;

    void SetUp() override
    {
        TempHome::SetUp();
        ::setenv ("JACK_DEFAULT_SERVER", ("quorven-none-" + std::to_string (::getpid())).c_str(), 1);
        ::setenv ("JACK_NO_START_SERVER", "1", 1);
        gui = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    }
    void TearDown() override
    {
        desk.reset();
        gui.reset();
        TempHome::TearDown();
    }

    void makeDesk() { desk = std::make_unique<tandel::StreamPanel> ("ALSA"); }

    /** Starts the audio side at 48 kHz; with `markRunning` the desk counts as started, as a
        successful START leaves it (decisions and the soundcheck work then). */
    void start (int block, juce::BigInteger ins, int outs, bool markRunning = false)
    {
        device = std::make_unique<FakeAudioDevice> (48000.0, block, ins, FakeAudioDevice::firstChannels (outs));
        desk->audioDeviceAboutToStart (device.get());
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        if (markRunning)
            desk->running = true;
    }

    /** Plays `inputs` (packed, as the device hands them over) in blocks of `block`, with a
        decision tick before every block that starts at a multiple of `tickEvery` (0: none). */
    Signals play (const Signals& inputs, int outs, int block, int tickEvery = 0)
    {
        const int length = inputs.empty() ? 0 : (int) inputs[0].size();
        Signals out ((size_t) outs, std::vector<float> ((size_t) length, 0.0f));
        std::vector<const float*> in (inputs.size());
        std::vector<float*> o ((size_t) outs);
        for (int at = 0; at < length; at += block)
        {
            const int n = std::min (block, length - at);
            for (size_t k = 0; k < inputs.size(); ++k)
                in[k] = inputs[k].data() + at;
            for (int c = 0; c < outs; ++c)
                o[(size_t) c] = out[(size_t) c].data() + at;
            desk->audioDeviceIOCallbackWithContext (in.data(), (int) in.size(), o.data(), outs, n, {});
            if (tickEvery > 0 && at % tickEvery == 0)
                desk->timerCallback();
        }
        return out;
    }

    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> gui;
    std::unique_ptr<tandel::StreamPanel> desk;
    std::unique_ptr<FakeAudioDevice> device;
};

} // namespace qvtest
