#pragma once

// A bass ducked under a run of kick hits, read from its output level in 10 ms windows: where it
// stood before the hits, how deep each hit took it, how soon it came back. Shared by the tests
// that play a kick and a bass through two instances of the built plug-in in a host.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

namespace qvtest::duck
{

/** Level windows are this long (s). */
constexpr double kWindowSec = 0.01;

/** The level (dB RMS) of `samples` in windows of `window` samples, from the first. */
inline std::vector<double> levelsOf (const std::vector<float>& samples, int window)
{
    std::vector<double> levels;
    for (size_t from = 0; from + (size_t) window <= samples.size(); from += (size_t) window)
    {
        double sum = 0.0;
        for (size_t i = from; i < from + (size_t) window; ++i)
            sum += (double) samples[i] * samples[i];
        levels.push_back (10.0 * std::log10 (sum / window + 1e-20));
    }
    return levels;
}

/** What the bass did around the hits, every time taken on the song's own time (the output
    `lagSec` later). */
struct Reading
{
    double standingDb = 0.0;           ///< highest level over the half second before the hits
    std::vector<double> floorsDb;      ///< lowest level in the 250 ms from each hit
    std::vector<double> backSec;       ///< from each hit until it stands within 1 dB again
    double afterDb = 0.0;              ///< lowest level from a second after the hits' span on
    std::string trace;                 ///< the levels every 50 ms, for a failure's message
};

/** Reads `levels` (10 ms windows from the song's start) around hits every `everySec` from
    `hitsFrom` until `hitsUntil`, of `totalSec` played. */
inline Reading read (const std::vector<double>& levels, double lagSec, double hitsFrom, double hitsUntil,
                     double everySec, double totalSec)
{
    const auto window = [&] (double t) { return (size_t) std::lround ((t + lagSec) / kWindowSec); };
    const auto lowest = [&] (double from, double to)
    {
        double v = 1e9;
        for (auto w = window (from); w < window (to) && w < levels.size(); ++w)
            v = std::min (v, levels[w]);
        return v;
    };
    Reading r;
    r.standingDb = -1e9;
    for (auto w = window (hitsFrom - 0.5); w < window (hitsFrom - 0.02) && w < levels.size(); ++w)
        r.standingDb = std::max (r.standingDb, levels[w]);
    for (double hit = hitsFrom; hit < hitsUntil - 0.01; hit += everySec)
    {
        r.floorsDb.push_back (lowest (hit, hit + 0.25));
        // Back once the windows past its floor reach the standing level less 1 dB.
        auto w = window (hit);
        while (w < levels.size() && w < window (hit + 0.25) && levels[w] > r.floorsDb.back())
            ++w;
        while (w < levels.size() && w < window (hit + everySec) && levels[w] < r.standingDb - 1.0)
            ++w;
        r.backSec.push_back ((double) w * kWindowSec - lagSec - hit);
    }
    r.afterDb = lowest (hitsUntil + 1.0, totalSec - lagSec - 0.1);
    std::ostringstream trace;
    trace << "bass level every 50 ms from the start, dB:\n";
    for (size_t w = 0; w < levels.size(); w += 5)
        trace << std::fixed << std::setprecision (1) << levels[w] << (w % 50 == 45 ? "\n" : " ");
    r.trace = trace.str();
    return r;
}

/** Under each hit the bass sinks to the same floor (the key peaks alike from hit to hit: no roll
    latched a zero between two of the kick's blocks) at least 1.5 dB under where it stood, and
    from a second after the hits' span it stands where it stood before them. */
inline void expectDuckedUnderEachHitAndLetGo (const Reading& r)
{
    ASSERT_FALSE (r.floorsDb.empty());
    for (size_t h = 0; h < r.floorsDb.size(); ++h)
    {
        EXPECT_GT (r.standingDb - r.floorsDb[h], 1.5) << "no duck under hit " << h << "\n" << r.trace;
        EXPECT_NEAR (r.floorsDb[h], r.floorsDb.back(), 0.5) << "hit " << h << " ducks unlike the last\n" << r.trace;
    }
    EXPECT_GT (r.afterDb, r.standingDb - 0.5) << "the bass stays ducked\n" << r.trace;
}

} // namespace qvtest::duck
