/*
 * Turns a list of EQ decisions into one readable line. Each band becomes an item through the
 * number helpers, and describeEq joins the items. describeEqBuilt first keeps only the bands that
 * reached the sound, words them with describeEq, then appends how many were left out.
 */
#include "rules/EqWording.h"

#include <charconv>
#include <cmath>

namespace tandel::rules
{

namespace
{
    /** `v` with one decimal, "C" form ("nan" and "inf" as they are). */
    std::string oneDecimal (double v)
    {
        if (v == 0.0)
            v = 0.0;   // no "-0.0"
        char text[64];
        // to_chars ignores the process locale, so the decimal mark stays a point. A number too
        // long for the buffer, such as 1e100, reads "?".
        const auto r = std::to_chars (text, text + sizeof (text), v, std::chars_format::fixed, 1);
        return r.ec == std::errc() ? std::string (text, r.ptr) : std::string ("?");
    }

    std::string frequencyText (double hz)
    {
        if (! std::isfinite (hz))
            return oneDecimal (hz);
        if (hz >= 1000.0)
            return oneDecimal (hz / 1000.0) + "k";
        // Cut to a whole number (119.9 Hz reads 119); far outside any audio range, as it is.
        if (hz <= -1.0e15)
            return oneDecimal (hz);
        // The returns above leave only finite values between -1e15 and 1000, so this conversion
        // cannot overflow.
        return std::to_string ((long long) hz);
    }

    std::string item (const EqBand& b)
    {
        const auto f = frequencyText (b.freqHz);
        // A negative number brings its own minus, so only zero and above need a sign: 3 reads
        // "+3.0".
        const auto g = (b.gainDb >= 0.0 ? "+" : "") + oneDecimal (b.gainDb);
        std::string text;
        if (b.kind == "hpf")
            text = "high-pass " + f + " Hz";
        else if (b.kind == "air")
            text = "shelf " + g + " dB @ " + f;
        else if (b.kind == "low")
            text = "low shelf " + g + " dB @ " + f;
        else if (b.kind == "pultec")
            text = "pultec low trick @ " + f;
        else
            text = g + " dB @ " + f;
        if (! b.explanation.empty())
            text += " || " + b.explanation;
        return text;
    }
} // namespace

std::string describeEq (const std::vector<EqBand>& bands)
{
    if (bands.empty())
        return "flat (no EQ moves)";
    std::string text;
    for (size_t i = 0; i < bands.size(); ++i)
        text += (i == 0 ? "" : "  \xC2\xB7  ") + item (bands[i]);
    return text;
}

std::string describeEqBuilt (const std::vector<EqBand>& bands, const std::vector<char>& built)
{
    std::vector<EqBand> reached;
    size_t missed = 0;
    for (size_t i = 0; i < bands.size(); ++i)
    {
        if (i < built.size() && built[i] != 0)
            reached.push_back (bands[i]);
        else
            ++missed;
    }
    // When no band was reached this gives the flat wording, and the count of lost moves still
    // follows it.
    auto text = describeEq (reached);
    if (missed > 0)
        text += "   (" + std::to_string (missed) + " more move" + (missed == 1 ? " was" : "s were")
                + " decided but did NOT reach the sound - the EQ holds eleven bands)";
    return text;
}

} // namespace tandel::rules
