// The desk played from the keyboard: `keyPressed`, Escape's order of closing (`closeTopPanel`,
// also the app shell's back action) and the keys card. Reads the focus, the open panels, the
// selection and the enabled state of the buttons a key stands for; acts through the desk's own
// operations. Message thread.
#include "studio/window/KeysPanel.h"

#include "editor/PluginEditor.h"
#include "studio/window/BouncePanel.h"
#include "studio/window/DeskLayout.h"
#include "studio/window/StripDoor.h"
#include "studio/window/TrackPanel.h"

namespace tandel
{

bool StudioWindow::typingSomewhere() const
{
    for (auto* c = juce::Component::getCurrentlyFocusedComponent(); c != nullptr; c = c->getParentComponent())
    {
        if (dynamic_cast<juce::TextEditor*> (c) != nullptr)
            return true;
        if (auto* box = dynamic_cast<juce::ComboBox*> (c); box != nullptr && box->isTextEditable())
            return true;
        if (auto* label = dynamic_cast<juce::Label*> (c); label != nullptr && label->isBeingEdited())
            return true;
    }
    return false;
}

bool StudioWindow::closeTopPanel()
{
    // 1. The question: Escape answers it with its Escape choice, or (below 0) leaves it open.
    if (askPanel != nullptr)
    {
        escapeQuestion();
        return true;
    }
    // 2.
    if (keysPanel != nullptr)
        keysPanel.reset();
    // 3.
    else if (enginePanel != nullptr)
    {
        enginePanel.reset();
        enginePanelKind = -1;
    }
    // 4.
    else if (auto* panel = static_cast<TrackPanel*> (trackPanel.get()))
    {
        if (panel->onClose)
            panel->onClose();
        else
            trackPanel.reset();
    }
    // 5. The hosted editor closes its own layers first.
    else if (auto* door = static_cast<StripDoor*> (stripDoor.get()))
    {
        auto* editor = dynamic_cast<TandelAudioProcessorEditor*> (stripEditor.get());
        if (editor == nullptr || ! editor->hostCloseTopLayer())
        {
            if (door->onClose)
                door->onClose();
            else
                closeStripDoor();
        }
    }
    else
        return false;
    focusDesk();
    return true;
}

void StudioWindow::toggleKeys()
{
    if (keysPanel != nullptr)
    {
        keysPanel.reset();
        focusDesk();
        return;
    }
    auto panel = std::make_unique<KeysPanel>();
    juce::Component::SafePointer<StudioWindow> safe (this);
    panel->onClose = [safe]
    {
        juce::MessageManager::callAsync ([safe]
        {
            if (safe == nullptr)
                return;
            safe->keysPanel.reset();
            safe->focusDesk();
        });
    };
    addAndMakeVisible (*panel);
    panel->setBounds (desklayout::keysPanelBounds (getWidth(), getHeight()));
    panel->toFront (false);
    keysPanel = std::move (panel);
    focusDesk();
}

void StudioWindow::askBounceToStop()
{
    if (auto* panel = dynamic_cast<BouncePanel*> (bouncePanel.get()))
        panel->stop();
}

bool StudioWindow::keyPressed (const juce::KeyPress& key)
{
    // 1.
    if (typingSomewhere())
        return false;

    // 2. A bounce owns the desk: Escape asks it to stop, once; every key is taken.
    if (bounceJob != nullptr || stemsJob != nullptr)
    {
        if (key.getKeyCode() == juce::KeyPress::escapeKey)
            askBounceToStop();
        return true;
    }

    // 3. Letters by key code or typed character, either case.
    const auto mods = key.getModifiers();
    const juce::juce_wchar code = juce::CharacterFunctions::toUpperCase ((juce::juce_wchar) key.getKeyCode());
    const juce::juce_wchar typed = juce::CharacterFunctions::toUpperCase (key.getTextCharacter());
    auto is = [code, typed] (char letter) { return code == (juce::juce_wchar) letter || typed == (juce::juce_wchar) letter; };

    // 4. With Command (Ctrl here).
    if (mods.isCommandDown())
    {
        if (mods.isShiftDown() || mods.isAltDown())
            return false;
        if (is ('S'))
        {
            if (saveButton.isEnabled())
                doSave();
            return true;
        }
        if (is ('O'))
        {
            doOpen();
            return true;
        }
        if (is ('B'))
        {
            if (bounceButton.isEnabled())
                doBounce();
            return true;
        }
        return false;
    }

    // 5. Without: Ctrl (where it is not Command) and Alt pass on; Shift is allowed.
    if (mods.isCtrlDown() || mods.isAltDown())
        return false;
    const int k = key.getKeyCode();
    if (k == juce::KeyPress::returnKey)
    {
        if (stopButton.isEnabled())
            doStop();
        return true;
    }
    if (k == juce::KeyPress::escapeKey)
        return closeTopPanel();
    if (k == juce::KeyPress::spaceKey)
    {
        if (playButton.isEnabled())
            togglePlay();
        return true;
    }
    if (k == juce::KeyPress::upKey || k == juce::KeyPress::downKey)
    {
        moveSelection (k == juce::KeyPress::upKey ? -1 : 1);
        return true;
    }
    if (is ('S') || is ('M'))
    {
        const bool solo = is ('S');
        if (selection.size() < 2)
        {
            if (selectedLane >= 0)
                solo ? toggleSolo (selectedLane) : toggleMute (selectedLane);
        }
        else
            solo ? soloSelection() : muteSelection();
        return true;
    }
    if (is ('B'))
    {
        if (selectedLane >= 0)
            pasteAtPlayhead (selectedLane);
        return true;
    }
    if (key.getTextCharacter() == '?')
    {
        toggleKeys();
        return true;
    }
    return false;
}

} // namespace tandel
