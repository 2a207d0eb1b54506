#pragma once

#include "look/Button.h"
#include "views/StillLayer.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>
#include <memory>

class TandelAudioProcessor;

namespace tandel
{

/** The frame of every pop-up panel that shows one engine of one processor: a brushed-metal
    plate, one title line (name, owner, subtitle), a close button "X", the give-back button
    "IXO'S VERSION" and an owner chip that switches between a track and the master. `resized`
    lays the three buttons out along the title bar and hands the rest (`body`) to the subclass's
    `layoutBody`; subclasses never override `resized`.

    Reads nothing of a processor itself. A subclass that shows a processor calls `watch` once
    with it; from then on `processorGone` tells whether the processor has begun to leave (its
    liveness flag), and the first time it has, posts `onClose` once (the panel may be gone by
    then: the call is dropped). A subclass asks `processorGone` before every read or write of
    the processor: a panel can outlive what it shows (the studio removes a track, a host the
    master the chip switched to).

    Closing is deleting: the close button calls a copy of `onClose` and touches nothing of the
    panel afterwards, so the opener may delete the panel inside it. Message thread only. */
class EnginePanel : public juce::Component
{
public:
    /** Splits `titleText` at its first "-": the trimmed part before it, upper-cased, is the
        title and the trimmed rest the subtitle; with no dash, or nothing before it, the whole
        trimmed text upper-cased is the title and there is no subtitle. */
    explicit EnginePanel (const juce::String& titleText);
    ~EnginePanel() override;

    //==============================================================================
    std::function<void()> onClose;               ///< the close button; set by the opener
    /** The owner chip, with the negation of `ownerIsMaster` (true: show the master). The chip
        shows only while this is set when the panel is laid out. */
    std::function<void (bool)> onOwnerSwitch;
    juce::Rectangle<int> body;                   ///< below the title bar; set by `resized`
    look::Button giveBackButton { "IXO'S VERSION", true };   ///< its click is the subclass's
    int dividerY = -1;                           ///< y of a second groove; -1 draws none
    juce::String title, subtitle, owner;
    bool ownerIsMaster = false;
    juce::Rectangle<int> titleArea;              ///< where `paint` draws the title line
    look::Button closeButton { "X", false };
    look::Button ownerChip { "MASTER", false };

    /** `owner` = `name` trimmed and upper-cased; the chip offers the other strip ("TRACK" on a
        master, else "MASTER"); repaints. */
    void setOwner (const juce::String& name, bool isMaster);

    void paint (juce::Graphics& g) override;
    void resized() override final;

    /** Lays out `body`; called last by `resized`. The frame's own does nothing. */
    virtual void layoutBody() {}

    /** Draws what of the subclass stays the same from one repaint to the next (wells, fixed
        captions) over the plate, into the frame's kept layer: called only when that layer is
        drawn again (a new size or scale, or after `stillChanged`). The frame's own draws
        nothing. */
    virtual void paintStill (juce::Graphics&) {}

    /** The subclass's still content changed: the next paint draws the kept layer again. */
    void stillChanged();

    //==============================================================================
    /** Keeps `processor`'s liveness flag (call once, in the subclass's constructor). */
    void watch (TandelAudioProcessor& processor);

    /** True once the watched processor has begun to leave (or none was watched). The first
        call that finds it so posts `onClose` once. */
    bool processorGone();

    /** `setOwner (engineOwnerName (processor), its "mode" above 0.5)`, while it is there. */
    void showOwnerOf (TandelAudioProcessor& processor);

    /** For the subclass's timer: true when it should refresh; once the processor has left,
        stops `timer` and returns false. */
    bool keepTicking (juce::Timer& timer);

private:
    std::shared_ptr<const std::atomic<bool>> alive;
    bool closePosted = false;
    StillLayer frameLayer;                       ///< the plate and the subclass's still content

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EnginePanel)
};

/** The owner caption of a processor: "MASTER" on a master strip ("mode" above 0.5), else its
    instrument with every "_" a blank, upper-cased, or "THIS TRACK" while none is known (empty
    or "unknown"). Message thread. */
juce::String engineOwnerName (TandelAudioProcessor& processor);

} // namespace tandel
