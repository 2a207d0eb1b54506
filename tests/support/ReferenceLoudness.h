#pragma once

#include <vector>

/** Loudness as libebur128 (an independent BS.1770 implementation) measures it, for checking our
    own meters and engines against. */
namespace qvtest
{

/** Integrated loudness of equal-length channels in LUFS (-inf for silence); when `truePeakDb` is
    given, also the largest true peak over the channels in dBTP. */
double referenceLufs (const std::vector<std::vector<float>>& channels, double sampleRate, double* truePeakDb = nullptr);

} // namespace qvtest
