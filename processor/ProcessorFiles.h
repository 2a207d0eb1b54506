#pragma once

#include "rules/DataFiles.h"

#include <juce_core/juce_core.h>

/** Small file helpers of the track processor: the base folder and the rule for engineer ids
    that become file names (change stamps for files other processes rewrite: FileStamp). */
namespace tandel
{

/** The base folder: $TANDEL_HOME when set and not empty, else the user's home. Every processor
    file lives under its ".tandel". Any thread. */
juce::File homeDir();

/** True for an engineer id that may name a file in the rulebooks folder: 1..128 characters of
    [A-Za-z0-9 _.()-], not starting with '.', never "..". Ids come from saved states, session.json
    and other processes, so anything else is refused rather than cleaned. The parentheses let the
    name a rulebook save gives beside an engineer's own book ("<name> (2)") be applied. */
bool isSafeEngineerId (const juce::String& id);

} // namespace tandel
