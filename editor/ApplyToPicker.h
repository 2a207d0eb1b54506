#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "editor/LaterCall.h"

class TandelAudioProcessorEditor;

namespace tandel
{

/** The "Apply to" call-out's content: one tick box per other track of the process (masters
    and the editor's own track left out, in hub order, captioned with the track's name or its
    instrument), an "All tracks" box and "Apply", which copies the editor's own setup
    (`TandelAudioProcessor::applyMySetupTo`) onto every ticked track still in the hub.

    Made for one press of "Apply to" and owned by the call-out box that shows it. It holds the
    editor through a safe pointer: once the host has closed the editor, Apply does nothing.
    The tracks are matched by hub id against a fresh snapshot at Apply, so a track that left
    meanwhile is skipped. Message thread only. */
class ApplyToPicker : public juce::Component
{
public:
    /** Lists the other tracks of the hub's snapshot and sizes itself (240 wide). */
    explicit ApplyToPicker (TandelAudioProcessorEditor& editor);

    /** Copies onto the ticked tracks (every listed one with "All tracks") and shows the
        result on the apply button; 900 ms after a successful apply the call-out closes. */
    void apply();

    void resized() override;

    /** Listed tracks. */
    int rows() const noexcept { return rowBoxes.size(); }

    juce::ToggleButton allTracks { "All tracks" };
    juce::Viewport viewport;
    juce::Component list;
    juce::OwnedArray<juce::ToggleButton> rowBoxes;
    juce::Array<int> rowIds;                      ///< the hub id of each row, same order
    juce::TextButton applyButton { "Apply" };

private:
    juce::Component::SafePointer<TandelAudioProcessorEditor> editor;
    LaterCall closeLater;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ApplyToPicker)
};

} // namespace tandel
