#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** The desktop window that shows a hosted guest's own editor, so that the user can see and turn
    the guest's knobs. The owner (the track editor) opens one per job, from the job's rack slot
    (`editorFor` gives the guest's editor, or the framework's generic one when it has none), keeps
    it, and deletes it from `onClose`; it must also delete it before the slot lets its guest go
    (RackEngine::onGuestLeaving), since the editor belongs to the guest.

    Native title bar, close button only, always on top, centred on the screen. Its content is
    the editor's size but at least 200 x 120, and it is resizable exactly when the editor is.
    Message thread only; needs a display (a real one or Xvfb). */
class HostedPluginWindow : public juce::DocumentWindow
{
public:
    /** Takes ownership of `editor` and shows it in a window titled `name`. */
    HostedPluginWindow (const juce::String& name, juce::AudioProcessorEditor* editor);
    ~HostedPluginWindow() override;

    /** Calls `onClose` when set; otherwise the window stays open. */
    void closeButtonPressed() override;

    /** Set by the owner, typically to delete this window and forget it. */
    std::function<void()> onClose;

    /** The guest's own editor, or the framework's generic parameter editor when it has none;
        null when the guest offers neither. The caller hands it to a window. */
    static juce::AudioProcessorEditor* editorFor (juce::AudioProcessor& guest);

    static constexpr int kMinWidth = 200;
    static constexpr int kMinHeight = 120;

private:
    JUCE_DECLARE_NON_COPYABLE (HostedPluginWindow)
};
