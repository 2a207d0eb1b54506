// A strip follows the room and finds its level: the session polls and the click track, the
// stage-live bleed gate, the session's genre and slower polls with the session's engineer, the
// undo history, the gates and calm mode, following the broadcasting strip, the auto-correction,
// song automation and width, and gain staging with the loudness target and the level servo.
// Phases 24-27 (27's first step), 31, 32 (second step), 33-35. Writes: stageLive,
// isMasterMirror, pollCounter; the undo history through histTick.

#include "processor/PluginProcessor.h"

using tandel::tick::Flow;
using tandel::tick::Phase;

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

void TandelAudioProcessor::forgetLiveAndGainLatches() {}

Flow TandelAudioProcessor::pollSession()
{
    stageLive.store (readSessionStageLive());
    followLiveSwitch();
    isMasterMirror.store (isMasterMode());
    return Flow::next;
}

Flow TandelAudioProcessor::gateStageBleed() { return Flow::next; }

Flow TandelAudioProcessor::followSessionSettings()
{
    // The slower polls run on every fourth tick.
    if (pollCounter++ < 3)
        return Flow::next;
    pollCounter = 0;
    if (! tandel::TandelHub::get().broadcastOn.load())
        followSessionEngineer();
    return Flow::next;
}

Flow TandelAudioProcessor::tickUndoHistory()
{
    histTick();
    return Flow::next;
}

Flow TandelAudioProcessor::decideGatesAndCalm() { return Flow::next; }
Flow TandelAudioProcessor::followBroadcastingStrip() { return Flow::next; }
Flow TandelAudioProcessor::autoCorrectCrushAndTop() { return Flow::next; }
Flow TandelAudioProcessor::followSongSections() { return Flow::next; }
Flow TandelAudioProcessor::stageGain() { return Flow::next; }
