#include "editor/TrackEditorEntry.h"

namespace tandel
{

juce::AudioProcessorEditor* makeTrackEditor (TandelAudioProcessor& processor)
{
    // The track editor window takes this place once it is built; the framework's controls
    // until then.
    return new juce::GenericAudioProcessorEditor (processor);
}

void installTrackEditor() noexcept
{
    TandelAudioProcessor::setEditorFactory (&makeTrackEditor);
}

} // namespace tandel
