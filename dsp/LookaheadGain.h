#pragma once

#include "dsp/RunningMinimum.h"

#include <vector>

/** The gain computer of a look-ahead limiter that is complete before the peak arrives: each
    sample brings the gain its stretch of signal allows; the gain returned is the running
    minimum of those over the hold span, released upward with a one-pole and averaged over the
    attack span. Every value in that average is at or under each allowance that came in from
    `attackSpan - 1` to `holdSpan - 1` samples ago. A caller that delays its signal by
    `attackSpan - 1 + spread` with a hold span of at least `attackSpan + 2 spread` therefore
    gives every sample a gain under the allowances of the `spread` samples either side of it;
    the attack is a straight line over the attack span. A longer hold span keeps the gain flat
    for that much longer after a peak (over a bass period, where a ripple would distort).

    prepare allocates; everything else is real-time safe. Audio thread after prepare. */
class LookaheadGain
{
public:
    /** [audio stopped] Sizes the spans (each at least 1; the hold span at least the attack span)
        and the per-sample release coefficient, and restarts at 1. */
    void prepare (int attackSpan, int holdSpan, float releaseCoeff);

    /** [audio] Starts over at rest at `allowed`: every span filled with it. */
    void restart (float allowed) noexcept;

    /** [audio] The next allowance in; the gain for the sample leaving the delay out. */
    float next (float allowed) noexcept;

    /** [audio] True when the gain rests at exactly 1 with only allowances of 1 over the hold
        span behind it: then an allowance of 1 gives 1 back and leaves the state as it was. */
    bool restingAtOne() const noexcept { return restRun >= hold && sum == (double) attack; }

    /** [audio] Only when restingAtOne(): takes `count` allowances of 1 at once, with the state
        and the gains (all 1) that `count` calls of next (1.0f) leave and give. */
    void skipAtOne (int count) noexcept;

    int attackSpan() const noexcept { return attack; }
    int holdSpan() const noexcept { return hold; }

private:
    int attack = 1, hold = 1;
    float release = 0.999f;
    RunningMinimum<float> minimum;          ///< over the hold span
    std::vector<float> released;            ///< attack: the released minimum, for the average
    float releasedNow = 1.0f;
    double sum = 0.0;
    int position = 0;
    int restRun = 0;                        ///< allowances of 1 in a row that left the gain at 1, up to the hold span
};
