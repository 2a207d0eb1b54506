/*
 * Recovers a limiter's gain over time by comparing its output with its input, condenses that trace
 * into three figures, and searches for the push that reaches a wanted loudness. The trace is
 * aligned once, with one lag for all channels and windows, and its one-value-per-millisecond
 * spacing is what the averaging spans in the summary count on.
 */
#include "GainMotion.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace qvtest
{

std::vector<double> gainTraceDb (const std::vector<std::vector<float>>& in, const std::vector<std::vector<float>>& out,
                                 double sampleRate, int maxLag)
{
    if (in.empty() || out.size() < in.size())
        return {};
    const std::size_t n = std::min (in[0].size(), out[0].size());
    const std::size_t probe = std::min (n, (std::size_t) (8.0 * sampleRate));
    std::size_t lag = 0;
    double best = -1.0;
    for (std::size_t l = 0; l <= (std::size_t) std::max (maxLag, 0) && l < probe; ++l)
    {
        double xy = 0.0, xx = 0.0;
        for (std::size_t i = l; i < probe; i += 3)
        {
            const double x = in[0][i - l];
            xy += x * out[0][i];
            xx += x * x;
        }
        // Dividing by the input's energy keeps lags comparable, since a longer lag sums fewer
        // samples. On a tie the shortest lag stays, and a silent input gives lag 0.
        const double r = xx > 0.0 ? xy / std::sqrt (xx) : 0.0;
        if (r > best)
            best = r, lag = l;
    }

    double mean = 0.0;
    for (const auto& ch : in)
        for (std::size_t i = 0; i < n; ++i)
            mean += (double) ch[i] * ch[i];
    const std::size_t w = std::max<std::size_t> (1, (std::size_t) (0.001 * sampleRate));
    // `mean` is still a sum over all channels and samples here; dividing by n and multiplying by w
    // gives the energy an average window holds across the channels, as `xx` does below.
    const double quietest = 1e-6 * mean / (double) std::max<std::size_t> (n, 1) * (double) w;   // per window, 60 dB under the mean
    std::vector<double> trace;
    double last = 0.0;
    for (std::size_t start = lag; start + w <= n; start += w)
    {
        double xy = 0.0, xx = 0.0;
        for (std::size_t c = 0; c < in.size(); ++c)
            for (std::size_t i = start; i < start + w; ++i)
            {
                const double x = in[c][i - lag];
                xy += x * out[c][i];
                xx += x * x;
            }
        // xy / xx is the gain g that minimises the sum of (out - g * in)²: an output at half the
        // input gives 0.5, or -6.02 dB. Requiring xy > 0 keeps the logarithm defined.
        if (xx > quietest && xy > 0.0)
            last = 20.0 * std::log10 (xy / xx);
        trace.push_back (last);
    }
    return trace;
}

namespace
{
std::vector<double> centredAverage (const std::vector<double>& v, std::size_t span)
{
    std::vector<double> prefix (v.size() + 1, 0.0), out (v.size());
    for (std::size_t i = 0; i < v.size(); ++i)
        prefix[i + 1] = prefix[i] + v[i];
    for (std::size_t i = 0; i < v.size(); ++i)
    {
        // Near the start the window keeps its full span and leans forward (span 25, i = 0 averages
        // 0..24); near the end it shrinks.
        const std::size_t a = i >= span / 2 ? i - span / 2 : 0;
        const std::size_t b = std::min (v.size(), a + span);
        out[i] = (prefix[b] - prefix[a]) / (double) (b - a);
    }
    return out;
}
} // namespace

GainMotion gainMotion (const std::vector<double>& traceDb)
{
    const auto fast = centredAverage (traceDb, 25), slow = centredAverage (traceDb, 1000);
    // The first 2000 values, two seconds, are left out; a trace no longer than that gives zeros.
    const std::size_t from = std::min<std::size_t> (2000, traceDb.size());
    double pump = 0.0, crunch = 0.0, mean = 0.0;
    for (std::size_t i = from; i < traceDb.size(); ++i)
    {
        pump += (fast[i] - slow[i]) * (fast[i] - slow[i]);
        crunch += (traceDb[i] - fast[i]) * (traceDb[i] - fast[i]);
        mean -= traceDb[i];
    }
    const double count = (double) std::max<std::size_t> (1, traceDb.size() - from);
    return { std::sqrt (pump / count), std::sqrt (crunch / count), mean / count };
}

double pushToLand (const std::function<double (double)>& landedAt, double aimLufs, double* landed)
{
    double a = 5.0, la = landedAt (a), b = 9.0, lb = landedAt (b);
    for (int step = 0; step < 6 && std::abs (lb - aimLufs) > 0.05; ++step)
    {
        // The line through the last two runs is followed to the aim: 5 dB landing at -12 and 9 dB
        // at -9 give 7.67 dB for an aim of -10. When the two landings nearly agree the slope is
        // useless, so the push grows by 1 dB.
        const double next = std::abs (lb - la) > 1e-3 ? b + (aimLufs - lb) * (b - a) / (lb - la) : b + 1.0;
        a = b, la = lb;
        b = std::clamp (next, 0.0, 30.0);
        lb = landedAt (b);
    }
    if (landed != nullptr)
        *landed = lb;
    // After six steps without convergence this is the last push tried, not necessarily the
    // closest.
    return b;
}

} // namespace qvtest
