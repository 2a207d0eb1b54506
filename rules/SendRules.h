#pragma once

#include "analysis/Features.h"
#include "rules/DecisionRecords.h"
#include "rules/Rulebook.h"

namespace tandel::rules
{

/** Decides a track's space from the book's "sends" section: up to two reverb returns (the
    first two of "plate", "hall", "room" that the instrument's "send_map" entry gives as numbers,
    in that order), an echo from "slap", the returns' duck depth from "duck" (copied unchanged),
    and a pull-back of all three levels when the recording already carries its own room.

    The pull asks the recording: for pulled instruments (any whose name contains "shaker",
    "tambourine", "percussion", "conga", "kick", "snare", "tom", "hat", "drum", "wood", "click"
    or "vocal") with a reverb on, a crest at or above "dry_crest_db" (18) pulls nothing, at or
    below "wet_crest_db" (10) the full "max_ask_pull_db" (24), linearly between. A level pulled
    below -60 dB switches its send off. "ask_the_recording" false (a JSON boolean) turns the pull
    off. A crest that is not finite pulls nothing.

    Pure: no state, no files, no clock; never throws for any book content (a missing or
    mistyped key takes its default; an entry that is not an object gives no sends). Any thread. */
SendDecision sendRules (const tandel::Features& f, const tandel::Rulebook& book);

} // namespace tandel::rules
