#pragma once

#include "processor/PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

/** How a processor opens the track editor. The processor sits below this library and cannot
    name the editor; the plug-in's entry (editor/plugin/PluginEntry.cpp) and the program
    install it as the processor's editor factory when they start. */
namespace tandel
{

/** A new track editor for `processor`. Message thread. */
juce::AudioProcessorEditor* makeTrackEditor (TandelAudioProcessor& processor);

/** Makes every processor's createEditor return makeTrackEditor's editor. Message thread,
    before the first processor opens an editor. */
void installTrackEditor() noexcept;

} // namespace tandel
