#pragma once

#include "analysis/Features.h"
#include "rules/DecisionRecords.h"
#include "rules/Rulebook.h"

#include <string>

namespace tandel::rules
{

/** Decides a track's compressor from the book's "compression" section and the track's RMS
    level, crest factor and dynamic range: a named profile per instrument, ordinary or parallel
    compression, a target reduction scaled by the crest factor and a threshold set that far
    above the RMS level. Pure; any thread. A missing or mistyped key takes its default. */
CompDecision compressionRules (const tandel::Features& f, const tandel::Rulebook& book);

/** The track's figures a compressor is decided from. Once the song has been heard
    (`heard`), its level is the song map's loudness (`mapLoudDb`: the loudest level of the
    strip's input, its power smoothed over 1.5 s) and its peak the map's largest block peak
    (`mapPeakDb`), both taken where the track enters the strip, before the file gain the tick
    adds to the threshold; crest factor and dynamic range become the peak over that level (at
    least 0). A frozen decision stands for the whole song, so it is taken from what the song
    map heard, never from one moment of a meter behind the strip's own processing. Before
    that, or when the map's loudness is not finite or -100 dB or lower, `tick` as it is; a
    map peak that is not finite or under the loudness counts as the loudness. Pure. */
tandel::Features compressionLevels (const tandel::Features& tick, bool heard, double mapLoudDb, double mapPeakDb);

/** How far (dB) the song map's loudest level may rise over the level a frozen decision was
    taken at before that decision is taken again: one decibel, about the smallest level change
    a listener hears, so a threshold ends within a decibel of the part's loud level. */
constexpr double kOutgrownRiseDb = 1.0;

/** Whether a decision frozen from a part's level is to be taken again: it was taken when the
    loudest level the song map had heard at the strip's input was `takenAtDb`, and that level
    is now `loudDb`. A part that starts late is first heard as the bleed, hum or rumble in
    front of it, 18 to 36 dB under its own hits, and a level still rising through its first
    seconds (the map smooths over 1.5 s); a decision taken there is taken again once the part
    itself sounds, and again while its loud level keeps rising by more than kOutgrownRiseDb.
    True when `loudDb` is finite, above -100 dB, and more than kOutgrownRiseDb above
    `takenAtDb` (a `takenAtDb` at or under -100 dB: nothing was heard then). A `takenAtDb` of
    +infinity (a decision restored with its song map) or NaN is never outgrown. Pure. */
bool decisionOutgrown (double takenAtDb, double loudDb);

/** Reads a ratio text: "4:1" gives 4, "3" gives 3, "3:2" gives 1.5, "5:0" gives 5 (a zero
    divisor is ignored). Each side is the leading decimal number of its text (leading blanks
    and a sign allowed, an exponent too); a side with no number, or one out of the double
    range, counts as 0, and so does a quotient out of the double range. Never returns NaN or
    infinity. */
double parseRatio (const std::string& text);

} // namespace tandel::rules
