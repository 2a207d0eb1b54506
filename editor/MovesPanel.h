#pragma once

#include "views/EnginePanel.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>
#include <memory>
#include <utility>

class TandelAudioProcessor;

namespace tandel
{

/** One named move: a plain-language dial or switch bound to one parameter. */
struct MoveRow
{
    juce::String section;      ///< heading the move is listed under
    juce::String label;        ///< the move's name shown under its control
    juce::String paramId;      ///< the parameter the control writes
    bool isSwitch = false;     ///< true: on/off switch; false: a dial
    juce::String hint;         ///< what turning it up does, in words
    juce::String switchId;     ///< the tool's switch turned on when the dial goes up; empty when none
};

/** The control of one move. A dial is dragged (140 px upwards cover the parameter's whole
    range) and double-clicked to hand it back to the engineer; a switch is clicked.

    Writes its parameter through the framework's gesture calls (a host records the user's
    automation) and, on a dial turned up, the tool's switch; claims and releases the dial's
    hand flag. Every read or write first checks the processor's liveness flag: once the
    processor has begun to leave the cell reads and writes nothing. Message thread only. */
class MoveCell : public juce::Component, public juce::SettableTooltipClient
{
public:
    MoveCell (TandelAudioProcessor& processor, MoveRow row);

    /** Called after every write (`moved` true) and hand-back (`moved` false); set by the panel. */
    std::function<void (double value, bool moved)> onWrite;
    TandelAudioProcessor& processor;
    const MoveRow row;
    juce::String switchedOn;   ///< the switch id the last write turned on, empty otherwise
    juce::NormalisableRange<float> range { 0.0f, 200.0f, 0.0f, 1.0f };
    float value = 0.0f;        ///< the parameter's value in its own units
    double dragStart = 0.0;
    bool lit = false;          ///< a switch that is on, or a dial the hand holds

    /** Clamps `v` into the range, turns the tool's switch on when `moved` raises a dial, writes
        the parameter inside a gesture, refreshes, then tells `onWrite`. */
    void write (double v, bool moved);
    /** Reads the value and the lit state again and repaints. */
    void refresh();
    /** False once the processor has begun to leave. */
    bool processorThere() const noexcept { return alive != nullptr && alive->load(); }

    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseDoubleClick (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;

private:
    juce::RangedAudioParameter* parameter (const juce::String& id) const;
    std::shared_ptr<const std::atomic<bool>> alive;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MoveCell)
};

/** The moves panel: the named moves of one processor's track as dials and switches under
    section headings, and the persona's sentence about the last move with the two before it.

    Reads each cell's parameter and hand flag on its 6 Hz timer and `whyQuiet` after a move;
    writes parameters and hand flags through its cells. Stops, and posts its close, once the
    processor has begun to leave (EnginePanel's liveness watch). Message thread only. */
class MovesPanel : public EnginePanel, public juce::Timer
{
public:
    MovesPanel (TandelAudioProcessor& processor, const juce::Array<MoveRow>& rows);
    ~MovesPanel() override;

    /** Shows `text` as the last sentence; the one it replaces moves into "earlier" (two kept).
        The same sentence twice in a row changes nothing. */
    void say (const juce::String& text);
    /** Says what the move `cell` just made to `value` did. */
    void sayMove (MoveCell* cell, double value);

    TandelAudioProcessor& processor;
    juce::OwnedArray<MoveCell> cells;
    juce::Array<std::pair<juce::String, juce::Rectangle<int>>> headers;
    juce::Rectangle<int> tagArea;
    juce::Label saidLabel, earlierLabel;
    juce::String lastSaid;
    juce::StringArray earlier;     ///< at most 2, newest first

    void paint (juce::Graphics& g) override;
    void layoutBody() override;
    void timerCallback() override;

    /** The rows' height for a body `bodyHeight` high with `sections` headings and `rows` rows
        of cells: what is left under the headings and the bottom strip, shared, kept within
        56..84. */
    static int rowHeightFor (int bodyHeight, int sections, int rows);

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MovesPanel)
};

} // namespace tandel
