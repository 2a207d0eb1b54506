// The Channel Strip chain: the engines and hosted jobs in their fixed order, the strip's own
// stages (gentle gate, transient, parallel saturation, pan, delay throw), and how each is
// switched in and out without a step or a replay of old signal.
//
// Holds `runChannelStrip`, `runStage`, `runJob`, `runGuestJob`, `runSendJob`, `runPan`,
// `clearStage`, `clearStageMemories` and `guardGuestOutput`. Writes (audio thread): the stage
// fades, the guests' lanes (stand-in delays, run counts, guest/stand-in mixes), `compGuestRan`,
// the gentle gate, transient, parallel-saturation and throw states, the engines' per-block
// switches the audio path owns (`learnAllowed` of de-hum and clean-up, `enabled` of the
// clean-up and the saturation engine, `bypassed` of the pitch engine, `holdUnity` of the
// level rider, the harmonic duck's key, the auto-pan's switch and settings, the send engine's
// throw level), `guestWentNonFinite` and the fade tap's level taps after each stage group.
//
// The rules that keep a switch from being heard:
// - Engines with a delay (de-hum, clean-up, pitch, level rider, saturation, output safety)
//   stay in the path and are fed every block, switched by their own flags, which fade them;
//   so the path's delay never moves with a switch and nothing they hold is ever old.
// - The kick duck and the bleed ducks are fed every block too, switched by their own flags
//   (their splits' S-curve fades: a straight cross-fade against a ducked low band clicks).
// - Every other stage fades in and out over 6 ms against its own input; one that held sound
//   of an earlier stretch starts from cleared memories.
// - A hosted guest's input is also delayed by the guest's latency (its stand-in), fed every
//   block; a block the guest misses plays the stand-in (through the built-in engine where the
//   job has one), and a guest that missed is heard again only once it has run for its whole
//   latency since, cross-faded.
// - The chain runs on every block, the strip engaged or not: what the host hears of it is
//   chosen after the final pad (BlockEntry.cpp), so a closed strip holds nothing old and opens
//   onto a chain that has been running all along.

#include "processor/PluginProcessor.h"
#include "processor/audio/RunFaded.h"

#include "dsp/SampleGuard.h"

#include <cstring>

namespace
{
/** No built-in engine stands in for the job. */
struct NoBuiltIn
{
};

void copyChannels (float* const* to, const float* const* from, int channels, int n) noexcept
{
    for (int k = 0; k < channels; ++k)
        std::memcpy (to[k], from[k], sizeof (float) * (size_t) n);
}

juce::dsp::AudioBlock<float> blockOf (float* const* ch, int channels, int n) noexcept
{
    return juce::dsp::AudioBlock<float> (ch, (size_t) channels, (size_t) n);
}
} // namespace

//==============================================================================
void TandelAudioProcessor::clearStage (Stage which) noexcept
{
    switch (which)
    {
        case stageBleedGate:    liveBleedGate.reset(); break;
        case stageBleedDuck:    bleedDuckKick.reset(); bleedDuckSnare.reset(); break;
        case stageEqRest:       eqCorrective.clearMemories(); resonanceTamer.reset(); dynamicEq.reset(); break;
        case stageBreath:       breathTamer.reset(); break;
        case stageParallelComp: parallelComp.reset(); break;
        case stageMultiband:    multiband.reset(); break;
        case stageBass:         bassEnhancer.reset(); break;
        case stageTransient:    transientStage.reset(); break;
        case stageDoubler:      doubler.reset(); break;
        case stageHarmonic:     harmonicDuck.reset(); break;
        case stageMidSide:      midSide.reset(); break;
        case stageDuck:         duck.reset(); break;
        case stageLevelWindow:  liveLevelWindow.reset(); break;
        case stageSends:        sends.resetTails(); break;
        case stageHarsh:
        case stagePitchRider:
        case stageSafety:
        case numStages:         break;
    }
}

void TandelAudioProcessor::clearStageMemories() noexcept
{
    for (int s = 0; s < numStages; ++s)
        clearStage ((Stage) s);
    gentleGateStage.reset();
    delayThrow.reset();
    cleanFadeStage.reset();
    loFi.reset();
    parallelSaturation.reset();
    eqDecided.clearMemories();
    deEsser.reset();
    comp.reset();
    catchComp.reset();
    safetyLimiter.reset();
    safetyBypass.clearNow();
}

bool TandelAudioProcessor::guardGuestOutput (float* const* ch, int c, int n) noexcept
{
    bool any = false;
    for (int k = 0; k < c; ++k)
        any = tandel::guard::silenceNonFinite (ch[k], n) || any;
    if (any)
    {
        // What comes after the guest may hold its wild values: cleared at the next block.
        guestWentNonFinite.store (true, std::memory_order_relaxed);
        clearStagesNext = true;
    }
    return any;
}

//==============================================================================
template <typename Process>
void TandelAudioProcessor::runStage (Stage which, float* const* ch, int c, int n, bool on, Process&& stage)
{
    runFaded (fades[(size_t) which], ch, c, n, on, [this, which] { clearStage (which); }, std::forward<Process> (stage));
}

template <typename BuiltIn>
int TandelAudioProcessor::runJob (int job, float* const* ch, int c, int n, juce::MidiBuffer& midi, bool on, bool builtInOn,
                                  BuiltIn&& builtIn)
{
    auto& slot = slots[(size_t) job];
    auto& lane = lanes[(size_t) job];
    auto& line = lane.standIn;
    constexpr bool hasBuiltIn = ! std::is_same_v<std::decay_t<BuiltIn>, NoBuiltIn>;

    // The built-in engine on `x`, faded in and out with the job's switch.
    const auto runBuiltIn = [&] (float* const* x)
    {
        if constexpr (hasBuiltIn)
        {
            auto& fade = lane.builtIn;
            const auto run = fade.begin (on && builtInOn);
            if (run == tandel::audio::StageFade::Run::skip)
                return;
            auto block = blockOf (x, c, n);
            if (run == tandel::audio::StageFade::Run::plain)
            {
                builtIn (block, fade.entering());
                return;
            }
            float* dry[2] = { scratchWet.getWritePointer (0), scratchWet.getWritePointer (1) };
            copyChannels (dry, x, c, n);
            builtIn (block, fade.entering());
            fade.blend (dry, x, c, n);
        }
    };

    const bool present = slot.running();
    const int latency = present ? juce::jlimit (0, line.room(), slot.latencySamples.load (std::memory_order_relaxed)) : 0;
    if (! present && line.delayInUse() == 0 && ! line.fading())
    {
        // No guest: the built-in engine alone.
        lane.fed = 0;
        lane.guestMix = 0.0f;
        lane.guestHeard = false;
        runBuiltIn (ch);
        return 0;
    }

    // The stand-in: the job's input delayed by the guest's latency, fed every block.
    float* dry[2] = { scratchDry.getWritePointer (0), scratchDry.getWritePointer (1) };
    copyChannels (dry, ch, c, n);
    line.process (dry, c, n, latency);

    // The guest, on the block itself while it is (or is being faded) in, else on a copy: it is
    // fed either way, so it never holds old signal.
    bool ran = false;
    const bool inPlace = on || lane.guestMix > 0.0f;
    if (present)
    {
        float* guestCh[2] = { scratchGuest.getWritePointer (0), scratchGuest.getWritePointer (1) };
        if (! inPlace)
            copyChannels (guestCh, ch, c, n);
        float* const* target = inPlace ? ch : guestCh;
        juce::AudioBuffer<float> view (target, c, n);
        ran = slot.process (view, midi, linkBudgetLeftUs());
        if (ran)
            guardGuestOutput (target, c, n);
    }
    const std::int64_t fedBefore = lane.fed;
    lane.fed = ran ? lane.fed + n : 0;
    // A guest that missed a block gives back old signal until it has run its latency since.
    const bool good = ran && on && fedBefore >= latency;

    runBuiltIn (dry);

    if (! ran || ! inPlace)
    {
        lane.guestMix = 0.0f;
        copyChannels (ch, dry, c, n);
    }
    else if (! (good && lane.guestMix >= 1.0f))
    {
        const float target = good ? 1.0f : 0.0f;
        const float step = fades[0].step;
        for (int i = 0; i < n; ++i)
        {
            lane.guestMix = juce::jlimit (0.0f, 1.0f, lane.guestMix + (target > lane.guestMix ? step : -step));
            for (int k = 0; k < c; ++k)
                ch[k][i] = dry[k][i] + lane.guestMix * (ch[k][i] - dry[k][i]);
        }
    }
    lane.guestHeard = lane.guestMix > 0.0f;
    return line.delayInUse();
}

int TandelAudioProcessor::runGuestJob (int job, float* const* ch, int c, int n, juce::MidiBuffer& midi, bool on)
{
    return runJob (job, ch, c, n, midi, on, false, NoBuiltIn {});
}

void TandelAudioProcessor::runSendJob (int job, float* const* ch, int c, int n, juce::MidiBuffer& midi, bool on, float level)
{
    auto& slot = slots[(size_t) job];
    auto& lane = lanes[(size_t) job];
    if (! slot.running())
    {
        lane.sendLevel = 0.0f;
        return;
    }
    // The guest hears the block every time (its tail stays its own), and is heard at the level.
    float* wet[2] = { scratchGuest.getWritePointer (0), scratchGuest.getWritePointer (1) };
    copyChannels (wet, ch, c, n);
    juce::AudioBuffer<float> view (wet, c, n);
    if (! slot.processSend (view, midi, 1.0f))
        return;
    guardGuestOutput (wet, c, n);
    const float target = on && std::isfinite (level) ? juce::jlimit (0.0f, 1.0f, level) : 0.0f;
    const float step = fades[0].step;
    for (int i = 0; i < n; ++i)
    {
        lane.sendLevel += juce::jlimit (-step, step, target - lane.sendLevel);
        for (int k = 0; k < c; ++k)
            ch[k][i] += lane.sendLevel * (wet[k][i] - ch[k][i]);
    }
}

//==============================================================================
void TandelAudioProcessor::runPan (float* const* ch, int c, int n, bool active)
{
    if (c < 2)
        return;
    const bool sweep = active && ap.panSweep->load (std::memory_order_relaxed) > 0.5f;
    autoPan.enabled.store (sweep, std::memory_order_relaxed);
    if (sweep)
    {
        autoPan.rateHz.store (juce::jlimit (0.01f, 4.0f, tandel::guard::finiteOr (autopanRateHz.load(), 0.15f)), std::memory_order_relaxed);
        autoPan.depth.store (juce::jlimit (0.0f, 1.0f, tandel::guard::finiteOr (autopanDepth.load(), 0.6f)), std::memory_order_relaxed);
    }
    else
    {
        autoPan.rateHz.store (0.15f, std::memory_order_relaxed);
        autoPan.depth.store (0.35f, std::memory_order_relaxed);
    }
    auto block = blockOf (ch, 2, n);
    // The sweep glides its depth out by itself once switched off.
    autoPan.process (block);

    // The panner runs every block, so its 50 ms glide always starts from where it is.
    float pan = 0.0f;
    if (active && ! sweep)
    {
        const bool handHeld = held[grabPan].load (std::memory_order_relaxed);
        const bool ours = realHand[grabPan].load (std::memory_order_relaxed) || ap.autoPan->load (std::memory_order_relaxed) > 0.5f;
        pan = ours ? juce::jlimit (-1.0f, 1.0f, ap.trimPan->load (std::memory_order_relaxed) / 100.0f) : 0.0f;
        if (! (monoLatch.load (std::memory_order_relaxed) || handHeld))
        {
            const float scale = juce::jlimit (0.0f, 1.0f, tandel::guard::finiteOr (stereoPanScale.load(), 0.6f));
            pan = std::abs (pan) > 0.02f ? juce::jlimit (-scale, scale, pan * scale) : 0.0f;
        }
    }
    panner.setPan (pan);
    juce::dsp::ProcessContextReplacing<float> context (block);
    panner.process (context);
}

//==============================================================================
int TandelAudioProcessor::runChannelStrip (float* const* ch, int c, int n, juce::MidiBuffer& midi, const BlockPlan& plan)
{
    const bool open = plan.active;
    const bool live = plan.stageLive;
    auto& hub = tandel::TandelHub::get();
    int path = 0;

    // The engines that learn stop learning while the processor renders offline.
    vocalCleanup.learnAllowed.store (plan.realtime, std::memory_order_relaxed);
    deHum.learnAllowed.store (plan.realtime, std::memory_order_relaxed);

    // 1. Input gain (unity while inactive).
    inputGain.aim (open ? tandel::guard::dbToGain (fileGainShown.load (std::memory_order_relaxed)) : 1.0f);
    inputGain.apply (ch, c, n);

    // The soundcheck's sums, at the level the stage gate hears: its window is set from them.
    // Taken after the strip's stages instead, they carried whatever the chain did to the voice
    // (a neutral lead-vocal chain read a -18 dBFS sine at -18.14; a compressor would move the
    // gate's window by its whole reduction).
    if (soundcheckOn.load (std::memory_order_relaxed))
    {
        const int used = juce::jmin (c, 2);
        double sumSq = 0.0;
        for (int k = 0; k < used; ++k)
            for (int i = 0; i < n; ++i)
                sumSq += (double) ch[k][i] * ch[k][i];
        if (used > 0 && n > 0 && std::isfinite (sumSq) && sumSq / ((double) used * n) > 1.0e-6)
        {
            soundcheckSumSq.store (soundcheckSumSq.load (std::memory_order_relaxed) + sumSq, std::memory_order_relaxed);
            soundcheckCount.store (soundcheckCount.load (std::memory_order_relaxed) + (double) used * n, std::memory_order_relaxed);
        }
    }
    using Tap = tandel::audio::LevelTaps;
    levelTaps.measure (Tap::preChain, ch, c, n);

    // 2. The switches, once for the block.
    const auto on = [] (const std::atomic<float>* p) { return p->load (std::memory_order_relaxed) > 0.5f; };
    const bool eqOn = open && on (ap.autoEq);
    const bool compOn = open && on (ap.autoComp);
    const bool satOn = open && on (ap.autoSat);
    const bool sendsOn = open && on (ap.autoSends);

    // 3, 4. The live bleed gate and the bleed ducks.
    runStage (stageBleedGate, ch, c, n, open, [&] (auto& b) { liveBleedGate.process (b); });
    // The ducks are fed every block and switched by their own flag, as the kick duck is: the
    // stages' straight 6 ms cross-fade against a spill ducked by a few dB clicked (-72 to
    // -95 dBFS above 14 kHz on an 80 Hz spill at -6 dBFS).
    {
        const bool ducksHeard = open && bleedGateOn.load (std::memory_order_relaxed);
        auto b = blockOf (ch, c, n);
        bleedDuckKick.process (b, hub.duckValue (hub.kickDuck), ducksHeard);
        bleedDuckSnare.process (b, hub.duckValue (hub.snareDuck), ducksHeard);
    }

    // 5. De-hum (no delay): the hand switch's pass-through while live or inactive.
    {
        auto block = blockOf (ch, c, n);
        if (open && ! live)
            deHum.process (block);
        else
            deHum.passThroughDelay (block);
        path += latDeHum;
    }
    levelTaps.measure (Tap::dehum, ch, c, n);

    // 6. Clean-up: always in the path (its look-ahead), switched in only while the chain runs.
    {
        vocalCleanup.enabled.store (open && cleanupWanted.load (std::memory_order_relaxed), std::memory_order_relaxed);
        auto block = blockOf (ch, c, n);
        vocalCleanup.process (block);
        path += latCleanup;
        // The clean-up's own marks inside its chain (kept while the same switch is set), then
        // what leaves it.
        if (levelTaps.armed() && Tap::switchedOn() && vocalCleanup.enabled.load (std::memory_order_relaxed))
            for (int mark = 0; mark < 3; ++mark)
                levelTaps.set ((Tap::Tap) (Tap::cleanFixups + mark), vocalCleanup.stageMark (mark));
        levelTaps.measure (Tap::cleanDepeak, ch, c, n);
    }

    // 7. Gentle gate (glides open when it stops).
    {
        const bool gateOn = open && on (ap.gentleGate) && mapSettled.load (std::memory_order_relaxed)
                            && (noiseGateEnabled.load (std::memory_order_relaxed) || held[grabGate].load (std::memory_order_relaxed));
        if (gateOn || gentleGateStage.busy())
        {
            const auto settings = tandel::audio::GentleGate::settingsFor (
                mapFloorDb.load (std::memory_order_relaxed), ap.gateAmt->load (std::memory_order_relaxed),
                gateOpenMs.load (std::memory_order_relaxed), gateCloseMs.load (std::memory_order_relaxed),
                gateHoldMs.load (std::memory_order_relaxed), gateRangeDb.load (std::memory_order_relaxed), sampleRateHz);
            gentleGateStage.process (ch, c, n, gateOn, settings);
            levelTaps.measure (Tap::gate, ch, c, n);
        }
    }

    // 8. Pitch and the level rider: in the path off a live stage, out of it on one (their delay
    //    is what a live stage saves). Fed every block (on a copy while out), so they hold nothing
    //    old; a change of stage crosses between their output and their input over the stage
    //    fade, so the path's delay moves without stepping the wave.
    {
        auto& fade = fades[stagePitchRider];
        const auto run = fade.begin (! live);
        const bool inPath = run != tandel::audio::StageFade::Run::skip;
        float* copy[2] = { scratchWet.getWritePointer (0), scratchWet.getWritePointer (1) };
        float* const* x = ch;
        if (run != tandel::audio::StageFade::Run::plain)
        {
            copyChannels (copy, ch, c, n);
            x = copy;
        }
        const int guestDelay = runGuestJob (tandel::jobs::pitch, x, c, n, midi,
                                            inPath && open && pitchRunning.load (std::memory_order_relaxed));
        // Out of the path they keep working as they would in it, so coming back meets them
        // running (the pitch shifter starting again from its bypass steps the wave).
        pitchEngine.bypassed.store (! open || lanes[tandel::jobs::pitch].guestHeard, std::memory_order_relaxed);
        levelRider.holdUnity.store (! open, std::memory_order_relaxed);
        auto block = blockOf (x, c, n);
        pitchEngine.process (block);
        if (inPath)
            levelTaps.measure (Tap::pitch, x, c, n);
        levelRider.process (block);
        if (run == tandel::audio::StageFade::Run::blend)
        {
            fade.blend (ch, copy, c, n);
            copyChannels (ch, copy, c, n);
        }
        if (inPath)
            levelTaps.measure (Tap::rider, ch, c, n);
        if (! live)
            path += guestDelay + latPitch + latRider;
    }
    listenAfterRider (ch, c, n);

    // 10. EQ: the guest, or the decided EQ standing in; then the corrective cuts, the
    //     resonance tamer and the dynamic EQ.
    path += runJob (tandel::jobs::eq, ch, c, n, midi, eqOn, true, [&] (auto& b, bool entering)
    {
        if (entering)
            eqDecided.clearMemories();
        eqDecided.process (b);
    });
    runStage (stageEqRest, ch, c, n, eqOn, [&] (auto& b)
    {
        eqCorrective.process (b);
        resonanceTamer.process (b);
        dynamicEq.process (b);
    });

    // 11. Breath.
    runStage (stageBreath, ch, c, n, open && on (ap.cleanVocal), [&] (auto& b) { breathTamer.process (b); });

    // 12. De-esser: the guest, or the engine standing in (left out while its own switch is off:
    //     its split is an all-pass even then).
    path += runJob (tandel::jobs::deesser, ch, c, n, midi, open && on (ap.deEss), deEsser.enabled.load (std::memory_order_relaxed),
                    [&] (auto& b, bool entering)
    {
        if (entering)
            deEsser.reset();
        deEsser.process (b);
    });
    levelTaps.measure (Tap::eqDeess, ch, c, n);

    // 13. Compression: the guest, or the main and catch compressors standing in; the parallel
    //     crush after either. 14. Multiband.
    path += runJob (tandel::jobs::compressor, ch, c, n, midi, compOn, true, [&] (auto& b, bool entering)
    {
        if (entering)
        {
            comp.reset();
            catchComp.reset();
        }
        comp.process (b);
        catchComp.process (b);
    });
    compGuestRan.store (lanes[tandel::jobs::compressor].guestHeard, std::memory_order_relaxed);
    runStage (stageParallelComp, ch, c, n, compOn, [&] (auto& b) { parallelComp.process (b); });
    levelTaps.measure (Tap::comps, ch, c, n);
    runStage (stageMultiband, ch, c, n, compOn, [&] (auto& b) { multiband.process (b); });

    // 15. Bass enhancer. 16. Transient stage.
    runStage (stageBass, ch, c, n, satOn, [&] (auto& b) { bassEnhancer.process (b); });
    {
        const float amount = transientAmount.load (std::memory_order_relaxed);
        runStage (stageTransient, ch, c, n, open && transientOn.load (std::memory_order_relaxed), [&] (auto& b)
        {
            float* x[2] = { b.getChannelPointer (0), c > 1 ? b.getChannelPointer (1) : nullptr };
            transientStage.process (x, c, n, amount);
        });
    }
    levelTaps.measure (Tap::mbBassTrans, ch, c, n);

    // 17. Saturation: the guest, and the engine (in the path always, shaping only while the
    //     stage runs without a guest); the parallel copy aligned to the stage's real delay.
    {
        const float p = open ? juce::jmin (ap.parallelSat->load (std::memory_order_relaxed) / 200.0f, 1.0f) : 0.0f;
        parallelSaturation.capture (ch, c, n, p);
        const int guestDelay = runGuestJob (tandel::jobs::saturation, ch, c, n, midi, satOn);
        sat.enabled.store (satOn && satWanted.load (std::memory_order_relaxed) && ! slots[tandel::jobs::saturation].running(),
                           std::memory_order_relaxed);
        auto block = blockOf (ch, c, n);
        sat.process (block);
        parallelSaturation.addBack (ch, c, n, guestDelay + latSat);
        path += guestDelay + latSat;
    }

    // 18. The extra jobs, no built-in engine behind them.
    for (int job = tandel::jobs::extra1; job < kNumJobs; ++job)
        path += runGuestJob (job, ch, c, n, midi, open);
    levelTaps.measure (Tap::satRacks, ch, c, n);

    // 19. Doubler.
    runStage (stageDoubler, ch, c, n, open, [&] (auto& b) { doubler.process (b); });

    // 20. The harmonic duck, keyed by the lead vocal (a lead vocal publishes the key with the
    //     block listening).
    {
        const bool harmonicOn = open && ! instIsLeadVocalStrip.load (std::memory_order_relaxed) && compOn
                                && harmonicDuck.enabled.load (std::memory_order_relaxed);
        if (harmonicOn)
            harmonicDuck.key.store (juce::jmax (0.0f, hub.duckValue (hub.vocalDuck)), std::memory_order_relaxed);
        runStage (stageHarmonic, ch, c, n, harmonicOn, [&] (auto& b) { harmonicDuck.process (b); });
    }

    // 21. Mid/side. 22. The harsh top. 23. The kick duck on a bass.
    runStage (stageMidSide, ch, c, n, open, [&] (auto& b) { midSide.process (b); });
    runStage (stageHarsh, ch, c, n, compOn, [&] (auto& b) { vocalCleanup.tameHarsh (b); });
    levelTaps.measure (Tap::doublerMsHarsh, ch, c, n);
    // The duck is fed every block and switched by its own flag: the stages' straight 6 ms
    // cross-fade, taken against a bass ducked by a few dB, turned its slope at both ends and
    // clicked (-72 to -90 dBFS above 14 kHz on a -6 dBFS bass); the duck's own switch fades
    // its split back to the dry signal along an S-curve while its gain returns.
    {
        auto b = blockOf (ch, c, n);
        duck.process (b, hub.duckValue (hub.kickDuck), compOn && instIsBassLike.load (std::memory_order_relaxed));
    }

    // 24. The live level window and the readings of the processed signal.
    runStage (stageLevelWindow, ch, c, n, open, [&] (auto& b) { liveLevelWindow.process (b); });
    levelTaps.measure (Tap::duck, ch, c, n);
    listenStripReadings (ch, c, n);

    // 25. Pan.
    runPan (ch, c, n, open);
    levelTaps.measure (Tap::pan, ch, c, n);

    // 26. Delay throw: opened at the end of a phrase for the hold.
    {
        const float boost = throwDb.load (std::memory_order_relaxed);
        bool throwOpen = false;
        if (open && boost > -39.0f)
            throwOpen = delayThrow.follow (ch, c, n, throwHoldMs.load (std::memory_order_relaxed));
        else
            delayThrow.reset();
        sends.throwDb.store (throwOpen ? boost : -120.0f, std::memory_order_relaxed);
    }

    // 27. Sends: the engine's returns, then the reverb and delay guests at their levels.
    runStage (stageSends, ch, c, n, sendsOn, [&] (auto& b) { sends.process (b); });
    runSendJob (tandel::jobs::reverb, ch, c, n, midi, sendsOn, verbGuestLevel.load (std::memory_order_relaxed));
    runSendJob (tandel::jobs::delay, ch, c, n, midi, sendsOn, delayGuestLevel.load (std::memory_order_relaxed));
    levelTaps.measure (Tap::sends, ch, c, n);

    // 28. Seat trim and fader, ride, polarity, clean fades, section scaling, lo-fi, safety.
    runFinishingStages (ch, c, n, plan);
    path += latLimiter;
    if (open)
        listenAfterFinishing (ch, c, n);

    chainOpen = open;
    return path;
}
