// The track processor's costs outside the audio path: construction and destruction, memory per
// processor, saving and restoring its state, and 64 live processors publishing their live state
// (message-thread time per second, the file writes themselves run on the one writer thread).

#include "processor/LiveStateWriter.h"
#include "processor/PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstdlib>

namespace
{
/** TANDEL_HOME on a fresh folder for one benchmark. */
struct BenchHome
{
    BenchHome() : folder (juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("quorven-bench", ""))
    {
        folder.createDirectory();
        ::setenv ("TANDEL_HOME", folder.getFullPathName().toRawUTF8(), 1);
    }
    ~BenchHome() { ::unsetenv ("TANDEL_HOME"); folder.deleteRecursively(); }
    juce::File folder;
};

void ProcessorConstruct (benchmark::State& state)
{
    BenchHome home;
    for (auto _ : state)
    {
        auto p = std::make_unique<TandelAudioProcessor>();
        benchmark::DoNotOptimize (p.get());
        state.PauseTiming();
        p.reset();
        state.ResumeTiming();
    }
    state.SetLabel ("constructor only; target <= 20 ms");
}
BENCHMARK (ProcessorConstruct)->Unit (benchmark::kMillisecond)->Iterations (40);

void ProcessorMemory (benchmark::State& state)
{
    BenchHome home;
    std::vector<std::unique_ptr<TandelAudioProcessor>> all;
    const auto before = mallinfo2().uordblks;
    for (auto _ : state)
        all.push_back (std::make_unique<TandelAudioProcessor>());
    const auto after = mallinfo2().uordblks;
    state.counters["MiB_per_processor"] = (double) (after - before) / (double) all.size() / (1024.0 * 1024.0);
    state.counters["object_KiB"] = (double) sizeof (TandelAudioProcessor) / 1024.0;
}
BENCHMARK (ProcessorMemory)->Unit (benchmark::kMillisecond)->Iterations (16);

void ProcessorStateSave (benchmark::State& state)
{
    BenchHome home;
    TandelAudioProcessor p;
    p.songMap.settled = true;
    p.songMap.heldEq.assign (12, { "bell", 1000.0, -2.0, 1.2, 0, 0, 0, {} });
    juce::MemoryBlock block;
    for (auto _ : state)
        p.getStateInformation (block);
    state.counters["bytes"] = (double) block.getSize();
}
BENCHMARK (ProcessorStateSave)->Unit (benchmark::kMicrosecond);

void ProcessorStateRestore (benchmark::State& state)
{
    BenchHome home;
    TandelAudioProcessor p;
    p.songMap.settled = true;
    p.songMap.heldEq.assign (12, { "bell", 1000.0, -2.0, 1.2, 0, 0, 0, {} });
    juce::MemoryBlock block;
    p.getStateInformation (block);
    TandelAudioProcessor q;
    for (auto _ : state)
        q.setStateInformation (block.getData(), (int) block.getSize());
}
BENCHMARK (ProcessorStateRestore)->Unit (benchmark::kMicrosecond);

/** One second of publishing by 64 live processors: 640 calls on the message thread. */
void LivePublishing64 (benchmark::State& state)
{
    BenchHome home;
    std::vector<std::unique_ptr<TandelAudioProcessor>> all;
    for (int i = 0; i < 64; ++i)
    {
        all.push_back (std::make_unique<TandelAudioProcessor>());
        all.back()->stopTimer();
        all.back()->stageLive.store (true);
    }
    auto writer = tandel::LiveStateWriter::acquire();
    for (auto _ : state)
    {
        for (int tick = 0; tick < 10; ++tick)
            for (auto& p : all)
                p->publishLiveState();
        state.PauseTiming();
        writer->flush();
        state.ResumeTiming();
    }
    state.SetLabel ("message-thread time per second of 64 live processors");
    all.clear();
}
BENCHMARK (LivePublishing64)->Unit (benchmark::kMillisecond);
} // namespace
