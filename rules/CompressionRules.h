#pragma once

#include "analysis/Features.h"
#include "rules/DecisionRecords.h"
#include "rules/Rulebook.h"

#include <string>

namespace tandel::rules
{

/** Decides a track's compressor from the book's "compression" section and the track's RMS
    level, crest factor and dynamic range: a named profile per instrument, ordinary or parallel
    compression, a target reduction scaled by the crest factor and a threshold set that far
    above the RMS level. Pure; any thread. A missing or mistyped key takes its default. */
CompDecision compressionRules (const tandel::Features& f, const tandel::Rulebook& book);

/** Reads a ratio text: "4:1" gives 4, "3" gives 3, "3:2" gives 1.5, "5:0" gives 5 (a zero
    divisor is ignored). Each side is the leading decimal number of its text (leading blanks
    and a sign allowed, an exponent too); a side with no number, or one out of the double
    range, counts as 0, and so does a quotient out of the double range. Never returns NaN or
    infinity. */
double parseRatio (const std::string& text);

} // namespace tandel::rules
