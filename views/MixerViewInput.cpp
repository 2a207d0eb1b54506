// The mixer room's mouse: pointing, dragging a ball or a selected group, the rubber band, the
// lock-all chip, double-click mute, wheel trim, the footer's door portals and chooser, and the
// sub-room. Message thread. Grabs are kept by record id: every rebuild finds their index again,
// so a track leaving or arriving mid-drag never hands the drag to another track.
// On Linux the framework's popup press is the right button alone and Ctrl is the command key:
// an add press is Shift or Ctrl, a popup press the right button.

#include "views/MixerView.h"

#include "processor/PluginProcessor.h"
#include "views/HandWrite.h"

#include <algorithm>
#include <cmath>

namespace tandel
{

namespace
{

// On a ball such a press toggles its place in the selection; on the open floor it keeps the
// selection, so the rubber band adds to it.
bool isAddPress (const juce::MouseEvent& e)
{
    return e.mods.isShiftDown() || e.mods.isCommandDown() || e.mods.isCtrlDown();
}

// Writes one parameter by its id. A track without live parameters, or without that parameter, is
// passed over silently, which lets callers loop over every instance unchecked.
void setRaw (const std::shared_ptr<TandelHub::Instance>& inst, const char* id, float value)
{
    if (inst == nullptr)
        return;
    if (auto* state = inst->params.load())
        if (auto* p = state->getParameter (id))
            handwrite::setParameter (*p, value);
}

/** Door membership, sends and the depth inside a door are no parameters, but the track's saved
    state holds them: a hand change of them is the user's work, stamped on the track's processor. */
void stampHandWork (const std::shared_ptr<TandelHub::Instance>& inst)
{
    if (inst == nullptr)
        return;
    // Read once, since it can be null while the track has no processor to offer. A processor of
    // another type gets no stamp.
    if (auto* state = inst->params.load())
        if (auto* proc = dynamic_cast<TandelAudioProcessor*> (&state->processor))
            handwrite::stampTouch (*proc);
}

} // namespace

//==============================================================================
std::vector<juce::Rectangle<float>> MixerView::portalRects() const
{
    // Lays out one slot per door plus one for a new door. At a width of 1000 there are 702 pixels
    // available. Three doors would give 169.5 each, limited to 150, and fit. Nine doors would give
    // 63, raised to 76, and overflow by 130.
    const float w = (float) getWidth(), h = (float) getHeight();
    const float n = (float) doors.size();
    const float avail = std::max (w - 298.0f, 80.0f);
    const float s = juce::jlimit (76.0f, 150.0f, (avail - 8.0f * n) / (n + 1.0f));
    const float overflow = std::max (0.0f, (n + 1.0f) * s + 8.0f * n - avail);
    // Limited again here because doors or width may have changed since the wheel last set the
    // scroll. With an overflow of 130 a stored scroll of 200 counts as 130, so the strip starts at
    // -48.
    const float x0 = 82.0f - (portalScroll < 0.0f ? 0.0f : std::min (overflow, portalScroll));
    std::vector<juce::Rectangle<float>> out;
    // Runs one past the last door: the final rectangle is the new-door slot, which portalHit
    // reports as -2.
    for (size_t i = 0; i <= doors.size(); ++i)
        out.emplace_back (x0 + (float) i * (s + 8.0f), h - 52.0f, s, 42.0f);
    return out;
}

// Repeats the sizing in portalRects and must change together with it, or the wheel could scroll
// too far or stop short of the last slot.
float MixerView::portalOverflow() const
{
    const float w = (float) getWidth();
    const float n = (float) doors.size();
    const float avail = std::max (w - 298.0f, 80.0f);
    const float s = juce::jlimit (76.0f, 150.0f, (avail - 8.0f * n) / (n + 1.0f));
    return std::max (0.0f, (n + 1.0f) * s + 8.0f * n - avail);
}

// Four equal slots in the same strip as the portals. mouseUp makes a door from the first three; a
// release on the fourth only closes the chooser.
std::vector<juce::Rectangle<float>> MixerView::doorTypeRects() const
{
    const float w = (float) getWidth(), h = (float) getHeight();
    const float t = (std::max (w - 298.0f, 80.0f) - 24.0f) / 4.0f;
    std::vector<juce::Rectangle<float>> out;
    for (int i = 0; i < 4; ++i)
        out.emplace_back (82.0f + (float) i * (t + 8.0f), h - 52.0f, t, 42.0f);
    return out;
}

// Gives the door's id, -2 for the new-door slot and -1 for a miss. Callers must keep the two
// negative answers apart.
int MixerView::portalHit (juce::Point<float> p) const
{
    const float w = (float) getWidth(), h = (float) getHeight();
    // Slots scrolled out of the strip still have rectangles, so the point must lie inside the
    // visible strip before any of them is tried.
    if (! (p.x >= 82.0f && p.x < 82.0f + std::max (w - 298.0f, 80.0f) && p.y >= h - 58.0f && p.y < h - 4.0f))
        return -1;
    const auto rects = portalRects();
    for (size_t i = 0; i < rects.size(); ++i)
        if (rects[i].contains (p))
            return i < doors.size() ? (int) doors[i].id : -2;
    return -1;
}

//==============================================================================
void MixerView::mouseMove (const juce::MouseEvent& e)
{
    int index = -1;
    float dist = 0.0f;
    nearestBall (e.position, index, dist);
    hoverIndex = index;
    // Balls and instances are separate lists, so the index is checked against the second before
    // use. The id is kept beside it because an index may point elsewhere after a rebuild.
    hoverId = index >= 0 && index < (int) instances.size() && instances[(size_t) index] != nullptr ? instances[(size_t) index]->id : -1;
    if (doorChooserOpen || e.position.y >= (float) getHeight() - 62.0f || openDoorId >= 0)
        repaint();
}

void MixerView::mouseExit (const juce::MouseEvent&)
{
    hoverIndex = -1;
    hoverId = -1;
}

// Handles presses while a door is open: the area at the top left goes back to the room, and
// elsewhere a member may be grabbed. Selection and rubber band are not touched here.
void MixerView::mouseDownSubRoom (const juce::MouseEvent& e)
{
    const auto p = e.position;
    if (p.x >= 38.0f && p.x < 130.0f && p.y >= 52.0f && p.y < 78.0f)
    {
        openDoorId = -1;
        // The grab is dropped along with the door, so the rest of this press cannot move a track
        // in the main room.
        grabbedIndex = -1;
        grabbedId = -1;
        repaint();
        return;
    }
    int index = -1;
    float dist = 0.0f;
    nearestBall (p, index, dist);
    grabbedIndex = index < (int) instances.size() ? index : -1;
    grabbedId = grabbedIndex >= 0 ? instances[(size_t) grabbedIndex]->id : -1;
}

// Decides what the whole gesture is. It tests the open door, the lock chip, the top strip, the
// popup button, a ball and finally empty floor, and the first match wins. mouseDrag and mouseUp
// follow the state left here.
void MixerView::mouseDown (const juce::MouseEvent& e)
{
    const auto p = e.position;
    const float h = (float) getHeight();
    pressPos = p;
    // Cleared on each press: mouseUp reads it to tell a click on a portal from a drop onto one.
    dragMoved = false;
    if (openDoorId >= 0)
    {
        mouseDownSubRoom (e);
        return;
    }

    const auto chip = lockChipArea();
    if (p.x >= chip.getX() - 8.0f && p.x < chip.getRight() + 8.0f && p.y >= -1.0f && p.y < 41.0f)
    {
        // One unlocked ball is enough to make the press lock everything. With two of three locked
        // the first press locks all and the next unlocks all. With no balls the value is 1.
        bool allLocked = ! balls.isEmpty();
        for (auto& b : balls)
            allLocked = allLocked && b.locked;
        const float value = allLocked ? 0.0f : 1.0f;
        for (auto& inst : instances)
            setRaw (inst, "mixLock", value);
        return;
    }
    if (p.y < 88.0f)
        return;
    if (e.mods.isPopupMenu())
    {
        doorChooserOpen = true;
        repaint();
        return;
    }

    int index = -1;
    float dist = 0.0f;
    const bool onBall = nearestBall (p, index, dist) && index < (int) instances.size() && instances[(size_t) index] != nullptr;
    if (onBall && isAddPress (e))
    {
        const int id = instances[(size_t) index]->id;
        // erase returns how many it removed, so zero means the track was not selected and gets
        // added.
        if (! selectedIds.erase (id))
            selectedIds.insert (id);
        // Without a grab, moving the mouse after an add press drags nothing.
        grabbedIndex = -1;
        grabbedId = -1;
        repaint();
        return;
    }
    if (onBall)
    {
        auto& inst = instances[(size_t) index];
        // Pressing a ball outside the selection drops the selection; pressing one inside it keeps
        // the group together for the drag.
        if (selectedIds.count (inst->id) == 0)
            selectedIds.clear();
        grabbedIndex = index;
        grabbedId = inst->id;
        // The values at the press are kept so that a drag over the footer or onto a portal can put
        // the track back.
        grabPan = paramVal (inst, "trimPan", 0.5f);
        grabVerb = paramVal (inst, "trimVerb", 0.0f);
        grabPos = p;
        // Holds pan and depth of each selected track as they were at the press. The group drag
        // adds its offset to these, never to the current values, so repeated events do not pile
        // up.
        groupStart.clear();
        for (auto& other : instances)
            if (other != nullptr && selectedIds.count (other->id) != 0)
                groupStart[other->id] = { paramVal (other, "trimPan", 0.5f), currentDepth (other) };
        return;
    }

    grabbedIndex = -1;
    grabbedId = -1;
    if (p.y < h - 62.0f)
    {
        if (! isAddPress (e))
            selectedIds.clear();
        // From here to the release mouseDrag only stretches the band. It cannot begin in the
        // footer, where a press belongs to the portals.
        bandActive = true;
        bandStart = bandEnd = p;
        repaint();
    }
}

void MixerView::mouseDrag (const juce::MouseEvent& e)
{
    const auto p = e.position;
    const float h = (float) getHeight();
    if (bandActive)
    {
        bandEnd = p;
        repaint();
        return;
    }
    // Looked up afresh on each event. If the track has left, the drag does nothing.
    auto grabbed = grabbedInstance();
    if (grabbed == nullptr)
        return;
    dragMoved = true;
    const bool overFooter = p.y >= h - 62.0f;
    // A group needs at least two selected tracks with recorded starts. Inside a sub-room the
    // selection is ignored and only the grabbed track moves.
    const bool group = selectedIds.size() >= 2 && ! groupStart.empty() && openDoorId < 0;

    if (group && ! overFooter)
    {
        // Both points go through unproject, so the offset is in pan and depth, not pixels. An
        // offset of +0.2 takes a pan of 0.4 to 0.6 and one of 0.9 to the limit of 1.0; dragging
        // back restores 0.9 because the start is kept.
        float pan0, depth0, pan1, depth1;
        unproject (p, pan1, depth1);
        unproject (grabPos, pan0, depth0);
        const float dx = pan1 - pan0, dy = depth1 - depth0;
        for (auto& inst : instances)
        {
            if (inst == nullptr || selectedIds.count (inst->id) == 0)
                continue;
            auto it = groupStart.find (inst->id);
            if (it == groupStart.end())
                continue;
            // Moving a locked track as part of a group releases its lock first.
            if (paramVal (inst, "mixLock", 0.0f) > 0.5f)
                setRaw (inst, "mixLock", 0.0f);
            setParam (inst, "trimPan", juce::jlimit (0.0f, 1.0f, it->second.first + dx));
            const float depth = juce::jlimit (0.0f, 1.0f, it->second.second + dy);
            // Outside a door depth is stored as reverb, the other way round: a depth of 0.3 writes
            // a trim of 0.7. Inside a door it goes to roomY, which is no parameter and so needs
            // the stamp.
            if (! inDoor (*inst))
                setParam (inst, "trimVerb", 1.0f - depth);
            else
            {
                inst->roomY.store (depth);
                stampHandWork (inst);
            }
        }
        ghostPos = p;
        repaint();
        return;
    }
    if (openDoorId >= 0)
    {
        const auto f = Floor::of ((float) getWidth(), h);
        // Height on the floor becomes the send into the open door. With the top at 100 and a
        // height of 400, y = 300 gives 0.5. The lower limit on the height avoids dividing by zero
        // in a tiny window.
        const float amount = juce::jlimit (0.0f, 1.0f, (p.y - f.top) / std::max (f.height, 1.0f));
        TandelHub::get().setDoorMember (openDoorId, grabbed->id, amount);
        stampHandWork (grabbed);
        return;
    }
    if (! overFooter)
    {
        ghostPos = p;
        float pan, depth;
        unproject (p, pan, depth);
        // Pan is marked as set by hand in both cases, depth only where it is written to the reverb
        // trim.
        grabbed->panByHand.store (true);
        setParam (grabbed, "trimPan", pan);
        if (! inDoor (*grabbed))
        {
            grabbed->depthByHand.store (true);
            setParam (grabbed, "trimVerb", 1.0f - depth);
        }
        else
        {
            grabbed->roomY.store (depth);
            stampHandWork (grabbed);
        }
        return;
    }

    // Over the footer the pointer is choosing a door, not a position. The tracks return to their
    // starting places while the ghost follows the mouse.
    ghostPos = p;
    if (selectedIds.size() >= 2 && ! groupStart.empty())
    {
        for (auto& inst : instances)
        {
            if (inst == nullptr || selectedIds.count (inst->id) == 0)
                continue;
            auto it = groupStart.find (inst->id);
            if (it != groupStart.end())
                sendHome (inst, it->second.first, it->second.second);
        }
    }
    else
    {
        setParam (grabbed, "trimPan", grabPan);
        setParam (grabbed, "trimVerb", grabVerb);
    }
    repaint();
}

// Ends the gesture in the order band, open door, chooser, portals. Each early branch returns, so
// one release cannot do two of these.
void MixerView::mouseUp (const juce::MouseEvent& e)
{
    const auto p = e.position;
    auto& hub = TandelHub::get();
    if (bandActive)
    {
        bandActive = false;
        // Built from two opposite corners, so the band works in whichever direction it was drawn.
        const auto band = juce::Rectangle<float> (bandStart, bandEnd);
        // A band of four pixels or less both ways counts as a plain click and selects nothing. A
        // long thin one still counts.
        if (band.getWidth() > 4.0f || band.getHeight() > 4.0f)
            for (auto& b : balls)
                if (b.x >= band.getX() && b.x < band.getRight() && b.y >= band.getY() && b.y < band.getBottom())
                    selectedIds.insert (b.id);
        repaint();
        return;
    }
    if (openDoorId >= 0)
    {
        if (auto grabbed = grabbedInstance(); grabbed != nullptr && p.y < 114.0f)
        {
            hub.removeDoorMember (openDoorId, grabbed->id);
            stampHandWork (grabbed);
        }
        grabbedIndex = -1;
        grabbedId = -1;
        dragMoved = false;
        return;
    }
    if (doorChooserOpen)
    {
        doorChooserOpen = false;
        const auto slots = doorTypeRects();
        static const char* const names[] = { "Reverb", "Delay", "Slap" };
        // The type passed on is the slot number plus one, so the names' order and those numbers
        // belong together.
        for (int i = 0; i < 3; ++i)
            if (slots[(size_t) i].contains (p))
                hub.createDoor (names[i], i + 1);
        repaint();
        return;
    }

    int hit = portalHit (p);
    auto grabbed = grabbedInstance();
    if (grabbed != nullptr && dragMoved && (hit >= 0 || hit == -2))
    {
        // Made once, before the group loop, so that all dropped tracks join the same new door.
        if (hit == -2)
            hit = hub.createDoor ("Reverb", 1);
        if (selectedIds.size() >= 2 && selectedIds.count (grabbed->id) != 0)
        {
            for (auto& inst : instances)
            {
                if (inst == nullptr || selectedIds.count (inst->id) == 0)
                    continue;
                auto it = groupStart.find (inst->id);
                // Takes the depth from the press, not the one left by the drag. A track at 0.3
                // enters the door with a send of 0.7.
                const float depth = it != groupStart.end() ? it->second.second : currentDepth (inst);
                hub.setDoorMember (hit, inst->id, juce::jlimit (0.0f, 1.0f, 1.0f - depth));
                if (it != groupStart.end())
                    sendHome (inst, it->second.first, it->second.second);
                inst->roomY.store (depth);
                stampHandWork (inst);
            }
        }
        else
        {
            // A single track enters at half send, unlike a group. Its trims go back to the press,
            // and roomY gets the matching depth: a reverb trim of 0.2 gives 0.8.
            hub.setDoorMember (hit, grabbed->id, 0.5f);
            stampHandWork (grabbed);
            setParam (grabbed, "trimPan", grabPan);
            setParam (grabbed, "trimVerb", grabVerb);
            grabbed->roomY.store (1.0f - grabVerb);
        }
    }
    else if (! dragMoved && ! e.mods.isPopupMenu())
    {
        // A press that never moved is a click: the last slot opens the chooser, a door's slot its
        // sub-room.
        if (hit == -2)
            doorChooserOpen = true;
        else if (hit >= 0)
            openDoorId = hit;
    }
    grabbedIndex = -1;
    grabbedId = -1;
    dragMoved = false;
    // A position outside the view, so no ghost remains after the drop.
    ghostPos = { -1.0f, -1.0f };
    repaint();
}

void MixerView::mouseDoubleClick (const juce::MouseEvent& e)
{
    int index = -1;
    float dist = 0.0f;
    if (! nearestBall (e.position, index, dist) || index >= (int) instances.size() || instances[(size_t) index] == nullptr)
        return;
    auto& inst = instances[(size_t) index];
    // In a sub-room the double click takes the track out of the door and leaves its mute alone.
    if (openDoorId >= 0)
    {
        TandelHub::get().removeDoorMember (openDoorId, inst->id);
        stampHandWork (inst);
        return;
    }
    setRaw (inst, "mute", paramVal (inst, "mute", 0.0f) > 0.5f ? 0.0f : 1.0f);
}

void MixerView::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    // A turn that is no number would stay in the trim or the scroll for good.
    if (openDoorId >= 0 || std::isnan (wheel.deltaX) || std::isnan (wheel.deltaY))
        return;
    if (e.position.y >= (float) getHeight() - 62.0f)
    {
        // A strip that fits has nothing to scroll, but the event still ends here, so turning the
        // wheel over the footer never trims a track.
        const float overflow = portalOverflow();
        if (overflow > 0.5f)
        {
            // X11 has no horizontal wheel: the vertical one scrolls the strip.
            const float d = wheel.deltaX != 0.0f ? wheel.deltaX : wheel.deltaY;
            // A turn of 0.5 moves the strip by 60 pixels. At 100 of an overflow of 130, a turn of
            // -0.5 would reach 160 and stops at 130.
            portalScroll = juce::jlimit (0.0f, overflow, portalScroll - 120.0f * d);
            repaint();
        }
        return;
    }
    int index = -1;
    float dist = 0.0f;
    if (! nearestBall (e.position, index, dist) || index >= (int) instances.size() || instances[(size_t) index] == nullptr)
        return;
    auto& inst = instances[(size_t) index];
    auto* state = inst->params.load();
    if (state == nullptr)
        return;
    if (auto* param = state->getParameter ("outTrim"))
    {
        // Works on the normalised value: a turn of 0.1 adds 0.06, and the result stays between 0
        // and 1.
        handwrite::setParameter (*param, juce::jlimit (0.0f, 1.0f, param->getValue() + 0.6f * wheel.deltaY));
        if (auto* proc = dynamic_cast<TandelAudioProcessor*> (&state->processor))
            proc->claimForSpokenMove ("outTrim");
    }
}

} // namespace tandel
