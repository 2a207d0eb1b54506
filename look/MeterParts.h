#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** `look::meter` in its two layers, for a component that keeps what stays still: the well
    (drawn once into a kept layer) and the bar with its glass highlight (drawn over it on every
    paint). `meterWell` then `meterFill` over the same area draw what `meter` draws. Same
    contract as the other painters in look/SurfacePainters.h. */
namespace tandel::look
{

class PlateSet;

/** The meter's sunken well and its glass pane. */
void meterWell (juce::Graphics& g, juce::Rectangle<float> area);
void meterWell (juce::Graphics& g, juce::Rectangle<float> area, const PlateSet& set);

/** The meter's bar (`value` 0..1, clamped; from the bottom when `vertical`, else from the left)
    and the highlight over its top 30 %. */
void meterFill (juce::Graphics& g, juce::Rectangle<float> area, float value, bool vertical);

} // namespace tandel::look
