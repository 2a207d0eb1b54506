#pragma once

#include <array>

/** The one latency the processor reports, and how far each path is padded to reach it.

    Holds pure rules only (no state, no threads, any thread may call them): `reportedLatency`
    decides R from the engines' and guests' latencies, `padFor` the final pad that delays a path
    to R. The processor's prepare and hosted-job poll (message thread) call the first; the audio
    thread calls the second every block with the latencies actually in its path. */
namespace tandel::audio
{

/** What goes into the reported latency, all in samples. */
struct LatencyInputs
{
    bool master = false;          ///< "mode" > 0.5
    bool stageLive = false;       ///< the live-stage switch
    int limiter = 0;              ///< the output safety limiter's look-ahead (kept in clip-only mode too)
    int mastering = 0;            ///< the mastering engine's look-ahead, while in use (master only)
    int pitch = 0;                ///< the pitch engine's shifter (fixed at its prepare)
    int rider = 0;                ///< the level rider's look-ahead
    int deHum = 0;                ///< the de-hum's delay (none as it stands)
    int cleanup = 0;              ///< the clean-up's look-ahead (fixed at its prepare, biting or not)
    int saturation = 0;           ///< the saturation engine's levelled delay (strip only)
    int hosted = 0;               ///< sum of the guests' latencies in jobs 3, 0, 2, 1, 6 and 7..14
    int hostedHighWater = 0;      ///< the largest hosted sum reported so far
};

/** R and the high-water mark to keep after it. */
struct LatencyResult
{
    int reported = 0;
    int hostedHighWater = 0;
};

/** Floor of the hosted part outside live-stage mode: a first small guest does not move R. */
constexpr int kHostedFloor = 64;

/** R = limiter + (master: mastering + [not live: pitch + rider + de-hum])
                + (strip: clean-up + saturation + [not live: de-hum + pitch + rider])
                + hosted part, where the hosted part outside live-stage mode is
                max(high water, hosted, 64) and the high water rises to it (R never shrinks for a
                guest while the processor lives), and in live-stage mode the hosted sum as it
                is. Negative inputs count as 0. */
LatencyResult reportedLatency (const LatencyInputs& in) noexcept;

/** The pad that delays a path of latency `path` to `reported`: their difference, at least 0. */
int padFor (int reported, int path) noexcept;

/** The hosted jobs whose guests the reported latency sums, in the order it reads them: EQ,
    compressor, saturation, de-esser, pitch and the eight extras (the send jobs' guests delay
    only their wet part). */
constexpr std::array<int, 13> kLatencyJobs { 3, 0, 2, 1, 6, 7, 8, 9, 10, 11, 12, 13, 14 };

} // namespace tandel::audio
