#pragma once

#include "analysis/Features.h"

#include <string>

namespace tandel::analysis
{

/** An instrument family guessed from how a track sounds. */
struct FamilyResult
{
    std::string instrument;          ///< an instrument name (InstrumentNames.h) or empty
    std::string family = "tonal_mid"; ///< "drums", "bass" or "tonal_mid"
    double confidence = 0.0;         ///< 0..1
};

/** Names a track's family (sometimes its instrument) from its band shares, crest factor, share
    of time sounding and stereo correlation, by a small fixed decision tree: a bright track is a
    hi-hat; a sub-heavy one a kick (short, narrow) or a sub bass (held, narrow); a low-heavy one
    a bass (narrow, moderate crest) or toms (spiky, short); a spiky low-over-mid one drums;
    anything else, or shares summing below 0.5, is tonal with little confidence.
    NaN inputs fail every "at least" test and fall through to later rows. Pure apart from one
    line on standard error per call while TANDEL_FAMILY_DEBUG is set (read once at start-up);
    any thread. */
FamilyResult classifyFamily (const Features& features);

} // namespace tandel::analysis
