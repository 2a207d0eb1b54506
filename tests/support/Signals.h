#pragma once

#include <cstdint>
#include <vector>

namespace qvtest
{

/** Test signals, all deterministic (noise is seeded). Amplitudes are linear peak values. */
std::vector<float> sine (double freqHz, double sampleRate, std::size_t length, double amplitude = 1.0, double phase = 0.0);
std::vector<float> whiteNoise (std::size_t length, double amplitude = 1.0, std::uint32_t seed = 1);
/** Exponential sweep from f0 to f1 over the whole length. */
std::vector<float> sweep (double f0Hz, double f1Hz, double sampleRate, std::size_t length, double amplitude = 1.0);
std::vector<float> impulse (std::size_t length, std::size_t position = 0, double amplitude = 1.0);

/** RMS of a buffer (linear) and in dBFS (-120 floor). */
double rms (const std::vector<float>& x);
double rmsDb (const std::vector<float>& x);
double peak (const std::vector<float>& x);

/** Frequency of a periodic signal from its rising zero crossings (linearly interpolated)
    between the first and the last in x[0, n); 0 with fewer than three crossings. */
double zeroCrossingHz (const float* x, std::size_t n, double sampleRate);

} // namespace qvtest
