#pragma once

#include "processor/PluginProcessor.h"

/** The user's own writes to a processor from the panels, the mixer room, the editor and the
    desk, made the one way that lets them count as the user's work.

    A parameter is set inside a change gesture: hosts record it as a touch, and the processor's
    gesture stamp marks it as unsaved hand work. A bare value change is what a host's automation,
    the decision tick and a restore make, and none of those is the user's unsaved work. A hand
    edit that is no parameter (EQ bands, hand rows, a track's engineer) stamps the processor's
    hand-touch time directly.

    Message thread only. */
namespace tandel::handwrite
{

/** Sets `param` to `normalised` (0..1) as one complete gesture: begun, set, ended. */
void setParameter (juce::AudioProcessorParameter& param, float normalised);

/** Sets parameter `id` of `processor` to the plain value `plain` through its own range, as one
    complete gesture; nothing when the processor has no such parameter. */
void setPlain (TandelAudioProcessor& processor, const juce::String& id, float plain);

/** Records that the hand changed something of `processor` that its saved state holds but that
    is no parameter: its hand-touch time becomes now. */
void stampTouch (TandelAudioProcessor& processor);

} // namespace tandel::handwrite
