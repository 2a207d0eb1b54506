#pragma once

#include "studio/window/StudioWindow.h"

namespace tandel
{

/** The strip door: a frame over the whole desk that shows a processor's own editor (the
    window's `stripEditor`, a child of the window's `doorHolder`) in a viewport that scrolls
    vertically only, under a title bar with the owner's name and a close button "X".

    The door owns neither the holder nor the editor: the window deletes the door first, then
    the editor. Its close button calls `onClose`, which the window posts, so the door is never
    deleted inside its own click. Reads no processor. Message thread. */
class StudioWindow::StripDoor : public juce::Component
{
public:
    StripDoor (juce::Component& holder, const juce::String& title);
    ~StripDoor() override;

    std::function<void()> onClose;       ///< the close button; empty at construction
    juce::Viewport view;                 ///< shows the holder, vertical scroll bar only
    look::Button closeButton { "X" };
    juce::String title;                  ///< the owner's name in the title bar
    juce::Rectangle<int> titleArea;      ///< set by `resized`

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StripDoor)
};

} // namespace tandel
