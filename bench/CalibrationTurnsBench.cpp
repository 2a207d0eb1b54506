// Calibration's share of the message thread in real time: 64 processors tick at 2 Hz on one
// message thread, staggered 20 ms apart as the tick driver places them, each asking the shared
// turns for a calibration slice on its tick and spending what it is granted (a busy slice, as a
// guest being measured holds the thread). Reported: the longest stretch the message thread
// spends in calibration without a break (the longest gap other messages wait), the share of
// the thread it takes, and the slices served.

#include "processor/jobs/CalibrationTurns.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

namespace
{
using tandel::jobs::CalibrationTurns;
using Clock = CalibrationTurns::Clock;

void CalibrationSixtyFourProcessorsOnTheMessageThread (benchmark::State& state)
{
    constexpr int kProcessors = 64;
    constexpr int kSeconds = 5;
    for (auto _ : state)
    {
        CalibrationTurns turns;
        std::vector<int> who (kProcessors);
        double busyMs = 0.0, longestMs = 0.0, runMs = 0.0;
        int slices = 0;
        const auto start = Clock::now();
        auto lastEnd = start;
        for (int ms = 0; ms < kSeconds * 1000; ms += 20)
        {
            // The message thread idles until the next 20 ms step (other messages would run here).
            std::this_thread::sleep_until (start + std::chrono::milliseconds (ms));
            for (int k = 0; k < kProcessors; ++k)
            {
                if (ms < 20 * (k % 24) || (ms - 20 * (k % 24)) % 500 != 0)
                    continue;
                const auto round = (std::uint64_t) (ms / 500 + 1);
                const auto asked = Clock::now();
                const double grantMs = turns.grant (&who[(size_t) k], true, round, asked);
                if (grantMs <= 0.5)
                    continue;
                // A slice: the thread is held for what was granted.
                const auto until = asked + std::chrono::microseconds ((long long) (grantMs * 1000.0));
                while (Clock::now() < until)
                {
                }
                const auto end = Clock::now();
                const double took = std::chrono::duration<double, std::milli> (end - asked).count();
                turns.spent (&who[(size_t) k], took, round);
                // Slices back to back (within 0.2 ms) make one stretch.
                const double sinceLast = std::chrono::duration<double, std::milli> (asked - lastEnd).count();
                runMs = sinceLast < 0.2 ? runMs + took : took;
                longestMs = std::max (longestMs, runMs);
                lastEnd = end;
                busyMs += took;
                ++slices;
            }
        }
        const double totalMs = std::chrono::duration<double, std::milli> (Clock::now() - start).count();
        state.counters["longest_gap_ms"] = longestMs;
        state.counters["share_pct"] = 100.0 * busyMs / totalMs;
        state.counters["slices"] = slices;
    }
    state.SetLabel ("64 calibrating processors at 2 Hz, 5 s; goal: at most 8 ms in every 100 ms");
}
BENCHMARK (CalibrationSixtyFourProcessorsOnTheMessageThread)->Unit (benchmark::kSecond)->Iterations (1)->UseRealTime();

} // namespace
