// The strip's gain and finishing stages after the sends: seat trim and fader, the volume ride,
// polarity, clean fades, section scaling of reverb and width, lo-fi, and output safety with its
// unlimited twin. (The input gain runs at the head of the chain.)
//
// Holds `runFinishingStages`. Writes (audio thread): `balanceTrimDb`, `balanceTrimNowDb`,
// `balanceFollowLeft` (counted down), `balanceFrozen`, the fader, ride and polarity ramps,
// `sectionRidePeakDb`, `polarityFlipped`, `chainAppliedGain`, the clean-fade and lo-fi states, the send engine's
// wet trim, the mid/side width and its switch (when "widthSection" asks), the output-safety
// bypass line, `safetyMeasures` and the level taps "ride", "cleanfades" and "futz+softstart".

#include "processor/PluginProcessor.h"

#include "dsp/SampleGuard.h"

#include <cstring>

namespace
{
/** A section factor: e for choice 1, 1 - e for choice 2, 1 otherwise, held in 0..1. */
float sectionFactor (float choice, float e) noexcept
{
    const int which = juce::roundToInt (choice);
    const float f = which == 1 ? e : which == 2 ? 1.0f - e : 1.0f;
    return juce::jlimit (0.0f, 1.0f, f);
}
} // namespace

void TandelAudioProcessor::runFinishingStages (float* const* ch, int c, int n, const BlockPlan& plan)
{
    const bool active = plan.active;
    const auto relaxed = std::memory_order_relaxed;

    // Seat trim: toward the hub's balance (when it applies) less the stacking trim, plus the
    // servo; 0.012 of the way per prepared block, scaled to this block's length.
    float trimTarget = 0.0f;
    if (active)
        if (auto* record = hubRecord.get())
            trimTarget = (hubBalanceOn.load (relaxed) ? record->balanceTrim.load (relaxed) : 0.0f) - record->stackTrim.load (relaxed)
                         + mapServoDb.load (relaxed);
    {
        auto left = balanceFollowLeft.load (relaxed);
        if (left > 0)
        {
            const auto after = juce::jmax<std::int64_t> (0, left - n);
            balanceFollowLeft.compare_exchange_strong (left, after, relaxed);
            left = after;
        }
        if (left <= 0 && mapSettled.load (relaxed))
            balanceFrozen.store (true, relaxed);
    }
    if (! liveOn.load (relaxed) && ! plan.stageLive && ! balanceFrozen.load (relaxed) && std::isfinite (trimTarget))
        balanceTrimDb += (trimTarget - balanceTrimDb) * (float) tandel::audio::moveForBlock (0.012, n, maxBlock);
    balanceTrimNowDb.store (balanceTrimDb, relaxed);

    // Fader.
    const float outTrim = ap.outTrim->load (relaxed);
    const float base = held[grabVol].load (relaxed) ? outTrim : balanceTrimDb + faderShown.load (relaxed);
    const float levelDb = base + depthLevelDb.load (relaxed) + auditTrimDb.load (relaxed);
    // The gains the level servo's ear adds back (see the end): where the input, the seat trim and
    // the fader are heading. Heard with the ramps instead, a window behind a 1 s seat-trim glide
    // showed each servo step late and the servo stepped again.
    const bool trimMoves = ! liveOn.load (relaxed) && ! plan.stageLive && ! balanceFrozen.load (relaxed) && std::isfinite (trimTarget);
    const float aimedDb = (held[grabVol].load (relaxed) ? outTrim : (trimMoves ? trimTarget : balanceTrimDb) + faderShown.load (relaxed))
                          + depthLevelDb.load (relaxed) + auditTrimDb.load (relaxed) + fileGainShown.load (relaxed);
    fader.aim (active ? tandel::guard::dbToGain (levelDb) : 1.0f);
    fader.apply (ch, c, n);

    // Volume ride (in dB, floored: a ride from silence never takes the log of 0).
    const float sectionEnergyNow = juce::jlimit (0.0f, 1.0f, tandel::guard::finiteOr (sectionEnergy.load (relaxed), 0.0f));
    const bool sectionRide = sectionRideOn.load (relaxed);
    const float sectionRideNow = sectionRide ? sectionEnergyNow * sectionRideDb.load (relaxed) : 0.0f;
    if (std::abs (sectionRideNow) > std::abs (sectionRidePeakDb.load (relaxed)))
        sectionRidePeakDb.store (sectionRideNow, relaxed);
    float rideDb = 0.0f;
    if (active && ap.autoRideOn->load (relaxed) > 0.5f)
        rideDb = sectionRide ? sectionRideNow : ap.autoRide->load (relaxed);
    ride.aim (rideDb);
    ride.apply (ch, c, n);
    levelTaps.measure (tandel::audio::LevelTaps::ride, ch, c, n);

    // Polarity: every channel, turned over in 6 ms.
    const bool flip = active && ap.polarityFlip->load (relaxed) > 0.5f;
    polarityFlipped.store (flip, relaxed);
    polarityGain.aim (flip ? -1.0f : 1.0f);
    polarityGain.apply (ch, c, n);

    // Clean fades (glide open when they stop).
    const float floorDb = mapFloorDb.load (relaxed);
    const bool cleanOn = active && ap.cleanFades->load (relaxed) > 0.5f && mapSettled.load (relaxed)
                         && mapActivePct.load (relaxed) < 95.0f && floorDb > -90.0f;
    if (cleanOn || cleanFadeStage.busy())
        cleanFadeStage.process (ch, c, n, cleanOn, floorDb);
    levelTaps.measure (tandel::audio::LevelTaps::cleanFades, ch, c, n);

    // Section scaling of the reverb (following the gentle gate too) and of the width.
    const float verbK = sectionFactor (ap.verbSection->load (relaxed), sectionEnergyNow);
    sends.wetTrim.store (juce::jlimit (0.0f, 1.0f, juce::jlimit (0.0f, 1.0f, 0.45f + 0.55f * (float) gentleGateStage.gain) * verbK), relaxed);
    const int widthChoice = juce::roundToInt (ap.widthSection->load (relaxed));
    if (widthChoice == 1 || widthChoice == 2)
    {
        const float a = sectionFactor ((float) widthChoice, sectionEnergyNow);
        const float width = juce::jlimit (0.0f, 4.0f, 1.0f + (sideWidthPct.load (relaxed) / 100.0f - 1.0f) * a);
        midSide.width.store (width, relaxed);
        midSide.widthOn.store (std::abs (width - 1.0f) > 0.02f, relaxed);
    }

    // Lo-fi.
    const float futz = active ? ap.fxFutz->load (relaxed) * sectionFactor (ap.fxFutzSection->load (relaxed), sectionEnergyNow) : 0.0f;
    loFi.process (ch, c, n, futz, ap.fxFutzMega->load (relaxed) > 0.5f);
    levelTaps.measure (tandel::audio::LevelTaps::futzSoftstart, ch, c, n);

    runSafetyStage (ch, c, n, active, plan.heard);

    // The level servo's ear: what leaves the strip (its clean fades and safety included: a kick
    // whose tails the clean fades take sat 2.9 dB under what the fader alone promised), taken
    // back to unity input gain, fader and ride, over one pass of the song once it has been
    // heard; then the gains the input, the seat trim and the fader are heading to are added.
    // A new ear mark from the tick starts it afresh (the strip has settled anew).
    if (active)
    {
        const float applied = inputGain.current * fader.current * tandel::audio::DbRamp::gainOf (ride.currentDb);
        chainAppliedGain = applied;   // the chain's change is taken back to unity gains the same way
        const float heard = servoMeter.add (ch, c, n, applied, (double) soundedCount.load (relaxed), servoEarMark.load (relaxed));
        servoEarDb.store (heard, relaxed);
        servoLoudness.store (heard > -119.0f && std::isfinite (aimedDb) ? heard + aimedDb : -120.0f, relaxed);
    }
}

void TandelAudioProcessor::runSafetyStage (float* const* ch, int c, int n, bool, bool heard)
{
    // Output safety, on every block the chain runs: a closed strip or master is heard through
    // the input's pad (BlockEntry), never through an unlimited copy of the chain, so the limiter
    // needs no twin to cross-fade from.
    safetyMeasures = heard;
    applyOutputSafety (ch, c, n);
}
