// Preparation, release and the master's mastering configuration.
//
// Holds `prepareToPlay`, `releaseResources`, `resetSongMap`, `configureMasteringNow` and the
// genre-variant stand-in. Writes: the stored rate and block size, every engine's and hosted
// slot's preparation, the audio path's buffers, ramps and stages (sized here, never on the
// audio thread), the seat trim's start (`balanceTrimDb`, `heldSeatTrimDb`, `balanceFrozen`,
// `balanceFollowLeft`), the tick's counters prepare clears, the safety limiter's ceiling, the
// published mastering target and the mastering engine's settings. Message thread (a host
// preparing on a thread of its own takes the message-manager lock first), never while the
// audio thread runs the chain.

#include "processor/PluginProcessor.h"

#include "processor/audio/LatencyPlan.h"
#include "rules/GenreProfile.h"
#include "rules/MasterRules.h"

#include <cmath>

namespace
{
/** How long the mute takes to close or open, at every rate. */
constexpr double kMuteSeconds = 0.080;

/** A rate the engines can work with: the host's, or 44100 when it is not a positive number. */
double usableRate (double rate)
{
    return std::isfinite (rate) && rate > 0.0 ? rate : 44100.0;
}

/** 10^(dB/20), exactly 0 at -100 dB or below (and for NaN). */
float gainOfDb (double db)
{
    return db > -100.0 ? (float) std::pow (10.0, db / 20.0) : 0.0f;
}
} // namespace

//==============================================================================
juce::dsp::ProcessSpec TandelAudioProcessor::engineSpec() const
{
    juce::dsp::ProcessSpec spec;
    spec.sampleRate = usableRate (sampleRateHz);
    spec.maximumBlockSize = (juce::uint32) maxBlock;
    spec.numChannels = (juce::uint32) juce::jmax (1, getTotalNumOutputChannels());
    return spec;
}

void TandelAudioProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    const MessageThreadAccess access;

    // 1. What changed; the rate and block as the host gave them.
    const bool changed = std::abs (sampleRate - sampleRateHz) > 0.1 || samplesPerBlock != blockSize;
    sampleRateHz = sampleRate;
    blockSize = samplesPerBlock;
    // A block size the host did not give (0 or less) prepares for 512-sample pieces: longer
    // blocks are run in pieces of this size anyway.
    maxBlock = samplesPerBlock >= 1 ? samplesPerBlock : 512;
    preparedChannels = juce::jlimit (1, 2, getTotalNumOutputChannels());

    // 3. A track still listening measures its stereo correlation afresh from 1 (a mono track,
    //    which never moves it, reads as one channel, not as two unrelated ones).
    if (! mapSettled.load())
        stereoCorrelation.store (1.0f, std::memory_order_relaxed);

    // 4. A new rate or block on a track still listening starts its song map again.
    if (changed && ! mapSettled.load() && ! mapRestored && ! isNonRealtime())
        resetSongMap();

    // 5. The seat trim: from where it was held when the song was already heard, else level.
    warmupTicks = 0;
    if (mapSettled.load())
    {
        heldSeatTrimDb.store ((float) songMap.heldBal);
        balanceTrimDb = (float) songMap.heldBal;
        balanceFrozen.store (true);
        balanceFollowLeft.store (0);
    }
    else
    {
        heldSeatTrimDb.store (0.0f);
        balanceTrimDb = 0.0f;
        balanceFrozen.store (false);
    }
    balanceTrimNowDb.store (balanceTrimDb);

    // 6. The tick's mirror counts and move counters start again for a song still listening.
    if (! mapSettled.load())
    {
        for (int bit : { grabPan, grabVerb, grabDelay, grabBright, grabPunch, grabWarmth, grabVol })
            reflectCount[(size_t) bit].store (0);
        autoCorrectWas = paramValue ("autoCorrect") > 0.5f;
        eqMoves = compMoves = satMoves = 0;
    }

    const auto spec = engineSpec();
    prepareAudioPath (spec);
    prepareListening();
    prepareEngines (spec);

    // 12. The hosted jobs, each under its slot's lock (the slot takes it): the rate in whole
    //     hertz, the block, the channels.
    for (auto& slot : slots)
        slot.prepare ((double) (int) spec.sampleRate, maxBlock, (int) spec.numChannels);

    // 20, 21. The master's mastering chain (its learned make-up comes back with it).
    configureMasteringNow();

    // 22. The output safety limiter's ceiling from the book.
    safetyLimiter.ceiling.store (safetyCeilingFromBook());

    // The final pad, with room for R as the engines and guests make it now (a guest that comes
    // later grows it from the poll).
    pad.prepare (preparedChannels, tandel::audio::reportedLatency (latencyInputs()).reported + maxBlock,
                 juce::jmax (1, (int) (0.006 * spec.sampleRate)));
    inputPad.prepare (preparedChannels, tandel::audio::reportedLatency (latencyInputs()).reported + maxBlock,
                      juce::jmax (1, (int) (0.006 * spec.sampleRate)));
    for (int n = 0; n < kNumJobs; ++n)
        lanes[(size_t) n].standIn.prepare (preparedChannels, juce::jmax (1, slots[(size_t) n].latencySamples.load()),
                                           juce::jmax (1, (int) (0.006 * spec.sampleRate)));
    prepared = true;

    // 25. The one latency every path is padded to.
    refreshLatency();
}

void TandelAudioProcessor::prepareAudioPath (const juce::dsp::ProcessSpec& spec)
{
    const double rate = spec.sampleRate;
    const int channels = preparedChannels;
    for (auto* b : { &scratchDry, &scratchWet, &scratchGuest, &scratchInput })
        if (b->getNumChannels() != 2 || b->getNumSamples() != maxBlock)
            b->setSize (2, maxBlock, false, true, false);
    pieceMidi.ensureSize (64);

    const int fade = juce::jmax (1, (int) (0.006 * rate));
    for (auto& f : fades)
    {
        f.setLength (fade);
        f.snap (false);
    }

    // 8. Gain ramps stand still at their values.
    const bool engaged = paramValue ("engage") > 0.5f;
    inputGain.length = (int) (0.05 * rate);
    inputGain.snap (engaged ? gainOfDb (fileGainShown.load()) : 1.0f);
    fader.length = (int) (0.05 * rate);
    servoMeter.prepare (rate);
    servoEarDb.store (-120.0f);
    chainMeter.prepare (rate);
    chainAppliedGain = 1.0f;
    chainChangeNowDb.store (std::numeric_limits<float>::quiet_NaN());
    fader.snap (mapSettled.load() ? gainOfDb (juce::jlimit (-40.0, 6.0, songMap.heldFd + songMap.heldBal)) : 1.0f);
    ride.length = (int) (0.15 * rate);
    ride.snap (0.0f);
    polarityGain.length = fade;
    polarityGain.snap (1.0f);
    wasActive = engaged;
    chainOpen = false;
    chainHeard.setLength (fade);
    chainHeard.snap (engaged);
    muteFade.setTime (kMuteSeconds, rate);
    muteFade.snap (paramValue ("mute") > 0.5f);

    // 9. The parallel saturation's copy and its alignment.
    parallelSaturation.prepare (channels, maxBlock, fade);

    gentleGateStage.prepare (rate);
    transientStage.prepare (rate);
    delayThrow.prepare (rate, maxBlock);
    cleanFadeStage.prepare (rate);
    loFi.prepare (rate);
    safetyOutMs = 0.0;
    safetyOutDb.store (-120.0f);

    for (auto& lane : lanes)
    {
        lane.fed = 0;
        lane.guestMix = 0.0f;
        lane.builtIn.setLength (fade);
        lane.builtIn.snap (false);
        lane.sendLevel = 0.0f;
        lane.guestHeard = false;
    }
}

void TandelAudioProcessor::prepareEngines (const juce::dsp::ProcessSpec& spec)
{
    const double rate = spec.sampleRate;
    const bool settled = mapSettled.load();

    // 10. Breath, the two equalisers, the resonance tamer, the main compressor.
    breathTamer.prepare (spec);
    eqDecided.prepare (spec);
    eqCorrective.prepare (spec);
    resonanceTamer.prepare (spec);
    comp.prepare (spec);

    // 13. Saturation and its neighbours.
    sat.prepare (spec);
    multiband.prepare (spec);
    bassEnhancer.prepare (spec);
    masterGlue.prepare (rate, maxBlock);
    doubler.prepare (spec);
    harmonicDuck.prepare (spec);
    deEsser.prepare (spec);

    // 14. Pan (the 3 dB sine law), duck, sends, pitch, rider.
    panner.setRule (juce::dsp::PannerRule::sin3dB);
    panner.prepare ({ rate, spec.maximumBlockSize, 2 });
    duck.prepare (spec);
    sends.prepare (spec);
    pitchEngine.prepare (spec);
    levelRider.prepare (spec);

    // 15. The live guards.
    liveLevelWindow.prepare (spec);
    feedbackKiller.prepare (spec);
    dynamicEq.prepare (spec);
    liveBleedGate.prepare (spec);
    bleedDuckKick.prepare (spec);
    bleedDuckSnare.prepare (spec);
    liveRoomProbe.prepare (spec);
    liveAirLift.prepare (spec);

    // 16. The catch and parallel-crush compressors; the latter starts from a plain decision.
    catchComp.prepare (spec);
    parallelComp.prepare (spec);
    parallelComp.setDecision (tandel::rules::CompDecision());

    // 17. Auto-pan, mid/side, the high duck.
    autoPan.prepare (spec);
    midSide.prepare (spec);
    dynHighDuck.prepare (spec);

    // 18, 19. Clean-up, the noise profile, de-hum and mastering keep what they learned of a
    //         song already heard.
    vocalCleanup.keepProfile.store (settled);
    vocalCleanup.prepare (spec);
    noiseProfile.prepare (rate, settled);
    deHum.keepProfile.store (settled);
    deHum.prepare (spec);
    mastering.prepare (spec);

    // 22. Output safety.
    safetyLimiter.prepare (spec);

    // The latencies in the path, fixed by these preparations.
    latPitch = pitchEngine.getLatencySamples();
    latRider = levelRider.getLatencySamples();
    latCleanup = vocalCleanup.getLatencySamples();
    latSat = sat.getLatencySamples();
    latLimiter = safetyLimiter.getLatencySamples();
    latDeHum = deHum.getLatencySamples();
    safetyBypass.prepare (preparedChannels, latLimiter, juce::jmax (1, (int) (0.006 * rate)));
    {
        int length = 1;
        while (length < latSat + mastering.getLatencySamples() + latLimiter + maxBlock + 1)
            length *= 2;
        loopPowerIn.assign ((size_t) length, 0.0f);
        loopPowerPos = 0;
        loopPowerInMs = loopPowerOutMs = 0.0;
    }

    // The fade tap's level taps record while the diagnostic's switch is set.
    levelTaps.arm (tandel::audio::LevelTaps::switchedOn());
}

float TandelAudioProcessor::safetyCeilingFromBook() const
{
    // The master keeps -0.3 dBFS whatever the book says; a vocal voice strip reads the book's
    // vocal ceiling. A ceiling at or below -100 dB (or above 0 dBFS) is no ceiling of the
    // book's: 0 dBFS, never a ceiling that holds the track at silence.
    if (isMasterMode())
        return tandel::rules::kMasterCeiling;
    const auto& gain = book->sectionRef ("gain");
    double db = tandel::rb::num (gain, "peak_ceiling_dbfs", -3.0);
    if (vocalVoiceStrip())
        db = tandel::rb::num (gain, "vocal_peak_ceiling_db", db);
    return tandel::rules::ceilingGainFromDb (db);
}

//==============================================================================
void TandelAudioProcessor::releaseResources()
{
    const MessageThreadAccess access;
    // Hosts release before they ever prepared (a VST3 scan does): nothing is sized yet.
    if (! prepared)
        return;
    // The engines' tails; the hub record and everything decided stay.
    sends.reset();
    doubler.reset();
    pitchEngine.reset();
    mastering.reset();
    safetyLimiter.reset();
    comp.reset();
    comp.meterReset.store (true);
    masterGlue.reset();
    multiband.reset();
    bassEnhancer.reset();
    // The processor's own delays: nothing of this run plays when audio starts again.
    pad.clear();
    inputPad.clear();
    safetyBypass.clear();
    parallelSaturation.reset();
    for (auto& lane : lanes)
        lane.standIn.clear();
}

//==============================================================================
void TandelAudioProcessor::resetSongMap()
{
    // The audio thread clears what it owns of the listen (its sums, maps, the noise profile) at
    // its next block; this thread the rest.
    listenClearRequest.store (true, std::memory_order_release);
    wipeSongMapOnMessageThread();
}

void TandelAudioProcessor::wipeSongMapOnMessageThread()
{
    mapSettled.store (false);
    songMap.settled = false;
    mapRestored = false;
    mapClipped.store (false);
    loudSpectrum.clear();
    masterSeatDb.store (0.0f);
    seatOn = false;
    forgetSongMapDecisions();

    // The hub's heard map in a burst of resets (the song restarting), and its furthest point.
    tandel::TandelHub::get().resetSongMap();
}

//==============================================================================
void TandelAudioProcessor::configureMasteringNow()
{
    // 1. The processor's own writes are not the user's touches.
    const TickGuard guard (inTick);

    // 2. Only a master has a mastering chain.
    if (paramValue ("mode") <= 0.5f)
        return;

    // 3. The genre's variant of the book.
    const int genre = juce::roundToInt (paramValue ("genre"));
    applyGenreVariant (genre);

    // 4-6. The book's target, with the built-in genre nudge when the book has no variant of its
    // own, the platform's, and a reference match's pull.
    const auto& m = book->sectionRef ("mastering");
    const double genreOffset = genre >= 1 && ! genreMerged ? (double) tandel::rules::genreProfile::row (genre).loudness : 0.0;
    double target = tandel::rules::loudnessTarget (m, genreOffset, tandel::TandelHub::get().platform.load(), match.on, match.lufs);

    // 7. The user's own hand on the output volume sets the target.
    if (held[grabVol].load() && realHand[grabVol].load() && outTrimValue != nullptr)
        target = juce::jlimit (tandel::rb::num (m, "target_min_lufs", -24.0), tandel::rb::num (m, "target_max_lufs", -5.0),
                               (double) outTrimValue->load());

    // 8. Publish it and hand the chain its settings.
    if (! std::isfinite (target))
        target = -14.0;
    masteringTargetLufs.store ((float) target);
    mastering.targetLufs.store ((float) target);
    mastering.enabled.store (paramValue ("engage") > 0.5f);
    mastering.ceiling.store (gainOfDb (tandel::rb::num (m, "ceiling_db", -1.0)));
    mastering.maxGain.store (15.848933f);
    mastering.crushExtraDb.store ((float) juce::jlimit (0.0, 24.0, tandel::rb::num (m, "squeeze_db", 0.0)));
    mastering.crushAllowanceDb.store ((float) juce::jlimit (0.5, 24.0, tandel::rb::num (m, "max_crush_db", 3.0)));
    mastering.targetOffsetDb.store ((float) juce::jlimit (-2.0, 3.0, tandel::rb::num (m, "target_offset_db", 0.5)));
    mastering.rideGateLufs.store ((float) tandel::rb::num (m, "ride_gate_lufs", -40.0));
    const double lo = juce::jlimit (0.0, 20.0, tandel::rb::num (m, "crush_guard_lo_crest_db", tandel::rb::num (m, "psr_floor", 5.0)));
    const double hi = juce::jlimit (lo + 0.1, 30.0, tandel::rb::num (m, "crush_guard_hi_crest_db", 10.0));
    mastering.crestLoDb.store ((float) lo);
    mastering.crestHiDb.store ((float) hi);

    // 9. A settled song's held-back push stays where it is.
    mastering.songMapSettled.store (mapSettled.load() && redecideCount.load() < 1);

    // 10. The learned make-up comes back; otherwise it is learned again.
    if (! restoreLearnedMakeup())
        mastering.restartEstimate();
}

bool TandelAudioProcessor::restoreLearnedMakeup()
{
    const float makeupDb = settledMakeupDb.load();
    if (! makeupLearned (makeupDb))
        return false;
    mastering.presetPreGain (gainOfDb (juce::jlimit (-24.0, 48.0, (double) makeupDb)));
    return true;
}
