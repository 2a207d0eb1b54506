// BOUNCE and the stems bounce on the desk, through the real window on an Xvfb: the progress
// panel's texts in each stage, STOP pressed twice, the desk's file against the engine's own
// bounce of the same song (byte for byte), a stopped bounce leaving no file under the finished
// name, the window closed mid-bounce leaving the old file as it was, and the commands that do
// nothing while a job runs or with no song.
#include "studio/window/BouncePanel.h"

#include "support/StudioDeskKit.h"
#include "support/Subprocess.h"
#include "support/TempHome.h"
#include "support/WavFiles.h"

#include "look/MetalLnF.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace
{

// Used both to build the samples and to write the files, so k / kRate below is the time in seconds
// of sample k.
constexpr double kRate = 48000.0;

/** Three mono 16-bit stems of gliding sines (a long song stays small on disk). */
void writeSong (const std::string& folder, double seconds)
{
    // Makes the parents as well, so the shared test folder comes into being with the first song
    // written.
    juce::File (folder).createDirectory();
    const char* names[] = { "Bass", "Keys", "Vocal" };
    for (int i = 0; i < 3; ++i)
    {
        // 4 seconds make 192,000 samples and 150 seconds 7,200,000, which at 16 bits is about 14
        // MB for each stem.
        std::vector<float> v ((size_t) (seconds * kRate));
        // The phase in turns is f * t + 0.5 * t * t, so the pitch at time t is f + t: it climbs 1
        // Hz each second. Bass starts at 110 Hz, Keys at 220 and Vocal at 330; after 4 seconds
        // Bass has reached 114 Hz. The stems therefore differ from each other and no stretch of
        // one repeats exactly.
        for (size_t k = 0; k < v.size(); ++k)
            v[k] = 0.2f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * (110.0 * (i + 1) + 0.5 * (double) k / kRate)
                                            * (double) k / kRate);
        qvtest::writeWav (folder + "/" + names[i] + ".wav", { v }, kRate, 16);
    }
}

// The window comes back loaded but not on screen. The caller has to show it before anything that
// needs its peer, such as clicks and keys.
std::unique_ptr<tandel::StudioWindow> deskOn (const juce::File& song)
{
    auto desk = qvtest::passThroughDesk();
    desk->openFolderFresh (song);
    return desk;
}

/** Files in `folder` whose name holds `stem` (the target and any sibling a writer left). */
int filesNamedLike (const juce::File& folder, const juce::String& stem)
{
    // Looks at this folder only, not below it, and counts folders as well as files. The match is
    // by part of the name and by case, so "Stopped" finds "Stopped.wav" and also a temporary name
    // built around it.
    int n = 0;
    for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, false))
        n += f.getFileName().contains (stem) ? 1 : 0;
    return n;
}

} // namespace

// Runs in a process of its own, started by the test at the end. It judges nothing itself: it puts
// numbers into r, mostly 1 for yes and 0 for no, and the test checks them after the process has
// ended.
QVTEST_CHILD (deskBounce)
{
    return qvtest::deskChild ([] (const juce::File& dir, std::map<std::string, double>& r)
    {
        // The panel alone: its texts in each stage, STOP twice.
        {
            tandel::StudioWindow::BouncePanel panel ("My Song", dir.getChildFile ("out.wav"));
            int stage = 0;
            double done = 3.0, total = 6.0;
            int stops = 0;
            // The panel reads stage and times through this callback, so changing the three locals
            // is enough to move it to another stage.
            panel.progressSource = [&] (int& s, double& d, double& t)
            {
                s = stage;
                d = done;
                t = total;
            };
            panel.onStop = [&stops] { ++stops; };
            panel.setBounds (0, 0, 1000, 700);
            qvtest::showOnDesktop (panel);
            // Called by hand so the new values are taken over now, whenever the panel's own timer
            // would fire.
            panel.timerCallback();
            qvtest::pumpFor (200);
            r["warm_text"] = panel.progressText() == "Warming the engines..." ? 1 : 0;
            r["warm_fraction"] = panel.fraction();
            qvtest::photographScreen ("studio", "bounce-panel-warming");
            // Stage 1 is writing. 65 seconds read as 1:05 and 200 as 3:20, and the bar stands at
            // 65 / 200 = 0.325.
            stage = 1;
            done = 65.0;
            total = 200.0;
            panel.timerCallback();
            qvtest::pumpFor (200);
            r["write_text"] = panel.progressText() == "1:05 of 3:20" ? 1 : 0;
            r["write_fraction"] = panel.fraction();
            qvtest::photographScreen ("studio", "bounce-panel-writing");
            auto* peer = panel.getPeer();
            // Without a peer there is no window to click. The 10 ends the process early and fails
            // the test's check for exit code 0.
            if (peer == nullptr)
                return 10;
            qvtest::PeerPointer pointer { *peer };
            // The panel is the window itself here, so the button's bounds within it serve as
            // window coordinates. Inside the desk, further down, they have to be converted.
            const auto at = panel.stopButton->getBounds().getCentre().toFloat();
            pointer.click (at);
            // Lets the first press take full effect before the second one lands on the same spot.
            qvtest::pumpFor (50);
            pointer.click (at);
            qvtest::pumpFor (50);
            r["stops"] = stops;
            r["stopping_text"] = panel.progressText() == "Stopping, one moment..." && panel.stopping ? 1 : 0;
            qvtest::photographScreen ("studio", "bounce-panel-stopping");
            panel.removeFromDesktop();
        }

        // The desk's bounce against the engine's own.
        auto desk = deskOn (dir.getChildFile ("Song"));
        qvtest::showOnDesktop (*desk);
        qvtest::pumpFor (300);
        int asked = 0;
        juce::File typed;
        // Stands in for the file dialog and answers before it returns, so a bounce has already
        // started when doBounce comes back. It reads typed by reference: set typed first, then
        // call doBounce. The count in asked shows later whether a dialog was wanted at all.
        desk->chooserSeam = [&] (const tandel::StudioWindow::ChooserAsk&, std::function<void (const juce::File&)> give)
        {
            ++asked;
            give (typed);
        };
        typed = dir.getChildFile ("Mix");   // typed without ".wav"
        desk->doBounce();
        r["bounce_started"] = desk->bounceJob != nullptr ? 1 : 0;
        r["panel_shown"] = desk->bouncePanel != nullptr ? 1 : 0;
        r["load_disabled"] = desk->loadButton.isEnabled() ? 0 : 1;
        // The desk finishes the job through its message loop, so the wait has to keep pumping. The
        // limit turns a job that never ends into failed checks instead of a hang.
        qvtest::pumpUntil ([&] { return desk->bounceJob == nullptr; }, 120000);
        r["bounce_status"] = desk->status.getText() == "Bounced to Mix.wav  ->  " + dir.getFullPathName() ? 1 : 0;
        r["bounce_file"] = dir.getChildFile ("Mix.wav").existsAsFile() ? 1 : 0;
        r["panel_gone"] = desk->bouncePanel == nullptr ? 1 : 0;
        r["load_back"] = desk->loadButton.isEnabled() && desk->openButton.isEnabled() ? 1 : 0;
        r["device_closed"] = desk->deviceOpen ? 0 : 1;
        {
            tandel::StudioEngine engine;
            qvtest::loadWithPassThrough (engine, dir.getChildFile ("Song"));
            // Equal bytes need equal conditions: the desk's own rate and block size here, and the
            // same 2.0 second argument in bounceTo below.
            engine.prepare (desk->deviceRate, desk->deviceBlock);
            juce::String why;
            r["engine_bounce"] = engine.bounceTo (dir.getChildFile ("Engine.wav"), 2.0, &why) ? 1 : 0;
            juce::MemoryBlock a, b;
            dir.getChildFile ("Mix.wav").loadFileAsData (a);
            dir.getChildFile ("Engine.wav").loadFileAsData (b);
            // A file that could not be read leaves its block empty, and two empty blocks are
            // equal. The size check keeps that from passing as a match.
            r["bytes_equal"] = a.getSize() > 1000 && a == b ? 1 : 0;
        }

        // STOP mid-bounce (a long song): nothing under the finished name, nothing beside it.
        desk = deskOn (dir.getChildFile ("Long"));
        qvtest::showOnDesktop (*desk);
        desk->chooserSeam = [&] (const tandel::StudioWindow::ChooserAsk&, std::function<void (const juce::File&)> give)
        {
            ++asked;
            give (typed);
        };
        typed = dir.getChildFile ("Stopped.wav");
        desk->doBounce();
        // Waits until more than a second has been written, so there is half a file to clear away.
        // The time alone would not do, as warming up reports its progress too.
        qvtest::pumpUntil ([&] { return desk->bounceStage.load() == 1 && desk->bounceDoneSec.load() > 1.0; }, 60000);
        if (auto* panel = dynamic_cast<tandel::StudioWindow::BouncePanel*> (desk->bouncePanel.get()))
        {
            qvtest::PeerPointer pointer { *desk->getPeer() };
            // The panel now lies inside the desk and the clicks go to the desk's peer, so the
            // button's centre is converted to desk coordinates.
            const auto at = desk->getLocalPoint (panel->stopButton.get(), panel->stopButton->getLocalBounds().getCentre()).toFloat();
            pointer.click (at);
            pointer.click (at);
        }
        qvtest::pumpUntil ([&] { return desk->bounceJob == nullptr; }, 60000);
        r["stopped_status"] = desk->status.getText() == "Bounce stopped. Nothing was written." ? 1 : 0;
        // A count, not a yes or no: 0 is the good result here.
        r["stopped_no_file"] = filesNamedLike (dir, "Stopped");
        r["stopped_load_back"] = desk->loadButton.isEnabled() ? 1 : 0;

        // Escape during a bounce stops it through the panel's STOP, once however often it is
        // pressed; every key is the bounce's meanwhile.
        typed = dir.getChildFile ("Escaped.wav");
        // The same window bounces again, which also shows that a stopped bounce leaves the desk
        // able to start another.
        desk->doBounce();
        qvtest::pumpUntil ([&] { return desk->bounceStage.load() == 1 && desk->bounceDoneSec.load() > 1.0; }, 60000);
        int escapeStops = 0;
        if (auto* panel = dynamic_cast<tandel::StudioWindow::BouncePanel*> (desk->bouncePanel.get()))
        {
            // The capture copies the desk's own handler before the assignment replaces it. The
            // wrapper counts the call and passes it on, so the bounce really stops.
            panel->onStop = [&escapeStops, inner = panel->onStop]
            {
                ++escapeStops;
                inner();
            };
            auto* peer = desk->getPeer();
            // The peer hands keys to the focused component, so the desk needs the focus first.
            // handleKeyPress returns true when the key was used up.
            desk->grabKeyboardFocus();
            r["space_kept_during_bounce"] = peer->handleKeyPress (juce::KeyPress (juce::KeyPress::spaceKey, {}, ' ')) ? 1 : 0;
            r["space_did_not_play"] = desk->playing.load() ? 0 : 1;
            peer->handleKeyPress (juce::KeyPress (juce::KeyPress::escapeKey));
            r["escape_marks_stopping"] = panel->stopping && ! panel->stopButton->isEnabled() ? 1 : 0;
            r["escape_says_stopping"] = desk->status.getText() == "Stopping the bounce..." ? 1 : 0;
            r["second_escape_kept"] = peer->handleKeyPress (juce::KeyPress (juce::KeyPress::escapeKey)) ? 1 : 0;
        }
        qvtest::pumpUntil ([&] { return desk->bounceJob == nullptr; }, 60000);
        // Read only once the job is over, so a stop that arrived late would be counted too.
        r["escape_stops"] = escapeStops;
        r["escaped_status"] = desk->status.getText() == "Bounce stopped. Nothing was written." ? 1 : 0;
        r["escaped_no_file"] = filesNamedLike (dir, "Escaped");

        // Stems: BOUNCE does nothing while they go out; then the count and the folder.
        const int askedBefore = asked;
        desk->menuBounceStems (false);
        r["stems_started"] = desk->stemsJob != nullptr ? 1 : 0;
        desk->doBounce();
        r["bounce_during_stems_asked"] = asked - askedBefore;
        // A second stems command during the job, this time for mastered stems. The status checked
        // below must still speak of mixed ones, so the first job was not replaced.
        desk->menuBounceStems (true);
        qvtest::pumpUntil ([&] { return desk->stemsJob == nullptr; }, 300000);
        r["stems_status"] = desk->status.getText().startsWith ("3 mixed stems  ->  ") ? 1 : 0;
        r["stems_written"] = (double) desk->engine.bouncesFolder().getChildFile ("mixed stems 1").getNumberOfChildFiles (juce::File::findFiles);

        // The window closed mid-bounce: the old file stays as it was.
        dir.getChildFile ("Kept.wav").replaceWithText ("the user's older bounce");
        typed = dir.getChildFile ("Kept.wav");
        desk->doBounce();
        qvtest::pumpUntil ([&] { return desk->bounceDoneSec.load() > 0.5; }, 60000);
        desk->removeFromDesktop();
        // Destroys the window while its bounce is still running. The folder is looked at only
        // after the destructor has returned.
        desk.reset();
        r["teardown_old_kept"] = dir.getChildFile ("Kept.wav").loadFileAsString() == "the user's older bounce" ? 1 : 0;
        // Expects 1, the old Kept.wav itself; a leftover beside it would make 2.
        r["teardown_nothing_beside"] = filesNamedLike (dir, "Kept");

        // No song: the stems commands do nothing.
        auto empty = std::make_unique<tandel::StudioWindow>();
        empty->menuBounceStems (false);
        r["no_song_stems"] = empty->stemsJob == nullptr ? 1 : 0;
        return 0;
    });
}

using DeskBounce = qvtest::TempHome;

TEST_F (DeskBounce, TheDesksBounceIsTheEnginesAndAStopLeavesNothingHalfWritten)
{
    const auto dir = home() + "/desk";
    // The short song is bounced to its end and compared; the long one gives the stops and the
    // closing time to land while the job still runs.
    writeSong (dir + "/Song", 4.0);
    writeSong (dir + "/Long", 150.0);
    // The folder travels to the child in QV_DESK_DIR, and the results are read back from the same
    // folder.
    const int code = qvtest::runChildOnDisplay ("deskBounce", 1400, 900, { { "QV_DESK_DIR", dir }, { "QUORVEN_SILENT_RIG", "1" } });
    // Checked before the general exit code, so a machine without the virtual display is told apart
    // from a child that failed.
    ASSERT_NE (code, -2) << "no Xvfb";
    ASSERT_EQ (code, 0);
    auto r = qvtest::readResults (dir);

    EXPECT_EQ (r["warm_text"], 1);
    EXPECT_NEAR (r["warm_fraction"], 0.5, 1e-9) << "the bar fills by warm-up time";
    EXPECT_EQ (r["write_text"], 1);
    EXPECT_NEAR (r["write_fraction"], 0.325, 1e-9) << "and starts again when writing starts";
    EXPECT_EQ (r["stops"], 1) << "STOP pressed twice acts once";
    EXPECT_EQ (r["stopping_text"], 1);

    EXPECT_EQ (r["bounce_started"], 1);
    EXPECT_EQ (r["panel_shown"], 1);
    EXPECT_EQ (r["load_disabled"], 1);
    EXPECT_EQ (r["bounce_status"], 1) << "a name typed without \".wav\" is written as a WAV";
    EXPECT_EQ (r["bounce_file"], 1);
    EXPECT_EQ (r["panel_gone"], 1);
    EXPECT_EQ (r["load_back"], 1);
    EXPECT_EQ (r["device_closed"], 1);
    EXPECT_EQ (r["engine_bounce"], 1);
    EXPECT_EQ (r["bytes_equal"], 1) << "the desk's bounce is the engine's own, byte for byte";

    EXPECT_EQ (r["stopped_status"], 1);
    EXPECT_EQ (r["stopped_no_file"], 0) << "a stopped bounce leaves no file, finished or half";
    EXPECT_EQ (r["stopped_load_back"], 1);
    EXPECT_EQ (r["space_kept_during_bounce"], 1);
    EXPECT_EQ (r["space_did_not_play"], 1);
    EXPECT_EQ (r["escape_marks_stopping"], 1) << "Escape presses the bounce panel's STOP";
    EXPECT_EQ (r["escape_says_stopping"], 1);
    EXPECT_EQ (r["second_escape_kept"], 1);
    EXPECT_EQ (r["escape_stops"], 1) << "Escape twice stops once";
    EXPECT_EQ (r["escaped_status"], 1);
    EXPECT_EQ (r["escaped_no_file"], 0);
    EXPECT_EQ (r["stems_started"], 1);
    EXPECT_EQ (r["bounce_during_stems_asked"], 0) << "BOUNCE does nothing while the stems go out";
    EXPECT_EQ (r["stems_status"], 1);
    EXPECT_EQ (r["stems_written"], 3);
    EXPECT_EQ (r["teardown_old_kept"], 1) << "closing mid-bounce leaves the old file";
    EXPECT_EQ (r["teardown_nothing_beside"], 1) << "and nothing beside it";
    EXPECT_EQ (r["no_song_stems"], 1);
}
