// A strip's channel stages and its space: the level rider, vocal catch and parallel
// compression, doubler, harmonic duck and pan sweep, mid/side, clean-up, de-hum, transient and
// tempo, kick duck; send shaping, send knobs and doors, reverb character and the space
// hand-over.
// Phases 40 and 41 (first step). Writes: "rider", "riderAmt", "doublerAmt", "vocalDuckAmt",
// "cleanAmt", "deHumAmt", "transientAmt", "duckAmt", "trimVerb", "trimDelay" (mirrors); the
// engines levelRider, catchComp, parallelComp, doubler, harmonicDuck, midSide, vocalCleanup,
// deHum, duck, sends; transientOn/Amount, throwDb/HoldMs, depthLevelDb, verb/delayGuestLevel,
// cleanupWanted; this group's state block; the space readout (under readoutLock); the reverb
// and delay jobs' move flags, knob targets and goals.
// What each phase decides from inputs alone lives in rules/ChannelStageRules and
// rules/SpaceRules; here the processor is read, the rule called and the engines written.

#include "processor/PluginProcessor.h"

#include "rack/ReferenceMeasures.h"
#include "rules/ChannelStageRules.h"
#include "rules/SpaceRules.h"
#include "rules/CleanupDecision.h"
#include "rules/FinishingRules.h"
#include "rules/SaturationRules.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using tandel::tick::Flow;
using tandel::tick::Phase;

namespace
{
namespace ch = tandel::rules::channel;
namespace sp = tandel::rules::space;

/** The index of amount dial `id` among the plain amount hand flags. */
constexpr size_t amountDial (const char* id)
{
    // Compares the strings by hand so that the search can run at compile time, where the constants
    // below need it.
    for (size_t i = 0; i < TandelAudioProcessor::kAmountHandDials.size(); ++i)
    {
        const char* a = TandelAudioProcessor::kAmountHandDials[i];
        size_t k = 0;
        // Stops at the first difference or at the end of the table's name. A shorter id stops it
        // too, because its terminating zero differs from the name's next character, so neither
        // string is read past its end.
        while (a[k] != 0 && a[k] == id[k])
            ++k;
        if (a[k] == 0 && id[k] == 0)
            return i;
    }
    // The table's size stands for "not found"; it is one past the last valid index.
    return TandelAudioProcessor::kAmountHandDials.size();
}
constexpr size_t kDuckAmt = amountDial ("duckAmt"), kVocalDuckAmt = amountDial ("vocalDuckAmt"),
                 kCleanAmt = amountDial ("cleanAmt"), kDeHumAmt = amountDial ("deHumAmt");
// A dial renamed or removed from the table breaks the build here instead of indexing amountHand
// out of range at run time.
static_assert (kDuckAmt < TandelAudioProcessor::kAmountHandDials.size() && kVocalDuckAmt < TandelAudioProcessor::kAmountHandDials.size()
               && kCleanAmt < TandelAudioProcessor::kAmountHandDials.size() && kDeHumAmt < TandelAudioProcessor::kAmountHandDials.size());

/** Stores `value` and tells whether it differed (so a rebuild is asked only for a change). */
template <typename T>
bool storeChanged (std::atomic<T>& target, T value)
{
    // The exchange stores and compares in one atomic step, so the new value is in place even when
    // the answer is false.
    return target.exchange (value) != value;
}

/** The hand's engine override `name` (a saved override name), when it holds one. */
std::optional<double> handOverride (const tandel::HandEdits& hand, const char* name)
{
    // A name that is not in the table gives the same empty answer as an override the hand does not
    // hold, so callers fall back to their own value in both cases.
    for (size_t i = 0; i < tandel::HandEdits::kOverrideNames.size(); ++i)
        if (std::strcmp (tandel::HandEdits::kOverrideNames[i], name) == 0)
            return hand.overrides[i];
    return std::nullopt;
}
} // namespace

tandel::tick::Rows TandelAudioProcessor::channelAndSpacePhases()
{
    using P = TandelAudioProcessor;
    // Static, so the array outlives this call.
    static const Phase rows[] = {
        { 40, 0, "rider, catch, doubler, harmonic duck, mid/side, clean-up, de-hum, transient, kick duck",
          &P::decideChannelStages, "ChannelAndSpace" },
        { 41, 0, "send shaping, send knobs and doors, reverb character and space hand-over", &P::decideSpace,
          "ChannelAndSpace" },
    };
    return { rows, std::size (rows) };
}

void TandelAudioProcessor::forgetChannelAndSpaceLatches()
{
    // The knob mirrors' counts are the grab words' (requestRedecide clears them all).
}

//==============================================================================
Flow TandelAudioProcessor::decideChannelStages()
{
    // The order matters in two places: decideCleanup stores cleanActive before
    // decideDeHumTransientTempo compares it for the latency figure, and that method stores the
    // active tempo before decideKickDuck derives its release from it.
    decideRider();
    decideVocalCompression();
    decideDoubler();
    decideHarmonicDuckAndSweep();
    decideMidSide();
    decideCleanup();
    decideDeHumTransientTempo();
    decideKickDuck();
    return Flow::next;
}

// Works in three stages: the switch may be flipped once by rule, the up and down ranges are taken
// from the book and bent by the knob and the live scale, and the rule turns them with the measured
// levels into the rider's settings.
void TandelAudioProcessor::decideRider()
{
    const bool settled = seamTrackSettled();
    const bool stacked = hubRecord != nullptr && hubRecord->stackSize.load() >= 3;
    const auto flip = ch::riderOneTimeSwitch (riderAutoDone, settled, currentIsVocal(), stacked, isBusStrip.load(),
                                              riderTouched.load(), paramValue ("rider") > 0.5f, held[grabRider].load());
    // The latch and the write are separate answers, so the one-time decision can be closed without
    // moving the switch.
    if (flip.latch)
        riderAutoDone = true;
    if (flip.write.has_value())
    {
        // The flag is up only for the length of this write, which marks the change as the tick's
        // own and not the user's.
        tickWritesRider.store (true);
        setKnob ("rider", *flip.write);
        tickWritesRider.store (false);
    }

    // Read from the parameter again, not reused from the call above, because the write may just
    // have changed it.
    const bool on = paramValue ("rider") > 0.5f;
    // Needs a real hand on the volume and also a current hold on volume or depth; a hold alone,
    // without the real hand flag, does not make the rider stand down.
    const bool handLevel = realHand[grabVol].load() && (held[grabVol].load() || held[grabDepth].load());
    riderStoodDown.store (on && handLevel);

    auto ranges = ch::riderBookRanges (currentBook(), on);
    // Kept because the next call receives the up range by reference and can replace it; the ratio
    // rule needs the value from before and after.
    const double upBefore = ranges.upDb;
    reflectKnob ("riderAmt", held[grabRider], ranges.upDb, 8.0);
    if (held[grabRider].load())
        ranges.downDb = ch::riderDownKeepingRatio (ranges.downDb, upBefore, ranges.upDb);
    if (stageLive.load())
    {
        // Clamped to 0..1, so the live scale can shrink the ranges but never widen them: an up
        // range of 6 dB at 0.5 becomes 3 dB, and the down range shrinks by the same factor.
        const double scale = juce::jlimit (0.0, 1.0, seamLiveRiderScale());
        ranges.upDb *= scale;
        ranges.downDb *= scale;
    }

    // Both the mix lock and its latch must be set before the stored levels replace the live ones,
    // so a lock without the latch still uses current measurements.
    const bool frozen = isMixLocked() && lockLatch;
    const auto handAmount = handOverride (handEdits, "riderAmt");
    ch::RiderInputs in;
    in.on = on;
    in.settled = settled;
    in.handLevel = handLevel;
    in.upDb = ranges.upDb;
    in.downDb = ranges.downDb;
    in.mapAvgDb = frozen ? lockedMapAvgDb : seamMapAvgDb();
    in.mapLoudDb = frozen ? lockedMapLoudDb : seamMapLoudDb();
    in.fileGainDb = fileGainShown.load();
    in.handAmountDb = handAmount.value_or (0.0);
    const auto s = ch::riderSettings (currentBook(), in);

    // Read for the trace only. A gain of zero has no logarithm, so it is printed as -100 dB.
    const float gain = levelRider.currentGain();
    tdTrace ("RIDER rides=%d toggle=%d settled=%d handLevel=%d up=%.2f down=%.2f handAmt=%d mapAvg=%.2f fileGain=%.2f target=%.2f gain=%.2f",
             s.rides ? 1 : 0, on ? 1 : 0, settled ? 1 : 0, handLevel ? 1 : 0, ranges.upDb, ranges.downDb,
             handAmount.has_value() ? 1 : 0, s.levelDb, (double) in.fileGainDb, (double) s.referenceDb,
             gain > 0.0f ? juce::jmax (-100.0, 20.0 * std::log10 ((double) gain)) : -100.0);

    levelRider.gateDb.store (s.gateDb);
    levelRider.enabled.store (s.rides);
    levelRider.targetDb.store (s.referenceDb);
    levelRider.maxUpDb.store (s.upDb);
    levelRider.maxDownDb.store (s.downDb);
    levelRider.riding.store (s.rides);
}

// Both compressors are decided from one reading of the working level, so they cannot disagree
// about how loud the track is within a tick.
void TandelAudioProcessor::decideVocalCompression()
{
    const double level = seamWorkingLevelDb();
    const bool vocal = currentIsVocal();
    const auto fast = ch::vocalCatch (currentBook(), vocal, level);
    catchComp.setDecision (fast);
    catchActive.store (fast.active);
    // Unlike the catch above, this decision is also given the settled state and the user's switch.
    parallelComp.setDecision (ch::parallelCrush (currentBook(), vocal, seamTrackSettled(), paramValue ("advParallel") > 0.5f, level));
}

// The wet amount passes through three hands in order: the book, then the user's knob, then the
// section bloom. The bloom comes last, so it also acts on an amount the user has set.
void TandelAudioProcessor::decideDoubler()
{
    const auto instrument = currentInstrument();
    const bool backing = ch::isBackingGroup (instrument);
    const bool on = currentIsVocal() && seamTrackSettled() && paramValue ("doubler") > 0.5f;
    const auto b = ch::doublerBook (currentBook(), backing);

    // The knob shows the wet share (200 = 0.6); only the user's own hand on it moves the wet.
    double wet = b.wet, shown = b.wet;
    // Works on a separate copy, because a held knob without a real hand may change what is shown
    // but must not change what is heard.
    reflectKnob ("doublerAmt", held[grabDoubler], shown, 0.6);
    if (realHand[grabDoubler].load())
        wet = shown;

    double depthMs = b.depthMs, rateHz = b.rateHz;
    // With no bloom in effect, depth and rate stay the book's and the wet amount is left alone.
    if (const auto bloom = ch::chorusBloom (currentBook(), paramValue ("advFx") > 0.5f, paramValue ("fxChorusOn") > 0.5f, backing))
    {
        depthMs = bloom->depthMs;
        rateHz = bloom->rateHz;
        // The engine's bloom reads a section value (1 loud, 0 quiet): the section energy.
        wet = DoublerEngine::bloomedAmount ((float) wet, sectionEnergy.load(), (float) bloom->bloomFloor,
                                            (float) bloom->bloomSpan, (float) bloom->wetAddPct, (float) bloom->wetCeiling);
    }

    // The rule needs the engine's sample rate because the delays and the depth are handed over in
    // samples, not milliseconds.
    const auto s = ch::doublerSettings (on, wet, depthMs, rateHz, b, doubler.getSampleRate());
    doubler.enabled.store (s.on);
    doubler.amount.store (s.wet);
    doubler.dryDuck.store (s.dryComp);
    doubler.baseDelayLeft.store (s.delayLeftSamples);
    doubler.baseDelayRight.store (s.delayRightSamples);
    doubler.depthSamples.store (s.depthSamples);
    doubler.rateHz.store (s.rateHz);
    doubler.hpfCoeff.store (s.hpfCoeff);
}

// Wanted only on a harmonic bed that has settled and when the book holds an entry for it. The
// coefficients are rebuilt only when a stored setting really changed.
void TandelAudioProcessor::decideHarmonicDuckAndSweep()
{
    const auto b = ch::harmonicDuckBook (currentBook());
    const bool wanted = isHarmonicBed() && seamTrackSettled() && b.present;
    double depth = b.depthDb;
    reflectKnob ("vocalDuckAmt", amountHand[kVocalDuckAmt], depth, 9.0);
    const auto s = ch::harmonicDuckSettings (wanted, depth, b);
    bool changed = storeChanged (harmonicDuck.enabled, s.on);
    // The store stands to the left of the "or" on purpose. With the flag first, short-circuit
    // evaluation would skip the remaining stores as soon as one value had changed.
    changed = storeChanged (harmonicDuck.frequencyHz, s.centreHz) || changed;
    changed = storeChanged (harmonicDuck.gainDb, s.gainDb) || changed;
    changed = storeChanged (harmonicDuck.lo, s.lo) || changed;
    changed = storeChanged (harmonicDuck.hi, s.hi) || changed;
    if (changed)
        harmonicDuck.updateCoeffs();

    panSweepOn.store (paramValue ("panSweep") > 0.5f);
}

// The side shelf follows the store-then-rebuild pattern of the harmonic duck. The width alone has
// a second writer, which is why it is stored under a condition.
void TandelAudioProcessor::decideMidSide()
{
    ch::MidSideInputs in;
    in.instrument = currentInstrument();
    in.hubMono = tandel::TandelHub::get().mono.load();
    in.widthPct = sideWidthPct.load();
    in.master = isMasterMode();
    in.widthHandReal = realHand[grabWidth].load();
    in.widthSection = juce::roundToInt (paramValue ("widthSection"));
    const auto s = ch::midSideSettings (currentBook(), in);

    midSide.setMonoBelow (s.monoOn, s.monoHz);
    bool changed = storeChanged (midSide.sideShelfOn, s.airOn);
    changed = storeChanged (midSide.sideShelfHz, s.airHz) || changed;
    changed = storeChanged (midSide.sideShelfDb, s.airDb) || changed;
    if (changed)
        midSide.updateSide();
    // While the width follows the song's sections the real-time path scales it every block.
    if (in.widthSection != 1 && in.widthSection != 2)
    {
        // Storing here in section modes 1 or 2 would overwrite the scaled width once per tick.
        midSide.width.store (s.sideGain);
        midSide.widthOn.store (s.widthOn);
    }
    padSideAirOn.store (s.padSideAir);
}

// Combines three sources: the book's reduction, the amount from the hand or the knob, and the
// noise report. The result is written to the engine in full on each tick, including while the
// clean-up is off.
void TandelAudioProcessor::decideCleanup()
{
    const auto& book = currentBook();
    const double r = ch::cleanupReductionDb (book);
    const auto handPct = handOverride (handEdits, "cleanupAmt");
    // A copy, so the knob can move the amount while the book's own reduction stays available to
    // the rules below.
    double knobAmount = r;
    // A saved hand amount takes precedence, and the knob is then neither read nor moved.
    if (! handPct.has_value())
        reflectKnob ("cleanAmt", amountHand[kCleanAmt], knobAmount, 28.0);
    const auto amount = ch::cleanupAmount (r, handPct, knobAmount);

    // The noise decision from the newest reliable report (the last one is kept while none is).
    const auto report = noiseProfile.report();
    // The very first report is taken even when unreliable, so there is something to decide from.
    // After that only a reliable one replaces it, which keeps the decision from changing during
    // unreliable stretches.
    if (report.reliable || ! noiseReportHeld)
    {
        heldNoiseReport = report;
        noiseReportHeld = true;
    }
    const auto decided = tandel::cleanup::decide (heldNoiseReport, book, currentInstrument());

    ch::CleanupInputs in;
    in.instrument = currentInstrument();
    in.vocal = currentIsVocal();
    in.busStrip = isBusStrip.load();
    in.cleanVocal = paramValue ("cleanVocal") > 0.5f;
    in.cleanTrack = paramValue ("cleanTrack") > 0.5f;
    in.stageLive = stageLive.load();
    in.reductionDb = r;
    in.amount = amount;
    in.depth = tandel::cleanup::deepenedDepth (decided.depthScale, amount.scale, tandel::cleanup::oldWaySelected());
    in.sensitivityFactor = decided.sensitivityScale;
    in.sampleRate = vocalCleanup.getSampleRate();
    const auto s = ch::cleanupSettings (book, in);

    vocalCleanup.setParams (s.reductionDb, s.sensitivity, s.mudHz, s.mudCutDb, s.mudQ, s.targetRmsDbfs, s.peakCeilingDbfs,
                            s.rideWindowMs, s.rideStrength);
    vocalCleanup.rideOn.store (s.levelStage);
    // The real-time path switches the stage in while its chain runs, by this wish.
    cleanupWanted.store (s.enabled);
    vocalCleanup.setEnabled (s.enabled);
    // Learning is switched off while the host renders offline.
    vocalCleanup.learnAllowed.store (! isNonRealtime());
    // Read by the next prepare: the clean-up's latency is fixed there, not tick by tick.
    vocalCleanup.lookAheadAllowed.store (s.lookAheadAllowed);
    vocalCleanup.deplosiveOn.store (s.deplosiveOn);
    vocalCleanup.deplosiveStrength.store (s.deplosiveStrength);
    vocalCleanup.declipOn.store (s.declipOn);
    vocalCleanup.declipStrength.store (s.declipStrength);
    vocalCleanup.fadeSamples.store (s.fadeSamples);
    vocalCleanup.deharshOn.store (s.deharshOn);
    vocalCleanup.deharshAmount.store (s.deharshAmount);
    vocalCleanup.deharshThreshold.store (s.deharshThreshold);
    vocalCleanup.deharshCoeff.store (s.deharshCoeff);
    // The de-hum step later in this tick compares this with the state the latency was last worked
    // out for.
    cleanActive.store (s.enabled);
}

void TandelAudioProcessor::decideDeHumTransientTempo()
{
    // De-hum.
    deHum.enabled.store (paramValue ("deHum") > 0.5f);
    // A book without a strength gives 0.5, which the knob may then replace.
    double strength = tandel::rb::num (currentBook().sectionRef ("dehum"), "strength", 0.5);
    reflectKnob ("deHumAmt", amountHand[kDeHumAmt], strength, 1.0);
    // Finiteness is tested before the value is used because a NaN passes through the clamp
    // unchanged: its comparisons are all false.
    deHum.amount.store ((float) juce::jlimit (0.0, 1.0, std::isfinite (strength) ? strength : 0.0));

    // Latency: the first tick tells the host once; a change of the clean-up's on state
    // refreshes the figure (both engines fix their latency at prepare, so it finds the same).
    if (! latencyFirstReported.exchange (true))
    {
        refreshLatency();
        updateHostDisplay (juce::AudioProcessorListener::ChangeDetails().withLatencyChanged (true));
    }
    if (cleanActive.load() != cleanOnForLatency)
    {
        // Remembered before refreshing, so one change of state causes one refresh and not one per
        // tick.
        cleanOnForLatency = cleanActive.load();
        refreshLatency();
    }

    // Transient shaping.
    const auto reply = brain.serves() ? brain.currentReply() : nullptr;
    // The brain's reply is preferred; without one the same kind of decision is worked out here
    // from the features and the book.
    auto t = reply != nullptr ? reply->transient : tandel::rules::transientRules (features, currentBook());
    t = ch::transientSwitched (t, paramValue ("transient") > 0.5f, paramValue ("cleanVocal") > 0.5f, currentIsVocal());
    double attack = t.attack;
    // The amount is settled in rising order of authority: the decision, then the knob, then a
    // saved hand value. The final rule runs after all three, so it sees the amount that will
    // really be used.
    reflectKnob ("transientAmt", held[grabTransient], attack, 30.0);
    if (const auto hand = handOverride (handEdits, "transientAmt"))
        attack = *hand;
    t.attack = attack;
    t = ch::transientFinal (t, isBusStrip.load());
    // A value that is not finite becomes 0 here and never reaches the audio engine.
    const float amount = std::isfinite (t.attack) ? (float) t.attack : 0.0f;
    transientOn.store (t.active);
    transientOnShown.store (t.active);
    // The engine's amount and the displayed one are stored from the same local value, so they
    // agree after each tick.
    transientAmount.store (amount);
    transientAmountShown.store (amount);

    // Tempo.
    activeTempoBpm.store ((float) ch::activeTempo (juce::roundToInt (paramValue ("tempoSrc")), seamHostBpm(),
                                                   tempoBpm.load(), paramValue ("tempoManual")));
}

// The depth starts from the book, may be replaced by the knob, and is then reduced by the live
// scale before the rule turns it into engine settings.
void TandelAudioProcessor::decideKickDuck()
{
    double gr = ch::kickDuckBookDb (currentBook());
    reflectKnob ("duckAmt", amountHand[kDuckAmt], gr, 12.0);
    // Scaled after the knob is reflected, so the knob keeps showing the unscaled depth: 8 dB at a
    // scale of 0.25 ducks by 2 dB while the knob still stands for 8.
    if (stageLive.load())
        gr *= juce::jlimit (0.0, 1.0, seamLiveDuckScale());
    const auto s = ch::kickDuckSettings (currentBook(), gr, instIsBassLike.load(), activeTempoBpm.load(), sampleRateHz);
    duck.enabled.store (s.on);
    duck.frequencyHz.store (s.frequencyHz);
    duck.depth.store (s.depth);
    duck.releaseCoeff.store (s.releaseCoeff);
}

//==============================================================================
Flow TandelAudioProcessor::decideSpace()
{
    // Whether the recording is wet is asked of the recording, at the strip's input: the strip's own
    // compression lowers the crest its output meter reads.
    auto d = brain.sendRules (seamInputLevels(), currentBook());
    // One decision travels through all three steps and is changed in place by the first two; the
    // last takes it as const and only publishes it.
    shapeSends (d);
    applySendKnobsAndDoors (d);
    handOverSpace (d);
    return Flow::next;
}

// Gathers everything the rule needs into one struct, replaces the decision with the rule's answer
// and stores the by-products for the audio path.
void TandelAudioProcessor::shapeSends (tandel::rules::SendDecision& d)
{
    auto& hub = tandel::TandelHub::get();
    sp::ShapeInputs in;
    in.verbHeld = held[grabVerb].load();
    in.delayHeld = held[grabDelay].load();
    in.depthHandReal = realHand[grabDepth].load();
    GainMatchReading match;
    // The ready flag goes in beside the two levels so the rule can tell a real reading from the
    // struct's initial values.
    in.gainMatchReady = seamGainMatch (match);
    in.inLoudDb = match.inLoudDb;
    in.inQuietDb = match.inQuietDb;
    in.mapLoudDb = seamMapLoudDb();
    in.mapFloorDb = mapFloorDb.load();
    in.quietCount = seamQuietCount();
    in.settled = seamTrackSettled();
    in.gentleGateArmed = seamGentleGateArmed();
    in.liveShowCapture = situationId == "live_show_capture";
    in.role = seamDecidedRole();
    in.instrument = currentInstrument();
    in.busMode = paramValue ("busMode") > 0.5f;
    in.advDepth = paramValue ("advDepth") > 0.5f;
    in.hasInstance = hubRecord != nullptr;
    // Without a hub record the track counts as a stack of one at position 0.
    in.stackCount = hubRecord != nullptr ? (int) hubRecord->stackSize.load() : 1;
    in.stackIndex = hubRecord != nullptr ? (int) hubRecord->stackIndex.load() : 0;
    in.stageLive = stageLive.load();
    in.auditTrimDb = auditSendTrimDb;
    in.macDepth = paramValue ("macDepth");
    in.followsLeader = seamFollowingLeader();
    in.leaderDepth = hub.broadcastMacros.macDepth.load();
    in.kick = instIsKick.load();
    in.bassLike = instIsBassLike.load();
    in.vocal = currentIsVocal();
    in.advFx = paramValue ("advFx") > 0.5f;
    in.bloomOn = paramValue ("fxBloomOn") > 0.5f;
    in.throwOn = paramValue ("fxThrowOn") > 0.5f;
    in.sectionEnergy = sectionEnergy.load();
    in.genreIndex = juce::roundToInt (paramValue ("genre"));
    in.genreHeldOut = genreMerged;

    const auto r = sp::shapeSends (d, currentBook(), in);
    d = r.decision;
    dryCutDb.store ((float) r.dryCutDb);
    depthDialPos = (float) r.depthDialPos;
    depthAmount.store ((float) r.depthAmount);
    depthLevelDb.store ((float) r.depthLevelDb);
    throwDb.store ((float) r.throwDb);
    // With no hold time in the answer the previous one stays in force.
    if (r.throwHoldMs.has_value())
        throwHoldMs.store ((float) *r.throwHoldMs);
    const bool armed = r.throwDb > -39.0;
    // A latched throw stays active even after the decision stops arming it; -39 dB itself does not
    // arm.
    sends.setThrowArmed (armed);
    sends.throwActive.store (armed || sends.throwLatch.load());
}

// Later steps override earlier ones: knobs, hosted guests, tempo sync, the song-wide switch, the
// mixer doors, the hand's saved levels and last the ceiling. Moving a step changes who wins.
void TandelAudioProcessor::applySendKnobsAndDoors (tandel::rules::SendDecision& d)
{
    // 1, 2. The knobs show the decision, or set it under the user's own hand.
    verbBookDial = (float) tandel::rules::sendKnobForLevel (d.reverbSendDb, d.reverbOn);
    const bool verbKnob = parameters.getParameter ("trimVerb") != nullptr;
    const bool delayKnob = parameters.getParameter ("trimDelay") != nullptr;
    // The direction turns on who owns the knob: under a real hand the knob sets the decision,
    // otherwise the decision moves the knob.
    if (realHand[grabVerb].load())
        sp::reverbFromHand (d, paramValue ("trimVerb"));
    else if (verbKnob && reflectCount[grabVerb].load() <= 7)
    {
        const double k = paramValue ("trimVerb"), v = verbBookDial;
        if (std::abs (k - v) > 0.5)
        {
            // The count limits how often the tick may move this knob. Starting at 0 and allowed up
            // to 7, it permits eight writes, then none until it is reset.
            const int count = ++reflectCount[grabVerb];
            tdTrace ("VERB-REFLECT knob %.1f -> %.1f (send %.1f dB, on=%d) count=%d", k, v, d.reverbSendDb, d.reverbOn ? 1 : 0, count);
            setKnob ("trimVerb", (float) v);
        }
    }
    if (realHand[grabDelay].load())
        sp::echoFromHand (d, paramValue ("trimDelay"));
    else if (delayKnob && reflectCount[grabDelay].load() <= 7)
    {
        const double v = tandel::rules::sendKnobForLevel (d.delaySendDb, d.delayOn);
        // Differences of up to half a knob step are ignored, so rounding does not use up the
        // limited writes.
        if (std::abs (paramValue ("trimDelay") - v) > 0.5)
        {
            ++reflectCount[grabDelay];
            setKnob ("trimDelay", (float) v);
        }
    }

    // 3. Which sends sound.
    verbSendActive = (d.reverbOn && d.reverbSendDb > -60.0) || (d.reverb2On && d.reverb2SendDb > -60.0);
    delaySendActive = d.delayOn && d.delaySendDb > -60.0;

    // 4, 5. A hosted reverb or echo takes over its return: fully wet at the send level.
    const auto guest = [this] (int job, bool on, double levelDb, std::atomic<float>& level)
    {
        auto& slot = slots[(size_t) job];
        if (! slot.running())
        {
            level.store (0.0f);
            return false;
        }
        // Converts decibels to gain and caps it at 1: -6 dB gives about 0.5, and +3 dB gives 1. A
        // send that is off or at -100 dB and below gives 0.
        level.store (on && levelDb > -100.0 ? (float) juce::jmin (std::pow (10.0, levelDb / 20.0), 1.0) : 0.0f);
        // Targets the job already has are left as they are; only an empty list gets the plain send
        // targets.
        if (jobs[(size_t) job].targets.empty())
            slot.setTargets (RackEngine::sendTargets());
        return true;
    };
    // One hosted reverb replaces both built-in ones.
    if (guest (tandel::jobs::reverb, d.reverbOn, d.reverbSendDb, verbGuestLevel))
        d.reverbOn = d.reverb2On = false;
    if (guest (tandel::jobs::delay, d.delayOn, d.delaySendDb, delayGuestLevel))
        d.delayOn = false;

    // 6. A synced echo takes its time from the tempo.
    const auto division = tandel::rb::str (currentBook().sectionRef ("sends"), "delay_sync", "");
    if (! division.empty() && d.delayOn)
        d.delayMs = sp::syncedEchoMs (division, activeTempoBpm.load());

    // 7. The song-wide "Auto space" switch.
    if (! tandel::TandelHub::get().autoSpace.load())
        sp::silenceAll (d);

    if (hubRecord != nullptr)
    {
        const auto& rec = *hubRecord;
        // 8. A door moved in the mixer room takes its send back from the hand.
        const auto watchDoor = [this] (float amount, float& seen, Grab grab, const char* what)
        {
            // A negative value means no amount has been seen yet, so the first reading is only
            // recorded and never taken as a move.
            if (seen < 0.0f)
                seen = amount;
            else if (std::abs (amount - seen) > 0.02f)
            {
                tdTrace ("DOOR-HAND %s override CLEARED (door amt %.2f, prev %.2f)", what, (double) amount, (double) seen);
                held[grab].store (false);
                realHand[grab].store (false);
                seen = amount;
            }
        };
        watchDoor (rec.reverbSend.load(), verbDoorAmtSeen, grabVerb, "verb");
        watchDoor (rec.delaySend.load(), delayDoorAmtSeen, grabDelay, "delay");

        // 9, 10. The doors replace the track's own reverb and echo.
        const auto share = [this] (const char* knob, bool exists, Grab grab, float amount, bool trace)
        {
            const bool hand = realHand[grab].load();
            // Runs after watchDoor, so a door moved in this tick has already cleared the hand flag
            // read here.
            const double u = sp::doorShare (hand, exists, exists ? paramValue (knob) : 0.0, amount, auditSendTrimDb);
            if (exists && ! hand && std::abs (paramValue (knob) - 100.0 * u) > 0.5)
            {
                if (trace)
                    tdTrace ("DOOR-KNOB verb knob %.1f -> %.1f (door amt %.2f)", (double) paramValue (knob), 100.0 * u, (double) amount);
                // The share is scaled by 100 for the knob: a share of 0.4 puts it at 40. These
                // writes are not counted against the limit above.
                setKnob (knob, (float) (100.0 * u));
            }
            return u;
        };
        if (! rec.inReverbDoor.load())
        {
            // Acts once, on the tick that leaves the door. Clearing the count lets the knob follow
            // the track's own decision again, even if its writes had run out.
            if (inVerbDoor)
            {
                inVerbDoor = false;
                reflectCount[grabVerb].store (0);
            }
        }
        else
        {
            inVerbDoor = true;
            sp::reverbDoor (d, share ("trimVerb", verbKnob, grabVerb, rec.reverbSend.load(), true), rec.reverbSize.load());
        }
        if (! rec.inDelayDoor.load())
        {
            if (inDelayDoor)
            {
                inDelayDoor = false;
                reflectCount[grabDelay].store (0);
            }
            // The slap door is consulted only while the track is outside the delay door, so the
            // two never both shape the echo.
            if (rec.inSlapDoor.load())
                sp::echoDoor (d, rec.slapSend.load(), rec.slapSize.load(), true);
        }
        else
        {
            inDelayDoor = true;
            sp::echoDoor (d, share ("trimDelay", delayKnob, grabDelay, rec.delaySend.load(), false), rec.delaySize.load(), false);
        }
    }

    // 11. The hand's own levels have the last word; nothing leaves above the ceiling.
    sp::handLevels (d, handOverride (handEdits, "sendVerb"), handOverride (handEdits, "sendDelay"), handOverride (handEdits, "sendSlap"));
    sp::capLevels (d);
}

// Keeps each measured tail so the reference is rendered once per combination of type, rate and
// block size. All three must match exactly for a stored result to be used.
double TandelAudioProcessor::measuredTailSec (const juce::String& type, double rate, int block)
{
    for (const auto& m : tailMeasures)
        if (m.type == type && m.rate == rate && m.block == block)
            return m.seconds;
    // Counts only the renders, not the lookups answered from the store.
    ++tailRenders;
    const double seconds = tandel::cal::referenceTailSec (type, rate, block);
    tailMeasures.push_back ({ type, rate, block, seconds });
    return seconds;
}

// Publishes the finished decision to the send engine, the readout and the hosted plug-ins. It must
// run after applySendKnobsAndDoors, whose active flags tell it that a send is wanted although a
// guest has switched the built-in one off.
void TandelAudioProcessor::handOverSpace (const tandel::rules::SendDecision& d)
{
    const auto& book = currentBook();
    const auto hand = [this] (const char* name) { return handOverride (handEdits, name); };

    // 1, 3. Each character slot of both returns: the hand's, else the book's row, else the
    //       table's (so a released hand or a row taken out of the book goes back to it).
    const auto rows = sp::bookCharacters (book);
    // One character is built from both hand values, and when present it goes into all three slots,
    // whatever the book says for each.
    const auto handChar = sp::handCharacter (hand ("verbSize"), hand ("verbDecay"));
    for (int code = 0; code < 3; ++code)
    {
        const auto c = handChar.has_value() ? *handChar : rows[(size_t) code].value_or (sp::tableRow (code));
        sends.setCharacterOverride (code, c.size, c.damping, c.width);
    }
    // 2, 4. Tail high-pass. 5. Duck times. 6. The decision.
    const double tailHz = sp::tailHighPassHz (book, hand ("verbTone"));
    sends.setTailHighPassHz ((float) tailHz);
    const auto times = sp::duckTimes (book);
    sends.setDuckTimes ((float) times.attackSec, (float) times.releaseSec);
    sends.setDecision (d);

    // 7, 10. The readout.
    const auto shown = sp::shownCharacter (book, d.reverbType, hand ("verbSize"), hand ("verbDecay"));
    const auto pre = sp::preDelays (book, hand ("verbPredelay"));
    {
        // The values are worked out before the lock is taken, so it covers little more than the
        // copying.
        const juce::SpinLock::ScopedLockType hold (readoutLock);
        spaceReadout.verbType = d.reverbOn ? juce::String (d.reverbType) : juce::String();
        spaceReadout.verb2Type = d.reverb2On ? juce::String (d.reverb2Type) : juce::String();
        spaceReadout.verbDb = (float) d.reverbSendDb;
        spaceReadout.verb2Db = (float) d.reverb2SendDb;
        // An echo that is off reads as -120 dB, while the reverb levels are shown as decided and
        // carry separate on flags.
        spaceReadout.echoDb = d.delayOn ? (float) d.delaySendDb : -120.0f;
        spaceReadout.echoMs = (float) d.delayMs;
        spaceReadout.verbOn = d.reverbOn;
        spaceReadout.verb2On = d.reverb2On;
        spaceReadout.echoOn = d.delayOn;
        spaceReadout.sizePct = shown.sizePct;
        spaceReadout.decayPct = shown.decayPct;
        spaceReadout.tailHpfHz = (float) tailHz;
        spaceReadout.predelayMs = (float) pre.firstMs;
    }

    // 8, 9. Hosted space plug-ins are asked to behave like the decided room and echo.
    auto& verbSlot = slots[tandel::jobs::reverb];
    // The member flag is needed because a running guest has cleared d.reverbOn; testing the
    // decision alone would miss the very case this block serves.
    if (verbSlot.running() && (verbSendActive || (d.reverbOn && d.reverbSendDb > -60.0)))
    {
        const juce::String type (d.reverbType);
        // Measuring again is needed only when the type changes or no usable tail is held, so most
        // ticks skip even the lookup.
        if (type != verbTailType || verbTailSec <= 0.0)
        {
            // Falls back to 48000 Hz and at least 64 samples, so the measurement gets usable
            // figures even when no rate or block size has been set.
            verbTailSec = measuredTailSec (type, sampleRateHz > 0.0 ? sampleRateHz : 48000.0, juce::jmax (blockSize, 64));
            verbTailType = type;
        }
        // A tail of 0.05 s or less makes no request.
        if (verbTailSec > 0.05)
        {
            tandel::cal::Goal g;
            g.tailOn = true;
            g.tailSec = verbTailSec;
            g.label = juce::String (sp::reverbGoalLabel (d.reverbType, verbTailSec));
            verbSlot.requestBehaviour (g);
        }
    }
    auto& echoSlot = slots[tandel::jobs::delay];
    // The same reasoning as for the reverb, with one more condition: a time of 10 ms or less is
    // not asked of the hosted echo.
    if (echoSlot.running() && (delaySendActive || (d.delayOn && d.delaySendDb > -60.0)) && d.delayMs > 10.0)
    {
        tandel::cal::Goal g;
        g.echoOn = true;
        g.echoMs = d.delayMs;
        g.label = juce::String (sp::echoGoalLabel (d.delayMs));
        echoSlot.requestBehaviour (g);
    }

    // 10. What the send engine and the jobs publish.
    sends.reverbOn.store (d.reverbOn);
    sends.reverbLevelDb.store ((float) d.reverbSendDb);
    sends.echoOn.store (d.delayOn);
    // Still true while a guest has taken over, because the member flag was set before the on flags
    // were cleared; the second half catches a send that a door or the hand opened afterwards.
    jobs[tandel::jobs::reverb].move = verbSendActive || (d.reverbOn && d.reverbSendDb > -60.0) || (d.reverb2On && d.reverb2SendDb > -60.0);
    jobs[tandel::jobs::delay].move = (d.delayOn && d.delaySendDb > -60.0) || delaySendActive;

    // 11. Slap. 12. Pre-delays.
    const auto s = sp::slap (book);
    // Switching off clears only the flag; the times and feedback set earlier are not touched.
    if (s.on)
        sends.setSlapStereo (s.leftMs, s.rightMs, s.feedbackPct);
    else
        sends.stereoSlap.store (false);
    sends.setPreDelayMs ((float) pre.firstMs, (float) pre.secondMs);

    // Stored last, so it holds the decision with the knobs, guests, doors and limits already
    // applied.
    spaceDecision = d;
}
