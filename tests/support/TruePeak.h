#pragma once

#include <cstddef>
#include <vector>

/** True peak as a converter's reconstruction filter sees it, for checking limiters from
    outside: the signal is read at 32 points per sample by zero-padding its spectrum (FFTW,
    overlapping segments whose guards are discarded), after a reconstruction low-pass that is
    flat to 0.45 of the rate (20 kHz at 44.1 kHz) and falls as a raised cosine to nothing at
    half the rate, as converters' filters are specified. (A brick wall exactly at half the rate
    would read rare alternating runs of broadband noise several dB over anything a converter
    plays.) Independent of every interpolator in the product and of libebur128's, which reads 4
    points per sample at 44.1/48 kHz and under-reads inter-sample peaks by up to 0.7 dB. */
namespace qvtest
{

/** Largest |x(t)| of one channel, linear, at `oversampling` points per sample (a power of two,
    at least 1). The signal counts as zero outside [0, n). */
double truePeak (const float* x, std::size_t n, int oversampling = 32);

/** Largest true peak over the channels in dBTP (-240 for silence). */
double truePeakDb (const std::vector<std::vector<float>>& channels, int oversampling = 32);

/** Per-window true peaks of one channel: the largest true peak of each run of `window` samples
    (the last run may be shorter), in dBTP. */
std::vector<double> truePeakPerWindowDb (const std::vector<float>& x, std::size_t window, int oversampling = 32);

} // namespace qvtest
