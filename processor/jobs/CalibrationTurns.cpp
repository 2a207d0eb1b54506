/*
 * Hands out a small time budget per window among competing callers. A caller asks through grant,
 * works for at most the returned milliseconds, then reports the measured time through spent, which
 * alone uses up the window and moves the caller back in the order. One mutex guards the list and
 * the window.
 */
#include "processor/jobs/CalibrationTurns.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tandel::jobs
{

CalibrationTurns& CalibrationTurns::shared()
{
    static CalibrationTurns turns;
    return turns;
}

std::vector<CalibrationTurns::Turn>::iterator CalibrationTurns::find (const void* who)
{
    return std::find_if (turns.begin(), turns.end(), [who] (const Turn& t) { return t.who == who; });
}

std::uint64_t CalibrationTurns::fewestSlices (Clock::time_point now) const
{
    auto fewest = std::numeric_limits<std::uint64_t>::max();
    for (const auto& t : turns)
        if (now - t.asked < std::chrono::milliseconds (kAskingMs))
            fewest = std::min (fewest, t.slices);
    // The maximum means nobody asked recently; 0 then lets a newcomer start from zero.
    return fewest == std::numeric_limits<std::uint64_t>::max() ? 0 : fewest;
}

double CalibrationTurns::grant (const void* who, bool wants, std::uint64_t round, Clock::time_point now)
{
    const std::lock_guard<std::mutex> guard (mutex);
    if (now - windowStart >= std::chrono::milliseconds (kWindowMs) || now < windowStart)
    {
        windowStart = now;
        spentMs = 0.0;
    }
    auto it = find (who);
    if (! wants)
    {
        if (it != turns.end())
            turns.erase (it);
        return 0.0;
    }
    if (it == turns.end())
    {
        // A newcomer is next, but only one slice ahead of those already waiting.
        const auto fewest = fewestSlices (now);
        // With a fewest of 5 it joins at 4; the zero case keeps the unsigned count from wrapping.
        turns.push_back ({ who, now, fewest > 0 ? fewest - 1 : 0, 0 });
        it = turns.end() - 1;
    }
    // Stamped before the checks below, so a refused caller still counts as waiting.
    it->asked = now;
    if (round != 0 && it->round == round)
        return 0.0;
    if (it->slices > fewestSlices (now))
        return 0.0;
    // Measured slices can overrun: 5 ms spent leaves 3, 11 ms leaves 0.
    return std::max (0.0, kBudgetMs - spentMs);
}

void CalibrationTurns::spent (const void* who, double ms, std::uint64_t round)
{
    const std::lock_guard<std::mutex> guard (mutex);
    // A reading that is not a number charges the whole share rather than none.
    spentMs += std::isfinite (ms) ? std::max (0.0, ms) : kBudgetMs;
    auto it = find (who);
    if (it == turns.end())
        return;
    ++it->slices;
    it->round = round;
}

void CalibrationTurns::leave (const void* who)
{
    const std::lock_guard<std::mutex> guard (mutex);
    const auto it = find (who);
    if (it != turns.end())
        turns.erase (it);
}

} // namespace tandel::jobs
