#pragma once

#include "analysis/ReferenceProfile.h"

#include <juce_core/juce_core.h>

namespace tandel::rules
{

/** A small rulebook (JSON text over several lines) that mixes like the measured reference:
    "name", "style_name", "engineer" ("Reference Match"), "description", "flat_default",
    "session_only" (only when `keep` is false), "gain_staging", "eq_hint", "compression_hint",
    "macros", "master" and "_analysed_from_reference". The EQ hints read the band levels in dB
    (`subDb` ..); values are rounded to their steps with halves away from zero; a value that is
    not finite is written as its neutral default. A profile that is no reference
    (tandel::analysis::isUsableReference: silence, too short, or samples far over full scale)
    gives an empty text and `whyNot` (when given) its reason: such a book would ask the mix for
    -70 LUFS. Pure; any thread. */
juce::String referenceProfileToRulebook (const tandel::analysis::ReferenceProfile& profile, const juce::String& name, bool keep,
                                         juce::String* whyNot = nullptr);

/** The file name a rulebook called `name` is saved under: letters, digits, '-' and spaces kept,
    everything else '_', trimmed, at most 40 characters, "reference" when nothing is left;
    plus ".json". */
juce::String referenceRulebookFileName (const juce::String& name);

/** Saves a reference rulebook text in the data folder's "rulebooks" folder (created when
    missing) under referenceRulebookFileName (name), with CR LF line ends, through a temporary
    sibling and a rename. An existing file is replaced only when it is itself a reference book
    ("engineer" "Reference Match"); an engineer's own book of that name (or anything that is
    not a reference book) is kept and the new one gets a fresh name ("<name> (2).json", ...).
    Returns the file written, or an invalid File when nothing could be written. Message
    thread. */
juce::File saveReferenceRulebook (const juce::String& json, const juce::String& name);

} // namespace tandel::rules
