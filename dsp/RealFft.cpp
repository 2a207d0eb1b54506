#include "dsp/RealFft.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>

std::mutex& RealFft::plannerMutex()
{
    static std::mutex m;
    return m;
}

RealFft::~RealFft()
{
    release();
}

void RealFft::release()
{
    std::lock_guard<std::mutex> hold (plannerMutex());
    if (forwardPlan != nullptr)
        fftwf_destroy_plan (static_cast<fftwf_plan> (forwardPlan));
    if (inversePlan != nullptr)
        fftwf_destroy_plan (static_cast<fftwf_plan> (inversePlan));
    fftwf_free (timeData);
    fftwf_free (binData);
    forwardPlan = inversePlan = nullptr;
    timeData = nullptr;
    binData = nullptr;
    points = 0;
}

void RealFft::prepare (int size)
{
    if (size == points && timeData != nullptr)
    {
        std::fill (timeData, timeData + points, 0.0f);
        return;
    }
    release();
    std::lock_guard<std::mutex> hold (plannerMutex());
    points = std::max (2, size);
    timeData = fftwf_alloc_real ((size_t) points);
    auto* spectrum = fftwf_alloc_complex ((size_t) points / 2 + 1);
    binData = reinterpret_cast<std::complex<float>*> (spectrum);
    // FFTW_ESTIMATE leaves the buffers untouched while planning and takes microseconds.
    forwardPlan = fftwf_plan_dft_r2c_1d (points, timeData, spectrum, FFTW_ESTIMATE);
    inversePlan = fftwf_plan_dft_c2r_1d (points, spectrum, timeData, FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
    std::fill (timeData, timeData + points, 0.0f);
    std::fill (binData, binData + points / 2 + 1, std::complex<float> {});
}

void RealFft::forward() noexcept
{
    fftwf_execute (static_cast<fftwf_plan> (forwardPlan));
}

void RealFft::inverse() noexcept
{
    fftwf_execute (static_cast<fftwf_plan> (inversePlan));
}

void applyGainsSmoothedDown (std::complex<float>* spectrum, const float* gains, int bins) noexcept
{
    if (bins <= 0)
        return;
    // The ends apart, so the inner bins run without a branch (and side by side); the same
    // sums in the same order as bin by bin.
    float* const s = reinterpret_cast<float*> (spectrum);
    const auto scale = [s] (int k, float g) {
        s[2 * k] *= g;
        s[2 * k + 1] *= g;
    };
    const float first = gains[0];
    const float second = bins > 1 ? gains[1] : first;
    scale (0, std::min ((2.0f * first + second) / 3.0f, first));
    for (int k = 1; k < bins - 1; ++k)
    {
        const float own = gains[k];
        scale (k, std::min ((gains[k - 1] + own + gains[k + 1]) / 3.0f, own));
    }
    if (bins > 1)
    {
        const float own = gains[bins - 1];
        scale (bins - 1, std::min ((gains[bins - 2] + own + own) / 3.0f, own));
    }
}

int windowedFrameFromRing (const float* ring, int ringMask, int start, const float* window, int size, float* frame) noexcept
{
    int run = 0, longest = 0;
    const auto tiny = [] (float x) { return std::abs (x) < 1.0e-7f; };
    // A stretch at a time that does not wrap: the products side by side, and the silent runs
    // counted sample by sample only in groups of eight that hold a near-silent sample (a group
    // without one ends any run, which is all the count would have done).
    for (int i = 0; i < size;)
    {
        const int from = (start + i) & ringMask;
        const int len = std::min (size - i, ringMask + 1 - from);
        const float* r = ring + from;
        const float* w = window + i;
        float* f = frame + i;
        for (int k = 0; k < len; ++k)
            f[k] = r[k] * w[k];
        int k = 0;
        for (; k + 8 <= len; k += 8)
        {
            bool any = false;
            for (int m = 0; m < 8; ++m)
                any = any | tiny (r[k + m]);
            if (! any)
            {
                run = 0;
                continue;
            }
            for (int m = 0; m < 8; ++m)
            {
                run = tiny (r[k + m]) ? run + 1 : 0;
                longest = std::max (longest, run);
            }
        }
        for (; k < len; ++k)
        {
            run = tiny (r[k]) ? run + 1 : 0;
            longest = std::max (longest, run);
        }
        i += len;
    }
    return longest;
}
