/*
 * Shapes EQ, compressor and saturation decisions, and turns them into knob amounts, plugin setting
 * texts and goal keys. No state is shared: functions taking a non-const reference edit the
 * caller's bands or decision in place, the others return a value. The order of the band edits
 * matters, since merging a +3 dB bell into a -4 dB one leaves a cut, while dropping lifts first
 * would leave the full -4. Decision values enter keys, targets and explanations through fixedText,
 * so its rounding decides when two keys are equal.
 */
#include "rules/ToneRules.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cctype>
#include <cmath>
#include <limits>

namespace tandel::rules
{

namespace
{
bool finite (double v) { return std::isfinite (v); }

std::string lowerCase (std::string s)
{
    // The cast is needed because tolower is undefined for negative char values, which bytes
    // outside ASCII can give.
    for (auto& c : s)
        c = (char) std::tolower ((unsigned char) c);
    return s;
}
} // namespace

//==============================================================================
const Rulebook::Json* pluginJobsEntry (const Rulebook::Json& section, const std::string& instrument)
{
    if (! section.is_object() || section.empty())
        return nullptr;
    // An exact name goes first, so a looser match met earlier in the section cannot displace it.
    if (const auto* exact = rb::detail::find (section, instrument); exact != nullptr && exact->is_object())
        return exact;
    for (auto it = section.begin(); it != section.end(); ++it)
    {
        if (! it->is_object())
            continue;
        const std::string& name = it.key();
        // Containment counts in both directions: "lead vocal" finds an entry "vocal", and "vocal"
        // finds "lead vocal". The first object that matches wins, so the section's iteration order
        // decides between several.
        if (instrument.find (name) != std::string::npos || name.find (instrument) != std::string::npos)
            return &*it;
    }
    return nullptr;
}

std::string pluginSetText (const Rulebook::Json& value)
{
    // A string is returned bare, because dump would put quotes around it.
    if (value.is_string())
        return value.get<std::string>();
    // The library's own text of a number ("4", "0.5"), whatever the locale.
    return value.dump (-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string fixedText (double value, int decimals)
{
    decimals = std::clamp (decimals, 0, 6);
    if (! finite (value))
        value = 0.0;
    const double unit = std::pow (10.0, -decimals);
    // A value that would round to zero becomes plain zero, which drops its minus sign: -0.04 with
    // one decimal gives "0.0", not "-0.0". Without this, keys and texts for the same shown value
    // could differ.
    if (std::abs (value) < 0.5 * unit)
        value = 0.0;
    // The largest double has 309 digits before the point; with a sign, the point and six decimals
    // it still fits.
    char text[400];
    const auto r = std::to_chars (text, text + sizeof (text), value, std::chars_format::fixed, decimals);
    return r.ec == std::errc() ? std::string (text, r.ptr) : std::string ("0");
}

//==============================================================================
bool eqBandActive (const EqBand& band)
{
    const auto moves = [] (double db) { return finite (db) && std::abs (db) > 0.05; };
    if (moves (band.gainDb) || moves (band.boostDb) || moves (band.attenDb))
        return true;
    // A high-pass has no gain to test, so a positive corner frequency alone makes it active.
    return band.kind == "hpf" && finite (band.freqHz) && band.freqHz > 0.0;
}

void shiftForHighRegister (std::vector<EqBand>& bands, double hpfAddHz, double mudShiftHz, double presenceShiftHz)
{
    for (auto& b : bands)
    {
        // The chain tests each band's frequency before its shift and moves it at most once: with a
        // mud shift of 100, a cut at 680 Hz ends at 780 Hz. Cuts from 700 Hz up to just below 1500
        // Hz stay where they are.
        if (b.kind == "hpf")
            b.freqHz += hpfAddHz;
        else if (b.kind == "cut" && b.freqHz < 700.0)
            b.freqHz += mudShiftHz;
        else if (b.kind == "cut" && b.freqHz >= 1500.0 && b.freqHz <= 6000.0)
            b.freqHz += presenceShiftHz;
    }
}

namespace
{
    /** How much a band lifts: a pultec's boost, any other band's gain; 0 when not a number. */
    double liftDb (const EqBand& b)
    {
        const double db = b.kind == "pultec" ? b.boostDb : b.gainDb;
        return finite (db) ? db : 0.0;
    }
}

void dropLiftsUnderHighPass (std::vector<EqBand>& bands)
{
    double cornerHz = 0.0, slope = 12.0;
    for (const auto& b : bands)
        if (b.kind == "hpf" && finite (b.freqHz) && b.freqHz > cornerHz)
        {
            cornerHz = b.freqHz;
            slope = finite (b.slopeDbOct) && b.slopeDbOct > 0.0 ? b.slopeDbOct : 12.0;
        }
    if (! (cornerHz > 0.0))
        return;

    // A Butterworth high-pass of order m = slope / 6: |H|^2 = 1 / (1 + (fc / f)^(2m)), 1 dB down
    // where (fc / f)^(2m) = 10^0.1 - 1.
    const double order = slope / 6.0;
    // At 12 dB per octave the order is 2, so a 100 Hz corner is 1 dB down near 140 Hz; at 24 dB
    // per octave it is near 118 Hz. A lift at 130 Hz therefore goes under the first slope and
    // stays under the second.
    const double oneDbHz = cornerHz * std::pow (std::pow (10.0, 0.1) - 1.0, -1.0 / (2.0 * order));
    const auto fights = [oneDbHz] (const EqBand& b)
    {
        const bool lifting = (b.kind == "cut" || b.kind == "low" || b.kind == "pultec") && liftDb (b) > 0.05;
        // The negated comparison also drops a lift whose frequency is not a number.
        return lifting && ! (b.freqHz > oneDbHz);
    };
    bands.erase (std::remove_if (bands.begin(), bands.end(), fights), bands.end());
}

void mergeOpposingBells (std::vector<EqBand>& bands)
{
    const auto bell = [] (const EqBand& b) { return b.kind == "cut" && finite (b.freqHz) && b.freqHz > 0.0 && std::abs (liftDb (b)) > 0.05; };
    // Each pass removes at least one band, so the loop ends. The search restarts after each merge
    // because the merged bell has a new frequency and gain and may oppose another neighbour.
    for (;;)
    {
        // The nearest opposing pair within a third of an octave.
        size_t first = 0, second = 0;
        // The small addition lets a pair exactly a third of an octave apart count despite
        // rounding.
        double nearest = 1.0 / 3.0 + 1e-9;
        for (size_t i = 0; i < bands.size(); ++i)
            for (size_t j = i + 1; j < bands.size(); ++j)
            {
                const auto& a = bands[i];
                const auto& b = bands[j];
                if (! bell (a) || ! bell (b) || (a.gainDb > 0.0) == (b.gainDb > 0.0))
                    continue;
                const double apart = std::abs (std::log2 (b.freqHz / a.freqHz));
                if (apart < nearest)
                {
                    nearest = apart;
                    first = i;
                    second = j;
                }
            }
        // The inner index starts above the outer one, so equal indices mean that no pair was
        // found.
        if (first == second)
            return;

        // Copies are taken because the erase below shifts the elements that references would point
        // to.
        const EqBand a = bands[first], b = bands[second];
        const double wa = std::abs (a.gainDb), wb = std::abs (b.gainDb);
        const EqBand& deeper = wb > wa ? b : a;
        EqBand merged = deeper;
        merged.gainDb = a.gainDb + b.gainDb;
        // The frequency is averaged in octaves, weighted by gain: +3 dB at 1000 Hz and -1 dB at
        // 1100 Hz become +2 dB near 1024 Hz. Both gains exceed 0.05 dB in size, so the divisor is
        // not zero. The other settings come from the larger move, or from the earlier band on a
        // tie.
        merged.freqHz = std::exp2 ((wa * std::log2 (a.freqHz) + wb * std::log2 (b.freqHz)) / (wa + wb));
        // The later band goes first, which keeps the index of the earlier one valid.
        bands.erase (bands.begin() + (std::ptrdiff_t) second);
        if (std::abs (merged.gainDb) > 0.05)
            bands[first] = std::move (merged);
        else
            bands.erase (bands.begin() + (std::ptrdiff_t) first);
    }
}

void dropTopLifts (std::vector<EqBand>& bands)
{
    const auto topLift = [] (const EqBand& b)
    {
        // An air lift goes at any frequency, a bell lift only from 4 kHz up; cuts stay.
        return liftDb (b) > 0.05 && (b.kind == "air" || (b.kind == "cut" && b.freqHz >= 4000.0));
    };
    bands.erase (std::remove_if (bands.begin(), bands.end(), topLift), bands.end());
}

double rumbleBelowHz (const std::string& instrument, bool bassLike)
{
    if (bassLike)
        return 0.0;
    const auto lower = lowerCase (instrument);
    // Words match anywhere in the lowercased name, so "Kick In" gives 0 as well.
    for (const char* word : { "bass", "kick", "808", "sub", "drums" })
        if (lower.find (word) != std::string::npos)
            return 0.0;
    return 40.0;
}

std::optional<double> airFactor (const std::string& instrument, double topShare, double brightPeak)
{
    static const std::array<const char*, 8> pianoLike { "piano", "keys", "string", "cymbal", "overhead",
                                                        "vibraphone", "marimba", "harp" };
    const auto lower = lowerCase (instrument);
    // These names give 0 before the readings are looked at, so they get a factor even when nothing
    // was measured.
    for (const char* word : pianoLike)
        if (lower.find (word) != std::string::npos)
            return 0.0;
    const double share = std::max (finite (topShare) ? topShare : 0.0, finite (brightPeak) ? brightPeak : 0.0);
    // An empty result says there was no usable reading, which differs from a factor of 0.
    if (share <= 0.0)
        return std::nullopt;
    if (share <= 0.2)
        return 1.0;
    if (share >= 0.4)
        return 0.0;
    // The factor falls in a straight line between the two limits: a share of 0.3 gives 0.5.
    return 1.0 - (share - 0.2) / 0.2;
}

double brightnessDecided (double airDb)
{
    if (! finite (airDb))
        return 100.0;
    // 0 dB sits at the middle, 100, and 7 dB either way reaches an end: +3.5 dB gives 150.
    return std::clamp (airDb / 7.0 * 100.0 + 100.0, 0.0, 200.0);
}

double ringCutDb (double excessDb, double minExcessDb, double perExcessDb, double floorDb, double maxCutDb, double amount)
{
    if (! (finite (excessDb) && finite (minExcessDb) && finite (perExcessDb) && finite (floorDb) && finite (maxCutDb)
           && finite (amount)))
        return 0.0;
    // With an excess of 8, a minimum of 6, 0.5 per dB and a floor of 2, the depth is 3 dB. Below
    // the minimum the line continues downward instead of stopping: an excess of 4 gives 1 dB.
    double raw = (excessDb - minExcessDb) * perExcessDb + floorDb;
    if (std::isnan (raw))   // infinities that cancel: no depth anyone asked for
        raw = 0.0;
    // A negative maximum is raised to 0, since clamp requires its upper bound not to lie below the
    // lower one.
    const double depth = std::clamp (raw, 0.0, std::max (0.0, maxCutDb));
    // The amount scales after the limit, so an amount of 2 can give twice maxCutDb. The result is
    // a positive depth, unlike the negative gain from ceilingCutDb.
    const double cut = depth * std::clamp (amount, 0.0, 2.0);
    return std::isfinite (cut) ? cut : std::numeric_limits<double>::max();   // a book's 1e308 doubled
}

std::optional<double> ceilingCutDb (double share, double ceiling, double margin, double maxCutDb)
{
    if (! (finite (share) && finite (ceiling) && finite (margin) && finite (maxCutDb)) || ceiling <= 0.0)
        return std::nullopt;
    if (! (share > margin * ceiling) || share <= 0.0)
        return std::nullopt;
    // Each doubling over the ceiling costs 3 dB. A share of 0.30 against a ceiling of 0.15 with
    // margin 1.2 passes the 0.18 threshold and gives -3 dB. The margin decides only whether to
    // cut; the depth is measured from the ceiling itself.
    const double depth = 3.0 * std::log2 (share / ceiling);
    // Once the margin is passed the cut is at least half a dB, even when maxCutDb is smaller.
    if (depth < 0.5)
        return -0.5;
    return -std::min (std::max (0.0, maxCutDb), depth);   // a negative deepest cut never boosts
}

std::string ringExplanation (double excessDb)
{
    return "measured: a resonance here stands " + fixedText (excessDb, 1)
           + " dB above its neighbours - a ring the room or the mic put there, not something the instrument plays";
}

std::string ceilingExplanation (const std::string& instrument, const std::string& zone, double ceiling, double share)
{
    // Shares are fractions, so 0.15 reads as 15.
    return "measured against the book's picture of a " + instrument + ": its " + zone + " should sit near "
           + fixedText (ceiling * 100.0, 0) + " parts in a hundred and this take is at " + fixedText (share * 100.0, 0);
}

std::vector<NamedTarget> eqTargets (const std::vector<EqBand>& main)
{
    std::vector<NamedTarget> out;
    int number = 0;
    for (const auto& b : main)
    {
        if (b.kind == "hpf")
        {
            out.push_back ({ { "high pass", "hi pass", "hpf", "low cut", "high-pass" }, fixedText (b.freqHz, 0) });
            continue;
        }
        if (b.kind != "cut" && b.kind != "air")
            continue;
        // Skipping rather than leaving the loop lets a high-pass after the eighth numbered band
        // still get its target.
        if (number >= 8)
            continue;
        // The number counts cut and air bands only, so a high-pass between two of them leaves no
        // gap.
        const auto k = std::to_string (++number);
        out.push_back ({ { "band " + k + " freq", "band" + k + " freq", "band " + k + " frequency" }, fixedText (b.freqHz, 0) });
        out.push_back ({ { "band " + k + " gain", "band" + k + " gain" }, fixedText (b.gainDb, 1) });
        if (b.q > 0.0)
            out.push_back ({ { "band " + k + " q", "band" + k + " q" }, fixedText (b.q, 2) });
    }
    return out;
}

EqGoalPlan eqGoalPlan (const std::vector<EqBand>& main)
{
    EqGoalPlan plan;
    std::string signature;
    for (const auto& b : main)
    {
        if (! finite (b.freqHz) || b.freqHz <= 20.0)
            continue;
        if (b.kind == "hpf")
        {
            plan.hpfOn = true;
            plan.hpfHz = b.freqHz;
            // A high-pass at 80 Hz followed by -2.5 dB at 3000 Hz gives the key
            // "eq:hpf80;3000:-2.50;". Band order is part of the key. With several high-passes each
            // enters the key, but the plan keeps the last corner.
            signature += "hpf" + fixedText (b.freqHz, 0) + ";";
            continue;
        }
        // A band without a plain gain counts by its boost less its attenuation.
        const double amount = b.gainDb != 0.0 ? b.gainDb : b.boostDb - b.attenDb;
        if (! finite (amount) || std::abs (amount) <= 0.25)
            continue;
        plan.moves.emplace_back (b.freqHz, amount);
        signature += fixedText (b.freqHz, 0) + ":" + fixedText (amount, 2) + ";";
        // The main move is the largest in size, boost or cut; on a tie the earlier band keeps the
        // place.
        if (plan.moves.size() == 1 || std::abs (amount) > std::abs (plan.mainDb))
        {
            plan.mainHz = b.freqHz;
            plan.mainDb = amount;
        }
    }
    plan.key = "eq:" + signature;
    return plan;
}

//==============================================================================
double punchDecided (const CompDecision& d)
{
    if (! d.active)
        return 0.0;
    // A ratio of 4 with 3 dB of target reduction gives 72 + 12 = 84.
    const double v = (d.ratio - 1.0) * 24.0 + d.targetGrDb * 4.0;
    return finite (v) ? std::clamp (v, 0.0, 200.0) : 0.0;
}

void applyPunch (CompDecision& d, double p, const PunchDrive& drive)
{
    if (! finite (p))
        return;
    // Values of p within 0.02 of zero change nothing. Above that the compressor is switched on
    // even if it was off; below, only the ratio and target reduction are eased and the active flag
    // stays as it was.
    if (p > 0.02)
    {
        d.active = true;
        // With ratioUp at 0.5 and p at 1, a ratio of 4 becomes 6.
        d.ratio *= drive.ratioUp * p + 1.0;
        d.thresholdDb -= drive.thresholdDownDb * p;
        d.attackMs = std::min (drive.attackCapMs, d.attackMs);
        d.targetGrDb = std::max (drive.grUpDb * p, d.targetGrDb);
    }
    else if (p < -0.02)
    {
        d.ratio = std::max (1.0, d.ratio * (p * drive.ratioDown + 1.0));
        d.targetGrDb *= p + 1.0;
    }
}

void applyCaps (CompDecision& d, const CompCaps& caps)
{
    // These caps hold only if they run after applyPunch, which can switch the compressor on, raise
    // the ratio and shorten the attack again.
    if (! d.active)
        return;
    d.ratio = std::min (d.ratio, caps.maxRatio);
    d.attackMs = std::max (d.attackMs, caps.minAttackMs);
    if (caps.minReleaseMs)
        d.releaseMs = std::max (d.releaseMs, *caps.minReleaseMs);
    d.targetGrDb = std::min (d.targetGrDb, caps.maxGrDb);
}

std::optional<double> giveBackFromReadings (double lastRead, double read)
{
    // A last reading of -900 or below marks that there is no earlier reading to compare with.
    if (! finite (read) || ! finite (lastRead) || lastRead <= -900.0)
        return std::nullopt;
    // Two successive readings must agree within 0.1 before the newer one is used: 3.0 then 3.05
    // gives 3.05, while 3.0 then 3.5 gives nothing.
    if (std::abs (read - lastRead) > 0.1)
        return std::nullopt;
    return std::clamp (read, 0.0, 12.0);
}

std::vector<NamedTarget> compTargets (const CompDecision& d)
{
    // The ratio carries ":1" here, whereas deEssTargets gives the bare number.
    return { { { "ratio" }, fixedText (d.ratio, 1) + ":1" },
             { { "attack" }, fixedText (d.attackMs, 1) },
             { { "release", "rel" }, fixedText (d.releaseMs, 0) },
             { { "threshold", "thresh", "thr" }, fixedText (d.thresholdDb, 1) } };
}

std::vector<NamedTarget> deEssTargets (const DeEssDecision& d)
{
    return { { { "frequency", "freq" }, fixedText (d.frequencyHz, 0) },
             { { "threshold", "thresh", "thr" }, fixedText (d.thresholdDb, 1) },
             { { "range" }, fixedText (d.rangeDb, 1) },
             { { "ratio" }, fixedText (d.ratio, 1) } };
}

//==============================================================================
double warmthDecided (const SatDecision& s)
{
    const int on = (s.console ? 1 : 0) + (s.tape ? 1 : 0) + (s.tube ? 1 : 0);
    if (on == 0)
        return 50.0;
    // One colour gives 90, two 115 and three 140.
    return std::clamp (90.0 + 25.0 * (on - 1), 40.0, 175.0);
}

double warmthDrive (double v)
{
    if (! finite (v))
        return 1.0;
    if (v <= 100.0)
        return std::max (v / 100.0, 0.0);
    // Both branches give 1 at 100, so the drive has no jump; above that it climbs five times as
    // fast: 50 gives 0.5, 140 gives 3, 200 gives 6.
    return (v - 100.0) / 100.0 * 5.0 + 1.0;
}

void coloursFromWarmth (SatDecision& s, double v)
{
    if (! finite (v))
        return;
    // Colours are only added here, not removed. The console comes in only when no colour is on, so
    // this test must precede the tape and tube steps: at 170 with none on, all three end up on.
    if (v > 105.0 && ! s.console && ! s.tape && ! s.tube)
    {
        s.console = true;
        if (s.consoleEmulation.empty())
            s.consoleEmulation = "Neve";
    }
    if (v > 130.0)
        s.tape = true;
    if (v > 165.0)
        s.tube = true;
}

std::string satGoalKey (const SatDecision& s, double amount)
{
    // The digits stand for console, tape and tube in that order: the first two on at 0.5 give
    // "sat:110:0.500".
    return std::string ("sat:") + (s.console ? "1" : "0") + (s.tape ? "1" : "0") + (s.tube ? "1" : "0") + ":"
           + fixedText (amount, 3);
}

} // namespace tandel::rules
