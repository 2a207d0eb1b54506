#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace tandel
{

class TandelAppComponent;
class StudioWindow;

/** What the menus show of the studio: read when a menu opens, never announced. */
struct StudioMenuState
{
    bool studio = false;        ///< the app has a studio page
    bool hasStems = false;      ///< the studio holds at least one stem
    bool canUndo = false;       ///< a routing step or the selected track's move to take back
    bool spanSelected = false;  ///< the lane strip has a span marked
    bool roomShown = false;     ///< the mixer room exists and is visible
    int enginePanel = -1;       ///< the open engine panel: -1 none, 0..3 EQ, Comp, Space, Tools
    bool sectionsShown = false; ///< the sections bar is shown

    static StudioMenuState of (const StudioWindow* studio);
};

/** The main window's menu bar: "File", "Edit", "View" and "Help". Items are enabled and ticked
    by the studio's state when a menu opens; a studio command shown while another page is in
    front first brings the studio forward. The shortcut texts only describe the studio's own
    keys (on this system the command key is Ctrl). Holds the app component without owning it;
    the application deletes the menu before the window. Message thread only. */
class QuorvenMenu : public juce::MenuBarModel
{
public:
    explicit QuorvenMenu (TandelAppComponent* app);
    ~QuorvenMenu() override;

    /** The items of menu `index` for a studio in `state` (a pure function of the state). */
    static juce::PopupMenu menuFor (int index, const StudioMenuState& state);

    juce::StringArray getMenuBarNames() override;
    juce::PopupMenu getMenuForIndex (int topLevelMenuIndex, const juce::String& menuName) override;
    void menuItemSelected (int menuItemID, int topLevelMenuIndex) override;

private:
    TandelAppComponent* app;
};

} // namespace tandel
