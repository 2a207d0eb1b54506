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
}

float LookaheadGain::next (float allowed) noexcept
{
    const float held = minimum.push (allowed);

    // Release upward only; a lower minimum is taken at once (the average makes the ramp).
    releasedNow = held < releasedNow ? held : held + (releasedNow - held) * release;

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
