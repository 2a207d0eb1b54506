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
    for (int k = 0; k < bins; ++k)
    {
        const float own = gains[k];
        const float below = k > 0 ? gains[k - 1] : own;
        const float above = k + 1 < bins ? gains[k + 1] : own;
        const float mean = k == 0 ? (2.0f * own + above) / 3.0f : (below + own + above) / 3.0f;
        spectrum[k] *= std::min (mean, own);
    }
}

int windowedFrameFromRing (const float* ring, int ringMask, int start, const float* window, int size, float* frame) noexcept
{
    int run = 0, longest = 0;
    for (int i = 0; i < size; ++i)
    {
        const float x = ring[(start + i) & ringMask];
        run = std::abs (x) < 1.0e-7f ? run + 1 : 0;
        longest = std::max (longest, run);
        frame[i] = x * window[i];
    }
    return longest;
}
