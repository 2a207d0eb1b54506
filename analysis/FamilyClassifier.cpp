/*
 * Guesses an instrument family from a track's measured features. The seven band shares are folded
 * into a few sums and flags, then tested in a fixed order, and the first branch that matches
 * returns a set label and confidence. The order matters: later tests rely on earlier ones having
 * removed bright and sub-heavy tracks.
 */
#include "analysis/FamilyClassifier.h"

#include "diag/Diagnostics.h"

namespace tandel::analysis
{
namespace
{
const bool kFamDbg = diag::switchedOn ("TANDEL_FAMILY_DEBUG");

double share (const Features& f, const char* name)
{
    auto it = f.frequencyBands.find (name);
    return it == f.frequencyBands.end() ? 0.0 : it->second;
}

FamilyResult make (const char* instrument, const char* family, double confidence)
{
    return { instrument, family, confidence };
}
} // namespace

FamilyResult classifyFamily (const Features& features)
{
    const double sub = share (features, "sub");
    const double low = share (features, "low");
    const double lowMid = share (features, "low_mid");
    const double mid = share (features, "mid");
    const double highMid = share (features, "high_mid");
    const double high = share (features, "high");
    const double air = share (features, "air");
    const double crest = features.crestFactorDb;
    const double active = features.activePct;
    const double corr = features.stereoCorrelation;

    const double total = sub + low + lowMid + mid + highMid + high + air;
    const double bright = high + air;
    const double subLow = sub + low;
    const bool holds = active >= 70.0;
    const bool narrow = corr >= 0.7;

    // A band missing from the map counts as 0, so an empty map sums to 0 and leaves here with no
    // confidence.
    if (total < 0.5)
        return make ("", "tonal_mid", 0.0);

    if (kFamDbg)
        diag::line ("family", "sub=%.2f low=%.2f mid=%.2f bright=%.2f crest=%.1f active=%.0f corr=%.2f holds=%d narrow=%d",
                    sub, low, mid, bright, crest, active, corr, holds ? 1 : 0, narrow ? 1 : 0);

    if (bright >= 0.3)
        return make ("hi-hat", "drums", 0.85);
    // Activity from 55 up to 70 belongs to neither label: sub 0.6 at 60 % active is tonal even
    // when narrow.
    if (sub >= 0.5)
    {
        if (active < 55.0 && narrow)
            return make ("kick", "drums", 0.85);
        if (holds && narrow)
            return make ("sub bass", "bass", 0.8);
        return make ("", "tonal_mid", 0.3);
    }
    // With sub 0.3 and low 0.5 the sum is 0.8: crest 20 and correlation 0.9 give bass, crest 30 at
    // 40 % active gives toms.
    if (subLow >= 0.78)
    {
        if (crest <= 25.0 && narrow)
            return make ("bass", "bass", 0.85);
        if (crest > 25.0 && ! holds)
            return make ("toms", "drums", 0.8);
        return make ("", "tonal_mid", 0.3);
    }
    if (crest >= 28.0 && low >= mid && ! holds)
        return make ("drums", "drums", 0.75);
    return make ("", "tonal_mid", 0.3);
}

} // namespace tandel::analysis
