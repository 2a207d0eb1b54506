#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace tandel
{

/** The editor's "Speak to Ixo" button: a left click is its `onClick`, a right click (or a
    control-click) calls `onMenu` instead, so the menu never starts a recording. Message thread
    only. */
class SpeakButton : public juce::TextButton
{
public:
    using juce::TextButton::TextButton;

    /** The right click; empty: a right click is an ordinary click. */
    std::function<void()> onMenu;

    void mouseDown (const juce::MouseEvent& e) override
    {
        // Taken before the button sees it: a click would also run onClick.
        if (e.mods.isPopupMenu() && onMenu)
        {
            onMenu();
            return;
        }
        juce::TextButton::mouseDown (e);
    }

    void mouseUp (const juce::MouseEvent& e) override
    {
        if (e.mods.isPopupMenu() && onMenu)
            return;
        juce::TextButton::mouseUp (e);
    }
};

} // namespace tandel
