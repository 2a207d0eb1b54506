#include "support/ReferenceLoudness.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>

namespace qvtest
{

double referenceLufs (const std::vector<std::vector<float>>& x, double rate, double* truePeakDb)
{
    if (x.empty() || x[0].empty())
        return -HUGE_VAL;
    const unsigned chans = (unsigned) x.size();
    const int mode = EBUR128_MODE_I | (truePeakDb != nullptr ? EBUR128_MODE_TRUE_PEAK : 0);
    ebur128_state* st = ebur128_init (chans, (unsigned long) rate, mode);
    if (st == nullptr)
        return -HUGE_VAL;
    const std::size_t n = x[0].size();
    std::vector<float> frames;
    for (std::size_t start = 0; start < n; start += 48000)
    {
        const std::size_t len = std::min<std::size_t> (48000, n - start);
        frames.resize (len * chans);
        for (std::size_t i = 0; i < len; ++i)
            for (unsigned c = 0; c < chans; ++c)
                frames[i * chans + c] = x[c][start + i];
        ebur128_add_frames_float (st, frames.data(), len);
    }
    double lufs = -HUGE_VAL;
    ebur128_loudness_global (st, &lufs);
    if (truePeakDb != nullptr)
    {
        double tp = 0.0;
        for (unsigned c = 0; c < chans; ++c)
        {
            double p = 0.0;
            ebur128_true_peak (st, c, &p);
            tp = std::max (tp, p);
        }
        *truePeakDb = 20.0 * std::log10 (std::max (tp, 1e-12));
    }
    ebur128_destroy (&st);
    return lufs;
}

} // namespace qvtest
