#include "analysis/YinDetector.h"

#include <algorithm>
#include <cmath>
#include <limits>

#if defined(__x86_64__) || defined(__i386__)
 #include <immintrin.h>
 #define QV_YIN_X86 1
#else
 #define QV_YIN_X86 0
#endif

namespace
{
    /** diff[tau] = sum over j < w of (x[j] - x[j + tau])^2 for tau = tauLo..tauHi.
        Portable version: eight partial sums per lag, which the compiler keeps in vector
        registers without having to reorder the additions itself. */
    void differencePortable (const float* x, int w, int tauLo, int tauHi, float* diff) noexcept
    {
        for (int tau = tauLo; tau <= tauHi; ++tau)
        {
            const float* y = x + tau;
            float partial[8] = {};
            int j = 0;
            for (; j + 8 <= w; j += 8)
                for (int k = 0; k < 8; ++k)
                {
                    const float d = x[j + k] - y[j + k];
                    partial[k] += d * d;
                }
            float sum = 0.0f;
            for (int k = 0; k < 8; ++k)
                sum += partial[k];
            for (; j < w; ++j)
            {
                const float d = x[j] - y[j];
                sum += d * d;
            }
            diff[tau] = sum;
        }
    }

#if QV_YIN_X86
    __attribute__ ((target ("avx2,fma"))) inline float horizontalSum (__m256 v) noexcept
    {
        const __m128 lo = _mm256_castps256_ps128 (v);
        const __m128 hi = _mm256_extractf128_ps (v, 1);
        __m128 s = _mm_add_ps (lo, hi);
        s = _mm_add_ps (s, _mm_movehl_ps (s, s));
        s = _mm_add_ss (s, _mm_shuffle_ps (s, s, 0x55));
        return _mm_cvtss_f32 (s);
    }

    /** The same sums with AVX2 and FMA, eight lags at a time: each load of x[j] serves eight
        lags and the eight accumulators are independent chains, so the loop runs at the rate of
        the multiply units rather than of the loads or of one FMA's latency. About 12 times
        faster than one scalar running sum per lag. */
    __attribute__ ((target ("avx2,fma")))
    void differenceAvx2 (const float* x, int w, int tauLo, int tauHi, float* diff) noexcept
    {
        constexpr int lagsPerPass = 8;
        const int wVec = w & ~7;
        int tau = tauLo;
        for (; tau + lagsPerPass - 1 <= tauHi; tau += lagsPerPass)
        {
            __m256 s[lagsPerPass];
            for (auto& v : s)
                v = _mm256_setzero_ps();
            const float* y = x + tau;
            for (int j = 0; j < wVec; j += 8)
            {
                const __m256 a = _mm256_loadu_ps (x + j);
                for (int k = 0; k < lagsPerPass; ++k)
                {
                    const __m256 d = _mm256_sub_ps (a, _mm256_loadu_ps (y + j + k));
                    s[k] = _mm256_fmadd_ps (d, d, s[k]);
                }
            }
            for (int k = 0; k < lagsPerPass; ++k)
            {
                float sum = horizontalSum (s[k]);
                for (int j = wVec; j < w; ++j)
                {
                    const float d = x[j] - y[j + k];
                    sum += d * d;
                }
                diff[tau + k] = sum;
            }
        }
        if (tau <= tauHi)
            differencePortable (x, w, tau, tauHi, diff);
    }

    bool hasAvx2Fma() noexcept
    {
        __builtin_cpu_init();
        return __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
    }

    // Decided once at load time, so detect() never takes a guard on the audio thread.
    const bool useAvx2 = hasAvx2Fma();
#endif

    void differenceFunction (const float* x, int w, int tauLo, int tauHi, float* diff) noexcept
    {
#if QV_YIN_X86
        if (useAvx2)
        {
            differenceAvx2 (x, w, tauLo, tauHi, diff);
            return;
        }
#endif
        differencePortable (x, w, tauLo, tauHi, diff);
    }
}

void YinDetector::configure (double sampleRateHz, int frameSizeSamples)
{
    sampleRate = (sampleRateHz > 0.0 && std::isfinite (sampleRateHz)) ? sampleRateHz : 48000.0;
    frameSize = std::max (0, frameSizeSamples);
    window = frameSize / 2;
    // Bounded in double before the conversion, so an absurd rate cannot overflow an int.
    const double longestFitting = (double) (frameSize / 2 - 1);
    tauMin = (int) std::max (2.0, std::min (std::floor (sampleRate / 1100.0), (double) frameSize));
    tauMax = (int) std::min (std::ceil (sampleRate / 70.0) + 1.0, longestFitting);
    const size_t length = (size_t) std::max (0, tauMax + 2);
    diff.assign (length, 0.0f);
    cmnd.assign (length, 0.0f);
}

float YinDetector::detect (const float* frame, float threshold, float& confidence) noexcept
{
    confidence = 0.0f;
    if (frame == nullptr || tauMin >= tauMax || tauMin < 1 || window < 1
        || (size_t) tauMax + 2 > diff.size() || (size_t) tauMax + 2 > cmnd.size()
        || (long) window + tauMax > (long) frameSize)
        return 0.0f;

    // Four partial sums: one running sum would wait on every addition's latency.
    double partial[4] = {};
    int i = 0;
    for (; i + 4 <= frameSize; i += 4)
        for (int k = 0; k < 4; ++k)
            partial[k] += (double) frame[i + k] * (double) frame[i + k];
    for (; i < frameSize; ++i)
        partial[0] += (double) frame[i] * (double) frame[i];
    const double energy = (partial[0] + partial[1]) + (partial[2] + partial[3]);
    // A non-finite sample makes the energy NaN or infinite; the sums below would then pick an
    // arbitrary lag and report a NaN confidence.
    if (! std::isfinite (energy) || energy < 1.0e-7)
        return 0.0f;

    // The difference is computed from lag 1, not only from tauMin: the normalisation divides
    // by the mean difference over every lag up to tau. Left at 0 below tauMin, that mean would
    // cover only the few lags from tauMin, which for a pitch near the top of the range sit in
    // the dip itself; the true period's dip then missed the threshold and a voice near 1 kHz
    // came out an octave low with a confidence near 1.
    int computedTo = 0; // diff and cmnd hold this call's values for lags 1..computedTo
    double runningSum = 0.0;
    cmnd[0] = 1.0f;
    const auto extendTo = [&] (int last) noexcept
    {
        differenceFunction (frame, window, computedTo + 1, last, diff.data());
        for (int tau = computedTo + 1; tau <= last; ++tau)
        {
            runningSum += diff[(size_t) tau];
            cmnd[(size_t) tau] = runningSum <= 1.0e-12 ? 1.0f
                                                       : (float) ((double) tau * diff[(size_t) tau] / runningSum);
        }
        computedTo = last;
    };
    extendTo (tauMin - 1);

    // Lags from tauMin are computed in blocks while the scan for the first dip runs, and the
    // scan stops as soon as the answer is settled. The dip threshold is the larger of
    // `threshold` and 1.15 times the global minimum; once some lag's value times 1.15 is
    // within `threshold`, the global minimum cannot raise it, so the first dip below
    // `threshold` is the chosen lag whatever the longer lags hold. A clear voice thus costs
    // only the lags up to about its period; a frame without a clear dip costs every lag.
    constexpr int blockLags = 32;
    int chosen = -1;
    int firstDip = -1;
    float lowest = std::numeric_limits<float>::infinity();
    for (int tau = tauMin; tau < tauMax; ++tau)
    {
        if (tau + 1 > computedTo)
            extendTo (std::min (tau + blockLags, tauMax));
        const float c = cmnd[(size_t) tau];
        lowest = std::min (lowest, c);
        if (firstDip < 0 && c < threshold && c <= cmnd[(size_t) tau - 1] && c <= cmnd[(size_t) tau + 1])
            firstDip = tau;
        if (firstDip >= 0 && 1.15f * lowest <= threshold)
        {
            chosen = firstDip;
            break;
        }
    }

    if (chosen < 0)
    {
        extendTo (tauMax);
        int globalMin = tauMin;
        for (int tau = tauMin + 1; tau <= tauMax; ++tau)
            if (cmnd[(size_t) tau] < cmnd[(size_t) globalMin])
                globalMin = tau;

        const float dipThreshold = std::max (1.15f * cmnd[(size_t) globalMin], threshold);
        chosen = globalMin;
        for (int tau = tauMin; tau < tauMax; ++tau)
        {
            const float c = cmnd[(size_t) tau];
            if (c < dipThreshold && c <= cmnd[(size_t) tau - 1] && c <= cmnd[(size_t) tau + 1])
            {
                chosen = tau;
                break;
            }
        }
    }

    double refined = chosen;
    if (chosen > tauMin && chosen < tauMax)
    {
        const double a = cmnd[(size_t) chosen - 1];
        const double b = cmnd[(size_t) chosen + 1];
        const double denominator = a - 2.0 * cmnd[(size_t) chosen] + b;
        if (std::abs (denominator) > 1.0e-9)
            refined = chosen + 0.5 * (a - b) / denominator;
    }
    if (refined < 1.0)
        return 0.0f;

    confidence = std::clamp (1.0f - cmnd[(size_t) chosen], 0.0f, 1.0f);
    return (float) (sampleRate / refined);
}
