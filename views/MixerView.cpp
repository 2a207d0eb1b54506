// The mixer room's frame: construction and teardown, the song-wide controls, the 60 Hz rebuild
// of the balls from the hub, the projection between room and view, and the parameter helpers.
// Reads the hub's snapshots and each record's parameter state (its `params` pointer loaded at
// each use); writes parameters, hand claims, `roomY` and the hub's song-wide atomics.

#include "views/MixerView.h"

#include "look/MetalLnF.h"
#include "look/Palette.h"
#include "processor/PluginProcessor.h"
#include "rules/DataFiles.h"
#include "views/HandWrite.h"

#include <algorithm>
#include <cmath>

namespace tandel
{

namespace
{

// Shared by project() and unproject(), which must use the same exponent to stay inverses of each
// other. Below 1 it pushes mid-depths towards the horizon: depth 0.5 gives 0.5^0.65, about 0.64 of
// the way back.
constexpr float kCloseExponent = 0.65f;

// Serves both the roster and the ball labels. Returns `fallback` when nothing but blanks is left
// of the name.
juce::String safeRosterText (const std::string& raw, const char* fallback)
{
    auto s = juce::String::fromUTF8 (raw.c_str());
    juce::String out;
    // Covers the C0 and C1 control ranges, DEL and the Unicode line and paragraph separators, so
    // no kind of line break survives.
    for (auto c : s)
        out += (c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0) || c == 0x2028 || c == 0x2029) ? (juce::juce_wchar) ' ' : c;
    out = out.trim();
    // The cut may fall just after a space, hence the second trim at the end.
    if (out.length() > 80)
        out = out.substring (0, 80).trimEnd();
    return out.isEmpty() ? juce::String (fallback) : out;
}

} // namespace

// The margins add up to 152 px across and 224 px down. A 900 x 600 view gives a floor 748 wide and
// 376 high, from x 76 to 824 and y 120 to 496, with its horizon at 232.8.
MixerView::Floor MixerView::Floor::of (float w, float h) noexcept
{
    Floor f;
    f.width = std::max (0.0f, std::max (0.0f, std::max (0.0f, w - 30.0f) - 30.0f) - 92.0f);
    f.height = std::max (0.0f, std::max (0.0f, std::max (0.0f, h - 94.0f) - 78.0f) - 52.0f);
    return f;
}

//==============================================================================
MixerView::MixerView()
{
    setLookAndFeel (&look::MetalLnF::instance());

    backButton.setTooltip ("Back to your track");
    backButton.onClick = [this] { if (onBack) onBack(); };

    speakButton.getProperties().set ("primary", true);
    speakButton.setTooltip ("Speak to Ixo about the WHOLE session - 'track two, more reverb', 'the backing vocals, all of them, wider'. "
                            "He names who he picked and lights their balls; nothing moves until you press Apply.");
    speakButton.onClick = [this] { roomIxoPress(); };
    addAndMakeVisible (speakButton);

    statusLabel.setJustificationType (juce::Justification::centredLeft);
    statusLabel.setColour (juce::Label::textColourId, look::gold);
    statusLabel.setFont (juce::Font (12.5f));
    statusLabel.setMinimumHorizontalScale (0.8f);
    addAndMakeVisible (statusLabel);

    applyButton.getProperties().set ("primary", true);
    applyButton.onClick = [this] { roomIxoApply(); };
    // APPLY and NO are added without being made visible, since a new room has no proposal to
    // answer.
    addChildComponent (applyButton);
    noButton.onClick = [this] { roomIxoClear ("Nothing moved."); };
    addChildComponent (noButton);

    addAndMakeVisible (backButton);
    relistenButton.setTooltip ("Make QUORVEN hear every track again");
    relistenButton.onClick = [this] { showRelistenAlert(); };
    addAndMakeVisible (relistenButton);

    auto& hub = TandelHub::get();
    static const char* const roots[] = { "C", "C#", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B" };
    keyBox.addItem ("Key: Auto", 1);
    // A ComboBox uses id 0 for "nothing selected", so ids start at 1 and the hub holds id - 1: 0
    // is Auto, then major and minor alternate. A minor is r = 9, so its id is 21 and the hub
    // stores 20.
    for (int r = 0; r < 12; ++r)
    {
        keyBox.addItem (juce::String (roots[r]) + " Maj", 2 * r + 2);
        keyBox.addItem (juce::String (roots[r]) + " Min", 2 * r + 3);
    }
    keyBox.setSelectedId (hub.keyOverride.load() + 1, juce::dontSendNotification);
    // With nothing selected the id is 0, and the floor turns the resulting -1 into 0, Auto.
    keyBox.onChange = [this] { TandelHub::get().keyOverride.store (std::max (0, keyBox.getSelectedId() - 1)); };
    addAndMakeVisible (keyBox);

    platformBox.addItem ("Streaming  -14", 1);
    platformBox.addItem ("Club  -9", 2);
    platformBox.addItem ("Radio  -16", 3);
    // The same offset by one as the key box: ids 1 to 3 stand for hub values 0 to 2.
    platformBox.setSelectedId (hub.loudnessTarget.load() + 1, juce::dontSendNotification);
    platformBox.onChange = [this] { TandelHub::get().loudnessTarget.store (std::max (0, platformBox.getSelectedId() - 1)); };
    addAndMakeVisible (platformBox);

    monoToggle.setToggleState (hub.mono.load(), juce::dontSendNotification);
    monoToggle.onClick = [this] { TandelHub::get().mono.store (monoToggle.getToggleState()); };
    addAndMakeVisible (monoToggle);

    autoSpaceToggle.setTooltip ("Auto space: the reverb and echo QUORVEN adds on its own. Switch it OFF and the room becomes pure "
                                "placement - left/right and front/back only - and the ONLY space in the song is the effect doors "
                                "you build yourself.");
    autoSpaceToggle.setToggleState (hub.autoSpace.load(), juce::dontSendNotification);
    autoSpaceToggle.onClick = [this] { TandelHub::get().autoSpace.store (autoSpaceToggle.getToggleState()); };
    addAndMakeVisible (autoSpaceToggle);

    wideButton.setTooltip ("Top-down map: judge the stereo picture and spacing");
    deepButton.setTooltip ("Floating view: judge balance - size is pure volume");
    closeButton.setTooltip ("On the floor: judge front-to-back depth");
    wideButton.onClick = [this] { chooseCamera (0); };
    deepButton.onClick = [this] { chooseCamera (1); };
    closeButton.onClick = [this] { chooseCamera (2); };
    addAndMakeVisible (wideButton);
    addAndMakeVisible (deepButton);
    addAndMakeVisible (closeButton);
    viewMode.store (1);
    wideButton.primary = false;
    closeButton.primary = false;
    deepButton.primary = true;
    wideButton.repaint();
    deepButton.repaint();
    closeButton.repaint();

    // A note may arrive after the view has gone, so the callback holds a SafePointer rather than a
    // bare `this`.
    voice.onNote = [safe = juce::Component::SafePointer<MixerView> (this)] (const juce::String& note)
    {
        if (safe != nullptr)
            safe->statusLabel.setText (note, juce::dontSendNotification);
    };

    // The context draws the scene; the 2-D pass is composited over it. Frames are paced by the
    // 60 Hz timer's repaint: continuous repainting on Linux runs unpaced, a busy core.
    glContext.setRenderer (this);
    glContext.setComponentPaintingEnabled (true);
    glContext.setContinuousRepainting (false);
    // Comes after the renderer and the painting mode are set, because JUCE wants both fixed before
    // a context is attached.
    attachContextIfUsable();
    setOpaque (true);
    // A JUCE component starts out invisible, so the timer is normally started by
    // visibilityChanged() instead.
    if (isVisible())
        startTimerHz (60);
}

MixerView::~MixerView()
{
    // Must come first. Detaching ends the render thread's callbacks into this object, which use
    // the shader, the balls and the lock; these have to be alive until then.
    glContext.detach();
    stopTimer();
    // Result 0 is the Cancel value, so closing the room with the question open never triggers a
    // re-listen.
    if (relistenAlert != nullptr)
        relistenAlert->exitModalState (0);
    relistenAlert.reset();
    // `voice` is a member and outlives this body, so its callback is cut before the rest of the
    // view is torn down.
    voice.onNote = nullptr;
    setLookAndFeel (nullptr);
}

//==============================================================================
void MixerView::chooseCamera (int mode)
{
    // Only the choice changes here. The balls keep their old projection until the next rebuild(),
    // which updates `renderMode` and places them for the new camera.
    viewMode.store (mode);
    wideButton.primary = mode == 0;
    deepButton.primary = mode == 1;
    closeButton.primary = mode == 2;
    wideButton.repaint();
    deepButton.repaint();
    closeButton.repaint();
    repaint();
}

void MixerView::showRelistenAlert()
{
    // One alert at a time: a second press does nothing until the first alert has been deleted.
    if (relistenAlert != nullptr)
        return;
    relistenAlert = std::make_unique<juce::AlertWindow> ("Re-listen all?",
                                                         "This clears what QUORVEN learned on every track and the whole session "
                                                         "re-listens from scratch. Continue?",
                                                         juce::MessageBoxIconType::WarningIcon, this);
    relistenAlert->addButton ("Re-listen", 1, juce::KeyPress (juce::KeyPress::returnKey));
    relistenAlert->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));
    // The final `false` tells JUCE not to delete the alert on dismissal, because `relistenAlert`
    // owns it; deleting it in both places would be a double free.
    relistenAlert->enterModalState (true, juce::ModalCallbackFunction::create (
        [safe = juce::Component::SafePointer<MixerView> (this)] (int result)
        {
            if (safe == nullptr)
                return;
            // A counter rather than a flag, so each confirmed request yields a new value. Cancel
            // and Escape give 0 and leave it alone.
            if (result == 1)
                TandelHub::get().relistenGeneration.fetch_add (1);
            // Deleted after the modal manager is done with it.
            juce::MessageManager::callAsync ([safe]
            {
                // Checked again because this runs in a later message, by which time the view or
                // the alert may be gone.
                if (safe != nullptr && safe->relistenAlert != nullptr && ! safe->relistenAlert->isCurrentlyModal())
                    safe->relistenAlert.reset();
            });
        }), false);
}

//==============================================================================
namespace
{
// The header's buttons from x = 36: back 84 + 6, re-listen 104 + 8, speak 126 + 8, apply 72 + 4,
// no 52 + 8; the status line starts where they end.
constexpr int kHeaderButtonsEnd = 36 + 84 + 6 + 104 + 8 + 126 + 8 + 72 + 4 + 52 + 8;
constexpr float kChipWidth = 132.0f, kPadlockChipWidth = 26.0f, kChipRightMargin = 38.0f, kChipGap = 8.0f;
// The whole chip only where the status line keeps this much beside it: a proposal is read there.
constexpr int kStatusLineMin = 200;
} // namespace

// The buttons end at 508, so the whole chip needs a width of 508 + 200 + 8 + 132 + 38 = 886 px. At
// 886 the chip starts at 716 and the status line gets exactly 200 px; at 885 only the padlock is
// shown.
juce::Rectangle<float> MixerView::lockChipArea() const
{
    const float w = (float) getWidth();
    const bool whole = w - kChipRightMargin - kChipWidth - kChipGap >= (float) (kHeaderButtonsEnd + kStatusLineMin);
    const float width = whole ? kChipWidth : kPadlockChipWidth;
    return { w - kChipRightMargin - width, 7.0f, width, 26.0f };
}

// Fills each row from left to right and shrinks what does not fit, down to width 0, instead of
// letting it overlap its neighbours or run past the row's end.
void MixerView::resized()
{
    const int w = getWidth(), h = getHeight();
    // In a view lower than 40 px the row keeps 8 px above and below: a height of 30 leaves 14 for
    // the buttons.
    const int rowH = h >= 40 ? 24 : std::max (0, h - 16);
    // Nothing of the header's row lies over the mix-lock chip: a child there would take its clicks.
    const int end = std::max (0, (int) std::floor (lockChipArea().getX() - kChipGap));
    int x = 36;
    const auto place = [&] (juce::Component& c, int width, int gap, int y, int height)
    {
        const int wid = std::max (0, std::min (width, end - x));
        c.setBounds (x, y, wid, height);
        // The gap may not carry x past `end`, and an x already beyond it stays put. In a view 272
        // wide `end` is 200: BACK takes 36 to 120, RE-LISTEN is cut from 104 to 74, and the others
        // get width 0.
        x = std::min (std::max (x, end), x + wid + gap);
    };
    place (backButton, 84, 6, 8, rowH);
    place (relistenButton, 104, 8, 8, rowH);
    place (speakButton, 126, 8, 8, rowH);
    place (applyButton, 72, 4, 8, rowH);
    place (noButton, 52, 8, 8, rowH);
    statusLabel.setBounds (x, 6, std::max (0, end - x), 28);
    // Raised without taking keyboard focus, which is what the `false` asks for.
    for (auto* c : { (juce::Component*) &backButton, (juce::Component*) &relistenButton, (juce::Component*) &speakButton,
                     (juce::Component*) &applyButton, (juce::Component*) &noButton, (juce::Component*) &statusLabel })
        c->toFront (false);

    const int right = w - 38;
    x = 38;
    // Works like `place` but runs to 38 px from the right edge. The chip needs no allowance here,
    // as it ends at y 33 and this row starts at 58.
    const auto placeRow = [&] (juce::Component& c, int width, int gap)
    {
        const int wid = std::max (0, std::min (width, right - x));
        c.setBounds (x, 58, wid, 24);
        x = std::min (std::max (x, right), x + wid + gap);
    };
    placeRow (keyBox, 122, 10);
    placeRow (platformBox, 132, 16);
    placeRow (monoToggle, 74, 8);
    placeRow (autoSpaceToggle, 112, 0);

    // Anchored to the bottom right corner, 6 px apart, with the last one ending 40 px from the
    // edge.
    wideButton.setBounds (w - 208, h - 42, 52, 22);
    deepButton.setBounds (w - 150, h - 42, 52, 22);
    closeButton.setBounds (w - 92, h - 42, 52, 22);
}

// Starts the timer only if it is stopped, so a repeated notice does not restart a running
// interval.
void MixerView::visibilityChanged()
{
    if (! isVisible())
        stopTimer();
    else if (! isTimerRunning())
        startTimerHz (60);
}

void MixerView::timerCallback()
{
    // Nothing to show: no work (a hidden parent leaves this view "visible" but not showing).
    if (! isShowing())
        return;
    // A context that never came up (no GLX on this display) leaves the framework showing an
    // image nothing paints: after a second, the room draws on the CPU instead.
    if (glContext.isAttached() && ! glStoodDown.load() && ++shownTicks >= 60 && glContext.getRawContext() == nullptr)
        standDownToCpu ("renderer: no native context, drawing on the CPU");
    rebuild();
}

//==============================================================================
float MixerView::paramVal (const std::shared_ptr<const TandelHub::Instance>& inst, const char* paramId, float fallback) const
{
    if (inst == nullptr)
        return fallback;
    // Loaded once into a local, so the null check and the use see the same pointer even if the
    // record's value changes in between.
    auto* state = inst->params.load();
    if (state == nullptr)
        return fallback;
    if (auto* p = state->getParameter (paramId))
        return p->getValue();
    return fallback;
}

void MixerView::setParam (const std::shared_ptr<TandelHub::Instance>& inst, const char* paramId, float value)
{
    if (inst == nullptr)
        return;
    auto* state = inst->params.load();
    if (state == nullptr)
        return;
    auto* p = state->getParameter (paramId);
    if (p == nullptr)
        return;
    // The finite check has to come before the clamp, since NaN fails both of jlimit's comparisons
    // and would pass straight through. An infinite value also becomes 0, not the nearer limit.
    handwrite::setParameter (*p, juce::jlimit (0.0f, 1.0f, std::isfinite (value) ? value : 0.0f));
    // The state only knows its owner as a plain AudioProcessor, hence the cast. With any other
    // processor type the value is still written but no claim is made.
    if (auto* proc = dynamic_cast<TandelAudioProcessor*> (&state->processor))
        proc->claimForSpokenMove (paramId);
}

void MixerView::sendHome (const std::shared_ptr<TandelHub::Instance>& inst, float pan, float depth)
{
    if (inst == nullptr)
        return;
    setParam (inst, "trimPan", juce::jlimit (0.0f, 1.0f, pan));
    // Depth runs against the parameter: depth 0.8 is written as "trimVerb" 0.2. Inside a door
    // "trimVerb" is left as it was.
    if (! inDoor (*inst))
        setParam (inst, "trimVerb", juce::jlimit (0.0f, 1.0f, 1.0f - depth));
    else
        inst->roomY.store (juce::jlimit (0.0f, 1.0f, depth));
}

// Reads depth from the same place sendHome() writes it, so a stored value can be put back
// unchanged. `inst` must not be null: inDoor() dereferences it at once.
float MixerView::currentDepth (const std::shared_ptr<TandelHub::Instance>& inst) const
{
    if (inDoor (*inst))
        return inst->roomY.load();
    return 1.0f - paramVal (inst, "trimVerb", 0.0f);
}

//==============================================================================
void MixerView::project (float pan, float depth, float size, float& x, float& y, float& radius, float& floorY) const
{
    const auto f = Floor::of ((float) getWidth(), (float) getHeight());
    const int mode = viewMode.load();
    if (mode != 2)
    {
        x = f.left + pan * f.width;
        y = f.top + depth * f.height;
        radius = size;
        floorY = mode == 1 ? f.bottom() + 8.0f : -1.0f;
        return;
    }
    // `hgt` is 0 at the front and 1 at the horizon. The clamp matters: a negative base with a
    // fractional exponent gives NaN.
    const float hgt = std::pow (juce::jlimit (0.0f, 1.0f, 1.0f - depth), kCloseExponent);
    // Size shrinks by up to 62 % and side spread by up to 55 % towards the back. In a 900 x 600
    // view, pan 1, depth 0.5 and size 49 give a radius of about 29.6 at x 693, with ground at y
    // 328.
    radius = std::max (size * (1.0f - 0.62f * hgt), 2.5f);
    x = (pan - 0.5f) * f.width * (1.0f - 0.55f * hgt) + f.left + f.width / 2.0f;
    const float groundY = f.bottom() + hgt * (f.horizon() - f.bottom());
    // The ball stands on the floor, so its centre sits one radius above the contact point.
    y = groundY - radius;
    floorY = groundY;
}

void MixerView::unproject (juce::Point<float> p, float& pan, float& depth) const
{
    const auto f = Floor::of ((float) getWidth(), (float) getHeight());
    if (viewMode.load() != 2)
    {
        // The floor of 1 avoids a division by zero in a view too small to have any floor area.
        pan = (p.x - f.left) / std::max (f.width, 1.0f);
        depth = (p.y - f.top) / std::max (f.height, 1.0f);
    }
    else
    {
        // `r` recovers the `hgt` of project(), because ground height is linear in it; the inverse
        // power then gives depth. Ground at y 328 in a 600 px high view gives r of about 0.64 and
        // depth 0.5.
        const float r = juce::jlimit (0.0f, 1.0f, (f.bottom() - p.y) / std::max (f.bottom() - f.horizon(), 1.0f));
        depth = 1.0f - std::pow (r, 1.0f / kCloseExponent);
        pan = (p.x - (f.left + f.width / 2.0f)) / (std::max (1.0f - 0.55f * r, 0.2f) * f.width) + 0.5f;
        // A floor of width 0 makes the division infinite or NaN; the middle is used then.
        if (! std::isfinite (pan))
            pan = 0.5f;
    }
    pan = juce::jlimit (0.0f, 1.0f, pan);
    depth = juce::jlimit (0.0f, 1.0f, depth);
}

bool MixerView::nearestBall (juce::Point<float> p, int& index, float& distance) const
{
    index = -1;
    distance = 1.0e9f;
    for (int j = 0; j < balls.size(); ++j)
    {
        const auto& b = balls.getReference (j);
        const float dist = p.getDistanceFrom ({ b.x, b.y });
        if (dist < b.radius + 14.0f && dist < distance)
        {
            index = j;
            distance = dist;
        }
    }
    return index >= 0;
}

//==============================================================================
juce::String MixerView::buildRoster()
{
    // Emptied and refilled in step with the text. A null record takes neither a number nor an id,
    // so the numbering cannot drift from the list.
    rosterIds.clearQuick();
    juce::String text;
    int n = 0;
    for (auto& inst : instances)
    {
        if (inst == nullptr)
            continue;
        rosterIds.add (inst->id);
        text << ++n << ". " << safeRosterText (inst->name, "unnamed") << " - "
             << safeRosterText (inst->instrument, "unknown") << "\n";
    }
    return text;
}

void MixerView::logGl (const juce::String& text)
{
    // Posted: the render thread must never wait on the file system (a FIFO planted there would
    // stop every GL view of the process).
    auto write = [text]
    {
        files::appendLine (files::dataFile ("ixomar_gl.log"), text, 64 * 1024);
    };
    // Without a message manager there is no queue to post to, and on the message thread no need
    // for one; both cases write at once.
    if (juce::MessageManager::getInstanceWithoutCreating() != nullptr
        && ! juce::MessageManager::getInstance()->isThisTheMessageThread())
        juce::MessageManager::callAsync (std::move (write));
    else
        write();
}

juce::String MixerView::panLabelFor (float pan)
{
    // A pan of 4 % is stored as 0.52f, whose distance from the middle comes out a hair under
    // 0.04 in float: the edge is taken with the float's rounding allowed for.
    const double p = 2.0 * ((double) pan - 0.5);
    // The edge itself already counts as off centre: 0.52 reads "R 4%", while 0.519 still reads
    // "Centre".
    if (std::abs (p) < 0.04 - 1.0e-6)
        return "Centre";
    return juce::String (p < 0.0f ? "L " : "R ") + juce::String (juce::roundToInt (std::abs (p) * 100.0)) + "%";
}

//==============================================================================
float MixerView::smoothedLevelFor (int id, float level)
{
    // A new id starts at its current level, so a track's first ball does not creep up from some
    // default.
    auto it = smoothLevel.find (id);
    if (it == smoothLevel.end())
        return smoothLevel[id] = level;
    // Each call closes a tenth of the gap: from -20 dB towards -10 dB the first step gives -19.
    // The speed thus depends on being called once per tick.
    it->second += (level - it->second) * 0.1f;
    return it->second;
}

// The ids are what lasts; the indices are only positions in `instances` and go stale whenever it
// is replaced. If the record has left, id and index both return to -1, which ends the grab or
// hover.
void MixerView::refindIndices()
{
    const auto find = [this] (int id)
    {
        if (id < 0)
            return -1;
        for (size_t i = 0; i < instances.size(); ++i)
            if (instances[i] != nullptr && instances[i]->id == id)
                return (int) i;
        return -1;
    };
    grabbedIndex = find (grabbedId);
    if (grabbedIndex < 0)
        grabbedId = -1;
    hoverIndex = find (hoverId);
    if (hoverIndex < 0)
        hoverId = -1;
}

std::shared_ptr<TandelHub::Instance> MixerView::grabbedInstance() const
{
    if (grabbedIndex < 0 || grabbedIndex >= (int) instances.size())
        return {};
    auto inst = instances[(size_t) grabbedIndex];
    // The id is compared again, so a stale index can never hand out another track's record.
    return inst != nullptr && inst->id == grabbedId ? inst : nullptr;
}

void MixerView::rebuild()
{
    auto& hub = TandelHub::get();
    std::vector<std::shared_ptr<TandelHub::Instance>> kept;
    // Tracks without a parameter state, the master, buses and unnamed records get no ball.
    for (auto& inst : hub.snapshot())
        if (inst != nullptr && inst->params.load() != nullptr && ! inst->isMaster.load() && ! inst->isBus.load()
            && ! inst->name.empty())
            kept.push_back (inst);
    doors = hub.doorsSnapshot();

    // If the open door has been removed meanwhile, the view falls back to the main room in this
    // same pass.
    if (openDoorId >= 0 && std::none_of (doors.begin(), doors.end(), [this] (const TandelHub::Door& d) { return d.id == openDoorId; }))
        openDoorId = -1;
    const bool mainRoom = openDoorId < 0;
    for (auto* c : { (juce::Component*) &keyBox, (juce::Component*) &platformBox, (juce::Component*) &monoToggle,
                     (juce::Component*) &autoSpaceToggle, (juce::Component*) &wideButton, (juce::Component*) &deepButton,
                     (juce::Component*) &closeButton })
        c->setVisible (mainRoom);
    // A door's room is always rendered in DEEP. `viewMode` is left alone, so the chosen camera
    // returns with the main room.
    renderMode.store (mainRoom ? viewMode.load() : 1);

    if (! mainRoom)
    {
        buildSubRoom (kept);
        return;
    }

    instances = std::move (kept);
    // Has to follow the swap directly, before anything uses the old positions on the new list.
    refindIndices();

    // Built aside, so that the render thread is only held up for the swap in publishBalls().
    juce::Array<Ball> next;
    next.ensureStorageAllocated ((int) instances.size());
    for (auto& inst : instances)
    {
        const int id = inst->id;
        const float level = levelOf (*inst);
        const float S = smoothedLevelFor (id, level);

        const bool muted = paramVal (inst, "mute", 0.0f) > 0.5f;
        // Judged on the slow average, so one short peak does not turn the ball hot. A muted track
        // is never hot.
        const bool hot = ! muted && S > -2.0f;
        const float pan = paramVal (inst, "trimPan", 0.5f);
        const float verb = paramVal (inst, "trimVerb", 0.0f);
        const float trim = paramVal (inst, "outTrim", 0.5f);
        const bool locked = paramVal (inst, "mixLock", 0.0f) > 0.5f;

        // This follower reacts much faster than `S`; the gap between the two drives the pulse
        // below. Hot tracks rise and fall faster still.
        const float E = followEnvelope (id, S, level, hot ? 0.75f : 0.55f, hot ? 0.22f : 0.11f);

        const float M = juce::jlimit (0.0f, 1.0f, (level + 60.0f) / 60.0f);
        // A steady sound brings E and S together and the pulse dies away; only changes in level
        // move the ball. At level -12, S -18 and E -13.5, M is 0.8 and the pulse 0.87 x 0.5, about
        // 0.44.
        const float pulse = (muted || level <= -59.0f) ? 0.0f : (0.65f * M + 0.35f) * juce::jlimit (0.0f, 1.0f, (E - S) / 9.0f);
        // The largest share of extra size at full pulse. Hot is tested before locked, so a locked
        // track that is too loud still swells by 20 %.
        const float swell = muted ? 0.0f : hot ? 0.2f : locked ? 0.05f : 0.11f;

        float depth = 1.0f - verb;
        if (inDoor (*inst))
        {
            float ry = inst->roomY.load();
            // Negative means the track has no place in the door yet. It starts at the depth it had
            // outside, and the value is stored so that later "trimVerb" changes no longer move it.
            if (ry < 0.0f)
            {
                ry = 1.0f - verb;
                inst->roomY.store (ry);
            }
            depth = ry;
        }
        // A trim of 0.5 gives 24.5 px. The minimum keeps a track turned fully down visible and
        // within reach.
        const float size = std::max (49.0f * juce::jlimit (0.0f, 1.0f, trim), 2.5f) * (1.0f + swell * pulse);

        Ball b;
        b.id = id;
        project (pan, depth, size, b.x, b.y, b.radius, b.floorY);
        const auto colour = hot ? mc::orbHot : muted ? mc::orbMuted : mc::orbNorm;
        b.red = colour.getFloatRed();
        b.green = colour.getFloatGreen();
        b.blue = colour.getFloatBlue();
        b.hot = hot ? 1.0f : 0.0f;
        const float J = hot ? 1.5f : muted ? 0.0f : 0.8f;
        const float K = muted ? 0.0f : (0.4f + 0.55f * b.hot) * pulse;
        // A normal track at -30 dB without a pulse has M 0.5 and glows at 0.8 x 0.85 = 0.68. Muted
        // balls get 0 from both terms.
        b.glow = J * (0.5f * M + 0.6f) + K;
        b.state = muted ? 3 : hot ? 1 : 0;
        b.locked = locked;
        // A host's track name may hold control characters the label would draw as boxes.
        b.name = safeRosterText (inst->name, "unnamed");
        b.panLabel = panLabelFor (pan);
        // Taken from the parameter, not from the drawn depth, so inside a door the two can differ.
        b.depthPct = verb * 100.0f;
        b.sizePct = trim * 100.0f;
        // No record is skipped in this loop, so ball i belongs to instances[i].
        next.add (std::move (b));
    }

    publishBalls (next);
}

void MixerView::publishBalls (juce::Array<Ball>& next)
{
    {
        // Balls and size change under one lock, so the render thread never pairs new positions
        // with an old size. The swap is quick, and the old balls are freed by the caller after the
        // lock is released.
        const juce::ScopedLock sl (ballLock);
        balls.swapWith (next);
        roomWidth = (float) getWidth();
        roomHeight = (float) getHeight();
    }
    repaint();
}

float MixerView::levelOf (const TandelHub::Instance& inst) noexcept
{
    // Held to +-120 dB: the smoothing steps by the gap to the last value, which from one end of
    // the float's range to the other is no number.
    const float level = inst.displayLevel.load();
    // Infinity counts as not finite too, so even a positive one gives -120 instead of a ball at
    // full level.
    return std::isfinite (level) ? juce::jlimit (-120.0f, 120.0f, level) : -120.0f;
}

// With attack 0.55 a jump from -30 to -10 dB reaches -19 in one call; when the level drops back,
// release 0.11 moves it only to about -20.2. The factors are per call, so this too relies on one
// call per tick.
float MixerView::followEnvelope (int id, float start, float level, float attack, float release)
{
    auto it = levelEnvelope.find (id);
    if (it == levelEnvelope.end())
        it = levelEnvelope.emplace (id, start).first;
    float& e = it->second;
    e += (level - e) * (e < level ? attack : release);
    return e;
}

} // namespace tandel
