/*
 * Turns a track's measured levels and the rulebook's compression section into one compressor
 * decision. compressionLevels picks the figures to decide from, compressionRules works through
 * exits, profile, parallel choice and target reduction in that order, and decisionOutgrown tells
 * when a frozen result has to be taken again. The order matters: the target depends on the
 * parallel choice, and the threshold on the target. Each early exit returns an inactive decision
 * with its remaining fields at their defaults.
 */
#include "rules/CompressionRules.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>

namespace tandel::rules
{

namespace
{
    using Json = tandel::Rulebook::Json;

    /** The built-in profile for an instrument; very spiky material of any other kind is
        treated like drums. */
    std::string selectProfileKey (const std::string& inst, double crest)
    {
        // Matched whole and case-sensitively, so "Kick" is not found here and falls through to the
        // crest test.
        static const std::set<std::string> drumsPunch { "kick", "snare", "drums", "toms",
                                                        "hi-hat", "overheads", "percussion" };
        if (drumsPunch.count (inst) != 0)
            return "drums_punch";
        if (inst == "bass")
            return "bass_even";
        if (inst == "vocals" || inst == "backing vocals")
            return "vocals_control";
        return crest > 18.0 ? "drums_punch" : "gentle_warmth";
    }

    bool inDefaultParallelSet (const std::string& inst)
    {
        return inst == "kick" || inst == "snare" || inst == "drums";
    }

    bool isOffWord (const std::string& k)
    {
        return k == "off" || k == "none" || k == "bypass" || k == "skip";
    }

    /** The leading decimal number of [first, last), or 0 when there is none or it overflows.
        "inf", "nan" and hexadecimal texts are not numbers here. */
    double leadingNumber (const char* first, const char* last)
    {
        while (first != last && (*first == ' ' || *first == '\t'))
            ++first;
        bool negative = false;
        if (first != last && (*first == '+' || *first == '-'))
        {
            negative = (*first == '-');
            ++first;
        }
        // from_chars would itself accept "inf" and "nan", and a second minus sign after the one
        // taken above, so the first character must be a digit or a point. The cast keeps isdigit
        // defined for bytes above 127.
        if (first == last || ! (std::isdigit ((unsigned char) *first) || *first == '.'))
            return 0.0;

        double value = 0.0;
        const auto result = std::from_chars (first, last, value, std::chars_format::general);
        if (result.ec != std::errc() || ! std::isfinite (value))
            return 0.0;
        return negative ? -value : value;
    }

    double roundTo (double value, double step)
    {
        return std::round (value / step) * step;
    }
}

double parseRatio (const std::string& text)
{
    const char* begin = text.data();
    const char* end = begin + text.size();
    const auto colon = text.find (':');
    if (colon == std::string::npos)
        return leadingNumber (begin, end);

    // Only the first colon splits: "4:1:2" reads 4 and then the leading 1 of "1:2", giving 4. An
    // empty left side counts as 0, so ":4" gives 0.
    const double a = leadingNumber (begin, begin + colon);
    const double b = leadingNumber (begin + colon + 1, end);
    const double ratio = b != 0.0 ? a / b : a;
    return std::isfinite (ratio) ? ratio : 0.0; // "1e300:1e-300" overflows: no ratio
}

tandel::Features compressionLevels (const tandel::Features& tick, bool heard, double mapLoudDb, double mapPeakDb)
{
    if (! heard || ! std::isfinite (mapLoudDb) || mapLoudDb <= -100.0)
        return tick;
    tandel::Features f = tick;
    f.rmsDbfs = mapLoudDb;
    // A peak under the loudness would make the crest factor negative. With loudness -20 and peak
    // -6 the crest is 14 dB; with peak -25 it is 0.
    f.peakDbfs = std::isfinite (mapPeakDb) ? std::max (mapPeakDb, mapLoudDb) : mapLoudDb;
    f.crestFactorDb = f.peakDbfs - f.rmsDbfs;
    f.dynamicRangeDb = f.crestFactorDb;
    return f;
}

bool decisionOutgrown (double takenAtDb, double loudDb)
{
    if (! std::isfinite (loudDb) || loudDb <= -100.0 || std::isnan (takenAtDb))
        return false;
    // The rise must exceed the limit: taken at -30, a level of -29 keeps the decision and -28.9
    // does not. Nothing exceeds +infinity, so such a decision stays.
    return takenAtDb <= -100.0 || loudDb > takenAtDb + kOutgrownRiseDb;
}

CompDecision compressionRules (const tandel::Features& f, const tandel::Rulebook& book)
{
    CompDecision d;
    if (! book.hasSection ("compression"))
    {
        d.active = false;
        return d;
    }

    const Json& sec = book.sectionRef ("compression");
    const std::string inst = f.detectedInstrument.empty() ? std::string ("unknown") : f.detectedInstrument;
    const double crest = f.crestFactorDb;

    const double skipCrest = rb::num (sec, "skip_if_crest_below", 6.0);
    // Both figures must be under their limits: with the defaults, crest 5 and range 8 still get
    // compressed. A figure equal to its limit does not count as under it.
    if (skipCrest > crest && rb::num (sec, "skip_if_dynamic_range_below", 6.0) > f.dynamicRangeDb)
    {
        d.active = false;
        return d;
    }

    // Profile name: a book that lists instruments compresses only those.
    std::string k;
    rb::seen::note ("profile_for");
    const auto* profileFor = rb::detail::member (sec, "profile_for");
    if (profileFor != nullptr && profileFor->is_object())
    {
        const auto* chosen = rb::detail::member (*profileFor, inst);
        if (chosen == nullptr || ! chosen->is_string())
        {
            d.active = false;
            d.profileKey = "off";
            return d;
        }
        k = chosen->get<std::string>();
    }
    else
    {
        k = selectProfileKey (inst, crest);
    }

    if (isOffWord (k))
    {
        d.active = false;
        d.profileKey = k;
        return d;
    }

    // Must outlive p, which points here when the book has neither the named profile nor the
    // fallback; every profile setting then takes its default.
    const Json emptyProfile = Json::object();
    const Json* p = &emptyProfile;
    rb::seen::note ("profiles");
    if (const auto* profiles = rb::detail::member (sec, "profiles"))
    {
        if (const auto* named = rb::detail::member (*profiles, k))
            p = named;
        else if (const auto* fallback = rb::detail::member (*profiles, std::string ("gentle_warmth")))
            p = fallback;
    }
    // Stays the name that was asked for, even when the settings come from "gentle_warmth".
    d.profileKey = k;

    // Parallel compression: any listed kick; other listed instruments only when spiky enough.
    rb::seen::note ("parallel_comp_for");
    const auto* parallelList = rb::detail::member (sec, "parallel_comp_for");
    // An empty list is still a list and switches parallel compression off for every instrument;
    // the built-in set applies only when the key is absent or not an array.
    bool parallel = (parallelList != nullptr && parallelList->is_array())
                        ? rb::listContains (sec, "parallel_comp_for", inst)
                        : inDefaultParallelSet (inst);
    if (parallel && inst != "kick")
        parallel = crest > rb::num (sec, "parallel_comp_min_crest", 15.0);

    double targetGrDb = 0.0;
    if (parallel)
    {
        targetGrDb = rb::num (sec, "parallel_target_gr_db", 7.0);
    }
    else
    {
        targetGrDb = rb::num (sec, "target_gr_db", 4.0);
        if (targetGrDb > 0.0)
        {
            const double fullGripCrest = rb::num (sec, "full_grip_at_crest", 14.0);
            // Keeps the divisor below positive; otherwise the target stays unscaled.
            if (fullGripCrest > skipCrest)
            {
                // With the defaults, crest 10 gives grip (10 - 6) / (14 - 6) = 0.5 and a target of
                // 4 * 0.675 = 2.7 dB. The clamp matters at both ends: a crest under the skip limit
                // can get here when the dynamic range is wide enough, and still keeps 35% of the
                // target.
                const double grip = std::clamp ((crest - skipCrest) / (fullGripCrest - skipCrest), 0.0, 1.0);
                targetGrDb = roundTo (targetGrDb * (0.35 + 0.65 * grip), 0.01);
            }
        }
    }

    d.attackMs = rb::num (*p, "attack_ms", 20.0);
    rb::seen::note ("release_ms");
    if (const auto* release = rb::detail::member (*p, "release_ms"))
    {
        // Any other type or word leaves both release fields at the record's defaults.
        if (release->is_number())
            d.releaseMs = release->get<double>();
        else if (release->is_string() && release->get_ref<const std::string&>() == "auto")
            d.releaseAuto = true;
    }

    // The profile's knee wins over the section's, which wins over 0.
    d.kneeDb = rb::num (*p, "knee_db", rb::num (sec, "knee_db", 0.0));
    d.autoReleaseFastRatio = rb::num (sec, "auto_release_fast_ratio", 0.35);
    d.autoReleaseSlowRatio = rb::num (sec, "auto_release_slow_ratio", 2.5);
    d.autoReleaseWindowMs = rb::num (sec, "auto_release_window_ms", 400.0);

    d.active = true;
    d.ratio = parseRatio (rb::str (*p, "ratio", "2:1"));
    // RMS -20 dB with a 2.7 dB target gives -17.3 dB.
    d.thresholdDb = roundTo (f.rmsDbfs + targetGrDb, 0.1);
    d.targetGrDb = targetGrDb;
    d.mixPct = parallel ? rb::num (sec, "parallel_mix_pct", 50.0) : 100.0;
    d.makeupMode = 0;
    d.makeupDb = 0.0;
    return d;
}

} // namespace tandel::rules
