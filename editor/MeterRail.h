#pragma once

#include "processor/PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

/** The narrow meter panel of the track editor: four segment bars, IN (input RMS), OUT (output
    RMS), PK (the peak: input peak on a strip, output peak on the master) and GR (the main
    compressor's reduction), the peak number on top, a white line on OUT where the engineer
    wants the track, and an advice line. Clicking a bar shows what it means; hovering one shows
    the same as a tooltip.

    Reads the processor only on its own 24 Hz timer (its readout, its output level atomics and
    the compressor's reduction meter) and never writes to it. A reading that is not finite
    leaves the smoothed value as it was; one beyond +-120 dB counts as +-120 dB (the gap to a
    reading of 3e38 and back would overflow the float). Message thread only. */
class MeterRail : public juce::Component,
                  public juce::Timer,
                  public juce::SettableTooltipClient
{
public:
    explicit MeterRail (TandelAudioProcessor& p);
    ~MeterRail() override;

    void mouseDown (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;
    juce::String getTooltip() override;
    void timerCallback() override;

    /** The advice sentence shown while no bar is selected. */
    juce::String adviceText() const;

    /** What a bar means: 0 IN, 1 OUT, 2 PK, 3 GR; empty for any other index. */
    static juce::String explanation (int bar);

    /** Fast rise (0.6 of the gap), slow fall (0.1); a non-finite `v` changes nothing. */
    static void smooth (float& x, float v) noexcept;

    TandelAudioProcessor& processor;
    float inDb = -120.0f;       ///< smoothed input RMS, dB
    float outDb = -120.0f;      ///< smoothed output RMS, dB
    float peakDb = -120.0f;     ///< smoothed peak, dB
    float grDb = 0.0f;          ///< smoothed gain reduction, dB, positive = squeezing
    float targetPos = -1.0f;    ///< target line on OUT, 0..1; -1 none
    float targetDb = -999.0f;   ///< the engineer's level for the track, dB; -999 unknown
    bool master = false;        ///< the processor runs as the master bus
    int selected = -1;          ///< the bar chosen by a click, -1 none
    std::array<juce::Rectangle<int>, 4> barRects {};   ///< hit areas, written by every paint

private:
    int barAt (juce::Point<int> p) const noexcept;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MeterRail)
};
