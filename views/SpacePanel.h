#pragma once

#include "views/EnginePanel.h"
#include "views/HandRow.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

class TandelAudioProcessor;

namespace tandel
{

/** The room the persona put one processor's track in: the sends to the main reverb, the second
    reverb and the echo and the four room settings as seven hand rows, two choice boxes for the
    song sections where the reverb lands and the width opens, and one sentence that says it.

    Reads, on its 4 Hz timer, the space readout (`copySpaceReadout`, under the readout lock).
    Writes the seven space slots of `handEdits` (a send at or below -119 dB stored as -120)
    and marks the surface as changed; the boxes write the parameters "verbSection" and
    "widthSection" (0, 1 or 2) inside a change gesture, so a host in touch automation records
    them; the boxes are not re-read while the panel is open. Stops once the processor leaves.
    Message thread only. */
class SpacePanel : public EnginePanel, public juce::Timer
{
public:
    explicit SpacePanel (TandelAudioProcessor& processor);
    ~SpacePanel() override;

    static const std::vector<HandRowSpec> table;

    TandelAudioProcessor& processor;
    juce::OwnedArray<HandRow> rows;
    HandRow *reverb = nullptr, *secondReverb = nullptr, *echo = nullptr, *roomSize = nullptr, *roomLength = nullptr,
            *roomTone = nullptr, *preDelay = nullptr;
    juce::ComboBox verbSectionBox, widthSectionBox;
    juce::Label verbSectionCaption, widthSectionCaption;
    juce::Label summary;

    void refresh();
    void layoutBody() override;
    void timerCallback() override;

    /** The sentence for a space readout. */
    static juce::String summaryText (const juce::String& verbType, bool verbOn, const juce::String& verb2Type, bool verb2On,
                                     bool echoOn, float echoMs);

private:
    void bindSectionBox (juce::ComboBox& box, const char* parameterId);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SpacePanel)
};

} // namespace tandel
