#pragma once

#include "analysis/ReferenceProfile.h"

#include <juce_core/juce_core.h>

/** The master's match target, "match_target.json" in the data folder: what every program that
    sets a match writes (the track processor's match panel, the studio, the app shell) and what
    every master processor's tick reads (rules/MatchRules). One writer for all of them, so the
    file always holds the same keys in the same units. */
namespace tandel::match
{

/** <data folder>/match_target.json. Any thread. */
juce::File targetFile();

/** Writes `profile` as the target, `enabled` or not: "enabled", "ts", "name" (empty when
    disabled), "lufs", "width", "crest" and "bands" holding the seven band energy shares 0..1
    (sub .. air), each number finite (0 for one that is not). "ts" is the clock's milliseconds
    but always newer than the "ts" the file holds, so a second write within one millisecond, or
    after the clock was set back, still reads as the newer target. The data folder is created;
    the file is read, changed and replaced under its lock, through a sibling renamed into place.
    False when it could not be written. Any thread. */
bool writeTarget (bool enabled, const tandel::analysis::ReferenceProfile& profile, const juce::String& name);

/** The target object as the file holds it: indented, up to 15 decimals, CR LF line ends. */
juce::String targetText (const juce::var& object);

/** The "ts" a write must carry to be newer than the target object `current` holds. */
std::int64_t nextStamp (const juce::var& current);

} // namespace tandel::match
