#pragma once

#include "analysis/Features.h"
#include "rules/DecisionRecords.h"
#include "rules/Rulebook.h"

namespace tandel::rules
{

/** Which saturation flavours a track gets, from the book's "saturation" section: tape for a
    dynamic track (crest factor above "tape_if_crest_above", dB), tube for listed instruments
    with a heavy low end or for thin vocals, and console warmth ("Neve" for drums, bass and
    vocals, "SSL" otherwise) when the book allows it. A book without a non-empty "saturation"
    section leaves every flavour off. Pure; any thread. */
SatDecision saturationRules (const tandel::Features& f, const tandel::Rulebook& book);

/** The de-esser for the track's instrument from the book's "deesser"."targets" object (exact
    instrument names); off with the record's defaults when the instrument has no target.
    Pure; any thread. */
DeEssDecision deEsserRules (const tandel::Features& f, const tandel::Rulebook& book);

/** The transient shaper from the book's "transient" section: on for the listed instruments
    when "enabled" is true, with the shared or per-instrument attack emphasis and an optional
    release emphasis. Compares `detectedInstrument` as it is (an empty name is not "unknown").
    Pure; any thread. */
TransientDecision transientRules (const tandel::Features& f, const tandel::Rulebook& book);

/** Pitch correction for lead and backing vocals, speeds and humanise amounts from the book's
    "pitch_correction" section (its defaults when the section is missing); off for every other
    instrument. Pure; any thread. */
PitchDecision pitchRules (const tandel::Features& f, const tandel::Rulebook& book);

} // namespace tandel::rules
