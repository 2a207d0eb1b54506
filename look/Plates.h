#pragma once

#include "look/PlateTable.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** The kit's embedded image plates: eight PNGs made at build time by look/plates/PlateGen.cpp,
    compiled into the program (table QuorvenAssets) and decoded on first use.

    Painters ask for a plate, test isValid() and otherwise draw their drawn fallback, so every
    surface still draws when a plate is missing or damaged.

    Each plate is decoded (with libpng's simplified reader, see look/PlatePng.h) the first time
    it is asked for and kept until program exit as a software image with its halved copies, so
    a paint waits for at most one plate; warm() decodes them all ahead, e.g. while the program
    starts. Safe from any thread (the mixer room paints on its OpenGL render thread): a plate's
    first decode happens once, under the language's one-time initialisation. */
namespace tandel::look::plates
{

/** The eight plates, in the order of the resource table. */
enum class Which : int
{
    plateChassis = 0,   ///< brushed metal of panels and buttons (brushedMetal)
    recessWell,         ///< sunken well (recess)
    doorInner,          ///< inside of a lit door tile (door, through nineSlice)
    knobFace,           ///< knob face (knob: all of it; knobBare: its cap square)
    glassWell,          ///< glass behind meters (meter, meterWell)
    slotLane,           ///< slot behind a studio lane (laneSlot)
    plateName,          ///< lane name plate (namePlate)
    wellWave            ///< well behind a waveform (waveWell)
};

/** The plate at full size; an invalid image when it could not be decoded, or for a value
    outside Which. */
const juce::Image& get (Which which);

/** Decodes every plate now; how many are valid. */
int warm();

/** Draws `image` into `area` in nine pieces so that its corners keep their proportions: the
    image's corner pieces are a quarter of its shorter side; the area's corners are `corner`
    pixels, at most half the area's shorter side less one, and never negative. Draws nothing
    for an invalid image or an empty or non-finite area. Pieces are laid so that no seam shows
    where they meet inside a device pixel (display scale 1.5): each reaches a little under the
    next, so the image is expected opaque (as the plates are). */
void nineSlice (juce::Graphics& g, const juce::Image& image, juce::Rectangle<float> area, float corner);

} // namespace tandel::look::plates
