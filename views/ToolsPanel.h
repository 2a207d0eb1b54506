#pragma once

#include "views/EnginePanel.h"
#include "views/HandRow.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

class TandelAudioProcessor;

namespace tandel
{

/** The smaller engines of one processor (warmth, de-esser, gate, bleed gate, level rider,
    clean-up, transient shaper) as eight hand rows, and one line naming the background tools
    that run.

    Reads, on its 6 Hz timer: the tools readout (`copyToolsReadout`: atomics, the bleed gate's
    pair under the readout lock), the de-esser's frequency and the transient amount from
    `getReadout`, and the parameter "cleanAmt". Writes the eight tools slots of `handEdits`
    ("Bleed down" the twentieth, `bleedDown`, which is not saved) and marks the surface as
    changed. Stops once the processor leaves. Message thread only. */
class ToolsPanel : public EnginePanel, public juce::Timer
{
public:
    explicit ToolsPanel (TandelAudioProcessor& processor);
    ~ToolsPanel() override;

    static const std::vector<HandRowSpec> table;

    TandelAudioProcessor& processor;
    juce::OwnedArray<HandRow> rows;
    HandRow *cleanDepth = nullptr, *drumHit = nullptr, *warmth = nullptr, *essTaken = nullptr, *essBand = nullptr,
            *gateDepth = nullptr, *levelRide = nullptr, *bleedDown = nullptr;
    juce::Label alsoRunning;

    void refresh();
    void layoutBody() override;
    void timerCallback() override;

    /** The "Also running" line. */
    static juce::String alsoRunningText (bool cleanupOn, bool transientOn);

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ToolsPanel)
};

} // namespace tandel
