/*
 * Builds the menus of the bar from a snapshot of the studio page and carries out the item picked.
 * getMenuForIndex takes a new StudioMenuState for each request, and menuFor turns it into items
 * without asking the app itself. The item ids join the two ends: menuItemSelected acts on the
 * numbers that menuFor gave out, so both must change together.
 */
#include "app/QuorvenMenu.h"

#include "app/TandelAppComponent.h"

namespace tandel
{

StudioMenuState StudioMenuState::of (const StudioWindow* studio)
{
    StudioMenuState s;
    // Without a studio page the members keep their defaults.
    if (studio == nullptr)
        return s;
    s.studio = true;
    s.hasStems = ! studio->deskLanes.empty();
    // Either history is enough to enable Undo: the routing steps or those of the door processor,
    // which may be absent.
    s.canUndo = ! studio->engine.routingSteps.empty() || (studio->doorProc != nullptr && ! studio->doorProc->undoSteps.empty());
    s.spanSelected = studio->lanes.spanShown;
    s.roomShown = studio->mixerRoom != nullptr && studio->mixerRoom->isVisible();
    // -1 matches none of the panel kinds 0 to 3 that menuFor compares with, so no panel is ticked
    // while none is open.
    s.enginePanel = studio->enginePanel != nullptr ? studio->enginePanelKind : -1;
    s.sectionsShown = studio->sectionsShown;
    return s;
}

QuorvenMenu::QuorvenMenu (TandelAppComponent* a) : app (a) {}

QuorvenMenu::~QuorvenMenu() = default;

juce::StringArray QuorvenMenu::getMenuBarNames() { return { "File", "Edit", "View", "Help" }; }

juce::PopupMenu QuorvenMenu::menuFor (int index, const StudioMenuState& s)
{
    juce::PopupMenu m;
    // The shortcut is only text shown beside the item; setting it binds no key.
    auto item = [&m] (int id, const char* text, bool enabled, bool ticked = false, const char* shortcut = "") {
        juce::PopupMenu::Item i (text);
        i.itemID = id;
        i.isEnabled = enabled;
        i.isTicked = ticked;
        i.shortcutKeyDescription = shortcut;
        m.addItem (i);
    };
    switch (index)
    {
        case 0:
            item (1, "Open Song...", s.studio, false, "Ctrl+O");
            item (2, "Load Stems Folder...", s.studio);
            m.addSeparator();
            item (3, "Save", s.hasStems, false, "Ctrl+S");
            item (4, "Save As...", s.hasStems);
            m.addSeparator();
            item (5, "Bounce", s.hasStems, false, "Ctrl+B");
            item (6, "Bounce Stems (mastered)", s.hasStems);
            item (7, "Bounce Stems (mixed, no master)", s.hasStems);
            m.addSeparator();
            item (8, "Close", true);
            break;
        case 1:
            item (20, "Undo", s.canUndo);
            m.addSeparator();
            item (21, "Cut", s.spanSelected);
            item (22, "Paste", s.spanSelected, false, "B");
            m.addSeparator();
            item (23, "Select All Lanes", s.hasStems);
            break;
        case 2:
            item (40, "The Room", s.studio, s.roomShown);
            m.addSeparator();
            item (41, "EQ", s.hasStems, s.enginePanel == 0);
            item (42, "Comp", s.hasStems, s.enginePanel == 1);
            item (43, "Space", s.hasStems, s.enginePanel == 2);
            item (44, "Tools", s.hasStems, s.enginePanel == 3);
            m.addSeparator();
            item (45, "Sections", s.hasStems, s.sectionsShown);
            break;
        case 3:
            item (60, "How to use QUORVEN", true);
            item (61, "About QUORVEN", true);
            break;
        default:
            break;
    }
    return m;
}

juce::PopupMenu QuorvenMenu::getMenuForIndex (int index, const juce::String&)
{
    // Read at the moment the menu is asked for, so the enabled items and ticks follow the page's
    // current state.
    return menuFor (index, StudioMenuState::of (app != nullptr ? app->studioPage() : nullptr));
}

// The ids are handled by what they need: Close and About work without the app component, the guide
// needs the app but no studio page, and the rest need both. Moving a case below a later null check
// would make it do nothing when that page is absent.
void QuorvenMenu::menuItemSelected (int id, int)
{
    if (id == 8)
    {
        // Takes the same path as the window's own close button. If the component sits in no
        // DocumentWindow, the cast gives null and the application is asked to quit instead.
        if (auto* window = dynamic_cast<juce::DocumentWindow*> (app != nullptr ? app->getTopLevelComponent() : nullptr))
            window->closeButtonPressed();
        else if (auto* application = juce::JUCEApplication::getInstance())
            application->systemRequestedQuit();
        return;
    }
    if (id == 61)
    {
        // Shown asynchronously: the call returns at once and the message loop is not held up.
        juce::AlertWindow::showAsync (juce::MessageBoxOptions()
                                          .withIconType (juce::MessageBoxIconType::NoIcon)
                                          .withTitle ("QUORVEN")
                                          .withMessage ("QUORVEN 0.9.675\nMixing and mastering for musicians.")
                                          .withButton ("OK"),
                                      nullptr);
        return;
    }
    if (app == nullptr)
        return;
    if (id == 60)
    {
        app->showPage (TandelAppComponent::guide, true);
        return;
    }
    auto* studio = app->studioPage();
    if (studio == nullptr)
        return;
    // The studio page is brought to the front first, so the result of a command picked on another
    // page can be seen.
    if (app->currentPage() != TandelAppComponent::studio)
        app->showPage (TandelAppComponent::studio, true);
    switch (id)
    {
        case 1: studio->doOpen(); break;
        case 2: studio->pickFolder(); break;
        case 3: studio->saveHere(); break;
        case 4: studio->doSave(); break;
        case 5: studio->doBounce(); break;
        case 6: studio->menuBounceStems (true); break;
        case 7: studio->menuBounceStems (false); break;
        case 20: studio->menuUndo(); break;
        case 21: studio->lanes.doEdit (0); break;
        case 22: studio->lanes.doEdit (5); break;
        case 23: studio->selectAllLanes(); break;
        case 40: studio->openMixerRoom(); break;
        // Ids 41 to 44 become the panel kinds 0 to 3: Space is 43 and opens kind 2, the same
        // number that menuFor tests for its tick.
        case 41: case 42: case 43: case 44: studio->openEngine (id - 41); break;
        case 45: studio->toggleSections(); break;
        default: break;
    }
}

} // namespace tandel
