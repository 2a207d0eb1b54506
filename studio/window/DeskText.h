#pragma once

#include "processor/PluginProcessor.h"

#include <juce_core/juce_core.h>

#include <array>

/** The desk's panels' words as pure functions: the track panel's summary line, chain results
    and instrument caption, the bus offer's list and the NEW BUS name as it is stored. No
    state, never throws. Any thread. */
namespace tandel::desktext
{

/** The track panel's summary line from a processor's decision summary: the items that are on
    (compressor, the two rooms, echo, de-esser, gate, saturation, rider) joined with
    "  ·  ", or "IXO IS LISTENING..." when none is. Whole numbers are rounded, not cut. */
juce::String summaryLine (const TandelAudioProcessor::DecisionSummary& d);

/** What placing a chain reports, upper-cased: n + " placed" on one track, or n + " on " +
    tracks + " " + instrument (+ "s" unless tracks is 1) on every like track; then ", kept
    yours on " + kept when kept > 0. */
juce::String chainPlacedText (int placed, bool allLikeThis, int tracks, const juce::String& instrument, int kept);

/** The caption of the button that puts a chain on every like track: "ALL LIKE THIS" while the
    instrument is not known (empty or "unknown"), else "ALL " + it upper-cased + "S". */
juce::String allLikeThisCaption (const juce::String& instrument);

/** True when `instrument` names a known instrument (not empty, not "unknown"). */
bool instrumentKnown (const juce::String& instrument);

/** The grouping offer's list: for each family (drums, vocals, percussion, instruments, in
    that order) with 2 or more stems, count + " " + the family's word. */
juce::StringArray groupOfferList (const std::array<int, 4>& familyCounts);

/** A bus name as the session can keep it: control characters (C0, DEL, C1) and the two
    non-characters U+FFFE/U+FFFF dropped, trimmed, at most 60 characters. */
juce::String cleanBusName (const juce::String& typed);

} // namespace tandel::desktext
