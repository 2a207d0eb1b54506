#include "rules/PanRules.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace tandel::rules
{

namespace
{
    using Json = Rulebook::Json;

    // Backing-vocal magnitudes per pair when the book gives none.
    constexpr std::array<double, 4> kDefaultBvTiers { 0.45, 0.75, 0.9, 1.0 };
    constexpr double kDefaultNamedSideMagnitude = 0.6;

    // ASCII only: bytes of UTF-8 sequences (and NUL) are neither letters nor digits, so they
    // act as separators and never change case.
    bool isAsciiDigit (char c) { return c >= '0' && c <= '9'; }
    bool isAsciiLetter (char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
    bool isAsciiAlnum (char c) { return isAsciiDigit (c) || isAsciiLetter (c); }

    std::string asciiLower (std::string s)
    {
        for (auto& c : s)
            if (c >= 'A' && c <= 'Z')
                c = (char) (c - 'A' + 'a');
        return s;
    }

    /** -1 for a trailing "l"/"left", +1 for "r"/"right", 0 otherwise. Trailing separators and
        digits are peeled off first, again and again ("guitar l 02" -> "guitar l"). */
    int sideWordSign (const std::string& lname)
    {
        auto end = lname.size();
        for (;;)
        {
            const auto before = end;
            while (end > 0 && ! isAsciiAlnum (lname[end - 1]))
                --end;
            while (end > 0 && isAsciiDigit (lname[end - 1]))
                --end;
            if (end == before)
                break;
        }

        auto start = end;
        while (start > 0 && isAsciiAlnum (lname[start - 1]))
            --start;

        const auto word = lname.substr (start, end - start);
        if (word == "l" || word == "left")
            return -1;
        if (word == "r" || word == "right")
            return 1;
        return 0;
    }

    /** A member of the stereo section, noted in the book-read trace like every setting read. */
    const Json* stereoMember (const Json& stereo, const std::string& key)
    {
        rb::seen::note (key);
        return rb::detail::member (stereo, key);
    }

    /** Magnitudes above 1 are percentages. */
    double magnitudeFromBook (double v) { return v > 1.0 ? v / 100.0 : v; }

    /** Positions beyond ±1 are percentages, and a pan never leaves -1..+1. */
    double positionFromBook (double v)
    {
        return std::clamp (std::abs (v) > 1.0 ? v / 100.0 : v, -1.0, 1.0);
    }

    /** The value of the first member (document order) of the object `table` whose value is a
        number and whose key is empty or occurs in `lname`; null when none does. */
    const Json* firstContainedIn (const Json* table, const std::string& lname)
    {
        if (table == nullptr || ! table->is_object())
            return nullptr;
        for (auto it = table->begin(); it != table->end(); ++it)
            if (it->is_number() && (it.key().empty() || lname.find (it.key()) != std::string::npos))
                return &*it;
        return nullptr;
    }

    /** "pan_magnitude"[instrument] as a 0..1 magnitude; 0 when absent or not a number. */
    double instrumentMagnitude (const Json* magnitudes, const std::string& instrument)
    {
        const auto* v = magnitudes != nullptr ? rb::detail::member (*magnitudes, instrument) : nullptr;
        return (v != nullptr && v->is_number()) ? magnitudeFromBook (v->get<double>()) : 0.0;
    }

    /** The tier of the pair `pairIndex` (0 for occurrences 0 and 1 ...); pairs beyond the
        list share its last tier. The book's "bv_pan_tiers" counts only when it holds at least
        one number: an empty list would leave nothing to pick. */
    double bvTier (const Json* tiers, std::int32_t pairIndex)
    {
        bool any = false;
        double last = 0.0;
        if (tiers != nullptr && tiers->is_array())
        {
            std::int32_t count = 0;
            for (const auto& e : *tiers)
            {
                if (! e.is_number())
                    continue;
                any = true;
                last = magnitudeFromBook (e.get<double>());
                if (count++ == pairIndex)
                    break;
            }
        }
        if (any)
            return last;
        return kDefaultBvTiers[(size_t) std::min<std::int32_t> (pairIndex, (std::int32_t) kDefaultBvTiers.size() - 1)];
    }

    PanDecision named (double pan)
    {
        PanDecision d;
        d.pan = pan;
        d.namedSide = true;
        return d;
    }

    PanDecision latched (double pan)
    {
        PanDecision d;
        d.pan = pan;
        d.latchSide = true;
        return d;
    }
}

namespace detail
{
    SideHint sideHintSign (const Json& stereo, const std::string& lowerName)
    {
        SideHint hint;
        if (const auto* v = firstContainedIn (stereoMember (stereo, "side_hints"), lowerName))
        {
            hint.found = true;
            hint.factor = v->get<double>();
        }
        return hint;
    }
}

namespace
{
/** panRules before the final clamp: book values out of range may take it past ±1. */
PanDecision placeTrack (const std::string& instrumentIn,
                        const std::string& name,
                        std::int32_t occurrence,
                        const Rulebook& book,
                        std::int32_t index)
{
    const std::string instrument = instrumentIn.empty() ? std::string ("unknown") : instrumentIn;
    const auto& stereo = book.sectionRef ("stereo");
    const auto lname = asciiLower (name);
    const auto idx = index >= 0 ? index : occurrence;
    const double alternate = (idx % 2 != 0) ? -1.0 : 1.0; // odd positions start on the left

    const auto* magnitudes = stereoMember (stereo, "pan_magnitude");

    // 1. A side word at the end of the name beats everything the book says.
    if (const int sign = sideWordSign (lname); sign != 0)
    {
        auto mag = instrumentMagnitude (magnitudes, instrument);
        if (mag <= 0.0)
            mag = magnitudeFromBook (rb::num (stereo, "named_side_magnitude", kDefaultNamedSideMagnitude));
        return named (sign * mag);
    }

    // 2. A name pattern pinned to a place.
    if (! lname.empty())
        if (const auto* v = firstContainedIn (stereoMember (stereo, "name_position"), lname))
            return named (positionFromBook (v->get<double>()));

    // 3. A fixed place for the instrument.
    if (const auto* positions = stereoMember (stereo, "pan_position"); positions != nullptr)
        if (const auto* v = rb::detail::member (*positions, instrument); v != nullptr && v->is_number())
        {
            PanDecision d;
            d.pan = positionFromBook (v->get<double>());
            return d;
        }

    // 4. Backing vocals: each pair shares a tier. A negative occurrence counts as the first
    //    pair rather than indexing before the list.
    if (instrument == "backing vocals" || instrument == "bvs")
    {
        const auto mag = bvTier (stereoMember (stereo, "bv_pan_tiers"), std::max<std::int32_t> (occurrence, 0) / 2);
        if (const auto hint = detail::sideHintSign (stereo, lname); hint.found)
            return named (mag * hint.factor);
        return latched (alternate * mag);
    }

    // 5. Spread by the instrument's magnitude, narrower for each later pair.
    const auto mag = instrumentMagnitude (magnitudes, instrument);
    if (mag != 0.0)
    {
        if (const auto hint = detail::sideHintSign (stereo, lname); hint.found)
            return named (mag * hint.factor);
        const double f = occurrence >= 2 ? 1.0 / (occurrence / 2 + 1) : 1.0;
        return latched (f * alternate * mag);
    }

    PanDecision centre;
    centre.pinnedCentre = magnitudes != nullptr && magnitudes->is_object() && magnitudes->contains (instrument);
    return centre;
}
}

//==============================================================================
PanDecision panRules (const std::string& instrument,
                      const std::string& name,
                      std::int32_t occurrence,
                      const Rulebook& book,
                      std::int32_t index)
{
    // A magnitude of 150 or a side hint of 3 would place a track outside the field; a
    // product of huge book values can even be NaN, which counts as the centre.
    auto d = placeTrack (instrument, name, occurrence, book, index);
    d.pan = std::isnan (d.pan) ? 0.0 : std::clamp (d.pan, -1.0, 1.0);
    return d;
}

} // namespace tandel::rules
