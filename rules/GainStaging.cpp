/*
 * Turns a track's measured RMS and peak into gain moves, with the limits and targets of the book's
 * "gain" section. The file gain comes first and brings the RMS to the working level; the fader
 * move then covers the distance from there to the instrument's target. The fader is worked out
 * from the file gain after rounding, so the two reported moves fit together.
 */
#include "rules/GainStaging.h"

#include "analysis/InstrumentNames.h"

#include <algorithm>
#include <cmath>

namespace tandel::rules
{

namespace
{
    using Json = tandel::Rulebook::Json;

    bool isLowInstrument (const std::string& inst)
    {
        return inst == "kick" || inst == "bass" || inst == "sub bass" || inst == "808" || inst == "synth bass";
    }

    /** The fader target of the first "instrument_targets" entry whose "sources" name the
        instrument (after canonicalInstrument), else `fallback`. */
    double instrumentTarget (const Json& targets, const std::string& inst, double fallback)
    {
        const std::string wanted = tandel::analysis::canonicalInstrument (inst);
        for (const auto& entry : targets)
        {
            const auto* sources = rb::detail::member (entry, "sources");
            if (sources == nullptr || ! sources->is_array())
                continue;
            // A matching entry that has no "target" gives -18, not `fallback`, which is for
            // instruments that no entry names.
            for (const auto& source : *sources)
                if (source.is_string()
                    && tandel::analysis::canonicalInstrument (source.get_ref<const std::string&>()) == wanted)
                    return rb::num (entry, "target", -18.0);
        }
        return fallback;
    }
}

double roundToTenth (double value)
{
    if (! std::isfinite (value))
        return value;
    // nearbyint in the default to-nearest mode sends a tie to the even neighbour.
    const double r = std::nearbyint (value * 10.0) / 10.0;
    return std::isfinite (r) ? r : value;
}

std::string crestLabel (double crestDb)
{
    if (crestDb < 10.0)
        return "squashed";
    if (crestDb < 18.0)
        return "normal";
    return "dynamic";
}

GainDecision gainStaging (const tandel::Features& f, const tandel::Rulebook& book)
{
    GainDecision d;
    const std::string inst = f.detectedInstrument.empty() ? "unknown" : f.detectedInstrument;
    const double rms = f.rmsDbfs;
    const double peak = f.peakDbfs;
    const double crest = peak - rms;

    d.crestDb = roundToTenth (crest);
    // The label reads the unrounded crest: 9.96 dB is reported as 10.0 and still named "squashed".
    d.crestLabel = crestLabel (crest);

    if (! book.hasSection ("gain"))
    {
        d.faderTarget = rms;
        d.rmsAfterDb = roundToTenth (rms);
        d.peakAfterDb = roundToTenth (peak);
        d.alreadyClipped = peak >= -0.5;
        d.rmsTargetReached = true;
        return d;
    }

    const Json& gain = book.sectionRef ("gain");
    const double headroom = rb::num (gain, "headroom_db", 0.0);
    const double target = rb::num (gain, "target_rms_dbfs", -18.0);
    const double clipWarning = rb::num (gain, "clip_warning_dbfs", -0.5);
    // std::abs lets a book write a limit with either sign and keeps the bounds of the clamps below
    // in order, as std::clamp requires.
    const double maxFile = std::abs (rb::num (gain, "max_file_gain_db", 24.0));
    const double maxRaise = std::abs (rb::num (gain, "max_fader_db", 9.0));
    const double maxCut = std::abs (rb::num (gain, "max_fader_cut_db", 12.0));
    const auto* targets = rb::detail::member (gain, "instrument_targets");
    const bool moves = targets != nullptr && inst != "unknown";

    const double need = target - std::max (headroom, 0.0) - rms;
    d.fileGainDb = roundToTenth (std::clamp (moves ? need : 0.0, -maxFile, maxFile));

    if (! moves)
        d.faderTarget = rms;
    else if (! targets->is_object())
        d.faderTarget = target;
    else
        d.faderTarget = instrumentTarget (*targets, inst, target);

    const double faderCeiling = rb::num (gain, "fader_peak_ceiling_dbfs", -6.0);
    double ceiling = faderCeiling;
    if (inst.find ("vocal") != std::string::npos)
        ceiling = rb::num (gain, "vocal_peak_ceiling_db", faderCeiling);
    else if (isLowInstrument (inst))
        ceiling = rb::num (gain, "low_peak_ceiling_db", faderCeiling);

    d.rmsAfterDb = roundToTenth (rms + d.fileGainDb);
    d.peakAfterDb = roundToTenth (peak + d.fileGainDb);
    // An RMS of -30 with a working level of -18 takes 12 dB of file gain; an instrument target of
    // -20 then asks -2 dB of the fader.
    d.faderDb = roundToTenth (std::clamp (d.faderTarget - (rms + d.fileGainDb), -maxCut, maxRaise));
    // Reads the levels before the file gain: a peak of -10 under a ceiling of -6 leaves 4 dB, even
    // when the RMS is 12 dB short of its target.
    d.safeGainDb = roundToTenth (std::clamp (std::min (ceiling - peak, d.faderTarget - rms), -24.0, 24.0));
    d.alreadyClipped = peak >= clipWarning;
    // Rounding alone shifts the gain by no more than 0.05 dB. A need of 30 dB against a limit of
    // 24 leaves 6, so the target is not reached.
    d.rmsTargetReached = std::abs (need - d.fileGainDb) < 0.05;
    return d;
}

} // namespace tandel::rules
