// The dynamic cuts timed on music: the resonance tamer's slots and the dynamic EQ's bands on the
// tests' song (drums, bass, chords with pauses), 10 s of 48 kHz stereo in 512-sample blocks,
// set up as a strip's decisions leave them (slots on the song's ringing region, a depth that
// cuts most of the time, bands that cut on the bass and the presence). Beside them the stages a
// bounce runs at rest on the same song, each of which should cost little more than a compare a
// block: the level rider holding unity, the tamer at depth 0, the dynamic EQ switched off,
// De-hum switched off while rendering offline, the send engine switched off.
// For instruction counts (the exact name: a pattern that also matches processPiece toggles
// collection off inside it):
//   valgrind --tool=callgrind --collect-atstart=no --toggle-collect='ResonanceTamer::process(*'
//       build/bench/quorven_bench --benchmark_filter='DynamicCuts/0' --benchmark_min_time=0.001

#include "EngineTiming.h"

#include "support/ExactnessSignals.h"

#include "dsp/DeHumEngine.h"
#include "dsp/DynamicEqEngine.h"
#include "dsp/LevelRiderEngine.h"
#include "dsp/ResonanceTamer.h"
#include "dsp/SendEngine.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;
constexpr double kSeconds = 10.0;

juce::AudioBuffer<float> songBuffer()
{
    const auto song = qvtest::exactness::signal (qvtest::exactness::Kind::song, kRate, kSeconds);
    juce::AudioBuffer<float> b (2, (int) song[0].size());
    for (int c = 0; c < 2; ++c)
        b.copyFrom (c, 0, song[(size_t) c].data(), b.getNumSamples());
    return b;
}

std::function<void (juce::AudioBuffer<float>&)> tamer (int slots)
{
    auto e = std::make_shared<ResonanceTamer>();
    e->prepare ({ kRate, (juce::uint32) kBlock, 2 });
    e->count = slots;
    const float freqs[] { 180.0f, 420.0f, 950.0f, 2200.0f, 3100.0f, 4300.0f, 5600.0f, 7200.0f, 9100.0f, 12000.0f };
    for (int i = 0; i < slots; ++i)
        e->freqs[(size_t) i] = freqs[i];
    e->depth = 0.6f;
    e->rebuild();
    return [e] (juce::AudioBuffer<float>& b) {
        juce::dsp::AudioBlock<float> block (b);
        e->process (block);
    };
}

std::function<void (juce::AudioBuffer<float>&)> dynamicEq()
{
    auto e = std::make_shared<DynamicEqEngine>();
    e->prepare ({ kRate, (juce::uint32) kBlock, 2 });
    DynamicEqEngine::Band bands[6];
    const float freqs[] { 90.0f, 250.0f, 600.0f, 1800.0f, 3500.0f, 7000.0f };
    for (int i = 0; i < 6; ++i)
    {
        bands[i].on = true;
        bands[i].freqHz = freqs[i];
        bands[i].q = 1.4f;
        bands[i].thresholdDb = 9.0f;
        bands[i].maxCutDb = 4.0f;
    }
    e->setBands (bands, 6, -50.0f);
    return [e] (juce::AudioBuffer<float>& b) {
        juce::dsp::AudioBlock<float> block (b);
        e->process (block);
    };
}

/** Argument: 0 the tamer with 5 slots, 1 with 10, 2 the dynamic EQ with 6 bands. */
void DynamicCuts (benchmark::State& state)
{
    const int which = (int) state.range (0);
    state.SetLabel (which == 0 ? "resonance tamer, 5 slots" : which == 1 ? "resonance tamer, 10 slots" : "dynamic EQ, 6 bands");
    const auto program = songBuffer();
    const auto run = which == 0 ? tamer (5) : which == 1 ? tamer (10) : dynamicEq();
    qvbench::timeAlone (state, program, kBlock, kSeconds, run);
}
BENCHMARK (DynamicCuts)->DenseRange (0, 2)->UseManualTime()->Unit (benchmark::kMillisecond);


template <typename Engine>
std::function<void (juce::AudioBuffer<float>&)> runs (std::shared_ptr<Engine> e)
{
    return [e] (juce::AudioBuffer<float>& b) {
        juce::dsp::AudioBlock<float> block (b);
        e->process (block);
    };
}

/** Argument: 0 the level rider holding unity, 1 the tamer at depth 0, 2 the dynamic EQ switched
    off, 3 De-hum switched off while rendering offline, 4 the send engine switched off. */
void RestingStages (benchmark::State& state)
{
    const int which = (int) state.range (0);
    const juce::dsp::ProcessSpec spec { kRate, (juce::uint32) kBlock, 2 };
    std::function<void (juce::AudioBuffer<float>&)> run;
    switch (which)
    {
        case 0: { auto e = std::make_shared<LevelRiderEngine>(); e->prepare (spec); e->enabled = true; e->holdUnity = true; run = runs (e); state.SetLabel ("level rider holding unity"); break; }
        case 1: { auto e = std::make_shared<ResonanceTamer>(); e->prepare (spec); e->depth = 0.0f; run = runs (e); state.SetLabel ("resonance tamer at depth 0"); break; }
        case 2: { auto e = std::make_shared<DynamicEqEngine>(); e->prepare (spec); e->switchOff(); run = runs (e); state.SetLabel ("dynamic EQ switched off"); break; }
        case 3: { auto e = std::make_shared<DeHumEngine>(); e->prepare (spec); e->enabled = false; e->learnAllowed = false; run = runs (e); state.SetLabel ("De-hum off, rendering offline"); break; }
        default: { auto e = std::make_shared<SendEngine>(); e->prepare (spec); run = runs (e); state.SetLabel ("send engine switched off"); break; }
    }
    const auto program = songBuffer();
    qvbench::timeAlone (state, program, kBlock, kSeconds, run);
}
BENCHMARK (RestingStages)->DenseRange (0, 4)->UseManualTime()->Unit (benchmark::kMillisecond);

} // namespace
