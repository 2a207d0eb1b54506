#pragma once

#include "rules/DecisionRecords.h"

#include <string>
#include <vector>

/** A list of EQ bands as one line of text, for the processor's saved state.

    Bands are separated by ";", fields by ",": kind, freqHz, gainDb, q, slopeDbOct, boostDb,
    attenDb, numbers in the classic "C" form whatever the process locale (a host may have
    switched to a comma locale). The explanation is not kept. Pure; any thread. */
namespace tandel::state
{

std::string encodeEqBands (const std::vector<rules::EqBand>& bands);

/** Never fails: pieces with an empty kind or fewer than three fields are skipped, missing
    numbers read 0, fields after the seventh are ignored, a number that does not parse reads 0. */
std::vector<rules::EqBand> decodeEqBands (const std::string& text);

} // namespace tandel::state
