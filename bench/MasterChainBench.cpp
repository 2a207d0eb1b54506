// The track processor's block listening and Master Bus chain at 48 kHz in blocks of 512: a
// standing strip with and without a host's play head (the play head adds the song map, the
// settle rule and the fingerprint to the listening that always runs), the duck keys' roll as a
// hub call, and a master (main compressor, decided EQ, saturation, glue, multiband, loudness
// mastering, safety) side by side in one run with a Debian LV2 chain doing the same work (LSP
// Compressor, LSP Parametric EQ x16, Calf Saturator, LSP Multiband Compressor, x42 dpl).

#include "EngineTiming.h"
#include "TickBenchKit.h"
#include "support/PeerHarness.h"

#include "dsp/MasterGlueEngine.h"
#include "dsp/MultibandCompEngine.h"
#include "processor/PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;
constexpr double kSeconds = 10.0;


/** A host's transport, playing from 0. */
struct RollingHead : juce::AudioPlayHead
{
    double timeSec = 0.0;
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setIsPlaying (true);
        info.setTimeInSeconds (timeSec);
        info.setBpm (120.0);
        return info;
    }
};

/** A standing strip (nothing decided) with (1) or without (0) a play head. */
void StripListening (benchmark::State& state)
{
    qvbench::TickBenchHome home;
    juce::ScopedJuceInitialiser_GUI framework;
    TandelAudioProcessor p;
    p.setPlayConfigDetails (2, 2, kRate, kBlock);
    p.prepareToPlay (kRate, kBlock);
    p.songLengthSec.store (600.0);   // nothing in ten seconds settles it: the listen runs throughout
    RollingHead head;
    if (state.range (0) == 1)
        p.setPlayHead (&head);
    const auto music = qvbench::makeProgramBuffer (kRate, kSeconds);
    juce::MidiBuffer midi;
    qvbench::timeAlone (state, music, kBlock, kSeconds, [&] (juce::AudioBuffer<float>& block)
    {
        p.processBlock (block, midi);
        head.timeSec += block.getNumSamples() / kRate;
    });
    p.setPlayHead (nullptr);
    state.SetLabel (state.range (0) == 1 ? "standing strip, play head" : "standing strip, no play head");
}

/** The duck keys' roll as every processor calls it at block entry (due every other call). */
void DuckRoll (benchmark::State& state)
{
    auto& hub = tandel::TandelHub::get();
    std::uint64_t seen = hub.duckRolls.load();
    std::int64_t heard = 0;
    const std::int64_t period = (std::int64_t) (1.0e9 * kBlock / kRate);
    for (auto _ : state)
    {
        heard += period;
        tandel::TandelHub::raiseDuck (hub.kickDuck, 0.5f);
        if (hub.rollDucksAfter (heard, period, seen))
        {
            ++seen;
            heard = 0;
        }
        benchmark::DoNotOptimize (hub.duckValue (hub.kickDuck));
    }
}

/** A master with every stage of its chain deciding: the main compressor at 2:1, three EQ
    bands, saturation, the glue, three multiband bands and loudness mastering. */
void decideMaster (TandelAudioProcessor& p)
{
    using tandel::rules::EqBand;
    EqBand low, mid, air;
    low.kind = "low";
    low.freqHz = 90.0;
    low.gainDb = 1.5;
    mid.kind = "cut";
    mid.freqHz = 300.0;
    mid.gainDb = -2.0;
    mid.q = 1.0;
    air.kind = "air";
    air.freqHz = 12000.0;
    air.gainDb = 1.5;
    p.eqDecided.setDecision ({ low, mid, air });

    tandel::rules::CompDecision comp;
    comp.active = true;
    comp.ratio = 2.0;
    comp.thresholdDb = -20.0;
    comp.attackMs = 30.0;
    comp.releaseMs = 200.0;
    comp.kneeDb = 6.0;
    p.comp.setDecision (comp);

    p.sat.drive.store (0.3f);
    p.satWanted.store (true);

    p.masterGlue.enabled.store (true);
    p.masterGlue.amount.store (0.08f);
    p.masterGlue.highPassCoeff.store (MasterGlueEngine::highPassCoeffFor (200.0, kRate));

    MultibandCompEngine::BandSet bands {};
    const float edges[3][2] = { { 0.0f, 150.0f }, { 150.0f, 5000.0f }, { 5000.0f, 20000.0f } };
    for (size_t b = 0; b < 3; ++b)
    {
        bands[b].on = true;
        bands[b].loHz = edges[b][0];
        bands[b].hiHz = edges[b][1];
        bands[b].rangeDb = 3.0f;
        bands[b].ratio = 2.0f;
    }
    p.multiband.setBands (bands);

    p.hasMastering.store (true);
    p.configureMasteringNow();
}

/** The master's chain with every stage deciding, and the peer chain on the same blocks: LSP
    Compressor, LSP Parametric Equalizer x16, Calf Saturator, LSP Multiband Compressor and x42
    dpl, each at its defaults. Both see the same blocks in one run, so the ratio holds on a busy
    machine where the times alone do not. */
void MasterChain (benchmark::State& state)
{
    qvbench::TickBenchHome home;
    juce::ScopedJuceInitialiser_GUI framework;
    const auto peers = qvbench::loadPeerChainOrSkip (state, {
        "http://lsp-plug.in/plugins/lv2/compressor_stereo",
        "http://lsp-plug.in/plugins/lv2/para_equalizer_x16_stereo",
        "http://calf.sourceforge.net/plugins/Saturator",
        "http://lsp-plug.in/plugins/lv2/mb_compressor_stereo",
        "http://gareus.org/oss/lv2/dpl#stereo",
    }, kRate, kBlock);
    if (peers.empty())
        return;
    TandelAudioProcessor p;
    p.parameters.getParameter ("mode")->setValueNotifyingHost (1.0f);
    p.setPlayConfigDetails (2, 2, kRate, kBlock);
    p.prepareToPlay (kRate, kBlock);
    decideMaster (p);
    const auto music = qvbench::makeProgramBuffer (kRate, kSeconds);
    juce::MidiBuffer midi;
    qvbench::timeSideBySide (state, music, kBlock,
                             [&] (juce::AudioBuffer<float>& block) { p.processBlock (block, midi); },
                             [&] (juce::AudioBuffer<float>& block)
                             {
                                 for (auto& peer : peers)
                                     peer->process (block);
                             });
    state.counters["latency_samples"] = p.reportedLatency();
    // ours_ms and peer_ms are per pass over the program (averaged over the iterations): their
    // shares of one core of real time, averaged alike.
    using benchmark::Counter;
    state.counters["ours_core_pct"] = Counter (state.counters["ours_ms"].value / (kSeconds * 10.0), Counter::kAvgIterations);
    state.counters["peer_core_pct"] = Counter (state.counters["peer_ms"].value / (kSeconds * 10.0), Counter::kAvgIterations);
    state.SetLabel ("master chain vs LSP comp + LSP EQ x16 + Calf Saturator + LSP MB comp + x42 dpl; goal <= 2 % of a core");
}
} // namespace

BENCHMARK (StripListening)->Arg (0)->Arg (1)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK (DuckRoll);
BENCHMARK (MasterChain)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (3);
