// What the decision tick needs of the real-time path (rings, meters, the song map, the
// hosted-job poll, the listening restart) before that path is built: each need is one member
// here, read from or counted into `tickSeams`, and becomes the real member when it lands.

#include "processor/PluginProcessor.h"

bool TandelAudioProcessor::seamTrackSettled() const { return tickSeams.settled || mapSettled.load(); }
bool TandelAudioProcessor::seamFirstSettledPassed() const { return tickSeams.firstSettledPassed || firstSettledDone; }
double TandelAudioProcessor::seamFreshAudioSamples() const { return tickSeams.freshAudioSamples; }
bool TandelAudioProcessor::seamIsClick() const { return currentInstrument() == "click"; }
bool TandelAudioProcessor::seamBassFlag() const { return tickSeams.bassFlag; }
void TandelAudioProcessor::seamRequestFreshListen() { ++tickSeams.freshListenRequests; }
void TandelAudioProcessor::seamRequestGainMatchReset() { ++tickSeams.gainMatchResets; }
void TandelAudioProcessor::seamArmSeatFollow() { ++tickSeams.seatFollowArms; }
void TandelAudioProcessor::seamPollHostedJobs()
{
    ++tickSeams.hostedJobPolls;
    pollMyPlugins();
}
bool TandelAudioProcessor::seamCoverageMet() const { return tickSeams.coverageMet; }
std::int64_t TandelAudioProcessor::seamLastBlockMs() const { return tickSeams.lastBlockMs; }
int TandelAudioProcessor::seamHeardSeconds() const { return tickSeams.heardSeconds; }
bool TandelAudioProcessor::seamSoundedOnce() const { return tickSeams.soundedOnce; }
int TandelAudioProcessor::seamSoundedSeconds() const { return tickSeams.soundedSeconds; }
double TandelAudioProcessor::seamMapLoudDb() const { return tickSeams.mapLoudDb; }
double TandelAudioProcessor::seamMapPeakDb() const { return tickSeams.mapPeakDb; }
