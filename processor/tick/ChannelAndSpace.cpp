// A strip's channel stages and its space: the level rider, vocal catch and parallel
// compression, doubler, harmonic duck and pan sweep, mid/side, clean-up, de-hum, transient and
// tempo, kick duck; send shaping, send knobs and doors, reverb character and the space
// hand-over.
// Phases 40 and 41 (first step). Writes: nothing yet.

#include "processor/PluginProcessor.h"

using tandel::tick::Flow;
using tandel::tick::Phase;

tandel::tick::Rows TandelAudioProcessor::channelAndSpacePhases()
{
    using P = TandelAudioProcessor;
    static const Phase rows[] = {
        { 40, 0, "rider, catch, doubler, harmonic duck, mid/side, clean-up, de-hum, transient, kick duck",
          &P::decideChannelStages, "ChannelAndSpace" },
        { 41, 0, "send shaping, send knobs and doors, reverb character and space hand-over", &P::decideSpace,
          "ChannelAndSpace" },
    };
    return { rows, std::size (rows) };
}

void TandelAudioProcessor::forgetChannelAndSpaceLatches() {}

Flow TandelAudioProcessor::decideChannelStages() { return Flow::next; }
Flow TandelAudioProcessor::decideSpace() { return Flow::next; }
