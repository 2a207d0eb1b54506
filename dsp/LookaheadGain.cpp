#include "dsp/LookaheadGain.h"

#include <algorithm>

void LookaheadGain::prepare (int attackSpan, int holdSpan, float releaseCoeff)
{
    attack = std::max (attackSpan, 1);
    hold = std::max (holdSpan, attack);
    release = releaseCoeff;
    allowances.assign ((size_t) (hold + 1), 1.0f);
    queue.assign ((size_t) (hold + 1), 0);
    released.assign ((size_t) attack, 1.0f);
    restart (1.0f);
}

void LookaheadGain::restart (float allowed) noexcept
{
    std::fill (allowances.begin(), allowances.end(), allowed);
    std::fill (queue.begin(), queue.end(), 0);
    std::fill (released.begin(), released.end(), allowed);
    sum = (double) allowed * (double) released.size();
    position = 0;
    releasedNow = allowed;
    head = tail = number = 0;
}

float LookaheadGain::next (float allowed) noexcept
{
    // Running minimum over the hold span through a monotonic queue (constant work per sample).
    const int cap = hold + 1;
    while (head < tail && number - queue[(size_t) (head % cap)] >= hold)
        ++head;
    while (head < tail && allowances[(size_t) (queue[(size_t) ((tail - 1) % cap)] % cap)] >= allowed)
        --tail;
    allowances[(size_t) (number % cap)] = allowed;
    queue[(size_t) (tail % cap)] = number;
    ++tail;
    ++number;
    const float held = allowances[(size_t) (queue[(size_t) (head % cap)] % cap)];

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
    return (float) (sum / attack);
}
