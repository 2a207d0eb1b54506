#include "rack/ipc/ChairText.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

namespace tandel::rackipc
{

namespace
{
    bool isNumberChar (char c)
    {
        return (c >= '0' && c <= '9') || c == '.' || c == '+' || c == '-';
    }

    constexpr int kMaxProbes = 24;
    constexpr double kSpanShare = 0.02;   ///< a reading within 2 % of the knob's span counts as found

    /** A display text's number in its unit's base ("1.2 kHz" -> 1200 in hz, "35 ms" -> 0.035 in
        s, "1.1k" -> 1100 with no unit), so that a knob whose display switches units part way
        ("999 Hz", "1.00 kHz") reads as one scale. Only k, M, m and u/µ in front of hz and s
        count as prefixes (with "dB", "dBFS", "%" or words the unit stays as it is); a bare
        "k" scales whatever unit the knob has. */
    struct Reading
    {
        double value = 0.0;
        std::string base;   ///< lower-cased unit without its prefix
    };

    /** The unit as written, case kept (unitIn's rule otherwise). */
    std::string rawUnitIn (const std::string& text)
    {
        std::string unit;
        bool afterNumber = false;
        for (const char c : text)
        {
            if (isNumberChar (c))
                afterNumber = true;
            else if (afterNumber && std::isspace (static_cast<unsigned char> (c)) == 0)
                unit += c;
        }
        return unit;
    }

    std::string lower (std::string text)
    {
        for (auto& c : text)
            c = (char) std::tolower (static_cast<unsigned char> (c));
        return text;
    }

    bool readingIn (const std::string& text, Reading& reading)
    {
        double number = 0.0;
        if (! numberIn (text, number))
            return false;

        const std::string raw = rawUnitIn (text);
        double factor = 1.0;
        std::string base = lower (raw);

        std::string rest;
        double prefix = 0.0;
        if (raw.rfind ("\xc2\xb5", 0) == 0 || raw.rfind ("\xce\xbc", 0) == 0)   // µ (micro sign or Greek mu)
            prefix = 1e-6, rest = lower (raw.substr (2));
        else if (! raw.empty())
        {
            switch (raw[0])
            {
                case 'k': case 'K': prefix = 1e3; break;
                case 'M':           prefix = 1e6; break;
                case 'm':           prefix = 1e-3; break;
                case 'u':           prefix = 1e-6; break;
                default:            break;
            }
            rest = lower (raw.substr (1));
        }
        if (prefix != 0.0 && (rest == "hz" || rest == "s" || rest == "sec" || (rest.empty() && prefix == 1e3)))
        {
            factor = prefix;
            base = rest;
        }

        reading.value = number * factor;
        reading.base = base;
        return std::isfinite (reading.value);
    }
}

bool numberIn (const std::string& text, double& number)
{
    std::string taken;
    bool begun = false;
    bool sawDigit = false;

    for (const char c : text)
    {
        if ((c >= '0' && c <= '9') || c == '.')
        {
            taken += c;
            begun = true;
            sawDigit = sawDigit || c != '.';
        }
        else if (begun)
        {
            break;
        }
        else if (c == '-' || c == '+')
        {
            taken += c;
        }
    }

    if (! sawDigit)
        return false;

    const char* start = taken.c_str();
    char* end = nullptr;
    const double value = std::strtod (start, &end);
    if (end == start || ! std::isfinite (value))
        return false;
    number = value;
    return true;
}

std::string unitIn (const std::string& text)
{
    return lower (rawUnitIn (text));
}

FoundValue findKnobValue (const std::string& request, const std::function<std::string (float)>& textAt)
{
    FoundValue result;

    Reading wanted;
    if (! readingIn (request, wanted))
    {
        result.message = "the value asked for has no number in it";
        return result;
    }
    const std::string wantedUnit = unitIn (request);

    const std::string lowText = textAt (0.0f);
    const std::string highText = textAt (1.0f);
    if (lowText == highText)
    {
        result.message = "this plugin will not say what its knob reads";
        return result;
    }

    Reading lowReading, highReading;
    if (! readingIn (lowText, lowReading) || ! readingIn (highText, highReading))
    {
        result.message = "this knob does not show numbers";
        return result;
    }
    const double low = lowReading.value, high = highReading.value;

    // Units are compared without their prefixes ("hz" and "khz" are one unit); a unit that
    // merely begins the other ("db" and "dbfs") is the same unit too.
    const std::string knobUnit = unitIn (highText);
    const std::string& knobBase = highReading.base;
    const std::string& wantedBase = wanted.base;
    if (! knobBase.empty() && ! wantedBase.empty()
        && knobBase.rfind (wantedBase, 0) != 0 && wantedBase.rfind (knobBase, 0) != 0)
    {
        result.message = "this knob reads in " + knobUnit + ", not " + wantedUnit;
        return result;
    }

    // Readings within a millionth of the span (or 1e-6) of an end count as inside.
    const double slack = std::max (1e-6, std::abs (high - low) * 1e-6);
    if (wanted.value < std::min (low, high) - slack || wanted.value > std::max (low, high) + slack)
    {
        result.message = "that value is outside this knob, which runs " + lowText + " to " + highText;
        return result;
    }

    const bool rises = high >= low;
    double a = 0.0, b = 1.0;
    double bestError = 1e18;
    float bestValue = 0.0f;
    std::string bestText;

    for (int probe = 0; probe < kMaxProbes; ++probe)
    {
        const float v = (float) ((a + b) * 0.5);
        const std::string reading = textAt (v);
        Reading probed;
        if (! readingIn (reading, probed))
        {
            result.message = "this knob stops showing numbers partway";
            return result;
        }
        const double readingNumber = probed.value;

        const double error = std::abs (readingNumber - wanted.value);
        if (error < bestError)
        {
            bestError = error;
            bestValue = v;
            bestText = reading;
        }
        if (error <= 1e-9)
            break;

        if ((rises && readingNumber < wanted.value) || (! rises && readingNumber > wanted.value))
            a = v;
        else
            b = v;
    }

    // The span is the knob's range whichever way it runs: a knob that falls from 0 to 1
    // still spans |high - low|.
    const double span = std::max (std::abs (high - low), 1e-9);
    if (bestError > span * kSpanShare)
    {
        result.message = "the closest this knob gets is " + bestText;
        return result;
    }

    result.found = true;
    result.value = bestValue;
    result.text = bestText;
    return result;
}

} // namespace tandel::rackipc
