#pragma once

// What the decision tick's benchmarks share: a fresh data folder for one benchmark, the
// percentile of a list of timings, and one processor's ticks timed one by one.

#include <benchmark/benchmark.h>
#include <juce_core/juce_core.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace qvbench
{

/** TANDEL_HOME on a fresh folder (with its rulebooks folder) for one benchmark. */
struct TickBenchHome
{
    TickBenchHome() : folder (juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("quorven-tick-bench", ""))
    {
        folder.getChildFile (".tandel/rulebooks").createDirectory();
        ::setenv ("TANDEL_HOME", folder.getFullPathName().toRawUTF8(), 1);
    }
    ~TickBenchHome()
    {
        ::unsetenv ("TANDEL_HOME");
        folder.deleteRecursively();
    }

    juce::File book (const std::string& id) const { return folder.getChildFile (".tandel/rulebooks").getChildFile (id + ".json"); }

    juce::File folder;
};

/** A sounding track's scope and levels as the real-time path leaves them: a chord with noise
    (`salt` varies it) in the newest 16384 samples, -20 dB. */
template <typename Processor>
void fillScope (Processor& p, int salt)
{
    p.stripRmsDb.store (-20.0f);
    const auto written = p.scopeWritten.load() + (std::uint64_t) Processor::kScopeSamples;
    for (int i = 0; i < Processor::kScopeSamples; ++i)
        p.scopeRing[(size_t) ((written + (std::uint64_t) i) % Processor::kScopeSamples)].store (
            (float) (0.2 * std::sin (0.031 * i) + 0.1 * std::sin (0.117 * i + salt) + 0.01 * std::sin (1.7 * i * (salt + 1))));
    p.scopeWritten.store (written, std::memory_order_release);
    p.slowLevelDb.store (-20.0f);
    p.loudNow.store (true);
}

/** The value at share `q` (0..1) of the sorted timings; 0 for none. */
inline double percentile (std::vector<double> v, double q)
{
    if (v.empty())
        return 0.0;
    std::sort (v.begin(), v.end());
    return v[(size_t) std::min<double> ((double) v.size() - 1.0, q * (double) v.size())];
}

/** Ticks `p` once per iteration, the harness's clock half a second on each time, and reports
    the median and the 99th percentile of the ticks' wall time. `beforeEach` runs ahead of each
    tick, outside the timing (e.g. fresh audio into the rings). */
template <typename Harness, typename Processor, typename BeforeEach>
void timeEachTick (benchmark::State& state, Harness& h, Processor& p, BeforeEach&& beforeEach)
{
    std::vector<double> ms;
    for (auto _ : state)
    {
        beforeEach();
        h.clock.advance (500);
        const auto t0 = std::chrono::steady_clock::now();
        p.tickNow();
        ms.push_back (std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - t0).count());
    }
    state.counters["p50_ms"] = percentile (ms, 0.5);
    state.counters["p99_ms"] = percentile (ms, 0.99);
}

/** Ticks every processor of `h` once per iteration (a round, as at 2 Hz) and reports the
    rounds' wall time as a share of one core at 2 Hz. `beforeEach` runs ahead of each round,
    outside the timing. */
template <typename Harness, typename BeforeEach>
void timeRounds (benchmark::State& state, Harness& h, BeforeEach&& beforeEach)
{
    double total = 0.0;
    for (auto _ : state)
    {
        beforeEach();
        const auto t0 = std::chrono::steady_clock::now();
        h.tickAll();
        total += std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count();
    }
    state.counters["core_pct_at_2Hz"] = 100.0 * 2.0 * total / (double) state.iterations();
}

template <typename Harness, typename Processor>
void timeEachTick (benchmark::State& state, Harness& h, Processor& p)
{
    timeEachTick (state, h, p, [] {});
}

} // namespace qvbench
