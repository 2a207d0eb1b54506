#pragma once

#include "processor/PluginProcessor.h"

/** Decided strips for the processor's tests and benchmarks, standing in for what the decision
    tick would hand the engines: a typical strip, a full vocal strip, and every engine of the
    Channel Strip at once. Header-only (only the suites that link the processor include it).
    Call on the message thread, before or after prepare. */
namespace qvtest::strips
{

/** Two EQs, three compressors, saturation, sends, the safety limiter (always there). */
inline void typical (TandelAudioProcessor& p)
{
    using tandel::rules::EqBand;
    EqBand hpf;
    hpf.kind = "hpf";
    hpf.freqHz = 80.0;
    hpf.slopeDbOct = 12.0;
    EqBand mud;
    mud.kind = "cut";
    mud.freqHz = 350.0;
    mud.gainDb = -3.0;
    mud.q = 1.4;
    EqBand air;
    air.kind = "air";
    air.freqHz = 10000.0;
    air.gainDb = 2.0;
    p.eqDecided.setDecision ({ hpf, mud, air });
    EqBand ring;
    ring.kind = "cut";
    ring.freqHz = 2500.0;
    ring.gainDb = -2.0;
    ring.q = 4.0;
    p.eqCorrective.setDecision ({ ring });

    tandel::rules::CompDecision main;
    main.active = true;
    main.ratio = 3.0;
    main.thresholdDb = -24.0;
    main.attackMs = 10.0;
    main.releaseMs = 120.0;
    main.kneeDb = 6.0;
    p.comp.setDecision (main);
    auto catcher = main;
    catcher.ratio = 6.0;
    catcher.thresholdDb = -10.0;
    catcher.attackMs = 1.0;
    catcher.releaseMs = 60.0;
    p.catchComp.setDecision (catcher);
    auto crush = main;
    crush.ratio = 8.0;
    crush.thresholdDb = -30.0;
    crush.mixPct = 25.0;
    p.parallelComp.setDecision (crush);

    p.sat.console.store (true);
    p.sat.drive.store (0.6f);
    p.sat.enabled.store (true);
    p.satWanted.store (true);

    tandel::rules::SendDecision sends;
    sends.reverbOn = true;
    sends.reverbSendDb = -18.0;
    sends.reverbType = "plate";
    sends.delayOn = true;
    sends.delaySendDb = -24.0;
    sends.delayMs = 250.0;
    p.sends.setDecision (sends);
}

/** The typical strip and every stage a lead vocal runs: de-esser, pitch correction (PSOLA),
    level rider, clean-up, de-hum, breath control, doubler, width, gentle gate. */
inline void fullVocal (TandelAudioProcessor& p)
{
    typical (p);
    tandel::rules::DeEssDecision deEss;
    deEss.active = true;
    deEss.frequencyHz = 6500.0;
    p.deEsser.setDecision (deEss);

    p.pitchEngine.enabled.store (true);
    p.pitchEngine.setMode (false, 20.0f, 20.0f);
    p.pitchRunning.store (true);
    p.levelRider.enabled.store (true);
    p.levelRider.targetDb.store (-18.0f);

    p.vocalCleanup.setParams (12.0f, 1.5f, 300.0f, 2.0f, 1.0f, -18.0f, -1.0f, 80.0f, 0.5f);
    p.vocalCleanup.declipOn.store (true);
    p.vocalCleanup.deplosiveOn.store (true);
    p.cleanupWanted.store (true);
    p.deHum.enabled.store (true);
    p.deHum.amount.store (0.7f);

    p.breathTamer.enabled.store (true);
    p.breathTamer.floorDb.store (-70.0f);
    p.breathTamer.voiceDb.store (-20.0f);
    p.doubler.enabled.store (true);
    p.doubler.amount.store (0.3f);
    p.doubler.baseDelayLeft.store (0.012f * 48000.0f);
    p.doubler.baseDelayRight.store (0.017f * 48000.0f);
    p.doubler.depthSamples.store (40.0f);
    p.midSide.widthOn.store (true);
    p.midSide.width.store (1.2f);

    p.mapSettled.store (true);
    p.mapFloorDb.store (-70.0f);
    p.noiseGateEnabled.store (true);
}

/** Every engine and stage of the Channel Strip on at once. */
inline void everyEngine (TandelAudioProcessor& p)
{
    fullVocal (p);
    p.liveBleedGate.enabled.store (true);
    p.bleedGateOn.store (true);
    p.bleedDuckKick.enabled.store (true);
    p.bleedDuckKick.depth.store (0.5f);
    p.bleedDuckSnare.enabled.store (true);
    p.bleedDuckSnare.depth.store (0.5f);
    p.resonanceTamer.depth.store (0.6f);
    p.resonanceTamer.rebuild();

    DynamicEqEngine::Band dyn;
    dyn.on = true;
    dyn.freqHz = 3000.0f;
    p.dynamicEq.setBands (&dyn, 1, -60.0f);

    MultibandCompEngine::BandSet bands;
    bands[0].on = true;
    bands[0].hiHz = 200.0f;
    bands[1].on = true;
    bands[1].loHz = 2000.0f;
    p.multiband.setBands (bands);
    p.bassEnhancer.enabled.store (true);
    p.bassEnhancer.amount.store (0.2f);
    p.transientOn.store (true);
    p.transientAmount.store (40.0f);
    p.harmonicDuck.enabled.store (true);
    p.harmonicDuck.updateCoeffs();
    p.duck.enabled.store (true);
    p.duck.depth.store (0.5f);
    p.instIsBassLike.store (true);
    p.liveLevelWindow.enabled.store (true);
    p.throwDb.store (-6.0f);
    p.throwHoldMs.store (300.0f);
}

} // namespace qvtest::strips
