// The house settings driven as a user drives them, on an Xvfb of the test's own with the X
// server's pointer and keyboard (xdotool): an own rulebook deleted through the real OK/Cancel box
// answered with Return or Escape; the home page's engineer picker opened and an engineer chosen
// from its popup by clicks, with the real studio window holding no song (the studio starts from
// the choice) or a loaded song (the song keeps the engineer it mixes with). Every check reads
// what the program leaves: files, the session, the studio's engine.

#include "support/StudioDeskKit.h"
#include "support/Subprocess.h"
#include "support/TempHome.h"
#include "support/XdoDriver.h"

#include "app/TandelAppComponent.h"
#include "rules/DataFiles.h"
#include "rules/JsonObjectFile.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{

// Picks the first alert window among the windows other than the app's own, or null when there is
// none. The same call tells that the box has opened and, once it is null again, that it has
// closed.
juce::AlertWindow* openBox (juce::Component& app)
{
    for (auto* c : qvtest::otherWindows (app))
        if (auto* box = dynamic_cast<juce::AlertWindow*> (c))
            return box;
    return nullptr;
}

/** The point at the centre of `c` in the coordinates of `app`'s window. */
juce::Point<int> inWindow (juce::Component& app, juce::Component& c)
{
    return c.getScreenBounds().getCentre() - app.getScreenPosition();
}

// Reads the file from disk at each call, so a check can set what was saved against what the app
// holds in memory.
juce::String sessionEngineer()
{
    return tandel::files::readJsonObject (tandel::files::dataFolder().getChildFile ("session.json"))["engineer"].toString();
}

// Returns 0 once the box has been through its steps, or 11 when there is no button to press. What
// was seen goes into `r` as 1 or 0; judging it is left to the parent test.
int deleteThroughTheBox (tandel::TandelAppComponent& a, qvtest::XdoDriver& xdo, unsigned long window, const std::string& key,
                         std::map<std::string, double>& r)
{
    // The book about to be deleted is made the engineer in use, in memory and in the file, so a
    // move back to "default" afterwards can be seen in both.
    a.engineer = "mine";
    a.save();
    a.buildCards();
    a.showPage (tandel::TandelAppComponent::sounds, true);
    qvtest::pumpFor (400);
    // The parent plants a single own rulebook, so one button is expected. It has to be showing
    // because the click goes to a point on the screen, not to the component.
    if (a.deleteButtons.size() != 1 || ! a.deleteButtons[0]->isShowing())
        return 11;
    const auto p = inWindow (a, *a.deleteButtons[0]);
    xdo.click (window, p.x, p.y);
    // The click arrives as an X event, so the message loop has to run for the button to react; a
    // plain sleep here would wait for a box that cannot open.
    r["box_opened"] = qvtest::pumpUntil ([&a] { return openBox (a) != nullptr; }, 20000) ? 1 : 0;
    if (auto* box = openBox (a))
        r["box_title"] = qvtest::sameText (box->getName(), "Delete this rulebook?");
    // The box is looked up a second time as an X window, by its title, because the key is sent
    // through the X server and needs that window's id rather than the JUCE component.
    const auto boxWindow = xdo.waitForWindow ("Delete this rulebook?", 20000);
    r["box_window"] = boxWindow != 0 ? 1 : 0;
    // Focus comes before the key, since the X server hands keys to the focused window, and the
    // pump after it lets the program handle the focus change first.
    r["focused"] = xdo.focus (boxWindow) ? 1 : 0;
    qvtest::pumpFor (300);
    r["key_sent"] = xdo.key (key) ? 1 : 0;
    qvtest::pumpFor (500);
    r["box_closed"] = qvtest::pumpUntil ([&a] { return openBox (a) == nullptr; }, 20000) ? 1 : 0;
    qvtest::pumpFor (300);

    const auto folder = tandel::files::dataFolder();
    // A rulebook is two files of the same name in two folders. They are recorded apart, so one
    // left behind shows which.
    r["book_kept"] = folder.getChildFile ("rulebooks/mine.json").existsAsFile() ? 1 : 0;
    r["marker_kept"] = folder.getChildFile ("created/mine.json").existsAsFile() ? 1 : 0;
    r["card_kept"] = a.cardIds.contains ("mine") ? 1 : 0;
    // Memory and file have to agree for either engineer result to be 1. With "default" in memory
    // and "mine" still in the file, both come out 0.
    r["engineer_default"] = a.engineer == "default" && sessionEngineer() == "default" ? 1 : 0;
    r["engineer_mine"] = a.engineer == "mine" && sessionEngineer() == "mine" ? 1 : 0;
    r["on_sounds"] = a.currentPage() == tandel::TandelAppComponent::sounds ? 1 : 0;
    return 0;
}

// Returns 0 when the choice was made, 12 without a studio page and 13 when the popup's rows cannot
// be matched to the engineers.
int chooseFromThePicker (tandel::TandelAppComponent& a, qvtest::XdoDriver& xdo, unsigned long window, bool withSong,
                         const juce::File& dir, std::map<std::string, double>& r)
{
    auto* studio = a.studioPage();
    if (studio == nullptr)
        return 12;
    // The song has to be in the studio before the choice, as the choice is what a loaded song is
    // expected to resist.
    if (withSong)
    {
        r["song_loaded"] = studio->loadSongFolder (dir.getChildFile ("Song")) && ! studio->deskLanes.empty() ? 1 : 0;
        qvtest::pumpFor (300);
    }
    // Kept for the comparison at the end: the engineer the studio had before the click.
    const auto before = studio->engine.engineer;
    // This index serves twice: as the row to click in the popup and, plus one, as the picker's
    // item id.
    const int ombe = a.engineerIds.indexOf ("ombe");
    r["before_not_ombe"] = before != "ombe" && sessionEngineer() != "ombe" ? 1 : 0;
    a.showPage (tandel::TandelAppComponent::home, true);
    qvtest::pumpFor (400);

    const auto picker = inWindow (a, a.houseEngineerBox);
    xdo.click (window, picker.x, picker.y);
    qvtest::pumpUntil ([&a] { return ! qvtest::otherWindows (a).empty(); }, 20000);
    qvtest::pumpFor (500);
    std::vector<juce::Component*> rows;
    // The popup is a window of its own, taken as the last of the other windows. Children that are
    // hidden or have no height are left out, as they cannot be clicked.
    if (const auto menus = qvtest::otherWindows (a); ! menus.empty())
        for (auto* row : menus.back()->getChildren())
            if (row->isVisible() && row->getHeight() > 0)
                rows.push_back (row);
    // Sorted from top to bottom, so that a position in `rows` means a place on the screen whatever
    // order the children were added in.
    std::sort (rows.begin(), rows.end(), [] (auto* x, auto* y) { return x->getY() < y->getY(); });
    r["rows"] = (double) rows.size();
    r["engineers"] = (double) a.engineerIds.size();
    // Only with one row for each engineer does the index of "ombe" point at its row; one extra or
    // absent row could shift the click onto a neighbour.
    if (ombe < 0 || (int) rows.size() != a.engineerIds.size())
        return 13;
    // As a hand does it: onto the row, a moment, then the click.
    const auto row = inWindow (a, *rows[(size_t) ombe]);
    xdo.move (window, row.x, row.y);
    qvtest::pumpFor (500);
    r["clicked"] = xdo.click (window, row.x, row.y) ? 1 : 0;
    qvtest::pumpFor (500);
    qvtest::pumpUntil ([&a] { return qvtest::otherWindows (a).empty(); }, 20000);
    qvtest::pumpFor (400);

    // Item ids start at 1 because 0 means no selection in a ComboBox: index 3 would show as id 4.
    r["picker_shows_ombe"] = a.houseEngineerBox.getSelectedId() == ombe + 1 ? 1 : 0;
    r["house_ombe"] = a.engineer == "ombe" && sessionEngineer() == "ombe" ? 1 : 0;
    // Both studio results are recorded in either case, and the case's table names the one it
    // expects. As "ombe" was not the engineer before, they cannot both be 1.
    r["studio_follows"] = studio->engine.engineer == "ombe" ? 1 : 0;
    r["studio_kept"] = studio->engine.engineer == before ? 1 : 0;
    return 0;
}

} // namespace

// Runs in a process of its own on the test's display. The exit code says how far it got, and the
// finer results travel through `r`.
QVTEST_CHILD (houseOnScreen)
{
    return qvtest::deskChild ([] (const juce::File& dir, std::map<std::string, double>& r)
    {
        // The parent has to set this variable, as a std::string cannot be built from a null
        // pointer.
        const std::string which (std::getenv ("QV_HOUSE_CASE"));
        tandel::look::MetalLnF::makeDefault();
        auto a = std::make_unique<tandel::TandelAppComponent>();
        // The window is later searched for by this very name, so the two texts have to stay the
        // same.
        a->setName ("QUORVEN house");
        a->setSize (1290, 860);
        qvtest::showOnDesktop (*a);
        qvtest::pumpFor (500);
        if (a->getPeer() == nullptr)
            return 10;
        qvtest::XdoDriver xdo (std::getenv ("DISPLAY"));
        if (! xdo.available())
            return 20;
        const auto window = xdo.waitForWindow ("QUORVEN house", 20000);
        if (window == 0)
            return 21;
        // Stays 9 for a case name that matches neither branch, so a misspelt case fails instead of
        // passing unchecked.
        int code = 9;
        if (which == "deleteReturn" || which == "deleteEscape")
            code = deleteThroughTheBox (*a, xdo, window, which == "deleteReturn" ? "Return" : "Escape", r);
        else if (which == "pickerNoSong" || which == "pickerSong")
            code = chooseFromThePicker (*a, xdo, window, which == "pickerSong", dir, r);
        // Reached after a failed step too: a popup may still be open then, and it is closed before
        // the window and the app it belongs to go away.
        juce::PopupMenu::dismissAllActiveMenus();
        a->removeFromDesktop();
        a.reset();
        qvtest::pumpFor (100);
        return code;
    });
}

namespace
{

struct OnScreenCase
{
    // Used twice: handed to the child to choose the steps, and as the last part of the test's
    // name, so it may hold only letters, digits and underscores.
    const char* name;
    // Just the keys listed here are compared; others the child records are ignored.
    std::map<std::string, double> expected;
};

class HouseOnScreen : public qvtest::TempHome, public ::testing::WithParamInterface<OnScreenCase>
{
};

TEST_P (HouseOnScreen, WhatTheUserDidIsWhatTheProgramKept)
{
    const auto& c = GetParam();
    writeDataFile ("intro_seen", "1");
    writeDataFile ("rulebooks/mine.json", R"({"engineer": "Me"})");
    writeDataFile ("created/mine.json", R"({"engineer": "Me"})");
    const auto dir = home() + "/desk";
    ASSERT_TRUE (qvtest::writeToneSong (dir + "/Song", { "drums", "bass" }, 1.0));
    // The display is larger than the app's 1290 by 860 window, which leaves room for all of it on
    // screen.
    const int code = qvtest::runChildOnDisplay ("houseOnScreen", 1400, 1000,
                                                { { "QV_DESK_DIR", dir }, { "QV_HOUSE_CASE", c.name }, { "QUORVEN_SILENT_RIG", "1" } });
    ASSERT_NE (code, -2) << "no Xvfb";
    // Tested before the check for 0, which would otherwise turn an absent xdotool into a failure.
    if (code == 20)
        GTEST_SKIP() << "xdotool is not installed";
    ASSERT_EQ (code, 0) << "10: no peer; 11: no delete button; 12: no studio; 13: the popup's rows; 21: no window found";
    auto r = qvtest::readResults (dir);
    for (const auto& [key, value] : c.expected)
        EXPECT_EQ (r[key], value) << key;
}

// The two delete cases differ only in the key sent, and their file, card and engineer results are
// opposites. The two picker cases differ only in the loaded song, which turns "studio_follows"
// into "studio_kept".
INSTANTIATE_TEST_SUITE_P (
    House, HouseOnScreen,
    ::testing::Values (
        OnScreenCase { "deleteReturn", { { "box_opened", 1 }, { "box_title", 1 }, { "box_window", 1 }, { "box_closed", 1 },
                                         { "book_kept", 0 }, { "marker_kept", 0 }, { "card_kept", 0 }, { "engineer_default", 1 },
                                         { "on_sounds", 1 } } },
        OnScreenCase { "deleteEscape", { { "box_opened", 1 }, { "box_title", 1 }, { "box_window", 1 }, { "box_closed", 1 },
                                         { "book_kept", 1 }, { "marker_kept", 1 }, { "card_kept", 1 }, { "engineer_mine", 1 },
                                         { "on_sounds", 1 } } },
        OnScreenCase { "pickerNoSong", { { "before_not_ombe", 1 }, { "picker_shows_ombe", 1 }, { "house_ombe", 1 }, { "studio_follows", 1 } } },
        OnScreenCase { "pickerSong", { { "song_loaded", 1 }, { "before_not_ombe", 1 }, { "picker_shows_ombe", 1 }, { "house_ombe", 1 },
                                       { "studio_kept", 1 } } }),
    [] (const auto& info) { return std::string (info.param.name); });

} // namespace
