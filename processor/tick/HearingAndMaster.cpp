// What the tick hears and how the master decides: the analysis of the collected audio with
// the gate that ends a silent, click or stopped settled track's tick, the master's phases
// (glue and tone, colour and stereo, loudness, limiter and seat) after which the master's tick
// ends, and the instrument resolution.
// Phases 28-30. Writes: nothing yet but the two early exits.

#include "processor/PluginProcessor.h"

#include "rules/TickRules.h"

using tandel::tick::Flow;
using tandel::tick::Phase;

tandel::tick::Rows TandelAudioProcessor::hearingAndMasterPhases()
{
    using P = TandelAudioProcessor;
    static const Phase rows[] = {
        { 28, 0, "analysis of the collected audio", &P::analyseCollectedAudio, "HearingAndMaster" },
        { 29, 0, "master: glue and tone, colour and stereo, loudness and seat", &P::runMasterPhases, "HearingAndMaster" },
        { 30, 0, "instrument resolution", &P::resolveInstrumentPhase, "HearingAndMaster" },
    };
    return { rows, std::size (rows) };
}

void TandelAudioProcessor::forgetHearingAndMasterLatches()
{
    seatOn = false;
}

Flow TandelAudioProcessor::analyseCollectedAudio()
{
    tandel::rules::AnalysisGate gate;
    gate.rmsDb = stripRmsDb.load();
    gate.click = seamIsClick();
    gate.settled = seamTrackSettled();
    gate.firstSettledPassed = seamFirstSettledPassed();
    gate.freshAudioSamples = seamFreshAudioSamples();
    gate.sampleRateHz = sampleRateHz;
    if (tandel::rules::tickEndsAfterAnalysis (gate))
        return Flow::endTick;
    return Flow::next;
}

Flow TandelAudioProcessor::runMasterPhases()
{
    if (! isMasterMode())
        return Flow::next;
    decideMasterGlueAndTone();
    decideMasterColourAndStereo();
    decideMasterLoudnessAndSeat();
    return Flow::endTick;
}

void TandelAudioProcessor::decideMasterGlueAndTone() {}
void TandelAudioProcessor::decideMasterColourAndStereo() {}
void TandelAudioProcessor::decideMasterLoudnessAndSeat() {}

Flow TandelAudioProcessor::resolveInstrumentPhase() { return Flow::next; }
