// The end of the tick and what stands beside it: the master's reference match poll, the loop
// track's short path (its tick ends there), multiband squeeze and dynamic EQ, balance trim and
// bass enhance, pitch correction, and the end-of-tick duties (memory by ear, extra jobs, key
// and scale, the speech-rate worker, the why-quiet hand-off). The trims' snapshot is the
// frame's, taken on every way out of a tick (TickFrame.cpp).
// Phases 27 (second step), 32 (first step), 41 (second step), 42. Writes: nothing yet but the
// loop exit.

#include "processor/PluginProcessor.h"

using tandel::tick::Flow;
using tandel::tick::Phase;

tandel::tick::Rows TandelAudioProcessor::endOfTickPhases()
{
    using P = TandelAudioProcessor;
    static const Phase rows[] = {
        { 27, 1, "master: reference match poll", &P::pollMatchTargetPhase, "EndOfTick" },
        { 32, 0, "loop track path", &P::takeLoopTrackPath, "EndOfTick" },
        { 41, 1, "multiband and dynamic EQ, balance trim and bass enhance, pitch correction",
          &P::decideBandsBalanceAndPitch, "EndOfTick" },
        { 42, 0, "end-of-tick duties", &P::finishTick, "EndOfTick" },
    };
    return { rows, std::size (rows) };
}

void TandelAudioProcessor::forgetEndOfTickLatches() {}

Flow TandelAudioProcessor::pollMatchTargetPhase() { return Flow::next; }

Flow TandelAudioProcessor::takeLoopTrackPath()
{
    // Only the instrument text "loop" itself: "loops" takes the normal path.
    if (currentInstrument() != "loop")
        return Flow::next;
    loopTrackPath();
    return Flow::endTick;
}

void TandelAudioProcessor::loopTrackPath() {}

Flow TandelAudioProcessor::decideBandsBalanceAndPitch() { return Flow::next; }
Flow TandelAudioProcessor::finishTick() { return Flow::next; }
