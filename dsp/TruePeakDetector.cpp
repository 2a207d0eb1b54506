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
constexpr double kCorner = 0.95;    // of half the rate: the middle of the roll-off
constexpr double kRollOff = 0.025;  // of the rate: half the roll-off's width (0.45 .. 0.5)
constexpr float kCrestGain = 1.125f;   // a crest read by the parabola is at most this over its point

struct Filter
{
    alignas (32) TruePeakDetector::Taps taps {};
    float gainBound = 1.0f;   ///< reading <= bound x the window's largest sample

    Filter()
    {
        constexpr int n = TruePeakDetector::taps, half = n / 2;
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
                // The raised cosine's decay; at |4 w t| = 1 its limit.
                const double q = 4.0 * kRollOff * t;
                const double decay = std::abs (std::abs (q) - 1.0) < 1e-9 ? kPi / 4.0 : std::cos (2.0 * kPi * kRollOff * t) / (1.0 - q * q);
                const float tap = (float) (kCorner * sinc * decay);
                taps[(size_t) i][(size_t) k] = tap;
                sum += std::abs (tap);
            }
            bound = std::max (bound, sum);
        }
        gainBound = (float) bound * kCrestGain * 1.0001f;
    }
};

const Filter& filter() noexcept
{
    static const Filter f;
    return f;
}

/** The points' magnitudes of `count` intervals from `first` on (window of interval i: w + i) into
    `out`, 8 per interval, in portable code. */
void pointsPortable (const float* w, int first, int count, const TruePeakDetector::Taps& taps, float* out) noexcept
{
    for (int i = first; i < first + count; ++i)
    {
        // Tap-major: the eight points accumulate side by side, which the compiler vectorises.
        float acc[TruePeakDetector::points] = {};
        for (int n = 0; n < TruePeakDetector::taps; ++n)
        {
            const float x = w[i + n];
            const float* t = taps[(size_t) n].data();
            for (int k = 0; k < TruePeakDetector::points; ++k)
                acc[k] += t[k] * x;
        }
        for (int k = 0; k < TruePeakDetector::points; ++k)
            out[(size_t) (TruePeakDetector::points * i + k)] = std::abs (acc[k]);
    }
}

/** Readings of `count` intervals whose points start at `s` (8 each, with the point before the
    first at s[-1] and the one after the last at s[8 count]); `edges` holds each interval's two
    samples (interval i: edges[i], edges[i + 1]). Max into peaks. */
inline __attribute__ ((always_inline)) void readingsFrom (const float* s, const float* edges, int count, float* peaks) noexcept
{
    constexpr int p = TruePeakDetector::points;
    for (int i = 0; i < count; ++i)
    {
        const float* c = s + p * i;
        float best = std::max (std::abs (edges[i]), std::abs (edges[i + 1]));
        for (int k = 0; k < p; ++k)
        {
            // A point at or over both neighbours: the parabola through the three peaks at
            // c + d^2 / (8 den), at most a quarter of the way past c (d <= den <= 2 c); written
            // so that it neither overflows nor divides by zero.
            const float l = c[k - 1], m = c[k], r = c[k + 1];
            const float den = 2.0f * m - l - r, d = r - l;
            const bool crest = m >= l && m >= r;
            const float v = m + (crest ? d * (d / (8.0f * den + 1.0e-30f)) : 0.0f);
            best = std::max (best, v);
        }
        peaks[i] = std::max (peaks[i], best);
    }
}

void readingsPortable (const float* s, const float* edges, int count, float* peaks) noexcept
{
    readingsFrom (s, edges, count, peaks);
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

/** readingsFrom eight intervals at a time: the eight points of an interval are one vector, its
    neighbours the same loaded one place either side; the same arithmetic lane by lane. */
__attribute__ ((target ("avx2,fma"))) void readingsAvx2 (const float* s, const float* edges, int count, float* peaks) noexcept
{
    constexpr int p = TruePeakDetector::points;
    const __m256 two = _mm256_set1_ps (2.0f), eight = _mm256_set1_ps (8.0f), tiny = _mm256_set1_ps (1.0e-30f);
    const __m256 signBit = _mm256_set1_ps (-0.0f);
    int i = 0;
    for (; i + 8 <= count; i += 8)
    {
        __m256 best[8];
        for (int m = 0; m < 8; ++m)
        {
            const float* c = s + p * (i + m);
            const __m256 l = _mm256_loadu_ps (c - 1), mid = _mm256_loadu_ps (c), r = _mm256_loadu_ps (c + 1);
            const __m256 den = _mm256_sub_ps (_mm256_sub_ps (_mm256_mul_ps (two, mid), l), r), d = _mm256_sub_ps (r, l);
            const __m256 crest = _mm256_and_ps (_mm256_cmp_ps (mid, l, _CMP_GE_OQ), _mm256_cmp_ps (mid, r, _CMP_GE_OQ));
            const __m256 lift = _mm256_mul_ps (d, _mm256_div_ps (d, _mm256_add_ps (_mm256_mul_ps (eight, den), tiny)));
            best[m] = _mm256_add_ps (mid, _mm256_and_ps (crest, lift));
        }
        const __m256 edgesNow = _mm256_max_ps (_mm256_andnot_ps (signBit, _mm256_loadu_ps (edges + i)),
                                               _mm256_andnot_ps (signBit, _mm256_loadu_ps (edges + i + 1)));
        const __m256 reading = _mm256_max_ps (laneMaxima (best), edgesNow);
        _mm256_storeu_ps (peaks + i, _mm256_max_ps (_mm256_loadu_ps (peaks + i), reading));
    }
    readingsFrom (s + p * i, edges + i, count - i, peaks + i);
}

__attribute__ ((target ("avx2,fma"))) void pointsAvx2 (const float* w, int first, int count, const TruePeakDetector::Taps& taps, float* out) noexcept
{
    constexpr int span = TruePeakDetector::taps;
    const float* t = taps[0].data();
    const __m256 signBit = _mm256_set1_ps (-0.0f);
    int i = first;
    const int end = first + count;
    // Eight intervals at once: each sample is broadcast once and meets the eight taps it
    // weighs for them (tap j - m for the interval m places on).
    for (; i + 8 <= end; i += 8)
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
#pragma GCC unroll 8
        for (int m = 0; m < 8; ++m)
            _mm256_storeu_ps (out + 8 * (i + m), _mm256_andnot_ps (signBit, acc[m]));
    }
    // The rest one by one, summed in the same order (a reading never depends on how the
    // samples were cut into calls).
    for (; i < end; ++i)
    {
        const float* x = w + i;
        __m256 acc = _mm256_setzero_ps();
        for (int k = 0; k < span; ++k)
            acc = _mm256_fmadd_ps (_mm256_load_ps (t + 8 * k), _mm256_broadcast_ss (x + k), acc);
        _mm256_storeu_ps (out + 8 * i, _mm256_andnot_ps (signBit, acc));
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
    // Three intervals' points: the one read and its neighbours.
    float s[3 * points];
    pointsPortable (window, 0, 3, filter().taps, s);
    float peak = 0.0f;
    readingsPortable (s + points, window + taps / 2, 1, &peak);
    return peak;
}

void TruePeakDetector::prepare (int maxChunk)
{
    capacity = std::max (maxChunk, stretch);
    for (auto& l : line)
        l.assign ((size_t) (taps - 1 + capacity), 0.0f);
    for (auto& s : stream)
        s.assign ((size_t) (1 + points + points * stretch), 0.0f);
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
    for (auto& s : stream)
        std::fill (s.begin(), s.end(), 0.0f);
    loudestBefore = 0.0f;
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

    // The readings due now are of the carried interval and the first n - 1 new ones; the
    // carried interval's window reaches one sample into the previous stretch.
    const float bound = std::max (loudest, loudestBefore) * f.gainBound;
    loudestBefore = loudest;
    const bool skip = bound <= skipBelow;
    if (skip)
        std::fill (peaks, peaks + n, bound);   // nothing here can reach the level that matters

    for (int c = 0; c < channels; ++c)
    {
        const float* l = line[(size_t) c].data();
        float* s = stream[(size_t) c].data() + 1 + points;   // the new intervals' points
        // Skipped, only the last two intervals: the next stretch reads the carried one exactly.
        const int first = skip ? std::max (0, n - 2) : 0;
#if QUORVEN_TRUE_PEAK_AVX2
        if (fast)
        {
            pointsAvx2 (l, first, n - first, f.taps, s);
            if (! skip)
                readingsAvx2 (s - points, l + taps / 2 - 2, n, peaks);
        }
        else
#endif
        {
            pointsPortable (l, first, n - first, f.taps, s);
            if (! skip)
                readingsPortable (s - points, l + taps / 2 - 2, n, peaks);
        }
    }

    for (int c = 0; c < channels; ++c)
    {
        float* l = line[(size_t) c].data();
        std::copy (l + n, l + n + taps - 1, l);
        float* s = stream[(size_t) c].data();
        std::copy (s + points * n, s + points * n + 1 + points, s);
    }
}
