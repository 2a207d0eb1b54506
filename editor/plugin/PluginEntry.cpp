// The plug-in's entry: the framework's LV2, VST3 and standalone wrappers make the processor
// here, so the track editor is its editor from the first instance on. Compiled into the
// plug-in alone (the program installs the editor itself).
#include "editor/TrackEditorEntry.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    tandel::installTrackEditor();
    return new TandelAudioProcessor();
}
