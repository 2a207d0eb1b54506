#pragma once

#include <functional>
#include <vector>

/** How a limiter's gain moves under a full mix, read from outside: the output over its input.
    Works for any limiter that only applies a gain (the same to every channel), ours or a peer
    plug-in, without reading its internals. */
namespace qvtest
{

/** The gain applied, one value per millisecond in dB: the output over the input delayed by the
    limiter's latency (the lag of best correlation up to `maxLag` samples, found on the first
    8 s), by least squares over both channels in 1 ms windows. Windows whose input lies 60 dB or
    more under the whole input's mean carry no reading and repeat the last one. Channels of
    equal length. */
std::vector<double> gainTraceDb (const std::vector<std::vector<float>>& in, const std::vector<std::vector<float>>& out,
                                 double sampleRate, int maxLag = 2048);

/** The gain trace summed up, from its third second on: "pumping", the RMS of the gain's movement
    between about 1 and 20 Hz (a 25 ms centred average less a 1 s one: the rate at which a pad
    or a voice is heard to duck under each drum hit); "crunch", the RMS of what moves faster
    than the 25 ms average (modulation that adds sidebands to everything under it); and the
    mean reduction, dB. */
struct GainMotion
{
    double pumpingDb = 0.0, crunchDb = 0.0, meanReductionDb = 0.0;
};

GainMotion gainMotion (const std::vector<double>& traceDb);

/** The push (dB of gain before a limiter) that makes its output land at `aimLufs`, by secant
    steps from pushes of 5 and 9 dB (at most eight runs, within 0.05 LU, pushes kept to 0..30 dB);
    `landedAt (push)` runs the limiter and returns the loudness it lands at. `landed` receives
    the loudness of the push returned. */
double pushToLand (const std::function<double (double)>& landedAt, double aimLufs, double* landed = nullptr);

} // namespace qvtest
