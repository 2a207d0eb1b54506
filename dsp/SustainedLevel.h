#pragma once

#include "dsp/RunningMinimum.h"

#include <vector>

/** A level detector's front end that does not hear a short spike: the mean square over a 20 ms
    triangular window (two 10 ms means in a row), and of that the lowest value of the last
    32 ms. A burst of up to 12 ms (a click, a dropped cable, one sample of a damaged stream,
    however loud) never fills a 32 ms stretch, so it never reaches the output; a sound that
    lasts shows within 32 ms of its start and is gone within 20 ms of its end. A steady tone
    reads its mean square, a 55 Hz one within 0.05 dB (the triangle's ripple is the square of a
    plain mean's, which read a 110 Hz sine 0.4 dB low; a level follower fed x² itself reads a
    sine's crests, about 2 dB high with a fast rise and a slow fall).

    Squares are held at +40 dBFS before they are summed, so a sample of 1e30 cannot swamp the
    running sum; the sum is taken afresh every 10 ms, so rounding never accumulates. prepare
    allocates; `next` is real-time safe. */
class SustainedLevel
{
public:
    /** [audio stopped] Sizes the two windows for the rate and clears. */
    void prepare (double sampleRate);
    void reset() noexcept;

    /** [audio] One sample's square in; the sustained mean square out. */
    double next (double square) noexcept;

private:
    /** One 10 ms running mean, its sum taken afresh once per window. */
    struct Mean
    {
        std::vector<double> values;
        double sum = 0.0, scale = 1.0;   ///< scale: 1 / size
        int pos = 0;
        double next (double x) noexcept;
    };

    Mean first, second;                   ///< in a row: the triangular window
    RunningMinimum<double> lowest;        ///< of the triangular mean, over 32 ms
    bool prepared = false;
};
