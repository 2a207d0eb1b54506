#pragma once

#include "processor/PluginProcessor.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>

/** A host's transport as a test scripts it, and song time played through a processor under it
    (the block listening, memory by ear). */
namespace qvtest
{

struct ScriptedHead : juce::AudioPlayHead
{
    bool present = true, playing = true;
    double timeSec = 0.0, bpm = 0.0;
    juce::Optional<PositionInfo> getPosition() const override
    {
        if (! present)
            return {};
        PositionInfo info;
        info.setIsPlaying (playing);
        info.setTimeInSeconds (timeSec);
        if (bpm > 0.0)
            info.setBpm (bpm);
        return info;
    }
};

/** Plays `seconds` of song time from `from` through `p` in blocks of `block`: a 220 Hz tone at
    `amplitude` (0: silence). */
inline void play (TandelAudioProcessor& p, ScriptedHead& head, double from, double seconds, double amplitude,
                  int block = 512, double rate = 48000.0)
{
    juce::AudioBuffer<float> b (2, block);
    juce::MidiBuffer midi;
    const int blocks = (int) std::llround (seconds * rate / block);
    for (int k = 0; k < blocks; ++k)
    {
        head.timeSec = from + k * block / rate;
        for (int i = 0; i < block; ++i)
        {
            const float x = (float) (amplitude * std::sin (2.0 * M_PI * 220.0 * (head.timeSec + i / rate)));
            b.setSample (0, i, x);
            b.setSample (1, i, x);
        }
        p.processBlock (b, midi);
    }
}

} // namespace qvtest
