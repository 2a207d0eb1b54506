// A strip follows the room and finds its level: the session polls and the click track, the
// stage-live bleed gate, the session's genre and slower polls with the session's engineer, the
// undo history, the gates and calm mode, following the broadcasting strip, the auto-correction,
// song automation and width, and gain staging with the loudness target and the level servo.
// Phases 24-27 (27's first step), 31, 32 (second step), 33-35.
//
// Writes: stageLive, isMasterMirror, soundcheckOn/soundcheckDb, the live event's texts, the
// session's genre on "genre", liveOn, the feedback killer's switch, the broadcast block of the
// hub, the click's hub record; the live bleed gate, gateFloorDb/gateCeilingDb/gateActive; the
// gate's atomics and knobs ("gateAmt", "gateHoldAmt", "bleedAmt"), the spill ducks, the calm
// scales; the following's vocal and width amounts; the auto-correction's scales; the section
// automation's atomics and sideWidthPct; the gain decision, mapHeldBal, the correction, the
// servo (mapServoDb, balanceFollowLeft, balanceFrozen), the gentle-gate flag and the polarity.
// The pure decisions live in rules/LiveGainRules.

#include "processor/PluginProcessor.h"

#include "processor/tick/TickTraces.h"

#include "analysis/InstrumentNames.h"
#include "rules/BookObjects.h"
#include "rules/GainStaging.h"
#include "rules/LiveGainRules.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

using tandel::tick::Flow;
using tandel::tick::Phase;

namespace
{
/** The plain hand flag of an amount dial (kAmountHandDials). */
std::atomic<bool>& amountFlag (TandelAudioProcessor& p, const char* id)
{
    for (size_t i = 0; i < TandelAudioProcessor::kAmountHandDials.size(); ++i)
        if (std::strcmp (TandelAudioProcessor::kAmountHandDials[i], id) == 0)
            return p.amountHand[i];
    jassertfalse;
    return p.amountHand[0];
}

float finiteOr (float v, float def) { return std::isfinite (v) ? v : def; }
} // namespace

tandel::tick::Rows TandelAudioProcessor::liveAndGainPhases()
{
    using P = TandelAudioProcessor;
    static const Phase rows[] = {
        { 24, 0, "session polls", &P::pollSession, "LiveAndGain" },
        { 25, 0, "stage-live bleed gate", &P::gateStageBleed, "LiveAndGain" },
        { 26, 0, "session genre, slower polls and the session's engineer, click track", &P::followSessionSettings, "LiveAndGain" },
        { 27, 0, "undo history", &P::tickUndoHistory, "LiveAndGain" },
        { 31, 0, "noise gate, bleed gate and calm mode", &P::decideGatesAndCalm, "LiveAndGain" },
        { 32, 1, "following the broadcasting strip", &P::followBroadcastingStrip, "LiveAndGain" },
        { 33, 0, "auto-correction of crush and added top", &P::autoCorrectCrushAndTop, "LiveAndGain" },
        { 34, 0, "song automation, section following and width", &P::followSongSections, "LiveAndGain" },
        { 35, 0, "gain staging, loudness correction and level servo", &P::stageGain, "LiveAndGain" },
    };
    return { rows, std::size (rows) };
}

void TandelAudioProcessor::forgetLiveAndGainLatches()
{
    // A re-decision looks for noisy gaps again.
    gentleGateArmed = false;
}

void TandelAudioProcessor::forgetSongMapDecisions()
{
    mapCorrApplied.store (false);
    songMap.corrApplied = 0;
    chainChangeKeptDb = std::numeric_limits<float>::quiet_NaN();
    mapCorr = 0.0f;
    servoDone = false;
    servoInRangeTicks = 0;
    servoPrevLoudness = -120.0f;
    servoEarStarted = false;
    servoWorking = false;
    servoWaitTicks = 0;
    servoWaitGaveUp = false;
    gentleGateArmed = false;
    polarityArmed = false;
    crushScale = topScale = 1.0f;
    crushBackOff.store (0.0f);
    topBackOff.store (0.0f);
}

float TandelAudioProcessor::computeLoudnessTargetDb() const
{
    if (! bookLoaded.load())
        return -999.0f;
    const auto canonical = tandel::analysis::canonicalInstrument (currentInstrument());
    return (float) tandel::rules::loudnessTargetDb (currentBook().sectionRef ("gain"), canonical);
}

//==============================================================================
// Phase 24: the session's stage, the master mirror, the soundcheck, the live event

Flow TandelAudioProcessor::pollSession()
{
    const bool master = isMasterMode();
    const bool stage = readSessionStageLive();
    tandel::TandelHub::get().stageLive.store (stage);
    stageLive.store (stage);
    isMasterMirror.store (master);

    // The soundcheck: its sums are the audio thread's; starting one asks the audio thread to
    // clear them, and its level is read only once the audio thread has done so.
    const bool check = readSessionSoundcheck() && ! master;
    if (check != soundcheckSeen)
    {
        if (check)
            soundcheckGenRaised = seamRaiseSoundcheckReset();
        else if (seamSoundcheckResetAck() == soundcheckGenRaised)
        {
            const double level = tandel::rules::soundcheckLevelDb (seamSoundcheckSumSq(), seamSoundcheckCount());
            if (level > -900.0)
                soundcheckDb = (float) level;
        }
        soundcheckSeen = check;
    }
    soundcheckOn.store (check);
    followLiveSwitch();

    if (stage && ! master)
    {
        liveEvent = readSessionLiveEvent();
        liveSpace = readSessionLiveSpace();
        livePerf = readSessionLivePerf();
    }
    return Flow::next;
}

//==============================================================================
// Phase 25: the stage-live bleed gate

Flow TandelAudioProcessor::gateStageBleed()
{
    const auto instrument = currentInstrument();
    const bool room = instrument == "room";
    seamSetRoomMic (room);
    if (room != roomMicSeen)
    {
        roomMicSeen = room;
        if (! room)
            liveRoomProbe.clear();
    }

    const bool takesPart = stageLive.load() && ! isMasterMode();
    if (! takesPart || room)
    {
        liveBleedGate.enabled.store (false);
        liveBleedGate.secondOn.store (false);
        gateActive.store (false);
        return Flow::next;
    }

    const auto offsets = tandel::rules::eventOffsets (liveEvent, liveSpace, livePerf);
    const auto g = tandel::rules::stageBleedGate (instrument, soundcheckDb, offsets, stageLiveSection(),
                                                  currentBook().sectionRef ("noise_gate"));
    // Levels held to what a microphone can show: a book's 1e300 reaches no gate as infinity.
    const auto level = [] (double db) { return (float) juce::jlimit (-150.0, 24.0, db); };
    liveBleedGate.thresholdDb.store (level (g.openDb));
    liveBleedGate.ceilingDb.store (level (g.ceilingDb));
    liveBleedGate.closeThresholdDb.store (level (g.closeDb));
    liveBleedGate.setTimes (g.attackMs, g.releaseMs, g.holdMs);
    liveBleedGate.secondThresholdDb.store (level (g.secondThresholdDb));
    liveBleedGate.secondRange.store ((float) g.secondRange);
    liveBleedGate.secondOn.store (g.secondOn);
    liveBleedGate.enabled.store (true);
    gateFloorDb = level (g.floorDb);
    gateCeilingDb = level (g.ceilingDb);
    gateActive.store (g.secondOn);
    return Flow::next;
}

//==============================================================================
// Phase 26: the session's genre, the slower polls, the click track

Flow TandelAudioProcessor::followSessionSettings()
{
    auto& hub = tandel::TandelHub::get();

    // The session's genre, every tick. A track whose genre the user changed here keeps it.
    const auto sessionGenre = readSessionGenre();
    refreshRecordedLiveFromSession();
    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (parameters.getParameter ("genre")))
    {
        const int index = choice->getIndex();
        if (sessionGenreIndex >= 0 && ! genreChosenHere && index != sessionGenreIndex)
            genreChosenHere = true;
        if (sessionGenre.isNotEmpty() && sessionGenre != lastSessionGenre)
        {
            lastSessionGenre = sessionGenre;
            if (sessionGenre != "Live / Room" && ! genreChosenHere)
                if (const int found = choice->choices.indexOf (sessionGenre); found >= 0)
                {
                    if (found != index)
                        setKnob ("genre", (float) found);
                    sessionGenreIndex = found;
                }
        }
    }

    // The slower polls, on every fourth tick.
    if (pollCounter++ >= 3)
    {
        pollCounter = 0;
        const bool master = isMasterMode();
        liveOn.store (readSessionLive());
        const bool stage = readSessionStageLive();
        stageLive.store (stage);
        if (stage != stageLiveMirror)
        {
            stageLiveMirror = stage;
            refreshLatency();
        }

        const bool killer = stage && readSessionFbKill() && master;
        if (killer != feedbackKillerOn && ! killer)
            feedbackKiller.reset();
        feedbackKillerOn = killer;
        feedbackKiller.enabled.store (killer);

        seamSetRoomTrackAmount (readSessionRoomTrackAmt());
        refreshPremixTrim();

        if (hubRecord != nullptr)
        {
            if (paramValue ("broadcast") > 0.5f)
            {
                auto& m = hub.broadcastMacros;
                m.macWidth.store (paramValue ("macWidth"));
                m.macBright.store (paramValue ("macBright"));
                m.macDepth.store (paramValue ("macDepth"));
                m.macPunch.store (paramValue ("macPunch"));
                m.macWarmth.store (paramValue ("macWarmth"));
                m.macVocal.store (paramValue ("macVocal"));
                m.genre.store (juce::roundToInt (paramValue ("genre")));
                {
                    const std::lock_guard<std::mutex> lock (hub.broadcastMutex);
                    hub.broadcastEngineer = styleId.toStdString();
                }
                hub.broadcastLeader.store (hubRecord->id);
                hub.broadcastOn.store (true);
            }
            else if (hub.broadcastLeader.load() == hubRecord->id)
                hub.broadcastOn.store (false);
        }

        if (! hub.broadcastOn.load())
            followSessionEngineer();
    }

    // The click track: finished and silent from its first tick, never holding up the finish.
    const bool click = currentInstrument() == "click";
    isClick.store (click);
    if (click && hubRecord != nullptr)
    {
        hubRecord->level.store (-120.0);
        hubRecord->finished.store (true);
        hubRecord->finishedOnce.store (true);
    }
    return Flow::next;
}

Flow TandelAudioProcessor::tickUndoHistory()
{
    histTick();
    return Flow::next;
}

//==============================================================================
// Phase 31: the noise gate, the bleed gate and calm mode

Flow TandelAudioProcessor::decideGatesAndCalm()
{
    using namespace tandel::rules;
    const auto instrument = currentInstrument();
    const auto kind = gateKind (instrument, instIsVocal.load() || currentIsVocal());
    const auto gb = readGateBook (currentBook().sectionRef ("noise_gate"));
    const auto& stage = stageLiveSection();
    const auto& stageGate = tandel::rb::objectAt (stage, "noise_gate");
    const bool live = stageLive.load();

    // 2. The threshold above the floor.
    const double threshold = gateThresholdDb (kind, gb, live, stageGate);

    // 3. The bleed gate: drum tracks other than kick and snare, when spill is heard or the
    //    room asks for it.
    const bool kickOrSnare = instIsKick.load() || instIsSnare.load() || instrument == "kick" || instrument == "snare";
    const bool eligible = kind == GateKind::drum && ! kickOrSnare;
    bleedNotKickSnare.store (eligible);
    const bool spill = seamBleedBlocks() > 400 && seamBleedCorrelation() > 0.25f;
    const bool needed = gentleGateArmed || situationId == "live_show_capture" || spill || live;
    const bool bleedOn = eligible && needed;
    bleedGateOn.store (bleedOn);

    // 4. The amounts: the book's kick value on "bleedAmt" (24 dB), the hand's depth over it.
    double kickDb = gb.bleedKickDb;
    reflectKnob ("bleedAmt", amountFlag (*this, "bleedAmt"), kickDb, 24.0);
    if (handEdits.bleedDown.has_value() && std::isfinite (*handEdits.bleedDown))
        kickDb = juce::jlimit (0.0, tandel::HandEdits::kMaxBleedDownDb, *handEdits.bleedDown);
    kickDb = juce::jlimit (-48.0, 48.0, kickDb);
    const double snareDb = juce::jlimit (-48.0, 48.0, snareSpillDb (kickDb, gb));
    {
        const juce::SpinLock::ScopedLockType lock (readoutLock);
        bleedKickAmountDb = (float) kickDb;
        bleedSnareAmountDb = (float) snareDb;
        bleedGateShown = bleedOn;
    }

    // 5. The spill ducks.
    const float level = juce::jmax (0.0f, finiteOr (seamBleedLevel(), 0.0f));
    const float ownFloor = (float) juce::jlimit (0.02, 2.0, gb.bleedOwnFloor);
    const int holdSamples = (int) juce::jlimit (0.0, 600.0 * sampleRateHz, juce::jmax (0.0, gb.bleedHoldMs) * sampleRateHz / 1000.0);
    const auto setDuck = [&] (BleedDuckEngine& duck, double amountDb, double hz)
    {
        duck.holdSamples.store (holdSamples);
        duck.bleedRef.store (level);
        duck.frequencyHz.store ((float) juce::jlimit (40.0, 4000.0, hz));
        duck.depth.store ((float) spillDepth (amountDb, bleedOn));
        duck.ownFloor.store (ownFloor);
        duck.enabled.store (bleedOn && amountDb > 0.01);
    };
    setDuck (bleedDuckKick, kickDb, gb.bleedKickHz);
    setDuck (bleedDuckSnare, snareDb, gb.bleedSnareHz);

    // 6. The threshold on "gateAmt" (24 dB); the real-time gate reads the knob.
    double shown = threshold;
    reflectKnob ("gateAmt", held[grabGate], shown, 24.0);

    // 7. Hold on "gateHoldAmt" (1000 ms), opening and closing times.
    double holdMs = gb.holdMs;
    reflectKnob ("gateHoldAmt", amountFlag (*this, "gateHoldAmt"), holdMs, 1000.0);
    // Held to what a gate can use: a book's 1e308 must not reach the audio thread as infinity.
    gateHoldMs.store ((float) juce::jlimit (0.0, 5000.0, holdMs));
    gateOpenMs.store ((float) juce::jlimit (0.1, 1000.0, gb.openMs));
    gateCloseMs.store ((float) juce::jlimit (1.0, 5000.0, gb.closeMs));

    // 8. The depth from where the knob stands against the book's place.
    const auto* handRange = handEdits.overrideNamed ("gateThresh");
    const double range = tandel::rules::gateRangeDb (kind, threshold, paramValue ("gateAmt"), gb, live, held[grabGate].load(), stageGate,
                                                      handRange != nullptr ? *handRange : std::nullopt);
    gateRangeDb.store ((float) juce::jlimit (0.0, 120.0, range));

    // 9. Calm.
    const auto calm = readCalm (live, stage);
    calmRiderScale.store ((float) calm.riderScale);
    calmDuckScale.store ((float) calm.duckScale);
    calmServoFreeze.store (calm.servoFreeze);
    return Flow::next;
}

//==============================================================================
// Phase 32 (second step): following the broadcasting strip

Flow TandelAudioProcessor::followBroadcastingStrip()
{
    auto& hub = tandel::TandelHub::get();
    auto& macros = hub.broadcastMacros;
    float vocal = paramValue ("macVocal");
    float width = paramValue ("macWidth");
    following = false;

    if (paramValue ("followGlobal") > 0.5f && paramValue ("broadcast") <= 0.5f && hub.broadcastOn.load())
    {
        std::string engineer;
        {
            const std::lock_guard<std::mutex> lock (hub.broadcastMutex);
            engineer = hub.broadcastEngineer;
        }
        const auto id = juce::String::fromUTF8 (engineer.c_str());
        if (id.isNotEmpty() && id != styleId && tandel::isSafeEngineerId (id))
            applyEngineerKeepSong (id);

        const int genre = macros.genre.load();
        if (genre >= 0 && ! userPickedGenre.load() && juce::roundToInt (paramValue ("genre")) != genre)
            setKnob ("genre", (float) genre);

        following = true;
        if (! held[grabVocal].load())
            vocal = macros.macVocal.load();
    }
    if (following && ! held[grabWidth].load())
        width = macros.macWidth.load();

    // The vocal amount stays in dB (the "macVocal" scale); the width on the 0..200 knob scale.
    vocalAmountDb = juce::jlimit (-6.0f, 6.0f, finiteOr (vocal, 0.0f));
    widthAmount = juce::jlimit (0.0f, 200.0f, finiteOr (width, 100.0f));
    return Flow::next;
}

//==============================================================================
// Phase 33: auto-correction of crush and added top

Flow TandelAudioProcessor::autoCorrectCrushAndTop()
{
    const auto& section = currentBook().sectionRef ("auto_correct");
    const double maxCrush = tandel::rb::num (section, "max_crush_db", 6.0);
    const double maxTop = tandel::rb::num (section, "max_added_top_db", 3.0);
    const bool autoCorrect = paramValue ("autoCorrect") > 0.5f;
    const bool engaged = paramValue ("engage") > 0.5f;
    const bool settled = seamTrackSettled();

    const double outCrest = seamOutputCrestDb();
    const bool crushActive = autoCorrect && ! realHand[grabPunch].load();
    crushScale = (float) tandel::rules::crushScaleStep (crushScale, crushActive, engaged && outCrest > 1.0, settled,
                                                        features.crestFactorDb - outCrest, maxCrush);
    crushBackOff.store (1.0f - crushScale);

    const double outTop = seamOutputHighShareDb();
    const bool topActive = ! realHand[grabBright].load() && autoCorrect && ! realHand[grabWarmth].load();
    topScale = (float) tandel::rules::topScaleStep (topScale, topActive, engaged && outTop > -90.0, settled,
                                                    outTop - seamInputHighShareDb(), maxTop);
    topBackOff.store (1.0f - topScale);
    return Flow::next;
}

//==============================================================================
// Phase 34: song automation, section following and width

Flow TandelAudioProcessor::followSongSections()
{
    auto& hub = tandel::TandelHub::get();
    const auto& book = currentBook();
    const bool hasAutomation = book.hasSection ("automation");
    const auto& a = book.sectionRef ("automation");
    const double energyRange = tandel::rb::num (a, "energy_range_db", 6.0);
    const double densityWeight = tandel::rb::num (a, "density_weight", 0.5);
    const double rideDb = tandel::rb::num (a, "volume_ride_db", 0.0);
    const double widthShare = tandel::rb::num (a, "width_amount", 0.25);

    // 1, 2.
    seamSetAutomation ((float) juce::jlimit (1.0, 60.0, energyRange), (float) juce::jlimit (0.0, 1.0, densityWeight));
    sectionRideDb.store ((float) juce::jlimit (-24.0, 24.0, rideDb));
    const bool rideOn = paramValue ("autoRideOn") > 0.5f;
    sectionRideOn.store (rideOn && hasAutomation);

    // 3. A strip that has just taken the master's chair publishes the song's choice.
    if (isMasterMode())
    {
        hub.followSectionsSong.store (paramValue ("followSections") > 0.5f);
        hub.followSectionsPublished.store (true);
    }
    followsSections.store (hub.followSectionsPublished.load() ? hub.followSectionsSong.load()
                                                              : paramValue ("followSections") > 0.5f);

    // 4. The song's level and the section's energy.
    const float songLevel = hub.songLevelDb.load();
    const bool effects = paramValue ("fxBloomOn") > 0.5f || paramValue ("fxChorusOn") > 0.5f || paramValue ("fxThrowOn") > 0.5f
                         || paramValue ("advAuto") > 0.5f;
    if (effects && hasAutomation && songLevel > -119.0f)
    {
        songLevelAvg = songLevelAvg < -119.0f ? songLevel : songLevelAvg + 0.03f * (songLevel - songLevelAvg);
        const float energy = juce::jlimit (0.0f, 1.0f, finiteOr (sectionEnergy.load(), 0.0f));
        if (paramValue ("advAuto") > 0.5f)
            widthAmount = juce::jlimit (0.0f, 400.0f, widthAmount * (1.0f + energy * (float) juce::jlimit (-1.0, 4.0, widthShare)));
        rideOffsetDb = rideOn ? (float) juce::jlimit (-24.0, 24.0, rideDb) * energy : 0.0f;
    }

    // 5. The width for the real-time path; a bus stays neutral unless its user holds it.
    sideWidthPct.store (isBusStrip.load() && ! held[grabWidth].load() ? 100.0f : juce::jlimit (0.0f, 400.0f, widthAmount));
    return Flow::next;
}

//==============================================================================
// Phase 35: gain staging, loudness correction and the level servo

double TandelAudioProcessor::stripPeakCeilingDb() const
{
    const auto instrument = currentInstrument();
    const bool low = instrument == "kick" || isBassLike();
    return tandel::rules::peakCeilingDb (currentBook().sectionRef ("gain"), instrument, low);
}

double TandelAudioProcessor::chainChangeDb() const
{
    // What the strip's chain does to the song's level, dB: its output against its own input over
    // the same blocks, by the same measure, the input delayed to the strip's latency (the audio
    // thread's chain meter), as the gain phase last took its reading; 0 before one. The map's
    // peak is taken before the chain, so the correction, the servo's ceiling and the audit's
    // room move it by this. (The servo's ear less the map's level is no such figure: the ear is
    // a mean over the sounding blocks, the map the loudest smoothed passage, and a raw part
    // through a chain that does nothing read 0.8 to 2.7 dB down.)
    return std::isfinite (chainChangeKeptDb) ? (double) chainChangeKeptDb : 0.0;
}

double TandelAudioProcessor::heardLevelDb() const
{
    // The track as the listener hears it after the chain: the ear's level over its sounding
    // blocks, the scale the loudness targets and the servo use; the map's level moved by the
    // chain while the ear has no reading.
    const double ear = servoEarDb.load();
    return std::isfinite (ear) && ear > -119.0 ? ear : seamMapLoudDb() + chainChangeDb();
}

double TandelAudioProcessor::stagedGainDb() const
{
    // As the strip's finishing stages aim them.
    double seat = 0.0;
    if (hubRecord != nullptr)
        seat = (hubBalanceOn.load() ? (double) hubRecord->balanceTrim.load() : 0.0) - (double) hubRecord->stackTrim.load()
               + (double) mapServoDb.load();
    const double base = held[grabVol].load() && outTrimValue != nullptr ? (double) outTrimValue->load() : seat + (double) faderShown.load();
    const double db = base + (double) depthLevelDb.load() + (double) auditTrimDb.load() + (double) fileGainShown.load();
    return std::isfinite (db) ? db : 0.0;
}

double TandelAudioProcessor::mixLevelDb() const
{
    const double heardDb = heardDbKept > -119.0 ? heardDbKept : (servoEarDb.load() > -119.0f ? heardLevelDb() : -200.0);
    return heardDb > -119.0 ? heardDb + stagedGainDb() : -200.0;
}

double TandelAudioProcessor::peakRoomDb() const
{
    const double peak = seamMapPartPeakDb();
    if (! (peak > -100.0))
        return 0.0;
    return stripPeakCeilingDb() - (peak + chainChangeDb() + stagedGainDb());
}

double TandelAudioProcessor::seatTrimsDb (bool autoBalance) const
{
    if (hubRecord == nullptr)
        return 0.0;
    const double balance = autoBalance ? (double) hubRecord->balanceTrim.load() : 0.0;
    return finiteOr ((float) (balance - (double) hubRecord->stackTrim.load()), 0.0f);
}

void TandelAudioProcessor::retakeSettledSeat()
{
    if (hubRecord == nullptr || isBusStrip.load() || isMasterMode() || ! seamTrackSettled())
        return;
    if (mapRestored && (mapCorrApplied.load() || songMap.settled))
        return;
    mapHeldBal.store ((float) seatTrimsDb (true) + mapServoDb.load());
    songMap.heldBal = mapHeldBal.load();
}

Flow TandelAudioProcessor::stageGain()
{
    // 1. The decision server fetches or adopts an answer.
    brain.tick (features, styleId.toStdString(), features.detectedInstrument, trackName.toStdString(), 0);

    // 3. The song heard: the map's loudness over at least 3 s, or settled.
    const double mapLoud = seamMapLoudDb();
    const bool settled = seamTrackSettled();
    const bool heard = mapLoud > -100.0 && (seamMapCoverSeconds() >= 3.0 || settled);

    // 4. The book's switches.
    const auto& gain = currentBook().sectionRef ("gain");
    const bool autoMatch = tandel::rb::boolean (gain, "auto_loudness_match", false);
    const bool autoBalance = tandel::rb::boolean (gain, "auto_balance", false);
    const bool autoPolarity = tandel::rb::boolean (gain, "auto_polarity", false);
    hubBalanceOn.store (autoBalance);
    noiseGateEnabled.store (tandel::rb::boolean (currentBook().sectionRef ("noise_gate"), "enabled", false));

    // The chain's change as the audio thread measures it now (a fresh start of its meter reads
    // nothing for a while: the last reading stands).
    if (const float now = chainChangeNowDb.load(); std::isfinite (now))
        chainChangeKeptDb = now;
    stageGainDecision (heard, autoBalance);
    if (servoEarDb.load() > -119.0f)
        heardDbKept = heardLevelDb();
    correctLoudness (autoMatch);
    runLevelServo (autoMatch, autoBalance);
    armGentleGateAndPolarity (autoPolarity);

    // What the saved state carries.
    songMap.heldFg = fileGainDb;
    songMap.heldFd = faderDb;
    songMap.heldBal = mapHeldBal.load();
    songMap.corr = mapCorr;
    songMap.corrApplied = mapCorrApplied.load() ? 1 : 0;
    servoDb = mapServoDb.load();
    return Flow::next;
}

void TandelAudioProcessor::stageGainDecision (bool heard, bool autoBalance)
{
    // 2, 3. The decision: the server's when it serves one, else the rules; on the song map's
    // loudness once the song is heard.
    auto decide = [this] (const tandel::Features& f)
    {
        if (brain.serves())
            if (const auto reply = brain.currentReply(); reply != nullptr && reply->valid)
                return reply->gain;
        return tandel::rules::gainStaging (f, currentBook());
    };
    tandel::Features staged = features;
    if (heard)
        staged.rmsDbfs = seamMapLoudDb();
    const auto decision = decide (staged);

    const bool settled = seamTrackSettled();
    const bool audio = seamProcessedAudio();
    const auto take = [this, &decision]
    {
        gainDecision = decision;
        fileGainDb = (float) decision.fileGainDb;
        faderDb = (float) decision.faderDb;
        gainAlreadyClipped = decision.alreadyClipped;
    };
    const float servo = mapServoDb.load();

    // 5. Status and fader.
    if (isNonRealtime() && heard)
    {
        gainStatus = "OFFLINE-BOUNCE";
        if (! (mapRestored && mapCorrApplied.load()))
            take();
        if (hubRecord != nullptr && (tandel::TandelHub::get().censusComplete() || ! mapRestored))
            mapHeldBal.store ((float) seatTrimsDb (autoBalance) + servo);
    }
    else if ((audio && warmupTicks > 2) || settled)
    {
        if (! settled)
        {
            fileGainDb = faderDb = 0.0f;
            mapHeldBal.store (0.0f);
        }
        else if (! mapRestored || (! mapCorrApplied.load() && ! songMap.settled))
        {
            gainStatus = "SETTLED";
            take();
            if (hubRecord != nullptr)
                mapHeldBal.store ((float) seatTrimsDb (true) + servo);
        }
        else
        {
            // The restored values stand.
            fileGainDb = (float) songMap.heldFg;
            faderDb = (float) songMap.heldFd;
            mapHeldBal.store ((float) songMap.heldBal);
        }
    }
    else
    {
        gainStatus = "WARMUP";
        if (audio)
            ++warmupTicks;
        fileGainDb = 0.0f;
    }

    if (isBusStrip.load())
    {
        fileGainDb = 0.0f;
        mapHeldBal.store (0.0f);
    }
}

void TandelAudioProcessor::correctLoudness (bool autoMatch)
{
    const bool settled = seamTrackSettled();
    const auto& gain = currentBook().sectionRef ("gain");
    const bool hasTargets = tandel::rb::detail::member (gain, "instrument_targets") != nullptr;
    if (tandel::tick::traces::family())
        std::fprintf (stderr, "[corr?] on=%d settled=%d applied=%d userOvr=%d hasTargets=%d\n", autoMatch ? 1 : 0, settled ? 1 : 0,
                      mapCorrApplied.load() ? 1 : 0, held[grabVol].load() ? 1 : 0, hasTargets ? 1 : 0);

    if (isBusStrip.load())
    {
        mapCorr = 0.0f;
        mapCorrApplied.store (true);
        return;
    }
    if (! autoMatch || ! settled || mapCorrApplied.load() || held[grabVol].load())
        return;

    const auto instrument = currentInstrument();
    if (instrument == "unknown" || ! hasTargets)
    {
        mapCorr = 0.0f;
        mapCorrApplied.store (true);
        return;
    }
    const float target = computeLoudnessTargetDb();
    // The staged level as the listener hears it: the map's level and peak moved by what the
    // chain does to them (a level taken before the chain found compressed stems on target while
    // they played 4-6 dB under it).
    const double chain = chainChangeDb();
    tandel::rules::CorrectionInputs in;
    in.targetDb = target;
    in.mapLoudDb = heardLevelDb();
    in.mapPeakDb = seamMapPartPeakDb() + chain;
    in.fileGainDb = fileGainDb;
    in.faderDb = faderDb;
    in.maxCorrectionDb = tandel::rb::num (gain, "max_loudness_correction_db", 12.0);
    in.ceilingDb = stripPeakCeilingDb();
    if (tandel::tick::traces::family())
        std::fprintf (stderr, "[corr] inst='%s' target=%.1f mapLoud=%.1f chain=%+.1f fg=%.1f fd=%.1f staged=%.1f peak=%.1f\n",
                      instrument.c_str(), (double) target, seamMapLoudDb(), chain, in.fileGainDb, in.faderDb,
                      in.fileGainDb + in.mapLoudDb + in.faderDb, in.mapPeakDb);
    if (! (target > -900.0f))
        return;
    mapCorr = (float) tandel::rules::loudnessCorrectionDb (in);
    mapCorrApplied.store (true);
    // The mirror of "outTrim" starts again, so the knob shows the corrected level.
    reflectCount[(size_t) grabVol].store (0);
}

void TandelAudioProcessor::runLevelServo (bool autoMatch, bool autoBalance)
{
    const auto& gain = currentBook().sectionRef ("gain");
    const bool hasTargets = tandel::rb::detail::member (gain, "instrument_targets") != nullptr;
    const int stack = hubRecord != nullptr ? hubRecord->stackSize.load() : 1;
    // The ear starts afresh once the strip has settled what it does before its fader (its moves
    // made, its correction applied) and again whenever its file gain moves: what it heard before
    // was another strip's output (the chain decides anew on the settled song, and before its
    // settled file gain the compressor worked on another level), and a song-long window holding
    // it let the servo count three readings in range and stop for good 2 dB under the aim (kick
    // and drums without a single step). Until the fresh ear has heard its whole stretch it reads
    // -120 and the servo waits. (The correction, once, before: it reads the ear as it stands.) A
    // track that never sounded has no ear to start again.
    const bool chainSettled = seamSoundedOnce() && seamTrackSettled() && movesReadyNow && mapCorrApplied.load();
    bool freshNow = false;
    if (! chainSettled)
    {
        servoEarStarted = false;
    }
    else if (! servoEarStarted || std::abs (fileGainDb - servoEarGainDb) > 0.05f)
    {
        servoEarStarted = true;
        servoEarGainDb = fileGainDb;
        servoEarMark.fetch_add (1, std::memory_order_relaxed);
        servoInRangeTicks = 0;
        servoPrevLoudness = -120.0f;
        freshNow = true;   // the reading in hand is the old ear's
    }
    if (! chainSettled || freshNow)
        loudnessReadings = 0;
    else if (servoLoudness.load() > -119.0f)
        loudnessReadings = std::min (loudnessReadings + 1, 1 << 20);
    const bool serves = paramValue ("engage") > 0.5f && ! isMasterMode() && ! isBusStrip.load() && ! isNonRealtime() && autoMatch
                        && hasTargets && ! stageLive.load() && seamTrackSettled() && mapCorrApplied.load() && stack <= 2
                        && ! held[grabVol].load() && currentInstrument() != "unknown";
    // Still at work (its fresh ear still to come among it): the automatic lock waits for it
    // (bounded, see the finishing phase). A servo that can move no further, held by its end or
    // the peak ceiling, or frozen by the live switch or a calm stage, is not waited for.
    servoWorking = serves && ! servoDone;
    if (! serves || servoDone || isMixLocked() || freshNow)
        return;
    // A track that has sounded is servoed on the fresh ear only. (One that never sounded has
    // no ear of its own: its level stays -120 and the servo has nothing to act on.)
    if (seamSoundedOnce() && ! servoEarStarted)
        return;

    tandel::rules::ServoInputs in;
    in.targetDb = computeLoudnessTargetDb();
    in.nowDb = servoLoudness.load();
    in.previousDb = servoPrevLoudness;
    servoPrevLoudness = (float) in.nowDb;
    in.slowLevelDb = seamSlowLevelDb();
    in.balanceDb = autoBalance && hubRecord != nullptr ? hubRecord->balanceTrim.load() : 0.0;
    in.stackDb = hubRecord != nullptr ? hubRecord->stackTrim.load() : 0.0;
    in.servoDb = mapServoDb.load();
    in.inRangeTicks = servoInRangeTicks;
    in.peakBeforeServoDb = seamMapPartPeakDb() + chainChangeDb() + fileGainDb + faderDb + mapCorr
                           + in.balanceDb - in.stackDb;
    in.ceilingDb = stripPeakCeilingDb();
    // In range within 0.5 dB, not 1: moving half the error, a servo that comes from beyond its
    // band stops between half and all of the band short of its aim (the pad 0.94 dB over it),
    // and its ear and a listener's measure of the song differ by up to 0.2 dB (one pass against
    // a window of the track's sounded seconds), which took such a strip more than 1 dB off.
    in.inRangeDb = 0.5;

    const auto step = tandel::rules::servoStep (in);
    if (! step.acted)
        return;
    servoInRangeTicks = step.inRangeTicks;
    if (step.done)
        servoDone = true;
    if (! step.moved)
    {
        // In range and counting: at work. Out of range and not moving (held at its end or under
        // the ceiling): it can do no more, and the lock need not wait for it.
        servoWorking = ! servoDone && ! step.held && step.inRangeTicks > 0;
        return;
    }
    if ((stageLive.load() && calmServoFreeze.load()) || liveOn.load())
    {
        servoWorking = false;
        return;
    }
    lastServoStepDb = (float) (step.servoDb - in.servoDb);
    ++servoSteps;
    mapServoDb.store ((float) step.servoDb);
    balanceFollowLeft.store (getSampleRate() > 0.0 ? (std::int64_t) (2.0 * getSampleRate()) : 0);
    balanceFrozen.store (false);
    tdTrace ("SERVO target=%.1f now=%.1f gain=%.2f", in.targetDb, in.nowDb, step.servoDb);
}

void TandelAudioProcessor::armGentleGateAndPolarity (bool autoPolarity)
{
    const bool settled = seamTrackSettled();

    // 8. Noise between the notes arms the gentle gate once per song map. The switch itself
    //    defaults on, so a gate found off is someone's choice: it is never switched back on.
    if (noiseGateEnabled.load() && settled && ! gentleGateArmed && mapActivePct.load() < 85.0f && mapFloorDb.load() > -58.0f)
        gentleGateArmed = true;
    if (hubRecord != nullptr)
    {
        hubRecord->gentleGate.store (gentleGateArmed);
        hubRecord->noisyGaps.store (gentleGateArmed);
    }

    // 9. A track that cancels against itself is flipped once; the user's undo holds.
    if (autoPolarity && settled && ! polarityArmed && seamStereoCorrelation() < -0.45f)
    {
        if (paramValue ("polarityFlip") < 0.5f)
            setKnob ("polarityFlip", 1.0f);
        polarityArmed = true;
    }
}
