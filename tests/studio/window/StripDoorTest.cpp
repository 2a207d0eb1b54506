// The strip door, the engine panels and the mixer room over a real desk on an Xvfb of the
// test's own: real clicks through the window's peer on MASTER, the chips, the door's X and the
// panels' owner chip; the hosted editor is the processors' real track editor. Checked where it
// lands (the door, its editor and the processor it shows, the panel's kind, owner and bounds)
// and photographed into build/screenshots/studio/.
#include "support/StudioDeskKit.h"
#include "support/Subprocess.h"
#include "support/TempHome.h"

#include "editor/PluginEditor.h"
#include "editor/TrackEditorEntry.h"
#include "look/MetalLnF.h"
#include "studio/window/StripDoor.h"
#include "views/EnginePanel.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{

const std::vector<std::string> kStems { "bass", "drums", "guitar", "keys", "vocal", "strings" };

tandel::StudioWindow::StripDoor* doorOf (tandel::StudioWindow& desk)
{
    return static_cast<tandel::StudioWindow::StripDoor*> (desk.stripDoor.get());
}

/** The processor the hosted editor shows, null without an editor. */
juce::AudioProcessor* shownProcessor (tandel::StudioWindow& desk)
{
    auto* editor = dynamic_cast<juce::AudioProcessorEditor*> (desk.stripEditor.get());
    return editor != nullptr ? editor->getAudioProcessor() : nullptr;
}

tandel::EnginePanel* panelOf (tandel::StudioWindow& desk)
{
    return dynamic_cast<tandel::EnginePanel*> (desk.enginePanel.get());
}

bool same (juce::Rectangle<int> a, juce::Rectangle<int> b)
{
    return a == b;
}

} // namespace

QVTEST_CHILD (deskDoor)
{
    return qvtest::shownDeskChild (1400, 900, [] (tandel::StudioWindow& shown, juce::ComponentPeer& shownPeer, const juce::File& dir,
                                              std::map<std::string, double>& r)
    {
        auto* desk = &shown;
        auto* peer = &shownPeer;
        qvtest::PeerPointer pointer { *peer };
        auto& d = *desk;
        auto pump = [] { qvtest::pumpFor (150); };
        r["lanes"] = d.laneCount();

        // MASTER: a real click opens the door on the master's own editor.
        pointer.click (qvtest::centreIn (d, d.masterButton));
        qvtest::pumpFor (1200);   // the editor's own height glide settles
        r["master_door"] = doorOf (d) != nullptr ? 1 : 0;
        r["master_title"] = doorOf (d) != nullptr && doorOf (d)->title == "MASTER" ? 1 : 0;
        r["master_editor_is_track_editor"] = dynamic_cast<TandelAudioProcessorEditor*> (d.stripEditor.get()) != nullptr ? 1 : 0;
        r["master_editor_shows_master"] = shownProcessor (d) == d.engine.master.get() ? 1 : 0;
        if (auto* door = doorOf (d))
        {
            r["door_covers_window"] = same (door->getBounds(), d.getLocalBounds()) ? 1 : 0;
            r["editor_w"] = d.stripEditor->getWidth();
            r["editor_h"] = d.stripEditor->getHeight();
            r["view_w"] = door->view.getMaximumVisibleWidth();
            r["view_h"] = door->view.getMaximumVisibleHeight();
            r["holder_h"] = d.doorHolder.getHeight();
            qvtest::photographScreen ("studio", "door-master");

            // A small window: the editor keeps 860 x 460, the view scrolls down only.
            d.setSize (700, 420);
            qvtest::pumpFor (1200);   // the editor's own height glide settles
            r["small_editor_w"] = d.stripEditor->getWidth();
            r["small_editor_h"] = d.stripEditor->getHeight();
            r["small_holder_w"] = d.doorHolder.getWidth();
            r["small_view_w"] = door->view.getMaximumVisibleWidth();
            r["small_view_h"] = door->view.getMaximumVisibleHeight();
            r["small_holder_h"] = d.doorHolder.getHeight();
            r["small_hbar"] = door->view.getHorizontalScrollBar().isVisible() ? 1 : 0;
            r["small_vbar"] = door->view.getVerticalScrollBar().isVisible() ? 1 : 0;
            r["small_editor_x"] = d.stripEditor->getX();
            d.setSize (1400, 900);
            pump();
            r["big_editor_x"] = d.stripEditor->getX();

            // Its X: door and editor go, no bus door.
            pointer.click (qvtest::centreIn (d, door->closeButton));
            qvtest::pumpUntil ([&d] { return d.stripDoor == nullptr; }, 5000);
            r["x_closed"] = d.stripDoor == nullptr && d.stripEditor == nullptr && d.doorBus == 0 ? 1 : 0;
        }

        // A door open follows the selected track: the new processor under its own name.
        d.selectProc (1);
        d.openStripDoor();
        d.selectProc (4);
        pump();
        r["follow_title"] = doorOf (d) != nullptr && doorOf (d)->title == d.lane (4)->name.toUpperCase() ? 1 : 0;
        r["follow_editor"] = shownProcessor (d) == d.lane (4)->processor.get() ? 1 : 0;

        // A bus door, then a lane picked: the lane's editor replaces the bus's.
        const int bus = d.engine.createBus ("Glue", 1);
        d.openBusStripDoor (bus);
        pump();
        r["bus_door"] = d.doorBus == bus && doorOf (d) != nullptr && doorOf (d)->title == "GLUE"
                                && shownProcessor (d) == d.engine.busProcs[(size_t) bus].get()
                            ? 1
                            : 0;
        d.selectProc (2);
        pump();
        r["bus_door_replaced"] = doorOf (d) != nullptr && d.doorBus == 0 && shownProcessor (d) == d.lane (2)->processor.get() ? 1 : 0;
        d.openBusStripDoor (99);
        r["bus_99_ignored"] = shownProcessor (d) == d.lane (2)->processor.get() ? 1 : 0;

        // The editor's own back action with nothing open in it closes the door.
        if (auto* editor = dynamic_cast<TandelAudioProcessorEditor*> (d.stripEditor.get()))
        {
            // Escape: the editor's own layer first, the door after.
            editor->openEngine (0);
            const bool layer = d.closeTopPanel();
            pump();
            r["escape_closes_editor_layer_first"] = layer && d.stripDoor != nullptr ? 1 : 0;
            editor->hostBack();
            qvtest::pumpUntil ([&d] { return d.stripDoor == nullptr; }, 5000);
            r["home_closes_door"] = d.stripDoor == nullptr && d.stripEditor == nullptr ? 1 : 0;
        }

        // Routing changes that destroy the bus never leave its editor behind.
        d.openBusStripDoor (bus);
        d.removeOneBus (bus);
        pump();
        r["remove_closed_bus_door"] = d.stripDoor == nullptr && d.stripEditor == nullptr && d.doorBus == 0 ? 1 : 0;
        d.engine.pushRouting ("test");
        const int again = d.engine.createBus ("Again", 2);
        d.openBusStripDoor (again);
        d.undoRoutingStep();
        pump();
        r["undo_closed_bus_door"] = d.stripDoor == nullptr && d.stripEditor == nullptr && d.doorBus == 0 ? 1 : 0;
        r["undo_removed_bus"] = d.engine.busProcs[(size_t) again] == nullptr ? 1 : 0;

        // Engine panels at 900 x 700.
        d.setSize (900, 700);
        pump();
        d.selectProc (1);
        pointer.click (qvtest::centreIn (d, d.eqChip));
        pump();
        r["eq_kind"] = d.enginePanelKind;
        r["eq_bounds"] = d.enginePanel != nullptr && same (d.enginePanel->getBounds(), { 40, 160, 820, 400 }) ? 1 : 0;
        qvtest::photographScreen ("studio", "engine-eq");
        pointer.click (qvtest::centreIn (d, d.eqChip));
        pump();
        r["eq_twice_closed"] = d.enginePanel == nullptr && d.enginePanelKind == -1 ? 1 : 0;
        pointer.click (qvtest::centreIn (d, d.eqChip));
        pump();
        pointer.click (qvtest::centreIn (d, d.compChip));
        pump();
        r["comp_replaced_eq"] = d.enginePanelKind == 1 && dynamic_cast<tandel::EnginePanel*> (d.enginePanel.get()) != nullptr ? 1 : 0;
        r["comp_bounds"] = d.enginePanel != nullptr && same (d.enginePanel->getBounds(), { 40, 160, 820, 280 }) ? 1 : 0;
        qvtest::photographScreen ("studio", "engine-comp");
        pointer.click (qvtest::centreIn (d, d.spaceChip));
        pump();
        qvtest::photographScreen ("studio", "engine-space");
        pointer.click (qvtest::centreIn (d, d.toolsChip));
        pump();
        r["tools_kind"] = d.enginePanelKind;
        qvtest::photographScreen ("studio", "engine-tools");

        // The EQ on lane 2, then lane 5: the same panel for lane 5 under its name.
        d.selectProc (2);
        pointer.click (qvtest::centreIn (d, d.eqChip));
        pump();
        d.selectProc (5);
        pump();
        r["lane5_kind"] = d.enginePanelKind;
        r["lane5_owner"] = panelOf (d) != nullptr && panelOf (d)->owner == d.lane (5)->name.toUpperCase() ? 1 : 0;

        // The owner chip turns the panel to the master and back to lane 5.
        if (auto* panel = panelOf (d))
        {
            pointer.click (qvtest::centreIn (d, panel->ownerChip));
            qvtest::pumpUntil ([&d] { return d.selectedLane == -1; }, 5000);
            pump();
            r["chip_to_master"] = panelOf (d) != nullptr && panelOf (d)->owner == "MASTER" && d.doorProc == d.engine.master.get() ? 1 : 0;
        }
        if (auto* panel = panelOf (d))
        {
            pointer.click (qvtest::centreIn (d, panel->ownerChip));
            qvtest::pumpUntil ([&d] { return d.selectedLane == 5; }, 5000);
            pump();
            r["chip_back_to_lane5"] = panelOf (d) != nullptr && d.selectedLane == 5
                                              && panelOf (d)->owner == d.lane (5)->name.toUpperCase()
                                          ? 1
                                          : 0;
        }
        // Its X closes it.
        if (auto* panel = panelOf (d))
        {
            pointer.click (qvtest::centreIn (d, panel->closeButton));
            pump();
            r["panel_x_closed"] = d.enginePanel == nullptr && d.enginePanelKind == -1 ? 1 : 0;
        }
        // A small window: the open panel follows the window's size.
        pointer.click (qvtest::centreIn (d, d.eqChip));
        pump();
        d.setSize (600, 400);
        pump();
        r["small_eq_bounds"] = d.enginePanel != nullptr && same (d.enginePanel->getBounds(), { 40, 70, 520, 280 }) ? 1 : 0;
        d.openEngine (0);
        d.setSize (1290, 820);
        pump();

        return 0;
    }, [] (tandel::StudioWindow& d)
    {
        tandel::installTrackEditor();
        d.bindMasterKnob();
    });
}

using StripDoor = qvtest::TempHome;

TEST_F (StripDoor, OpensClosesFollowsAndSizesWithTheEnginePanels)
{
    const auto dir = home() + "/desk";
    ASSERT_TRUE (qvtest::writeToneSong (dir + "/Song", kStems, 4.0));
    const int code = qvtest::runChildOnDisplay ("deskDoor", 1400, 900, { { "QV_DESK_DIR", dir }, { "QUORVEN_SILENT_RIG", "1" } });
    ASSERT_NE (code, -2) << "no Xvfb";
    ASSERT_EQ (code, 0);
    auto r = qvtest::readResults (dir);
    ASSERT_EQ (r["lanes"], (double) kStems.size());

    EXPECT_EQ (r["master_door"], 1) << "a click on MASTER opens the door";
    EXPECT_EQ (r["master_title"], 1);
    EXPECT_EQ (r["master_editor_is_track_editor"], 1);
    EXPECT_EQ (r["master_editor_shows_master"], 1);
    EXPECT_EQ (r["door_covers_window"], 1);
    // 1400 x 900: the view is 1380 wide less a scroll bar at most; the editor takes it.
    EXPECT_GE (r["editor_w"], 860);
    EXPECT_LE (r["editor_w"], 1600);
    EXPECT_EQ (r["editor_w"], std::max (860.0, std::min (1600.0, r["view_w"])));
    // The track editor keeps the height its own view glides to; never lower than 460, and
    // the holder always holds all of it.
    EXPECT_GE (r["editor_h"], 460);
    EXPECT_EQ (r["holder_h"], std::max (r["view_h"], r["editor_h"]));
    EXPECT_EQ (r["small_editor_w"], 860) << "never narrower than 860";
    EXPECT_GE (r["small_editor_h"], 460) << "never lower than 460";
    EXPECT_EQ (r["small_holder_h"], std::max (r["small_view_h"], r["small_editor_h"])) << "the whole editor can be scrolled to";
    EXPECT_EQ (r["small_holder_w"], 860);
    EXPECT_LT (r["small_view_w"], 860) << "the holder is wider than the view";
    EXPECT_EQ (r["small_hbar"], 0) << "cut at the right, never scrolled sideways";
    EXPECT_EQ (r["small_vbar"], 1) << "scrolled down";
    EXPECT_EQ (r["small_editor_x"], 0);
    EXPECT_EQ (r["x_closed"], 1);

    EXPECT_EQ (r["follow_title"], 1);
    EXPECT_EQ (r["follow_editor"], 1);
    EXPECT_EQ (r["bus_door"], 1);
    EXPECT_EQ (r["bus_door_replaced"], 1);
    EXPECT_EQ (r["bus_99_ignored"], 1);
    EXPECT_EQ (r["escape_closes_editor_layer_first"], 1);
    EXPECT_EQ (r["home_closes_door"], 1);
    EXPECT_EQ (r["remove_closed_bus_door"], 1);
    EXPECT_EQ (r["undo_closed_bus_door"], 1);
    EXPECT_EQ (r["undo_removed_bus"], 1);

    EXPECT_EQ (r["eq_kind"], 0);
    EXPECT_EQ (r["eq_bounds"], 1) << "820 wide at 40, 160, 400 high";
    EXPECT_EQ (r["eq_twice_closed"], 1);
    EXPECT_EQ (r["comp_replaced_eq"], 1);
    EXPECT_EQ (r["comp_bounds"], 1) << "280 high";
    EXPECT_EQ (r["tools_kind"], 3);
    EXPECT_EQ (r["lane5_kind"], 0);
    EXPECT_EQ (r["lane5_owner"], 1);
    EXPECT_EQ (r["chip_to_master"], 1);
    EXPECT_EQ (r["chip_back_to_lane5"], 1);
    EXPECT_EQ (r["panel_x_closed"], 1);
    EXPECT_EQ (r["small_eq_bounds"], 1) << "520 wide at 40, 70, 280 high in 600 x 400";
}

// The mixer room renders with OpenGL (Mesa's software driver here), which leaves its drawables
// behind in the driver's unloaded module: this child runs in the sanitizer pass without the
// leak check, beside the room's own window tests.
QVTEST_CHILD (deskRoom)
{
    return qvtest::shownDeskChild (1290, 820, [] (tandel::StudioWindow& shown, juce::ComponentPeer& shownPeer, const juce::File& dir,
                                              std::map<std::string, double>& r)
    {
        auto* desk = &shown;
        auto* peer = &shownPeer;
        qvtest::PeerPointer pointer { *peer };
        auto& d = *desk;
        auto pump = [] { qvtest::pumpFor (150); };
        // The mixer room over the whole desk, hidden by its back action and kept.
        pointer.click (qvtest::centreIn (d, d.mixerRoomChip));
        qvtest::pumpFor (800);
        r["room_shown"] = d.mixerRoom != nullptr && d.mixerRoom->isVisible() && same (d.mixerRoom->getBounds(), d.getLocalBounds()) ? 1 : 0;
        r["room_covers"] = d.deskCovered() ? 1 : 0;
        qvtest::photographScreen ("studio", "room-over-desk");
        auto* room = d.mixerRoom.get();
        if (room != nullptr && room->onBack)
            room->onBack();
        pump();
        r["room_hidden_kept"] = d.mixerRoom.get() == room && room != nullptr && ! room->isVisible() && ! d.deskCovered() ? 1 : 0;

        return 0;
    });
}

using DeskRoom = qvtest::TempHome;

TEST_F (DeskRoom, MixerRoomCoversTheWholeDeskAndIsKeptWhenHidden)
{
    const auto dir = home() + "/desk";
    ASSERT_TRUE (qvtest::writeToneSong (dir + "/Song", kStems, 4.0));
    const int code = qvtest::runChildOnDisplay ("deskRoom", 1290, 820, { { "QV_DESK_DIR", dir }, { "QUORVEN_SILENT_RIG", "1" } });
    ASSERT_NE (code, -2) << "no Xvfb";
    ASSERT_EQ (code, 0);
    auto r = qvtest::readResults (dir);
    EXPECT_EQ (r["room_shown"], 1);
    EXPECT_EQ (r["room_covers"], 1);
    EXPECT_EQ (r["room_hidden_kept"], 1);
}
