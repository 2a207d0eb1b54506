/*
 * Turns measured levels and rulebook numbers into a strip's gate, gain and lock decisions. Book
 * values are read through `number`, so a missing or non-finite entry becomes its default before
 * any arithmetic. Lane and event offsets shape the stage window, gate kind and `GateBook` shape
 * the noise gate, and the loudness target and peak ceiling are the kind of inputs that the
 * one-shot correction and the servo weigh against each other. Nothing is remembered between calls:
 * scales, tick counts and the servo's gain arrive as arguments, so the caller must hand back the
 * last result on the next tick.
 */
#include "rules/LiveGainRules.h"

#include "analysis/InstrumentNames.h"
#include "rules/BookObjects.h"

#include <algorithm>
#include <cmath>

namespace tandel::rules
{

using rb::objectAt;

namespace
{
/** A finite number at `key`, else `def`. */
double number (const Rulebook::Json& obj, const char* key, double def)
{
    const double v = rb::num (obj, key, def);
    return std::isfinite (v) ? v : def;
}

bool contains (const std::string& text, const char* part) { return text.find (part) != std::string::npos; }

bool isOneOf (const std::string& text, std::initializer_list<const char*> names)
{
    for (const char* n : names)
        if (text == n)
            return true;
    return false;
}

double finiteOr (double v, double def) { return std::isfinite (v) ? v : def; }
} // namespace

//==============================================================================
double soundcheckLevelDb (double sumSq, double count)
{
    if (! (count > 0.0) || ! std::isfinite (count) || ! std::isfinite (sumSq) || sumSq < 0.0)
        return -999.0;
    // The mean square is a power, hence 10 log10: a sum of 0.5 over 50 samples is 0.01, or -20 dB.
    // Pure silence would give minus infinity, so it shares the -999 of an unmeasured take.
    const double ms = sumSq / count;
    return ms > 0.0 ? 10.0 * std::log10 (ms) : -999.0;
}

//==============================================================================
EventOffsets eventOffsets (const std::string& event, const std::string& space, const std::string& performance)
{
    EventOffsets o;
    // Either name alone selects this path, and `event` is then ignored, even when the names given
    // are unknown and add nothing.
    if (! space.empty() || ! performance.empty())
    {
        if (performance == "solo_voice")
            o = { 3.0, 3.0 };
        else if (performance == "solo_instr")
            o = { 2.0, 2.0 };
        else if (performance == "duo" || performance == "band")
            o = { 2.0, 1.0 };

        if (space == "small")
            o.open += 1.0;
        else if (space == "hall")
            o.narrow -= 1.0;
        else if (space == "stage")
            o = { o.open - 4.0, o.narrow - 3.0 };
        else if (space == "outdoor")
            o = { o.open - 1.0, o.narrow - 1.0 };

        // Held only after both contributions are summed. A solo voice in a small room reaches 3 +
        // 1 = 4 for `open`; a stage with no performance named gives -4 and -3, which both end at
        // -2.
        o.open = std::clamp (o.open, -2.0, 4.0);
        o.narrow = std::clamp (o.narrow, -2.0, 3.0);
        return o;
    }
    if (event == "speech")
        return { 4.0, 3.0 };
    if (event == "band_small")
        return { 3.0, 1.0 };
    // A negative `narrow` widens the window: here the floor drops 2 dB and the ceiling rises 2 dB.
    if (event == "band_big")
        return { -2.0, -2.0 };
    return o;
}

StageLane stageLane (const std::string& instrument)
{
    // The order settles names that match twice: "bass drum" is a drum because "drum" is tested
    // before "bass".
    if (contains (instrument, "vocal"))
        return StageLane::vocal;
    if (contains (instrument, "drum")
        || isOneOf (instrument, { "kick", "toms", "snare", "overheads", "hi-hat", "cymbals", "percussion" }))
        return StageLane::drums;
    if (contains (instrument, "bass"))
        return StageLane::bass;
    return StageLane::other;
}

StageGate stageBleedGate (const std::string& instrument, double soundcheckDb, EventOffsets offsets,
                          const Rulebook::Json& stageLiveSection, const Rulebook::Json& noiseGateSection)
{
    const auto lane = stageLane (instrument);
    const bool voice = lane == StageLane::vocal, drums = lane == StageLane::drums;

    double floor = 0.0, ceiling = 0.0;
    // Tells a real level from the -999 that `soundcheckLevelDb` returns for an unmeasured one. A
    // voice at -18 dB gets a window of -23.5 to -12.5.
    if (soundcheckDb > -900.0 && std::isfinite (soundcheckDb))
    {
        const double margin = voice ? 5.5 : drums ? 7.5 : 6.0;
        floor = soundcheckDb - margin;
        ceiling = soundcheckDb + margin;
    }
    else
    {
        // These three tables are indexed by the lane's enum value, so their order must stay that
        // of `StageLane`.
        static const char* const names[] = { "vocal", "drums", "bass", "other" };
        static const double floors[] = { -20.0, -22.0, -22.0, -28.0 };
        static const double ceilings[] = { -9.0, -7.0, -6.0, -4.0 };
        const auto i = (size_t) lane;
        const auto& lanes = objectAt (stageLiveSection, "lanes");
        const auto& own = objectAt (lanes, names[i]);
        floor = number (own, "floor_db", floors[i]);
        ceiling = number (own, "ceiling_db", ceilings[i]);
    }

    const double a = finiteOr (offsets.open, 0.0), b = finiteOr (offsets.narrow, 0.0);
    StageGate g;
    g.floorDb = floor + b;
    g.ceilingDb = ceiling - b;
    // The gate opens at the floor unless the event has brought the edges within 1 dB of each
    // other. A book floor of -12 and ceiling of -10 with `narrow` 1 both become -11, and the open
    // threshold then drops to -12.
    g.openDb = std::min (g.ceilingDb - 1.0, g.floorDb);
    // Closed 2 dB under the open threshold. (A close threshold held at -46 dB or under sat 28 dB
    // under a -18 dBFS soundcheck, under the bleed of any band on a stage: a kit 20 dB under the
    // voice kept the gate open through every pause once the voice had opened it.)
    g.closeDb = g.openDb - 2.0;

    // Bass and other lanes keep the slower 90 ms and 260 ms that `StageGate` starts with.
    if (voice || drums)
    {
        g.attackMs = 20.0;
        g.releaseMs = 150.0;
    }
    g.holdMs = 400.0;

    if (voice || drums)
    {
        double range = number (noiseGateSection, "range_db", 0.0);
        // The stage's value wins over the noise gate's. A result of 0 or less selects the lane
        // default, so a zero in the book does not switch the second stage off.
        range = number (stageLiveSection, "range_db", range);
        if (range <= 0.0)
            range = drums ? 18.0 : 12.0;
        g.secondOn = true;
        g.secondThresholdDb = a + (drums ? number (stageLiveSection, "bleed_gate_drum_db", -16.0)
                                         : number (stageLiveSection, "bleed_gate_other_db", -30.0));
        // Turns the depth into a linear gain: 12 dB leaves about 0.25 and 18 dB about 0.13. The
        // sign is ignored, and 100 dB or more closes fully.
        g.secondRange = std::abs (range) < 100.0 ? std::pow (10.0, -std::abs (range) / 20.0) : 0.0;
    }
    return g;
}

//==============================================================================
GateKind gateKind (const std::string& instrument, bool isVocal)
{
    if (isVocal)
        return GateKind::vocal;
    // Names must match whole here, unlike in `stageLane`: "drum kit" is a drum lane there but
    // falls to `other` here.
    if (isOneOf (instrument, { "kick", "snare", "toms", "hi-hat", "overheads", "cymbals", "percussion", "congas", "drums" }))
        return GateKind::drum;
    return GateKind::other;
}

GateBook readGateBook (const Rulebook::Json& g)
{
    GateBook b;
    b.vocalAboveFloorDb = number (g, "vocal_above_floor_db", b.vocalAboveFloorDb);
    b.instAboveFloorDb = number (g, "inst_above_floor_db", b.instAboveFloorDb);
    // Falls back to the instrument value read just above, not to the struct's own drum default, so
    // these two lines must keep their order.
    b.drumAboveFloorDb = number (g, "drum_above_floor_db", b.instAboveFloorDb);
    b.holdMs = number (g, "hold_ms", b.holdMs);
    b.openMs = number (g, "open_ms", b.openMs);
    b.closeMs = number (g, "close_ms", b.closeMs);
    b.rangeDb = number (g, "range_db", b.rangeDb);
    b.bleedKickHz = number (g, "bleed_kick_hz", b.bleedKickHz);
    b.bleedSnareHz = number (g, "bleed_snare_hz", b.bleedSnareHz);
    b.bleedKickDb = number (g, "bleed_kick_db", b.bleedKickDb);
    b.bleedSnareDb = number (g, "bleed_snare_db", b.bleedSnareDb);
    b.bleedOwnFloor = number (g, "bleed_own_floor", b.bleedOwnFloor);
    b.bleedHoldMs = number (g, "bleed_hold_ms", b.bleedHoldMs);
    b.enabled = rb::boolean (g, "enabled", false);
    return b;
}

double gateThresholdDb (GateKind kind, const GateBook& book, bool stageLive, const Rulebook::Json& stageNoiseGate)
{
    double t = kind == GateKind::vocal ? book.vocalAboveFloorDb
             : kind == GateKind::drum  ? book.drumAboveFloorDb
                                       : book.instAboveFloorDb;
    // The stage can only lower the threshold: a book value of 16 for a voice becomes 4, while a
    // book value of 3 stays. Drums share the instrument limit.
    if (stageLive)
        t = std::min (t, kind == GateKind::vocal ? number (stageNoiseGate, "vocal_above_floor_db", 4.0)
                                                 : number (stageNoiseGate, "inst_above_floor_db", 6.0));
    return t;
}

double gateRangeDb (GateKind kind, double thresholdDb, double knob, const GateBook& book, bool stageLive,
                    bool knobHeld, const Rulebook::Json& stageNoiseGate, std::optional<double> handOverride)
{
    // A hand value returns as it is, past both the knob curve and the stage's cap.
    if (handOverride.has_value() && std::isfinite (*handOverride))
        return *handOverride;
    // Finds the knob position that stands for the book's threshold: 12 dB sits at 100. The lower
    // limit of 1 keeps the division by `p` below defined, and a knob that is not a number falls
    // back to this position, which yields the book's range.
    const double p = std::clamp (finiteOr (thresholdDb, 0.0) / 24.0 * 200.0, 1.0, 200.0);
    const double k = std::clamp (finiteOr (knob, p), 0.0, 200.0);
    // With `p` at 100 and a book range of 24 dB, knob 50 gives 12 dB and knob 150 gives 24 + 36 *
    // 0.5 = 42 dB.
    double range = k <= p ? book.rangeDb * k / p
                          : book.rangeDb + (60.0 - book.rangeDb) * std::min (1.0, (k - p) / std::max (200.0 - p, 1.0));
    if (stageLive && ! knobHeld)
        range = std::min (range, kind == GateKind::vocal ? number (stageNoiseGate, "vocal_range_db", 6.0)
                                                         : number (stageNoiseGate, "range_db", 12.0));
    return range;
}

double snareSpillDb (double kickAmountDb, const GateBook& book)
{
    // With book values of 6 dB for the kick and 3 dB for the snare, a kick amount of 4 dB gives 2
    // dB. The test also keeps the division away from zero.
    if (book.bleedKickDb > 0.01)
        return finiteOr (kickAmountDb, 0.0) / book.bleedKickDb * book.bleedSnareDb;
    return book.bleedSnareDb;
}

double spillDepth (double amountDb, bool bleedGateOn)
{
    if (! bleedGateOn || ! std::isfinite (amountDb))
        return 0.0;
    // The share of the signal taken away, not the gain left: 6 dB gives about 0.5, whichever sign
    // the amount has.
    return 1.0 - std::pow (10.0, -std::abs (amountDb) / 20.0);
}

Calm readCalm (bool stageLive, const Rulebook::Json& stageLiveSection)
{
    Calm c;
    if (! stageLive)
        return c;
    const auto& calm = objectAt (stageLiveSection, "calm");
    // Held to 0..1 so that a book value can calm the movement but not enlarge it.
    c.riderScale = std::clamp (number (calm, "rider_scale", 1.0), 0.0, 1.0);
    c.duckScale = std::clamp (number (calm, "duck_scale", 1.0), 0.0, 1.0);
    c.servoFreeze = rb::boolean (calm, "servo_freeze", false);
    return c;
}

//==============================================================================
namespace
{
// Shared step of both scales, which differ only in `lowest`. `settled` is tested before `active`,
// so a settled song keeps its scale even when the correction goes inactive.
double scaleStep (double scale, bool active, bool measuring, bool settled, double gapDb, double limitDb, double lowest)
{
    scale = std::clamp (finiteOr (scale, 1.0), lowest, 1.0);
    if (settled)
        return scale;
    if (! active)
        return std::min (1.0, scale + 0.02);
    if (! measuring || ! std::isfinite (gapDb))
        return scale;
    // Between the two limits the scale rests, which keeps it from swinging to and fro. With a
    // limit of 3 dB it falls above 5 dB and rises below 0.5 dB, more slowly than it falls.
    if (gapDb > limitDb + 2.0)
        return std::max (lowest, scale - 0.02);
    if (gapDb < limitDb - 2.5)
        return std::min (1.0, scale + 0.012);
    return scale;
}
} // namespace

double crushScaleStep (double scale, bool active, bool measuring, bool settled, double crushedDb, double maxCrushDb)
{
    return scaleStep (scale, active, measuring, settled, crushedDb, maxCrushDb, 0.45);
}

double topScaleStep (double scale, bool active, bool measuring, bool settled, double addedDb, double maxAddedTopDb)
{
    return scaleStep (scale, active, measuring, settled, addedDb, maxAddedTopDb, 0.5);
}

//==============================================================================
double loudnessTargetDb (const Rulebook::Json& gain, const std::string& canonical)
{
    double target = number (gain, "target_rms_dbfs", -18.0);
    const auto* targets = rb::detail::member (gain, "instrument_targets");
    if (targets == nullptr || ! targets->is_object())
        return target;
    for (const auto& entry : *targets)
    {
        const auto* sources = rb::detail::find (entry, "sources");
        if (sources == nullptr || ! sources->is_array())
            continue;
        // Only the book's names are converted here, so `canonical` must already be in canonical
        // form. A matching entry without a usable "target" keeps the value found so far.
        for (const auto& s : *sources)
            if (s.is_string() && tandel::analysis::canonicalInstrument (s.get<std::string>()) == canonical)
                target = number (entry, "target", target);
    }
    return target;
}

double peakCeilingDb (const Rulebook::Json& gain, const std::string& instrument, bool lowInstrument)
{
    const double fader = number (gain, "fader_peak_ceiling_dbfs", -6.0);
    if (contains (instrument, "vocal"))
        return number (gain, "vocal_peak_ceiling_db", fader);
    if (lowInstrument)
        return number (gain, "low_peak_ceiling_db", fader);
    return fader;
}

double loudnessCorrectionDb (const CorrectionInputs& in)
{
    if (! (in.targetDb > -900.0))
        return 0.0;
    for (const double v : { in.targetDb, in.mapLoudDb, in.mapPeakDb, in.fileGainDb, in.faderDb, in.ceilingDb })
        if (! std::isfinite (v))
            return 0.0;
    const double most = std::abs (finiteOr (in.maxCorrectionDb, 12.0));
    const double staged = in.fileGainDb + in.mapLoudDb + in.faderDb;
    // Staged level is what the strip would play at now: a map loudness of -30 dB with file gain
    // and fader at 0, against a target of -18, asks for +12 dB. With a map peak of -14 and a
    // ceiling of -6 the headroom is 8 dB, so 8 is returned.
    const double wanted = std::clamp (in.targetDb - staged, -most, most);
    const double headroom = in.ceilingDb - (in.mapPeakDb + in.fileGainDb + in.faderDb);
    return headroom < wanted ? std::max (0.0, headroom) : wanted;
}

ServoStep servoStep (const ServoInputs& in)
{
    ServoStep s;
    s.servoDb = finiteOr (in.servoDb, 0.0);
    s.inRangeTicks = in.inRangeTicks;
    // The comparisons are written negated so that a NaN level fails them and the tick is refused.
    // A refused tick returns the gain and the in-range count untouched, so a pause neither adds to
    // the count nor clears it.
    if (! (in.targetDb > -900.0) || ! (in.nowDb > -70.0) || ! (in.slowLevelDb > -55.0)
        || ! (std::abs (in.nowDb - in.previousDb) < 0.75) || ! std::isfinite (in.targetDb) || ! std::isfinite (in.nowDb))
        return s;
    s.acted = true;

    // Balance and stacking shift the aim, so the servo does not undo them. Target -18, balance +1
    // and stack 2 aim at -19; a level of -22 leaves an error of 3 dB and a move of 1.5 dB.
    const double error = in.targetDb + finiteOr (in.balanceDb, 0.0) - finiteOr (in.stackDb, 0.0) - in.nowDb;
    const double band = std::isfinite (in.inRangeDb) && in.inRangeDb > 0.0 ? in.inRangeDb : 1.0;
    if (std::abs (error) < band)
    {
        // Tested before the increment: counts of 0 and 1 go on, and the third tick arrives with 2
        // and finishes.
        s.done = s.inRangeTicks > 1;
        ++s.inRangeTicks;
        return s;
    }
    s.inRangeTicks = 0;
    const double wanted = s.servoDb + std::clamp (error * 0.5, -1.5, 1.5);
    double gain = std::clamp (wanted, -6.0, 6.0);
    // Only a rise is checked against the ceiling. From 1 dB toward 2.5 dB, with a peak of -8 and a
    // ceiling of -6, the excess is 0.5 and the gain stops at 2 dB.
    if (gain > s.servoDb && std::isfinite (in.peakBeforeServoDb) && std::isfinite (in.ceilingDb))
    {
        const double excess = in.peakBeforeServoDb + gain - in.ceilingDb;
        if (excess > 0.0)
            gain = std::max (s.servoDb, gain - excess);
    }
    // The first test limits this to moves that a cap has shortened; a small move that was wanted
    // as such still goes through. A servo already at 6 dB that wants more is held here too.
    if (gain != wanted && std::abs (gain - s.servoDb) < kLeastServoMoveDb)
    {
        s.held = true;
        return s;
    }
    s.moved = gain != s.servoDb;
    s.servoDb = gain;
    return s;
}

int servoWaitLimitTicks (int soundedSeconds)
{
    // A track that sounded for 30 s gives 2 * (120 + 15) = 270 ticks, or 135 s at two ticks a
    // second.
    return 2 * (4 * std::clamp (soundedSeconds, 3, 600) + 15);
}

bool lockWaitsForServo (bool lockCould, bool servoWorking, int soundedSeconds, int& waitedTicks, bool& gaveUp)
{
    // Leaves the count as it stands, so a break in the servo's work or in the lock's readiness
    // does not restart the wait.
    if (! lockCould || ! servoWorking || gaveUp)
        return false;
    waitedTicks = std::max (waitedTicks, 0);
    if (waitedTicks < servoWaitLimitTicks (soundedSeconds))
    {
        ++waitedTicks;
        return true;
    }
    gaveUp = true;
    return false;
}

} // namespace tandel::rules
