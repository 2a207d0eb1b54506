#pragma once

#include "rules/DecisionRecords.h"

#include <string>
#include <vector>

/** A list of EQ band decisions as one line of plain language, for the readout and the
    decision report. Numbers are written in the classic "C" form whatever the process locale.
    Pure; never throw; any thread. */
namespace tandel::rules
{

/** One item per band, joined with "  ·  " (UTF-8): "high-pass 80 Hz", "-3.5 dB @ 2.5k",
    "shelf +1.0 dB @ 10.0k", "low shelf ...", "pultec low trick @ 60"; a band's explanation
    follows its own item after " || ". No band: "flat (no EQ moves)". */
std::string describeEq (const std::vector<EqBand>& bands);

/** The bands that reached the sound (`built[i]` non-zero; an index past the end of `built`
    did not), worded as `describeEq`, then how many more were decided but not built. */
std::string describeEqBuilt (const std::vector<EqBand>& bands, const std::vector<char>& built);

} // namespace tandel::rules
