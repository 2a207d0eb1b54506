/*
 * Turns five band energies and a genre text into a one-sentence judgement of tonal balance.
 * evaluate gets the genre's tilt from targetFor, folds the bands into three levels in dB, takes
 * the average out of both shapes and words the region that departs furthest.
 */
#include "analysis/TonalVerdict.h"

#include <cmath>

namespace tandel::tonal
{

Target targetFor (const juce::String& genre)
{
    const auto g = genre.toLowerCase();
    auto has = [&g] (const char* s) { return g.contains (s); };

    // The first match wins, so a text naming two genres takes the earlier line: "Trap Soul" gives
    // Hip Hop/Trap, not R&B/Soul.
    if (has ("afro"))                                  return { 3.5f, -0.5f, -2.0f, "Afrobeats" };
    if (has ("highlife"))                              return { 1.5f, 0.5f, -1.5f, "Highlife" };
    if (has ("hip") || has ("trap"))                   return { 4.0f, -1.0f, -2.5f, "Hip Hop/Trap" };
    if (has ("drill"))                                 return { 4.0f, -1.0f, -2.5f, "Drill" };
    if (has ("dancehall"))                             return { 3.5f, -0.5f, -2.0f, "Dancehall" };
    if (has ("edm") || has ("dance"))                  return { 3.0f, -1.5f, 0.5f, "EDM" };
    if (has ("r&b") || has ("rnb") || has ("soul"))    return { 2.0f, 0.5f, -2.0f, "R&B/Soul" };
    if (has ("jazz"))                                  return { 0.5f, 1.5f, -0.5f, "Jazz" };
    if (has ("pop"))                                   return { 1.5f, 0.0f, 0.0f, "Pop" };
    return {};
}

Verdict evaluate (float sub, float low, float mid, float high, float air, const juce::String& genre, double seconds)
{
    const Target t = targetFor (genre);
    Verdict v;
    v.label = t.label;
    // Written as a negated test so that a NaN duration also returns here.
    if (! (seconds >= 8.0))
        return v;

    // The small offset keeps silence finite, at about -180 dB instead of minus infinity.
    const float L = 20.0f * std::log10 (sub + low + 1.0e-9f);
    const float M = 20.0f * std::log10 (mid + 1.0e-9f);
    const float H = 20.0f * std::log10 (high + air + 1.0e-9f);
    const float mean = (L + M + H) / 3.0f;
    const float tMean = (t.low + t.mid + t.high) / 3.0f;
    // Both shapes are centred, so the deviations sum to about zero: lows 6 dB over an otherwise
    // matching shape read +4, -2, -2.
    v.lowDev = (L - mean) - (t.low - tMean);
    v.midDev = (M - mean) - (t.mid - tMean);
    v.highDev = (H - mean) - (t.high - tMean);
    if (! std::isfinite (v.lowDev + v.midDev + v.highDev))
        return v;   // a negative or non-finite energy names no region

    // These values index the rows of messages, so both must keep the same order.
    enum Region { lowRegion, midRegion, highRegion };
    Region region = lowRegion;
    float dev = v.lowDev;
    if (std::abs (v.midDev) > std::abs (dev)) { region = midRegion; dev = v.midDev; }
    if (std::abs (v.highDev) > std::abs (dev)) { region = highRegion; dev = v.highDev; }

    const juce::String label (t.label);
    if (std::abs (dev) < 2.0f)
    {
        v.text = "Balanced for " + label + " - the tonal shape sits right.";
    }
    else
    {
        static const char* const messages[3][2] = {
            { "boomy - low end is strong for %s, ease the sub/bass", "thin - low end is shy for %s, the mix wants more weight" },
            { "boxy - mids are crowded for %s, a dip around 400 helps", "scooped - mids are shy for %s, it may sound hollow" },
            { "bright/harsh - top is hot for %s, ease the highs", "dark - top is shy for %s, add air" },
        };
        // Column 0 is excess, column 1 shortage; dev is never zero here, as its size is at least
        // 2.
        v.text = juce::String (messages[region][dev > 0.0f ? 0 : 1]).replace ("%s", label);
    }
    v.valid = true;
    return v;
}

} // namespace tandel::tonal
