#pragma once

#include "look/Palette.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

/** The studio's tape-machine surfaces: the slot behind a lane, the lane's name plate, the well
    behind a waveform, the waveform itself and the stereo master meter.

    Like the surface painters (look/SurfacePainters.h) they keep no state, draw only into the
    given context, lay their plate where available and fall back to a drawn gradient without
    it; an empty or non-finite area draws nothing, and non-finite values read as 0. Only
    namePlate paints outside its area (its shadow, 3 pixels left and right, 7 below). Message
    thread or any painting thread. */
namespace tandel::look
{

class PlateSet;

/** The slot behind a lane. */
void laneSlot (juce::Graphics& g, juce::Rectangle<float> area, float cornerRadius);

/** A lane's name plate, with a soft shadow under it. */
void namePlate (juce::Graphics& g, juce::Rectangle<float> area, float cornerRadius);

/** The dark well behind a waveform. */
void waveWell (juce::Graphics& g, juce::Rectangle<float> area, float cornerRadius);

/** A waveform around the area's horizontal centre line: column j (of the shortest vector's
    length) from x + j * columnStep, `columnWidth` wide, its peak band from peakLow to peakHigh
    and its body from bodyLow to bodyHigh (fractions -1..1 of the half height, clamped; NaN as
    0), in `ink` at `alpha`, columns past the right edge left out. Nothing at all for fewer than
    two columns or an area under 2 x 2; only the centre line for a column width of 0 or less,
    or a step that is not a positive number. */
void waveRibbon (juce::Graphics& g, juce::Rectangle<float> area, const std::vector<float>& peakLow,
                 const std::vector<float>& peakHigh, const std::vector<float>& bodyLow, const std::vector<float>& bodyHigh,
                 const WaveInk& ink, float alpha, float columnStep, float columnWidth);

/** The stereo master meter with its dB scale: levels and peaks are positions 0..1 on the scale
    (see meterScalePos). A peak of 0.01 or less shows no peak bar. A well shorter than its
    scale needs (about 27 pixels) shows no scale and no bars. */
void meterWell (juce::Graphics& g, juce::Rectangle<float> area, float levelLeft, float levelRight, float peakLeft,
                float peakRight);

//==============================================================================
// The same painters drawing from a given plate set (tests and the kit gallery).
void laneSlot (juce::Graphics&, juce::Rectangle<float> area, float cornerRadius, const PlateSet&);
void namePlate (juce::Graphics&, juce::Rectangle<float> area, float cornerRadius, const PlateSet&);
void waveWell (juce::Graphics&, juce::Rectangle<float> area, float cornerRadius, const PlateSet&);
void meterWell (juce::Graphics&, juce::Rectangle<float> area, float levelLeft, float levelRight, float peakLeft,
                float peakRight, const PlateSet&);

} // namespace tandel::look
