/*
 * Follows slow readings from tick to tick: a level floor that drops at once and creeps upward, and
 * a tempo that is first locked, then watched for doubt. The caller keeps the state; stepTempo
 * changes its record in place, and `settled` decides whether a tick works on the lock or on the
 * doubt.
 */
#include "rules/HearingRules.h"

#include <algorithm>
#include <cmath>

namespace tandel::rules
{

double trackFloor (double stored, double reading, int readingsBefore) noexcept
{
    if (std::isnan (reading))
        return stored;
    if (readingsBefore < 4 || reading < stored)
        return reading;
    return stored + 0.02;
}

void stepTempo (TempoWatch& w, const TempoTick& t) noexcept
{
    if (! (t.valid && std::isfinite (t.bpm) && t.confidence > 0.15))
    {
        // An unsure tick clears only the shown tempo and the host flag; the lock and the running
        // counts carry on.
        w.bpm = 0.0f;
        w.off = false;
        return;
    }
    const auto est = (float) t.bpm;
    w.bpm = est;

    if (! t.settled)
    {
        if (t.rhythmic && t.confidence >= 0.4)
        {
            if (w.trackLast > 0.0f && std::abs (est - w.trackLast) <= 2.0f)
            {
                // The first estimate of a run only sets `trackLast`, so the tenth one locks.
                if (++w.trackCount > 8)
                {
                    w.locked = est;
                    w.lockedQuarterClarity = std::isfinite (t.quarterClarity) ? (float) t.quarterClarity : 0.0f;
                }
            }
            else
            {
                w.trackCount = 0;
            }
            w.trackLast = est;
        }
        else
        {
            w.trackLast = 0.0f;
            w.trackCount = 0;
        }
    }
    else if (t.strip && ! w.doubted && w.locked > 40.0f && est > 40.0f && t.confidence >= 0.4)
    {
        bool agrees = false;
        // A lock at 120 accepts estimates near 60, 80, 180 and 240; 100 disagrees.
        for (const double m : { 1.0, 0.5, 2.0 / 3.0, 1.5, 2.0 })
            agrees = agrees || std::abs (est - w.locked * m) <= 3.0;
        if (agrees)
        {
            w.doubtCount = 0;
        }
        else
        {
            // The count is still 0 after a restart, so the next disagreeing estimate opens a fresh
            // range.
            if (w.doubtCount == 0)
                w.doubtMin = w.doubtMax = est;
            w.doubtMin = std::min (w.doubtMin, est);
            w.doubtMax = std::max (w.doubtMax, est);
            if (w.doubtMax - w.doubtMin >= 4.0f)
            {
                // The disagreeing estimates wander: no steady other tempo, start again here.
                w.doubtCount = 0;
                w.doubtMin = w.doubtMax = est;
            }
            else if (++w.doubtCount > 8)
            {
                w.doubted = true;
                w.changed = true;
            }
        }
    }

    w.off = false;
    if (t.hostBpm > 1.0 && std::isfinite (t.hostBpm))
    {
        // A host at 120 allows 4.8 BPM, so an estimate of 62 agrees through its double, 124.
        bool near = false;
        for (const double x : { (double) est, est * 0.5, est * 2.0 })
            near = near || std::abs (x - t.hostBpm) <= 0.04 * t.hostBpm;
        w.off = ! near;
    }
}

} // namespace tandel::rules
