#include "dsp/RealFft.h"

#include <fftw3.h>

#include <algorithm>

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
