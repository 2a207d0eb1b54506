#pragma once

#include "analysis/Features.h"
#include "rules/DecisionRecords.h"
#include "rules/Rulebook.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

/** The live desk's decisions, as pure functions: what each channel role asks of the bleed
    gate and the level window, how the engineer amount bends the rules' compression and EQ, the
    features a channel is judged by, and the level a soundcheck learned.

    Pure: no state, no files, no clock; never throw; any thread. Levels in dB (dBFS for
    signal levels), times in ms, amounts as a factor (1 = 100 %). */
namespace tandel::rules::desk
{

/** One row of the desk's role table. */
struct Role
{
    int id;                     ///< the role box's item id, 1..6
    const char* text;           ///< what the box shows
    const char* instrument;     ///< the instrument handed to the rules
    bool gate;                  ///< whether the bleed gate runs
    float gateThresholdDb;      ///< the gate's open threshold
    float gateRangeDb;          ///< the gate's range when the book names none
    float upperDb, lowerDb;     ///< the level window without a learned level
    float attackMs, releaseMs;  ///< the level window's detector times
    float spreadDb;             ///< the window's half-width around a learned level
};

/** The six roles, in box order ("Vocal mic", "Drum mic", "Bass", "Keys", "Guitar", "Other"). */
const std::array<Role, 6>& roles();

/** The role of box item `id`. Any id outside 1..6 (no selection) is "Other" for the gate and
    the window (see instrumentFor for the instrument). */
const Role& roleFor (int id);

/** The instrument a channel with box item `id` hands to the rules: the role's, and "lead
    vocals" for a box with no selection. */
std::string instrumentFor (int id);

/** The features the decision pass judges a channel by: the role's instrument and the channel's
    smoothed level. The peak is taken 12 dB over the level, so crest factor and dynamic range are
    both 12 dB (a crest of 0 would read as a squashed signal and the rules would never
    compress). A level that is not finite counts as -100 dBFS. */
tandel::Features channelFeatures (const std::string& instrument, float meterDb);

/** The engineer amount `amount` (0..2, 1 = the engineer's own) applied to a compression
    decision: below 0.05 off; below 1 the wanted reduction and the ratio's distance from 1:1
    scale down; above 1 the ratio grows by 1.2 x, the threshold falls 12 x dB and at least
    8 x dB of reduction is asked (x = amount - 1). A non-finite amount counts as 1. */
CompDecision scaleCompression (CompDecision d, double amount);

/** Above an amount of 1, every boost (gain above 0 dB) is raised by 60 % of (amount - 1);
    cuts, and every band at or below 1, stay. */
void scaleEq (std::vector<EqBand>& bands, double amount);

/** The saturation drive the amount asks: the amount held to 0..2 (non-finite: 1). */
float satDrive (double amount);

/** The range the book gives a live gate: "situation_modes"/"stage_live"/"range_db" when that
    is a number, else "noise_gate"/"range_db", else 0. */
double liveDuckRangeDb (const tandel::Rulebook& book);

/** The gate's floor gain for `role` with the book's range: the role's own range unless the
    book's is above 0; 10^(-R/20), 0 at R of 100 dB or more. */
float gateFloorGain (const Role& role, double bookRangeDb);

/** The level window the role and a learned level ask (learnedDb at or below -900: none). */
struct Window
{
    float lowDb, highDb, floorDb;
};
Window levelWindow (const Role& role, float learnedDb);

/** The level a soundcheck learned from its sums: 10 log10 (sum / count) held over -120 dB, or
    `previousDb` when nothing was heard (count 0, or a sum that is not finite). */
float learnedLevelDb (double sum, std::int64_t count, float previousDb);

} // namespace tandel::rules::desk
