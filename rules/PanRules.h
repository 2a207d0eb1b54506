#pragma once

#include "rules/Rulebook.h"

#include <cstdint>
#include <string>

/** Where one track sits in the stereo field, from the rulebook's "stereo" section and the
    track's name. Pure: any thread, no state; the hub's song-wide pass calls it once per record
    and may keep the first side it saw for a result flagged `latchSide`. */
namespace tandel::rules
{

/** One pan placement. At most one flag is set. */
struct PanDecision
{
    double pan = 0.0;          ///< -1 (left) .. +1 (right)
    bool latchSide = false;    ///< the side came from alternation; the caller may keep its first side
    bool pinnedCentre = false; ///< the book gives this instrument a pan magnitude of 0
    bool namedSide = false;    ///< the side came from the name (side word, name position or side hint)
};

/** The pan of a track.
    @param instrument  the track's instrument name; an empty one is looked up as "unknown"
                       (its "pan_magnitude" and "pan_position" entries apply)
    @param name        the track name; only ASCII letters are lower-cased, other bytes match as they are
    @param occurrence  how many earlier tracks of the pass share the instrument (0 for the first)
    @param book        the engineer's rulebook; only its "stereo" section is read
    @param index       the track's position in the pass; negative means: use `occurrence`

    Tried in order, the first that applies wins: a side word at the end of the name ("l",
    "left", "r", "right" once trailing digits and separators are gone), "name_position",
    "pan_position", backing-vocal tiers ("bv_pan_tiers", by pairs), then the instrument's
    "pan_magnitude" spread alternately left and right (narrower for later pairs). Book values
    above 1 are percentages (exactly 1 is the full side). The result always lies within -1..+1,
    whatever the book holds. Never fails: wrong types fall through or take the defaults. */
PanDecision panRules (const std::string& instrument,
                      const std::string& name,
                      std::int32_t occurrence,
                      const Rulebook& book,
                      std::int32_t index);

namespace detail
{
    /** A side hint found in the name, and its signed factor. */
    struct SideHint
    {
        bool found = false;
        double factor = 0.0;
    };

    /** The first member of `stereo`'s "side_hints" object (document order) whose value is a
        number and whose key is empty or occurs in `lowerName`; nothing found otherwise. */
    SideHint sideHintSign (const Rulebook::Json& stereo, const std::string& lowerName);
}

} // namespace tandel::rules
