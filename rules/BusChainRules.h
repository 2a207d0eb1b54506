#pragma once

#include "analysis/Features.h"
#include "rules/DecisionRecords.h"
#include "rules/Rulebook.h"

#include <string>

namespace tandel::rules
{

/** Translates the book's vocal chain ("bus_chains" member "vocals": an array of plug-in
    entries {"plugin", "sliders"}) into system terms. "Channel EQ" entries with a "sliders"
    object set the working values (a later entry overrides only what it names): Peak 2 becomes a
    "pultec" low shelf (150 Hz, 1.5 dB by default) followed by the body scoop of section "eq"
    ("vocal_body_scoop_hz" 280, "_db" -1.5, "_q" 1), Peak 3 a bell of Q 1.2, the high shelf an
    "air" band (11000 Hz, +2 dB by default). "Phat FX", "Saturation" and "Decapitator" entries
    set `warmth`. Without a "vocals" chain the result is empty and without warmth.

    Pure; never throws for any book content: entries that are not objects or whose "plugin" is
    not a string are skipped; mistyped numbers take their defaults. No band carries an
    explanation. Any thread. */
VocalChain vocalChain (const tandel::Rulebook& book);

/** The bus compressor and bus EQ from the chain of the processor's bus family
    (busFamilyKey of f.detectedInstrument; the "mix_bus" chain when the family has none).
    A "Compressor" entry makes the compressor ("Ratio" 3, "Attack" 100 ms, "Release" 200 ms,
    target reduction "gr_db" 1.5 dB beside "sliders", threshold = target + f.rmsDbfs, mix 100 %);
    a later one replaces an earlier one. A "Channel EQ" entry adds, in this order, a low shelf
    ("pultec"), bells for Peak 1..6 (each only when both its frequency and gain are numbers),
    and a high shelf ("air"); boosts shrink where the mix already carries enough energy
    (section "mastering": low share for the low shelf, high_mid share for the peaks, spectral
    roll-off for the high shelf). Cuts are never scaled; a negative high shelf makes no band.

    Pure; never throws for any book content (bad entries are skipped as in vocalChain). Any
    thread. */
MasterBusDecision masterBusRules (const tandel::Features& f, const tandel::Rulebook& book);

/** The bus family of an instrument name (exact substrings, first match): empty or "unknown"
    "mix_bus"; contains "vocal" "vocal_bus"; contains a drum word ("kick", "snare", "drum",
    "tom", "hat", "overhead", "cymbal", "perc", "conga", "shaker", "ekwe", "wood", "click")
    "drum_bus"; contains "bass" or "808" "bass_bus"; otherwise "inst_bus". */
std::string busFamilyKey (const std::string& detectedInstrument);

} // namespace tandel::rules
