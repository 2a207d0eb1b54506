#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The kit's rotary knobs. Both sweep 288 degrees, from arc angle 1.2 pi (about 7 o'clock)
    clockwise to 2.8 pi (about 5 o'clock); a proportion p (clamped to 0..1, NaN as 0) points
    at a0 + p * 1.6 pi. R is half the area's shorter side and the knob is centred in the area;
    an area under 2 pixels, or not finite, draws nothing. Both paint a little beyond their
    area (value glow, groove, drop shadow), never more than 5 pixels.

    Angles: arc angles run clockwise from 12 o'clock (the framework's arcs and pie segments);
    the profiles below are indexed by screen angle, from 3 o'clock towards 6 o'clock; screen
    angle theta is arc angle theta + pi / 2.

    Message thread or any painting thread. */
namespace tandel::look
{

class PlateSet;

/** Brightness (0..255) of knobBare's knurled collar at 72 screen angles, entry i at
    i * 2 pi / 72 (entry 0 at 3 o'clock). */
constexpr float knobCollarRing[72] = {
    62, 61, 58, 54, 48, 43, 40, 37, 36, 37, 40, 45, 51, 57, 59, 57, 51, 45, 40, 38, 36, 32, 27, 23,
    20, 18, 15, 14, 13, 14, 15, 17, 20, 26, 34, 49, 66, 78, 87, 96, 95, 94, 84, 85, 86, 100, 120, 159,
    187, 209, 205, 197, 182, 152, 124, 95, 80, 65, 54, 46, 40, 38, 36, 36, 35, 41, 45, 53, 53, 55, 56, 60
};

/** Signed light of knobBare's brushed cap at the same 72 screen angles (positive lighter). */
constexpr float knobCapSweep[72] = {
    12, 13, 10, 5, -1, -6, -10, -12, -12, -8, -2, 5, 13, 17, 16, 10, 3, -2, -5, -8, -11, -14, -17, -20,
    -22, -22, -21, -19, -17, -14, -9, -5, -1, 4, 8, 11, 13, 13, 10, 7, 3, 0, -3, -6, -7, -6, 0, 11,
    23, 35, 41, 42, 34, 23, 12, 5, 2, -1, -4, -7, -11, -14, -17, -18, -18, -17, -14, -10, -6, 0, 5, 9
};

/** A profile at t, a fraction of the full circle (wrapping; NaN as 0), linear between entries. */
float knobProfile (const float (&profile)[72], float t) noexcept;

/** A knob with a lit value arc in `tint` around a photographed face (a drawn, ticked face
    without the plate) and a pointer at the arc's end. */
void knob (juce::Graphics& g, juce::Rectangle<float> area, float proportion, juce::Colour tint);

/** A heavier hardware knob (drop shadow, knurled collar, brushed cap) whose value shows only
    by its pointer. Everything but the pointer is drawn once per pixel size, position within a
    pixel and display scale and kept (a few dozen sizes at most), so a repaint costs one image
    copy and a line. */
void knobBare (juce::Graphics& g, juce::Rectangle<float> area, float proportion, juce::Colour tint);

//==============================================================================
// The same painters drawing from a given plate set (tests and the kit gallery).
void knob (juce::Graphics&, juce::Rectangle<float> area, float proportion, juce::Colour tint, const PlateSet&);
void knobBare (juce::Graphics&, juce::Rectangle<float> area, float proportion, juce::Colour tint, const PlateSet&);

/** knobBare drawn straight, without its cache: the still layers and the pointer. */
void knobBareUncached (juce::Graphics&, juce::Rectangle<float> area, float proportion, juce::Colour tint, const PlateSet&);

} // namespace tandel::look
