#pragma once

#include "rules/DecisionRecords.h"
#include "rules/Rulebook.h"

#include <optional>
#include <string>
#include <vector>

/** The arithmetic of a strip's tone and dynamics decisions that needs no processor: which of the
    book's plug-in job entries applies, how the EQ list is shifted, scaled and trimmed, the ring
    and ceiling cuts, what a hosted EQ, compressor or de-esser is told, the compressor's punch
    and caps, and the warmth macro's drive and colours. Pure functions of their arguments; never
    throw beyond allocation; any thread. */
namespace tandel::rules
{

//==============================================================================
// The book's plug-in jobs

/** The entry of a "plugin_jobs" section for `instrument`: the member named exactly by it when
    that member is an object; otherwise the first object member, in the section's order, whose
    name occurs inside the instrument or contains it (an empty name matches any). Null when the
    section is not an object, is empty or nothing matches. */
const Rulebook::Json* pluginJobsEntry (const Rulebook::Json& section, const std::string& instrument);

/** A "set" member's value as the text a knob target carries: a string unchanged, anything
    else as its JSON text ("4", "0.5", "true", "{\"a\":1}"). */
std::string pluginSetText (const Rulebook::Json& value);

//==============================================================================
// Numbers as text, the same in every locale ("1000", "-2.5", "0.71"); a value that rounds to
// zero has no sign, and one that is not finite reads "0".
std::string fixedText (double value, int decimals);

//==============================================================================
// The EQ

/** A band moves the sound: |gain|, |boost| or |attenuation| above 0.05 dB, or an "hpf" with a
    frequency above 0. */
bool eqBandActive (const EqBand& band);

/** A high singer's shifts: "hpf" bands by `hpfAddHz`, "cut" bands below 700 Hz by `mudShiftHz`,
    "cut" bands from 1500 to 6000 Hz (both included) by `presenceShiftHz`. */
void shiftForHighRegister (std::vector<EqBand>& bands, double hpfAddHz, double mudShiftHz, double presenceShiftHz);

/** Lifts the strip's own high-pass works against are dropped: a "cut" (bell), "low" or "pultec"
    band lifting by more than 0.05 dB at a frequency where the highest "hpf" band of the list
    still takes 1 dB or more, or below it. The high-pass is read as the Butterworth filter of its
    slope (12 dB/octave when it names none), whose loss reaches 1 dB at 1.40 times its corner at
    12 dB/octave, 1.18 times at 24. Cuts, shelves of the top and a list without a high-pass are
    left as they are; what remains keeps its order. */
void dropLiftsUnderHighPass (std::vector<EqBand>& bands);

/** Bells pulling against each other become one: two "cut" bands of opposite sign (each moving
    more than 0.05 dB) whose centres lie within a third of an octave of each other are replaced,
    in the place of the first, by one bell with the sum of their gains, centred between them on
    a logarithmic scale weighted by each one's |gain|, with the Q and explanation of the deeper
    one. A pair whose gains cancel to within 0.05 dB leaves nothing. Repeats, nearest pair
    first, until no such pair is left. */
void mergeOpposingBells (std::vector<EqBand>& bands);

/** The top a clipped recording is not given: "air" shelves that lift, and bells lifting at or
    above 4 kHz (where the clipping's harmonics live), are dropped. Cuts stay. */
void dropTopLifts (std::vector<EqBand>& bands);

/** The frequency under which what a source carries is rumble, never its own weight: 40 Hz,
    or 0 for the sources whose own notes reach down there (`bassLike`, or a name holding "bass",
    "kick", "808", "sub" or "drums", case ignored). */
double rumbleBelowHz (const std::string& instrument, bool bassLike);

/** The factor an instrument's "air" bands are scaled by, from the larger of this tick's top
    share and the brightest share heard before the track settled: 1 up to 0.2, falling to 0 at
    0.4. Piano-like names (piano, keys, string, cymbal, overhead, vibraphone, marimba, harp;
    case ignored) give 0. Nullopt when no factor applies (neither share above 0). Shares that
    are not numbers count as 0. */
std::optional<double> airFactor (const std::string& instrument, double topShare, double brightPeak);

/** The brightness macro's decided position for the summed gain of the "air" bands:
    airDb / 7 x 100 + 100 within 0..200 (100 when the sum is not a number). */
double brightnessDecided (double airDb);

/** The ring cut for a ring `excessDb` above its neighbours, dB (positive = cut depth):
    clamp ((excess - minExcess) x perExcessDb + floorDb, 0, maxCutDb) x amount, amount within
    0..2. 0 for numbers that are not finite. */
double ringCutDb (double excessDb, double minExcessDb, double perExcessDb, double floorDb, double maxCutDb, double amount);

/** The gain of a tone-ceiling cut, dB (negative), or nullopt when `share` is not above
    `margin` x `ceiling` (or the ceiling is 0 or below): depth = 3 x log2 (share / ceiling),
    -0.5 below a depth of 0.5, else -min (maxCutDb, depth). */
std::optional<double> ceilingCutDb (double share, double ceiling, double margin, double maxCutDb);

/** The explanations the corrective cuts carry. */
std::string ringExplanation (double excessDb);
std::string ceilingExplanation (const std::string& instrument, const std::string& zone, double ceiling, double share);

/** One named knob target for a hosted plug-in: the first knob whose name holds one of `names`
    takes `text`. */
struct NamedTarget
{
    std::vector<std::string> names;
    std::string text;
};

/** What a hosted EQ is told of the main list: the "cut" and "air" bands in order, numbered from
    1, at most eight (frequency, gain, and Q when above 0), and every "hpf" band as a low cut. */
std::vector<NamedTarget> eqTargets (const std::vector<EqBand>& main);

/** The EQ's behaviour goal: the low cut, the tone moves and their signature. */
struct EqGoalPlan
{
    bool hpfOn = false;
    double hpfHz = 0.0;                       ///< the last "hpf" band above 20 Hz
    std::vector<std::pair<double, double>> moves;   ///< (Hz, dB) of every band above 20 Hz moving more than 0.25 dB
    double mainHz = 0.0, mainDb = 0.0;        ///< the largest move (the first of equal ones)
    std::string key;                          ///< "eq:" + the signature
    bool wanted() const { return hpfOn || ! moves.empty(); }
};

/** The goal of a main band list. A band's amount is its gain, or boost - attenuation when the
    gain is 0. Bands whose frequency or amount is not finite are left out. */
EqGoalPlan eqGoalPlan (const std::vector<EqBand>& main);

//==============================================================================
// Compression

/** The punch macro's decided position: (ratio - 1) x 24 + target reduction x 4 within 0..200
    for an active decision, else 0. */
double punchDecided (const CompDecision& d);

/** The book's "compression"."punch_drive" settings. */
struct PunchDrive
{
    double ratioUp = 1.4, thresholdDownDb = 20.0, attackCapMs = 15.0, grUpDb = 10.0, ratioDown = 0.6;
};

/** The punch dial `p` = (dial - decided) / 100 away from the decision: above 0.02 it activates
    and pushes (ratio x (ratioUp x p + 1), threshold down, attack capped, reduction at least
    grUpDb x p); below -0.02 it relaxes (ratio x (p x ratioDown + 1) but not below 1, reduction
    x (p + 1)). */
void applyPunch (CompDecision& d, double p, const PunchDrive& drive);

/** Caps on an active decision: ratio and reduction at most, attack (and release when
    `minReleaseMs` is given) at least. */
struct CompCaps
{
    double maxRatio = 1000.0, minAttackMs = 0.0, maxGrDb = 1000.0;
    std::optional<double> minReleaseMs;
};
void applyCaps (CompDecision& d, const CompCaps& caps);

/** One give-back reading: the value to hold once two readings in a row lie within 0.1 dB,
    within 0..12 dB; nullopt while they do not (or the reading is not a number). */
std::optional<double> giveBackFromReadings (double lastRead, double read);

/** The hosted compressor's and de-esser's knob targets. */
std::vector<NamedTarget> compTargets (const CompDecision& d);
std::vector<NamedTarget> deEssTargets (const DeEssDecision& d);

//==============================================================================
// Saturation

/** The warmth macro's decided position for the colours that are on: 50 with none, else
    90 + 25 x (count - 1) within 40..175. */
double warmthDecided (const SatDecision& s);

/** The saturation drive for an effective warmth `v` (100 = as decided): v / 100 (not below 0)
    up to 100, then (v - 100) / 100 x 5 + 1. 1 for a `v` that is not a number. */
double warmthDrive (double v);

/** Colours the warmth switches on: above 105 with none on, the console (a "Neve" when no
    emulation is named); above 130 tape; above 165 tube. */
void coloursFromWarmth (SatDecision& s, double v);

/** The saturation goal's key: "sat:" + console, tape, tube as 0/1 + ":" + amount (3 decimals). */
std::string satGoalKey (const SatDecision& s, double amount);

} // namespace tandel::rules
