#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace tandel
{

/** The program's main window: native title bar, resizable from 1000 by 700 (cut to the user
    area) to 4000 by 3000, its content the app component it owns. It opens where it was last
    closed ("app_window.json" in the data folder, brought back into the user area) or 8 pixels
    in from the user area's top left at up to 1290 by 860, and writes its bounds back on close,
    on a quit request and when it is deleted. Message thread only. */
class TandelAppWindow : public juce::DocumentWindow
{
public:
    TandelAppWindow();
    ~TandelAppWindow() override;

    /** Writes the window's bounds to "app_window.json" (nothing for a window under 400 by 300;
        a failed write is ignored). */
    void saveBounds();

    /** The user area of the primary display (0, 0, 1280, 800 without one). */
    static juce::Rectangle<int> userArea();

    void closeButtonPressed() override;
};

} // namespace tandel
