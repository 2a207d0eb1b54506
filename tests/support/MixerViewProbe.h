#pragma once

// The mixer room's private state, for its tests: what a user would see or press is reached
// through these references, so the tests drive the view as it is and read what it decided.

#include "views/MixerView.h"

namespace tandel
{

struct MixerViewProbe
{
    MixerView& view;

    juce::Array<MixerView::Ball> balls() const
    {
        const juce::ScopedLock sl (view.ballLock);
        return view.balls;
    }
    std::vector<std::shared_ptr<TandelHub::Instance>>& instances() { return view.instances; }
    juce::Array<int>& rosterIds() { return view.rosterIds; }
    juce::Array<int>& litIds() { return view.litIds; }
    juce::Array<PluginMicClient::Move>& pendingMoves() { return view.pendingMoves; }
    std::set<int>& selectedIds() { return view.selectedIds; }
    int& grabbedIndex() { return view.grabbedIndex; }
    int& hoverIndex() { return view.hoverIndex; }
    int& openDoorId() { return view.openDoorId; }
    bool& doorChooserOpen() { return view.doorChooserOpen; }
    float& portalScroll() { return view.portalScroll; }
    std::vector<TandelHub::Door>& doors() { return view.doors; }
    juce::Point<float>& ghostPos() { return view.ghostPos; }
    bool& dragMoved() { return view.dragMoved; }

    juce::Label& statusLabel() { return view.statusLabel; }
    look::Button& speakButton() { return view.speakButton; }
    look::Button& applyButton() { return view.applyButton; }
    look::Button& noButton() { return view.noButton; }
    look::Button& backButton() { return view.backButton; }
    look::Button& relistenButton() { return view.relistenButton; }
    juce::ComboBox& keyBox() { return view.keyBox; }
    juce::ComboBox& platformBox() { return view.platformBox; }
    juce::ToggleButton& monoToggle() { return view.monoToggle; }
    juce::ToggleButton& autoSpaceToggle() { return view.autoSpaceToggle; }
    look::Button& wideButton() { return view.wideButton; }
    look::Button& deepButton() { return view.deepButton; }
    look::Button& closeButton() { return view.closeButton; }
    juce::AlertWindow* relistenAlert() { return view.relistenAlert.get(); }
    int viewMode() const { return view.viewMode.load(); }
    /** Forgets the kept sky, so the next paint draws it afresh. */
    void forgetSky() { view.skyImage = {}; }
    int renderMode() const { return view.renderMode.load(); }
};

} // namespace tandel

#include "support/TickHarness.h"

namespace qvtest
{

/** Track processors on a test hub for the room's tests: named tracks, their hub records and
    their parameters set by normalised value. */
class RoomTracks
{
public:
    TandelAudioProcessor& add (const juce::String& name) { return harness.add (name); }

    /** The hub record of the track named `name` (null when none). */
    std::shared_ptr<tandel::TandelHub::Instance> record (const std::string& name)
    {
        for (auto& inst : harness.hub.get().snapshot())
            if (inst->name == name)
                return inst;
        return nullptr;
    }

    static void set (TandelAudioProcessor& p, const char* id, float normalised)
    {
        p.parameters.getParameter (id)->setValueNotifyingHost (normalised);
    }
    static float get (TandelAudioProcessor& p, const char* id) { return p.parameters.getParameter (id)->getValue(); }

    tandel::TandelHub& hub() { return harness.hub.get(); }
    TickHarness harness;
};

} // namespace qvtest

namespace qvtest
{

/** Mouse events handed to the room's handlers as the framework builds them (position in the
    view, modifiers, click count), without a window. */
struct RoomMouse
{
    tandel::MixerView& view;
    juce::Point<float> downAt;

    juce::MouseEvent event (juce::Point<float> p, juce::ModifierKeys mods, int clicks = 1, bool dragged = false) const
    {
        auto source = juce::Desktop::getInstance().getMainMouseSource();
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent (source, p, mods, juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &view, &view,
                                 now, downAt, now, clicks, dragged);
    }

    void press (juce::Point<float> p, juce::ModifierKeys mods = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier))
    {
        downAt = p;
        view.mouseDown (event (p, mods));
    }
    void drag (juce::Point<float> p, juce::ModifierKeys mods = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier))
    {
        view.mouseDrag (event (p, mods, 1, true));
    }
    void release (juce::Point<float> p, juce::ModifierKeys mods = {}) { view.mouseUp (event (p, mods)); }
    void click (juce::Point<float> p, juce::ModifierKeys mods = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier))
    {
        press (p, mods);
        release (p, mods);
    }
    void doubleClick (juce::Point<float> p)
    {
        click (p);
        view.mouseDoubleClick (event (p, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), 2));
    }
    void wheel (juce::Point<float> p, float deltaY)
    {
        juce::MouseWheelDetails d {};
        d.deltaY = deltaY;
        view.mouseWheelMove (event (p, {}), d);
    }
};

} // namespace qvtest
