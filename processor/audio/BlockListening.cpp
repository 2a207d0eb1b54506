// The block listening: what every block measures before and after the chain, where the song is
// and how much of it was heard, when the listen is complete, the opening's fingerprint, the gain
// the chain adds, and the keys and readings other instances and the tick read.
//
// Holds the `listen…` members, `rollDuckKeys`, `copyScope`, `prepareListening` and (message
// thread) `takeListeningNotes`. Writes (audio thread): `listen`, `bleedLearner`, the key holds,
// the meters' states, the scope and onset rings and every published reading; the hub's heard
// map, furthest position, last-audio time, duck keys, room probe and instance record. Takes no
// lock and allocates nothing: requests from the message thread arrive as flags and generations
// taken at the top of a block, and what only the message thread may do (the hub's song-map wipe,
// the note texts) is handed back as flags.
//
// Every reading the chain or the tick acts on moves by elapsed time, so a host's block size does
// not change it; the display meters (output RMS and peak) move per block, as a display does.

#include "processor/PluginProcessor.h"

#include "processor/EarMemory.h"

#include "dsp/SampleGuard.h"
#include "analysis/TempoEstimator.h"
#include "rules/SettleDecision.h"

#include <chrono>
#include <cstring>

namespace
{
constexpr auto relaxed = std::memory_order_relaxed;
/** A block sounds above this peak. */
constexpr float kSoundPeak = 0.003f;
/** A clipped block this many times the part's average loud power (6 dB) is an accident. */
constexpr double kClippedAccidentShare = 4.0;

/** Whether a block is flat-topped at full scale: its peak at -0.1 dBFS or above, held for three
    samples running in a channel (a converter's or a bounce's clipping; a limiter's peaks touch
    the ceiling and leave it). */
bool flatTopped (const float* const* ch, int channels, int n, float peak) noexcept
{
    if (! (peak >= 0.98855f))
        return false;
    for (int c = 0; c < channels; ++c)
    {
        int run = 0;
        for (int i = 0; i < n; ++i)
        {
            run = std::abs (ch[c][i]) >= peak * 0.9999f ? run + 1 : 0;
            if (run >= 3)
                return true;
        }
    }
    return false;
}

std::int64_t steadyNowNs() noexcept
{
    return std::chrono::duration_cast<std::chrono::nanoseconds> (std::chrono::steady_clock::now().time_since_epoch()).count();
}

/** The ten main dials a relisten lets go of. */
constexpr std::array<int, 10> kMainDials {
    TandelAudioProcessor::grabPan, TandelAudioProcessor::grabVerb, TandelAudioProcessor::grabDelay,
    TandelAudioProcessor::grabBright, TandelAudioProcessor::grabPunch, TandelAudioProcessor::grabWarmth,
    TandelAudioProcessor::grabVol, TandelAudioProcessor::grabWidth, TandelAudioProcessor::grabDepth,
    TandelAudioProcessor::grabVocal
};
} // namespace

//==============================================================================
void TandelAudioProcessor::prepareListening()
{
    // Message thread, audio stopped: the prepare-time sizes and constants. The listen itself
    // goes on across a prepare (only a changed rate or block starts it again, by request).
    monoCopy.assign ((size_t) juce::jmax (1, maxBlock), 0.0f);
    bleedLearner.prepare (sampleRateHz > 0.0 ? sampleRateHz : 44100.0);
    for (auto& v : scopeRing)
        v.store (0.0f, relaxed);
    scopeWritten.store (0, std::memory_order_release);
    loudHeardTo = 0;
    for (auto& v : onsetRing)
        v.store (0.0f, relaxed);
    onsetCount.store (0, std::memory_order_release);
    onsetSum = 0.0;
    onsetFill = 0;
    inputSamples = 0;
    listen.loudTimeline.restart();
    kickKeyHold = secondKeyHold = harmonicKeyLevel = 0.0f;
    stripRms = stripPeak = 0.0f;
    outMonoMean = outSmoothMs = outSmoothHighMs = 0.0;
    outPeakHoldLin = 0.0f;

    // The master's seat: 80 ms, starting where the tick holds it (else level).
    const double rate = sampleRateHz > 0.0 ? sampleRateHz : 44100.0;
    masterSeat.length = (int) std::floor (0.08 * rate);
    const float seatDb = masterSeatDb.load();
    masterSeat.snap (seatOn ? (seatDb > -100.0f ? std::pow (10.0f, seatDb / 20.0f) : 0.0f) : 1.0f);
    for (auto& f : masterFades)
    {
        f.setLength (juce::jmax (1, (int) (0.006 * rate)));
        f.snap (false);
    }
}

int TandelAudioProcessor::copyScope (float* out, int count, std::uint64_t* endsAt) const noexcept
{
    const auto written = scopeWritten.load (std::memory_order_acquire);
    if (endsAt != nullptr)
        *endsAt = written;
    const int n = (int) std::min<std::uint64_t> ((std::uint64_t) juce::jlimit (0, kScopeSamples, count), written);
    // The newest n samples lie in at most two runs of the ring: its tail, then its head.
    const int from = (int) ((written - (std::uint64_t) n) % kScopeSamples);
    const int first = juce::jmin (n, kScopeSamples - from);
    for (int i = 0; i < first; ++i)
        out[i] = scopeRing[(size_t) (from + i)].load (relaxed);
    for (int i = first; i < n; ++i)
        out[i] = scopeRing[(size_t) (i - first)].load (relaxed);
    return n;
}

//==============================================================================
// Requests, at the top of a block

void TandelAudioProcessor::listenTakeRequests() noexcept
{
    if (relistenRequest.exchange (false, std::memory_order_acq_rel))
        listenRelisten();

    if (listenClearRequest.exchange (false, std::memory_order_acq_rel))
    {
        listen.restart();
        clearHeardBits();
        noiseProfile.restart();
        bleedLearner.restart();
    }

    // The tick may settle the listen too (by silence), and a song-map reset unsettles it: the
    // flag is the one truth, taken here.
    listen.settled = mapSettled.load (relaxed);

    if (restoredLevels.pending.exchange (false, std::memory_order_acquire))
    {
        auto& r = restoredLevels;
        listen.stats.restore (r.loudDb.load (relaxed), r.avgDb.load (relaxed), r.floorDb.load (relaxed),
                              r.activePct.load (relaxed), r.dynDb.load (relaxed));
        listen.stats.restorePeak (r.peakDb.load (relaxed));
        peakMaxDb.store (listen.stats.peakMaxDb(), relaxed);
        mapPartPeakDb.store (listen.stats.partPeakMaxDb(), relaxed);
        listen.settled = r.settled.load (relaxed);
        listen.lateMeasured = listen.settled;
        mapLoudDb.store (listen.stats.loudDb(), relaxed);
        mapAvgDb.store (listen.stats.avgDb(), relaxed);
        mapFloorDb.store (listen.stats.floorDb(), relaxed);
        mapActivePct.store (listen.stats.activePct(), relaxed);
        mapDynDb.store (listen.stats.dynDb(), relaxed);
        mapQuietCount.store (listen.stats.quietCount, relaxed);
    }

    // Seconds heard in an earlier session of this track (memory by ear): merged once, here,
    // where the map is owned, then published like the seconds heard now.
    if (coverMergeRequest.load (std::memory_order_acquire))
    {
        tandel::ear::mergeInto (coverMerge, listen.heard.data(), listen.heardCount, listen.minHeardSec, listen.maxHeardSec);
        for (int s = 0; s < tandel::audio::ListenState::kSongSeconds; ++s)
            if (listen.heard[(size_t) s])
                publishHeardSecond (s);
        heardCount.store (listen.heardCount, relaxed);
        minHeardSec.store (listen.minHeardSec, relaxed);
        maxHeardSec.store (listen.maxHeardSec, relaxed);
        if (! listen.settled)
            mapCovSec.store ((float) listen.heardCount, relaxed);
        coverMergeRequest.store (false, std::memory_order_release);
    }

    if (const int gen = gainMatchResetGen.load (std::memory_order_acquire); gen != gainMatchResetSeen)
    {
        gainMatchResetSeen = gen;
        listen.restartGainMatch();
        for (auto* r : { &inLoudDb, &inQuietDb, &outLoudDb, &outQuietDb })
            r->store (-200.0f, relaxed);
        gainMatchBlocks.store (0, relaxed);
        gainMatchReady.store (false, relaxed);
    }

    if (const int gen = soundcheckResetGen.load (std::memory_order_acquire); gen != soundcheckResetSeen)
    {
        soundcheckResetSeen = gen;
        soundcheckSumSq.store (0.0, relaxed);
        soundcheckCount.store (0.0, relaxed);
        // The tick reads the sums once it sees its generation here: after the zeroing.
        soundcheckResetAck.store (gen, std::memory_order_release);
    }
}

void TandelAudioProcessor::listenRelisten() noexcept
{
    // The audio thread's own listening state, back to its start.
    listen.restart();
    clearHeardBits();
    dcOffset.store (0.0f, relaxed);
    dcFrozen.store (false, relaxed);
    noiseProfile.restart();
    bleedLearner.restart();
    kickKeyHold = secondKeyHold = harmonicKeyLevel = 0.0f;
    mapSettled.store (false, relaxed);
    mapClipped.store (false, relaxed);
    settledBySilence.store (false, relaxed);
    coverageMet.store (false, relaxed);
    soundStarted.store (false, relaxed);
    lastBlockMs.store (0, relaxed);
    fingerprintComplete.store (false, relaxed);
    fingerprint.store (tandel::audio::fingerprint::kSeed, relaxed);
    for (auto* r : { &mapLoudDb, &mapAvgDb, &mapFloorDb, &slowLevelDb, &peakMaxDb, &mapPartPeakDb })
        r->store (-120.0f, relaxed);
    for (auto* r : { &mapActivePct, &mapDynDb, &mapCovSec, &sectionEnergyPeak })
        r->store (0.0f, relaxed);
    for (auto* r : { &inLoudDb, &inQuietDb, &outLoudDb, &outQuietDb })
        r->store (-200.0f, relaxed);
    gainMatchBlocks.store (0, relaxed);
    gainMatchReady.store (false, relaxed);
    mapQuietCount.store (0, relaxed);
    for (auto* r : { &heardCount, &soundedCount, &wrapCount })
        r->store (0, relaxed);
    minHeardSec.store (-1, relaxed);
    maxHeardSec.store (-1, relaxed);

    // The ten main dials are let go (their flags are atomics), the seat trim and the servo go
    // back to level, the clean fades open, the main compressor's detector starts afresh (this
    // thread runs it: the reset is its next block's start).
    for (int bit : kMainDials)
    {
        held[(size_t) bit].store (false, relaxed);
        realHand[(size_t) bit].store (false, relaxed);
    }
    balanceTrimDb = 0.0f;
    balanceTrimNowDb.store (0.0f, relaxed);
    heldSeatTrimDb.store (0.0f, relaxed);
    mapServoDb.store (0.0f, relaxed);
    balanceFrozen.store (false, relaxed);
    cleanFadeStage.reset();
    comp.reset();
    // The tick places the book's plug-in jobs again, and the reverb and echo knobs follow the
    // decision again (they stop after eight mirrors).
    jobsRecheck.store (true, relaxed);
    reflectCount[(size_t) grabVerb].store (0, relaxed);
    reflectCount[(size_t) grabDelay].store (0, relaxed);

    // The hub's song map and the note texts are the message thread's (a lock, strings).
    relistenTaken.store (true, std::memory_order_release);
}

void TandelAudioProcessor::takeListeningNotes()
{
    // Message thread: what the audio thread handed over.
    if (relistenTaken.exchange (false, std::memory_order_acquire))
    {
        wipeSongMapOnMessageThread();
        finishNote.clear();
        undoNote.clear();
        listenNote.clear();
    }
    if (wrapNoteReady.exchange (false, std::memory_order_acquire))
    {
        const int span = wrapNoteSpanSec.load (relaxed);
        listenNote = "Heard " + juce::String (span / 60) + ":" + juce::String (span % 60).paddedLeft ('0', 2)
                     + " of the song, played round " + juce::String (wrapNoteWraps.load (relaxed))
                     + " times. That is my listen - if there is more song than that, play it and press Re-listen.";
        tdTrace ("SETTLE-BY-WRAP heard %d:%02d of the song, %d wraps", span / 60, span % 60, wrapNoteWraps.load (relaxed));
    }
}

//==============================================================================
void TandelAudioProcessor::rollDuckKeys (int samplesBefore) noexcept
{
    // In any host the keys roll on audio time: the hub's live half is latched and restarted
    // once 1.5 of the slowest block period has been heard since the last roll, by whichever
    // processor gets there first (the studio's own rolls count too). The period is that of the
    // blocks the host plays, not the most it said it might send: a host that prepares for 8192
    // samples and plays 1024 at a time rolled the keys every 256 ms, so a bass read each kick
    // up to a quarter of a second late and held its duck that long after it.
    auto& hub = tandel::TandelHub::get();
    const double rate = sampleRateHz > 0.0 ? sampleRateHz : 44100.0;
    const auto rolls = hub.duckRolls.load (std::memory_order_acquire);
    if (rolls != duckRollsSeen)
    {
        duckRollsSeen = rolls;
        duckHeardNs = 0;
    }
    duckHeardNs += (std::int64_t) (1.0e9 * samplesBefore / rate);
    const auto period = (std::int64_t) (1.0e9 * (double) juce::jmax (1, samplesBefore) / rate);
    if (hub.rollDucksAfter (duckHeardNs, period, rolls))
    {
        duckRollsSeen = rolls + 1;
        duckHeardNs = 0;
    }
}

//==============================================================================
// Before the chain

void TandelAudioProcessor::listenInput (const float* const* ch, int c, int n, const BlockPlan& plan) noexcept
{
    const int used = juce::jmin (c, 2);
    const double rate = sampleRateHz > 0.0 ? sampleRateHz : 44100.0;
    const double seconds = (double) n / rate;

    // 1. Mono, block sums, the high part, the scope ring and the mono copy.
    double sumSq = 0.0, highSq = 0.0, sum = 0.0;
    float peak = 0.0f;
    const auto scopeAt = scopeWritten.load (relaxed);
    const int copyLength = juce::jmin (n, (int) monoCopy.size());
    // The mean and the copy's start in locals for the block: the scope's stores (atomics) made
    // the compiler take both through memory every sample.
    double monoMean = listen.monoMean;
    float* const copy = monoCopy.data();
    for (int i = 0; i < n; ++i)
    {
        const float l = ch[0][i];
        const float r = used > 1 ? ch[1][i] : l;
        const float mono = used > 1 ? 0.5f * (l + r) : l;
        sumSq += (double) l * l + (used > 1 ? (double) r * r : 0.0);
        peak = juce::jmax (peak, std::abs (l), used > 1 ? std::abs (r) : 0.0f);
        monoMean += ((double) mono - monoMean) * 0.15;
        const double hp = (double) mono - monoMean;
        highSq += hp * hp;
        sum += mono;
        scopeRing[(size_t) ((scopeAt + (std::uint64_t) i) % kScopeSamples)].store (mono, relaxed);
        if (i < copyLength)
            copy[i] = mono;
    }
    listen.monoMean = monoMean;
    scopeWritten.store (scopeAt + (std::uint64_t) n, std::memory_order_release);

    // 2, 3. The noise profile while listening, the speech and tagger feeds: realtime only.
    if (plan.realtime)
    {
        if (! listen.settled)
            noiseProfile.addSamples (monoCopy.data(), copyLength);
        if (speechFeed.load (relaxed))
            whisper.pushAudio (monoCopy.data(), copyLength);
        if (taggerRunning.load (relaxed))
            clap.pushAudio (monoCopy.data(), copyLength);
    }

    // 4, 5. The block's mean square; the input level (about 1 s) for the hub's record.
    const double ms = sumSq / ((double) juce::jmax (1, used) * n);
    const double highMs = highSq / (double) n;
    blockMsIn = ms;
    blockPeakIn = peak;
    listen.inputMs += (ms - listen.inputMs) * juce::jlimit (0.0, 1.0, seconds);
    const float levelDb = listen.inputMs > 1.0e-12 ? (float) (10.0 * std::log10 (listen.inputMs)) : -120.0f;
    inputLevelDb.store (levelDb, relaxed);
    auto& hub = tandel::TandelHub::get();
    if (auto* record = hubRecord.get())
        record->liveLevelDb.store (levelDb, relaxed);

    // 6. The time of the last block.
    const auto nowMs = (std::int64_t) (steadyNowNs() / 1000000);
    lastAudioMs.store (nowMs, relaxed);
    hub.lastAudioMs.store (nowMs, relaxed);

    // The tempo feed: one onset level per 512 input samples, whatever the host's block.
    {
        int i = 0;
        while (i < n)
        {
            const int take = juce::jmin (n - i, tandel::analysis::TempoEstimator::tickHopSamples - onsetFill);
            double part = 0.0;
            for (int k = 0; k < used; ++k)
                for (int j = i; j < i + take; ++j)
                    part += (double) ch[k][j] * ch[k][j];
            onsetSum += part / juce::jmax (1, used);
            onsetFill += take;
            i += take;
            if (onsetFill == tandel::analysis::TempoEstimator::tickHopSamples)
            {
                const auto count = onsetCount.load (relaxed);
                onsetRing[(size_t) (count % kOnsetValues)].store (
                    tandel::analysis::TempoEstimator::onsetLevel (onsetSum / onsetFill), relaxed);
                onsetCount.store (count + 1, std::memory_order_release);
                onsetSum = 0.0;
                onsetFill = 0;
            }
        }
    }

    // 3. Section energy, while the track follows the song's sections; when it stops following,
    //    the energy goes to 0 once (between, the value stays as it was left).
    const bool follows = followsSections.load (relaxed);
    if (! follows && listen.followedSections)
        sectionEnergy.store (0.0f, relaxed);
    listen.followedSections = follows;
    if (follows && levelDb > -119.0f)
    {
        const double w30 = juce::jlimit (0.0, 1.0, (double) n / (30.0 * rate));
        if (! listen.level30Started)
        {
            listen.level30Started = true;
            listen.level30Db = levelDb;
        }
        else
        {
            listen.level30Db += ((double) levelDb - listen.level30Db) * w30;
        }
        const float avg = listen.stats.avgDb();
        const double reference = avg > -119.0f ? (double) avg : listen.level30Db;
        double rel = juce::jlimit (0.0, 1.0, ((double) levelDb - reference) / juce::jmax (1.0f, autoEnergyRangeDb.load (relaxed)));
        const float e = hub.songEnergy.load (relaxed);
        if (e >= 0.0f)
        {
            const double w = juce::jlimit (0.0f, 1.0f, tandel::guard::finiteOr (autoDensityWeight.load (relaxed), 0.0f));
            listen.songEnergyMax = juce::jmax (listen.songEnergyMax, e);
            const double s = listen.songEnergyMax > 0.05f ? juce::jlimit (0.0, 1.0, (double) e / listen.songEnergyMax) : 0.0;
            rel = juce::jlimit (0.0, 1.0, rel * (1.0 - w) + s * w);
        }
        const float cell = hub.sectionValueAt ((double) positionSec.load (relaxed));
        const float energy = cell >= 0.0f ? cell : (float) rel;
        sectionEnergy.store (energy, relaxed);
        listen.sectionEnergyPeak = juce::jmax (listen.sectionEnergyPeak, energy);
        sectionEnergyPeak.store (listen.sectionEnergyPeak, relaxed);
    }

    // 4. The measuring window: always while listening; after, once, for 20 s of sound when the
    //    listen settled without hearing any.
    bool measuring = ! listen.settled;
    if (listen.settled && ! listen.lateMeasured)
    {
        if (! listen.lateMeasuring && listen.stats.loudDb() <= -100.0f && peak > kSoundPeak)
            listen.lateMeasuring = true;
        if (listen.lateMeasuring)
        {
            measuring = true;
            if (peak > kSoundPeak)
                listen.lateSoundSec += seconds;
            if (listen.lateSoundSec >= 20.0)
            {
                listen.lateMeasuring = false;
                listen.lateMeasured = true;
            }
        }
    }

    // 5. Level statistics.
    auto& stats = listen.stats;
    // A clipped accident (a run driven into the converter, flat-topped at full scale) standing
    // well above the part's average loud level is stepped over by the smoothed levels, and so
    // are the loud blocks between its clipped hits while they keep coming: the levels hold, so
    // the run does not stand as the part's loudest level for the whole song (a 2 s run driven
    // 16 dB lifted it 6 dB, and the strip staged the whole part that much lower). The average
    // still counts the run as it sounds, so a part that clips all through, or for long, soon
    // has its clipping at its average and counted as it is.
    const bool clipped = flatTopped (ch, used, n, peak);
    const bool accident = stats.started && stats.loudCount > 0 && ms > kClippedAccidentShare * stats.loudSum / (double) stats.loudCount
                          && clipped;
    const bool over = stats.stepsOver (ms, accident, seconds);
    stats.smooth (over ? stats.slowMs : ms, over ? stats.slowHighMs : highMs, peak, seconds);
    slowLevelDb.store (stats.slowLevelDb(), relaxed);
    peakMaxDb.store (stats.peakMaxDb(), relaxed);
    inputHighShareDb.store (stats.highShareDb(), relaxed);
    if (measuring)
    {
        if (clipped)
            mapClipped.store (true, relaxed);
        loudNow.store (stats.measure (ms, peak), relaxed);
        // The part's own peak, a clipped accident left out (its peak is the converter's full
        // scale): the blocks the levels step over and those its hits still hold. A part that
        // clips as it usually sounds keeps its full-scale peak, as its levels count it.
        stats.takePartPeak (peak, over || stats.accidentHoldSec > 0.0, seconds);
        mapPartPeakDb.store (stats.partPeakMaxDb(), relaxed);
        mapLoudDb.store (stats.loudDb(), relaxed);
        mapAvgDb.store (stats.avgDb(), relaxed);
        mapFloorDb.store (stats.floorDb(), relaxed);
        mapActivePct.store (stats.activePct(), relaxed);
        mapDynDb.store (stats.dynDb(), relaxed);
        mapQuietCount.store (stats.quietCount, relaxed);
    }
    listen.dcOffset += (float) ((sum / n - listen.dcOffset) * tandel::audio::moveForBlock (1.0e-4, n, maxBlock));
    dcOffset.store (listen.dcOffset, relaxed);
}

void TandelAudioProcessor::listenPlayHead (int n, const BlockPlan& plan) noexcept
{
    const double rate = sampleRateHz > 0.0 ? sampleRateHz : 44100.0;
    const float peak = blockPeakIn;
    auto& hub = tandel::TandelHub::get();

    bool hasPosition = false, playing = false;
    double timeSec = 0.0;
    if (auto* head = getPlayHead())
        if (const auto position = head->getPosition())
        {
            hasPosition = true;
            playing = position->getIsPlaying();
            if (const auto bpm = position->getBpm())
                if (std::isfinite (*bpm))
                    hostBpm.store ((float) *bpm, relaxed);
            if (const auto t = position->getTimeInSeconds())
                if (std::isfinite (*t))
                    timeSec = *t;
        }

    // 8. The gain match's input side (the loud rule against the loudest level so far).
    const bool loud = listen.stats.isLoud (blockMsIn);
    if (playing && loud)
        samplesSinceLoud.store (0, relaxed);
    else
        samplesSinceLoud.fetch_add (n, relaxed);
    if (playing)
    {
        listen.loudTimeline.mark (inputSamples, n, loud);
        if (loud)
        {
            listen.inLoudSum += blockMsIn;
            ++listen.inLoudCount;
            inLoudDb.store (tandel::audio::msDb (listen.inLoudSum / (double) listen.inLoudCount), relaxed);
        }
        else
        {
            listen.inQuietSum += blockMsIn;
            ++listen.inQuietCount;
            inQuietDb.store (tandel::audio::msDb (listen.inQuietSum / (double) listen.inQuietCount), relaxed);
        }
        listen.engagedPlaying = ap.engage->load (relaxed) > 0.5f;
    }
    else
    {
        listen.engagedPlaying = false;
    }
    inputSamples += n;

    if (! hasPosition)
    {
        // A host without a transport: the track counts as playing for the hub's sounding flag.
        if (auto* record = hubRecord.get())
            record->playingNow.store (peak > kSoundPeak, relaxed);
        return;
    }

    // 6. Where the song is.
    const float pos = playing ? (float) timeSec : 0.0f;
    positionSec.store (pos, relaxed);
    const int sec = (int) std::trunc (juce::jlimit (-1.0e6, 1.0e6, (double) pos));
    const int lastSec = listen.lastSec;
    if (playing)
    {
        hub.markHeardSecond (pos);
        if (auto* record = hubRecord.get())
            record->playingNow.store (peak > kSoundPeak, relaxed);
        if (lastSec >= 0 && sec < lastSec - 2)
            hub.furthestHeardSec.store (tandel::TandelHub::kFurthestUnset);
        if (peak > kSoundPeak)
            hub.raiseFurthestHeard (pos);
        const double furthest = hub.furthestHeardSec.load();
        if (furthest > -1.0e8 && (double) pos - furthest < 0.25)
            listen.silentSamples = 0;
        if (lastSec > 19 && sec < lastSec - 2)
            listen.wrapCount += 1;
    }

    // 9. The settle rule.
    tandel::settle::Cfg cfg;
    const double songLength = songLengthSec.load (relaxed);
    cfg.songLenSec = std::isfinite (songLength) && songLength > 0.0 ? songLength : 0.0;
    bool covered = listen.coverageMet;
    bool settleNow = tandel::settle::decideSettle (cfg, playing, pos, peak, n, rate, listen.heard.data(), listen.heardCount,
                                                   listen.silentSamples, listen.lastSec, listen.wasPlaying, listen.soundStarted,
                                                   listen.settled, listen.maxHeardSec, listen.minHeardSec, &covered);
    listen.coverageMet = covered;
    if (playing && sec >= 0 && sec < tandel::audio::ListenState::kSongSeconds && listen.heard[(size_t) sec])
        publishHeardSecond (sec);
    coverageMet.store (covered, relaxed);
    soundStarted.store (listen.soundStarted, relaxed);
    lastBlockMs.store (lastAudioMs.load (relaxed), relaxed);

    // 10. Settle by the transport going round.
    if (! settleNow && ! listen.settled && listen.soundStarted && listen.wrapCount >= 2 && listen.minHeardSec >= 0)
    {
        const int span = listen.maxHeardSec + 1 - listen.minHeardSec;
        if (span >= 45 && listen.heardCount >= 45 && listen.heardCount >= 0.9 * span)
        {
            settleNow = true;
            wrapNoteSpanSec.store (span, relaxed);
            wrapNoteWraps.store (listen.wrapCount, relaxed);
            wrapNoteReady.store (true, std::memory_order_release);
        }
    }

    if (playing)
    {
        // 11. Seconds in which this track sounded.
        if (sec >= 0 && sec < tandel::audio::ListenState::kSongSeconds && peak > 0.001f && ! listen.sounded[(size_t) sec])
        {
            listen.sounded[(size_t) sec] = true;
            ++listen.soundedCount;
        }

        // 12. The fingerprint, once per new second of the first twenty.
        if (sec >= 0 && sec <= 19 && (listen.fingerprintSeconds & (1u << sec)) == 0)
        {
            listen.fingerprintSeconds |= 1u << sec;
            listen.fingerprint = tandel::audio::fingerprint::addSecond (listen.fingerprint, sec, peak, monoCopy.data(),
                                                                        juce::jmin (n, (int) monoCopy.size()));
            fingerprint.store (listen.fingerprint, relaxed);
            if (listen.fingerprintSeconds == tandel::audio::fingerprint::kAllSeconds)
                fingerprintComplete.store (true, std::memory_order_release);
        }
    }

    // 13. The listen settles; until then its coverage is published.
    if (settleNow && ! listen.settled)
    {
        listen.settled = true;
        mapSettled.store (true, relaxed);
        settledBySilence.store (true, relaxed);
    }
    if (! listen.settled)
        mapCovSec.store ((float) listen.heardCount, relaxed);
    heardCount.store (listen.heardCount, relaxed);
    soundedCount.store (listen.soundedCount, relaxed);
    minHeardSec.store (listen.minHeardSec, relaxed);
    maxHeardSec.store (listen.maxHeardSec, relaxed);
    wrapCount.store (listen.wrapCount, relaxed);
    juce::ignoreUnused (plan);
}

//==============================================================================
// Inside the chain

void TandelAudioProcessor::listenAfterRider (const float* const*, int, int) noexcept
{
    const float g = levelRider.currentGain();
    const float gDb = g > 0.0f ? juce::jmax (-100.0f, 20.0f * std::log10 (g)) : -100.0f;
    preChainGainDb.store (gDb + fileGainShown.load (relaxed), relaxed);
}

void TandelAudioProcessor::listenStripReadings (const float* const* ch, int c, int n) noexcept
{
    if (c <= 0 || n <= 0)
        return;
    const double rate = sampleRateHz > 0.0 ? sampleRateHz : 44100.0;
    const double seconds = (double) n / rate;
    auto& hub = tandel::TandelHub::get();

    double sumSq = 0.0, ll = 0.0, rr = 0.0, lr = 0.0;
    float peak = 0.0f;
    for (int i = 0; i < n; ++i)
    {
        const float l = ch[0][i], r = c > 1 ? ch[1][i] : l;
        sumSq += (double) l * l + (c > 1 ? (double) r * r : 0.0);
        peak = juce::jmax (peak, std::abs (l), std::abs (r));
        ll += (double) l * l;
        rr += (double) r * r;
        lr += (double) l * r;
    }
    const int used = juce::jmin (c, 2);
    const double ms = sumSq / ((double) used * n);

    // 2. The harmonic key from a lead vocal's level.
    if (instIsLeadVocalStrip.load (relaxed))
    {
        harmonicKeyLevel += (float) (((std::sqrt (ms)) - harmonicKeyLevel) * tandel::audio::moveForBlock (0.05, n, maxBlock));
        tandel::TandelHub::raiseDuck (hub.vocalDuck, harmonicKeyLevel);
    }

    // 3. Strip meters while the show is live or sound-checked.
    const bool check = soundcheckOn.load (relaxed);
    if (check || stageLive.load (relaxed))
    {
        stripRms += (float) ((std::sqrt (ms) - stripRms) * tandel::audio::moveForBlock (0.2, n, maxBlock));
        stripPeak = juce::jmax (peak, stripPeak * (float) std::pow (0.96, (double) n / juce::jmax (1, maxBlock)));
        stripRmsDb.store (tandel::audio::ampDb (juce::jmax (1.0e-6f, stripRms), -100.0f), relaxed);
        stripPeakDb.store (tandel::audio::ampDb (juce::jmax (1.0e-6f, stripPeak), -100.0f), relaxed);
    }

    // 4. The live room probe.
    if (roomMic.load (relaxed) && stageLive.load (relaxed))
    {
        liveRoomProbe.enabled.store (true, relaxed);
        const juce::dsp::AudioBlock<float> block (const_cast<float* const*> (ch), (size_t) c, (size_t) n);
        liveRoomProbe.process (block);
        hub.publishRoomProbe (liveRoomProbe.darkeningDb());
    }

    // 6. Stereo correlation, and the mono latch while measuring.
    if (c >= 2 && ll + rr > 1.0e-9)
    {
        const double r = lr / (std::sqrt (ll * rr) + 1.0e-12);
        const float corr = (float) tandel::audio::glide (stereoCorrelation.load (relaxed), r, 0.05, n, maxBlock);
        stereoCorrelation.store (corr, relaxed);
        if (! listen.settled || listen.lateMeasuring)
        {
            if (corr > 0.7f)
                monoLatch.store (true, relaxed);
            else if (corr < 0.55f)
                monoLatch.store (false, relaxed);
        }
    }

    // The duck keys, at this point of the chain: a bass ducks at the same point of its own chain,
    // so key and ducked signal carry the same delay.
    if (instIsKick.load (relaxed))
    {
        kickKeyHold = tandel::audio::holdPeak (kickKeyHold, peak, seconds);
        tandel::TandelHub::raiseDuck (hub.kickDuck, kickKeyHold);
    }
    if (instIsSnare.load (relaxed))
    {
        secondKeyHold = tandel::audio::holdPeak (secondKeyHold, peak, seconds);
        tandel::TandelHub::raiseDuck (hub.snareDuck, secondKeyHold);
    }

    // Bleed learning against the kick key.
    if (bleedNotKickSnare.load (relaxed))
    {
        const float key = hub.duckValue (hub.kickDuck);
        if (bleedLearner.add (ch, c, n, key, (double) n / juce::jmax (1, maxBlock)))
            bleedCorrelation.store (bleedLearner.correlation, relaxed);
        bleedLevel.store (bleedLearner.level, relaxed);
        bleedBlocks.store (bleedLearner.blocks, relaxed);
    }
}

void TandelAudioProcessor::listenAfterFinishing (const float* const* ch, int c, int n) noexcept
{
    if (c <= 0 || n <= 0)
        return;
    double sumSq = 0.0, highSq = 0.0;
    float peak = 0.0f;
    for (int i = 0; i < n; ++i)
    {
        double mono = 0.0;
        for (int k = 0; k < c; ++k)
        {
            sumSq += (double) ch[k][i] * ch[k][i];
            peak = juce::jmax (peak, std::abs (ch[k][i]));
            mono += ch[k][i];
        }
        mono /= c;
        outMonoMean += (mono - outMonoMean) * 0.15;
        highSq += (mono - outMonoMean) * (mono - outMonoMean);
    }
    const double ms = sumSq / ((double) c * n), highMs = highSq / n;
    const double k = tandel::audio::moveForBlock (0.04, n, maxBlock);
    outSmoothMs += (ms - outSmoothMs) * k;
    outSmoothHighMs += (highMs - outSmoothHighMs) * k;
    outPeakHoldLin = juce::jmax (peak, outPeakHoldLin * (float) std::pow (0.999, (double) n / juce::jmax (1, maxBlock)));
    crestDb.store (tandel::audio::ampDb (outPeakHoldLin) - tandel::audio::msDb (outSmoothMs), relaxed);
    outputHighShareDb.store (tandel::audio::msDb (outSmoothHighMs) - tandel::audio::msDb (outSmoothMs), relaxed);
}

//==============================================================================
// What the host hears

void TandelAudioProcessor::listenOutput (const float* const* ch, int c, int n, const BlockPlan& plan) noexcept
{
    if (c <= 0 || n <= 0)
        return;
    double sumSq = 0.0;
    float peak = 0.0f;
    for (int k = 0; k < c; ++k)
        for (int i = 0; i < n; ++i)
        {
            sumSq += (double) ch[k][i] * ch[k][i];
            peak = juce::jmax (peak, std::abs (ch[k][i]));
        }
    const double ms = sumSq / ((double) c * n);

    // 11. Output meters (a display: per block).
    outRmsDbState = 0.75f * outRmsDbState + 0.25f * (float) (10.0 * std::log10 (juce::jmax (ms, 1.0e-12)));
    outPeakDbState = juce::jmax (outPeakDbState - 0.35f, tandel::audio::ampDb (juce::jmax (peak, 1.0e-6f), -100.0f));
    outRmsDb.store (outRmsDbState, relaxed);
    outPeakDb.store (outPeakDbState, relaxed);

    // 12. The gain match's output side: this output came from the input the reported latency
    //     earlier; its loud flag decides the sum.
    if (! plan.master && listen.engagedPlaying)
    {
        const std::int64_t outStart = inputSamples - n;   // input time of this block's first sample
        const std::int64_t from = outStart + n / 2 - latencyNow.load (relaxed);
        if (listen.loudTimeline.loudAt (from))
        {
            listen.outLoudSum += ms;
            ++listen.outLoudCount;
            outLoudDb.store (tandel::audio::msDb (listen.outLoudSum / (double) listen.outLoudCount), relaxed);
        }
        else
        {
            listen.outQuietSum += ms;
            ++listen.outQuietCount;
            outQuietDb.store (tandel::audio::msDb (listen.outQuietSum / (double) listen.outQuietCount), relaxed);
        }
        gainMatchBlocks.store (listen.inLoudCount + listen.inQuietCount, relaxed);
        gainMatchReady.store (listen.inLoudCount >= 40 && listen.inQuietCount >= 40 && listen.outLoudCount >= 40
                                  && listen.outQuietCount >= 40,
                              std::memory_order_release);
    }
}

//==============================================================================
// The heard map as other threads see it (memory by ear reads it on the message thread)

void TandelAudioProcessor::publishHeardSecond (int second) noexcept
{
    auto& word = heardBits[(size_t) (second / 32)];
    const std::uint32_t bit = 1u << (second % 32);
    if ((word.load (std::memory_order_relaxed) & bit) == 0)
        word.fetch_or (bit, std::memory_order_relaxed);
}

void TandelAudioProcessor::clearHeardBits() noexcept
{
    for (auto& word : heardBits)
        word.store (0, std::memory_order_relaxed);
}
