/*
 * Wraps a guest's editor in a desktop window: the caller gets one from editorFor and passes it to
 * the constructor, which sizes and shows it at once.
 */
#include "rack/HostedPluginWindow.h"

HostedPluginWindow::HostedPluginWindow (const juce::String& name, juce::AudioProcessorEditor* editor)
    : juce::DocumentWindow (name, juce::Colour (0xff16181b), juce::DocumentWindow::closeButton, true)
{
    setUsingNativeTitleBar (true);
    // Read before the window adopts the editor, which may resize it; a 150 x 300 editor gives 200
    // x 300.
    const int width = juce::jmax (kMinWidth, editor->getWidth());
    const int height = juce::jmax (kMinHeight, editor->getHeight());
    const bool resizable = editor->isResizable();
    setContentOwned (editor, true);
    setResizable (resizable, false);
    if (resizable)
        setResizeLimits (kMinWidth, kMinHeight, 16384, 16384);
    setContentComponentSize (width, height);
    centreWithSize (getWidth(), getHeight());
    setAlwaysOnTop (true);
    setVisible (true);
    toFront (true);
}

HostedPluginWindow::~HostedPluginWindow()
{
    onClose = nullptr;
    clearContentComponent();   // the editor goes while its guest surely still lives
}

void HostedPluginWindow::closeButtonPressed()
{
    // The callback may delete this window, so touch no member after it.
    if (onClose)
        onClose();
}

juce::AudioProcessorEditor* HostedPluginWindow::editorFor (juce::AudioProcessor& guest)
{
    // A guest that claims an editor but returns null also falls through to the generic one.
    if (guest.hasEditor())
        if (auto* own = guest.createEditorIfNeeded())
            return own;
    return new juce::GenericAudioProcessorEditor (guest);
}
