// The studio engine timed: the mix bounce and the quick listen of 16 stems against the song's
// length, with pass-through strips (the engine's own share: reading, rate adaptation, sums,
// compensation, safety, the file) beside real track processors; the process's peak memory over
// a bounce; memory and open files per lane; one decideTick of 18 real processors; 200 stems
// loaded and rendered; the session file of 64 lanes saved and loaded; the message thread's wait
// for the structure gate beside a paced rendering thread; the stems bounce of 16 stems; the
// self-audit of 64 lanes.
//
// Run it on two cores as the figures are quoted: taskset -c 2,3 build/bench/quorven_bench
// --benchmark_filter=Studio. The song lasts 30 s (the benchmark's second argument) unless
// QUORVEN_STUDIO_BENCH_SECONDS says otherwise (180 for the quoted 3-minute figures).

#include "support/ListenDriver.h"
#include "support/ProcStatus.h"
#include "support/StudioFakes.h"
#include "support/WavFiles.h"

#include "studio/StudioEngine.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

namespace
{

/** TANDEL_HOME and a stems folder on a fresh temporary folder, removed afterwards. */
struct StudioBenchHome
{
    StudioBenchHome() : folder (juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("quorven-studio-bench", ""))
    {
        folder.getChildFile (".tandel").createDirectory();
        stems = folder.getChildFile ("Song");
        stems.createDirectory();
        ::setenv ("TANDEL_HOME", folder.getFullPathName().toRawUTF8(), 1);
    }
    ~StudioBenchHome()
    {
        ::unsetenv ("TANDEL_HOME");
        folder.deleteRecursively();
    }

    juce::File folder, stems;
};

/** A sounding stem: a few partials with a slow swell and a little noise, so processors that
    listen hear music rather than silence. */
std::vector<float> voiceOf (size_t frames, double rate, int index)
{
    std::vector<float> v (frames);
    juce::Random r (1000 + index);
    const double f0 = 55.0 * std::pow (2.0, (index % 24) / 12.0);
    for (size_t i = 0; i < frames; ++i)
    {
        const double t = (double) i / rate;
        const double swell = 0.5 + 0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * 0.25 * t + index);
        double s = 0.0;
        for (int h = 1; h <= 4; ++h)
            s += std::sin (2.0 * juce::MathConstants<double>::pi * f0 * h * t) / h;
        v[i] = (float) (0.12 * swell * s + 0.01 * (2.0 * r.nextDouble() - 1.0));
    }
    return v;
}

/** Writes `count` stems of `seconds` each: every other one stereo, every third one at 44.1 kHz,
    24-bit, named so that the reading order has families to sort. */
void writeStems (const juce::File& folder, int count, double seconds)
{
    static const char* names[] = { "Kick In", "Snare Top", "OH L", "OH R", "Bass DI", "Keys", "Pad", "Lead Vox",
                                   "Gtr L", "Gtr R", "Shaker", "Organ", "Strings", "BV 1", "BV 2", "Synth" };
    for (int i = 0; i < count; ++i)
    {
        const double rate = i % 3 == 2 ? 44100.0 : 48000.0;
        const auto frames = (size_t) std::llround (seconds * rate);
        std::vector<std::vector<float>> ch { voiceOf (frames, rate, i) };
        if (i % 2 == 1)
            ch.push_back (voiceOf (frames, rate, i + 50));
        const juce::String name = juce::String (names[i % 16]) + (i >= 16 ? " " + juce::String (i / 16 + 1) : juce::String());
        qvtest::writeWav (folder.getChildFile (name + ".wav").getFullPathName().toStdString(), ch, rate, 24);
    }
}

/** Starts a new peak for VmHWM (Linux's clear_refs 5). */
void resetPeakMemory()
{
    std::ofstream ("/proc/self/clear_refs") << "5";
}

/** Bytes the allocator has handed out, heap and mapped blocks. */
double heapBytes()
{
    const auto m = mallinfo2();
    return (double) m.uordblks + (double) m.hblkhd;
}

int openFiles()
{
    int n = 0;
    if (DIR* d = ::opendir ("/proc/self/fd"))
    {
        while (::readdir (d) != nullptr)
            ++n;
        ::closedir (d);
    }
    return n - 2;
}

/** CPU seconds (user and system) of `who`: RUSAGE_SELF for every thread of the process,
    RUSAGE_THREAD for the calling one. Unlike the wall clock, not stretched by other processes
    on the cores; the bounce's figure counts the rendering thread and the pool workers. */
double cpuSeconds (int who)
{
    rusage u {};
    ::getrusage (who, &u);
    return (double) u.ru_utime.tv_sec + (double) u.ru_stime.tv_sec + 1.0e-6 * ((double) u.ru_utime.tv_usec + (double) u.ru_stime.tv_usec);
}

/** Switches a `perf record -D -1 --control fifo:<path>` run on or off, when
    QUORVEN_BENCH_PERF_CTL names its control fifo: a profile of the timed part alone (the
    bounce, not the stems' synthesis or the listen before it). */
void perfControl (const char* command)
{
    const char* fifo = std::getenv ("QUORVEN_BENCH_PERF_CTL");
    if (fifo == nullptr || *fifo == 0)
        return;
    const int fd = ::open (fifo, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    const std::string line = std::string (command) + "\n";
    [[maybe_unused]] const auto written = ::write (fd, line.data(), line.size());
    ::close (fd);
}

/** Copies the bounce to where QUORVEN_BENCH_KEEP_BOUNCE says, when it is set: two builds'
    bounces compared byte for byte show that a change of how the engines work left the sound
    as it was. */
void keepBounce (const juce::File& bounce)
{
    const char* path = std::getenv ("QUORVEN_BENCH_KEEP_BOUNCE");
    if (path != nullptr && *path != 0)
        bounce.copyFileTo (juce::File (juce::String::fromUTF8 (path)));
}

void useEngineShareOnly (tandel::StudioEngine& engine)
{
    engine.makeProcessor = [] { return std::make_unique<qvtest::PassThroughStrip> (0); };
    engine.renderDelayOf = [] (TandelAudioProcessor& p) { return p.getLatencySamples(); };
}

/** The song's length: the benchmark's argument unless QUORVEN_STUDIO_BENCH_SECONDS is set. */
double songSeconds (const benchmark::State& state)
{
    const char* env = std::getenv ("QUORVEN_STUDIO_BENCH_SECONDS");
    const double given = env != nullptr ? std::atof (env) : 0.0;
    return given > 0.0 ? given : (double) state.range (1);
}

/** CPU seconds the calling thread has used (the message thread's share of a load). */
double threadCpuSeconds()
{
    timespec t {};
    ::clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + (double) t.tv_nsec * 1.0e-9;
}

double secondsSince (std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count();
}

/** Sixteen stems of `seconds` loaded into `engine` (real processors or pass-through strips) and
    prepared at 48 kHz / 512; false (the benchmark skipped) when they did not load. */
bool loadSixteen (StudioBenchHome& home, tandel::StudioEngine& engine, bool real, double seconds, benchmark::State& state)
{
    writeStems (home.stems, 16, seconds);
    if (! real)
        useEngineShareOnly (engine);
    juce::String note;
    if (engine.loadFolder (home.stems, note) != 16)
    {
        state.SkipWithError ("the stems did not load");
        return false;
    }
    engine.prepare (48000.0, 512);
    return true;
}

/** `stems` stems of `seconds` loaded with real processors, prepared, their own timers held, and
    the first 5 s rendered: offline (as in the bounce) or with the processors realtime (as in
    the listen, where the engine reads offline). */
void renderFiveSeconds (StudioBenchHome& home, tandel::StudioEngine& engine, int stems, double seconds, bool offline)
{
    writeStems (home.stems, stems, seconds);
    juce::String note;
    engine.loadFolder (home.stems, note);
    engine.prepare (48000.0, 512);
    engine.holdProcessorTimers (true);
    if (offline)
        engine.setRenderMode (true);
    else
        engine.renderMode = true;   // as the listen does: the engine reads offline, the processors stay realtime
    juce::AudioBuffer<float> out (2, 512);
    for (int b = 0; b < 470; ++b)
        engine.renderBlock (out);
}

/** Arguments: real processors (1) or pass-through strips (0); the song's seconds; listened
    first (1: the desk's order, so every engine the ticks switch on is running) or fresh. */
void StudioBounce16 (benchmark::State& state)
{
    StudioBenchHome home;
    const bool real = state.range (0) != 0;
    const double seconds = songSeconds (state);
    tandel::StudioEngine engine;
    if (! loadSixteen (home, engine, real, seconds, state))
        return;
    if (state.range (2) != 0)
        qvtest::ListenDriver (engine).run (true, 0.0);
    double wall = 0.0, cpu = 0.0, ownCpu = 0.0;
    bool ok = true;
    for (auto _ : state)
    {
        resetPeakMemory();
        perfControl ("enable");
        const double cpu0 = cpuSeconds (RUSAGE_SELF), own0 = cpuSeconds (RUSAGE_THREAD);
        const auto t0 = std::chrono::steady_clock::now();
        const juce::File file = engine.nextBounceFile();
        ok = engine.bounceTo (file, 2.0) && ok;
        wall = secondsSince (t0);
        cpu = cpuSeconds (RUSAGE_SELF) - cpu0;
        ownCpu = cpuSeconds (RUSAGE_THREAD) - own0;
        perfControl ("disable");
        keepBounce (file);
    }
    if (! ok)
        state.SkipWithError ("a bounce failed");
    const double audioSeconds = seconds + 2.0;
    state.counters["x_realtime"] = audioSeconds / wall;
    // Load-independent: the whole process's CPU per second of audio bounced (every thread), the
    // calling thread's share, and the speed that CPU gives when two idle cores share it evenly.
    state.counters["cpu_s_per_audio_s"] = cpu / audioSeconds;
    state.counters["caller_cpu_s_per_audio_s"] = ownCpu / audioSeconds;
    state.counters["x_on_2_idle_cores"] = cpu > 0.0 ? 2.0 * audioSeconds / cpu : 0.0;
    state.counters["VmHWM_MiB"] = qvtest::procStatusKb ("VmHWM") / 1024.0;
    state.counters["workers"] = engine.pool.workerCount();
    state.SetLabel (! real ? "pass-through strips: the engine's share"
                           : state.range (2) != 0 ? "real track processors after a listen; target >= 10x" : "real track processors, fresh");
}
BENCHMARK (StudioBounce16)->Args ({ 0, 30, 0 })->Args ({ 1, 30, 0 })->Args ({ 1, 30, 1 })->Unit (benchmark::kSecond)->Iterations (1)->UseRealTime();

/** The quick listen as the desk drives it (one decideTick per half second): arguments real
    processors, the song's seconds, paced (1, as the desk runs it) or not. */
void StudioListen16 (benchmark::State& state)
{
    StudioBenchHome home;
    const bool real = state.range (0) != 0;
    const double seconds = songSeconds (state);
    writeStems (home.stems, 16, seconds);
    tandel::StudioEngine engine;
    if (! real)
        useEngineShareOnly (engine);
    juce::String note;
    engine.loadFolder (home.stems, note);
    engine.prepare (48000.0, 512);
    double wall = 0.0, cpu = 0.0;
    int ticks = 0;
    double tickMs = 0.0, pumpMs = 0.0;
    for (auto _ : state)
    {
        resetPeakMemory();
        const double cpu0 = cpuSeconds (RUSAGE_SELF);
        const auto t0 = std::chrono::steady_clock::now();
        qvtest::ListenDriver driver (engine);
        const auto outcome = driver.run (state.range (2) != 0, 0.0);
        ticks = outcome.ticks;
        tickMs = outcome.tickMs;
        pumpMs = outcome.pumpMs;
        wall = secondsSince (t0);
        cpu = cpuSeconds (RUSAGE_SELF) - cpu0;
    }
    const double heard = engine.listenRenderedSec.load();
    state.counters["x_realtime"] = heard / wall;
    // Load-independent: the whole process's CPU (every thread, the ticks' included) per second heard.
    state.counters["cpu_s_per_audio_s"] = heard > 0.0 ? cpu / heard : 0.0;
    state.counters["ticks"] = ticks;
    state.counters["tick_ms_each"] = ticks > 0 ? tickMs / ticks : 0.0;
    state.counters["pump_s"] = pumpMs / 1000.0;
    state.counters["VmHWM_MiB"] = qvtest::procStatusKb ("VmHWM") / 1024.0;
    state.SetLabel (real ? "real track processors, paced by the ticks" : "pass-through strips, paced by the ticks");
}
BENCHMARK (StudioListen16)->Args ({ 0, 30, 1 })->Args ({ 1, 30, 1 })->Args ({ 1, 30, 0 })->Unit (benchmark::kSecond)->Iterations (1)->UseRealTime();

/** Blocks alone, real processors, no ticks: argument 0 with the processors realtime (as in the
    listen, where their listening analysis runs), 1 offline (as in the bounce). Splits the
    listen's time between the processors' blocks and the ticks. */
void StudioRenderBlocks16 (benchmark::State& state)
{
    StudioBenchHome home;
    const double seconds = songSeconds (state);
    writeStems (home.stems, 16, seconds);
    tandel::StudioEngine engine;
    juce::String note;
    engine.loadFolder (home.stems, note);
    engine.prepare (48000.0, 512);
    engine.holdProcessorTimers (true);
    if (state.range (0) != 0)
        engine.setRenderMode (true);
    else
        engine.renderMode = true;
    juce::AudioBuffer<float> out (2, 512);
    const int blocks = (int) (seconds * 48000.0 / 512.0);
    double wall = 0.0;
    for (auto _ : state)
    {
        const auto t0 = std::chrono::steady_clock::now();
        for (int b = 0; b < blocks; ++b)
            engine.renderBlock (out);
        wall = secondsSince (t0);
    }
    engine.setRenderMode (false);
    engine.holdProcessorTimers (false);
    state.counters["x_realtime"] = blocks * 512.0 / 48000.0 / wall;
    state.SetLabel (state.range (0) != 0 ? "offline, as in the bounce" : "realtime, as in the listen");
}
BENCHMARK (StudioRenderBlocks16)->Args ({ 0, 30 })->Args ({ 1, 30 })->Unit (benchmark::kSecond)->Iterations (1)->UseRealTime();

/** Memory and open files each lane adds, loaded and prepared, real processors. */
void StudioPerLane (benchmark::State& state)
{
    StudioBenchHome home;
    const int lanes = (int) state.range (0);
    writeStems (home.stems, lanes, 10.0);
    double kib = 0.0;
    int files = 0;
    for (auto _ : state)
    {
        const auto heapBefore = heapBytes();
        const int filesBefore = openFiles();
        auto engine = std::make_unique<tandel::StudioEngine>();
        juce::String note;
        engine->loadFolder (home.stems, note);
        engine->prepare (48000.0, 512);
        juce::AudioBuffer<float> out (2, 512);
        for (int b = 0; b < 200; ++b)
            engine->renderBlock (out);
        kib = (heapBytes() - heapBefore) / 1024.0 / lanes;
        files = openFiles() - filesBefore;
        state.PauseTiming();
        engine.reset();
        state.ResumeTiming();
    }
    state.counters["heap_KiB_per_lane"] = kib;
    state.counters["files_per_lane"] = (double) files / lanes;
    state.SetLabel ("with the master and the read-ahead thread");
}
BENCHMARK (StudioPerLane)->Arg (16)->Unit (benchmark::kMillisecond)->Iterations (1)->UseRealTime();

/** One decideTick of 17 lanes and the master after 5 s of the song rendered: argument 0 as in
    the listen (processors realtime, so every phase runs), 1 as in the bounce (offline). */
void StudioDecideTick18 (benchmark::State& state)
{
    StudioBenchHome home;
    tandel::StudioEngine engine;
    renderFiveSeconds (home, engine, 17, 20.0, state.range (0) != 0);
    juce::AudioBuffer<float> out (2, 512);
    for (auto _ : state)
    {
        state.PauseTiming();
        for (int b = 0; b < 47; ++b)
            engine.renderBlock (out);
        state.ResumeTiming();
        engine.decideTick();
    }
    engine.setRenderMode (false);
    engine.holdProcessorTimers (false);
    state.counters["processors"] = (double) engine.processorList().size();
    state.SetLabel (state.range (0) != 0 ? "offline, as in the bounce" : "realtime, as in the listen");
}
BENCHMARK (StudioDecideTick18)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond)->Iterations (40)->UseRealTime();

/** 200 short stems: loading (files measured, processors made) and a block of all of them. */
void StudioLoad200 (benchmark::State& state)
{
    StudioBenchHome home;
    writeStems (home.stems, 200, 2.0);
    const bool real = state.range (0) != 0;
    double blockUs = 0.0;
    for (auto _ : state)
    {
        tandel::StudioEngine engine;
        if (! real)
            useEngineShareOnly (engine);
        juce::String note;
        engine.loadFolder (home.stems, note);
        state.PauseTiming();
        engine.prepare (48000.0, 512);
        engine.setRenderMode (true);
        juce::AudioBuffer<float> out (2, 512);
        engine.renderBlock (out);
        const auto t0 = std::chrono::steady_clock::now();
        for (int b = 0; b < 50; ++b)
            engine.renderBlock (out);
        blockUs = secondsSince (t0) / 50.0 * 1e6;
        engine.setRenderMode (false);
        state.ResumeTiming();
    }
    state.counters["block_us"] = blockUs;
    state.counters["block_budget_us"] = 512.0 / 48000.0 * 1e6;
    state.SetLabel (real ? "load with real processors" : "load with pass-through strips");
}
BENCHMARK (StudioLoad200)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond)->Iterations (1)->UseRealTime();

/** The session file of 64 lanes with real processors: argument 0 saves (snapshot on the
    message thread, then the safe write), 1 loads (a fresh engine each time). Target <= 250 ms
    each on the message thread. */
void StudioSession64 (benchmark::State& state)
{
    StudioBenchHome home;
    writeStems (home.stems, 64, 2.0);
    tandel::StudioEngine engine;
    juce::String note;
    engine.loadFolder (home.stems, note);
    engine.prepare (48000.0, 512);
    const auto file = home.folder.getChildFile ("Session.quorven");
    tandel::StudioEngine::writeSessionXml (*engine.snapshotSession(), file);
    double snapshotMs = 0.0;
    for (auto _ : state)
    {
        if (state.range (0) == 0)
        {
            const auto t0 = std::chrono::steady_clock::now();
            auto xml = engine.snapshotSession();
            snapshotMs = secondsSince (t0) * 1000.0;
            tandel::StudioEngine::writeSessionXml (*xml, file);
        }
        else
        {
            state.PauseTiming();
            auto other = std::make_unique<tandel::StudioEngine>();
            state.ResumeTiming();
            juce::StringArray missing;
            const double cpu0 = threadCpuSeconds();
            other->loadSession (file, missing);
            const double cpu1 = threadCpuSeconds();
            state.PauseTiming();
            // The next prepare sizes what the load left for it: both sides of a move between
            // them are counted.
            const auto p0 = std::chrono::steady_clock::now();
            other->prepare (48000.0, 512);
            state.counters["unpack_ms"] = other->openUnpackMs;
            state.counters["hand_ms"] = other->openHandMs;
            state.counters["load_cpu_ms"] = (cpu1 - cpu0) * 1000.0;
            state.counters["then_prepare_ms"] = secondsSince (p0) * 1000.0;
            state.counters["then_prepare_cpu_ms"] = (threadCpuSeconds() - cpu1) * 1000.0;
            other.reset();
            state.ResumeTiming();
        }
    }
    if (state.range (0) == 0)
        state.counters["snapshot_ms"] = snapshotMs;
    state.counters["file_KiB"] = (double) file.getSize() / 1024.0;
    state.SetLabel (state.range (0) == 0 ? "save 64 lanes; target <= 250 ms" : "load 64 lanes; target <= 250 ms");
}
BENCHMARK (StudioSession64)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond)->Iterations (3)->UseRealTime();

/** The message thread's wait for the structure gate while a rendering thread plays 16 lanes
    paced at the block period (512 frames at 48 kHz), as the desk's device would: argument 0 with
    pass-through strips, 1 with real processors. Each wait is one `laneList()` (a copy of the
    lane pointers under the gate) every 3 ms for the run; p50, p99 and the longest in
    microseconds. */
void StudioGateWait (benchmark::State& state)
{
    StudioBenchHome home;
    writeStems (home.stems, 16, 20.0);
    tandel::StudioEngine engine;
    if (state.range (0) == 0)
        useEngineShareOnly (engine);
    juce::String note;
    engine.loadFolder (home.stems, note);
    engine.prepare (48000.0, 512);
    engine.primeReadAhead (3000.0);
    std::atomic<bool> stop { false };
    std::atomic<long> blocks { 0 };
    std::thread render ([&]
    {
        juce::AudioBuffer<float> b (2, 512);
        auto next = std::chrono::steady_clock::now();
        while (! stop.load())
        {
            engine.renderBlock (b);
            blocks.fetch_add (1);
            next += std::chrono::microseconds (10667);
            std::this_thread::sleep_until (next);
        }
    });
    std::vector<double> waits;
    for (auto _ : state)
    {
        waits.clear();
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (8);
        while (std::chrono::steady_clock::now() < end)
        {
            const auto t0 = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize (engine.laneList());
            waits.push_back (secondsSince (t0) * 1e6);
            std::this_thread::sleep_for (std::chrono::milliseconds (3));
        }
    }
    stop.store (true);
    render.join();
    std::sort (waits.begin(), waits.end());
    auto at = [&] (double q) { return waits.empty() ? 0.0 : waits[std::min (waits.size() - 1, (size_t) (q * (double) waits.size()))]; };
    state.counters["p50_us"] = at (0.5);
    state.counters["p99_us"] = at (0.99);
    state.counters["max_us"] = waits.empty() ? 0.0 : waits.back();
    state.counters["waits"] = (double) waits.size();
    state.counters["blocks"] = (double) blocks.load();
    state.SetLabel (state.range (0) == 0 ? "pass-through strips" : "real track processors");
}
BENCHMARK (StudioGateWait)->Arg (0)->Arg (1)->Unit (benchmark::kSecond)->Iterations (1)->UseRealTime();

/** The stems bounce of 16 stems (mixed: the master skipped), real processors, fresh: every
    stem is a whole render of the song in which the other lanes are processed too (their duck
    keys), so its cost grows with the square of the stems. Arguments: real (1) or pass-through
    (0), the song's seconds. Figures: the whole bounce and each stem against the song's length. */
void StudioStemsBounce16 (benchmark::State& state)
{
    StudioBenchHome home;
    const bool real = state.range (0) != 0;
    const double seconds = songSeconds (state);
    tandel::StudioEngine engine;
    if (! loadSixteen (home, engine, real, seconds, state))
        return;
    double wall = 0.0, cpu = 0.0;
    int count = 0;
    for (auto _ : state)
    {
        juce::StringArray written;
        const double cpu0 = cpuSeconds (RUSAGE_SELF);
        const auto t0 = std::chrono::steady_clock::now();
        count = engine.bounceStemsIndividually (engine.nextStemsFolder (false), false, written, 2.0);
        wall = secondsSince (t0);
        cpu = cpuSeconds (RUSAGE_SELF) - cpu0;
    }
    if (count != 16)
        state.SkipWithError ("a stem failed");
    // Load-independent: the whole process's CPU per second of the song (all 16 stems written) and
    // the speed that gives when two idle cores share it evenly.
    state.counters["cpu_s_per_audio_s"] = cpu / (seconds + 2.0);
    state.counters["x_on_2_idle_cores"] = cpu > 0.0 ? 2.0 * (seconds + 2.0) / cpu : 0.0;
    state.counters["x_realtime_all"] = (seconds + 2.0) / wall;
    state.counters["x_realtime_each"] = (seconds + 2.0) / (wall / std::max (1, count));
    state.counters["workers"] = engine.pool.workerCount();
    state.SetLabel (real ? "real track processors, fresh" : "pass-through strips: the engine's share");
}
BENCHMARK (StudioStemsBounce16)->Args ({ 0, 30 })->Args ({ 1, 30 })->Unit (benchmark::kSecond)->Iterations (1)->UseRealTime();

/** One self-audit of 64 lanes with real processors after 5 s of the song rendered and one
    decideTick (every reading filled), on the message thread. */
void StudioSelfAudit64 (benchmark::State& state)
{
    StudioBenchHome home;
    tandel::StudioEngine engine;
    renderFiveSeconds (home, engine, 64, 6.0, false);
    engine.decideTick();
    for (auto _ : state)
    {
        engine.audited = false;
        engine.runSelfAudit();
    }
    engine.holdProcessorTimers (false);
    state.counters["lanes"] = (double) engine.stems.size();
    state.SetLabel ("message thread");
}
BENCHMARK (StudioSelfAudit64)->Unit (benchmark::kMillisecond)->Iterations (20)->UseRealTime();

} // namespace
