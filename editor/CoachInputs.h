#pragma once

#include "rules/CoachSheet.h"

class TandelAudioProcessor;

/** The processor's half of the coaching sheet planner: what it decided, read once. */
namespace tandel::coach
{

/** Reads what `processor` decided (its readout's compression and sends, its decided EQ bands,
    its instrument and book), finds the shelf's compressor and EQ and their learned knobs, and
    reads the three remembered tastes. A reading that is no finite number counts as nothing
    decided for that reading. Message thread. */
Inputs gatherInputs (TandelAudioProcessor& processor, const juce::Array<ShelfItem>& shelf);

/** buildSheetFromInputs (gatherInputs (processor, shelf)). Message thread. */
Sheet buildSheet (TandelAudioProcessor& processor, const juce::Array<ShelfItem>& shelf);

} // namespace tandel::coach
