#pragma once

#include "look/PaletteWords.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>

/** The kit's named colours and shared drawing constants. Like juce::Colours they are header
    constants: every source file holds its own copy, built before anything in that file runs,
    so a static initialiser of any file reads the real value (juce::Colour has no constexpr
    constructor here; a shared object filled at run time could still be transparent black when
    another file's initialiser reads it). Never changed at run time. */
namespace tandel::look
{

//==============================================================================
const juce::Colour panelDark { argb::panelDark };    ///< popup and tooltip fills, pressed buttons, door frames
const juce::Colour panelMid { argb::panelMid };      ///< panels and buttons; brushedMetal's reference brightness
const juce::Colour recessDark { argb::recessDark };  ///< sunken wells, slider and text-editor backgrounds
const juce::Colour seam { argb::seam };              ///< one-pixel border of popup menus
const juce::Colour gold { argb::gold };              ///< the accent
const juce::Colour mine { argb::mine };              ///< values the user set by hand
const juce::Colour label { argb::label };            ///< caption and readable label text (5.0:1 on panelMid)
const juce::Colour labelDim { argb::labelDim };      ///< disabled and decorative marks only (2.5:1 on panelMid)
const juce::Colour amberLit { argb::amberLit };      ///< lit meter bars
const juce::Colour amberType { argb::amberType };    ///< amber text
const juce::Colour goGreen { argb::goGreen };        ///< green status

/** Alpha of the meter scale's numbers and unit, plain 8.5 px on the meter glass: 0.9 reads
    7.5:1 by its colour and at worst 4.9:1 as rendered on the well (8.5 px stems never cover a
    whole pixel, and the glass has bright streaks). At 0.6 and 0.45 (3.9 and 2.6:1) they were
    unreadable; 0.7 reads 4.9:1 by its colour but about 3.2:1 as rendered. */
constexpr float meterTextAlpha = 0.9f;

//==============================================================================
/** Colours of a drawn waveform, top to bottom within each band. */
struct WaveInk
{
    juce::Colour peakTop, peakMiddle, peakBottom;   ///< the outer band (lowest to highest sample)
    juce::Colour bodyTop, bodyMiddle, bodyBottom;   ///< the inner band (the column's level)
    juce::Colour centreLine;
};

/** The gold ink of a lit lane. */
const WaveInk waveLit { juce::Colour (0xff8a5c18), juce::Colour (0xffc98a2b), juce::Colour (0xff7a4f14),
                        juce::Colour (0xfff6ce7c), juce::Colour (0xffffe0a0), juce::Colour (0xffe8a33d),
                        juce::Colour (0xffe8a33d) };

/** The grey ink of an unlit lane. */
const WaveInk waveGrey { juce::Colour (0xff2b3137), juce::Colour (0xff3e464c), juce::Colour (0xff262c31),
                         juce::Colour (0xff4b545b), juce::Colour (0xff5b646b), juce::Colour (0xff424a50),
                         juce::Colour (0xff6c7175) };

namespace plates
{
/** How a plate covers a rectangle: scaled up until it covers it, centred, its overflow cut. */
const juce::RectanglePlacement cover { juce::RectanglePlacement::centred | juce::RectanglePlacement::fillDestination };
} // namespace plates

//==============================================================================
/** The meter scale's marks in dB from the top, drawn at equal spacing (mark i at i/7 of the
    span), so the scale is piecewise linear in dB between neighbouring marks. */
constexpr float kMeterScaleDb[8] = { 0.0f, -3.0f, -6.0f, -10.0f, -15.0f, -20.0f, -25.0f, -30.0f };

/** Where a level in dB sits on the meter scale, 0 (bottom, -30 dB and below) to 1 (0 dB and
    above). NaN reads as silence (0). Pure; any thread. */
inline float meterScalePos (float levelDb) noexcept
{
    if (std::isnan (levelDb))
        return 0.0f;
    if (levelDb >= 0.0f)
        return 1.0f;
    for (int k = 1; k < 8; ++k)
        if (levelDb >= kMeterScaleDb[k])
            return ((float) (7 - k) + (levelDb - kMeterScaleDb[k]) / (kMeterScaleDb[k - 1] - kMeterScaleDb[k])) / 7.0f;
    return 0.0f;
}

} // namespace tandel::look
