#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The kit's surface and control painters: a rectangle turned into a piece of hardware.

    Each draws only into the graphics context it is given, keeps no state, and leaves the
    context as it found it except for its colour, fill and font. Metal surfaces first lay
    their image plate (look/Plates.h) and fall back to a drawn gradient without it; both ways
    end with the same edge lines. Corner radii are at most half the shorter side, edge lines
    are drawn only where they have a positive length, an empty or non-finite area draws
    nothing, and non-finite values read as 0 (a door's glow as 1). Message thread or any
    painting thread. */
namespace tandel::look
{

class PlateSet;

/** A brushed metal plate in `tint`: the plate only darkens (a tint darker than panelMid) or
    lightens (lighter) by up to alpha 0.55 / 0.2, never colours it. */
void brushedMetal (juce::Graphics& g, juce::Rectangle<float> area, float cornerRadius, juce::Colour tint);

/** A sunken well. */
void recess (juce::Graphics& g, juce::Rectangle<float> area, float cornerRadius);

/** A groove cut across x0..x1 at row y: a black line at alpha 0.5, a white one at alpha 0.05
    below it. Nothing for an empty span. */
void groove (juce::Graphics& g, int x0, int x1, int y);

/** A machined push button: metal body, highlight and shadow lines, gold rim and caption when
    `primary`; the caption upper-cased, bold 11.5, centred, never with an ellipsis. */
void machinedButtonBody (juce::Graphics& g, juce::Rectangle<float> area, const juce::String& caption,
                         bool primary, bool highlighted, bool down);

/** Draws `text` upper-cased in label colour, plain 10.5, left and vertically centred in the
    top min(area height, height) pixels; returns the area left below it after a gap of up to 3. */
juce::Rectangle<int> labelAbove (juce::Graphics& g, juce::Rectangle<int> area, const juce::String& text, int height);

/** A bar meter in a well: `value` 0..1 (clamped) from the bottom when `vertical`, else from
    the left. */
void meter (juce::Graphics& g, juce::Rectangle<float> area, float value, bool vertical);

/** A tall door tile; `glow` about 1 brightens (above) or darkens (below) a lit door and is
    ignored by an unlit one. */
void door (juce::Graphics& g, juce::Rectangle<float> area, bool lit, float glow);

//==============================================================================
// The same painters drawing from a given plate set (tests and the kit gallery).
void brushedMetal (juce::Graphics&, juce::Rectangle<float> area, float cornerRadius, juce::Colour tint, const PlateSet&);
void recess (juce::Graphics&, juce::Rectangle<float> area, float cornerRadius, const PlateSet&);
void machinedButtonBody (juce::Graphics&, juce::Rectangle<float> area, const juce::String& caption,
                         bool primary, bool highlighted, bool down, const PlateSet&);
void meter (juce::Graphics&, juce::Rectangle<float> area, float value, bool vertical, const PlateSet&);
void door (juce::Graphics&, juce::Rectangle<float> area, bool lit, float glow, const PlateSet&);

} // namespace tandel::look

namespace tandel
{

/** A padlock icon filling `area` in `colour`: closed when `locked`, open (shackle raised, its
    right leg short) otherwise. No plate, no fallback. */
void drawPadlock (juce::Graphics& g, juce::Rectangle<float> area, bool locked, juce::Colour colour);

} // namespace tandel
