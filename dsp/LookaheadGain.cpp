#include "dsp/LookaheadGain.h"

#include <algorithm>

void LookaheadGain::prepare (int attackSpan, int holdSpan, float releaseCoeff)
{
    attack = std::max (attackSpan, 1);
    hold = std::max (holdSpan, attack);
    release = releaseCoeff;
    minimum.prepare (hold, 1.0f);
    released.assign ((size_t) attack, 1.0f);
    restart (1.0f);
}

void LookaheadGain::restart (float allowed) noexcept
{
    minimum.restart (allowed);
    std::fill (released.begin(), released.end(), allowed);
    sum = (double) allowed * (double) released.size();
    position = 0;
    releasedNow = allowed;
    restRun = allowed == 1.0f ? hold : 0;
}

float LookaheadGain::next (float allowed) noexcept
{
    const float held = minimum.push (allowed);

    // Release upward only; a lower minimum is taken at once (the average makes the ramp).
    releasedNow = held < releasedNow ? held : held + (releasedNow - held) * release;
    restRun = allowed == 1.0f && releasedNow == 1.0f ? std::min (restRun + 1, hold) : 0;

    // Average over the attack span.
    float& slot = released[(size_t) position];
    sum += (double) releasedNow - (double) slot;
    slot = releasedNow;
    position = position + 1 == attack ? 0 : position + 1;
    if (position == 0)
    {
        // Once per span the running sum is taken afresh, so rounding never accumulates.
        double fresh = 0.0;
        for (float v : released)
            fresh += v;
        sum = fresh;
    }
    return (float) std::max (sum / attack, 0.0);   // a running sum of tiny values may round under 0
}

void LookaheadGain::skipAtOne (int count) noexcept
{
    // At rest every value in the hold span is 1, so is the released minimum and every slot of
    // the average, and the sum is the attack span: each call would push a 1, keep the released
    // minimum and the slot at 1 and the sum as it is (a fresh sum of ones is the same), and
    // return 1. Only the minimum's ring and the slot position move.
    if (count <= 0)
        return;
    minimum.pushRepeated (1.0f, count);
    position = (int) (((std::int64_t) position + count) % attack);
}
