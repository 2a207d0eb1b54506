/*
 * Each square is bounded, averaged by two equal moving means in series, then reduced to a running
 * minimum; prepare sizes all three stages and must come first.
 */
#include "dsp/SustainedLevel.h"

#include <algorithm>
#include <cmath>

void SustainedLevel::prepare (double sampleRate)
{
    const double fs = sampleRate > 0.0 ? sampleRate : 48000.0;
    const int window = std::max (1, (int) std::lround (0.010 * fs));
    for (auto* m : { &first, &second })
    {
        m->values.assign ((size_t) window, 0.0);
        m->scale = 1.0 / window;
    }
    // One sample spreads over 2 * window - 1 outputs of the paired means, so the minimum must span
    // more: at 48 kHz, 1536 against 959.
    lowest.prepare (std::max (2 * window + 1, (int) std::lround (0.032 * fs)), 0.0);
    prepared = true;
    reset();
}

void SustainedLevel::reset() noexcept
{
    for (auto* m : { &first, &second })
    {
        std::fill (m->values.begin(), m->values.end(), 0.0);
        m->sum = 0.0;
        m->pos = 0;
    }
    lowest.restart (0.0);
}

double SustainedLevel::Mean::next (double x) noexcept
{
    double& slot = values[(size_t) pos];
    sum += x - slot;
    slot = x;
    if (++pos == (int) values.size())
    {
        pos = 0;
        double fresh = 0.0;
        for (double v : values)
            fresh += v;
        sum = fresh;
    }
    // Rounding between refreshes can leave the sum slightly below zero.
    return std::max (sum, 0.0) * scale;
}

double SustainedLevel::next (double square) noexcept
{
    // Unprepared means have no slots to index.
    if (! prepared)
        return square;
    // A stored NaN would outlast its own sample in the sums, so non-finite input counts as
    // silence.
    const double x = std::isfinite (square) ? std::clamp (square, 0.0, 1.0e4) : 0.0;
    return lowest.push (second.next (first.next (x)));
}
