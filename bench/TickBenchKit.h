#pragma once

// What the decision tick's benchmarks share: a fresh data folder for one benchmark, the
// percentile of a list of timings, and one processor's ticks timed one by one.

#include <benchmark/benchmark.h>
#include <juce_core/juce_core.h>

#include <algorithm>
#include <chrono>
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

template <typename Harness, typename Processor>
void timeEachTick (benchmark::State& state, Harness& h, Processor& p)
{
    timeEachTick (state, h, p, [] {});
}

} // namespace qvbench
