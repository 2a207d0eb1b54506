// What the studio's renders and panels ask of a processor: the delay a bounce skips, every tail
// and detector cleared before an offline render, the decided pan put on the pan dial during
// the studio's self-audit, and a copy of the decided EQ bands.
//
// Holds `renderDelaySamples`, `resetTailsForRender`, `auditReflectPanNow` and `decidedEqBands`.
// `resetTailsForRender` writes the engines' and the audio path's time state without locks: only
// while no block runs (after prepare, before a render). The others run on the message thread.

#include "processor/PluginProcessor.h"

#include "dsp/SampleGuard.h"
#include "dsp/SpinHold.h"

int TandelAudioProcessor::renderDelaySamples() const noexcept
{
    // Every path is padded to the one reported latency, so a bounce skips exactly that.
    return latencyNow.load (std::memory_order_relaxed);
}

void TandelAudioProcessor::resetTailsForRender()
{
    // Sends, compressors, equalisers, followers.
    sends.reset();
    comp.reset();
    catchComp.reset();
    parallelComp.reset();
    eqDecided.reset();
    eqCorrective.reset();
    dynamicEq.reset();
    deEsser.reset();
    resonanceTamer.reset();
    breathTamer.reset();
    duck.reset();
    bleedDuckKick.reset();
    bleedDuckSnare.reset();
    harmonicDuck.reset();
    doubler.reset();
    bassEnhancer.reset();
    liveBleedGate.reset();
    liveLevelWindow.reset();
    dynHighDuck.reset();
    midSide.reset();
    autoPan.reset();
    // Saturation and its parallel copy, the rider, the panner, the clean-up, pitch.
    sat.reset();
    parallelSaturation.reset();
    levelRider.reset();
    panner.reset();
    vocalCleanup.resetFollowers();
    pitchEngine.reset();
    // The master's stages, the feedback killer, the air lift, output safety.
    masterGlue.reset();
    multiband.reset();
    mastering.reset();
    restoreLearnedMakeup();   // a render of a song heard whole starts on that listen's make-up
    feedbackKiller.reset();   // taken at its next block, before anything is heard
    liveAirLift.reset();
    safetyLimiter.reset();
    safetyOutMs = 0.0;
    // The processor's own stages and delays: the pad, the guests' stand-ins, the twins.
    loFi.reset();
    delayThrow.reset();
    gentleGateStage.reset();
    cleanFadeStage.reset();
    transientStage.reset();
    pad.clear();
    inputPad.clear();
    safetyBypass.clear();
    for (auto& lane : lanes)
        lane.standIn.clear();
    // The keys and the bleed learner, the input level's smoothing (it starts again at the
    // first sounding block).
    kickKeyHold = secondKeyHold = harmonicKeyLevel = 0.0f;
    bleedLearner.restart();
    listen.stats.started = false;
    listen.stats.slowMs = listen.stats.slowHighMs = 0.0;
    listen.stats.peakMax = listen.stats.peakHold = 0.0f;
}

bool TandelAudioProcessor::auditReflectPanNow()
{
    auto* trim = parameters.getParameter ("trimPan");
    if (trim == nullptr || realHand[grabPan].load() || held[grabPan].load() || paramValue ("autoPan") <= 0.5f)
        return false;
    const float decided = tandel::guard::finiteOr (panValue.load(), 0.0f);
    const float target = juce::jlimit (-1.0f, 1.0f, tandel::guard::finiteOr (sideWidthPct.load(), 100.0f) / 100.0f * decided) * 100.0f;
    if (std::abs (paramValue ("trimPan") - target) <= 1.0f)
        return false;
    // The tick's own knob writer: the move is the processor's, not the hand's, and stamps no
    // undo step.
    {
        const TickGuard guard (inTick);
        setKnob ("trimPan", target);
    }
    lastReflectedPanValue = trim->getValue();
    lastReflectedPan = decided;
    return true;
}

std::vector<tandel::rules::EqBand> TandelAudioProcessor::decidedEqBands() const
{
    const tandel::SpinHold lock (decisionLock);
    return shownEq;
}
