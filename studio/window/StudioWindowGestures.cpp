// Lane selection and edit gestures: the mute and solo dots, scrubbing the playhead, marking a
// span and its seven edit buttons, clicking a lane, dragging a lane to a new place, picking
// lanes; the commands on the picked lanes; dragging the time line.
// Writes: lanes' `muted` (atomics), edit lists (through the engine, swapped under its gate),
// `pendingSeek`, `parkedMove`, `changeCount`, processors' "outTrim" and hand flags. The lane
// table (`deskLanes`) follows a lane move at once, as the thumbnails do.
#include "studio/window/StudioWindow.h"

#include <cmath>

namespace tandel
{

namespace
{

/** An index after a lane moved from `from` to `to`. */
int renumbered (int i, int from, int to)
{
    // Follows a removal and then an insertion. Moving lane 1 to 3 turns 1 into 3, 2 into 1 and 3
    // into 2, while 0 and 4 stay. This must match moveEntry in commitLaneMove, or marks would land
    // on the wrong lanes.
    if (i == from)
        return to;
    if (from < i)
        --i;
    if (i >= to)
        ++i;
    return i;
}

std::set<int> renumbered (const std::set<int>& s, int from, int to)
{
    std::set<int> out;
    for (int i : s)
        out.insert (renumbered (i, from, to));
    return out;
}

} // namespace

//==============================================================================
// The strip's pointer.
bool StudioWindow::LaneStrip::nearPlayhead (int x) const
{
    // Compares in pixels, using the same 10 pixel inset as the waveform. With names 200 wide,
    // waves 1000 wide and a 200 s song, a playhead at 50 s sits at 460, so x from 454 to 466
    // counts as near. A song of no length is refused before the division.
    const auto& e = owner->engine;
    if (e.songSeconds <= 0.0)
        return false;
    const double sec = e.sampleRate > 0.0 ? (double) owner->shownPosition() / e.sampleRate : 0.0;
    const double px = nameWidth() + 10 + waveWidth() * (sec / e.songSeconds);
    return std::abs ((double) x - px) <= 6.0;
}

bool StudioWindow::LaneStrip::hitEditButton (juce::Point<int> p)
{
    // The buttons belong to a shown span, so without one there is nothing to hit. The edit is
    // carried out here, on the press and not on the release.
    if (! spanShown)
        return false;
    for (int k = 0; k < 7; ++k)
        if (editButton (k).contains (p))
        {
            doEdit (k);
            return true;
        }
    return false;
}

void StudioWindow::LaneStrip::mouseDown (const juce::MouseEvent& ev)
{
    // The order of the tests decides who gets the press: the dots, the playhead, the picking
    // modifiers, the edit buttons, then a plain press that may turn into a click or a drag.
    pressLane = dragLane = -1;
    dragging = false;
    const int n = owner->laneCount();
    const int H = std::max (1, owner->laneHeight), m = laneMargin(), N = nameWidth();
    const int x = ev.x, y = ev.y;
    const int d = y / H;
    // Negative y needs its own test, because integer division rounds towards zero: -3 / 40 is 0
    // and would pass for the first lane.
    if (n == 0 || y < 0 || d >= n)
        return;

    // The dots.
    const int c = d * owner->laneHeight + m + std::max (0, owner->laneHeight - 2 * m) / 2;
    if (y >= c - 1 && y < c + 25)
    {
        if (x >= 0 && x < 26)
        {
            owner->toggleMute (d);
            return;
        }
        if (x >= 27 && x < 53)
        {
            owner->toggleSolo (d);
            return;
        }
    }
    const bool shift = ev.mods.isShiftDown(), command = ev.mods.isCommandDown();
    // Modifiers rule scrubbing out, so lanes can still be picked when the playhead lies under the
    // pointer.
    if (! shift && ! command && x >= N && nearPlayhead (x))
    {
        scrubbing = true;
        owner->seekTo (xToSec (x));
        owner->repaint();
        repaint();
        return;
    }
    if (shift || command)
    {
        if (command)
            owner->toggleLaneInSelection (d);
        else
            owner->selectLaneRun (d);
        runEnd = d;
        // A run can be stretched by dragging only from the name area. pressLane stays at -1, so
        // releasing after picking lanes does not open a track panel.
        runDragging = shift && x < N;
        pressLane = dragLane = -1;
        return;
    }
    if (! owner->selection.empty())
    {
        owner->selection.clear();
        owner->syncMultiBar();
        repaint();
    }
    if (x >= N)
    {
        spanPressLane = d;
        spanPressX = spanNowX = x;
        spanMoved = false;
        const int lo = std::min (spanX0, spanX1), hi = std::max (spanX0, spanX1);
        // Returning here leaves pressLane at -1, so a click on an edit button does not also open
        // the track panel.
        if (hitEditButton ({ x, y }))
            return;
        // A press on the shown span, with 2 pixels of tolerance at either end, keeps it. A press
        // elsewhere in the waveforms hides it.
        if (! spanShown || spanLane != d || x < lo - 2 || x > hi + 2)
        {
            spanShown = false;
            repaint();
        }
    }
    pressLane = d;
    pressY = y;
    // Where inside the lane it was grabbed, so the dragged lane keeps its place under the pointer.
    // dragLane is set only in the name area: there a drag moves the lane, while over the waveform
    // it marks a span.
    grabOffset = y - d * H;
    dragY = y;
    if (x < N)
        dragLane = d;
}

void StudioWindow::LaneStrip::mouseDrag (const juce::MouseEvent& ev)
{
    const int n = owner->laneCount();
    const int H = std::max (1, owner->laneHeight);
    if (scrubbing)
    {
        owner->seekTo (xToSec (ev.x));
        owner->repaint();
        repaint();
        return;
    }
    if (runDragging)
    {
        const int a = juce::jlimit (0, std::max (0, n - 1), ev.y / H);
        // Acts only when the pointer reaches another lane, so small movements do not rebuild the
        // selection.
        if (a != runEnd && n > 0)
        {
            runEnd = a;
            owner->selectLaneRun (a);
        }
        return;
    }
    if (dragLane >= 0)
    {
        // Five pixels of travel separate a drag from a shaky click. Once dragging has begun the
        // distance is no longer tested, so the lane can be brought back to its start.
        if (! dragging && std::abs (ev.y - pressY) < 5)
            return;
        dragging = true;
        dragY = juce::jlimit (grabOffset, grabOffset + (n - 1) * H, ev.y);
        // Rounds to the nearest slot. With lanes 60 high, a press at y = 75 grabs lane 1 with an
        // offset of 15; dragged to 170, (170 - 15) / 60 is about 2.58, which gives slot 3 if there
        // are at least four lanes.
        dropSlot = juce::jlimit (0, n - 1, (int) std::round ((double) (dragY - grabOffset) / H));
        repaint();
        return;
    }
    if (spanPressLane >= 0)
    {
        if (! spanMoved && std::abs (ev.x - spanPressX) < 4)
            return;
        spanMoved = true;
        const int x = juce::jlimit (nameWidth(), getWidth(), ev.x);
        spanNowX = x;
        spanLane = spanPressLane;
        spanX0 = spanPressX;
        spanX1 = x;
        spanShown = true;
        // Once a span is being marked, the release must no longer count as a click on the lane.
        pressLane = -1;
        repaint();
    }
}

void StudioWindow::LaneStrip::mouseUp (const juce::MouseEvent&)
{
    if (scrubbing)
    {
        scrubbing = false;
        pressLane = dragLane = spanPressLane = -1;
        return;
    }
    if (runDragging)
    {
        runDragging = false;
        runEnd = -1;
        return;
    }
    // Ends a span drag but leaves the span shown, ready for its edit buttons.
    if (spanMoved)
    {
        spanMoved = false;
        spanPressLane = pressLane = dragLane = -1;
        dragging = false;
        repaint();
        return;
    }
    spanPressLane = -1;
    if (dragging && dragLane >= 0)
    {
        dragging = false;
        // Copied out before the members are reset, because commitLaneMove still needs both values.
        const int from = dragLane, to = dropSlot;
        dragLane = pressLane = -1;
        owner->commitLaneMove (from, to);
        return;
    }
    const int lane = pressLane;
    pressLane = dragLane = -1;
    dragging = false;
    // What remains is a press that turned into no drag: a plain click on the name or the waveform
    // opens that lane's panel.
    if (lane >= 0)
        owner->openTrackPanel (lane);
}

void StudioWindow::LaneStrip::selectSpan (int lane, double fromSec, double toSec)
{
    // The reverse of the conversion in doEdit: the span is kept in pixels. The floor of one second
    // avoids dividing by zero for an empty song.
    const double L = std::max (1.0, owner->engine.songSeconds);
    spanLane = lane;
    spanX0 = nameWidth() + 10 + (int) (waveWidth() * fromSec / L);
    spanX1 = nameWidth() + 10 + (int) (waveWidth() * toSec / L);
    spanShown = true;
    repaint();
}

void StudioWindow::LaneStrip::doEdit (int k)
{
    if (! spanShown)
        return;
    auto& e = owner->engine;
    const double L = std::max (1.0, e.songSeconds);
    // Turns a strip pixel back into seconds, held within the song. With names 200 wide, waves 1000
    // wide and 200 s of song, x = 460 gives 250 / 1000 * 200 = 50 s. The min and max below allow
    // for a span drawn from right to left.
    auto toSec = [&] (int x) { return juce::jlimit (0.0, L, (double) (x - nameWidth() - 10) / waveWidth() * L); };
    const double start = toSec (std::min (spanX0, spanX1)), end = toSec (std::max (spanX0, spanX1));
    juce::String text;
    using Kind = StemTrack::Edit::Kind;
    switch (k)
    {
        case 0:
            e.addEdit (spanLane, start, end, Kind::cut, 0.0f, {});
            text = "Cut - and held. The file is untouched; UNDO takes it back, PASTE (or B) lays the piece down at the playhead.";
            break;
        case 1:
            // The gain 0.35 is about -9.1 dB (20 * log10 of 0.35), which is the figure given in
            // the text.
            e.addEdit (spanLane, start, end, Kind::soften, 0.35f, {});
            text = "Softened by about 9 dB across that piece.";
            break;
        case 2:
            e.addEdit (spanLane, start, end, Kind::fadeIn, 0.0f, {});
            text = "Fading in across that piece. UNDO takes it back; the file itself is untouched.";
            break;
        case 3:
            e.addEdit (spanLane, start, end, Kind::fadeOut, 0.0f, {});
            text = "Fading out across that piece. UNDO takes it back; the file itself is untouched.";
            break;
        case 4:
            e.addEdit (spanLane, start, end, Kind::cleanMark, 1.0f, "needs cleaning");
            text = "Marked for cleaning. The sound is untouched.";
            break;
        case 5:
            // Returns early because pasteAtPlayhead writes its own status text, which the common
            // ending would overwrite with an empty one.
            owner->pasteAtPlayhead (spanLane);
            repaint();
            return;
        default:
        {
            text = "Nothing to undo there - no edit covers that spot.";
            // Undo looks at the middle of the span: 10 s to 20 s at 48000 Hz gives sample 720000.
            // An edit covers it from its start up to, but not including, its end.
            const auto spot = (std::int64_t) ((start + end) / 2.0 * e.sampleRate);
            if (auto* l = owner->lane (spanLane); l != nullptr && ! l->edits.empty())
            {
                auto list = l->edits;   // edits change only by a whole list swapped in
                // Searched from the back, so where edits overlap the one added last is removed,
                // and one press removes one edit.
                for (int j = (int) list.size() - 1; j >= 0; --j)
                    if (list[(size_t) j].from <= spot && list[(size_t) j].to > spot)
                    {
                        list.erase (list.begin() + j);
                        e.setEdits (spanLane, std::move (list));   // counts the change itself
                        text = "Undone - that piece is back as it was.";
                        break;
                    }
            }
            break;
        }
    }
    owner->status.setText (text, juce::dontSendNotification);
    repaint();
}

//==============================================================================
// Lane commands.
void StudioWindow::pasteAtPlayhead (int laneIndex)
{
    if (lane (laneIndex) == nullptr)
        return;
    const double sec = engine.sampleRate > 0.0 ? (double) shownPosition() / engine.sampleRate : 0.0;
    const bool pasted = engine.pasteClipboard (laneIndex, sec);
    status.setText (pasted ? "Pasted the held piece at the playhead. UNDO on it takes it back; the file itself is untouched."
                           : "Nothing held for this track yet - CUT a piece first, then paste it.",
                    juce::dontSendNotification);
    lanes.repaint();
}

void StudioWindow::commitLaneMove (int from, int to)
{
    const int n = laneCount();
    if (from < 0 || from == to || from >= n || to < 0 || to >= n)
    {
        lanes.repaint();
        return;
    }
    // Both indices travel in a single atomic value, so the reader cannot see half a move. They are
    // stored plus one: from 1 to 3 becomes 2 in the upper 32 bits and 4 in the lower, and neither
    // half of a real move is 0.
    engine.parkedMove.exchange (((std::int64_t) (from + 1) << 32) + (std::int64_t) (to + 1));
    engine.changeCount.fetch_add (1);
    // Taken here only when nothing renders: a quick listen renders while not playing and
    // rotates the lanes itself at its next block, and so does a device that is playing. A
    // device that never answered renders nothing, so the move must not wait for it.
    auto* device = deviceManager.getCurrentAudioDevice();
    const bool deviceRenders = playing.load() && deviceOpen && device != nullptr && device->isPlaying();
    if (! deviceRenders && ! jobOwnsRender())
        engine.takeParkedMoveNow();

    // Here `to` is the final position after the removal: moving 1 to 3 turns A B C D into A C D B.
    // The size test is made per vector, since a table may be shorter than the lane count.
    auto moveEntry = [from, to] (auto& v)
    {
        if (from < (int) v.size() && to < (int) v.size())
        {
            auto item = std::move (v[(size_t) from]);
            v.erase (v.begin() + from);
            v.insert (v.begin() + to, std::move (item));
        }
    };
    moveEntry (thumbs);
    moveEntry (lanePeaks);
    moveEntry (deskLanes);
    lanes.cache.clear();
    // Sets and single indices go through the same rule as the tables, so mutes, solos and picks
    // stay with their tracks. An index of -1 comes out unchanged, because from and to are at least
    // 0 here.
    mutedLanes = renumbered (mutedLanes, from, to);
    soloedLanes = renumbered (soloedLanes, from, to);
    selection = renumbered (selection, from, to);
    if (selectedLane >= 0)
        selectedLane = renumbered (selectedLane, from, to);
    lastLane = renumbered (lastLane, from, to);
    status.setText ("Moved " + juce::String (from + 1) + " to " + juce::String (to + 1) + ".  Save the session to keep this order.",
                    juce::dontSendNotification);
    lanes.repaint();
    repaint();
}

void StudioWindow::toggleMute (int i)
{
    auto* l = lane (i);
    if (l == nullptr)
        return;
    const bool now = ! l->muted.load();
    l->muted.store (now);
    engine.changeCount.fetch_add (1);
    // mutedLanes remembers the user's own mutes apart from the lane flags, which solo overwrites.
    // applySolo restores the flags from it when the last solo goes.
    if (now)
        mutedLanes.insert (i);
    else
        mutedLanes.erase (i);
    lanes.repaint();
}

namespace
{

void applySolo (StudioWindow& w)
{
    // Any solo overrides the mutes. With lanes 0 to 3, mutedLanes {1} and soloedLanes {1, 2},
    // lanes 0 and 3 fall silent and 1 and 2 play; once the solos are cleared, only lane 1 is
    // muted.
    for (int i = 0; i < w.laneCount(); ++i)
        w.lane (i)->muted.store (w.soloedLanes.empty() ? w.mutedLanes.count (i) > 0 : w.soloedLanes.count (i) == 0);
}

} // namespace

void StudioWindow::toggleSolo (int i)
{
    if (lane (i) == nullptr)
        return;
    // erase returns how many entries it removed, so 0 means the lane was not soloed and is added
    // now.
    if (! soloedLanes.erase (i))
        soloedLanes.insert (i);
    engine.changeCount.fetch_add (1);
    applySolo (*this);
    lanes.repaint();
}

void StudioWindow::toggleLaneInSelection (int i)
{
    if (lane (i) == nullptr)
        return;
    if (! selection.erase (i))
        selection.insert (i);
    // When a single lane is left picked, it also becomes the selected track. With several or none,
    // the selected track stays as it was.
    if (selection.size() == 1)
        selectProc (*selection.begin());
    syncMultiBar();
    lanes.repaint();
}

void StudioWindow::selectLaneRun (int i)
{
    const int n = laneCount();
    if (i < 0 || i >= n)
        return;
    selection.clear();
    // The selected lane is the fixed end and is not changed here, so a run can be redrawn from the
    // same place: with lane 2 selected, picking 5 gives 2 to 5, then picking 0 gives 0 to 2.
    // Without a selected lane the run is lane i alone.
    const int anchor = std::min (selectedLane < 0 ? i : selectedLane, n - 1);
    for (int k = std::min (i, anchor); k <= std::max (i, anchor); ++k)
        selection.insert (k);
    syncMultiBar();
    lanes.repaint();
}

void StudioWindow::selectAllLanes()
{
    const int n = laneCount();
    if (n == 0)
        return;
    for (int i = 0; i < n; ++i)
        selection.insert (i);
    syncMultiBar();
    lanes.repaint();
    status.setText (juce::String (n) + " lanes picked.", juce::dontSendNotification);
}

void StudioWindow::moveSelection (int delta)
{
    const int n = laneCount();
    if (n == 0)
        return;
    // With no lane selected, moving down starts at the first lane and moving up at the last. The
    // limit below stops at the ends without wrapping round.
    int target = selectedLane >= 0 ? selectedLane + delta : (delta > 0 ? 0 : n - 1);
    target = juce::jlimit (0, n - 1, target);
    if (target != selectedLane)
    {
        const bool panelOpen = trackPanel != nullptr;
        selectProc (target);
        if (panelOpen)
            openTrackPanel (target);
    }
    // Scrolls only as far as needed. With lanes 60 high and 300 visible from the top, lane 7 ends
    // at 480, so the view moves to 180.
    const int top = target * laneHeight, bottom = top + laneHeight;
    const int viewTop = laneView.getViewPositionY(), visible = laneView.getViewHeight();
    if (top < viewTop)
        laneView.setViewPosition (0, top);
    else if (bottom > viewTop + visible)
        laneView.setViewPosition (0, std::max (0, bottom - visible));
}

void StudioWindow::muteSelection()
{
    const auto rows = actionRows();
    if (rows.empty())
        return;
    // Unmutes only if every row is muted already; a mixed pick is muted as a whole first. The
    // decision is made before any flag changes, so all rows get the same result.
    bool allMuted = true;
    for (int i : rows)
        if (auto* l = lane (i); l != nullptr && ! l->muted.load())
            allMuted = false;
    for (int i : rows)
        if (auto* l = lane (i))
        {
            l->muted.store (! allMuted);
            if (allMuted)
                mutedLanes.erase (i);
            else
                mutedLanes.insert (i);
        }
    engine.changeCount.fetch_add (1);
    status.setText (juce::String ((int) rows.size()) + (allMuted ? " lanes back on." : " lanes muted."), juce::dontSendNotification);
    lanes.repaint();
}

void StudioWindow::soloSelection()
{
    const auto rows = actionRows();
    if (rows.empty())
        return;
    // Solo is cleared for these rows only if all of them are soloed; otherwise the missing ones
    // join. applySolo then works out every lane's flag, including lanes outside the pick.
    bool allSoloed = ! soloedLanes.empty();
    for (int i : rows)
        allSoloed = allSoloed && soloedLanes.count (i) > 0;
    for (int i : rows)
        if (allSoloed)
            soloedLanes.erase (i);
        else
            soloedLanes.insert (i);
    engine.changeCount.fetch_add (1);
    status.setText (allSoloed ? juce::String ("Solo cleared.") : juce::String ((int) rows.size()) + " lanes soloed together.",
                    juce::dontSendNotification);
    applySolo (*this);
    lanes.repaint();
}

void StudioWindow::nudgeSelectionDb (float db)
{
    const auto rows = actionRows();
    if (rows.empty())
        return;
    for (int i : rows)
    {
        auto* l = lane (i);
        auto* p = l != nullptr ? l->processor.get() : nullptr;
        auto* trim = p != nullptr ? p->parameters.getParameter ("outTrim") : nullptr;
        if (trim == nullptr)
            continue;
        // The hand flags and the touch stamp are set before the value changes, so whatever reacts
        // to the new trim already finds them.
        p->held[TandelAudioProcessor::grabVol].exchange (true);
        p->realHand[TandelAudioProcessor::grabVol].exchange (true);
        p->tweakTouch();
        const float now = p->parameters.getRawParameterValue ("outTrim")->load();
        // The raw value is in the parameter's own unit while the setter expects 0 to 1, hence the
        // conversion. From -2 dB a nudge of 0.5 asks for -1.5 dB; beyond the range the parameter
        // stops at its limit.
        trim->setValueNotifyingHost (trim->convertTo0to1 (now + db));
    }
    status.setText (juce::String ((int) rows.size()) + (db > 0.0f ? " lanes up " : " lanes down ") + juce::String (std::abs (db), 1)
                        + " dB.",
                    juce::dontSendNotification);
    lanes.repaint();
}

void StudioWindow::busSelection()
{
    const auto rows = actionRows();
    if (rows.empty())
        return;
    juce::PopupMenu menu;
    menu.addItem (1, "Straight to the master");
    for (int b : engine.busIds())
    {
        const auto& def = engine.busDefs[(size_t) b];
        // Menu ids are the bus number plus one, because JUCE reports 0 for a dismissed menu. Id 1
        // is therefore bus 0, the master, and bus 3 has id 4.
        menu.addItem (b + 1, def.exists ? def.name : juce::String ("-"));
    }
    menu.addSeparator();
    menu.addItem (9000, "New bus...");
    juce::Component::SafePointer<StudioWindow> safe (this);
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (busSelButton.get()), [safe, rows] (int r)
    {
        if (safe == nullptr || r == 0)
            return;
        if (r == 9000)
        {
            safe->askForNewBus (rows.front());
            return;
        }
        // rows was copied when the menu opened, and the lanes may have changed while it was up, so
        // each index is looked up again before its bus is set.
        for (int i : rows)
            if (safe->lane (i) != nullptr)
                safe->engine.setStemBus (i, r - 1);
        const auto n = juce::String ((int) rows.size());
        const auto& def = safe->engine.busDefs[(size_t) juce::jlimit (0, StudioEngine::kMaxBuses, r - 1)];
        safe->status.setText (r == 1 ? n + " lanes go straight to the master."
                                     : n + " lanes now go to " + (def.exists ? def.name : juce::String ("-")) + ".",
                              juce::dontSendNotification);
        safe->lanes.repaint();
        safe->repaint();
    });
}

//==============================================================================
// The time line.
void StudioWindow::mouseDown (const juce::MouseEvent& ev)
{
    if (sectionsBarPress (ev))
        return;
    const auto c = clockArea;
    // The time line answers 8 pixels above and below its drawn area: with y = 100 and a height of
    // 20, presses from 92 to 127 count. An empty song cannot be sought in.
    if (ev.x >= c.getX() && ev.x < c.getX() + std::max (0, c.getWidth()) && ev.y >= c.getY() - 8
        && ev.y < c.getY() + std::max (-16, c.getHeight()) + 8 && engine.songSeconds > 0.0)
    {
        clockDragging = true;
        // Runs the drag code at once, so a plain click already moves the playhead.
        mouseDrag (ev);
    }
}

void StudioWindow::mouseDrag (const juce::MouseEvent& ev)
{
    if (sectionsBarDrag (ev) || ! clockDragging)
        return;
    // The track is inset by 6 pixels at both ends. With the area at x = 100 and 412 wide, x = 306
    // gives (306 - 106) / 400 = 0.5, which is 100 s into a 200 s song. Dragging past either end
    // stays at 0 or 1.
    const double f = juce::jlimit (0.0, 1.0, (double) (ev.x - (clockArea.getX() + 6)) / std::max (1, clockArea.getWidth() - 12));
    seekTo (engine.songSeconds * f);
    repaint();
}

void StudioWindow::mouseUp (const juce::MouseEvent&)
{
    sectionsBarRelease();
    clockDragging = false;
}

} // namespace tandel
