#pragma once

#include "editor/LaterCall.h"
#include "rules/CoachSheet.h"
#include "views/EnginePanel.h"

#include <juce_gui_basics/juce_gui_basics.h>

class TandelAudioProcessor;

namespace tandel
{

/** The coach: one card at a time through the coaching sheet of the editor's own processor, and
    a live coach while a stop or check step is shown. It listens to what the processor now
    measures and says keep going, a little more, stop there or too far, until the user's own
    plug-in has made the move.

    Reads, on its 4 Hz timer: the processor's readout (level, sounding instances, low and top
    shares) and its decided gain reduction (`compTargetGrShown`, an atomic); a reading that is
    no finite number is skipped (no baseline sample, no judgement). Writes the processor's
    `songMap.compStoodDown` / `eqStoodDown` (a tool step hands the job to the user's plug-in;
    hiding the panel gives it back unless the user's plug-in did the job), "coach_knobs_met.json"
    (the knobs explained, merged with what the file already lists) and "coach_taste.json" (how
    far the user went), both read through the bounded reader and replaced through a temporary
    sibling under the file's lock. Stops once the processor leaves. Message thread only. */
class CoachPanel : public EnginePanel, public juce::Timer
{
public:
    CoachPanel (TandelAudioProcessor& processor, const juce::Array<coach::ShelfItem>& shelf);
    ~CoachPanel() override;

    /** Shows position `index` of `order` (clamped); starts the live coach afresh. */
    void showStep (int index);
    /** Every step of the sheet except meaning steps of knobs already met; back to the first. */
    void rebuildOrder();
    /** Adds the knobs the met file lists. */
    void loadMet();
    /** Writes `met`, merged with the file's own list, to the met file. */
    void saveMet() const;
    static juce::File metFile();
    /** Sets move `key` in the taste file to `scale` (0.5..2.0) and `standing`, keeping the rest. */
    void writeTaste (const juce::String& key, double scale, bool standing);
    /** The sentence on the card. */
    juce::String displayText() const;
    /** The scale chosen for `key` while the panel is open (1.0 when none; within 0.5..2.0). */
    double activeScaleFor (const juce::String& key) const;

    TandelAudioProcessor& processor;
    coach::Sheet sheet;
    juce::Array<int> order;
    int current = 0;
    juce::StringArray met;
    look::Button nextButton { "NEXT", true };
    look::Button sameAgainButton { "SAME AGAIN" }, engineersWayButton { "MY WAY", true }, alwaysMyWayButton { "ALWAYS MY WAY" };
    juce::Rectangle<int> card, dotsArea;
    int liveState = 0;        ///< 0 idle, 1 silence, 2 baseline, 3 keep going, 4 a little more, 5 stop there, 6 too far, 7 waiting for a bus, 8 bus seen
    int samples = 0;
    int busBaseline = -1;
    double sumEven = 0.0, sumLow = 0.0, sumTop = 0.0;
    double progress = 0.0;
    juce::NamedValueSet activeScales;
    bool strongerShown = false;
    bool notYet = false;
    juce::String status;
    bool standDownComp = false, standDownEq = false;
    bool keepComp = false, keepEq = false;

    void visibilityChanged() override;
    void paint (juce::Graphics& g) override;
    /** The card's well, kept in the frame's layer while there are steps. */
    void paintStill (juce::Graphics& g) override;
    void layoutBody() override;
    void timerCallback() override;

private:
    const coach::Step* shown() const;
    void goOn();
    void pressNext();
    /** Lets go of a stand-down this panel set and the user's plug-in did not earn. */
    void giveBackStandDowns();
    LaterCall closeLater;     ///< the last step's close, after the click that asked for it

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CoachPanel)
};

} // namespace tandel
