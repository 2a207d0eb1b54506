// The desk driven as a user drives it, through the X server on an Xvfb of the test's own:
// xdotool's real key chords and pointer clicks, the framework's own file dialog (the desk's
// choosers without a stand-in), a name typed into it. Ctrl+S saves the session under the typed
// name; BOUNCE asks where the mix goes and starts; STOP ends it and leaves no file.
#include "support/StudioDeskKit.h"
#include "support/Subprocess.h"
#include "support/TempHome.h"
#include "support/XdoDriver.h"

#include "studio/window/BouncePanel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>

namespace
{

/** The framework's file dialog on the desktop, null while none shows. */
juce::FileBrowserComponent* openDialog()
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
    {
        auto* top = desktop.getComponent (i);
        if (top == nullptr || ! top->isShowing())
            continue;
        std::function<juce::FileBrowserComponent* (juce::Component&)> find = [&find] (juce::Component& c) -> juce::FileBrowserComponent*
        {
            if (auto* browser = dynamic_cast<juce::FileBrowserComponent*> (&c))
                return browser;
            for (auto* child : c.getChildren())
                if (auto* found = find (*child))
                    return found;
            return nullptr;
        };
        if (auto* browser = find (*top))
            return browser;
    }
    return nullptr;
}

/** The first child of `c` (at any depth) of type T that `accept` takes. */
template <typename T>
T* firstOf (juce::Component& c, const std::function<bool (T&)>& accept)
{
    for (auto* child : c.getChildren())
    {
        if (auto* t = dynamic_cast<T*> (child); t != nullptr && accept (*t))
            return t;
        if (auto* deeper = firstOf<T> (*child, accept))
            return deeper;
    }
    return nullptr;
}

/** Types `name` into the open dialog's file name box with the X server's keys and presses its
    save button with the X pointer; false when no dialog came. */
bool answerDialog (qvtest::XdoDriver& xdo, unsigned long window, juce::Component& desk, const std::string& name)
{
    juce::FileBrowserComponent* browser = nullptr;
    qvtest::pumpUntil ([&browser] { return (browser = openDialog()) != nullptr; }, 20000);
    if (browser == nullptr)
        return false;
    qvtest::pumpFor (400);
    auto at = [&desk] (juce::Component& c) { return c.getScreenBounds().getCentre() - desk.getScreenPosition(); };
    auto* nameBox = firstOf<juce::TextEditor> (*browser, [] (juce::TextEditor& e) { return ! e.isReadOnly() && ! e.isMultiLine(); });
    // The dialog's own button (the desk has a SAVE button of its own).
    auto* dialog = browser->findParentComponentOfClass<juce::FileChooserDialogBox>();
    auto* save = dialog == nullptr ? nullptr
                                   : firstOf<juce::TextButton> (*dialog, [] (juce::TextButton& b) { return b.getButtonText().equalsIgnoreCase ("save"); });
    if (nameBox == nullptr || save == nullptr)
        return false;
    const auto box = at (*nameBox);
    xdo.click (window, box.x, box.y);
    qvtest::pumpFor (300);
    xdo.key ("ctrl+a");
    xdo.type (name);
    qvtest::pumpFor (400);
    const auto button = at (*save);
    xdo.click (window, button.x, button.y);
    qvtest::pumpFor (800);
    return true;
}

} // namespace

QVTEST_CHILD (deskByHand)
{
    return qvtest::shownDeskChild (1290, 820, [] (tandel::StudioWindow& d, juce::ComponentPeer&, const juce::File&,
                                                  std::map<std::string, double>& r)
    {
        // The kit's load stands in for the desk's open, which also prepares the engine.
        d.engine.prepare (d.deviceRate, d.deviceBlock);
        qvtest::XdoDriver xdo (std::getenv ("DISPLAY"));
        const auto window = xdo.waitForWindow ("QUORVEN desk", 20000);
        r["window"] = window != 0 ? 1 : 0;

        // Ctrl+S: the dialog asks for a name; the session is saved under the one typed.
        xdo.click (window, 600, 400);   // the desk's own area: the window takes the focus
        qvtest::pumpFor (300);
        d.grabKeyboardFocus();
        // The keys go where the X server's focus is: a loaded machine may not have moved it yet.
        qvtest::pumpUntil ([&d] { return d.getPeer() != nullptr && d.getPeer()->isFocused() && d.hasKeyboardFocus (true); }, 10000);
        xdo.key ("ctrl+s");
        r["save_dialog"] = answerDialog (xdo, window, d, "Take Two") ? 1 : 0;
        qvtest::pumpUntil ([&d] { return d.sessionFile.existsAsFile(); }, 20000);
        r["saved_as_typed"] = d.sessionFile.getFileName() == "Take Two.quorven" && d.sessionFile.existsAsFile() ? 1 : 0;
        r["save_said"] = qvtest::sameText (d.status.getText(), "Saved Take Two.quorven - your mix is safe.");
        r["dialog_gone"] = openDialog() == nullptr ? 1 : 0;
        r["saved_clean"] = d.hasUnsavedWork() ? 0 : 1;

        // BOUNCE: where the mix goes, then the job; STOP ends it with nothing written.
        const auto bounce = d.bounceButton.getScreenBounds().getCentre() - d.getScreenPosition();
        xdo.click (window, bounce.x, bounce.y);
        r["bounce_dialog"] = answerDialog (xdo, window, d, "Mix Two") ? 1 : 0;
        qvtest::pumpUntil ([&d] { return d.bounceJob != nullptr && d.bounceStage.load() == 1 && d.bounceDoneSec.load() > 0.5; }, 60000);
        r["bouncing"] = d.bounceJob != nullptr ? 1 : 0;
        juce::File target;
        if (auto* panel = dynamic_cast<tandel::StudioWindow::BouncePanel*> (d.bouncePanel.get()))
        {
            target = panel->target;
            const auto stop = panel->stopButton->getScreenBounds().getCentre() - d.getScreenPosition();
            xdo.click (window, stop.x, stop.y);
        }
        r["target_typed"] = target.getFileName() == "Mix Two.wav" ? 1 : 0;
        qvtest::pumpUntil ([&d] { return d.bounceJob == nullptr; }, 60000);
        r["stopped_said"] = qvtest::sameText (d.status.getText(), "Bounce stopped. Nothing was written.");
        r["nothing_written"] = target != juce::File() && ! target.exists() ? 1 : 0;
        r["no_file_left"] = target != juce::File() && target.getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories) == 0 ? 1 : 0;
        return 0;
    });
}

// The lanes and the transport by hand: a mute dot, a span dragged over a lane's wave and cut with
// the span's CUT button, PLAY pressed twice, and a plain click on a lane's wave that opens the
// track's panel.
QVTEST_CHILD (deskLanesByHand)
{
    return qvtest::shownDeskChild (1290, 820, [] (tandel::StudioWindow& d, juce::ComponentPeer&, const juce::File&,
                                                  std::map<std::string, double>& r)
    {
        d.engine.prepare (d.deviceRate, d.deviceBlock);
        qvtest::XdoDriver xdo (std::getenv ("DISPLAY"));
        const auto window = xdo.waitForWindow ("QUORVEN desk", 20000);
        r["window"] = window != 0 ? 1 : 0;
        auto& s = d.lanes;
        const auto origin = s.getScreenPosition() - d.getScreenPosition();
        const int H = d.laneHeight, m = s.laneMargin(), N = s.nameWidth(), Wv = s.waveWidth();
        const double L = std::max (1.0, d.engine.songSeconds);

        // Lane 0's M dot (the dots sit under the lane's middle).
        const int dots = m + std::max (0, H - 2 * m) / 2;
        xdo.click (window, origin.x + 13, origin.y + dots + 10);
        qvtest::pumpFor (400);
        r["muted0"] = d.lane (0)->muted.load() ? 1 : 0;
        r["muted1"] = d.lane (1)->muted.load() ? 1 : 0;

        // A span over lane 2 from a fifth to a half of the song, then CUT.
        const int y2 = 2 * H + H / 2, a = N + 10 + Wv / 5, b = N + 10 + Wv / 2;
        xdo.drag (window, origin.x + a, origin.y + y2, origin.x + b, origin.y + y2);
        qvtest::pumpFor (400);
        r["span_lane"] = s.spanShown ? s.spanLane : -1;
        r["span_x0"] = s.spanX0 - a;
        r["span_x1"] = s.spanX1 - b;
        const auto cut = s.editButton (0).getCentre();
        xdo.click (window, origin.x + cut.x, origin.y + cut.y);
        qvtest::pumpFor (400);
        const auto& edits = d.lane (2)->edits;
        r["edits2"] = (double) edits.size();
        if (edits.size() == 1)
        {
            const double rate = d.engine.sampleRate;
            r["cut_kind"] = edits[0].kind == tandel::StemTrack::Edit::cut ? 1 : 0;
            r["cut_from_err"] = std::abs ((double) edits[0].from / rate - (double) (a - N - 10) / Wv * L);
            r["cut_to_err"] = std::abs ((double) edits[0].to / rate - (double) (b - N - 10) / Wv * L);
        }
        r["others_untouched"] = d.lane (0)->edits.empty() && d.lane (1)->edits.empty() ? 1 : 0;

        // PLAY, and PLAY again.
        const auto play = d.playButton.getScreenBounds().getCentre() - d.getScreenPosition();
        xdo.click (window, play.x, play.y);
        qvtest::pumpFor (400);
        r["playing"] = d.playing.load() ? 1 : 0;
        xdo.click (window, play.x, play.y);
        qvtest::pumpFor (400);
        r["paused"] = d.playing.load() ? 0 : 1;

        // A click on lane 1's wave, away from the playhead: its track's panel.
        r["panel_before"] = d.trackPanel != nullptr ? 1 : 0;
        xdo.click (window, origin.x + N + 10 + Wv * 4 / 5, origin.y + H + H / 2);
        qvtest::pumpUntil ([&d] { return d.trackPanel != nullptr; }, 5000);
        r["panel"] = d.trackPanel != nullptr && d.trackPanel->isShowing() ? 1 : 0;
        return 0;
    });
}

using DeskByHand = qvtest::TempHome;

TEST_F (DeskByHand, CtrlSWithATypedNameThenBounceAndStop)
{
    const auto dir = home() + "/desk";
    ASSERT_TRUE (qvtest::writeToneSong (dir + "/Song", { "drums", "bass", "keys" }, 150.0));
    const int code = qvtest::runChildOnDisplay ("deskByHand", 1290, 820, { { "QV_DESK_DIR", dir }, { "QUORVEN_SILENT_RIG", "1" } });
    ASSERT_NE (code, -2) << "no Xvfb";
    ASSERT_EQ (code, 0);
    auto r = qvtest::readResults (dir);
    EXPECT_EQ (r["window"], 1);
    EXPECT_EQ (r["save_dialog"], 1) << "Ctrl+S from the X server opened the file dialog";
    EXPECT_EQ (r["saved_as_typed"], 1);
    EXPECT_EQ (r["save_said"], 1);
    EXPECT_EQ (r["dialog_gone"], 1) << "the dialog closed on its save button";
    EXPECT_EQ (r["saved_clean"], 1) << "saved: nothing unsaved";
    EXPECT_EQ (r["bounce_dialog"], 1) << "a click on BOUNCE opened the file dialog";
    EXPECT_EQ (r["bouncing"], 1);
    EXPECT_EQ (r["target_typed"], 1) << "the typed name, \".wav\" added";
    EXPECT_EQ (r["stopped_said"], 1);
    EXPECT_EQ (r["nothing_written"], 1);
    EXPECT_EQ (r["no_file_left"], 1) << "no temporary sibling left in the bounces folder";
}

TEST_F (DeskByHand, AMuteDotASpanCutPlayAndALaneOpened)
{
    const auto dir = home() + "/desk";
    ASSERT_TRUE (qvtest::writeToneSong (dir + "/Song", { "drums", "bass", "keys" }, 60.0));
    const int code = qvtest::runChildOnDisplay ("deskLanesByHand", 1290, 820, { { "QV_DESK_DIR", dir }, { "QUORVEN_SILENT_RIG", "1" } });
    ASSERT_NE (code, -2) << "no Xvfb";
    ASSERT_EQ (code, 0);
    auto r = qvtest::readResults (dir);
    EXPECT_EQ (r["window"], 1);
    EXPECT_EQ (r["muted0"], 1) << "the M dot of the first lane";
    EXPECT_EQ (r["muted1"], 0);
    EXPECT_EQ (r["span_lane"], 2) << "the span on the lane it was dragged over";
    EXPECT_EQ (r["span_x0"], 0) << "the span starts where the press was";
    EXPECT_EQ (r["span_x1"], 0) << "and ends where the pointer let go";
    EXPECT_EQ (r["edits2"], 1) << "CUT made one edit";
    EXPECT_EQ (r["cut_kind"], 1);
    EXPECT_LT (r["cut_from_err"], 1.0e-3) << "seconds";
    EXPECT_LT (r["cut_to_err"], 1.0e-3) << "seconds";
    EXPECT_EQ (r["others_untouched"], 1);
    EXPECT_EQ (r["playing"], 1) << "PLAY plays";
    EXPECT_EQ (r["paused"], 1) << "PLAY again pauses";
    EXPECT_EQ (r["panel_before"], 0);
    EXPECT_EQ (r["panel"], 1) << "a click on a lane opens its track's panel";
}
