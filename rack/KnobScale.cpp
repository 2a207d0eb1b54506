#include "rack/KnobScale.h"

#include "rack/ipc/ChairText.h"

#include <algorithm>
#include <cmath>

namespace tandel::cal
{
namespace
{
    /** A value text read as a number in one unit per kind: hertz for frequencies, seconds for
        times. False when it holds no number. */
    bool valueIn (const juce::String& text, double& value, bool& frequency, bool& time)
    {
        const auto s = text.toStdString();
        if (! rackipc::numberIn (s, value))
            return false;
        const auto unit = juce::String (rackipc::unitIn (s));
        if (unit.startsWith ("khz"))
            value *= 1000.0, frequency = true;
        else if (unit.startsWith ("hz"))
            frequency = true;
        else if (unit.startsWith ("ms"))
            value *= 0.001, time = true;
        else if (unit == "s" || unit.startsWith ("sec"))
            time = true;
        return true;
    }

    bool namesFrequencyOrTime (const juce::String& name)
    {
        const auto n = name.toLowerCase();
        for (const char* word : { "freq", "hz", "cutoff", "corner", "time", "delay", "decay", "ms" })
            if (n.contains (word))
                return true;
        return false;
    }
}

float KnobScale::valueAt (double position) const
{
    const double p = std::clamp (std::isfinite (position) ? position : 0.0, 0.0, 1.0);
    if (! logarithmic || mappedLog)
        return (float) p;
    const double units = lo * std::pow (hi / lo, p);
    const double value = (units - lo) / (hi - lo);
    return (float) (std::isfinite (value) ? std::clamp (value, 0.0, 1.0) : p);
}

double KnobScale::positionOf (float value) const
{
    const double v = std::clamp (std::isfinite (value) ? (double) value : 0.0, 0.0, 1.0);
    if (! logarithmic || mappedLog)
        return v;
    const double units = std::max (lo, lo + v * (hi - lo));
    return std::clamp (std::log (units / lo) / std::log (hi / lo), 0.0, 1.0);
}

KnobScale scaleOf (const ParamAccess& access, int i)
{
    KnobScale scale;
    if (! access.textAt || ! access.isContinuous || ! access.isContinuous (i))
        return scale;
    bool frequency = false, time = false;
    double lo = 0.0, mid = 0.0, hi = 0.0;
    if (! valueIn (access.textAt (i, 0.0f), lo, frequency, time) || ! valueIn (access.textAt (i, 0.5f), mid, frequency, time)
        || ! valueIn (access.textAt (i, 1.0f), hi, frequency, time))
        return scale;
    if (! (std::isfinite (lo) && std::isfinite (mid) && std::isfinite (hi)))
        return scale;   // a text of 400 digits reads as infinity: no scale to run along
    if (hi < lo)
        std::swap (lo, hi);
    const bool named = access.name && namesFrequencyOrTime (access.name (i));
    // Ends of a millionth of a unit or less, or so far apart that their ratio overflows, are no
    // range a knob runs along: read linearly rather than divide by them.
    if (! (lo >= 1.0e-6 && hi >= 10.0 * lo && std::isfinite (hi / lo) && (frequency || time || named)))
        return scale;
    scale.logarithmic = true;
    scale.lo = lo;
    scale.hi = hi;
    // The middle text sits at the geometric mean when the host already maps logarithmically.
    const double geometric = std::sqrt (lo * hi), arithmetic = 0.5 * (lo + hi);
    scale.mappedLog = mid > 0.0 && std::abs (std::log (mid / geometric)) < std::abs (std::log (mid / arithmetic));
    return scale;
}

} // namespace tandel::cal
