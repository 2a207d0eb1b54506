#pragma once

#include "analysis/Features.h"
#include "rules/DecisionRecords.h"
#include "rules/Rulebook.h"

#include <vector>

namespace tandel::rules
{

/** Decides a track's equaliser from what was heard and the book's "eq" section: a high-pass
    per instrument (lowered when the recording carries real low end), the book's low-end
    "pultec" trick, cuts where the track carries more energy than the book allows, an air
    shelf when the recording lacks top, and the engineer's own per-instrument lifts and cuts.

    Pure: same features and book, same list; no state, no files, no clock. Never throws for
    any book content: a missing or mistyped key takes its default, a malformed zone is
    skipped. Every band carries a one-sentence explanation. The list has no length limit;
    the engine builds at most eleven of them. Any thread. */
std::vector<EqBand> eqRules (const tandel::Features& f, const tandel::Rulebook& book);

/** The energy share a track carries between loHz and hiHz: each of the seven analysis bands
    counts in proportion to its linear (Hz) overlap with the range. Parts of the range outside
    20..20000 Hz add nothing; a reversed or empty range carries nothing. */
double bandEnergyInRange (const tandel::Features& f, double loHz, double hiHz);

} // namespace tandel::rules
