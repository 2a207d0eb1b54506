/*
 * Computes the master bus settings: session glue, tone bands, colour, loudness target and make-up
 * gain, along with the sentences that explain the limiter and the finish. Book values are read
 * with a default beside each key. `masterToneBands` builds a band list, `brightReflected`
 * expresses its air bands as a knob position, and `addBrightBands` adds only what the knob asks
 * beyond that. The reflected value must therefore be taken before the bright bands go in, or they
 * would be counted as part of the book's tone. `masterSeat` and `wholeSongMakeupDb` return NaN for
 * "no answer", which a caller has to test for.
 */
#include "rules/MasterRules.h"

#include "rules/BookObjects.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tandel::rules
{
namespace
{
// Unlike `std::clamp`, this sends NaN to the lower limit instead of passing it on.
double clampTo (double v, double lo, double hi)
{
    return std::isnan (v) ? lo : std::min (hi, std::max (lo, v));
}

double shareOf (const std::map<std::string, double>& shares, const char* name)
{
    const auto it = shares.find (name);
    return it != shares.end() && std::isfinite (it->second) ? it->second : 0.0;
}

std::string oneDecimal (double v)
{
    char text[32];
    std::snprintf (text, sizeof text, "%.1f", v);
    return text;
}

using rb::emptyObject;
using rb::objectAt;

bool holds (const Rulebook::Json& obj, const char* key)
{
    return obj.is_object() && obj.find (key) != obj.end();
}
} // namespace

SessionGlue sessionGlue (const Rulebook::Json& s, const MasterCensus& census)
{
    SessionGlue g;
    const int total = census.total();
    // Track limits are rounded down, so 8.7 acts as 8. The clamp comes first because converting a
    // huge double to an integer is undefined.
    const auto whole = [&] (const char* key, double def) { return (long long) std::floor (clampTo (rb::num (s, key, def), -1.0e9, 1.0e9)); };
    g.ratio = total > whole ("dense_track_count", 8) ? rb::num (s, "dense_ratio", 2.5) : rb::num (s, "light_ratio", 2.0);
    // The drums must outnumber the vocals by more than two to one: 4 drums against 2 vocals keep
    // the vocal attack, 5 switch to the drum attack. Without vocals a single drum is enough.
    g.attackMs = census.drums > 2 * census.vocals ? rb::num (s, "drum_attack_ms", 20.0) : rb::num (s, "vocal_attack_ms", 30.0);
    g.targetGrDb = rb::num (s, "base_gr_db", 1.5);
    // A separate, lower limit than the ratio's: by default 7 tracks already aim at 2.0 dB of
    // reduction while still using the light ratio.
    if (total > whole ("dense_gr_track_count", 6))
        g.targetGrDb += rb::num (s, "dense_gr_add_db", 0.5);
    g.minReleaseMs = rb::num (s, "min_release_ms", 450.0);
    return g;
}

namespace
{
double brightnessWeight (const Rulebook::Json& m, double rolloffHz)
{
    const double lo = rb::num (m, "target_bright_lo_hz", 9000.0);
    const double hi = rb::num (m, "target_bright_hi_hz", 15000.0);
    // Falls from 1 at the lower frequency to 0 at the upper: with the defaults a rolloff of 12000
    // Hz gives 0.5. Limits in the wrong order give full weight rather than a negative division.
    if (rolloffHz > lo && hi > lo)
        return clampTo ((hi - rolloffHz) / (hi - lo), 0.0, 1.0);
    return 1.0;
}
} // namespace

std::vector<EqBand> masterToneBands (const Rulebook::Json& m, const std::map<std::string, double>& shares, double rolloffHz)
{
    std::vector<EqBand> bands;
    const double maxMove = rb::num (m, "max_move_db", 3.0);

    // Low-mid cut, scaled by how much low-mid there is between "ok" and "max".
    {
        const double l = shareOf (shares, "low_mid");
        const double ok = rb::num (m, "target_lowmid_ok_energy", 0.18);
        const double mx = rb::num (m, "target_lowmid_max_energy", 0.4);
        // With the defaults a share of 0.29 is halfway and gives 0.5, so a book cut of -4 dB
        // becomes -2 dB. The fallback of 1 covers a share at or over the maximum; below "ok" the
        // quotient is negative and the clamp makes it 0.
        const double scale = clampTo (mx > ok && mx > l ? (l - ok) / (mx - ok) : 1.0, 0.0, 1.0);
        const double gain = std::max (-maxMove, rb::num (m, "lowmid_cut_db", 0.0) * scale);
        if (gain < -0.1)
            bands.push_back (makeEqBand ("cut", rb::num (m, "lowmid_cut_hz", 250.0), gain, 1.1));
    }
    // Air lift, less of it for a mix already bright.
    const double w = brightnessWeight (m, rolloffHz);
    {
        const double gain = std::min (maxMove, rb::num (m, "air_lift_db", 0.0) * w);
        if (gain > 0.1)
            bands.push_back (makeEqBand ("air", rb::num (m, "air_lift_hz", 9000.0), gain));
    }
    // Sub lift, less of it for a mix with its lows.
    {
        const double s = shareOf (shares, "sub") + shareOf (shares, "low");
        const double ok = rb::num (m, "target_sub_ok_energy", 0.22);
        const double light = rb::num (m, "target_sub_light_energy", 0.06);
        // The mirror of the low-mid scale: a combined share of 0.14 gives 0.5 with the defaults,
        // and a share at or under "light" gets the full lift.
        const double scale = clampTo (light < ok && light < s ? (ok - s) / (ok - light) : 1.0, 0.0, 1.0);
        const double gain = std::min (maxMove, rb::num (m, "sub_lift_db", 0.0) * scale);
        if (gain > 0.1)
            bands.push_back (makeEqBand ("low", rb::num (m, "sub_lift_hz", 60.0), gain));
    }
    // High-pass.
    {
        const double hz = rb::num (m, "master_hpf_hz", 0.0);
        // The default of 0 means no high-pass, as does any corner at or below 10 Hz.
        if (hz > 10.0)
        {
            auto b = makeEqBand ("hpf", hz, 0.0);
            b.slopeDbOct = 12.0;
            bands.push_back (b);
        }
    }
    // High cut, more of it for a bright mix.
    {
        const double cut = rb::num (m, "high_cut_db", 0.0);
        if (cut > 0.05)
        {
            // Uses the complement of the air weight, so the cut grows as the air lift shrinks. At
            // a weight of 0.5 a cut of 2 dB puts -1 dB at each frequency given. `max_move_db` does
            // not limit it.
            const double depth = -cut * (1.0 - w);
            if (depth < -0.05)
                for (const char* key : { "high_cut_1_hz", "high_cut_2_hz" })
                {
                    const double hz = rb::num (m, key, 0.0);
                    if (hz > 1000.0)
                        bands.push_back (makeEqBand ("cut", hz, depth, 1.0));
                }
        }
    }
    return bands;
}

double brightReflected (const std::vector<EqBand>& bands)
{
    double sum = 0.0;
    for (const auto& b : bands)
        if (b.kind == "air" && std::isfinite (b.gainDb))
            sum += b.gainDb;
    // 100 is neutral and 7 dB of air equals 100 knob points, so 3.5 dB reads as 150.
    return clampTo (sum / 7.0 * 100.0 + 100.0, 0.0, 200.0);
}

void addBrightBands (std::vector<EqBand>& bands, double knob, double reflected, double lowHz, double highHz)
{
    // The same 7 dB scale as `brightReflected`, so a knob resting at the reflected value adds
    // nothing. Moved from 150 to 100 it gives -3.5 dB, with two thirds of that at the lower
    // frequency.
    const double diff = (knob - reflected) / 100.0 * 7.0;
    if (! (std::abs (diff) > 0.05))
        return;
    // Both go to the front, so the list ends up with the high band first, the low one next and the
    // existing bands after them.
    bands.insert (bands.begin(), makeEqBand ("air", lowHz, 0.66 * diff));
    bands.insert (bands.begin(), makeEqBand ("air", highHz, diff));
}

void addWarmthBand (std::vector<EqBand>& bands, double knob, double hz)
{
    // 100 is neutral and each 20 points are worth 1 dB: 150 gives +2.5 dB, so this "cut" band can
    // also carry a boost.
    const double gain = (knob - 100.0) / 100.0 * 5.0;
    if (std::abs (gain) > 0.05)
        bands.push_back (makeEqBand ("cut", hz, gain, 0.7));
}

MasterColour masterColour (const Rulebook& book)
{
    MasterColour c;
    const auto* extrasMember = rb::detail::member (book.sectionRef ("seld_moves_for_plugin"), "mixbus_extras");
    const auto& x = extrasMember != nullptr && extrasMember->is_object() ? *extrasMember : emptyObject();
    // Either a "saturation" section or any entry in the extras is enough. Console and tape then
    // default to on; without both sources they keep what `MasterColour` starts with.
    c.usable = book.hasSection ("saturation") || ! x.empty();
    if (c.usable)
    {
        c.console = rb::boolean (x, "console_emulation", true);
        c.tape = rb::boolean (x, "tape_saturation", true);
    }
    c.saturateAboveHz = rb::num (x, "saturate_above_hz", 120.0);

    const auto& h = objectAt (x, "harsh_highs");
    c.harshHz = clampTo (rb::num (h, "hz", 5000.0), 2000.0, 12000.0);
    c.harshThresholdDb = rb::num (h, "threshold_db", -28.0);
    c.harshRatio = clampTo (rb::num (h, "ratio", 3.0), 1.5, 8.0);
    c.harshAttackMs = rb::num (h, "attack_ms", 5.0);
    c.harshReleaseMs = rb::num (h, "release_ms", 120.0);
    // The presence of the key is what switches this on; its value is not read, and the settings
    // come from "harsh_highs".
    c.harshOn = holds (x, "multiband_harsh_highs");

    c.monoLow = holds (x, "mono_low_below_hz");
    if (c.monoLow)
    {
        const auto& v = x.at ("mono_low_below_hz");
        // Only the first number of an array replaces 90 Hz; a value of another shape keeps it.
        double hz = 90.0;
        if (v.is_array() && ! v.empty() && v.front().is_number())
            hz = v.front().get<double>();
        c.monoLowHz = clampTo (hz, 40.0, 200.0);
    }
    c.sideLift = holds (x, "side_high_lift_db");
    c.sideDb = c.sideLift ? clampTo (rb::num (x, "side_high_lift_db", 0.0), 0.0, 18.0) : 0.0;
    c.sideHz = clampTo (rb::num (x, "side_high_freq_hz", 10000.0), 2000.0, 18000.0);
    return c;
}

double loudnessTarget (const Rulebook::Json& m, double genreOffset, int platform, bool matchValid, double matchLufs)
{
    double target = rb::num (m, "target_lufs", -14.0) + (std::isfinite (genreOffset) ? genreOffset : 0.0);
    const auto& platforms = objectAt (m, "platform_lufs");
    // Club and radio replace the target along with the genre offset already added to it. The pull
    // toward a matched song comes afterwards and applies to each of them.
    if (platform == 1)
        target = rb::num (platforms, "club", -9.0);
    else if (platform == 2)
        target = rb::num (platforms, "radio", -16.0);
    if (matchValid && std::isfinite (matchLufs))
    {
        // The absolute value keeps the two clamp limits in order. From -14 toward a match at -2
        // with a pull of 9, the target stops at -5.
        const double pull = std::abs (rb::num (m, "match_pull_max_db", 9.0));
        target += clampTo (matchLufs - target, -pull, pull);
    }
    return target;
}

double squeezeScale (double bookSqueeze, double topDb)
{
    const double s = 2.0 * bookSqueeze + topDb;
    return std::isfinite (s) ? std::max (0.25, s) : 0.25;
}

double squeezeShift (double squeeze, double book, double scale, double rangeDb)
{
    // Two straight lines meet at the book's value, where the shift is 0. With book 0.5, scale 1.5
    // and range 6, a squeeze of 1.0 gives +3 dB and 0.25 gives -3 dB. The 0.001 limits keep both
    // divisions defined.
    if (squeeze >= book)
        return (squeeze - book) * rangeDb / std::max (scale - book, 0.001);
    return -(book - squeeze) * rangeDb / std::max (book, 0.001);
}

double masterSeat (double rms, double peak, double mapLoudDb, double peakMaxDb)
{
    if (! (mapLoudDb > -100.0))
        return std::nan ("");
    const double diff = rms - mapLoudDb;
    double seat;
    // A peak at or above 0 leaves the RMS difference alone to decide; otherwise the lower of the
    // RMS and peak differences wins, provided the map has a peak. RMS -20 against -14 gives -6,
    // peak -10 against -1 gives -9, so the seat is -9. Positive results become 0 below.
    if (peak >= 0.0)
        seat = clampTo (diff, -24.0, 24.0);
    else
        seat = clampTo (std::min (diff, peakMaxDb <= -100.0 ? diff : peak - peakMaxDb), -24.0, 18.0);
    return seat <= 0.0 ? seat : 0.0;
}

std::string limiterSummary (double limiterGain, double loudnessGain, double heldDb)
{
    // Flooring the gain at 0.001 limits the reported squeeze to 60 dB and keeps the logarithm
    // finite. A gain of 0.8 is reported as 1.9 dB.
    const double squeeze = -20.0 * std::log10 (std::max (std::isfinite (limiterGain) ? limiterGain : 1.0, 0.001));
    const double move = loudnessGain > 0.0 && std::isfinite (loudnessGain) ? std::max (-100.0, 20.0 * std::log10 (loudnessGain)) : -100.0;
    std::string text;
    if (squeeze >= 1.0)
        text = "I am squeezing this mix " + oneDecimal (squeeze)
             + " dB of the time it is playing, not just on the peaks. That is what lifts quiet things - room noise, spill, cymbal tails - up toward the loud ones. ";
    else if (squeeze >= 0.3)
        text = "I am catching peaks only (" + oneDecimal (squeeze) + " dB), which leaves your quiet parts where you put them. ";
    else
        text = "The limiter is barely working. Your mix arrives with room to spare. ";
    if (move < -0.3)
        text += "I am turning the whole mix DOWN " + oneDecimal (-move) + " dB to reach the target.";
    else if (move > 0.3)
        text += "I am pushing the whole mix UP " + oneDecimal (move) + " dB to reach the target.";
    else
        text += "The level is arriving about where the target wants it.";
    if (heldDb > 0.5)
        text += "  I am also holding back " + oneDecimal (heldDb) + " dB of push, because going louder would grind.";
    return text;
}

std::string finishTargetsNote (const Rulebook::Json& f, int crestClass, int brightCount, double mapBright)
{
    std::string text;
    if (rb::boolean (f, "say_if_squashed", false) && crestClass == 0)
        text += "the finish reads squashed - the life is pressed out of it. ";
    // Without a count or a positive map value nothing is said about the top. The default
    // "bright_lo" of 0 also keeps the first remark silent until the book sets it.
    if (brightCount > 0 && mapBright > 0.0)
    {
        if (mapBright < rb::num (f, "bright_lo", 0.0))
            text += "the top end is missing for this desk. ";
        else if (mapBright > rb::num (f, "bright_hi", 1.0))
            text += "the top is harsh for this desk. ";
    }
    // Each remark ends in a space so that they can be joined; this strips the one left at the end.
    while (! text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

double wholeSongMakeupDb (const WholeSongHearing& h)
{
    for (const double v : { h.targetLufs, h.songLufs, h.heldGainDb, h.limiterLossDb, h.crushAllowanceDb, h.backoffDb, h.maxGainDb })
        if (! std::isfinite (v))
            return std::nan ("");
    if (! (h.songLufs > -70.0))
        return std::nan ("");
    const double plain = h.targetLufs - h.songLufs - h.backoffDb;
    // A gain below the one held while listening drives the limiter less, so its loss is reduced dB
    // for dB. Target -14, song -20 and no backoff give 6; held at 8 with a loss of 3 and an
    // allowance of 2, the loss counts as 1 and the result is 7.
    const double lessPush = std::max (0.0, h.heldGainDb - plain);
    const double loss = std::clamp (h.limiterLossDb - lessPush, 0.0, std::max (0.0, h.crushAllowanceDb));
    // The inner maximum keeps the upper limit at or above -40, since `std::clamp` is undefined
    // when its limits are reversed.
    return std::clamp (plain + loss, -40.0, std::max (-40.0, std::min (48.0, h.maxGainDb)));
}

} // namespace tandel::rules
