#include "analysis/Goertzel.h"

#include <algorithm>

#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tandel::analysis
{

namespace
{
    /** Recurrences run side by side in one pass: the hum and noise references are sixteen. */
    constexpr int kSideBySide = 16;

    /** kSideBySide Goertzel recurrences over the frame, s0 = x + coeff s1 - s2 each, with the
        same products and sums in the same order as goertzelLevelDb, so each lane ends where the
        one-line form ends, to the bit. Each recurrence is a chain of dependent steps, so running
        many of them together keeps the processor busy. */
    void runSideBySide (const float* samples, int count, const double* coeff, double* s1Out, double* s2Out) noexcept
    {
#if defined(__SSE2__)
        constexpr int pairs = kSideBySide / 2;
        __m128d c[pairs], s1[pairs], s2[pairs];
        for (int j = 0; j < pairs; ++j)
        {
            c[j] = _mm_loadu_pd (coeff + 2 * j);
            s1[j] = _mm_setzero_pd();
            s2[j] = _mm_setzero_pd();
        }
        for (int i = 0; i < count; ++i)
        {
            const __m128d x = _mm_set1_pd (std::isfinite (samples[i]) ? (double) samples[i] : 0.0);
            for (int j = 0; j < pairs; ++j)
            {
                const __m128d s0 = _mm_sub_pd (_mm_add_pd (x, _mm_mul_pd (c[j], s1[j])), s2[j]);
                s2[j] = s1[j];
                s1[j] = s0;
            }
        }
        for (int j = 0; j < pairs; ++j)
        {
            _mm_storeu_pd (s1Out + 2 * j, s1[j]);
            _mm_storeu_pd (s2Out + 2 * j, s2[j]);
        }
#else
        for (int i = 0; i < count; ++i)
        {
            const double x = std::isfinite (samples[i]) ? (double) samples[i] : 0.0;
            for (int j = 0; j < kSideBySide; ++j)
            {
                const double s0 = x + coeff[j] * s1Out[j] - s2Out[j];
                s2Out[j] = s1Out[j];
                s1Out[j] = s0;
            }
        }
#endif
    }
}

double goertzelLevelDb (const float* samples, int count, double hz, double sampleRate) noexcept
{
    constexpr double tiny = 1.0e-12;
    if (samples == nullptr || count <= 0 || ! (sampleRate > 0.0) || ! std::isfinite (hz) || ! std::isfinite (sampleRate))
        return 20.0 * std::log10 (tiny);
    const double w = 2.0 * M_PI * hz / sampleRate;
    const double coeff = 2.0 * std::cos (w);
    double s1 = 0.0, s2 = 0.0;
    for (int i = 0; i < count; ++i)
    {
        const double x = std::isfinite (samples[i]) ? (double) samples[i] : 0.0;
        const double s0 = x + coeff * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
    const double magnitude = std::sqrt (power > 0.0 ? power : 0.0);
    return 20.0 * std::log10 (magnitude / count + tiny);
}

void goertzelLevelsDb (const float* samples, int count, const double* hz, double* levelsDb, int lines, double sampleRate) noexcept
{
    if (hz == nullptr || levelsDb == nullptr || lines <= 0)
        return;
    const bool frame = samples != nullptr && count > 0 && sampleRate > 0.0 && std::isfinite (sampleRate);
    for (int first = 0; first < lines; first += kSideBySide)
    {
        const int here = std::min (kSideBySide, lines - first);
        bool plain = frame;
        for (int j = 0; j < here; ++j)
            plain = plain && std::isfinite (hz[first + j]);
        if (! plain)
        {
            for (int j = 0; j < here; ++j)
                levelsDb[first + j] = goertzelLevelDb (samples, count, hz[first + j], sampleRate);
            continue;
        }
        // Lanes past the last line run a recurrence nobody reads.
        double coeff[kSideBySide] = {}, s1[kSideBySide] = {}, s2[kSideBySide] = {};
        for (int j = 0; j < here; ++j)
            coeff[j] = 2.0 * std::cos (2.0 * M_PI * hz[first + j] / sampleRate);
        runSideBySide (samples, count, coeff, s1, s2);
        for (int j = 0; j < here; ++j)
        {
            const double power = s1[j] * s1[j] + s2[j] * s2[j] - coeff[j] * s1[j] * s2[j];
            const double magnitude = std::sqrt (power > 0.0 ? power : 0.0);
            levelsDb[first + j] = 20.0 * std::log10 (magnitude / count + 1.0e-12);
        }
    }
}

} // namespace tandel::analysis
