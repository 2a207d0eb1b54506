#pragma once

#include "hub/TandelHub.h"
#include "views/StillLayer.h"

#include <optional>

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

namespace tandel
{

/** The panel in which the user talks to the persona on one track and watches the song's room:
    a dimmed layer over the whole editor with a plate holding the title, the room (every heard
    track of the hub as an orb, the focus track with a short trail), the microphone button, a
    status line, the words understood ("WHAT YOU SAID") and the reply ("IXO SAYS"), and Close
    and Sound buttons.

    It knows nothing of recording, the language model or settings: the editor gives it five
    hooks, and the editor's reply sink writes into its reply box while it is shown.

    Reads the hub's roster (a copy taken on each 12 Hz tick while visible, released when
    hidden) and, through each instance's `params` pointer loaded at each use (never kept across
    message-loop turns), "trimPan", "trimVerb", "outTrim" and "mute". A level that is no number
    counts as -120 dB. Message thread only. */
class IxoOverlay : public juce::Component,
                   private juce::Timer
{
public:
    /** 0 idle, 1 listening, 2 thinking, 3 done. */
    enum State
    {
        idle = 0,
        listening = 1,
        thinking = 2,
        done = 3
    };

    IxoOverlay();
    ~IxoOverlay() override;

    //==============================================================================
    // The hooks the editor sets; an empty one is a feature that is off.
    std::function<void()> onClose;
    std::function<void (const juce::String&)> onText;
    std::function<bool()> micAvailable;
    std::function<void (bool start, std::function<void (bool ok, juce::String text)> callback)> onMic;
    std::function<void (bool on)> onSound;

    //==============================================================================
    void setState (State s);
    State getState() const noexcept { return state; }

    /** The mic button: stop and transcribe in state 1, otherwise start listening. */
    void onSpeakPressed();
    /** The transcription came back. */
    void handleResult (bool ok, const juce::String& text);
    /** Close and the cross: stop listening (without acting on it), then the close hook. */
    void closePressed();
    /** The sound button: flip the flag, caption and lit look, tell the sound hook. */
    void soundPressed();

    /** The sound flag, its caption and lit look, without telling the hook. */
    void setSoundFlag (bool on);
    bool soundFlag() const noexcept { return soundOn; }

    /** Replaces the reply box's text (no notification). */
    void setReplyText (const juce::String& text);
    /** Empties both boxes and the trail (the editor's show). */
    void clearTexts();

    /** The editor's Pro view (its refresh sets it). */
    bool proView = false;

    //==============================================================================
    /** Where an instance sits in the room, both 0..1: x from "trimPan" (0.5 without that
        parameter; the hub pan without a tree), y = 1 - "trimVerb" (0 without). */
    static juce::Point<float> orbPosition (const TandelHub::Instance& instance);

    /** The room shows the instance: not the master, not a bus, published level above -119 dB. */
    static bool shown (const TandelHub::Instance& instance);

    /** The focus among `roster`: the loudest live vocal, else the loudest of all (levels above
        -200 dB, earlier wins a tie); -1 for none. */
    static int focusOf (const std::vector<std::shared_ptr<TandelHub::Instance>>& roster);

    /** The pixel centre of a room position inside the orbs' field of `room`. */
    static juce::Point<float> orbCentre (juce::Rectangle<float> room, juce::Point<float> position);

    /** The layout `resized` computes for a W x H overlay. */
    struct Layout
    {
        juce::Rectangle<int> plate, cross, title, room, mic, status, saidHeader, said, saidBox,
                             replyHeader, reply, replyBox, close, sound;
    };
    static Layout layoutFor (int width, int height);

    //==============================================================================
    void paint (juce::Graphics& g) override;
    void resized() override;
    void visibilityChanged() override;

    /** The microphone button. */
    class MicButton : public juce::Button
    {
    public:
        MicButton();
        bool listeningLook = false;
        void paintButton (juce::Graphics& g, bool highlighted, bool down) override;
    };

    //==============================================================================
    // Children (read by tests).
    juce::Label titleLabel, statusLabel, saidHeader, replyHeader;
    juce::TextEditor saidBox, replyBox;
    MicButton micButton;
    juce::TextButton closeButton { "Close" }, crossButton { "X" }, soundButton { "Sound On" };

    /** The focus instance id (-1 none) and its trail in room coordinates (at most 16 points). */
    int focusId = -1;
    std::vector<juce::Point<float>> trail;
    /** The roster copy of the last tick. */
    std::vector<std::shared_ptr<TandelHub::Instance>> roster;

    /** One tick of the room (12 per second while visible). */
    void timerCallback() override;

    static constexpr int kTrailPoints = 16;

private:
    /** The trail, the orbs and the room's caption over the kept floor. */
    void paintRoom (juce::Graphics& g, juce::Rectangle<float> area);
    /** The backdrop, plate, title, the room's well and floor, the text wells and the groove. */
    void paintStill (juce::Graphics& g);
    /** The room's dark well inside its recess, which the orbs are clipped to. */
    static juce::Path roomWell (juce::Rectangle<float> area);
    bool micUsable() const;

    State state = idle;
    bool soundOn = true;
    Layout layout;
    StillLayer still;      ///< `paintStill`'s drawing, kept per size and scale

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (IxoOverlay)
};

} // namespace tandel
