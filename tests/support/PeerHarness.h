#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qvbench
{

/** A third-party LV2 plug-in loaded by URI through JUCE's LV2 hosting, for timing and
    comparing our engines against a peer on the same buffer in the same run, and for the
    calibration tests that learn real guests. Message-thread only; create one per fixture. */
class Lv2Peer
{
public:
    /** Loads and prepares the plug-in (stereo in/out when it offers it). False with `error` set
        when it is not installed or will not instantiate. */
    bool load (const std::string& uri, double sampleRate, int blockSize);

    /** Sets the first parameter whose name contains `nameContains` (case-insensitive) to a
        normalised value 0..1; false when none matches. Call after load (parameters set before
        prepareToPlay are lost in JUCE's LV2 host). */
    bool setParameter (const std::string& nameContains, float normalised);

    /** Sets a parameter by its displayed value text (uses getValueForText); false when none matches. */
    bool setParameterText (const std::string& nameContains, const std::string& valueText);

    /** Names of all parameters, for finding the right ones when writing a benchmark. */
    std::vector<std::string> parameterNames() const;

    /** Processes one block in place (the buffer's channel count may exceed the plug-in's). */
    void process (juce::AudioBuffer<float>& buffer);

    juce::AudioPluginInstance* instance() const { return plugin.get(); }
    int numChannels() const;
    std::string error;

private:
    void processChunk (juce::AudioBuffer<float>& buffer, int startSample, int numSamples);

    std::unique_ptr<juce::AudioPluginInstance> plugin;
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> scratch;   ///< plug-in's channel count × prepared block, sized at load
    int maxBlockSamples = 0;            ///< the block size given to prepareToPlay
    int inputChannels = 0;              ///< the plug-in's total inputs after the layout was set
    int outputChannels = 0;             ///< the plug-in's total outputs after the layout was set
};

/** A deterministic stereo test buffer of `seconds` at `sampleRate` (pink-ish noise plus tones at
    about -12 dBFS RMS), shared by every engine-vs-peer benchmark. */
juce::AudioBuffer<float> makeProgramBuffer (double sampleRate, double seconds);

/** Runs `processBlock` over `buffer` in blocks of `blockSize` (in place on a copy) and returns
    the wall time in seconds. */
double timeBlocks (const juce::AudioBuffer<float>& buffer, int blockSize,
                   const std::function<void (juce::AudioBuffer<float>&)>& processBlock);

} // namespace qvbench
