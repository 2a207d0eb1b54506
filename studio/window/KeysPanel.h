#pragma once

#include "studio/window/StudioWindow.h"

#include <array>

namespace tandel
{

/** The keys card: the desk's keyboard commands in two columns under a title bar with a close
    button "X". Clicks on it never reach the desk. Its close button calls `onClose`, which the
    window posts. Reads nothing. Message thread. */
class StudioWindow::KeysPanel : public juce::Component
{
public:
    KeysPanel();
    ~KeysPanel() override;

    struct Row
    {
        const char* key;
        const char* action;
    };
    /** The two columns' rows, {key, action}; Command reads "CTRL" on Linux and Windows. */
    static const std::array<Row, 6>& leftRows();
    static const std::array<Row, 7>& rightRows();

    std::function<void()> onClose;
    look::Button closeButton { "X" };
    juce::Rectangle<int> titleBox, leftColumn, rightColumn;
    int dividerRow = 38;

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KeysPanel)
};

} // namespace tandel
