#include "dsp/TruePeakDetector.h"

#include <algorithm>
#include <cmath>

#if defined(__x86_64__) && defined(__GNUC__)
 #include <immintrin.h>
 #define QUORVEN_TRUE_PEAK_AVX2 1
#endif

namespace
{
constexpr double kPi = 3.14159265358979323846;
constexpr double kKaiserBeta = 5.0;
constexpr double kCorner = 0.95;   // of half the rate

double besselI0 (double x) noexcept
{
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 50; ++k)
    {
        term *= (x / 2.0) / k;
        sum += term * term;
    }
    return sum;
}

struct Filter
{
    alignas (32) TruePeakDetector::Taps taps {};
    float gainBound = 1.0f;   ///< the largest sum of |tap| over the points: reading <= bound x window peak

    Filter()
    {
        constexpr int n = TruePeakDetector::taps, half = n / 2;
        const double norm = besselI0 (kKaiserBeta);
        double bound = 1.0;
        for (int k = 0; k < TruePeakDetector::points; ++k)
        {
            const double p = (double) k / TruePeakDetector::points;
            double sum = 0.0;
            for (int i = 0; i < n; ++i)
            {
                // Sample i sits at offset i - (half - 1) from the interval's first sample.
                const double t = (double) (i - (half - 1)) - p;
                const double x = kCorner * t;
                const double sinc = std::abs (x) < 1e-12 ? 1.0 : std::sin (kPi * x) / (kPi * x);
                const double u = t / half;
                const double window = std::abs (u) < 1.0 ? besselI0 (kKaiserBeta * std::sqrt (1.0 - u * u)) / norm : 0.0;
                const float tap = (float) (kCorner * sinc * window);
                taps[(size_t) i][(size_t) k] = tap;
                sum += std::abs (tap);
            }
            bound = std::max (bound, sum);
        }
        gainBound = (float) bound * 1.0001f;
    }
};

const Filter& filter() noexcept
{
    static const Filter f;
    return f;
}

inline float edgePeak (const float* w) noexcept
{
    constexpr int half = TruePeakDetector::taps / 2;
    return std::max (std::abs (w[half - 1]), std::abs (w[half]));
}

float peakPortable (const float* w, const TruePeakDetector::Taps& taps) noexcept
{
    // Tap-major: the eight points accumulate side by side, which the compiler vectorises.
    float acc[TruePeakDetector::points] = {};
    for (int n = 0; n < TruePeakDetector::taps; ++n)
    {
        const float x = w[n];
        const float* t = taps[(size_t) n].data();
        for (int k = 0; k < TruePeakDetector::points; ++k)
            acc[k] += t[k] * x;
    }
    float p = edgePeak (w);
    for (float a : acc)
        p = std::max (p, std::abs (a));
    return p;
}

void runPortable (const float* w, int n, const TruePeakDetector::Taps& taps, float* peaks) noexcept
{
    for (int i = 0; i < n; ++i)
        peaks[i] = std::max (peaks[i], peakPortable (w + i, taps));
}

#if QUORVEN_TRUE_PEAK_AVX2
/** The largest lane of each of eight vectors, as the eight lanes of one. */
__attribute__ ((target ("avx2,fma"))) inline __m256 laneMaxima (const __m256* a) noexcept
{
    // Pairs: each 128-bit half keeps two candidates of each vector; quads: one of each of four.
    __m256 pair[4], quad[2];
    for (int p = 0; p < 4; ++p)
        pair[p] = _mm256_max_ps (_mm256_unpacklo_ps (a[2 * p], a[2 * p + 1]), _mm256_unpackhi_ps (a[2 * p], a[2 * p + 1]));
    for (int q = 0; q < 2; ++q)
        quad[q] = _mm256_max_ps (_mm256_shuffle_ps (pair[2 * q], pair[2 * q + 1], _MM_SHUFFLE (1, 0, 1, 0)),
                                 _mm256_shuffle_ps (pair[2 * q], pair[2 * q + 1], _MM_SHUFFLE (3, 2, 3, 2)));
    return _mm256_max_ps (_mm256_permute2f128_ps (quad[0], quad[1], 0x20), _mm256_permute2f128_ps (quad[0], quad[1], 0x31));
}

__attribute__ ((target ("avx2,fma"))) void runAvx2 (const float* w, int n, const TruePeakDetector::Taps& taps, float* peaks) noexcept
{
    constexpr int span = TruePeakDetector::taps, half = span / 2;
    const float* t = taps[0].data();
    const __m256 signBit = _mm256_set1_ps (-0.0f);
    int i = 0;
    // Eight intervals at once: each sample is broadcast once and meets the eight taps it
    // weighs for them (tap j - m for the interval m places on).
    for (; i + 8 <= n; i += 8)
    {
        const float* x = w + i;
        __m256 acc[8];
        for (auto& a : acc)
            a = _mm256_setzero_ps();
#pragma GCC unroll 8
        for (int j = 0; j < 7; ++j)
        {
            const __m256 b = _mm256_broadcast_ss (x + j);
#pragma GCC unroll 8
            for (int m = 0; m < 8; ++m)
                if (m <= j)
                    acc[m] = _mm256_fmadd_ps (_mm256_load_ps (t + 8 * (j - m)), b, acc[m]);
        }
        for (int j = 7; j < span; ++j)
        {
            const __m256 b = _mm256_broadcast_ss (x + j);
#pragma GCC unroll 8
            for (int m = 0; m < 8; ++m)
                acc[m] = _mm256_fmadd_ps (_mm256_load_ps (t + 8 * (j - m)), b, acc[m]);
        }
#pragma GCC unroll 8
        for (int j = span; j < span + 7; ++j)
        {
            const __m256 b = _mm256_broadcast_ss (x + j);
#pragma GCC unroll 8
            for (int m = 0; m < 8; ++m)
                if (j - m < span)
                    acc[m] = _mm256_fmadd_ps (_mm256_load_ps (t + 8 * (j - m)), b, acc[m]);
        }
        for (auto& a : acc)
            a = _mm256_andnot_ps (signBit, a);
        const __m256 edges = _mm256_max_ps (_mm256_andnot_ps (signBit, _mm256_loadu_ps (x + half - 1)),
                                            _mm256_andnot_ps (signBit, _mm256_loadu_ps (x + half)));
        const __m256 reading = _mm256_max_ps (laneMaxima (acc), edges);
        _mm256_storeu_ps (peaks + i, _mm256_max_ps (_mm256_loadu_ps (peaks + i), reading));
    }
    // The rest one by one, summed in the same order (a reading never depends on how the
    // samples were cut into calls).
    for (; i < n; ++i)
    {
        const float* x = w + i;
        __m256 acc = _mm256_setzero_ps();
        for (int k = 0; k < span; ++k)
            acc = _mm256_fmadd_ps (_mm256_load_ps (t + 8 * k), _mm256_broadcast_ss (x + k), acc);
        const __m256 a = _mm256_andnot_ps (signBit, acc);
        __m128 m = _mm_max_ps (_mm256_castps256_ps128 (a), _mm256_extractf128_ps (a, 1));
        m = _mm_max_ps (m, _mm_movehl_ps (m, m));
        m = _mm_max_ss (m, _mm_shuffle_ps (m, m, 1));
        peaks[i] = std::max (peaks[i], std::max (_mm_cvtss_f32 (m), edgePeak (x)));
    }
}
#endif
} // namespace

const TruePeakDetector::Taps& TruePeakDetector::filterTaps() noexcept
{
    return filter().taps;
}

float TruePeakDetector::intervalPeak (const float* window) noexcept
{
    return peakPortable (window, filter().taps);
}

void TruePeakDetector::prepare (int maxChunk)
{
    capacity = std::max (maxChunk, stretch);
    for (auto& l : line)
        l.assign ((size_t) (taps - 1 + capacity), 0.0f);
    (void) filter();   // designed here, not on the audio thread
#if QUORVEN_TRUE_PEAK_AVX2
    fast = __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
#endif
    reset();
}

void TruePeakDetector::reset() noexcept
{
    for (auto& l : line)
        std::fill (l.begin(), l.end(), 0.0f);
}

void TruePeakDetector::process (const float* const* x, int channels, int n, float* peaks, float skipBelow) noexcept
{
    if (capacity == 0)
        return;
    channels = std::clamp (channels, 1, 2);
    for (int done = 0; done < n;)
    {
        const int len = std::min (stretch, n - done);
        const float* piece[2] = { x[0] + done, channels > 1 ? x[1] + done : nullptr };
        processStretch (piece, channels, len, peaks + done, skipBelow);
        done += len;
    }
}

void TruePeakDetector::processStretch (const float* const* x, int channels, int n, float* peaks, float skipBelow) noexcept
{
    const Filter& f = filter();
    std::fill (peaks, peaks + n, 0.0f);
    float loudest = 0.0f;
    for (int c = 0; c < channels; ++c)
    {
        float* l = line[(size_t) c].data();
        for (int i = 0; i < n; ++i)
        {
            const float v = x[c][i];
            l[taps - 1 + i] = std::isfinite (v) ? std::clamp (v, -1.0e30f, 1.0e30f) : 0.0f;
        }
        for (int i = 0; i < taps - 1 + n; ++i)
            loudest = std::max (loudest, std::abs (l[i]));
    }

    const float bound = loudest * f.gainBound;
    if (bound <= skipBelow)
        std::fill (peaks, peaks + n, bound);   // nothing here can reach the level that matters
    else
        for (int c = 0; c < channels; ++c)
        {
#if QUORVEN_TRUE_PEAK_AVX2
            if (fast)
            {
                runAvx2 (line[(size_t) c].data(), n, f.taps, peaks);
                continue;
            }
#endif
            runPortable (line[(size_t) c].data(), n, f.taps, peaks);
        }

    for (int c = 0; c < channels; ++c)
    {
        float* l = line[(size_t) c].data();
        std::copy (l + n, l + n + taps - 1, l);
    }
}
