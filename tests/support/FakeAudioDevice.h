#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

namespace qvtest
{

/** A device that only answers questions: its rate, its block size and which inputs and outputs
    are active. For handing a callback's audioDeviceAboutToStart what a real device would say
    (a JACK device with a disconnected port, 24 inputs, one output) without opening anything;
    the test then calls the callback itself. Any thread; opens and plays nothing. */
class FakeAudioDevice : public juce::AudioIODevice
{
public:
    FakeAudioDevice (double rate, int block, juce::BigInteger activeIns, juce::BigInteger activeOuts)
        : juce::AudioIODevice ("fake", "fake"), sampleRate (rate), blockSize (block), ins (activeIns), outs (activeOuts)
    {
    }

    /** Inputs 0..count-1 active. */
    static juce::BigInteger firstChannels (int count)
    {
        juce::BigInteger b;
        if (count > 0)
            b.setRange (0, count, true);
        return b;
    }

    juce::StringArray getOutputChannelNames() override { return names ("out", outs.getHighestBit() + 1); }
    juce::StringArray getInputChannelNames() override { return names ("capture", ins.getHighestBit() + 1); }
    juce::Array<double> getAvailableSampleRates() override { return { sampleRate }; }
    juce::Array<int> getAvailableBufferSizes() override { return { blockSize }; }
    int getDefaultBufferSize() override { return blockSize; }
    juce::String open (const juce::BigInteger&, const juce::BigInteger&, double, int) override { return {}; }
    void close() override {}
    bool isOpen() override { return true; }
    void start (juce::AudioIODeviceCallback*) override {}
    void stop() override {}
    bool isPlaying() override { return true; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return blockSize; }
    double getCurrentSampleRate() override { return sampleRate; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return outs; }
    juce::BigInteger getActiveInputChannels() const override { return ins; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

private:
    static juce::StringArray names (const juce::String& stem, int count)
    {
        juce::StringArray n;
        for (int i = 0; i < count; ++i)
            n.add (stem + "_" + juce::String (i + 1));
        return n;
    }

    double sampleRate;
    int blockSize;
    juce::BigInteger ins, outs;
};

} // namespace qvtest
