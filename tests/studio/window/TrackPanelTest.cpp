// The track panel over a real desk on an Xvfb of the test's own: a lane clicked opens it, its
// knobs dragged with real pointer events move the processor's parameters and take them by
// hand, its switches and situation box write theirs, its bus row routes through the engine
// (the NEW BUS alert answered with a real Return key from the X server), its chain row places
// saved chains, and its summary line reads the processor's decisions. A bus named with control
// characters survives the session file (checked by xmllint) and a reopen.
#include "support/StudioDeskKit.h"
#include "support/Subprocess.h"
#include "support/TempHome.h"
#include "support/XdoDriver.h"

#include "look/MetalLnF.h"
#include "processor/ParameterLayout.h"
#include "rules/SavedChains.h"
#include "studio/window/TrackPanel.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{

const std::vector<std::string> kStems { "bass", "drums", "guitar", "keys", "vocal", "strings" };
const juce::String kOddName = juce::String ("Glue") + juce::String::charToString (1) + "\tbus" + juce::String::charToString (0x1b);

float param (TandelAudioProcessor& p, const char* id)
{
    return p.parameters.getRawParameterValue (id)->load();
}

void setParam (TandelAudioProcessor& p, const char* id, float plain)
{
    auto* param = p.parameters.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (plain));
}

int instrumentChoice (const char* label)
{
    const auto& labels = tandel::params::kInstrumentLabels;
    for (size_t i = 0; i < labels.size(); ++i)
        if (juce::String (labels[i]) == label)
            return (int) i;
    return -1;
}

} // namespace

QVTEST_CHILD (deskTrackPanel)
{
    return qvtest::shownDeskChild (1290, 820, [] (tandel::StudioWindow& shown, juce::ComponentPeer& shownPeer, const juce::File& dir,
                                              std::map<std::string, double>& r)
    {
        auto* desk = &shown;
        auto* peer = &shownPeer;
        qvtest::PeerPointer pointer { *peer };
        auto& d = *desk;
        auto pump = [] { qvtest::pumpFor (150); };
        auto panel = [&d] { return static_cast<tandel::TrackPanel*> (d.trackPanel.get()); };
        const int vocalChoice = instrumentChoice ("piano");
        r["vocal_choice"] = vocalChoice;
        for (int i = 0; i < d.laneCount(); ++i)
            if (d.lane (i)->name == "vocal" || d.lane (i)->name == "keys")
                setParam (*d.lane (i)->processor, "instrument", (float) vocalChoice);

        // A plain click on lane 2's wave opens its panel.
        auto& strip = d.lanes;
        const int H = d.laneHeight;
        pointer.click (d.getLocalPoint (&strip, juce::Point<int> (strip.getWidth() / 2, 2 * H + H / 2 - 8)).toFloat());
        pump();
        r["opened_by_click"] = panel() != nullptr && panel()->processor == d.lane (2)->processor.get() ? 1 : 0;
        r["title"] = panel() != nullptr && panel()->trackName == d.lane (2)->name ? 1 : 0;
        if (panel() == nullptr)
            return 11;
        auto* p = d.lane (2)->processor.get();
        r["summary_listening"] = panel()->stripLine == "IXO IS LISTENING..." ? 1 : 0;

        // Each knob dragged up by 60 pixels: its parameter moves, its hand flags rise, the touch stamp too.
        const char* knobIds[5] = { "macBright", "macPunch", "macWarmth", "macDepth", "macWidth" };
        const int grabs[5] = { TandelAudioProcessor::grabBright, TandelAudioProcessor::grabPunch, TandelAudioProcessor::grabWarmth,
                               TandelAudioProcessor::grabDepth, TandelAudioProcessor::grabWidth };
        int knobsMoved = 0, knobsHeld = 0, knobsMine = 0;
        for (int k = 0; k < 5; ++k)
        {
            auto& knob = panel()->knobs[(size_t) k];
            const float before = param (*p, knobIds[k]);
            const auto touchBefore = p->handTouchMs.load();
            const auto from = qvtest::centreIn (d, knob);
            pointer.drag (from, from + juce::Point<float> (0.0f, -60.0f), 6);
            pump();
            knobsMoved += param (*p, knobIds[k]) != before ? 1 : 0;
            knobsHeld += p->held[(size_t) grabs[k]].load() && p->realHand[(size_t) grabs[k]].load() && p->handTouchMs.load() > touchBefore ? 1 : 0;
            knobsMine += (bool) knob.getProperties()["mine"] ? 1 : 0;
        }
        r["knobs_moved"] = knobsMoved;
        r["knobs_held"] = knobsHeld;
        r["knobs_mine"] = knobsMine;

        // The switches and the situation.
        const char* switchIds[5] = { "autoEq", "autoComp", "autoSends", "rider", "pitch" };
        int switched = 0;
        for (int s = 0; s < 5; ++s)
        {
            const float before = param (*p, switchIds[s]);
            pointer.click (qvtest::centreIn (d, panel()->switches[(size_t) s]));
            pump();
            switched += param (*p, switchIds[s]) != before ? 1 : 0;
        }
        r["switches_flipped"] = switched;
        panel()->situationBox.setSelectedId (3);
        pump();
        r["situation"] = param (*p, "situation");

        // Buses: lane 2 on bus 2 shows GOES TO with that bus and OPEN BUS.
        const int b1 = d.engine.createBus ("Drum bus", 1), b2 = d.engine.createBus ("Vox", 2);
        r["bus2"] = b2;
        d.engine.setStemBus (2, b2);
        panel()->refreshBuses();
        r["bus_box_shown"] = panel()->busBox.isVisible() ? 1 : 0;
        r["bus_box_selected"] = panel()->busBox.getSelectedId();
        r["bus_box_text"] = panel()->busBox.getText() == "Vox" ? 1 : 0;
        r["open_bus_shown"] = panel()->openBusButton->isVisible() ? 1 : 0;
        r["bus_caption"] = ! panel()->busCaption.isEmpty() ? 1 : 0;
        qvtest::photographScreen ("studio", "track-panel");
        // OPEN BUS opens the bus's strip door; closed again.
        pointer.click (qvtest::centreIn (d, *panel()->openBusButton));
        pump();
        r["open_bus_door"] = d.doorBus;
        d.closeStripDoor();
        // Straight to the master: the engine's report in the status line, OPEN BUS hidden.
        const auto statusBefore = d.status.getText();
        panel()->busBox.setSelectedId (1);
        pump();
        r["to_master_bus"] = d.lane (2)->bus.load();
        r["to_master_status_changed"] = d.status.getText() != statusBefore && d.status.getText().isNotEmpty() ? 1 : 0;
        r["open_bus_hidden"] = panel()->openBusButton->isVisible() ? 0 : 1;
        // A bus chosen: "Goes to ...".
        panel()->busBox.setSelectedId (b1 + 1);
        pump();
        r["chosen_bus"] = d.lane (2)->bus.load();
        r["goes_to_status"] = d.status.getText() == "Goes to Drum bus. UNDO takes it back." ? 1 : 0;

        // New bus...: the box stays on the current bus and the NEW BUS alert asks.
        panel()->busBox.setSelectedId (9000);
        pump();
        r["new_bus_box_kept"] = panel()->busBox.getSelectedId() == b1 + 1 ? 1 : 0;
        r["new_bus_alert"] = d.newBusAlert != nullptr ? 1 : 0;
        if (auto* alert = d.newBusAlert.get())
        {
            if (auto* name = alert->getTextEditor ("name"))
                name->setText (kOddName);
            qvtest::pumpFor (300);
            qvtest::XdoDriver xdo (std::getenv ("DISPLAY"));
            r["xdo"] = xdo.available() ? 1 : 0;
            xdo.key ("Return");
            qvtest::pumpUntil ([&d] { return d.newBusAlert == nullptr; }, 5000);
            r["alert_gone"] = d.newBusAlert == nullptr ? 1 : 0;
            const int made = d.lane (2)->bus.load();
            r["new_bus_routed"] = made > 0 && made != b1 && made != b2 ? 1 : 0;
            r["new_bus_name_clean"] = made > 0 && d.engine.busDefs[(size_t) made].name == "Gluebus" ? 1 : 0;
            r["new_bus_status"] = d.status.getText() == "Made Gluebus, and put this track in it." ? 1 : 0;
            r["new_bus_listed"] = panel()->busBox.getSelectedId() == made + 1 ? 1 : 0;
        }
        // The session holds the bus, and a new engine reads it back.
        {
            auto xml = d.engine.snapshotSession();
            const auto file = dir.getChildFile ("Session.quorven");
            r["session_written"] = xml != nullptr && tandel::StudioEngine::writeSessionXml (*xml, file) ? 1 : 0;
            tandel::StudioEngine again;
            again.makeProcessor = [] { return std::make_unique<qvtest::PassThroughStrip>(); };
            juce::StringArray missing;
            r["session_reopened"] = again.loadSession (file, missing) ? 1 : 0;
            bool found = false;
            for (int b : again.busIds())
                found = found || again.busDefs[(size_t) b].name == "Gluebus";
            r["session_bus_back"] = found ? 1 : 0;
        }

        // Chains: two saved; a pick places it on this track, ALL LIKE THIS without a pick asks for one.
        r["chain_box_shown"] = panel()->chainBox.isVisible() && panel()->chainBox.isEnabled() ? 1 : 0;
        r["chain_first_item"] = panel()->chainBox.getItemText (0) == "your plugins for this track..." ? 1 : 0;
        r["all_caption_unknown"] = panel()->allLikeThisButton.getButtonText() == "ALL LIKE THIS" && ! panel()->allLikeThisButton.isEnabled() ? 1 : 0;
        d.closeTopPanel();
        pump();
        r["closed_by_escape_order"] = d.trackPanel == nullptr ? 1 : 0;
        int vocalLane = -1;
        for (int i = 0; i < d.laneCount(); ++i)
            if (d.lane (i)->name == "vocal")
                vocalLane = i;
        d.openTrackPanel (vocalLane);
        r["all_caption_vocal"] = panel()->allLikeThisButton.getButtonText() == "ALL PIANOS" && panel()->allLikeThisButton.isEnabled() ? 1 : 0;
        pointer.click (qvtest::centreIn (d, panel()->allLikeThisButton));
        pump();
        r["pick_first"] = panel()->chainStatus == "Pick a chain first." ? 1 : 0;
        panel()->chainBox.setSelectedId (2);
        pump();
        r["placed_one"] = panel()->chainStatus == "3 PLACED" ? 1 : 0;
        r["box_back_to_first"] = panel()->chainBox.getSelectedId() == 1 ? 1 : 0;
        pointer.click (qvtest::centreIn (d, panel()->allLikeThisButton));
        pump();
        r["placed_all"] = panel()->chainStatus == "6 ON 2 PIANOS" ? 1 : 0;

        // The summary line: compressor 4:1 planning 3.5 dB and saturation, nothing else.
        auto* vp = d.lane (vocalLane)->processor.get();
        {
            const juce::SpinLock::ScopedLockType hold (vp->decisionLock);
            vp->shownComp.active = true;
            vp->shownComp.ratio = 4.0f;
            vp->shownComp.targetGrDb = 3.5f;
        }
        vp->sat.enabled.store (true);
        qvtest::pumpFor (600);
        r["summary_comp_sat"] = panel()->stripLine == juce::String (juce::CharPointer_UTF8 ("COMP 4.0:1 3.5dB  \xc2\xb7  SAT")) ? 1 : 0;

        // A lane moved under the open panel: its bus command still acts on its own track.
        d.commitLaneMove (vocalLane, 0);
        pump();
        const int vocalNow = d.laneOfProcessor (vp);
        r["moved_to"] = vocalNow;
        panel()->busBox.setSelectedId (b2 + 1);
        pump();
        r["moved_lane_routed"] = d.lane (vocalNow)->bus.load() == b2 ? 1 : 0;
        r["other_lane_untouched"] = vocalNow != 1 && d.lane (1)->bus.load() != b2 ? 1 : 0;

        // FULL STRIP opens the door on this track and closes the panel.
        pointer.click (qvtest::centreIn (d, *panel()->fullStripButton));
        qvtest::pumpUntil ([&d] { return d.trackPanel == nullptr; }, 5000);
        r["full_strip_door"] = d.stripDoor != nullptr && d.doorProc == vp && d.trackPanel == nullptr ? 1 : 0;
        d.closeStripDoor();

        // 600 x 500: 540 x 360 at y 96.
        d.openTrackPanel (0);
        d.setSize (600, 500);
        pump();
        r["small_bounds"] = panel() != nullptr && panel()->getBounds() == juce::Rectangle<int> (30, 96, 540, 360) ? 1 : 0;
        return 0;
    }, [] (tandel::StudioWindow& d)
    {
        // Two saved chains: each sets three slots to the strip's own engines.
        for (auto* name : { "Warm", "Bright" })
        {
            tandel::chain::Chain c;
            c.name = name;
            for (int s = 0; s < 3; ++s)
                c.used[(size_t) s] = true;
            tandel::chain::save (c);
        }
        d.onPlugins = [] {};
    });
}

using TrackPanelOnDesk = qvtest::TempHome;

TEST_F (TrackPanelOnDesk, KnobsSwitchesBusesChainsAndSummaryReachTheProcessorAndTheEngine)
{
    const auto dir = home() + "/desk";
    ASSERT_TRUE (qvtest::writeToneSong (dir + "/Song", kStems, 4.0));
    const int code = qvtest::runChildOnDisplay ("deskTrackPanel", 1290, 820, { { "QV_DESK_DIR", dir }, { "QUORVEN_SILENT_RIG", "1" } });
    ASSERT_NE (code, -2) << "no Xvfb";
    ASSERT_EQ (code, 0);
    auto r = qvtest::readResults (dir);
    ASSERT_GT (r["vocal_choice"], 0);

    EXPECT_EQ (r["opened_by_click"], 1);
    EXPECT_EQ (r["title"], 1);
    EXPECT_EQ (r["summary_listening"], 1);
    EXPECT_EQ (r["knobs_moved"], 5);
    EXPECT_EQ (r["knobs_held"], 5) << "each drag raises its own hand flags and the touch stamp";
    EXPECT_EQ (r["knobs_mine"], 5);
    EXPECT_EQ (r["switches_flipped"], 5);
    EXPECT_EQ (r["situation"], 2);

    EXPECT_EQ (r["bus2"], 2);
    EXPECT_EQ (r["bus_box_shown"], 1);
    EXPECT_EQ (r["bus_box_selected"], 3);
    EXPECT_EQ (r["bus_box_text"], 1);
    EXPECT_EQ (r["open_bus_shown"], 1);
    EXPECT_EQ (r["bus_caption"], 1);
    EXPECT_EQ (r["open_bus_door"], 2);
    EXPECT_EQ (r["to_master_bus"], 0);
    EXPECT_EQ (r["to_master_status_changed"], 1);
    EXPECT_EQ (r["open_bus_hidden"], 1);
    EXPECT_EQ (r["chosen_bus"], 1);
    EXPECT_EQ (r["goes_to_status"], 1);

    EXPECT_EQ (r["new_bus_box_kept"], 1);
    EXPECT_EQ (r["new_bus_alert"], 1);
    EXPECT_EQ (r["xdo"], 1) << "xdotool is not installed";
    EXPECT_EQ (r["alert_gone"], 1) << "Return from the X server makes the bus";
    EXPECT_EQ (r["new_bus_routed"], 1);
    EXPECT_EQ (r["new_bus_name_clean"], 1);
    EXPECT_EQ (r["new_bus_status"], 1);
    EXPECT_EQ (r["new_bus_listed"], 1);
    EXPECT_EQ (r["session_written"], 1);
    EXPECT_EQ (r["session_reopened"], 1);
    EXPECT_EQ (r["session_bus_back"], 1);
    const auto lint = qvtest::runProgram ({ qvtest::programPath ("xmllint"), "--noout", dir + "/Session.quorven" }, 60000);
    EXPECT_EQ (lint.exitCode, 0) << "the session is well-formed XML 1.0";

    EXPECT_EQ (r["chain_box_shown"], 1);
    EXPECT_EQ (r["chain_first_item"], 1);
    EXPECT_EQ (r["all_caption_unknown"], 1);
    EXPECT_EQ (r["closed_by_escape_order"], 1);
    EXPECT_EQ (r["all_caption_vocal"], 1);
    EXPECT_EQ (r["pick_first"], 1);
    EXPECT_EQ (r["placed_one"], 1);
    EXPECT_EQ (r["box_back_to_first"], 1);
    EXPECT_EQ (r["placed_all"], 1) << "three slots on each of the two piano tracks";
    EXPECT_EQ (r["summary_comp_sat"], 1);
    EXPECT_EQ (r["moved_to"], 0);
    EXPECT_EQ (r["moved_lane_routed"], 1);
    EXPECT_EQ (r["other_lane_untouched"], 1);
    EXPECT_EQ (r["full_strip_door"], 1);
    EXPECT_EQ (r["small_bounds"], 1);
}
