#include "support/Signals.h"

#include <cmath>
#include <random>

namespace qvtest
{

std::vector<float> sine (double freqHz, double sampleRate, std::size_t length, double amplitude, double phase)
{
    std::vector<float> out (length);
    for (std::size_t i = 0; i < length; ++i)
        out[i] = (float) (amplitude * std::sin (2.0 * M_PI * freqHz * (double) i / sampleRate + phase));
    return out;
}

std::vector<float> whiteNoise (std::size_t length, double amplitude, std::uint32_t seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<double> dist (-1.0, 1.0);
    std::vector<float> out (length);
    for (auto& s : out)
        s = (float) (amplitude * dist (rng));
    return out;
}

std::vector<float> sweep (double f0Hz, double f1Hz, double sampleRate, std::size_t length, double amplitude)
{
    std::vector<float> out (length);
    const double seconds = (double) length / sampleRate;
    const double k = std::log (f1Hz / f0Hz);
    for (std::size_t i = 0; i < length; ++i)
    {
        const double t = (double) i / sampleRate;
        const double phase = 2.0 * M_PI * f0Hz * seconds / k * (std::exp (t / seconds * k) - 1.0);
        out[i] = (float) (amplitude * std::sin (phase));
    }
    return out;
}

std::vector<float> impulse (std::size_t length, std::size_t position, double amplitude)
{
    std::vector<float> out (length, 0.0f);
    if (position < length)
        out[position] = (float) amplitude;
    return out;
}

double rms (const std::vector<float>& x)
{
    if (x.empty())
        return 0.0;
    double sum = 0.0;
    for (float s : x)
        sum += (double) s * s;
    return std::sqrt (sum / (double) x.size());
}

double rmsDb (const std::vector<float>& x)
{
    const double r = rms (x);
    return r > 0.0 ? std::max (-120.0, 20.0 * std::log10 (r)) : -120.0;
}

double peak (const std::vector<float>& x)
{
    double p = 0.0;
    for (float s : x)
        p = std::max (p, (double) std::fabs (s));
    return p;
}

double zeroCrossingHz (const float* x, std::size_t n, double sampleRate)
{
    double first = -1.0, last = -1.0;
    int periods = 0;
    for (std::size_t i = 1; i < n; ++i)
        if (x[i - 1] < 0.0f && x[i] >= 0.0f)
        {
            const double at = (double) (i - 1) + x[i - 1] / (double) (x[i - 1] - x[i]);
            if (first < 0.0)
                first = at;
            else
                ++periods;
            last = at;
        }
    return periods >= 2 ? periods * sampleRate / (last - first) : 0.0;
}

} // namespace qvtest
