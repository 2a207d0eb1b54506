#pragma once

#include "analysis/NoiseProfile.h"
#include "rules/DecisionRecords.h"
#include "rules/Rulebook.h"

#include <string>

namespace tandel::cleanup
{

/** How deep the vocal clean-up may cut the noise of a track, from its noise profile's report,
    the book's "vocal_cleanup"."depth" object and the track's instrument name.

    A floor whose top end moves a lot (large floor spread above 4 kHz) counts as the track's own
    wash, unless its loud parts stand far above it in the high band; wash eases the depth toward
    "wash_scale" and the sensitivity toward "wash_sensitivity_scale". Cymbal-like names push
    toward wash, voice-like names ("vocal", "vox", "room", or "di" as a word of its own) away
    from it, by "name_nudge". A quiet floor can further scale the depth by "quiet_scale".

    Not decided (scales 1) when the book sets "by_ear" below 0.5 or the report is not reliable.
    Pure; any thread; never throws for any book content (keys read with tandel::rb::num). */
Decision decide (const tandel::analysis::NoiseProfile::Report& report, const tandel::Rulebook& book,
                 const std::string& instrument);

/** The denoise depth the tick hands on: a hand amount above 100 % (amountFactor a > 1) raises
    the decided depth d toward 1, d + (1 − d)·clamp (a − 1, 0, 1), unless the older clean-up
    path is selected (`oldWay`). Pure. */
double deepenedDepth (double depthScale, double amountFactor, bool oldWay) noexcept;

/** True when the environment variable QUORVEN_CLEAN_OLD exists; read once per process, on
    the first call (the decision tick's, on the message thread). */
bool oldWaySelected();

/** True when `name` holds `word` as a whole word: bounded on both sides by the text's ends or
    by characters that are not ASCII letters or digits ("di" in "bass di", not in "audio 1"). */
bool containsWord (const std::string& name, const std::string& word);

} // namespace tandel::cleanup
