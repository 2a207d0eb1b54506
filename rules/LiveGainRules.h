#pragma once

#include "rules/Rulebook.h"

#include <optional>
#include <string>

/** What a strip decides about the room it plays in and the level it sits at, from its inputs
    alone: the soundcheck's level, the stage's bleed-gate window and times, the noise gate and
    the kick and snare spill ducks, the calm scales of a live stage, the auto-correction's
    scales, the loudness target, the one-shot loudness correction and the level servo's step.

    Pure functions of their arguments: no state, no files, no clock. A book section that is
    missing or of the wrong JSON type reads as its defaults; numbers that are not finite read as
    their defaults too. Never throw; any thread. */
namespace tandel::rules
{

//==============================================================================
// Soundcheck

/** The soundcheck's mean level, dBFS: 10 log10 (sumSq / count); -999 (not measured) when no
    sample was counted or the sums are not numbers. */
double soundcheckLevelDb (double sumSq, double count);

//==============================================================================
// The stage-live bleed gate

/** The event's shift of the gate window, dB: `open` (A) moves the second stage's threshold, and
    `narrow` (B) lifts the floor and lowers the ceiling. */
struct EventOffsets
{
    double open = 0.0;
    double narrow = 0.0;
};

/** The offsets of a live event: from the performance and the space when either is given (their
    sums, A held to -2..4 and B to -2..3), else from the event's name alone. Unknown names add 0. */
EventOffsets eventOffsets (const std::string& event, const std::string& space, const std::string& performance);

/** The lane a stage microphone's window comes from. */
enum class StageLane
{
    vocal,
    drums,
    bass,
    other
};

/** "vocal" in the name, else a drum ("drum" in it, or kick, toms, snare, overheads, hi-hat,
    cymbals, percussion), else "bass" in it, else other. */
StageLane stageLane (const std::string& instrument);

/** The stage-live bleed gate as a strip that takes part sets it. */
struct StageGate
{
    double floorDb = 0.0;        ///< the window's lower edge after the event (published "floor")
    double ceilingDb = 0.0;      ///< its upper edge after the event (published "ceil")
    double openDb = 0.0;         ///< open threshold
    double closeDb = 0.0;        ///< close threshold
    double attackMs = 90.0, releaseMs = 260.0, holdMs = 400.0;
    bool secondOn = false;       ///< the second, deeper stage (voices and drums)
    double secondThresholdDb = 0.0;
    double secondRange = 1.0;    ///< linear gain of the second stage while closed (0: fully)
};

/** The gate of a strip whose instrument is `instrument`: the window from the soundcheck level
    (above -900 dB) with a lane margin, else from the book's lane defaults
    ("situation_modes"."stage_live"."lanes"), narrowed by the event; the times by lane; the
    second stage's threshold and depth from "noise_gate"."range_db" or the stage's "range_db". */
StageGate stageBleedGate (const std::string& instrument, double soundcheckDb, EventOffsets offsets,
                          const Rulebook::Json& stageLiveSection, const Rulebook::Json& noiseGateSection);

//==============================================================================
// The noise gate, the spill ducks and the calm scales

/** The noise gate's family: vocal when the strip carries a voice, drum for kick, snare, toms,
    hi-hat, overheads, cymbals, percussion, congas and drums, else other. */
enum class GateKind
{
    vocal,
    drum,
    other
};

GateKind gateKind (const std::string& instrument, bool isVocal);

/** The book's "noise_gate" section with its defaults. */
struct GateBook
{
    double vocalAboveFloorDb = 16.0, drumAboveFloorDb = 5.0, instAboveFloorDb = 5.0;
    double holdMs = 200.0, openMs = 5.0, closeMs = 90.0, rangeDb = 60.0;
    double bleedKickHz = 170.0, bleedSnareHz = 420.0, bleedKickDb = 0.0, bleedSnareDb = 0.0;
    double bleedOwnFloor = 0.12, bleedHoldMs = 350.0;
    bool enabled = false;
};

GateBook readGateBook (const Rulebook::Json& noiseGate);

/** The gate threshold above the floor, dB: the book's for the kind; on a live stage the
    smaller of that and the stage's "noise_gate" value ("vocal_above_floor_db" 4 for a voice,
    "inst_above_floor_db" 6 for the others). */
double gateThresholdDb (GateKind kind, const GateBook& book, bool stageLive, const Rulebook::Json& stageNoiseGate);

/** The gate's depth, dB, from the threshold's place on the "gateAmt" knob (0..200 for 0..24 dB)
    and the knob's value `knob`: up to the book's place it scales the book's range, beyond it it
    climbs to 60 dB at 200. On a live stage whose knob the user does not hold, the smaller of
    that and the stage's "vocal_range_db" (6) or "range_db" (12). A hand override replaces it. */
double gateRangeDb (GateKind kind, double thresholdDb, double knob, const GateBook& book, bool stageLive,
                    bool knobHeld, const Rulebook::Json& stageNoiseGate, std::optional<double> handOverride);

/** The snare's spill reduction, dB, for the kick's `kickAmountDb`: in the book's proportion when
    the book's kick value is above 0.01 dB, else the book's snare value. */
double snareSpillDb (double kickAmountDb, const GateBook& book);

/** A spill duck's depth, 0..1, for a reduction of `amountDb` (0 when the bleed gate is off). */
double spillDepth (double amountDb, bool bleedGateOn);

/** The calm scales of a live stage ("situation_modes"."stage_live"."calm"); 1, 1 and no freeze
    off stage. */
struct Calm
{
    double riderScale = 1.0, duckScale = 1.0;
    bool servoFreeze = false;
};

Calm readCalm (bool stageLive, const Rulebook::Json& stageLiveSection);

//==============================================================================
// Auto-correction of crush and added top

/** One tick of the crush scale (0.45..1): with `active` and `measuring` (engaged, an output
    crest above 1 dB, the song map not settled), it falls 0.02 when the chain crushed the crest
    by more than `maxCrushDb` + 2 dB and rises 0.012 when by less than `maxCrushDb` - 2.5;
    inactive and unsettled it recovers by 0.02; settled it holds. */
double crushScaleStep (double scale, bool active, bool measuring, bool settled, double crushedDb, double maxCrushDb);

/** The same for the added top (0.5..1) with `maxAddedTopDb`. */
double topScaleStep (double scale, bool active, bool measuring, bool settled, double addedDb, double maxAddedTopDb);

//==============================================================================
// Loudness target, correction and servo

/** The RMS level (dBFS) the book's "gain" section wants for an instrument whose canonical name
    is `canonical`: "target_rms_dbfs" (-18), replaced by the "target" of every entry of
    "instrument_targets" (an object, walked in order, the last match winning) whose "sources"
    hold a string of the same canonical name. */
double loudnessTargetDb (const Rulebook::Json& gainSection, const std::string& canonical);

/** The peak ceiling a strip's level must stay under, dBFS: "vocal_peak_ceiling_db" for a name
    with "vocal", "low_peak_ceiling_db" for a kick or a bass-like strip, else
    "fader_peak_ceiling_dbfs" (-6, also the others' default). */
double peakCeilingDb (const Rulebook::Json& gainSection, const std::string& instrument, bool lowInstrument);

/** What the one-shot loudness correction sees. */
struct CorrectionInputs
{
    double targetDb = -999.0;
    double mapLoudDb = -120.0, mapPeakDb = -120.0;
    double fileGainDb = 0.0, faderDb = 0.0;
    double maxCorrectionDb = 12.0;
    double ceilingDb = -6.0;
};

/** The correction, dB: the move to the target (held to +-maxCorrectionDb), but no more than
    the headroom to the ceiling (never below 0) when that is smaller. 0 without a target or when
    an input is not a number. */
double loudnessCorrectionDb (const CorrectionInputs& in);

/** What one step of the level servo sees. */
struct ServoInputs
{
    double targetDb = -999.0;
    double nowDb = -120.0, previousDb = -120.0;
    double slowLevelDb = -120.0;
    double balanceDb = 0.0;      ///< the hub's balance trim when "auto_balance", else 0
    double stackDb = 0.0;        ///< the stacking trim
    double servoDb = 0.0;        ///< the servo's gain in force
    int inRangeTicks = 0;
    /** The level's peak before the servo: map peak + file gain + fader + correction + balance
        - stack; and the ceiling it must stay under. */
    double peakBeforeServoDb = -120.0;
    double ceilingDb = -6.0;
    /** An error under this many dB counts a tick in range (not a number or not above 0: 1 dB). */
    double inRangeDb = 1.0;
};

struct ServoStep
{
    bool acted = false;          ///< the inputs allowed a step
    bool moved = false;          ///< a new gain to publish
    double servoDb = 0.0;
    int inRangeTicks = 0;
    bool done = false;           ///< three ticks within 1 dB: the servo stops for good
    /** Out of range, but the peak ceiling or the servo's end leaves it less than
        `kLeastServoMoveDb` to go: held at its cap, it can move no further toward its aim (not
        moved; the lock need not wait for it). */
    bool held = false;
};

/** The least move the servo makes, dB: a rise the ceiling cuts to less than this is none. A
    ceiling that drifts by hundredths of a dB (the chain's meter) or a cap that the published
    float cannot hold exactly otherwise "moved" the servo every tick, and the lock waited for it
    until its wait ran out. */
inline constexpr double kLeastServoMoveDb = 0.05;

/** One step: acts when the target is above -900, the level above -70 and steady within
    0.75 dB of the last tick's, and the slow level above -55 dB. Within `inRangeDb` (1 dB unless
    the caller narrows it) of the target counts a tick in range (the third stops the servo); otherwise the gain moves half the error,
    at most 1.5 dB, within -6..6 dB, and a rise never takes the peak over the ceiling (but never
    below the gain in force); a move those caps cut to under `kLeastServoMoveDb` is held. */
ServoStep servoStep (const ServoInputs& in);

/** How many ticks (2 a second) the automatic lock waits for a level servo still at work (the
    lock stops the servo), counted from when the lock could first come. The servo's ear, started
    afresh once the strip has settled, reads nothing until it has heard as many seconds of
    sounding audio as the track sounded in the song (`soundedSeconds`, held in 3..600 like the
    ear's stretch), and it counts only the blocks that sound: a kick whose tails the clean fades
    take sounds in about a third of its blocks (35 % measured on a rendered song, a drum kit
    59 %), so four passes are allowed. Then at most five steps of 1.5 dB close the widest error (the servo's end is
    6 dB), each followed by a tick on which the level must stand still, and three ticks in range
    end it: 11 ticks; 15 s leaves room for steps the peak ceiling shortens. */
int servoWaitLimitTicks (int soundedSeconds);

/** One tick of the lock's wait for the servo. Counts the ticks on which the lock could come
    (`lockCould`) while the servo works; true while the lock must wait. When the count passes
    `servoWaitLimitTicks`, `gaveUp` is set and the lock comes with the servo still moving (pinned
    at its end, or an ear that never steadies); once given up the wait never holds again. */
bool lockWaitsForServo (bool lockCould, bool servoWorking, int soundedSeconds, int& waitedTicks, bool& gaveUp);

} // namespace tandel::rules
