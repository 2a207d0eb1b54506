// The desk's lane gestures through its window: real pointer events through the window's peer
// on an Xvfb, each checked where it lands (the lanes' atomic mute flags and edit lists, the
// engine's seek, lane move and change count, the processors' parameters and hand flags).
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

// The child works in engine samples and the test writes its files at this rate, so each generated
// channel holds 10.0 * 48000 = 480000 samples. Lanes 0 to 5 are addressed by number throughout the
// child, which is why the lane count is asserted before the other results are looked at.
constexpr double kRate = 48000.0;
constexpr double kSongSeconds = 10.0;
constexpr int kLanes = 6;

// Joins the names in the desk's order with commas and no trailing one; a desk without lanes gives
// an empty string. The reorder check later splits the result at the commas, so a lane name must
// not contain one.
juce::String laneNames (const tandel::StudioWindow& desk)
{
    juce::String names;
    for (int i = 0; i < desk.laneCount(); ++i)
        names << desk.lane (i)->name << (i + 1 < desk.laneCount() ? "," : "");
    return names;
}

// Same format as laneNames, but read from the engine's own stems, so that comparing the two
// strings shows whether desk and engine hold the lanes in the same order.
juce::String engineNames (const tandel::StudioWindow& desk)
{
    juce::String names;
    for (size_t i = 0; i < desk.engine.stems.size(); ++i)
        names << desk.engine.stems[i]->name << (i + 1 < desk.engine.stems.size() ? "," : "");
    return names;
}

// Reads the parameter in its own units (dB, BPM, choice index) rather than as a 0 to 1 value. The
// framework returns a null pointer for an unknown id and this dereferences it at once, so the id
// must exist in the processor.
float param (TandelAudioProcessor& p, const char* id)
{
    return p.parameters.getRawParameterValue (id)->load();
}

} // namespace

// Runs in a process of its own, started by the test below under this name. The blocks share one
// desk and run in order, each starting from what the earlier ones left: the mutes, the moved lane
// and the open track panel all carry over. Every check stores a number in r under a name that the
// test reads back, mostly 1 for yes and 0 for no, so nothing is asserted here.
QVTEST_CHILD (deskGestures)
{
    return qvtest::shownDeskChild (1290, 820, [] (tandel::StudioWindow& shown, juce::ComponentPeer& shownPeer, const juce::File& dir,
                                              std::map<std::string, double>& r)
    {
        auto* desk = &shown;
        auto* peer = &shownPeer;
        qvtest::PeerPointer pointer { *peer };
        auto& strip = desk->lanes;
        const int H = desk->laneHeight;
        // These figures repeat the desk's own layout so that the pointer lands on what it draws; a
        // change there must be made here too. N is the width of the column left of the waves: a
        // 1290 pixel window gives 1290 * 107 / 1376 = 100, and it never falls under 96.
        const int N = std::max (96, desk->getWidth() * 107 / 1376);
        const int m = std::max (5, H * 7 / 74);
        // The waves keep 10 pixels free on either side, hence the 20 here and the 10 in xOf. The
        // floor of 1 keeps the width positive in a very narrow strip.
        const int Wv = std::max (1, strip.getWidth() - N - 20);
        const double L = desk->engine.songSeconds;
        // A point of the strip, in the window's coordinates.
        auto at = [&] (int x, int y) { return desk->getLocalPoint (&strip, juce::Point<int> (x, y)).toFloat(); };
        // Time to x in the strip: in a 10 second song 2.0 s lies a fifth of the way across the
        // waves, cut down to a whole pixel. Taking at least 1 second as the length avoids a
        // division by zero.
        auto xOf = [&] (double sec) { return N + 10 + (int) (sec / std::max (1.0, L) * Wv); };
        // Height of the M and S dots. With a lane height of 74, m is 7, so lane 0 gives 7 + 60 / 2
        // + 2 + 10 = 49, while midY gives 37 - 8 = 29, well clear of the dots.
        auto dotY = [&] (int lane) { return lane * H + m + std::max (0, H - 2 * m) / 2 + 2 + 10; };
        auto midY = [&] (int lane) { return lane * H + H / 2 - 8; };   // in the wave well, above the dots' row
        r["lanes"] = desk->laneCount();
        r["lane_height"] = H;
        r["song_seconds"] = L;

        // Spans: 3 pixels sideways mark nothing, 4 pixels do.
        {
            const auto from = at (xOf (2.0), midY (1));
            // The move before the press puts the pointer in place first. Both later positions are
            // measured from the press point, so the second one is 4 pixels in total and not 3 plus
            // 4.
            pointer.move (from);
            pointer.press (from);
            pointer.to (from + juce::Point<float> (3.0f, 0.0f), true);
            r["span_after_3px"] = strip.spanShown ? 1 : 0;
            pointer.to (from + juce::Point<float> (4.0f, 0.0f), true);
            r["span_after_4px"] = strip.spanShown ? 1 : 0;
            pointer.release (from + juce::Point<float> (4.0f, 0.0f));
            qvtest::pumpFor (50);
        }

        // CUT then SOFTEN over one span; UNDO takes back the later edit only.
        {
            const auto from = at (xOf (3.0), midY (1)), to = at (xOf (5.0), midY (1));
            // Six steps carry the pointer from 3 s to 5 s on lane 1, and the span stays up after
            // the release for the buttons to act on.
            pointer.drag (from, to, 6);
            qvtest::pumpFor (50);
            r["span_lane"] = strip.spanLane;
            // Centre of the k-th button in the row shown with the span. The row is centred on the
            // span (191 is half its width) and held inside the strip; buttons are 55 pixels apart,
            // so button 0 is at bx + 26 and button 6 at bx + 356. The span is read afresh at each
            // call, so it must still be shown.
            auto button = [&] (int k)
            {
                const int lo = std::min (strip.spanX0, strip.spanX1), w = std::max (2, std::abs (strip.spanX1 - strip.spanX0));
                // jlimit needs its upper bound to be no lower than the lower one, which the inner
                // max guarantees when the strip is too narrow for the row.
                const int bx = juce::jlimit (N + 4, std::max (N + 4, strip.getWidth() - 386), lo + w / 2 - 191);
                return at (bx + 55 * k + 26, strip.spanLane * H + m + 6 + 9);
            };
            // Taken after the drag, so that only the three button presses are counted and not the
            // marking of the span.
            const int changes0 = desk->engine.changeCount.load();
            pointer.click (button (0));
            qvtest::pumpFor (50);
            pointer.click (button (1));
            qvtest::pumpFor (50);
            auto* lane1 = desk->lane (1);
            r["edits_after_two"] = (double) lane1->edits.size();
            r["edit_first_cut"] = ! lane1->edits.empty() && lane1->edits[0].kind == tandel::StemTrack::Edit::cut ? 1 : 0;
            // Button 6 is UNDO. Both edits cover the same span, so the one left over tells which
            // of them was taken back.
            pointer.click (button (6));
            qvtest::pumpFor (50);
            r["edits_after_undo"] = (double) lane1->edits.size();
            r["undo_left_cut"] = lane1->edits.size() == 1 && lane1->edits[0].kind == tandel::StemTrack::Edit::cut ? 1 : 0;
            r["undo_counted"] = desk->engine.changeCount.load() - changes0;
            r["undo_status"] = desk->status.getText() == "Undone - that piece is back as it was." ? 1 : 0;
            r["span_kept_after_edits"] = strip.spanShown ? 1 : 0;
        }

        // Mute and solo dots; a solo taken back restores the user's mutes.
        {
            pointer.click (at (13, dotY (0)));   // M of lane 0
            qvtest::pumpFor (30);
            r["mute0"] = desk->lane (0)->muted.load() ? 1 : 0;
            pointer.click (at (40, dotY (1)));   // S of lane 1
            qvtest::pumpFor (30);
            // One decimal digit per lane, lane 0 in the ones: 101 means lanes 0 and 2 are muted
            // and lane 1 is not. Lane 0 was already muted by hand, so its digit alone must survive
            // when the solo is taken back, giving 1.
            r["solo_muted"] = (desk->lane (0)->muted.load() ? 1 : 0) + (desk->lane (1)->muted.load() ? 10 : 0)
                              + (desk->lane (2)->muted.load() ? 100 : 0);
            pointer.click (at (40, dotY (1)));
            qvtest::pumpFor (30);
            r["unsolo_muted"] = (desk->lane (0)->muted.load() ? 1 : 0) + (desk->lane (1)->muted.load() ? 10 : 0)
                                + (desk->lane (2)->muted.load() ? 100 : 0);
        }

        // Picking: shift from lane 2 to lane 5, a command-click toggles one lane.
        {
            // Sets the lane the shift-click extends from; the run to lane 5 then takes in 2, 3, 4
            // and 5, four lanes.
            desk->selectProc (2);
            // The framework reads the keyboard's modifiers from its own record of the keys.
            pointer.held = juce::ModifierKeys::currentModifiers = juce::ModifierKeys::shiftModifier;
            pointer.click (at (N + 200, midY (5)));
            r["run_size"] = (double) desk->selection.size();
            // The selection is an ordered set, so begin is the lowest lane and rbegin the highest;
            // -1 stands for no picks and avoids reading an empty set.
            r["run_first"] = desk->selection.empty() ? -1 : *desk->selection.begin();
            r["run_last"] = desk->selection.empty() ? -1 : *desk->selection.rbegin();
            r["bar_shown"] = desk->multiBarShown && desk->muteSelButton->isVisible() ? 1 : 0;
            pointer.held = juce::ModifierKeys::currentModifiers = juce::ModifierKeys::commandModifier;
            pointer.click (at (N + 200, midY (3)));
            // Lane 3 leaves the run and the other three, 2, 4 and 5, stay picked.
            r["toggled_out"] = desk->selection.count (3) == 0 && desk->selection.size() == 3 ? 1 : 0;
            // The modifiers are global to the framework and would stay down for every later click,
            // so both records are emptied before the plain press.
            pointer.held = juce::ModifierKeys::currentModifiers = {};
            pointer.click (at (N + 300, midY (0)));   // a plain press empties the picks
            qvtest::pumpFor (30);
            r["plain_press_clears"] = desk->selection.empty() && ! desk->multiBarShown ? 1 : 0;
        }

        // Reordering: 4 pixels up or down do not start a drag, 5 do; lane 0 dragged down by 1.6
        // lane heights lands in slot 2, and the user's sets follow their lanes.
        {
            // The sets are written directly to give the move a known start: lane 0 is both muted
            // and selected, so each of them has to be renumbered to 2 when that lane moves.
            desk->soloedLanes.clear();
            desk->mutedLanes = { 0 };
            desk->selectedLane = 0;
            const auto before = laneNames (*desk);
            const int changes0 = desk->engine.changeCount.load();
            // x 60 is inside the left column, since N is at least 96, and 14 pixels above midY
            // stays off the dots. A press there begins a reorder, where one in the waves would
            // mark a span.
            const auto from = at (60, midY (0) - 14);
            pointer.move (from);
            pointer.press (from);
            pointer.to (from + juce::Point<float> (0.0f, 4.0f), true);
            r["reorder_after_4px"] = strip.dragging ? 1 : 0;
            pointer.to (from + juce::Point<float> (0.0f, 5.0f), true);
            r["reorder_after_5px"] = strip.dragging ? 1 : 0;
            desk->selection = { 0, 1 };   // a plain press emptied the picks; two picked while it drags
            const auto dest = from + juce::Point<float> (0.0f, 1.6f * (float) H);
            pointer.to (dest, true);
            // Read while the drag is still on; the release is what carries the move out.
            r["drop_slot"] = strip.dropSlot;
            pointer.release (dest);
            qvtest::pumpFor (50);
            const auto after = laneNames (*desk);
            // Compared with the order before the move and not with fixed names, so the check does
            // not depend on how the song was sorted on loading. Moving 0 to 2 turns b0 b1 b2 b3
            // into b1 b2 b0 b3.
            juce::StringArray b, a;
            b.addTokens (before, ",", "");
            a.addTokens (after, ",", "");
            r["moved_order"] = a.size() == b.size() && a[0] == b[1] && a[1] == b[2] && a[2] == b[0] && a[3] == b[3] ? 1 : 0;
            r["engine_follows"] = engineNames (*desk) == after ? 1 : 0;
            // Zero means that no move is left waiting, so the engine has taken it by the end of
            // the pump.
            r["parked_taken"] = desk->engine.parkedMove.load() == 0 ? 1 : 0;
            r["move_counted"] = desk->engine.changeCount.load() - changes0;
            r["muted_renumbered"] = desk->mutedLanes == std::set<int> { 2 } ? 1 : 0;
            // Lane 0 becomes 2, 1 becomes 0 and 2 becomes 1, so the picks { 0, 1 } must turn into
            // { 0, 2 }.
            r["picks_renumbered"] = desk->selection == std::set<int> { 0, 2 } ? 1 : 0;
            r["selected_renumbered"] = desk->selectedLane;
            // The text counts lanes from 1, so index 0 to index 2 reads as 1 to 3.
            r["move_status"] = desk->status.getText() == "Moved 1 to 3.  Save the session to keep this order." ? 1 : 0;
            desk->selection.clear();
            // Changing the selection set directly does not touch the bar of buttons; this call
            // brings it in line, here and before LOUDER.
            desk->syncMultiBar();
        }

        // The playhead: a press within 6 pixels grabs it, 7 pixels away marks a span instead.
        {
            // The plain clicks above opened the track panel over the lanes: Escape takes it away.
            r["track_panel_opened"] = desk->trackPanel != nullptr ? 1 : 0;
            desk->closeTopPanel();
            qvtest::pumpFor (50);
            // The seek is held in samples, so seconds are multiplied by the engine's own rate and
            // divided by it again on reading. Storing it puts the playhead at 4 s without any
            // sound being played.
            desk->engine.pendingSeek.store ((std::int64_t) (4.0 * desk->engine.sampleRate));
            const int px = xOf (4.0);
            pointer.move (at (px + 6, midY (2)));
            pointer.press (at (px + 6, midY (2)));
            r["scrub_at_6"] = strip.scrubbing ? 1 : 0;
            pointer.to (at (xOf (6.0), midY (2)), true);
            // Read before the release, so it is the drag itself that must have moved the seek to 6
            // s.
            r["scrub_seek"] = (double) desk->engine.pendingSeek.load() / desk->engine.sampleRate;
            pointer.release (at (xOf (6.0), midY (2)));
            // The scrub left the playhead at 6 s; it goes back to 4 s so that the next press is
            // again measured from px.
            desk->engine.pendingSeek.store ((std::int64_t) (4.0 * desk->engine.sampleRate));
            pointer.move (at (px + 8, midY (2)));
            pointer.press (at (px + 8, midY (2)));
            r["scrub_at_8"] = strip.scrubbing ? 1 : 0;
            pointer.release (at (px + 8, midY (2)));
            qvtest::pumpFor (30);
        }

        // The time line's two ends.
        {
            const auto c = desk->clockArea;
            // Six pixels inside either end must already count as the end itself: the start is
            // expected to be exactly sample 0, the far end the full song within 0.01 s.
            pointer.click (juce::Point<float> ((float) c.getX() + 6.0f, (float) c.getCentreY()));
            r["timeline_start"] = (double) desk->engine.pendingSeek.load();
            pointer.click (juce::Point<float> ((float) (c.getRight() - 6), (float) c.getCentreY()));
            r["timeline_end"] = (double) desk->engine.pendingSeek.load() / desk->engine.sampleRate;
        }

        // The master knob, dragged down: the trim moves and the hand holds it. (Down, because the
        // master's tick lets go of a trim above -1 dB: dragged up from 0 dB the hold lasted only
        // until the next tick, and the check raced it.)
        {
            auto& master = *desk->engine.master;
            const float trim0 = param (master, "outTrim");
            const auto k = desk->masterVolume.getBounds().getCentre().toFloat();
            pointer.drag (k, k + juce::Point<float> (0.0f, 40.0f), 8);
            qvtest::pumpFor (50);
            // Old minus new, so a trim that went down gives a positive number.
            r["master_trim_moved"] = trim0 - param (master, "outTrim");
            r["master_trim_in_hand_range"] = param (master, "outTrim") < -1.0f && param (master, "outTrim") > -40.0f ? 1 : 0;
            r["master_held"] = master.held[TandelAudioProcessor::grabVol].load() ? 1 : 0;
            r["master_real_hand"] = master.realHand[TandelAudioProcessor::grabVol].load() ? 1 : 0;
            r["master_touch"] = master.handTouchMs.load() > 0 ? 1 : 0;
            // A property that was never set reads as an empty value, which converts to false, so a
            // knob that was not marked gives 0.
            r["knob_mine"] = (bool) desk->masterVolume.getProperties()["mine"] ? 1 : 0;
        }

        // LOUDER on two picked lanes.
        {
            // Lanes 4 and 5 lie beyond the reordered ones, so their numbers still mean the same
            // lanes as at the start.
            auto& p4 = *desk->lane (4)->processor;
            const float before = param (p4, "outTrim");
            desk->selection = { 4, 5 };
            desk->syncMultiBar();
            qvtest::pumpFor (50);
            pointer.click (desk->louderButton->getBounds().getCentre().toFloat());
            qvtest::pumpFor (50);
            r["louder_db"] = param (p4, "outTrim") - before;
            r["louder_held"] = p4.held[TandelAudioProcessor::grabVol].load() && p4.realHand[TandelAudioProcessor::grabVol].load() ? 1 : 0;
            r["louder_status"] = desk->status.getText() == "2 lanes up 0.5 dB." ? 1 : 0;
            pointer.click (desk->muteSelButton->getBounds().getCentre().toFloat());
            qvtest::pumpFor (50);
            r["mute_sel"] = desk->lane (4)->muted.load() && desk->lane (5)->muted.load() ? 1 : 0;
            r["mute_sel_status"] = desk->status.getText() == "2 lanes muted." ? 1 : 0;
        }

        // A typed tempo reaches the lanes and the master, never a bus; letters change nothing.
        {
            // The returned number indexes busProcs. The bus is made before any tempo is typed, so
            // that its tempo source can be compared before and after.
            const int bus = desk->engine.createBus ("Drums", 1);
            auto* busProc = desk->engine.busProcs[(size_t) bus].get();
            const float busSrc = busProc != nullptr ? param (*busProc, "tempoSrc") : -1.0f;
            // The synchronous notification runs the label's handlers before setText returns, so
            // the results can be read on the next line without pumping.
            desk->tempoLabel.setText ("abc", juce::sendNotificationSync);
            r["letters_typed"] = desk->tempoTyped ? 1 : 0;
            r["letters_lane_src"] = param (*desk->lane (0)->processor, "tempoSrc");
            // 500 is above what the desk accepts: lanes and master must get 300, and the label
            // must be rewritten to match. Source 3 is the value a typed tempo sets, which the
            // letters before must not have produced.
            desk->tempoLabel.setText ("500", juce::sendNotificationSync);
            r["tempo_lane_src"] = param (*desk->lane (0)->processor, "tempoSrc");
            r["tempo_lane_bpm"] = param (*desk->lane (3)->processor, "tempoManual");
            r["tempo_master_src"] = param (*desk->engine.master, "tempoSrc");
            r["tempo_master_bpm"] = param (*desk->engine.master, "tempoManual");
            // A bus that was not created counts as a failure here rather than as untouched.
            r["tempo_bus_untouched"] = busProc != nullptr && param (*busProc, "tempoSrc") == busSrc ? 1 : 0;
            r["tempo_text"] = desk->tempoLabel.getText() == "300.0 BPM" ? 1 : 0;
        }

        // The genre box reaches every processor.
        {
            // Box ids start at 1, since the framework keeps 0 for no choice, while the parameter
            // counts from 0; id 4 is therefore genre 3.
            desk->genreBox.setSelectedId (4, juce::sendNotificationSync);
            bool all = param (*desk->engine.master, "genre") == 3.0f;
            for (int i = 0; i < desk->laneCount(); ++i)
                all = all && param (*desk->lane (i)->processor, "genre") == 3.0f;
            r["genre_everywhere"] = all ? 1 : 0;
        }
        // Read last, so that it covers every gesture above.
        r["gate_refusals"] = desk->engine.gateRefusals.load();
        return 0;
    }, [] (tandel::StudioWindow& d) { d.bindMasterKnob(); });
}

using DeskGestures = qvtest::TempHome;

// Writes the song, runs the child on a display of its own and judges the numbers it left in the
// folder. The expectations follow the order of the child's blocks, so the first failure is usually
// the nearest to the cause.
TEST_F (DeskGestures, PointerGesturesLandInTheEngineAndTheProcessors)
{
    const auto dir = home() + "/desk";
    juce::File (dir + "/Song").createDirectory();
    const char* names[kLanes] = { "bass", "drums", "guitar", "keys", "vocal", "strings" };
    for (int i = 0; i < kLanes; ++i)
    {
        // Each stem is a steady sine with its own pitch, from 110 Hz for bass to 660 Hz for
        // strings, and the same samples go to both channels.
        std::vector<float> v ((size_t) (kSongSeconds * kRate));
        for (size_t k = 0; k < v.size(); ++k)
            v[k] = 0.3f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * (110.0 * (i + 1)) * (double) k / kRate);
        ASSERT_TRUE (qvtest::writeWav (dir + "/Song/" + names[i] + ".wav", { v, v }, kRate, 16));
    }
    // The display is larger than the 1290 by 820 window, so the whole desk fits on it. The child
    // finds the song through QV_DESK_DIR.
    const int code = qvtest::runChildOnDisplay ("deskGestures", 1400, 900, { { "QV_DESK_DIR", dir }, { "QUORVEN_SILENT_RIG", "1" } });
    // Checked ahead of the general code so that a machine without a display server fails with its
    // reason.
    ASSERT_NE (code, -2) << "no Xvfb";
    ASSERT_EQ (code, 0);
    auto r = qvtest::readResults (dir);
    ASSERT_EQ (r["lanes"], kLanes);
    EXPECT_NEAR (r["song_seconds"], kSongSeconds, 0.01);

    EXPECT_EQ (r["span_after_3px"], 0) << "3 pixels sideways mark no span";
    EXPECT_EQ (r["span_after_4px"], 1) << "4 pixels do";
    EXPECT_EQ (r["span_lane"], 1);
    EXPECT_EQ (r["edits_after_two"], 2);
    EXPECT_EQ (r["edit_first_cut"], 1);
    EXPECT_EQ (r["edits_after_undo"], 1) << "UNDO removes one edit";
    EXPECT_EQ (r["undo_left_cut"], 1) << "the later of two covering edits goes";
    EXPECT_EQ (r["undo_counted"], 3) << "CUT, SOFTEN and UNDO each count as a change";
    EXPECT_EQ (r["undo_status"], 1);
    EXPECT_EQ (r["span_kept_after_edits"], 1);

    EXPECT_EQ (r["mute0"], 1);
    EXPECT_EQ (r["solo_muted"], 101) << "soloing lane 1 mutes every other lane";
    EXPECT_EQ (r["unsolo_muted"], 1) << "taking the solo back restores the user's mutes";

    EXPECT_EQ (r["run_size"], 4);
    EXPECT_EQ (r["run_first"], 2);
    EXPECT_EQ (r["run_last"], 5);
    EXPECT_EQ (r["bar_shown"], 1);
    EXPECT_EQ (r["toggled_out"], 1);
    EXPECT_EQ (r["plain_press_clears"], 1);

    EXPECT_EQ (r["reorder_after_4px"], 0);
    EXPECT_EQ (r["reorder_after_5px"], 1);
    EXPECT_EQ (r["drop_slot"], 2);
    EXPECT_EQ (r["moved_order"], 1);
    EXPECT_EQ (r["engine_follows"], 1) << "the engine's lanes moved the same way";
    EXPECT_EQ (r["parked_taken"], 1);
    EXPECT_EQ (r["move_counted"], 1);
    EXPECT_EQ (r["muted_renumbered"], 1);
    EXPECT_EQ (r["picks_renumbered"], 1);
    EXPECT_EQ (r["selected_renumbered"], 2);
    EXPECT_EQ (r["move_status"], 1);

    EXPECT_EQ (r["track_panel_opened"], 1) << "a plain click on a lane opens its track panel";
    EXPECT_EQ (r["scrub_at_6"], 1);
    EXPECT_NEAR (r["scrub_seek"], 6.0, 0.05);
    EXPECT_EQ (r["scrub_at_8"], 0);
    EXPECT_EQ (r["timeline_start"], 0);
    EXPECT_NEAR (r["timeline_end"], kSongSeconds, 0.01);

    EXPECT_GT (r["master_trim_moved"], 0.5) << "dragged down, the trim goes down";
    EXPECT_EQ (r["master_trim_in_hand_range"], 1);
    EXPECT_EQ (r["master_held"], 1);
    EXPECT_EQ (r["master_real_hand"], 1);
    EXPECT_EQ (r["master_touch"], 1);
    EXPECT_EQ (r["knob_mine"], 1);

    EXPECT_NEAR (r["louder_db"], 0.5, 0.051);
    EXPECT_EQ (r["louder_held"], 1);
    EXPECT_EQ (r["louder_status"], 1);
    EXPECT_EQ (r["mute_sel"], 1);
    EXPECT_EQ (r["mute_sel_status"], 1);

    EXPECT_EQ (r["letters_typed"], 0) << "letters are no tempo";
    EXPECT_NE (r["letters_lane_src"], 3) << "letters leave the strips' tempo source alone";
    EXPECT_EQ (r["tempo_lane_src"], 3);
    EXPECT_NEAR (r["tempo_lane_bpm"], 300.0, 0.05);
    EXPECT_EQ (r["tempo_master_src"], 3);
    EXPECT_NEAR (r["tempo_master_bpm"], 300.0, 0.05);
    EXPECT_EQ (r["tempo_bus_untouched"], 1);
    EXPECT_EQ (r["tempo_text"], 1);
    EXPECT_EQ (r["genre_everywhere"], 1);
    EXPECT_EQ (r["gate_refusals"], 0);
}
