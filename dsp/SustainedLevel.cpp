#include "dsp/SustainedLevel.h"

#include <algorithm>
#include <cmath>

void SustainedLevel::prepare (double sampleRate)
{
    const double fs = sampleRate > 0.0 ? sampleRate : 48000.0;
    const int window = std::max (1, (int) std::lround (0.010 * fs));
    span = std::max (2 * window + 1, (int) std::lround (0.032 * fs));
    first.values.assign ((size_t) window, 0.0);
    second.values.assign ((size_t) window, 0.0);
    means.assign ((size_t) (span + 1), 0.0);
    queue.assign ((size_t) (span + 1), 0);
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
    std::fill (means.begin(), means.end(), 0.0);
    std::fill (queue.begin(), queue.end(), 0);
    head = tail = number = 0;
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
    return std::max (sum, 0.0) / (double) values.size();
}

double SustainedLevel::next (double square) noexcept
{
    if (means.empty())
        return square;
    const double x = std::isfinite (square) ? std::clamp (square, 0.0, 1.0e4) : 0.0;
    const double mean = second.next (first.next (x));

    // Running minimum of the mean over the span (monotonic queue).
    const int cap = span + 1;
    while (head < tail && number - queue[(size_t) (head % cap)] >= span)
        ++head;
    while (head < tail && means[(size_t) (queue[(size_t) ((tail - 1) % cap)] % cap)] >= mean)
        --tail;
    means[(size_t) (number % cap)] = mean;
    queue[(size_t) (tail % cap)] = number;
    ++tail;
    ++number;
    return means[(size_t) (queue[(size_t) (head % cap)] % cap)];
}
