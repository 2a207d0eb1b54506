#pragma once

#include "processor/ProcessorReadout.h"

/** The full decision report of a track, built from its readout: lines joined by "\n", each
    a heading ("## " and capitals), a reason ("~ Because " and the rest of the sentence) or a
    plain line. Sections in order: the header, the click (which ends it), what was heard,
    still listening, the plan, level, EQ, compression, cleanup, character, the master, headroom,
    space, the user's own plug-ins and the master's loudness; optional lines and sections are
    left out when their texts are empty. Pure; any thread. */
namespace tandel::report
{

juce::String fullReport (const ProcessorReadout& r);

/** The reason given to an EQ move that carries none, chosen by the move's words. */
juce::String fallbackEqReason (const juce::String& move);

} // namespace tandel::report
