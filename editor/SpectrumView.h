#pragma once

#include "processor/PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

/** The wide animated panel of the track editor's meter band: 96 columns whose heights follow
    the track's input level and its balance of low and top end, with flicker, a slow gold wave
    and gold sparks rising from the tall columns while the track plays. A picture of the sound,
    not a frequency analysis.

    Reads the processor's readout on its own 30 Hz timer; writes nothing. A reading that is not
    finite leaves the columns as they stand. Message thread only. */
class SpectrumView : public juce::Component,
                     public juce::Timer
{
public:
    /** One spark: centre in view pixels, vertical speed in pixels per tick (negative rises),
        life from 1 down to 0, diameter in pixels. */
    struct Dust
    {
        float x = 0, y = 0, vy = 0, life = 1, size = 2;
    };

    static constexpr int kColumns = 96;
    static constexpr size_t kMaxSparks = 160;

    explicit SpectrumView (TandelAudioProcessor& p);
    ~SpectrumView() override;

    void paint (juce::Graphics& g) override;
    void timerCallback() override;

    /** One animation step from an input RMS level (dB) and the low and top shares (0..1). */
    void step (float inRmsDb, float lowShare, float topShare);

    TandelAudioProcessor& processor;
    std::vector<float> bins = std::vector<float> ((size_t) kColumns, 0.06f);   ///< 0.04..0.95 of the height
    std::vector<Dust> sparks;          ///< oldest first, at most kMaxSparks
    juce::Random random { 24301 };
    float phase = 0.0f;                ///< +0.05 per tick

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SpectrumView)
};
