#pragma once

#include "views/EnginePanel.h"
#include "views/HandRow.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

class TandelAudioProcessor;

namespace tandel
{

/** What the persona set on one processor's main compressor (threshold, ratio, attack, release,
    parallel mix) as five hand rows, and what it is doing now as a gain-reduction meter.

    Reads, on its 15 Hz timer: `shownComp` under the decision lock (copied and released at
    once) and the compressor's gain reduction (`mainCompGainReductionDb`, an atomic). Writes the
    five compressor slots of `handEdits` (a drag holds, a double-click or "IXO'S VERSION" gives
    back) and marks the surface as changed. A value that is not finite reads "--" and leaves
    its slider and the meter (0) alone. Stops once the processor leaves. Message thread only. */
class CompPanel : public EnginePanel, public juce::Timer
{
public:
    explicit CompPanel (TandelAudioProcessor& processor);
    ~CompPanel() override;

    /** The rows: caption, range, unit, decimals, slot. */
    static const std::vector<HandRowSpec> table;

    TandelAudioProcessor& processor;
    juce::OwnedArray<HandRow> rows;
    HandRow *threshold = nullptr, *ratio = nullptr, *attack = nullptr, *release = nullptr, *parallel = nullptr;
    juce::Rectangle<int> meterArea, captionArea;
    float reductionDb = 0.0f;
    bool compOn = false;

    void refresh();
    void paint (juce::Graphics& g) override;
    /** The meter's caption and well (the kept layer's part of this panel). */
    void paintStill (juce::Graphics& g) override;
    void layoutBody() override;
    void timerCallback() override;

    /** Where the meter's text goes for a fraction of `fraction` (0..1) of `meter`: inside the
        fill (true, x = e - 78) near a full meter, else right of it (x = e + 8); e is the fill's
        end. The box is 84 px wide (the Part's 72 cut "compressor off" in the kit's bold 12). */
    static juce::Rectangle<float> meterTextBox (juce::Rectangle<float> meter, float fraction, bool& inside);
    static constexpr float meterTextWidth = 84.0f;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CompPanel)
};

} // namespace tandel
