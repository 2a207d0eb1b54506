/*
 * Sums the look-aheads of the mode in use and a hosted part into one reported latency, from which
 * the pad of a shorter path is the difference.
 */
#include "processor/audio/LatencyPlan.h"

#include <algorithm>

namespace tandel::audio
{

LatencyResult reportedLatency (const LatencyInputs& in) noexcept
{
    const auto pos = [] (int v) { return std::max (v, 0); };
    long total = pos (in.limiter);
    if (in.master)
    {
        total += pos (in.mastering);
        if (! in.stageLive)
            total += pos (in.pitch) + pos (in.rider) + pos (in.deHum);
    }
    else
    {
        total += pos (in.cleanup) + pos (in.saturation);
        if (! in.stageLive)
            total += pos (in.deHum) + pos (in.pitch) + pos (in.rider);
    }

    LatencyResult out;
    out.hostedHighWater = pos (in.hostedHighWater);
    if (in.stageLive)
    {
        total += pos (in.hosted);
    }
    else
    {
        // Outside live-stage mode the mark only rises: from a mark of 0, hosted 40 reports 64,
        // hosted 200 reports 200, and a return to 40 still reports 200.
        out.hostedHighWater = std::max (out.hostedHighWater, pos (in.hosted));
        total += std::max (out.hostedHighWater, kHostedFloor);
    }
    out.reported = (int) std::min<long> (total, 1 << 28);
    return out;
}

int padFor (int reported, int path) noexcept
{
    return std::max (reported - std::max (path, 0), 0);
}

} // namespace tandel::audio
