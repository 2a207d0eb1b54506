#include "analysis/ResonanceFinder.h"

#include "analysis/Fft.h"

#include <algorithm>
#include <cmath>

namespace tandel::analysis
{

namespace
{
    /** Bins each side of a frame's peak whose mean power is the neighbourhood it must stand
        kHitRise (about 4.8 dB) above to count. */
    constexpr std::uint64_t kHitSpan = 10;
    constexpr double kHitRise = 3.0;
}

void ResonanceFinder::prepare (double rate, std::uint64_t frameSize)
{
    sampleRate = rate > 1.0 && std::isfinite (rate) ? rate : 48000.0;
    std::uint64_t n = 256;
    while (n < frameSize && n < (std::uint64_t (1) << 20))
        n <<= 1;
    fftSize = n;
    window.resize (n);
    for (std::uint64_t i = 0; i < n; ++i)
        window[i] = (float) (0.5 - 0.5 * std::cos (2.0 * M_PI * (double) i / (double) (n - 1)));
    spectrum.assign (n, {});
    power.assign (n / 2 + 1, 0.0);
    meanPower.assign (n / 2 + 1, 0.0);
    peakHits.assign (n / 2 + 1, 0.0);
    frames = 0;
}

void ResonanceFinder::reset()
{
    frames = 0;
    std::fill (meanPower.begin(), meanPower.end(), 0.0);
    std::fill (peakHits.begin(), peakHits.end(), 0.0);
}

void ResonanceFinder::push (const float* samples, std::uint64_t count)
{
    if (samples == nullptr || fftSize == 0 || count < fftSize)
        return;
    const float* frame = samples + (count - fftSize);
    // The frame is real: half a transform gives the bins up to N/2 (into the first N/2 + 1 of
    // the transform's buffer, which keeps its size).
    thread_local std::vector<double> windowed;
    windowed.resize (fftSize);
    for (std::uint64_t i = 0; i < fftSize; ++i)
    {
        if (! std::isfinite (frame[i]))
            return; // a damaged frame counts as silence
        windowed[i] = (double) frame[i] * (double) window[i];
    }
    fftRealForward (windowed.data(), fftSize, spectrum);
    spectrum.resize (fftSize);

    const std::uint64_t half = fftSize / 2;
    double total = 0.0;
    for (std::uint64_t k = 0; k <= half; ++k)
    {
        power[k] = std::norm (spectrum[k]);
        total += power[k];
    }
    if (! (total > 1.0e-20) || ! std::isfinite (total))
        return;

    ++frames;
    const double inv = 1.0 / (double) frames;
    for (std::uint64_t k = 0; k <= half; ++k)
        meanPower[k] += (power[k] - meanPower[k]) * inv;
    // A peak counts when it also stands well above the frame's own neighbourhood (the mean of
    // the bins up to kHitSpan away, the peak's five left out): a noise floor alone peaks every
    // few bins, and those chance peaks would count for a ring's bins as much as for any other.
    // The running sums live in the transform's buffer, no longer needed (N ≥ N/2 + 2).
    const auto powerSums = [this] (std::uint64_t k) { return spectrum[k].real(); };
    spectrum[0] = 0.0;
    for (std::uint64_t k = 0; k <= half; ++k)
        spectrum[k + 1] = spectrum[k].real() + power[k];
    for (std::uint64_t k = 2; k + 2 <= half; ++k)
        if (power[k] > power[k - 2] && power[k] > power[k - 1] && power[k] > power[k + 1] && power[k] > power[k + 2])
        {
            const std::uint64_t lo = k > kHitSpan ? k - kHitSpan : 0, hi = std::min (k + kHitSpan, half);
            const double around = powerSums (hi + 1) - powerSums (lo) - (powerSums (k + 3) - powerSums (k - 2));
            const double count = (double) (hi - lo + 1) - 5.0;
            if (count > 0.0 && power[k] >= kHitRise * around / count)
                peakHits[k] += 1.0;
        }
}

std::vector<ResonanceFinder::Ring> ResonanceFinder::rings (const RingCfg& cfg) const
{
    std::vector<Ring> found;
    if (frames == 0 || fftSize == 0)
        return found;
    const long half = (long) (fftSize / 2);
    const double binHz = sampleRate / (double) fftSize;
    if (! std::isfinite (cfg.minHz) || ! std::isfinite (cfg.maxHz))
        return found;
    const long b = std::max ((long) std::floor (std::max (cfg.minHz, 0.0) / binHz), 2L);
    const long e = std::min ((long) std::ceil (std::min (cfg.maxHz, sampleRate) / binHz), half - 2);
    if (! (b + 2 < e))
        return found;

    auto levelDb = [this] (long k) { return 10.0 * std::log10 (meanPower[(size_t) k] + 1.0e-30); };
    const double span = std::isfinite (cfg.spanOct) ? std::clamp (cfg.spanOct, 0.0, 8.0) : 0.333;
    std::vector<double> hood;
    hood.reserve ((size_t) half + 1);

    for (long i = b; i <= e; ++i)
    {
        const double f = (double) i * binHz;
        const long h = (long) std::max ((std::pow (2.0, span) * f - f) / binHz, 3.0);
        hood.clear();
        for (long k = std::max (i - h, 1L); k <= std::min (i + h, half); ++k)
            if (k < i - 1 || k > i + 1)
                hood.push_back (meanPower[(size_t) k]);
        if (hood.size() < 6)
            continue;
        const size_t mid = hood.size() / 2;
        std::nth_element (hood.begin(), hood.begin() + (long) mid, hood.end());
        const double floorPower = hood[mid];

        const double excess = levelDb (i) - 10.0 * std::log10 (floorPower + 1.0e-30);
        if (! (excess >= cfg.minExcessDb) || meanPower[(size_t) i] < meanPower[(size_t) i - 1]
            || meanPower[(size_t) i] < meanPower[(size_t) i + 1])
            continue;
        const double level = levelDb (i) - 3.0;
        long lower = i, upper = i;
        while (lower > b && levelDb (lower) > level)
            --lower;
        while (upper < e && levelDb (upper) > level)
            ++upper;
        const double width = std::max ((double) (upper - lower) * binHz, binHz);

        // A ring wider than a bin (a room mode of Q 30 at 1 kHz spans three) peaks in each frame
        // somewhere within its own -3 dB width, not always in its centre bin: the centre counted
        // alone reads about 0.4 for such a ring in pink noise. The frames whose peak fell on the
        // bins next to the centre that lie within that width count as well; two five-bin peaks
        // never sit within two bins of each other, so no frame counts twice.
        double hits = peakHits[(size_t) i];
        if (i - 1 > lower)
            hits += peakHits[(size_t) i - 1];
        if (i + 1 < upper)
            hits += peakHits[(size_t) i + 1];
        const double persistence = hits / (double) frames;
        if (! (persistence >= cfg.minPersistence))
            continue;
        found.push_back ({ f, excess, persistence, f / width });
    }

    std::stable_sort (found.begin(), found.end(), [] (const Ring& x, const Ring& y) { return x.excessDb > y.excessDb; });
    std::vector<Ring> chosen;
    const double spacing = std::isfinite (cfg.minSpacingOct) ? cfg.minSpacingOct : 0.25;
    for (const auto& r : found)
    {
        if ((int) chosen.size() >= cfg.maxRings)
            break;
        bool near = false;
        for (const auto& s : chosen)
            near = near || std::abs (std::log2 (r.freqHz / s.freqHz)) < spacing;
        if (! near)
            chosen.push_back (r);
    }
    return chosen;
}

} // namespace tandel::analysis
