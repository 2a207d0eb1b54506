#pragma once

#include "rules/DecisionRecords.h"

#include <string>

namespace tandel::rules
{

/** The role record for a role key: role number, priority, label and the three sentences the
    persona shows. Keys ("lead", "support", "foundation", "rhythmic", "textural", "accent") are
    compared exactly; any other text (also "Lead" or "") gives the listening row (role 0,
    priority 0, empty sound). `key` always holds the text passed in. The accent headline depends
    on activityPct (below 35: plays sparingly). `name` is accepted for the caller's convenience
    and not used. Pure, never throws (beyond allocation), any thread. */
RoleDecision roleDecisionForString (const std::string& key, const std::string& name, float activityPct);

/** Guesses a track's role from its instrument name and three listening measures.
    Named instruments decide first (exact names: vocals lead, backing vocals support, kick and
    bass foundation, drum kit pieces and hand percussion rhythmic), then: not heard enough yet
    -> support (priority 0); activity above 65 %, crest below 7 dB and brightness above 0.28 ->
    textural; activity below 35 % -> accent; crest above 10 dB, activity above 50 % and no lead
    vocal in the song -> lead; otherwise support.
    activityPct 0..100 (share of heard time sounding), crestDb peak minus RMS over the heard
    time, brightness the mean high plus air band share 0..1. Pure, any thread. */
RoleDecision inferRole (const std::string& name, float activityPct, float crestDb, float brightness,
                        bool songHasLeadVocal, bool heardEnough);

/** The role of a mixer strip: a bus gets the fixed bus texts (support, priority 2); every
    other strip goes through inferRole with the first six arguments. Pure, any thread. */
RoleDecision inferRoleForStrip (const std::string& name, float activityPct, float crestDb, float brightness,
                                bool songHasLeadVocal, bool heardEnough, bool isBus);

} // namespace tandel::rules
