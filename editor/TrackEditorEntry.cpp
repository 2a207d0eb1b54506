/*
 * Supplies the function that builds a track editor and registers it as the processor class's
 * editor factory.
 */
#include "editor/TrackEditorEntry.h"

#include "editor/PluginEditor.h"

namespace tandel
{

juce::AudioProcessorEditor* makeTrackEditor (TandelAudioProcessor& processor)
{
    return new TandelAudioProcessorEditor (processor);
}

void installTrackEditor() noexcept
{
    TandelAudioProcessor::setEditorFactory (&makeTrackEditor);
}

} // namespace tandel
