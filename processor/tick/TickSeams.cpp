// What the decision tick asks of the real-time path (rings, meters, the song map, the hosted-job
// poll, the listening restart) in one place. Every need reads the real member; a test seam in
// `tickSeams` that a test has moved off its default is read in its place, and the requests are
// counted there for tests.

#include "processor/PluginProcessor.h"

#include "rules/CompressionRules.h"
#include "rules/TickRules.h"

#include <algorithm>
#include <limits>

bool TandelAudioProcessor::seamTrackSettled() const { return tickSeams.settled || mapSettled.load(); }
bool TandelAudioProcessor::seamFirstSettledPassed() const { return tickSeams.firstSettledPassed || firstSettledDone; }
// The fresh-audio count: samples since the block listening last heard the track loud while the
// transport played (a stopped transport counts on). A host that gives no transport at all (no
// block with a play position since the listen began) counts as playing, as it does for the hub's
// sounding flag: its blocks never age the count.
double TandelAudioProcessor::seamFreshAudioSamples() const
{
    if (tickSeams.freshAudioSamples > 0.0)
        return tickSeams.freshAudioSamples;
    return lastBlockMs.load (std::memory_order_relaxed) != 0 ? (double) samplesSinceLoud.load (std::memory_order_relaxed) : 0.0;
}
bool TandelAudioProcessor::seamIsClick() const { return currentInstrument() == "click"; }
bool TandelAudioProcessor::seamBassFlag() const { return tickSeams.bassFlag || instIsBassLike.load(); }
void TandelAudioProcessor::seamRequestFreshListen()
{
    ++tickSeams.freshListenRequests;
    loudSpectrum.clear();
    relistenRequest.store (true, std::memory_order_release);
}
void TandelAudioProcessor::seamRequestGainMatchReset()
{
    ++tickSeams.gainMatchResets;
    gainMatchResetGen.fetch_add (1, std::memory_order_release);
}
void TandelAudioProcessor::seamArmSeatFollow() { ++tickSeams.seatFollowArms; }
void TandelAudioProcessor::seamPollHostedJobs()
{
    ++tickSeams.hostedJobPolls;
    pollMyPlugins();
}
// The block listening's readings; a test seam a test set (moved off its first value) is read
// in their place.
namespace
{
template <typename T>
T standInOr (T standIn, T untouched, T real) noexcept
{
    return standIn != untouched ? standIn : real;
}
} // namespace

bool TandelAudioProcessor::seamCoverageMet() const { return tickSeams.coverageMet || coverageMet.load(); }
std::int64_t TandelAudioProcessor::seamLastBlockMs() const { return standInOr<std::int64_t> (tickSeams.lastBlockMs, 0, lastBlockMs.load()); }
int TandelAudioProcessor::seamHeardSeconds() const { return standInOr (tickSeams.heardSeconds, 0, heardCount.load()); }
bool TandelAudioProcessor::seamSoundedOnce() const { return tickSeams.soundedOnce || soundStarted.load(); }
int TandelAudioProcessor::seamSoundedSeconds() const { return standInOr (tickSeams.soundedSeconds, 0, soundedCount.load()); }
double TandelAudioProcessor::seamMapLoudDb() const { return standInOr (tickSeams.mapLoudDb, -120.0, (double) mapLoudDb.load()); }
double TandelAudioProcessor::seamMapPeakDb() const { return standInOr (tickSeams.mapPeakDb, -120.0, (double) peakMaxDb.load()); }
// The part's own peak (a clipped accident the map's levels step over left out); a test's stand-in
// peak stands for both.
double TandelAudioProcessor::seamMapPartPeakDb() const { return standInOr (tickSeams.mapPeakDb, -120.0, (double) mapPartPeakDb.load()); }

double TandelAudioProcessor::seamMapAvgDb() const { return mapAvgDb.load(); }
double TandelAudioProcessor::seamSlowLevelDb() const { return slowLevelDb.load(); }
bool TandelAudioProcessor::seamLoudNow() const { return loudNow.load(); }
double TandelAudioProcessor::seamMapCoverSeconds() const { return mapCovSec.load(); }
bool TandelAudioProcessor::seamGainReady() const
{
    // The readiness the finishing phases count with: the gain phase's warm-up or a settled map,
    // and a loudness the map has measured.
    return tandel::rules::gainStagingReady (warmupTicks, seamTrackSettled(), seamMapLoudDb(), seamSoundedOnce());
}
double TandelAudioProcessor::seamHostBpm() const { return hostBpm.load(); }

bool TandelAudioProcessor::seamCopyNewestSamples (float* dest, int count) const
{
    // The scope ring after its release-published count: fewer than `count` heard is no frame.
    return count > 0 && count <= kScopeSamples && copyScope (dest, count) == count;
}

void TandelAudioProcessor::seamTakeOnsets (tandel::analysis::TempoEstimator& estimator)
{
    // The values written since the last take, oldest first; what the ring overwrote meanwhile
    // is gone (more than 512 hops between two ticks). A prepare restarts the count.
    const auto count = onsetCount.load (std::memory_order_acquire);
    if (count < onsetsTaken)
        onsetsTaken = 0;
    const auto from = std::max (onsetsTaken, count > (std::uint64_t) kOnsetValues ? count - (std::uint64_t) kOnsetValues : 0);
    for (auto i = from; i < count; ++i)
        estimator.push (onsetRing[(size_t) (i % (std::uint64_t) kOnsetValues)].load (std::memory_order_relaxed));
    onsetsTaken = count;
}
bool TandelAudioProcessor::seamMatchActive() const { return match.on; }

// The end of the tick. The master's mid and side energies are the Master Bus chain's, the
// speech feed a switch the block listening reads; memory by ear and the why-quiet answer are
// the processor's own (EarMemory, WhyQuiet).
double TandelAudioProcessor::seamMatchMidEnergy() const { return matchMidEnergy.load (std::memory_order_relaxed); }
double TandelAudioProcessor::seamMatchSideEnergy() const { return matchSideEnergy.load (std::memory_order_relaxed); }
void TandelAudioProcessor::seamSetSpeechFeed (bool feed) { speechFeed.store (feed, std::memory_order_relaxed); }
float TandelAudioProcessor::seamKeyConfidence() const
{
    return tickSeams.keyConfidence >= 0.0f ? tickSeams.keyConfidence : tandel::TandelHub::get().keyConfidence.load();
}
bool TandelAudioProcessor::seamSpeechWorkerAvailable() const
{
    return tickSeams.speechWorkerAvailable < 0 ? whisper.available() : tickSeams.speechWorkerAvailable > 0;
}
void TandelAudioProcessor::seamStartSpeechWorker (const juce::String& modelPath, double sampleRate)
{
    ++tickSeams.speechWorkerStarts;
    if (! tickSeams.speechWorkerDryRun)
        whisper.start (modelPath, sampleRate);
}
/** Memory by ear: recall, remember, recall coverage, remember coverage. */
void TandelAudioProcessor::seamMemoryByEar()
{
    tickSeams.byEarCalls += 4;
    tryRecallByEar();
    rememberByEar();
    recallCoverage();
    rememberCoverage();
}
/** Why a knob makes no audible difference here (a test may stand in for the answer). */
juce::String TandelAudioProcessor::seamWhyQuiet (const juce::String& paramId) const
{
    return tickSeams.whyQuiet ? tickSeams.whyQuiet (paramId) : whyQuiet (paramId);
}

// The live and gain phases' needs of the real-time path (block listening): the soundcheck's
// sums and their reset, the room microphone and room-track switches, the bleed learner, the
// output's crest and top, the stereo correlation, the section-energy settings, whether audio
// has been processed.
double TandelAudioProcessor::seamSoundcheckSumSq() const { return soundcheckSumSq.load (std::memory_order_relaxed); }
double TandelAudioProcessor::seamSoundcheckCount() const { return soundcheckCount.load (std::memory_order_relaxed); }
int TandelAudioProcessor::seamRaiseSoundcheckReset()
{
    // The audio thread zeroes the sums at its next block and then acknowledges the generation.
    return soundcheckResetGen.fetch_add (1, std::memory_order_release) + 1;
}
int TandelAudioProcessor::seamSoundcheckResetAck() const { return soundcheckResetAck.load (std::memory_order_acquire); }
void TandelAudioProcessor::seamSetRoomMic (bool on) { roomMic.store (on, std::memory_order_relaxed); }
void TandelAudioProcessor::seamSetRoomTrackAmount (float amount) { roomTrackAmount.store (amount, std::memory_order_relaxed); }
float TandelAudioProcessor::seamBleedLevel() const { return bleedLevel.load (std::memory_order_relaxed); }
float TandelAudioProcessor::seamBleedCorrelation() const { return bleedCorrelation.load (std::memory_order_relaxed); }
std::int64_t TandelAudioProcessor::seamBleedBlocks() const { return bleedBlocks.load (std::memory_order_relaxed); }
float TandelAudioProcessor::seamOutputCrestDb() const { return crestDb.load (std::memory_order_relaxed); }
float TandelAudioProcessor::seamInputHighShareDb() const { return inputHighShareDb.load (std::memory_order_relaxed); }
float TandelAudioProcessor::seamOutputHighShareDb() const { return outputHighShareDb.load (std::memory_order_relaxed); }
float TandelAudioProcessor::seamStereoCorrelation() const { return stereoCorrelation.load (std::memory_order_relaxed); }
bool TandelAudioProcessor::seamProcessedAudio() const
{
    return lastAudioMs.load (std::memory_order_relaxed) != 0 || tickSeams.freshAudioSamples > 0.0;
}
void TandelAudioProcessor::seamSetAutomation (float energyRangeDb, float densityWeight)
{
    autoEnergyRangeDb.store (energyRangeDb, std::memory_order_relaxed);
    autoDensityWeight.store (densityWeight, std::memory_order_relaxed);
}

// What the tone and dynamics phases read of the gain staging (phase 35), the following and the
// auto-correction (phases 32, 33), the song automation (phase 34), the send phase (41, the
// previous tick's depth) and the block listening.
const tandel::rules::GainDecision& TandelAudioProcessor::seamGainDecision() const { return gainDecision; }
double TandelAudioProcessor::seamLoudnessCorrectionDb() const { return mapCorr; }
double TandelAudioProcessor::seamStagedTrimDb() const { return mapHeldBal.load(); }
double TandelAudioProcessor::seamRideOffsetDb() const { return rideOffsetDb; }
double TandelAudioProcessor::seamVocalAmountDb() const { return vocalAmountDb; }
double TandelAudioProcessor::seamTopScale() const { return topScale; }
double TandelAudioProcessor::seamDepthAmount() const { return depthAmount.load(); }
bool TandelAudioProcessor::seamBroadcastWarmth (double& warmth) const
{
    if (! following)
        return false;
    warmth = tandel::TandelHub::get().broadcastMacros.macWarmth.load();
    return true;
}
double TandelAudioProcessor::seamMapDynDb() const { return mapDynDb.load (std::memory_order_relaxed); }
bool TandelAudioProcessor::seamGainMatch (GainMatchReading& reading) const
{
    // The audio thread writes -200 after a reset; the readings count only once enough loud and
    // quiet blocks are in (the flag is written after them).
    if (! gainMatchReady.load (std::memory_order_acquire))
        return false;
    reading.inLoudDb = inLoudDb.load (std::memory_order_relaxed);
    reading.inQuietDb = inQuietDb.load (std::memory_order_relaxed);
    reading.outLoudDb = outLoudDb.load (std::memory_order_relaxed);
    reading.outQuietDb = outQuietDb.load (std::memory_order_relaxed);
    for (const double db : { reading.inLoudDb, reading.inQuietDb, reading.outLoudDb, reading.outQuietDb })
        if (! (db > -199.0))
            return false;
    return true;
}

// The channel stages and the space (ChannelAndSpace.cpp): the song map's quiet-block count
// (block listening), following the broadcasting strip (phase 32), the gentle gate the gain
// staging armed (phase 35), the role (phase 37), the calm scales of a live stage (phase 31).
int TandelAudioProcessor::seamQuietCount() const { return (int) std::min<std::int64_t> (mapQuietCount.load (std::memory_order_relaxed), 1 << 30); }
bool TandelAudioProcessor::seamFollowingLeader() const { return following; }
bool TandelAudioProcessor::seamGentleGateArmed() const { return gentleGateArmed; }
std::string TandelAudioProcessor::seamDecidedRole() const { return decidedRole; }
double TandelAudioProcessor::seamLiveRiderScale() const { return calmRiderScale.load(); }
double TandelAudioProcessor::seamLiveDuckScale() const { return calmDuckScale.load(); }
tandel::Features TandelAudioProcessor::seamInputLevels() const
{
    // The tick's meter is one moment of the strip's output, after the very stages decided from
    // it: a decision read there follows the strip's own compression down, and the noise floor
    // in a song's silent tail.
    const double loud = seamMapLoudDb();
    return tandel::rules::compressionLevels (features, loud > -100.0, loud, seamMapPeakDb());
}

double TandelAudioProcessor::seamWorkingLevelDb() const
{
    // The loudest level the song map heard at the strip's input, never the strip's own meter:
    // the stages that follow this level sit in the strip, so a level read behind them follows
    // their own reduction down and, in a song's silent tail, the noise floor.
    const double heard = seamMapLoudDb();
    if (! (heard > -100.0))
        return std::numeric_limits<double>::quiet_NaN();
    return heard + (double) fileGainShown.load();
}
