// What the decision tick needs of the real-time path (rings, meters, the song map, the
// hosted-job poll, the listening restart) before that path is built: each need is one member
// here, read from or counted into `tickSeams`, and becomes the real member when it lands.

#include "processor/PluginProcessor.h"

bool TandelAudioProcessor::seamTrackSettled() const { return tickSeams.settled; }
bool TandelAudioProcessor::seamFirstSettledPassed() const { return tickSeams.firstSettledPassed; }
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
