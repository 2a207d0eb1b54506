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
    std::string unit;
    bool afterNumber = false;
    for (const char c : text)
    {
        if (isNumberChar (c))
        {
            afterNumber = true;
            continue;
        }
        if (afterNumber && std::isspace (static_cast<unsigned char> (c)) == 0)
            unit += (char) std::tolower (static_cast<unsigned char> (c));
    }
    return unit;
}

FoundValue findKnobValue (const std::string& request, const std::function<std::string (float)>& textAt)
{
    FoundValue result;

    double wanted = 0.0;
    if (! numberIn (request, wanted))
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

    double low = 0.0, high = 0.0;
    if (! numberIn (lowText, low) || ! numberIn (highText, high))
    {
        result.message = "this knob does not show numbers";
        return result;
    }

    const std::string knobUnit = unitIn (highText);
    if (! knobUnit.empty() && ! wantedUnit.empty()
        && knobUnit.rfind (wantedUnit, 0) != 0 && wantedUnit.rfind (knobUnit, 0) != 0)
    {
        result.message = "this knob reads in " + knobUnit + ", not " + wantedUnit;
        return result;
    }

    if (wanted < std::min (low, high) - 1e-6 || wanted > std::max (low, high) + 1e-6)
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
        double readingNumber = 0.0;
        if (! numberIn (reading, readingNumber))
        {
            result.message = "this knob stops showing numbers partway";
            return result;
        }

        const double error = std::abs (readingNumber - wanted);
        if (error < bestError)
        {
            bestError = error;
            bestValue = v;
            bestText = reading;
        }
        if (error <= 1e-9)
            break;

        if ((rises && readingNumber < wanted) || (! rises && readingNumber > wanted))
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
