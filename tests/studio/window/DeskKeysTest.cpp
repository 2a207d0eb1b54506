// The desk played from the keyboard, on an Xvfb of the test's own: key presses handed to the
// window's peer as the windowing system hands them over (focus, the framework's dispatch, a
// parent that sees every key the desk leaves), a table of (what is open, what is picked, key)
// -> what happened and whether the desk kept the key; then real X key events from xdotool,
// where a Ctrl+letter's key code and text character are the server's own. The keys card read
// back by its pixels, and its X closing it through the posted step.
#include "support/StudioDeskKit.h"
#include "support/Subprocess.h"
#include "support/TempHome.h"
#include "support/XdoDriver.h"

#include "look/MetalLnF.h"
#include "look/Palette.h"
#include "studio/window/KeysPanel.h"
#include "studio/window/TrackPanel.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{

// The table picks lanes up to number 5, so it needs all six stems.
const std::vector<std::string> kStems { "bass", "drums", "guitar", "keys", "vocal", "strings" };

/** The desk's parent: counts the keys the desk did not keep (the framework hands an unhandled
    key on to the parents). */
struct KeyRecorder : public juce::Component
{
    int passedOn = 0;
    // Returning true ends the key's way here, so each key the desk leaves is counted exactly once.
    bool keyPressed (const juce::KeyPress&) override
    {
        ++passedOn;
        return true;
    }
};

/** One row of the table: the state set up, the key, what must come of it. */
struct KeyCase
{
    // Becomes part of two result names, kept_ and did_, and must therefore be unique in the table.
    const char* name;
    // Runs after clearDesk and may be left empty when the cleared desk is already the state
    // wanted.
    std::function<void (tandel::StudioWindow&)> setUp;
    juce::KeyPress key;
    // Whether the desk is expected to keep the key; false means it must reach the parent.
    bool kept;
    // Checked after the key has been handled. Left empty it counts as met, and it may change the
    // desk, as the first row does to put the save button back.
    std::function<bool (tandel::StudioWindow&)> outcome;
};

// The text character is left at 0, so the desk can only recognise these by key code and modifiers.
juce::KeyPress ctrl (char letter, bool shift = false)
{
    auto mods = juce::ModifierKeys::commandModifier | (shift ? juce::ModifierKeys::shiftModifier : 0);
    return juce::KeyPress ((int) letter, juce::ModifierKeys (mods), 0);
}

juce::KeyPress plain (int code, juce::juce_wchar typed = 0)
{
    return juce::KeyPress (code, juce::ModifierKeys(), typed);
}

// Brings the desk to the same start before each row: no panel open, nothing picked, soloed, muted
// or playing, lane 1 selected. It leaves the lanes' edits and the seek alone, so a row that adds
// an edit would upset b_on_the_master_does_nothing if placed ahead of it.
void clearDesk (tandel::StudioWindow& d)
{
    d.askPanel.reset();
    d.askAnswer = nullptr;
    // -1 means that Escape has no answer to give, so a question left in that state stays open.
    d.askEscapeChoice = -1;
    d.keysPanel.reset();
    d.enginePanel.reset();
    d.enginePanelKind = -1;
    d.trackPanel.reset();
    d.closeStripDoor();
    d.selection.clear();
    d.soloedLanes.clear();
    d.mutedLanes.clear();
    // The mute sits in two places, the mutedLanes set and each lane's atomic flag, and both have
    // to be cleared.
    for (int i = 0; i < d.laneCount(); ++i)
        d.lane (i)->muted.store (false);
    d.selectProc (1);
    d.playing.store (false);
}

// Carries the answer from one lambda of a row to another: the set-up stores -1 and installs the
// callback, the outcome reads what the callback wrote.
int answered = -1;

// Built separately in both processes: the child runs the rows, while the test uses only their
// names and expected kept values to look up the results.
std::vector<KeyCase> table()
{
    using S = tandel::StudioWindow;
    // Captured by value in the rows, because they outlive this function.
    auto soloed = [] (S& d, std::set<int> lanes) { return d.soloedLanes == lanes; };
    // Rows run from top to bottom. The Escape rows pin down the order in which things close:
    // question, keys card, engine panel, track panel, door. Each opens two neighbours and presses
    // once; with the keys card over the engine panel, for example, the card must go and the panel
    // must stay. The master rows expect the key to be kept even though it changes nothing.
    return {
        { "ctrl_s_with_save_disabled_is_swallowed", [] (S& d) { d.saveButton.setEnabled (false); }, ctrl ('s'), true,
          [] (S& d) { d.saveButton.setEnabled (true); return true; } },
        { "ctrl_shift_s_passes_on", {}, ctrl ('s', true), false, {} },
        { "ctrl_alt_b_passes_on", {}, juce::KeyPress ('b', juce::ModifierKeys (juce::ModifierKeys::commandModifier | juce::ModifierKeys::altModifier), 0), false, {} },
        { "ctrl_o_kept", {}, ctrl ('o'), true, {} },
        { "ctrl_x_passes_on", {}, ctrl ('x'), false, {} },
        { "s_on_one_lane_solos_it", [] (S& d) { d.selectProc (2); }, plain ('s', 's'), true,
          [soloed] (S& d) { return soloed (d, { 2 }); } },
        { "capital_s_the_same", [] (S& d) { d.selectProc (3); }, juce::KeyPress ('S', juce::ModifierKeys (juce::ModifierKeys::shiftModifier), 'S'), true,
          [soloed] (S& d) { return soloed (d, { 3 }); } },
        { "s_on_two_picks_solos_both", [] (S& d) { d.selectProc (2); d.selection = { 1, 4 }; }, plain ('s', 's'), true,
          [soloed] (S& d) { return soloed (d, { 1, 4 }); } },
        { "m_on_one_lane_mutes_it", [] (S& d) { d.selectProc (5); }, plain ('m', 'm'), true,
          [] (S& d) { return d.lane (5)->muted.load() && ! d.lane (4)->muted.load(); } },
        { "m_on_the_master_does_nothing", [] (S& d) { d.engineGoMaster (true); }, plain ('m', 'm'), true,
          [] (S& d) { for (int i = 0; i < d.laneCount(); ++i) if (d.lane (i)->muted.load()) return false; return d.selectedLane == -1; } },
        { "s_on_the_master_does_nothing", [] (S& d) { d.engineGoMaster (true); }, plain ('s', 's'), true,
          [] (S& d) { return d.soloedLanes.empty(); } },
        { "b_on_the_master_does_nothing", [] (S& d) { d.engineGoMaster (true); }, plain ('b', 'b'), true,
          [] (S& d) { for (int i = 0; i < d.laneCount(); ++i) if (! d.lane (i)->edits.empty()) return false; return true; } },
        { "ctrl_s_held_is_not_solo", [] (S& d) { d.selectProc (2); }, ctrl ('s'), true, [] (S& d) { return d.soloedLanes.empty(); } },
        { "alt_s_passes_on", [] (S& d) { d.selectProc (2); }, juce::KeyPress ('s', juce::ModifierKeys (juce::ModifierKeys::altModifier), 's'), false,
          [] (S& d) { return d.soloedLanes.empty(); } },
        { "down_moves_to_the_next_lane", [] (S& d) { d.selectProc (2); }, plain (juce::KeyPress::downKey), true,
          [] (S& d) { return d.selectedLane == 3; } },
        { "up_moves_to_the_previous_lane", [] (S& d) { d.selectProc (2); }, plain (juce::KeyPress::upKey), true,
          [] (S& d) { return d.selectedLane == 1; } },
        { "space_plays", {}, plain (juce::KeyPress::spaceKey, ' '), true, [] (S& d) { return d.playing.load(); } },
        { "return_stops_at_the_start", [] (S& d) { d.engine.pendingSeek.store (48000); }, plain (juce::KeyPress::returnKey), true,
          [] (S& d) { return ! d.playing.load() && d.engine.pendingSeek.load() == 0; } },
        { "question_mark_opens_the_keys", {}, juce::KeyPress ('/', juce::ModifierKeys (juce::ModifierKeys::shiftModifier), '?'), true,
          [] (S& d) { return d.keysPanel != nullptr; } },
        { "f5_passes_on", {}, plain (juce::KeyPress::F5Key), false, {} },
        { "escape_with_nothing_open_passes_on", {}, plain (juce::KeyPress::escapeKey), false, {} },
        { "escape_keeps_a_question_that_may_not_close", [] (S& d) { d.askPanel = std::make_unique<juce::Component>(); d.askEscapeChoice = -1; },
          plain (juce::KeyPress::escapeKey), true, [] (S& d) { return d.askPanel != nullptr; } },
        { "escape_answers_a_question_with_its_escape_choice",
          [] (S& d) { answered = -1; d.askPanel = std::make_unique<juce::Component>(); d.askEscapeChoice = 1; d.askAnswer = [] (int a) { answered = a; }; },
          plain (juce::KeyPress::escapeKey), true, [] (S& d) { return d.askPanel == nullptr && answered == 1 && d.askEscapeChoice == -1; } },
        { "escape_closes_the_keys_before_the_engine_panel", [] (S& d) { d.openEngine (0); d.toggleKeys(); },
          plain (juce::KeyPress::escapeKey), true, [] (S& d) { return d.keysPanel == nullptr && d.enginePanel != nullptr; } },
        { "escape_closes_the_engine_panel_before_the_track_panel", [] (S& d) { d.openTrackPanel (2); d.openEngine (1); },
          plain (juce::KeyPress::escapeKey), true, [] (S& d) { return d.enginePanel == nullptr && d.enginePanelKind == -1 && d.trackPanel != nullptr; } },
        { "escape_closes_the_track_panel_before_the_door", [] (S& d) { d.openStripDoor(); d.openTrackPanel (2); },
          plain (juce::KeyPress::escapeKey), true, [] (S& d) { return d.trackPanel == nullptr && d.stripDoor != nullptr; } },
        { "escape_closes_the_door_last", [] (S& d) { d.openStripDoor(); },
          plain (juce::KeyPress::escapeKey), true, [] (S& d) { return d.stripDoor == nullptr && d.stripEditor == nullptr; } },
    };
}

} // namespace

// Drives one desk in three ways: the table through the peer, a space typed into the tempo text,
// then key events sent by xdotool. Whether a key was kept is always judged by the parent's counter
// standing still. Results are gathered in r and written at the very end, so a child that stops
// early leaves none.
QVTEST_CHILD (deskKeys)
{
    // With this pointer set the framework treats the process as a standalone application, although
    // no application object is made.
    juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };
    // Must outlive every component, which is why the desk and its parent live in the inner block
    // below.
    juce::ScopedJuceInitialiser_GUI framework;
    const juce::File dir (juce::String (std::getenv ("QV_DESK_DIR")));
    std::map<std::string, double> r;
    {
        auto desk = qvtest::deskOver (dir.getChildFile ("Song"));
        KeyRecorder parent;
        parent.setName ("QUORVEN keys");
        parent.setSize (1290, 820);
        // The parent only refers to the desk and does not own it; the pointer from deskOver does.
        parent.addAndMakeVisible (*desk);
        desk->setBounds (parent.getLocalBounds());
        qvtest::showOnDesktop (parent);
        qvtest::pumpFor (500);
        // The window belongs to the parent, so its peer is the one that receives the keys and
        // passes them to whichever component has focus.
        auto* peer = parent.getPeer();
        if (peer == nullptr)
            return 10;
        auto& d = *desk;
        auto press = [&] (const juce::KeyPress& k)
        {
            // Focus is taken only when no text is being typed; otherwise the tempo editor would
            // lose it and the space would reach the desk instead.
            if (! d.typingSomewhere())
                d.grabKeyboardFocus();
            const int before = parent.passedOn;
            peer->handleKeyPress (k);
            qvtest::pumpFor (120);
            return parent.passedOn == before;
        };

        for (auto& c : table())
        {
            clearDesk (d);
            qvtest::pumpFor (60);
            if (c.setUp)
                c.setUp (d);
            // Lets whatever the set-up posted finish before the key arrives.
            qvtest::pumpFor (120);
            const bool kept = press (c.key);
            // Stores agreement with the table and not the raw answer, so 1 is right for rows that
            // keep the key and for rows that pass it on.
            r[std::string ("kept_") + c.name] = kept == c.kept ? 1 : 0;
            r[std::string ("did_") + c.name] = ! c.outcome || c.outcome (d) ? 1 : 0;
        }

        // Space while the tempo is being typed: a space in the text, no play.
        clearDesk (d);
        d.tempoLabel.showEditor();
        qvtest::pumpFor (100);
        if (auto* editor = d.tempoLabel.getCurrentTextEditor())
        {
            // The caret goes to the end so that the space lands after the digits and the text
            // becomes "12 ".
            editor->setText ("12", false);
            editor->moveCaretToEnd();
            const bool kept = press (plain (juce::KeyPress::spaceKey, ' '));
            r["typing_space_in_text"] = editor->getText() == "12 " ? 1 : 0;
            r["typing_not_playing"] = ! d.playing.load() ? 1 : 0;
            r["typing_kept_by_text"] = kept ? 1 : 0;
            r["typing_somewhere"] = d.typingSomewhere() ? 1 : 0;
            // True throws the typed text away, so "12 " is never taken as a tempo.
            d.tempoLabel.hideEditor (true);
        }

        // Real X key events: the focused desk's window gets them from the server.
        qvtest::XdoDriver xdo (std::getenv ("DISPLAY"));
        r["xdo"] = xdo.available() ? 1 : 0;
        // Unlike press, this goes out through another program and the X server and comes back as
        // an event, hence the longer wait before the counter is read.
        auto xkey = [&] (const std::string& chord)
        {
            d.grabKeyboardFocus();
            qvtest::pumpFor (100);
            const int before = parent.passedOn;
            xdo.key (chord);
            qvtest::pumpFor (400);
            return parent.passedOn == before;
        };
        clearDesk (d);
        d.selectProc (2);
        // The steps from here build on each other without clearing: the solo on lane 2 made by the
        // plain s stays in place, so that Ctrl+S can be shown to leave it alone.
        r["x_s_kept"] = xkey ("s") ? 1 : 0;
        r["x_s_solos"] = d.soloedLanes == std::set<int> { 2 } ? 1 : 0;
        r["x_ctrl_s_kept"] = xkey ("ctrl+s") ? 1 : 0;
        r["x_ctrl_s_no_solo_change"] = d.soloedLanes == std::set<int> { 2 } ? 1 : 0;
        // Turned round: 1 means the key went on to the parent.
        r["x_ctrl_shift_s_passed"] = xkey ("ctrl+shift+s") ? 0 : 1;
        r["x_ctrl_o_kept"] = xkey ("ctrl+o") ? 1 : 0;
        r["x_ctrl_b_kept"] = xkey ("ctrl+b") ? 1 : 0;
        r["x_question_kept"] = xkey ("question") ? 1 : 0;
        r["x_question_opens_keys"] = d.keysPanel != nullptr ? 1 : 0;
        // Taken while the card is open, before the Escape that closes it.
        qvtest::photographScreen ("studio", "keys-panel");
        // The key must be sent before the panel is looked at, and the left-to-right order of &&
        // ensures that.
        r["x_escape_closes_keys"] = xkey ("Escape") && d.keysPanel == nullptr ? 1 : 0;
        r["x_escape_nothing_passed"] = xkey ("Escape") ? 0 : 1;

        // The keys card's X closes it through the posted step.
        d.toggleKeys();
        qvtest::pumpFor (100);
        // The cast is unchecked, so it holds only as long as toggleKeys puts a KeysPanel there.
        if (auto* card = static_cast<tandel::StudioWindow::KeysPanel*> (d.keysPanel.get()))
        {
            qvtest::PeerPointer pointer { *peer };
            pointer.click (qvtest::centreIn (parent, card->closeButton));
            // Read before any pumping: the card has to survive its own click, since deleting it
            // there would destroy the button while its handler is still running. The pump that
            // follows lets the posted close run.
            r["card_after_click_same_turn"] = d.keysPanel != nullptr ? 1 : 0;
            qvtest::pumpFor (200);
            r["card_closed_by_x"] = d.keysPanel == nullptr ? 1 : 0;
        }
        // Detached by hand while both objects are alive, then taken off the desktop, before the
        // block ends and destroys them.
        parent.removeChildComponent (desk.get());
        parent.removeFromDesktop();
    }
    // The shared look is released once the components that use it are gone but while the framework
    // is still up.
    tandel::look::MetalLnF::releaseDefault();
    qvtest::writeResults (dir, r);
    return 0;
}

using DeskKeys = qvtest::TempHome;

// The child has already compared each row with its expectation, so every table result must be 1
// here; the row's kept value only chooses the wording of the failure.
TEST_F (DeskKeys, EachKeyDoesWhatTheDeskSaysAndKeepsOnlyTheKeysItAnswers)
{
    const auto dir = home() + "/desk";
    ASSERT_TRUE (qvtest::writeToneSong (dir + "/Song", kStems, 4.0));
    const int code = qvtest::runChildOnDisplay ("deskKeys", 1290, 820, { { "QV_DESK_DIR", dir }, { "QUORVEN_SILENT_RIG", "1" } });
    ASSERT_NE (code, -2) << "no Xvfb";
    ASSERT_EQ (code, 0);
    auto r = qvtest::readResults (dir);
    for (auto& c : table())
    {
        EXPECT_EQ (r[std::string ("kept_") + c.name], 1) << c.name << (c.kept ? ": the desk should keep it" : ": should pass on");
        EXPECT_EQ (r[std::string ("did_") + c.name], 1) << c.name;
    }
    EXPECT_EQ (r["typing_space_in_text"], 1);
    EXPECT_EQ (r["typing_not_playing"], 1);
    EXPECT_EQ (r["typing_somewhere"], 1);
    EXPECT_EQ (r["xdo"], 1) << "xdotool is not installed";
    EXPECT_EQ (r["x_s_kept"], 1);
    EXPECT_EQ (r["x_s_solos"], 1);
    EXPECT_EQ (r["x_ctrl_s_kept"], 1) << "Ctrl+S from X: matched on its key code";
    EXPECT_EQ (r["x_ctrl_s_no_solo_change"], 1);
    EXPECT_EQ (r["x_ctrl_shift_s_passed"], 1);
    EXPECT_EQ (r["x_ctrl_o_kept"], 1);
    EXPECT_EQ (r["x_ctrl_b_kept"], 1);
    EXPECT_EQ (r["x_question_kept"], 1);
    EXPECT_EQ (r["x_question_opens_keys"], 1);
    EXPECT_EQ (r["x_escape_closes_keys"], 1);
    EXPECT_EQ (r["x_escape_nothing_passed"], 1);
    EXPECT_EQ (r["card_after_click_same_turn"], 1) << "never deleted inside its own click";
    EXPECT_EQ (r["card_closed_by_x"], 1);
}

// Draws the card into an image in this process, with no desk and no display, and looks for the
// expected colours where each row's key and action should be.
TEST (KeysCard, SixRowsLeftSevenRightEachKeyInItsRowAndColumn)
{
    juce::ScopedJuceInitialiser_GUI framework;
    tandel::StudioWindow::KeysPanel card;
    card.setSize (644, 344);
    // At scale 1.0 an image pixel is a component pixel, so the card's own rectangles can be used
    // on the image directly.
    auto image = card.createComponentSnapshot (card.getLocalBounds(), false, 1.0f);
    EXPECT_EQ (tandel::StudioWindow::KeysPanel::leftRows().size(), 6u);
    EXPECT_EQ (tandel::StudioWindow::KeysPanel::rightRows().size(), 7u);
    EXPECT_EQ (juce::String (tandel::StudioWindow::KeysPanel::rightRows()[1].key), "CTRL S");
    EXPECT_EQ (juce::String (tandel::StudioWindow::KeysPanel::rightRows()[5].key), "CTRL CLICK");
    // Columns: top 62, height 256; inner width 588 from x 28: left 294 wide, right from 332.
    EXPECT_EQ (card.leftColumn, juce::Rectangle<int> (28, 62, 294, 256));
    // The left column ends at 28 + 294 = 322. A gap of 10 puts the right one at 332, and 588 - 294
    // - 10 = 284 is what remains for it, ending 28 pixels short of the card's edge.
    EXPECT_EQ (card.rightColumn, juce::Rectangle<int> (332, 62, 284, 256));
    // Counts the rows in which a colour shows, in either the key part or the action part. More
    // than 3 pixels near the colour are needed, so a few stray edge pixels do not pass for text.
    auto inkRows = [&] (juce::Rectangle<int> column, int rows, juce::Colour colour, bool keyPart)
    {
        // Whole pixels only: 256 / 6 = 42 and 256 / 7 = 36, and both leave 4 pixels unused at the
        // bottom of the column.
        const int rowH = column.getHeight() / rows;
        // The key part is 30 percent of the column and at least 64 pixels: 88 of 294 on the left,
        // 85 of 284 on the right. It has to agree with how the card splits its rows, or the
        // colours are sought in the wrong part.
        const int keyW = std::min (column.getWidth(), std::max (64, column.getWidth() * 30 / 100));
        int withInk = 0;
        for (int i = 0; i < rows; ++i)
        {
            juce::Rectangle<int> row (column.getX(), column.getY() + i * rowH, column.getWidth(), rowH);
            auto part = keyPart ? row.withWidth (keyW) : row.withTrimmedLeft (keyW);
            withInk += qvtest::pixelsNear (image, part, colour, 60) > 3 ? 1 : 0;
        }
        return withInk;
    };
    EXPECT_EQ (inkRows (card.leftColumn, 6, tandel::look::mine, true), 6) << "each key in the hand colour";
    EXPECT_EQ (inkRows (card.rightColumn, 7, tandel::look::mine, true), 7);
    EXPECT_EQ (inkRows (card.leftColumn, 6, tandel::look::label, false), 6) << "each action in the label colour";
    EXPECT_EQ (inkRows (card.rightColumn, 7, tandel::look::label, false), 7);
    // Nothing of the hand colour in the gap between the columns.
    EXPECT_EQ (qvtest::pixelsNear (image, { 322, 62, 10, 256 }, tandel::look::mine, 60), 0);
    tandel::look::MetalLnF::releaseDefault();
}
