// What the decision tick needs of the real-time path (rings, meters, the song map, the
// hosted-job poll, the listening restart) before that path is built: each need is one member
// here, read from or counted into `tickSeams`, and becomes the real member when it lands.

#include "processor/PluginProcessor.h"

#include "rules/TickRules.h"

#include <algorithm>

bool TandelAudioProcessor::seamTrackSettled() const { return tickSeams.settled || mapSettled.load(); }
bool TandelAudioProcessor::seamFirstSettledPassed() const { return tickSeams.firstSettledPassed || firstSettledDone; }
double TandelAudioProcessor::seamFreshAudioSamples() const { return tickSeams.freshAudioSamples; }
bool TandelAudioProcessor::seamIsClick() const { return currentInstrument() == "click"; }
bool TandelAudioProcessor::seamBassFlag() const { return tickSeams.bassFlag || instIsBassLike.load(); }
void TandelAudioProcessor::seamRequestFreshListen()
{
    ++tickSeams.freshListenRequests;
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
// The block listening's readings; a stand-in a test set (moved off its first value) is read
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

double TandelAudioProcessor::seamMapAvgDb() const { return tickSeams.mapAvgDb; }
double TandelAudioProcessor::seamSlowLevelDb() const { return tickSeams.slowLevelDb; }
bool TandelAudioProcessor::seamLoudNow() const { return tickSeams.loudNow; }
double TandelAudioProcessor::seamMapCoverSeconds() const { return tickSeams.coverSeconds; }
bool TandelAudioProcessor::seamGainReady() const
{
    // The readiness the finishing phases count with: the gain phase's warm-up or a settled map,
    // and a loudness the map has measured.
    return tickSeams.gainReady
           || tandel::rules::gainStagingReady (warmupTicks, seamTrackSettled(), seamMapLoudDb(), seamSoundedOnce());
}
double TandelAudioProcessor::seamHostBpm() const { return tickSeams.hostBpm; }

bool TandelAudioProcessor::seamCopyNewestSamples (float* dest, int count) const
{
    const auto& ring = tickSeams.scope;
    if (count <= 0 || ring.size() < (size_t) count)
        return false;
    std::copy (ring.end() - count, ring.end(), dest);
    return true;
}

void TandelAudioProcessor::seamTakeOnsets (tandel::analysis::TempoEstimator& estimator)
{
    for (const float level : tickSeams.onsets)
        estimator.push (level);
    tickSeams.onsets.clear();
}
bool TandelAudioProcessor::seamMatchActive() const { return match.on; }

// The end of the tick. The master's mid and side energies and the speech feed belong to the
// real-time path; memory by ear and the why-quiet answer to later work (each a do-nothing form
// here until it lands).
double TandelAudioProcessor::seamMatchMidEnergy() const { return tickSeams.matchMidEnergy; }
double TandelAudioProcessor::seamMatchSideEnergy() const { return tickSeams.matchSideEnergy; }
void TandelAudioProcessor::seamSetSpeechFeed (bool feed) { tickSeams.speechFeed = feed; }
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
/** Memory by ear: recall, remember, recall coverage, remember coverage (not built yet). */
void TandelAudioProcessor::seamMemoryByEar() { tickSeams.byEarCalls += 4; }
/** Why a knob makes no audible difference here: "" (it acts) until the explanation lands. */
juce::String TandelAudioProcessor::seamWhyQuiet (const juce::String& paramId) const
{
    return tickSeams.whyQuiet ? tickSeams.whyQuiet (paramId) : juce::String();
}

// The live and gain phases' needs of the real-time path (block listening): the soundcheck's
// sums and their reset, the room microphone and room-track switches, the bleed learner, the
// output's crest and top, the stereo correlation, the section-energy settings, whether audio
// has been processed. (The staged gain reaches the audio path through the gain readouts'
// phase, which publishes `fileGainShown` and `faderShown`.)
double TandelAudioProcessor::seamSoundcheckSumSq() const { return liveGainSeams.soundcheckSumSq; }
double TandelAudioProcessor::seamSoundcheckCount() const { return liveGainSeams.soundcheckCount; }
int TandelAudioProcessor::seamRaiseSoundcheckReset()
{
    // Stands for the audio thread taking the reset at once.
    liveGainSeams.soundcheckSumSq = liveGainSeams.soundcheckCount = 0.0;
    return ++liveGainSeams.soundcheckResetGen;
}
int TandelAudioProcessor::seamSoundcheckResetAck() const { return liveGainSeams.soundcheckResetGen; }
void TandelAudioProcessor::seamSetRoomMic (bool on) { liveGainSeams.roomMic = on; }
void TandelAudioProcessor::seamSetRoomTrackAmount (float amount) { liveGainSeams.roomTrackAmount = amount; }
float TandelAudioProcessor::seamBleedLevel() const { return liveGainSeams.bleedLevel; }
float TandelAudioProcessor::seamBleedCorrelation() const { return liveGainSeams.bleedCorrelation; }
std::int64_t TandelAudioProcessor::seamBleedBlocks() const { return liveGainSeams.bleedBlocks; }
float TandelAudioProcessor::seamOutputCrestDb() const { return liveGainSeams.crestDb; }
float TandelAudioProcessor::seamInputHighShareDb() const { return liveGainSeams.inputHighShareDb; }
float TandelAudioProcessor::seamOutputHighShareDb() const { return liveGainSeams.outputHighShareDb; }
float TandelAudioProcessor::seamStereoCorrelation() const { return liveGainSeams.stereoCorrelation; }
bool TandelAudioProcessor::seamProcessedAudio() const { return liveGainSeams.processedAudio || tickSeams.freshAudioSamples > 0.0; }
void TandelAudioProcessor::seamSetAutomation (float energyRangeDb, float densityWeight)
{
    liveGainSeams.energyRangeDb = energyRangeDb;
    liveGainSeams.densityWeight = densityWeight;
}
