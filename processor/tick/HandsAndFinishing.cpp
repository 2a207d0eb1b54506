// Who owns what and when a track is done: the recipe switches, the hub's re-listen and toggle
// generations, the high vocal register, the room's touches and the trim claims, "autoCorrect",
// the master's out-trim, the master flag, the situation, the bus role and the master's census,
// settling, the hosted-job poll, the book readings, the first-settled moment, finishing, the
// lock hand-over, the reference capture and the pan placement.
// Phases 1-9, 11 and 13-23. Writes: the hand flags and real-hand marks, "autoCorrect", the
// situation, the hub record's master, bus and finish fields, the master's census and the lifts
// and send-trim requests on other records, settling by silence, the output ceiling, the
// resonance tamer, the first-settled moment, the finish note, the automatic lock and what the
// lock writes on the knobs, "trimPan", panMoves and lastPlacement.

#include "processor/PluginProcessor.h"

#include "processor/tick/TickTraces.h"

#include "rules/EqWording.h"
#include "rules/FinishingRules.h"
#include "rules/LiveGainRules.h"

#include "services/InFlightWorkers.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <system_error>

using tandel::tick::Flow;
using tandel::tick::Phase;

tandel::tick::Rows TandelAudioProcessor::handsAndFinishingPhases()
{
    using P = TandelAudioProcessor;
    static const Phase rows[] = {
        { 1, 0, "recipe-switch watch", &P::watchRecipeSwitches, "HandsAndFinishing" },
        { 2, 0, "hub re-listen generation", &P::followRelistenGeneration, "HandsAndFinishing" },
        { 3, 0, "high vocal register", &P::decideHighRegister, "HandsAndFinishing" },
        { 4, 0, "song-wide toggles", &P::applySongWideToggles, "HandsAndFinishing" },
        { 5, 0, "room touches", &P::takeRoomTouches, "HandsAndFinishing" },
        { 6, 0, "trim claims", &P::claimTrims, "HandsAndFinishing" },
        { 7, 0, "autoCorrect and its releases", &P::followAutoCorrect, "HandsAndFinishing" },
        { 8, 0, "master out-trim sanity", &P::checkMasterOutTrim, "HandsAndFinishing" },
        { 9, 0, "master flag to the hub", &P::publishMasterFlag, "HandsAndFinishing" },
        { 11, 0, "situation detection", &P::detectSituation, "HandsAndFinishing" },
        { 13, 0, "bus role from the track name", &P::takeBusRoleFromName, "HandsAndFinishing" },
        { 14, 0, "master's roster census", &P::countMasterRoster, "HandsAndFinishing" },
        { 15, 0, "settle by silence", &P::settleBySilence, "HandsAndFinishing" },
        { 16, 0, "hosted plug-in assignments poll", &P::pollHostedPlugins, "HandsAndFinishing" },
        { 17, 0, "book readings", &P::readBookSettings, "HandsAndFinishing" },
        { 18, 0, "balance request and the first-settled moment", &P::requestBalanceAndFirstSettle, "HandsAndFinishing" },
        { 19, 0, "readiness of the moves and the master's lifts", &P::checkReadinessAndLifts, "HandsAndFinishing" },
        { 20, 0, "finishing", &P::decideFinishing, "HandsAndFinishing" },
        { 21, 0, "lock hand-over", &P::handOverLock, "HandsAndFinishing" },
        { 22, 0, "reference-capture hand-off", &P::handOffReferenceCapture, "HandsAndFinishing" },
        { 23, 0, "pan placement", &P::placePan, "HandsAndFinishing" },
    };
    return { rows, std::size (rows) };
}

TandelAudioProcessor::SpaceReadout TandelAudioProcessor::copySpaceReadout() const
{
    const juce::SpinLock::ScopedLockType hold (readoutLock);
    return spaceReadout;
}

void TandelAudioProcessor::forgetHandsAndFinishingLatches()
{
    // A re-decision earns its moves again before the track reports ready: a track that has
    // heard enough of the song finishes on its moves before it settles.
    eqMoves = compMoves = satMoves = 0;
    panMoves = 0;
    lastPlacement = -2.0f;
    firstSettledDone = false;
    lockArmed = false;
    registerDecided = false;
    registerReadings = 0;
    registerLowAvg = registerLowMidAvg = 0.0;
    highRegister.store (false);
    giveBackTicks = giveBackStable = 0;
    giveBackGaveUp = false;
}

namespace
{
/** The eight recipe switches, in the order of their bits. */
constexpr const char* kRecipeSwitches[] = { "advDepth", "advParallel", "advSpace", "spatial",
                                            "advAuto", "advFx", "fxChorusOn", "fxThrowOn" };

/** The longest reference a capture keeps: what the analysis reads of a file (its first three
    minutes); 69 MB of stereo at 48 kHz. */
constexpr double kLongestCaptureSec = 180.0;

/** How many ticks a bus waits for its give-back to rest before it reports anyway. */
constexpr int kGiveBackWaitTicks = 80;
} // namespace

//==============================================================================
Flow TandelAudioProcessor::watchRecipeSwitches()
{
    int mask = 0;
    for (int i = 0; i < (int) std::size (kRecipeSwitches); ++i)
        if (paramValue (kRecipeSwitches[i]) > 0.5f)
            mask |= 1 << i;
    if (recipeMask == -1 || ! seamTrackSettled())
        recipeMask = mask;
    else if (mask != recipeMask && ! isMixLocked())
    {
        // A change made while locked is not taken: it re-decides on the first tick after the
        // lock is released.
        recipeMask = mask;
        requestRedecide (true);
    }
    return Flow::next;
}

Flow TandelAudioProcessor::followRelistenGeneration()
{
    const int generation = tandel::TandelHub::get().relistenGeneration.load();
    if (! relistenKnown)
    {
        // A track joining a song that was already sent back to listening does not reset itself.
        relistenSeen = generation;
        relistenKnown = true;
    }
    else if (generation != relistenSeen)
    {
        relistenSeen = generation;
        freshListenReset();
    }
    return Flow::next;
}

Flow TandelAudioProcessor::decideHighRegister()
{
    if (! registerDecided && registerReadings > 20 && seamTrackSettled() && vocalVoiceStrip() && ! isMixLocked())
    {
        highRegister.store (registerLowMidAvg > registerLowAvg * 1.25);
        registerDecided = true;
    }
    return Flow::next;
}

Flow TandelAudioProcessor::applySongWideToggles()
{
    auto& hub = tandel::TandelHub::get();
    const int generation = hub.togglesGeneration.load();
    if (generation == togglesSeen)
        return Flow::next;
    togglesSeen = generation;
    for (const auto& [id, value] : hub.togglesSnapshot())
        if (parameters.getParameter (id) != nullptr)
            setKnob (id.c_str(), value);
    return Flow::next;
}

Flow TandelAudioProcessor::takeRoomTouches()
{
    // The mixer room marks a drag of this track's depth or pan on the hub record; each mark is
    // taken and cleared at once, and holds that dial as a real touch of the hand.
    if (hubRecord == nullptr)
        return Flow::next;
    if (hubRecord->depthByHand.exchange (false))
    {
        held[grabVerb].store (true);
        realHand[grabVerb].store (true);
    }
    if (hubRecord->panByHand.exchange (false))
    {
        held[grabPan].store (true);
        realHand[grabPan].store (true);
    }
    return Flow::next;
}

Flow TandelAudioProcessor::claimTrims()
{
    // A trim that moved between two ticks (host automation, another editor, the room) was
    // moved by someone else than the tick: the hand takes it.
    claim ("trimPan", held[grabPan], trimLast[0]);
    claim ("trimVerb", held[grabVerb], trimLast[1]);
    claim ("outTrim", held[grabVol], trimLast[2]);
    claim ("trimDelay", held[grabDelay], trimLast[3]);
    return Flow::next;
}

Flow TandelAudioProcessor::followAutoCorrect()
{
    const bool on = paramValue ("autoCorrect") > 0.5f;
    const std::array<Grab, 3> tone { grabBright, grabPunch, grabWarmth };
    if (on && ! autoCorrectWas)
    {
        // Switched on: brightness, punch and warmth go back to the decisions, hold and mark
        // both (a mark left behind would switch it off again on the next tick).
        for (const auto g : tone)
        {
            held[(size_t) g].store (false);
            realHand[(size_t) g].store (false);
        }
    }
    else if (on)
    {
        // The user's own hold on one of them switches auto-correction off. Holds the lock or
        // a restore set are not the user's taking hold.
        for (const auto g : tone)
            if (held[(size_t) g].load() && realHand[(size_t) g].load())
            {
                setKnob ("autoCorrect", 0.0f);
                break;
            }
    }
    autoCorrectWas = paramValue ("autoCorrect") > 0.5f;
    return Flow::next;
}

Flow TandelAudioProcessor::checkMasterOutTrim()
{
    if (! isMasterMode())
        return Flow::next;
    const float trim = paramValue ("outTrim");
    if (trim > -1.0f || trim < -40.0f)
    {
        held[grabVol].store (false);
        heldVolumeDb = 0.0f;
    }
    return Flow::next;
}

Flow TandelAudioProcessor::publishMasterFlag()
{
    if (hubRecord != nullptr)
        hubRecord->isMaster.store (isMasterMode());
    return Flow::next;
}

Flow TandelAudioProcessor::detectSituation()
{
    tandel::rules::SituationInputs in;
    in.bookHasModes = baseBook->doc.is_object() && baseBook->doc.contains ("situation_modes");
    in.choice = (int) paramValue ("situation");
    const int live = recordedLiveMode.load();
    in.recordedLive = live == 1 ? tandel::rules::RecordedLive::studio
                                : live == 2 ? tandel::rules::RecordedLive::live : tandel::rules::RecordedLive::unknown;
    in.settled = seamTrackSettled();
    in.liveCapture = liveCapture;
    in.loudDb = seamMapLoudDb();
    in.peakDb = seamMapPeakDb();
    in.alreadyClipped = gainAlreadyClipped;
    in.master = isMasterMode();
    in.gentleGateArmed = hubRecord != nullptr && hubRecord->gentleGate.load();
    if (in.gentleGateArmed && in.settled && ! in.liveCapture)
        for (const auto& r : tandel::TandelHub::get().snapshot())
            if (r->gentleGate.load() && ! r->isMaster.load())
                ++in.armedNonMasterRecords;

    const auto verdict = tandel::rules::detectSituation (in);
    if (verdict.liveCapture.has_value())
        liveCapture = *verdict.liveCapture;
    if (verdict.situation.has_value())
    {
        const juce::String next (verdict.situation->c_str());
        if (next != situationId)
        {
            tdTrace ("SITUATION '%s' -> '%s'", situationId.toRawUTF8(), next.toRawUTF8());
            situationId = next;
        }
    }
    return Flow::next;
}

Flow TandelAudioProcessor::takeBusRoleFromName()
{
    if (hubRecord == nullptr)
        return Flow::next;
    hubRecord->isMaster.store (isMasterMode());
    hubRecord->isBus.store (tandel::rules::busByName (trackName.toStdString()) || paramValue ("busMode") > 0.5f);
    return Flow::next;
}

Flow TandelAudioProcessor::countMasterRoster()
{
    if (! isMasterMode())
        return Flow::next;
    int counts[4] = {};
    for (const auto& r : tandel::TandelHub::get().snapshot())
    {
        if (r->isMaster.load() || r->isBus.load() || r->level.load() <= tandel::rules::kSilentAtOrBelowDb)
            continue;
        ++counts[(int) tandel::rules::censusFamily (r->instrument)];
    }
    vocalCount.store (counts[(int) tandel::rules::CensusFamily::vocal]);
    drumCount.store (counts[(int) tandel::rules::CensusFamily::drum]);
    bassCount.store (counts[(int) tandel::rules::CensusFamily::bass]);
    otherCount.store (counts[(int) tandel::rules::CensusFamily::other]);
    return Flow::next;
}

Flow TandelAudioProcessor::settleBySilence()
{
    const auto lastBlock = seamLastBlockMs();
    if (seamTrackSettled() || ! seamCoverageMet() || lastBlock <= 0 || tickMillis() - lastBlock <= 2000)
        return Flow::next;
    mapSettled.store (true);
    settledBySilence.store (true);
    tdTrace ("SETTLE-BY-SILENCE heard %d s of its own song, no blocks for 2 s", seamHeardSeconds());
    return Flow::next;
}

Flow TandelAudioProcessor::pollHostedPlugins()
{
    seamPollHostedJobs();

    // A guest state restored with the session goes to its guest once the guest runs here.
    for (int n = 0; n < kNumJobs; ++n)
    {
        auto& job = jobs[(size_t) n];
        auto& slot = slots[(size_t) n];
        if (job.stateToApply && ! slot.hostsOutOfProcess() && slot.running())
        {
            slot.setGuestState (job.pendingState.getData(), (int) job.pendingState.getSize());
            job.stateToApply = false;
            job.stateApplied = true;
        }
    }
    return Flow::next;
}

Flow TandelAudioProcessor::readBookSettings()
{
    safetyLimiter.ceiling.store (safetyCeilingFromBook());

    tandel::rules::TamerSettings now;
    now.thresholdDb = resonanceTamer.thresholdDb.load();
    now.maxCutDb = resonanceTamer.maxCutDb.load();
    now.q = resonanceTamer.q.load();
    now.count = resonanceTamer.count.load();
    for (size_t i = 0; i < now.freqs.size(); ++i)
        now.freqs[i] = resonanceTamer.freqs[i].load();
    now.strength = resonanceTamer.depth.load();

    const auto next = tandel::rules::readTamer (book->sectionRef ("eq"), vocalVoiceStrip(),
                                                paramValue ("cleanVocal") > 0.5f, now);
    if (next.thresholdDb == now.thresholdDb && next.maxCutDb == now.maxCutDb && next.q == now.q
        && next.count == now.count && next.freqs == now.freqs && next.strength == now.strength)
        return Flow::next;
    resonanceTamer.thresholdDb.store (next.thresholdDb);
    resonanceTamer.maxCutDb.store (next.maxCutDb);
    resonanceTamer.q.store (next.q);
    for (size_t i = 0; i < next.freqs.size(); ++i)
        resonanceTamer.freqs[i].store (next.freqs[i]);
    resonanceTamer.count.store (next.count);
    resonanceTamer.depth.store (next.strength);
    resonanceTamer.rebuild();
    return Flow::next;
}

Flow TandelAudioProcessor::requestBalanceAndFirstSettle()
{
    if (! seamTrackSettled())
        return Flow::next;
    if (balanceAfterListen.exchange (false))
        tandel::TandelHub::get().balanceGeneration.fetch_add (1);
    if (! firstSettledDone)
    {
        // Moves made while still listening do not count towards being ready.
        firstSettledDone = true;
        settlingTick = true;
        eqMoves = compMoves = satMoves = 0;
        const auto inst = currentInstrument();
        if ((inst == "backing vocals" || inst == "choir vocals") && ! held[grabDoubler].load()
            && paramValue ("doubler") < 0.5f)
            setKnob ("doubler", 1.0f);
    }
    return Flow::next;
}

Flow TandelAudioProcessor::checkReadinessAndLifts()
{
    tandel::rules::MoveCounts m;
    m.warmupTicks = warmupTicks;
    m.eqMoves = eqMoves;
    m.compMoves = compMoves;
    m.satMoves = satMoves;
    m.panMoves = panMoves;
    // The volume's placements are the times the decided level was mirrored onto "outTrim" (eight,
    // then the hand may take the knob; a restored settled map starts at eight; a loudness
    // correction starts them again so the knob shows the corrected level). Nothing else counts
    // them: read as a count of their own, left at 0, they kept every track that sounded from
    // ever being ready, so no track locked by itself in a host.
    volMoves = reflectCount[(size_t) grabVol].load();
    m.volMoves = volMoves;
    m.settled = mapSettled.load() || seamTrackSettled();
    m.loudDb = seamMapLoudDb();
    m.soundedOnce = seamSoundedOnce();
    m.panHeld = held[grabPan].load();
    m.volHeld = held[grabVol].load();
    m.autoPanOn = paramValue ("autoPan") > 0.5f;
    movesReadyNow = tandel::rules::movesReady (m);

    if (! isMasterMode() || ! seamTrackSettled() || sHostedInStudio.load())
        return Flow::next;

    // The master raises quiet tracks through their records; each reads its own back when it
    // publishes. Raises only: the master never lowers what it asked.
    const auto roster = tandel::TandelHub::get().snapshot();
    std::vector<tandel::rules::LiftRecord> records;
    records.reserve (roster.size());
    for (const auto& r : roster)
    {
        tandel::rules::LiftRecord l;
        l.levelDb = r->level.load();
        l.master = r->isMaster.load();
        l.bus = r->isBus.load();
        l.vocal = r->instrument.find ("vocal") != std::string::npos;
        l.auditMark = r->auditMark.load();
        l.busAuditGapDb = r->busAuditGapDb.load();
        l.sendAuditGapDb = r->sendAuditGapDb.load();
        records.push_back (l);
    }
    const auto asks = tandel::rules::masterLifts (records);
    for (size_t i = 0; i < roster.size(); ++i)
    {
        if (asks[i].liftDb)
            tandel::atomicRaise (roster[i]->liftDb, *asks[i].liftDb);
        if (asks[i].sendTrimDb)
            tandel::atomicRaise (roster[i]->sendTrimRequestDb, *asks[i].sendTrimDb);
    }
    return Flow::next;
}

void TandelAudioProcessor::finishMaster()
{
    int total = 0, done = 0;
    for (const auto& r : tandel::TandelHub::get().snapshot())
    {
        if (r->isMaster.load() || r->level.load() <= tandel::rules::kSilentAtOrBelowDb)
            continue;
        ++total;
        if (r->finished.load())
            ++done;
    }
    const bool settled = seamTrackSettled();
    const auto f = tandel::rules::masterFinishStep (total, done, settled, masterWait);
    // The names are asked with no lock of ours held (the hub takes its own).
    const juce::String names = f.askNames ? tandel::TandelHub::get().whoIsNotDone (4) : juce::String();
    if (f.askNames && names.isNotEmpty() && ! f.songFinished)
    {
        finishNote = "Still listening to " + names + ".";
        if (! settled)
            finishNote << "  I have not heard the whole song through once yet - if it is looping, let it run to the "
                          "end and STOP once, and everything lands.";
    }
    if (f.forcedNow)
    {
        finishNote = "Finished. " + juce::String (total - done) + " of " + juce::String (total)
                     + " tracks did not report in time" + (names.isNotEmpty() ? " (" + names + ")" : juce::String())
                     + ", so I stopped waiting. They are either silent, removed, or still settling a group - check "
                       "them before you bounce.";
        tdTrace ("FINISH-FORCED %d of %d never reported", total - done, total);
    }
    if (f.clearListeningNote && finishNote.startsWith ("Still listening to "))
        finishNote.clear();
    songFinished.store (f.songFinished);
    trackFinished.store (false);
}

void TandelAudioProcessor::finishTrack (bool ready)
{
    const bool settled = seamTrackSettled();
    bool finishedNow = settled;
    if (! settled)
    {
        auto& hub = tandel::TandelHub::get();
        finishedNow = tandel::rules::heardEnoughOfTheSong (seamSoundedSeconds(), hub.songMapCount.load(),
                                                           hub.songMapLowest.load(), hub.songMapHighest.load())
                      && movesReadyNow;
    }
    songFinished.store (settled);

    // A finished track that is not ready is held back (about 20 s), then let through, marked.
    const bool report = tandel::rules::reportAfterHold (finishedNow, ready, finishHold);
    finishForced.store (finishHold.forced);
    trackFinished.store (report);
    if (hubRecord != nullptr)
    {
        hubRecord->finished.store (report);
        hubRecord->finishDeclared.store (settled);
        hubRecord->heardThrough.store (settled);
        if (report || settled)
            hubRecord->finishedOnce.store (true);
    }
}

void TandelAudioProcessor::waitForGiveBack (bool stepsDone, bool& waiting)
{
    const bool bus = isBusStrip.load() || (hubRecord != nullptr && hubRecord->isBus.load());
    waiting = false;
    if (! bus || isMasterMode())
        return;
    // The wait's 80 ticks count from when it can begin, the song finished and the moves made:
    // counted from the bus's first tick they were spent while it listened, and a bus that had
    // heard a 40 s song gave up on its give-back the tick it settled.
    if (stepsDone && songFinished.load())
        giveBackTicks = std::min (giveBackTicks + 1, kGiveBackWaitTicks);
    giveBackStable = giveBackStep == giveBackStepSeen ? giveBackStable + 1 : 0;
    giveBackStepSeen = giveBackStep;
    // The bus waits until its give-back is held (or the wait gives up). A step standing still
    // is no give-back at rest while none is held: before the first reading nothing moves it
    // (the meter wants 200 blocks first), and a bus that finished then locked before the
    // readings agreed and never held its give-back (the lock stops the readings).
    const bool unrested = stepsDone && songFinished.load() && seamSoundedOnce() && ! busGiveBackHeld && giveBackActive;
    if (unrested && giveBackTicks >= kGiveBackWaitTicks)
    {
        if (! giveBackGaveUp)
        {
            giveBackGaveUp = true;
            tdTrace ("GIVEBACK gave up waiting after %d ticks - finishing on the book's ask", giveBackTicks);
        }
        return;
    }
    waiting = unrested && ! giveBackGaveUp;
}

Flow TandelAudioProcessor::decideFinishing()
{
    const bool master = isMasterMode();
    const bool loudOk = ! tandel::rb::boolean (book->sectionRef ("gain"), "auto_loudness_match", false)
                        || mapCorrApplied.load();
    const bool stepsDone = loudOk && firstSettledDone && movesReadyNow;

    if (master)
        finishMaster();
    else
        songFinished.store (seamTrackSettled());

    bool waitingGiveBack = false;
    waitForGiveBack (stepsDone, waitingGiveBack);
    const bool ready = master || ! seamSoundedOnce() || (stepsDone && ! waitingGiveBack);

    if (tandel::tick::traces::finish() && ! master && seamTrackSettled() && ! ready)
    {
        static std::atomic<int> shared { 0 };
        if (shared.fetch_add (1) % 8 == 0)
            std::fprintf (stderr,
                          "[finish] %-16s bus=%d | loudCorr=%d reSettled=%d moves=%d (eq=%d comp=%d sat=%d gainReady=%d pan=%d "
                          "vol=%d) giveBack=%d\n",
                          trackName.toRawUTF8(), isBusStrip.load() ? 1 : 0, loudOk ? 1 : 0, songMap.reSettled ? 1 : 0,
                          movesReadyNow ? 1 : 0, eqMoves, compMoves, satMoves, (warmupTicks > 2 || seamTrackSettled()) ? 1 : 0,
                          panMoves, volMoves, waitingGiveBack ? 1 : 0);
    }

    if (! master)
        finishTrack (ready);

    // The tick a track settles on decides its settled gain and readouts after this phase: the
    // lock waits for the next tick, so it holds what the settled track plays, not the moment
    // before (the lock writes the fader in force onto "outTrim").
    // The lock stops the level servo, so it waits for a servo still at work (`servoWorking`, set
    // by the last level phase): a lock that came first held the pad 3.8 dB over its aim, three
    // steps into its way down. The wait is bounded (rules' `servoWaitLimitTicks`).
    const bool lockCould = songFinished.load() && ready && ! autoLock.load();
    const bool gaveUpBefore = servoWaitGaveUp;
    const bool servoHolds = tandel::rules::lockWaitsForServo (lockCould, servoWorking, seamSoundedSeconds(), servoWaitTicks, servoWaitGaveUp);
    if (servoWaitGaveUp && ! gaveUpBefore)
        tdTrace ("SERVO-WAIT gave up after %d ticks - locking with the servo at %.2f dB", servoWaitTicks, (double) mapServoDb.load());
    const bool lockDue = lockCould && ! servoHolds;
    const bool lockNow = lockDue && lockArmed;
    lockArmed = lockDue;
    if (lockNow)
    {
        // A finished track freezes its decisions by itself; a re-decision without hands or a
        // re-listen lets them go. The finished master keeps its session glue.
        lockArmed = false;
        autoLock.store (true);
        if (! isMixLocked())
            setKnob ("mixLock", 1.0f);
        if (master && paramValue ("sessionGlue") <= 0.5f)
            setKnob ("sessionGlue", 1.0f);
    }
    return Flow::next;
}

//==============================================================================
void TandelAudioProcessor::writeLockOntoKnobs()
{
    const auto space = copySpaceReadout();
    const auto free = [this] (Grab g) { return ! held[(size_t) g].load(); };
    if (free (grabVerb))
        setKnob ("trimVerb", tandel::rules::sendKnobForLevel (space.verbDb, space.verbOn));
    if (free (grabDelay))
        setKnob ("trimDelay", tandel::rules::sendKnobForLevel (space.echoDb, space.echoOn));
    if (free (grabPan))
        setKnob ("trimPan", tandel::rules::panKnobForPlacement (panValue.load(), decidedWidth));
    if (free (grabBright))
        setKnob ("macBright", decidedMacBright);
    if (free (grabPunch))
        setKnob ("macPunch", decidedMacPunch);
    if (free (grabWarmth))
        setKnob ("macWarmth", decidedMacWarmth);
    if (free (grabWidth))
        setKnob ("macWidth", decidedMacWidth);
    if (free (grabDepth))
    {
        setKnob ("macDepth", depthDialPos);
        depthWritten = depthDialPos;
    }
    // Once the volume is held the fader follows "outTrim" instead of the seat trim and the
    // staged fader: the knob takes the level the fader holds now, or the lock would move the
    // track to wherever the knob was last mirrored (6 dB in a test). The knob's 0.1 dB step
    // leaves at most 0.05 dB.
    if (free (grabVol))
    {
        const float inForce = balanceTrimNowDb.load() + faderShown.load();
        if (std::isfinite (inForce))
            setKnob ("outTrim", juce::jlimit (-24.0f, 24.0f, inForce));
    }
    for (const auto g : { grabPan, grabVerb, grabDelay, grabBright, grabPunch, grabWarmth, grabVol, grabWidth, grabDepth,
                          grabVocal })
        held[(size_t) g].store (true);
}

void TandelAudioProcessor::releaseHoldsAtUnlock()
{
    // Holds the lock set go; holds the user made by hand survive the unlock.
    for (const auto g : { grabPan, grabVerb, grabDoubler, grabGate, grabDelay, grabBright, grabPunch, grabWarmth, grabWidth,
                          grabDepth, grabVocal, grabVol })
        if (! realHand[(size_t) g].load())
            held[(size_t) g].store (false);
}

Flow TandelAudioProcessor::handOverLock()
{
    const bool locked = isMixLocked();
    if (locked != lockSeen)
    {
        lockSeen = locked;
        if (locked)
            writeLockOntoKnobs();
        else
            releaseHoldsAtUnlock();
    }

    // A lock that a knob touch lifted comes back 8 s after the last touch, once the song is
    // finished.
    if (touchUnlocked.load() && ! isMixLocked() && songFinished.load() && tickMillis() - touchUnlockMs.load() > 8000)
    {
        touchUnlocked.store (false);
        setKnob ("mixLock", 1.0f);
    }
    return Flow::next;
}

void TandelAudioProcessor::startReferenceCapture (double seconds)
{
    const double rate = getSampleRate() > 0.0 ? getSampleRate() : sampleRateHz;
    const double samples = juce::jlimit (0.0, kLongestCaptureSec, std::isfinite (seconds) ? seconds : 0.0) * rate;
    {
        // A job of an earlier capture still running has nothing more to say.
        const std::lock_guard<std::mutex> hold (captureMailbox->lock);
        ++captureMailbox->generation;
        captureMailbox->posted = false;
    }
    referenceCapture.begin (refCaptureState, 2, (int) samples);
}

bool TandelAudioProcessor::stopReferenceCapture()
{
    int recording = tandel::capture::listening;
    return refCaptureState.compare_exchange_strong (recording, tandel::capture::stopAsked, std::memory_order_acq_rel);
}

Flow TandelAudioProcessor::handOffReferenceCapture()
{
    // A finished job's result, taken on the tick (the job never touches the processor).
    {
        const std::lock_guard<std::mutex> hold (captureMailbox->lock);
        if (captureMailbox->posted)
        {
            captureMailbox->posted = false;
            referenceText = captureMailbox->text;
            refCaptureState.store (captureMailbox->state, std::memory_order_release);
        }
    }

    int asked = tandel::capture::stopAsked;
    if (! refCaptureState.compare_exchange_strong (asked, tandel::capture::idle, std::memory_order_acq_rel))
        return Flow::next;

    // The copy is taken once, here; the analysis runs on it off the message thread.
    auto recording = std::make_shared<juce::AudioBuffer<float>> (referenceCapture.copyRecorded());
    const double rate = getSampleRate() > 0.0 ? getSampleRate() : sampleRateHz;
    std::uint64_t generation = 0;
    {
        const std::lock_guard<std::mutex> hold (captureMailbox->lock);
        generation = ++captureMailbox->generation;
    }
    auto mailbox = captureMailbox;
    auto probe = captureJobProbe;
    try
    {
        const bool started = tandel::InFlightWorkers::start ([recording, rate, mailbox, generation, probe] {
            if (probe)
                probe();
            tandel::runReferenceCaptureJob (*recording, rate, mailbox, generation);
        });
        if (! started)
            tdTrace ("CAPTURE not started: the process is shutting down");
    }
    catch (const std::system_error& e)
    {
        // The platform refused a thread: the capture stays idle, as the editor shows it.
        tdTrace ("CAPTURE no thread for the job: %s", e.what());
    }
    return Flow::next;
}

Flow TandelAudioProcessor::placePan()
{
    const float pan = panValue.load();
    const bool panHeld = held[grabPan].load();
    if (lastPlacement < -1.5f)
        lastPlacement = pan;
    else if (panMoves >= 8 && ! panHeld && std::abs (pan - lastPlacement) > 0.02f)
    {
        tdTrace ("PAN-REARM placement moved %.3f -> %.3f", (double) lastPlacement, (double) pan);
        panMoves = 0;
    }

    const bool sweep = paramValue ("panSweep") > 0.5f;
    if (! sweep || panHeld)
    {
        if (paramValue ("autoPan") > 0.5f && ! panHeld && panMoves <= 7)
        {
            ++panMoves;
            lastPlacement = pan;
            const float p = tandel::rules::panKnobForPlacement (pan, decidedWidth);
            if (std::abs (paramValue ("trimPan") - p) > 1.0f)
                setKnob ("trimPan", p);
        }
        return Flow::next;
    }
    // The sweep moves the pan itself on the audio path (which does not read the knob then);
    // the knob shows where the sweep holds the sound, 0 while it is not running.
    const float position = autoPan.position.load (std::memory_order_relaxed);
    setKnob ("trimPan", std::isfinite (position) ? juce::jlimit (-1.0f, 1.0f, position) * 100.0f : 0.0f);
    return Flow::next;
}

//==============================================================================
juce::String TandelAudioProcessor::describeEq (const std::vector<tandel::rules::EqBand>& bands)
{
    const auto text = tandel::rules::describeEq (bands);
    return juce::String::fromUTF8 (text.data(), (int) text.size());
}

juce::String TandelAudioProcessor::describeEqBuilt (const std::vector<tandel::rules::EqBand>& bands,
                                                    const std::vector<char>& built)
{
    const auto text = tandel::rules::describeEqBuilt (bands, built);
    return juce::String::fromUTF8 (text.data(), (int) text.size());
}
