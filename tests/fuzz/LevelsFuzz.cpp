// Level and spectrum functions on arbitrary samples (any float bit pattern, NaN and infinities
// included), any sample rate and any largest size: the levels stay finite, every share lies in
// 0..1, and the transform refuses sizes that are not powers of two without touching the data.
#include "analysis/Fft.h"
#include "analysis/LevelAnalysis.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    namespace an = tandel::analysis;
    if (size < 4)
        return 0;
    std::uint16_t maxFft = 0;
    std::memcpy (&maxFft, data, 2);
    static const double rates[] = { 48000.0, 44100.0, 8000.0, 1.0, 0.0, -1.0, NAN, INFINITY, 1e300 };
    const double rate = rates[data[2] % (sizeof (rates) / sizeof (rates[0]))];
    const std::uint8_t fftSize = data[3];
    data += 4;
    size -= 4;

    std::vector<float> x (size / sizeof (float));
    if (! x.empty())
        std::memcpy (x.data(), data, x.size() * sizeof (float));

    const auto levels = an::analyzeLevels (x.data(), x.size());
    if (! std::isfinite (levels.peakDbfs) || ! std::isfinite (levels.rmsDbfs) || ! std::isfinite (levels.crestFactorDb))
        std::abort();
    if (! std::isfinite (an::crestFactorDb (x.data(), x.size())))
        std::abort();

    const auto s = an::analyzeFrequency (x.data(), x.size(), rate, maxFft);
    for (const auto& [band, share] : s.bands)
        if (! (share >= 0.0 && share <= 1.0))
            std::abort();
    if (! (s.flatness >= 0.0 && s.flatness <= 1.0))
        std::abort();

    std::vector<std::complex<double>> bins (std::min<std::size_t> (fftSize, x.size()));
    for (std::size_t i = 0; i < bins.size(); ++i)
        bins[i] = { (double) x[i], 0.0 };
    const auto before = bins;
    const bool done = an::fftRadix2 (bins);
    if (done != (bins.size() < 2 || an::isPowerOfTwo (bins.size())))
        std::abort();
    if (! done && std::memcmp (bins.data(), before.data(), bins.size() * sizeof (bins[0])) != 0)
        std::abort();
    return 0;
}
