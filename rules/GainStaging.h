#pragma once

#include "analysis/Features.h"
#include "rules/DecisionRecords.h"
#include "rules/Rulebook.h"

#include <string>

namespace tandel::rules
{

/** Decides how loud a track goes into the mix from the book's "gain" section: a file (clip)
    gain that brings the RMS to the working level "target_rms_dbfs" less "headroom_db", a
    fader move toward the instrument's target in "instrument_targets", and the facts around
    them (safe gain under the peak ceiling, clip warning, crest label).

    Without a non-empty "gain" section nothing moves. Without "instrument_targets", or on a
    track whose instrument is "unknown" (or empty), there is no file gain and no fader move.
    Entries of "instrument_targets" match by canonicalInstrument of their "sources"; the first
    match in document order wins, none gives "target_rms_dbfs". Peak ceilings: vocal tracks
    (name contains "vocal") "vocal_peak_ceiling_db", low instruments ("kick", "bass",
    "sub bass", "808", "synth bass") "low_peak_ceiling_db", both defaulting to
    "fader_peak_ceiling_dbfs" (-6). dB results are rounded to 0.1 (ties to the even tenth;
    non-finite values stay as they are).

    Pure: no state, no files, no clock; never throws for any book content. Any thread. */
GainDecision gainStaging (const tandel::Features& f, const tandel::Rulebook& book);

/** Names a crest factor (peak minus RMS, dB): below 10 "squashed", below 18 "normal",
    otherwise "dynamic" (also for NaN). */
std::string crestLabel (double crestDb);

/** `value` to the nearest tenth, a tie going to the even tenth; non-finite values unchanged. */
double roundToTenth (double value);

} // namespace tandel::rules
