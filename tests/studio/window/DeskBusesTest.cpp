// The desk's bus commands on a real window of an Xvfb of the test's own: the grouping offer as
// the desk makes it and as the user asks for it, over songs whose families the test chose by
// the stems' names; its questions answered by real clicks on their buttons and by Escape; the
// ungroup question; the BUSES chip's popup menu opened and chosen from by the X server's own
// pointer (xdotool), its disabled items clicked to no effect and a bus removed from its
// sub-menu by number; ALWAYS DO THIS, then the next song grouped without a question. Every
// check reads what the desk leaves: each lane's bus, the engine's buses, the sentence shown,
// the preferences file.
#include "support/StudioDeskKit.h"
#include "support/Subprocess.h"
#include "support/TempHome.h"
#include "support/XdoDriver.h"

#include "rules/DataFiles.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{

// Three of each family named, as the house books group a family from three stems up.
const std::vector<std::string> kBand { "choir", "backing vocal", "harmony", "kick", "snare", "hats", "bass" };
const std::vector<std::string> kQuartet { "kick", "shaker", "piano", "bass" };
const std::vector<std::string> kUnnamed { "alpha", "beta", "gamma" };
const std::vector<std::string> kNext { "choir", "bv", "adlib", "kick", "snare", "tom" };

const juce::String kLeftAlone ("Left alone on this song. The AUTO BUS button asks again whenever you want, and a new "
                               "song asks on its way in.");
const juce::String kUntouched ("Left as it is. Your buses are untouched.");
const juce::String kNotHeard ("  Ixo has not heard the whole song yet, so these families are read off the file names and "
                              "some stems will be missed. Playing it through first gets them all.");

juce::String offerBody (const juce::String& list)
{
    return "Ixo can put " + list
           + " onto their own buses, so each family is squeezed together as one. The lead vocal and the bass are kept "
             "off a bus on purpose. Nothing is deleted and you can change any of it after.";
}

/** The bus of the lane named `name`; -1 when no lane has that name. */
int busOf (tandel::StudioWindow& d, const juce::String& name)
{
    for (int i = 0; i < d.laneCount(); ++i)
        if (d.lane (i)->name == name)
            return d.lane (i)->bus.load();
    return -1;
}

int lanesOnBuses (tandel::StudioWindow& d)
{
    int n = 0;
    for (int i = 0; i < d.laneCount(); ++i)
        n += d.lane (i)->bus.load() > 0 ? 1 : 0;
    return n;
}

void settleAll (tandel::StudioWindow& d)
{
    for (int i = 0; i < d.laneCount(); ++i)
        if (d.lane (i)->processor != nullptr)
            d.lane (i)->processor->mapSettled.store (true);
}

void pressEscape (tandel::StudioWindow& d, juce::ComponentPeer& peer)
{
    d.grabKeyboardFocus();
    peer.handleKeyPress (juce::KeyPress (juce::KeyPress::escapeKey));
    qvtest::pumpFor (300);
}

double buttonsAre (tandel::StudioWindow& d, const juce::StringArray& texts)
{
    auto* q = qvtest::question (d);
    if (q == nullptr || q->buttons.size() != (size_t) texts.size())
        return 0.0;
    for (int i = 0; i < texts.size(); ++i)
        if (q->buttons[(size_t) i]->getButtonText() != texts[i])
            return 0.0;
    return 1.0;
}

/** Drives the desk's BUSES menu with the X pointer: open it, point at and click its rows
    (children of the menu window in the menu's order: header, items, separators). */
struct BusesMenu
{
    tandel::StudioWindow& desk;
    qvtest::XdoDriver& xdo;
    unsigned long window;

    juce::Point<int> inDesk (juce::Component& c) const
    {
        return c.getScreenBounds().getCentre() - desk.getScreenPosition();
    }

    /** Clicks BUSES; the rows of the menu it opened (empty when none opened). */
    std::vector<juce::Component*> open()
    {
        juce::PopupMenu::dismissAllActiveMenus();
        qvtest::pumpFor (200);
        const auto chip = inDesk (desk.busesChip);
        xdo.click (window, chip.x, chip.y);
        qvtest::pumpFor (700);
        return rowsOfNewest();
    }

    std::vector<juce::Component*> rowsOfNewest() const
    {
        auto menus = qvtest::otherWindows (desk);
        std::vector<juce::Component*> rows;
        if (! menus.empty())
            for (auto* child : menus.back()->getChildren())
                if (child->isVisible() && child->getHeight() > 0)
                    rows.push_back (child);
        std::sort (rows.begin(), rows.end(), [] (auto* a, auto* b) { return a->getY() < b->getY(); });
        return rows;
    }

    void point (juce::Component& row)
    {
        const auto p = inDesk (row);
        xdo.move (window, p.x, p.y);
        qvtest::pumpFor (500);
    }

    void click (juce::Component& row)
    {
        point (row);
        const auto p = inDesk (row);
        xdo.click (window, p.x, p.y);
        qvtest::pumpFor (600);
    }
};

} // namespace

//==============================================================================
QVTEST_CHILD (deskBuses)
{
    return qvtest::shownDeskChild (1290, 820, [] (tandel::StudioWindow& d, juce::ComponentPeer& peer, const juce::File& dir,
                                                  std::map<std::string, double>& r)
    {
        // An empty desk: the menu's ask says so; the desk's own offer says nothing.
        {
            auto empty = qvtest::passThroughDesk();
            const auto before = empty->status.getText();
            empty->offerAutoBuses (false);
            r["empty_auto_silent"] = empty->askPanel == nullptr && empty->status.getText() == before ? 1 : 0;
            empty->offerAutoBuses (true);
            r["empty_asked"] = qvtest::sameText (empty->status.getText(), "Load a song first - there is nothing to group yet.");
            empty->status.setText ({}, juce::dontSendNotification);
            empty->showBusesMenu();
            r["empty_menu"] = qvtest::sameText (empty->status.getText(), "Load a song first - there is nothing to group yet.");
        }

        qvtest::XdoDriver xdo (std::getenv ("DISPLAY"));
        const auto window = xdo.waitForWindow ("QUORVEN desk", 20000);
        r["xdo_window"] = window != 0 ? 1 : 0;
        BusesMenu menu { d, xdo, window };

        // The real menu before any routing: no bus and no routing step, so ungroup and undo are
        // disabled and clicking them does nothing.
        r["lanes"] = d.laneCount();
        {
            auto rows = menu.open();
            r["menu_rows_without_buses"] = (double) rows.size();
            if (rows.size() == 6)
            {
                const auto before = d.engine.routingSteps.size();
                menu.click (*rows[3]);   // Take EVERY stem off its bus (disabled)
                r["disabled_ungroup_no_question"] = d.askPanel == nullptr ? 1 : 0;
                rows = menu.rowsOfNewest();
                if (rows.size() == 6)
                    menu.click (*rows[5]);   // Undo the last routing change (disabled)
                r["disabled_undo_nothing"] = d.engine.routingSteps.size() == before && d.askPanel == nullptr ? 1 : 0;
            }
            juce::PopupMenu::dismissAllActiveMenus();
            qvtest::pumpFor (200);
        }

        // The desk's own offer on a song it has not heard: two vocals and three drums, the bass
        // kept off; the hint that names are all it has; three answers.
        d.offerAutoBuses (false);
        if (auto* q = qvtest::question (d))
        {
            r["auto_title"] = qvtest::sameText (q->title, "GROUP THEM FOR YOU?");
            r["auto_body"] = qvtest::sameText (q->body, offerBody ("3 drums, 3 vocals") + kNotHeard);
            r["auto_buttons"] = buttonsAre (d, { "YES, GROUP THEM", "NO", "ALWAYS DO THIS" });
        }
        pressEscape (d, peer);
        r["auto_escape_closes"] = d.askPanel == nullptr ? 1 : 0;
        r["auto_escape_is_no"] = qvtest::sameText (d.status.getText(), kLeftAlone);
        r["auto_escape_groups_nothing"] = lanesOnBuses (d) == 0 ? 1 : 0;
        d.offerAutoBuses (false);
        r["auto_offered_once"] = d.askPanel == nullptr ? 1 : 0;

        // Asked from the menu: two answers; NO as Escape.
        d.offerAutoBuses (true);
        r["user_buttons"] = buttonsAre (d, { "YES, GROUP THEM", "NO" });
        qvtest::answer (d, 1);
        r["user_no"] = qvtest::sameText (d.status.getText(), kLeftAlone);

        // Once every strip has settled the hint goes; YES groups the families.
        settleAll (d);
        d.offerAutoBuses (true);
        if (auto* q = qvtest::question (d))
            r["settled_body"] = qvtest::sameText (q->body, offerBody ("3 drums, 3 vocals"));
        qvtest::answer (d, 0);
        const int drums = busOf (d, "kick"), vocals = busOf (d, "choir");
        r["yes_drums_together"] = drums > 0 && busOf (d, "snare") == drums && busOf (d, "hats") == drums ? 1 : 0;
        r["yes_vocals_together"] = vocals > 0 && vocals != drums && busOf (d, "backing vocal") == vocals && busOf (d, "harmony") == vocals ? 1 : 0;
        r["yes_bass_kept_off"] = busOf (d, "bass") == 0 ? 1 : 0;
        r["yes_says_save"] = d.status.getText().contains ("  Save the session to keep it.") ? 1 : 0;

        // Already grouped: the regroup question; Escape leaves every bus as it was.
        d.offerAutoBuses (true);
        if (auto* q = qvtest::question (d))
        {
            r["grouped_title"] = qvtest::sameText (q->title, "THESE ARE ALREADY GROUPED");
            r["grouped_body"] = qvtest::sameText (q->body, "6 of your 7 stems are already on buses. Doing it again puts every stem "
                                                           "back on the bus Ixo picks, which undoes any routing you changed by hand.");
            r["grouped_buttons"] = buttonsAre (d, { "REGROUP THEM ANYWAY", "LEAVE IT AS IT IS" });
        }
        pressEscape (d, peer);
        r["grouped_escape"] = qvtest::sameText (d.status.getText(), kUntouched);
        r["grouped_escape_kept"] = busOf (d, "kick") == drums && busOf (d, "choir") == vocals ? 1 : 0;
        // The desk's own offer never asks about stems already grouped.
        d.busOfferMade = false;
        d.offerAutoBuses (false);
        r["grouped_auto_silent"] = d.askPanel == nullptr ? 1 : 0;

        // Ungroup: Escape keeps the buses; YES takes every stem off.
        d.askUngroupAll();
        if (auto* q = qvtest::question (d))
        {
            r["ungroup_title"] = qvtest::sameText (q->title, "TAKE EVERY STEM OFF ITS BUS?");
            r["ungroup_buttons"] = buttonsAre (d, { "YES, UNGROUP EVERYTHING", "LEAVE IT" });
        }
        pressEscape (d, peer);
        r["ungroup_escape"] = qvtest::sameText (d.status.getText(), kUntouched);
        r["ungroup_escape_kept"] = lanesOnBuses (d) == 6 ? 1 : 0;
        d.askUngroupAll();
        qvtest::answer (d, 0);
        r["ungroup_yes"] = lanesOnBuses (d) == 0 && d.engine.busIds().empty() ? 1 : 0;
        r["ungroup_reported"] = d.status.getText().isNotEmpty() && d.status.getText() != kUntouched ? 1 : 0;
        d.undoRoutingStep();
        r["undo_regroups"] = lanesOnBuses (d) == 6 ? 1 : 0;

        // The real menu with buses: "Group them for me..." asks the regroup question; a bus
        // removed from the sub-menu is the one of that number, not the n-th.
        {
            auto rows = menu.open();
            r["menu_rows_with_buses"] = (double) rows.size();
            if (rows.size() == 7)
                menu.click (*rows[1]);
            if (auto* q = qvtest::question (d))
                r["menu_group_asks"] = qvtest::sameText (q->title, "THESE ARE ALREADY GROUPED");
            pressEscape (d, peer);

            const auto ids = d.engine.busIds();
            r["bus_count"] = (double) ids.size();
            rows = menu.open();
            if (rows.size() == 7 && ids.size() == 2)
            {
                menu.point (*rows[4]);   // the sub-menu opens under the pointer
                qvtest::pumpFor (500);
                auto sub = menu.rowsOfNewest();
                r["sub_rows"] = (double) sub.size();
                if (sub.size() == 2)
                {
                    const int gone = ids[1], kept = ids[0];
                    const auto goneName = d.engine.busDefs[(size_t) gone].name;
                    menu.click (*sub[1]);
                    r["removed_that_bus"] = ! d.engine.busDefs[(size_t) gone].exists ? 1 : 0;
                    r["kept_the_other"] = d.engine.busDefs[(size_t) kept].exists ? 1 : 0;
                    r["its_stems_to_master"] = busOf (d, gone == drums ? "kick" : "choir") == 0 ? 1 : 0;
                    r["removal_reported"] = d.status.getText().isNotEmpty() ? 1 : 0;
                    juce::ignoreUnused (goneName);
                }
            }
            juce::PopupMenu::dismissAllActiveMenus();
            qvtest::pumpFor (200);

            // Undo from the menu brings it back.
            rows = menu.open();
            if (rows.size() == 7)
                menu.click (*rows[6]);
            r["menu_undo"] = lanesOnBuses (d) == 6 ? 1 : 0;
            juce::PopupMenu::dismissAllActiveMenus();
            qvtest::pumpFor (200);
        }

        // A kick, a shaker, a piano and a bass: one stem per family.
        d.openFolderFresh (dir.getChildFile ("Quartet"));
        settleAll (d);
        d.status.setText ({}, juce::dontSendNotification);
        d.offerAutoBuses (false);
        r["quartet_auto_silent"] = d.askPanel == nullptr && d.status.getText().isEmpty() ? 1 : 0;
        d.offerAutoBuses (true);
        r["quartet_user"] = qvtest::sameText (d.status.getText(), "Every family here has only one stem, so a bus would add nothing.");

        // Stems whose names say nothing.
        d.openFolderFresh (dir.getChildFile ("Unnamed"));
        d.offerAutoBuses (true);
        r["unnamed_user"] = qvtest::sameText (d.status.getText(), "Nothing to group - Ixo cannot tell these stems apart yet. "
                                                                  "Press Play for a while and try again.");

        // ALWAYS DO THIS: this song grouped and the answer kept; the next song, once heard, is
        // grouped without a question.
        d.openFolderFresh (dir.getChildFile ("Next"));
        d.offerAutoBuses (false);
        r["always_offered"] = buttonsAre (d, { "YES, GROUP THEM", "NO", "ALWAYS DO THIS" });
        qvtest::answer (d, 2);
        r["always_grouped"] = lanesOnBuses (d) == 6 ? 1 : 0;
        r["always_kept"] = qvtest::sameText (d.pref ("autoBuses"), "yes");
        const auto prefs = tandel::files::dataFolder().getChildFile ("studio_prefs.json").loadFileAsString();
        r["always_in_file"] = prefs.contains ("\"autoBuses\"") && prefs.contains ("\"yes\"") ? 1 : 0;

        d.openFolderFresh (dir.getChildFile ("Band"));
        r["next_song_not_yet"] = lanesOnBuses (d) == 0 && d.askPanel == nullptr ? 1 : 0;
        settleAll (d);   // heard: the desk's timer offers, and the answer is already given
        qvtest::pumpUntil ([&d] { return lanesOnBuses (d) > 0; }, 10000);
        r["next_song_no_question"] = d.askPanel == nullptr ? 1 : 0;
        r["next_song_grouped"] = lanesOnBuses (d) == 6 && busOf (d, "bass") == 0 ? 1 : 0;
        return 0;
    });
}

using DeskBuses = qvtest::TempHome;

TEST_F (DeskBuses, OfferQuestionsMenuAndAlwaysDoThisActOnTheLanesAsAnswered)
{
    const auto dir = home() + "/desk";
    ASSERT_TRUE (qvtest::writeToneSong (dir + "/Song", kBand, 2.0));
    ASSERT_TRUE (qvtest::writeToneSong (dir + "/Band", kBand, 2.0));
    ASSERT_TRUE (qvtest::writeToneSong (dir + "/Quartet", kQuartet, 2.0));
    ASSERT_TRUE (qvtest::writeToneSong (dir + "/Unnamed", kUnnamed, 2.0));
    ASSERT_TRUE (qvtest::writeToneSong (dir + "/Next", kNext, 2.0));
    const int code = qvtest::runChildOnDisplay ("deskBuses", 1290, 820, { { "QV_DESK_DIR", dir }, { "QUORVEN_SILENT_RIG", "1" } });
    ASSERT_NE (code, -2) << "no Xvfb";
    ASSERT_EQ (code, 0);
    auto r = qvtest::readResults (dir);
    EXPECT_EQ (r["lanes"], 7);
    for (const char* key : { "empty_auto_silent", "empty_asked", "empty_menu", "xdo_window", "disabled_ungroup_no_question",
                             "disabled_undo_nothing", "auto_title", "auto_body", "auto_buttons", "auto_escape_closes",
                             "auto_escape_is_no", "auto_escape_groups_nothing", "auto_offered_once", "user_buttons", "user_no",
                             "settled_body", "yes_drums_together", "yes_vocals_together", "yes_bass_kept_off", "yes_says_save",
                             "grouped_title", "grouped_body", "grouped_buttons", "grouped_escape", "grouped_escape_kept",
                             "grouped_auto_silent", "ungroup_title", "ungroup_buttons", "ungroup_escape", "ungroup_escape_kept",
                             "ungroup_yes", "ungroup_reported", "undo_regroups", "menu_group_asks", "removed_that_bus",
                             "kept_the_other", "its_stems_to_master", "removal_reported", "menu_undo", "quartet_auto_silent",
                             "quartet_user", "unnamed_user", "always_offered", "always_grouped", "always_kept", "always_in_file",
                             "next_song_not_yet", "next_song_no_question", "next_song_grouped" })
        EXPECT_EQ (r[key], 1) << key;
    EXPECT_EQ (r["menu_rows_without_buses"], 6) << "header, group, separator, ungroup, separator, undo";
    EXPECT_EQ (r["menu_rows_with_buses"], 7) << "the remove sub-menu added";
    EXPECT_EQ (r["bus_count"], 2);
    EXPECT_EQ (r["sub_rows"], 2);
}
