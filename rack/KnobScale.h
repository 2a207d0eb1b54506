#pragma once

#include "rack/ParamAccess.h"

namespace tandel::cal
{

/** Where a guest knob sits along its own scale: searches run over positions 0..1 of the whole
    range in the knob's own units, evenly in their logarithm for frequencies and times (a
    20..20000 Hz knob that the host maps linearly puts 1 kHz at 5 % of its normalised range, and
    anything under 420 Hz below 2 %).

    A knob is logarithmic when its value texts at both ends read numbers of at least a millionth
    of a unit, at least ten apart (and not so far that their ratio overflows), and its unit (in the texts) or its name says frequency or time. Whether the normalised
    value already runs logarithmically is read from the text in the middle. Any other knob, and
    any guest without value texts, is linear: position = normalised value. Plain value; message
    thread, like the accessors it reads. */
struct KnobScale
{
    bool logarithmic = false;   ///< positions run evenly in the logarithm of the knob's units
    bool mappedLog = false;     ///< the normalised value itself already runs so
    double lo = 0.0, hi = 1.0;  ///< the knob's ends in its own units, when logarithmic

    /** The normalised value at `position` (0..1 along the scale, clamped). */
    float valueAt (double position) const;

    /** The position (0..1) of a normalised value. */
    double positionOf (float value) const;
};

/** The scale of parameter `i`, read from `access.textAt` (linear without it). */
KnobScale scaleOf (const ParamAccess& access, int i);

} // namespace tandel::cal
