#pragma once

#include <cstddef>
#include <vector>

namespace qvtest
{

/** Peak of `x` above `cornerHz` in dBFS over samples [from, to): x through a 16th-order
    Butterworth high-pass (double precision, run from the first sample so its own start has
    died away), for clicks: a gain step or a cut cross-fade splashes energy over the whole
    band, where a low tone has none (a 6 kHz tone at 0 dBFS reads about -118 dBFS above 14 kHz
    at 48 kHz). -300 for silence. */
double peakAboveDb (const std::vector<float>& x, double cornerHz, double sampleRate, std::size_t from, std::size_t to);

} // namespace qvtest
