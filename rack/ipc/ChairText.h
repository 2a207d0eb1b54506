#pragma once

#include <functional>
#include <string>

/** Reading numbers and units out of a guest knob's display texts, and finding the knob
    position whose display reads a wanted value (the chair's "find value" command). Pure
    functions: the rack host calls them on its message thread with the guest's own text
    function; tests call them with made-up knobs. */
namespace tandel::rackipc
{

/** True when `text` holds a number, returned in `number`. Scans from the start: digits and
    "." are taken and mark that the number has begun; "+" or "-" is taken before the number
    begins and ends the scan after; any other character is skipped before the number begins
    and ends the scan after. The taken characters are read as a decimal number. */
bool numberIn (const std::string& text, double& number);

/** The unit word of a display text: every character after the first digit, "+", "-" or "."
    that is none of those and not white space, joined and lower-cased ("-12.5 dB" -> "db",
    "1.2 kHz" -> "khz", "40%" -> "%"). */
std::string unitIn (const std::string& text);

/** Outcome of a search: `found` with the normalised `value` and the knob's `text` there, or
    not found with a sentence in `message`. */
struct FoundValue
{
    bool found = false;
    float value = 0.0f;
    std::string text;
    std::string message;
};

/** Finds the normalised value (0..1) at which `textAt` reads the number in `request`, by
    bisection over at most 24 probes; succeeds when the closest reading is within 2 % of the
    knob's span. `textAt` gives the knob's display text at a normalised value. Numbers are
    compared in their unit's base: the prefixes k, M, m and u/µ of hz and s scale them ("1.1
    kHz" is 1100 Hz, "35 ms" is 0.035 s, a bare "1.1k" is 1100 of the knob's unit), so a request
    in either unit and a knob whose display changes units part way ("999 Hz", "1.00 kHz")
    are understood; a request without a unit is in the knob's base unit. */
FoundValue findKnobValue (const std::string& request, const std::function<std::string (float)>& textAt);

} // namespace tandel::rackipc
