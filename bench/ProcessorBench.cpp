// The track processor's costs outside the audio path: construction and destruction, memory per
// processor, saving and restoring its state, and 64 live processors publishing their live state
// (CPU per second on the one writer thread, which does the file work, and on the message thread),
// and 64 processors sitting idle in one process (share of a core and wake-ups a second).

#include "processor/LiveStateWriter.h"
#include "processor/PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <time.h>

#include <dirent.h>
#include <sys/resource.h>

namespace juce
{
// The message loop's own step (juce_linux_Messaging.cpp): with `false` it waits in poll() for the
// next message, as a host's message thread does, where runDispatchLoopUntil polls every ms.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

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

double threadCpuSeconds()
{
    timespec used {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &used);
    return (double) used.tv_sec + (double) used.tv_nsec * 1.0e-9;
}

/** 64 live processors publishing in real time, ten rounds a second, as their timers would:
    the CPU the one writer thread spends per second (all file work happens there, so it is
    measured on that thread, not by pausing around a flush) and the message thread's.
    Argument 0: nothing changes between rounds (a quiet stage); 1: every strip's meter moves
    every round (music playing). */
void LivePublishing64 (benchmark::State& state)
{
    BenchHome home;
    std::vector<std::unique_ptr<TandelAudioProcessor>> all;
    for (int i = 0; i < 64; ++i)
    {
        all.push_back (std::make_unique<TandelAudioProcessor>());
        all.back()->setExternallyDriven (true);
        all.back()->stageLive.store (true);
    }
    auto writer = tandel::LiveStateWriter::acquire();
    const bool moving = state.range (0) != 0;
    double writerCpu = 0.0, messageCpu = 0.0, wall = 0.0;
    int round = 0;
    for (auto _ : state)
    {
        const auto started = std::chrono::steady_clock::now();
        const double writerBefore = writer->workerCpuSeconds();
        for (int tick = 0; tick < 10; ++tick, ++round)
        {
            const double before = threadCpuSeconds();
            for (size_t i = 0; i < all.size(); ++i)
            {
                if (moving)
                    all[i]->stripRmsDb.store (-30.0f + 0.1f * (float) ((round + (int) i) % 50));
                all[i]->publishLiveState();
            }
            messageCpu += threadCpuSeconds() - before;
            std::this_thread::sleep_until (started + std::chrono::milliseconds (100 * (tick + 1)));
        }
        writer->flush();
        writerCpu += writer->workerCpuSeconds() - writerBefore;
        wall += std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
    }
    state.counters["writer_ms_per_s"] = 1000.0 * writerCpu / wall;
    state.counters["message_ms_per_s"] = 1000.0 * messageCpu / wall;
    state.SetLabel (moving ? "meters moving every round" : "nothing changing");
    all.clear();
}
BENCHMARK (LivePublishing64)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond)->Iterations (5)->UseRealTime();

/** Context switches of every thread of this process so far: how often its threads woke up. */
long long processWakeUps()
{
    long long total = 0;
    if (DIR* tasks = ::opendir ("/proc/self/task"))
    {
        while (const dirent* entry = ::readdir (tasks))
        {
            if (entry->d_name[0] == '.')
                continue;
            std::ifstream status (std::string ("/proc/self/task/") + entry->d_name + "/status");
            std::string line;
            while (std::getline (status, line))
                if (line.rfind ("voluntary_ctxt_switches:", 0) == 0 || line.rfind ("nonvoluntary_ctxt_switches:", 0) == 0)
                    total += std::atoll (line.c_str() + line.find (':') + 1);
        }
        ::closedir (tasks);
    }
    return total;
}

double processCpuSeconds()
{
    rusage usage {};
    ::getrusage (RUSAGE_SELF, &usage);
    return (double) usage.ru_utime.tv_sec + (double) usage.ru_stime.tv_sec
           + 1.0e-6 * ((double) usage.ru_utime.tv_usec + (double) usage.ru_stime.tv_usec);
}

/** Runs this thread's message loop as a host's message thread does (asleep until a message)
    for `ms` milliseconds. */
void runMessageLoopFor (int ms)
{
    struct Alarm : juce::Timer
    {
        void timerCallback() override { stopTimer(); }
    } alarm;
    const auto until = juce::Time::getMillisecondCounter() + (juce::uint32) ms;
    alarm.startTimer (ms);
    while (juce::Time::getMillisecondCounter() < until)
        juce::dispatchNextMessageOnSystemQueue (false);
}

/** Sixty-four prepared processors in one process, nobody playing, nobody touching anything:
    what they cost a host sitting idle (share of one core over the whole process, and wake-ups
    a second of all its threads). Argument 0 rebuilds the way each processor ran before the
    process's tick driver: a 2 Hz timer of its own (staggered as the driver staggers them) and
    its parameter state's own timer; argument 1 is the driver. The same run, side by side, on a
    shared machine: read the ratio. Target: at most 0.5 % of a core for the whole host. */
void Idle64 (benchmark::State& state)
{
    BenchHome home;
    const bool ownTimers = state.range (0) == 0;
    struct OwnTimer : juce::Timer
    {
        TandelAudioProcessor* p = nullptr;
        void timerCallback() override
        {
            startTimer (500);
            p->tickNow();
        }
    };
    std::vector<std::unique_ptr<TandelAudioProcessor>> all;
    std::vector<std::unique_ptr<OwnTimer>> timers;
    for (int i = 0; i < 64; ++i)
    {
        all.push_back (std::make_unique<TandelAudioProcessor>());
        auto& p = *all.back();
        p.prepareToPlay (48000.0, 512);
        if (ownTimers)
        {
            p.setExternallyDriven (true);
            timers.push_back (std::make_unique<OwnTimer>());
            timers.back()->p = &p;
            timers.back()->startTimer (500 + p.staggerMs);
            tandel::tick::ParameterTreeSync::timerOf (p.parameters).startTimerHz (10);
        }
    }
    runMessageLoopFor (3000);   // first ticks done, the parameter states' timers backed off

    double cpu = 0.0, wall = 0.0, wakeUps = 0.0;
    for (auto _ : state)
    {
        const double cpuBefore = processCpuSeconds();
        const auto wakeUpsBefore = processWakeUps();
        const auto started = std::chrono::steady_clock::now();
        runMessageLoopFor (5000);
        wall += std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
        cpu += processCpuSeconds() - cpuBefore;
        wakeUps += (double) (processWakeUps() - wakeUpsBefore);
    }
    state.counters["cpu_percent"] = 100.0 * cpu / wall;
    state.counters["wakeups_per_s"] = wakeUps / wall;
    state.SetLabel (ownTimers ? "a timer per processor and per parameter state (before)"
                              : "the process's one tick driver; target <= 0.5 % of a core");
    timers.clear();
    all.clear();
}
BENCHMARK (Idle64)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond)->Iterations (1)->UseRealTime();
} // namespace
