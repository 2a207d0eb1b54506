// The track processor's real-time path at 48 kHz in blocks of 512: a strip standing (nothing
// decided: the processor's own work, the always-running delays and the safety limiter), a
// typical strip (two EQs, three compressors, saturation, sends, limiter, pad) and a full vocal
// strip (every stage a lead vocal runs, PSOLA pitch), as shares of one core; the time
// `prepareToPlay` takes and the memory a prepared processor holds at 44.1 and 96 kHz.

#include "EngineTiming.h"
#include "support/Signals.h"
#include "support/StripSetups.h"

#include "processor/PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstdlib>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;
constexpr double kSeconds = 10.0;

/** TANDEL_HOME on a fresh folder for one benchmark. */
struct StripBenchHome
{
    StripBenchHome() : folder (juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("quorven-strip-bench", ""))
    {
        folder.createDirectory();
        ::setenv ("TANDEL_HOME", folder.getFullPathName().toRawUTF8(), 1);
    }
    ~StripBenchHome() { ::unsetenv ("TANDEL_HOME"); folder.deleteRecursively(); }
    juce::File folder;
};

juce::AudioBuffer<float> program()
{
    const int n = (int) (kRate * kSeconds);
    juce::AudioBuffer<float> b (2, n);
    for (int c = 0; c < 2; ++c)
    {
        auto x = qvtest::whiteNoise ((size_t) n, 0.2, 7u + (std::uint32_t) c);
        const auto tone = qvtest::sine (220.0 * (c + 1), kRate, (size_t) n, 0.2);
        for (int i = 0; i < n; ++i)
            x[(size_t) i] += tone[(size_t) i];
        b.copyFrom (c, 0, x.data(), n);
    }
    return b;
}

enum Strip
{
    standing, typical, fullVocal
};

void StripChain (benchmark::State& state)
{
    StripBenchHome home;
    juce::ScopedJuceInitialiser_GUI framework;
    const auto which = (Strip) state.range (0);
    TandelAudioProcessor p;
    p.setPlayConfigDetails (2, 2, kRate, kBlock);
    p.prepareToPlay (kRate, kBlock);
    if (which == typical)
        qvtest::strips::typical (p);
    if (which == fullVocal)
        qvtest::strips::fullVocal (p);
    const double target = which == fullVocal ? 5.0 : 1.5;
    const auto music = program();
    juce::MidiBuffer midi;
    qvbench::timeAlone (state, music, kBlock, kSeconds, target,
                        [&] (juce::AudioBuffer<float>& block) { p.processBlock (block, midi); });
    state.counters["latency_samples"] = p.reportedLatency();
    state.SetLabel (which == standing ? "standing" : which == typical ? "typical strip" : "full vocal strip");
}
BENCHMARK (StripChain)->Arg (standing)->Arg (typical)->Arg (fullVocal)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (3);

void StripPrepare (benchmark::State& state)
{
    StripBenchHome home;
    juce::ScopedJuceInitialiser_GUI framework;
    const double rate = (double) state.range (0);
    std::size_t heldBytes = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        auto p = std::make_unique<TandelAudioProcessor>();
        p->setPlayConfigDetails (2, 2, rate, kBlock);
        const auto constructed = mallinfo2().uordblks;
        state.ResumeTiming();
        p->prepareToPlay (rate, kBlock);
        state.PauseTiming();
        heldBytes = mallinfo2().uordblks - constructed;
        p.reset();
        state.ResumeTiming();
    }
    state.counters["prepared_MiB"] = (double) heldBytes / (1024.0 * 1024.0);
}
BENCHMARK (StripPrepare)->Arg (44100)->Arg (96000)->Unit (benchmark::kMillisecond)->Iterations (5);

} // namespace
