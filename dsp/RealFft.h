#pragma once

#include <complex>
#include <mutex>

/** A real-input FFT of one size with its own aligned buffers (FFTW, single precision), for the
    spectral engines. Chosen by measurement over JUCE's fallback FFT and the analysis folder's
    double-precision radix-2 transform (bench/SpectralFftBench.cpp).

    prepare makes the plans under one process-wide mutex (FFTW's planner is not thread-safe) and
    may allocate; forward and inverse only execute them on the instance's own buffers, so they
    are real-time safe on any one thread. Unnormalised: inverse (forward (x)) = size · x. */
class RealFft
{
public:
    RealFft() = default;
    ~RealFft();

    /** [not the audio thread] Sizes the buffers and plans for `size` points (a power of two,
        at least 2); the time buffer is zeroed. */
    void prepare (int size);

    /** Time-domain samples, `size` values. */
    float* time() noexcept { return timeData; }

    /** Spectrum, size / 2 + 1 bins. */
    std::complex<float>* bins() noexcept { return binData; }

    /** time → bins. No allocation. */
    void forward() noexcept;

    /** bins → time, scaled by size. No allocation. */
    void inverse() noexcept;

    int size() const noexcept { return points; }

    /** The mutex every FFTW planner call of the process takes. */
    static std::mutex& plannerMutex();

private:
    void release();

    int points = 0;
    float* timeData = nullptr;
    std::complex<float>* binData = nullptr;
    void* forwardPlan = nullptr;
    void* inversePlan = nullptr;

    RealFft (const RealFft&) = delete;
    RealFft& operator= (const RealFft&) = delete;
};

/** Multiplies each of `bins` spectrum bins by its gain smoothed across frequency, only ever
    downward: min (mean of its own gain and its two neighbours', its own gain); bin 0 uses
    (2·g0 + g1) / 3 and the last bin counts itself as its upper neighbour. No allocation. */
void applyGainsSmoothedDown (std::complex<float>* spectrum, const float* gains, int bins) noexcept;

/** Copies `size` samples of a power-of-two ring (oldest first, from `start`, wrapping by
    `ringMask`) into `frame`, each times its window value, and returns the longest run of
    samples with magnitude below 1e-7 (digital silence) among them. No allocation. */
int windowedFrameFromRing (const float* ring, int ringMask, int start, const float* window, int size, float* frame) noexcept;

