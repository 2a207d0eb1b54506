#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

/** Small devices with known behaviour for the calibration tests and benchmarks: each processes
    a buffer in place (every channel alike, state per channel) and has a closed-form answer to
    what the measurement kit should read. Header-only. */
namespace qvtest::cal
{

using Render = std::function<void (juce::AudioBuffer<float>&)>;

inline constexpr double kPi = 3.14159265358979323846;

/** y = x · gain. */
inline Render gainDevice (double gain)
{
    return [gain] (juce::AudioBuffer<float>& b) { b.applyGain ((float) gain); };
}

/** Biquad coefficients (a0 normalised) with their exact magnitude response. */
struct Biquad
{
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;

    /** |H(e^{jω})| in dB at `freqHz`, evaluated from the coefficients. */
    double magnitudeDb (double freqHz, double sampleRate) const
    {
        const std::complex<double> z1 = std::polar (1.0, -2.0 * kPi * freqHz / sampleRate);
        const auto h = (b0 + b1 * z1 + b2 * z1 * z1) / (1.0 + a1 * z1 + a2 * z1 * z1);
        return 20.0 * std::log10 (std::abs (h));
    }

    /** The audio-EQ-cookbook peaking bell. */
    static Biquad bell (double freqHz, double gainDb, double q, double sampleRate)
    {
        const double A = std::pow (10.0, gainDb / 40.0), w = 2.0 * kPi * freqHz / sampleRate;
        const double alpha = std::sin (w) / (2.0 * q), c = std::cos (w), a0 = 1.0 + alpha / A;
        return { (1.0 + alpha * A) / a0, -2.0 * c / a0, (1.0 - alpha * A) / a0, -2.0 * c / a0, (1.0 - alpha / A) / a0 };
    }

    /** The audio-EQ-cookbook low shelf (shelf slope 1). */
    static Biquad lowShelf (double freqHz, double gainDb, double sampleRate)
    {
        const double A = std::pow (10.0, gainDb / 40.0), w = 2.0 * kPi * freqHz / sampleRate;
        const double c = std::cos (w), alpha = std::sin (w) / 2.0 * std::sqrt (2.0), sq = 2.0 * std::sqrt (A) * alpha;
        const double a0 = (A + 1) + (A - 1) * c + sq;
        return { A * ((A + 1) - (A - 1) * c + sq) / a0, 2 * A * ((A - 1) - (A + 1) * c) / a0,
                 A * ((A + 1) - (A - 1) * c - sq) / a0, -2 * ((A - 1) + (A + 1) * c) / a0,
                 ((A + 1) + (A - 1) * c - sq) / a0 };
    }
    /** The audio-EQ-cookbook high shelf (shelf slope 1). */
    static Biquad highShelf (double freqHz, double gainDb, double sampleRate)
    {
        const double A = std::pow (10.0, gainDb / 40.0), w = 2.0 * kPi * freqHz / sampleRate;
        const double c = std::cos (w), alpha = std::sin (w) / 2.0 * std::sqrt (2.0), sq = 2.0 * std::sqrt (A) * alpha;
        const double a0 = (A + 1) - (A - 1) * c + sq;
        return { A * ((A + 1) + (A - 1) * c + sq) / a0, -2 * A * ((A - 1) + (A + 1) * c) / a0,
                 A * ((A + 1) + (A - 1) * c - sq) / a0, 2 * ((A - 1) - (A + 1) * c) / a0,
                 ((A + 1) - (A - 1) * c - sq) / a0 };
    }

    /** The audio-EQ-cookbook high-pass (`highPass`) or low-pass of quality `q`. */
    static Biquad pass (bool highPass, double freqHz, double q, double sampleRate)
    {
        const double w = 2.0 * kPi * freqHz / sampleRate, c = std::cos (w), alpha = std::sin (w) / (2.0 * q);
        const double a0 = 1.0 + alpha, b = highPass ? (1.0 + c) / 2.0 : (1.0 - c) / 2.0;
        return { b / a0, (highPass ? -2.0 : 2.0) * b / a0, b / a0, -2.0 * c / a0, (1.0 - alpha) / a0 };
    }
};

/** Channel 0 through `left`, every other channel through `right`: a device that treats its
    channels differently (a stereo guest with a knob per side). */
inline Render perChannelDevice (Render left, Render right)
{
    return [left, right] (juce::AudioBuffer<float>& b)
    {
        for (int c = 0; c < b.getNumChannels(); ++c)
        {
            float* data[] = { b.getWritePointer (c) };
            juce::AudioBuffer<float> one (data, 1, b.getNumSamples());
            (c == 0 ? left : right) (one);
        }
    };
}

/** A biquad (transposed direct form II) per channel. */
inline Render biquadDevice (Biquad q)
{
    auto state = std::make_shared<std::vector<std::pair<double, double>>>();
    return [q, state] (juce::AudioBuffer<float>& b)
    {
        state->resize ((size_t) std::max<int> ((int) state->size(), b.getNumChannels()));
        for (int c = 0; c < b.getNumChannels(); ++c)
        {
            auto& [z1, z2] = (*state)[(size_t) c];
            float* x = b.getWritePointer (c);
            for (int i = 0; i < b.getNumSamples(); ++i)
            {
                const double in = x[i], out = q.b0 * in + z1;
                z1 = q.b1 * in - q.a1 * out + z2;
                z2 = q.b2 * in - q.a2 * out;
                x[i] = (float) out;
            }
        }
    };
}

/** The exact response of y[n] = a·(y[n−1] + x[n] − x[n−1]), a = exp(−2π·fc/fs), in dB. */
inline double onePoleHighPassDb (double fc, double f, double fs)
{
    const double a = std::exp (-2.0 * kPi * fc / fs);
    const std::complex<double> z1 = std::polar (1.0, -2.0 * kPi * f / fs);
    return 20.0 * std::log10 (std::abs (a * (1.0 - z1) / (1.0 - a * z1)));
}

/** That one-pole high-pass as a device (state per channel, up to eight channels). */
inline Render onePoleHighPass (double fc, double fs)
{
    auto state = std::make_shared<std::vector<std::pair<double, double>>> (8);
    const double a = std::exp (-2.0 * kPi * fc / fs);
    return [=] (juce::AudioBuffer<float>& b)
    {
        for (int c = 0; c < b.getNumChannels(); ++c)
        {
            auto& [x1, y1] = (*state)[(size_t) c];
            float* x = b.getWritePointer (c);
            for (int i = 0; i < b.getNumSamples(); ++i)
            {
                const double y = a * (y1 + x[i] - x1);
                x1 = x[i];
                y1 = y;
                x[i] = (float) y;
            }
        }
    };
}

/** Clips at ±`ceiling`. */
inline Render clipperDevice (double ceiling)
{
    return [ceiling] (juce::AudioBuffer<float>& b)
    {
        for (int c = 0; c < b.getNumChannels(); ++c)
            for (int i = 0; i < b.getNumSamples(); ++i)
                b.getWritePointer (c)[i] = (float) std::clamp ((double) b.getSample (c, i), -ceiling, ceiling);
    };
}

/** Mean square of a sine of peak `amp` clipped at ±`ceiling` (closed form over a quarter period). */
inline double clippedSineMeanSquare (double amp, double ceiling)
{
    if (amp <= ceiling)
        return amp * amp / 2.0;
    const double t0 = std::asin (ceiling / amp);
    return (amp * amp * (t0 / 2.0 - std::sin (2.0 * t0) / 4.0) + ceiling * ceiling * (kPi / 2.0 - t0)) / (kPi / 2.0);
}

/** THD (harmonics 2..8 over the fundamental, dB) of a sine of peak `amp` clipped at ±`ceiling`,
    by numerical Fourier integration over one period (independent of the kit's windowed sums). */
inline double clippedSineThdDb (double amp, double ceiling)
{
    const int n = 1 << 16;
    double a[9] = {};
    for (int k = 1; k <= 8; ++k)
    {
        double re = 0.0, im = 0.0;
        for (int i = 0; i < n; ++i)
        {
            const double t = 2.0 * kPi * i / n;
            const double y = std::clamp (amp * std::sin (t), -ceiling, ceiling);
            re += y * std::cos (k * t);
            im += y * std::sin (k * t);
        }
        a[k] = 2.0 / n * std::sqrt (re * re + im * im);
    }
    double h = 0.0;
    for (int k = 2; k <= 8; ++k)
        h += a[k] * a[k];
    return 20.0 * std::log10 (std::sqrt (h) / a[1]);
}

/** A feed-forward compressor with a steady gain for a steady sine: mean-square detector
    (one pole, `timeMs`), static curve above `thresholdDb` (RMS) with `ratio`. */
inline Render staticCompressorDevice (double thresholdDb, double ratio, double sampleRate, double timeMs = 20.0)
{
    auto ms = std::make_shared<double> (0.0);
    const double coeff = std::exp (-1.0 / (timeMs * 0.001 * sampleRate));
    return [=] (juce::AudioBuffer<float>& b)
    {
        for (int i = 0; i < b.getNumSamples(); ++i)
        {
            const double x = b.getSample (0, i);
            *ms = coeff * *ms + (1.0 - coeff) * x * x;
            const double levelDb = 10.0 * std::log10 (*ms + 1e-20);
            const double over = levelDb - thresholdDb;
            const double gainDb = over > 0.0 ? -over * (1.0 - 1.0 / ratio) : 0.0;
            const float g = (float) std::pow (10.0, gainDb / 20.0);
            for (int c = 0; c < b.getNumChannels(); ++c)
                b.getWritePointer (c)[i] *= g;
        }
    };
}

/** Output level (RMS dB) of the static curve for an input RMS level. */
inline double staticCurveDb (double inDb, double thresholdDb, double ratio)
{
    return inDb > thresholdDb ? thresholdDb + (inDb - thresholdDb) / ratio : inDb;
}

/** y[n] = x[n] + g·y[n−D] with g chosen for a decay of 60 dB in `rt60Sec`. */
inline Render combDevice (double rt60Sec, double delaySec, double sampleRate)
{
    const int d = std::max (1, (int) std::lround (delaySec * sampleRate));
    const double g = std::pow (10.0, -3.0 * d / (sampleRate * rt60Sec));
    auto lines = std::make_shared<std::vector<std::vector<double>>>();
    auto pos = std::make_shared<size_t> (0);
    return [=] (juce::AudioBuffer<float>& b)
    {
        lines->resize ((size_t) std::max<int> ((int) lines->size(), b.getNumChannels()), std::vector<double> ((size_t) d, 0.0));
        size_t p = *pos;
        for (int i = 0; i < b.getNumSamples(); ++i, p = (p + 1) % (size_t) d)
            for (int c = 0; c < b.getNumChannels(); ++c)
            {
                auto& line = (*lines)[(size_t) c];
                const double y = b.getSample (c, i) + g * line[p];
                line[p] = y;
                b.getWritePointer (c)[i] = (float) y;
            }
        *pos = p;
    };
}

/** y[n] = x[n] + level·x[n−D]: one echo after `delaySec`. */
inline Render echoDevice (double delaySec, double level, double sampleRate)
{
    const size_t d = (size_t) std::max (1L, std::lround (delaySec * sampleRate));
    auto lines = std::make_shared<std::vector<std::vector<float>>>();
    auto pos = std::make_shared<size_t> (0);
    return [=] (juce::AudioBuffer<float>& b)
    {
        lines->resize ((size_t) std::max<int> ((int) lines->size(), b.getNumChannels()), std::vector<float> (d, 0.0f));
        size_t p = *pos;
        for (int i = 0; i < b.getNumSamples(); ++i, p = (p + 1) % d)
            for (int c = 0; c < b.getNumChannels(); ++c)
            {
                auto& line = (*lines)[(size_t) c];
                const float x = b.getSample (c, i);
                b.getWritePointer (c)[i] = x + (float) level * line[p];
                line[p] = x;
            }
        *pos = p;
    };
}

/** Plays its input back at `ratio` of its speed (linear interpolation, channel 0 copied to
    all): a tone comes out at ratio × its frequency. `ratio` below 1 only (it never runs
    ahead of what it has heard). */
inline Render resamplerDevice (double ratio)
{
    auto history = std::make_shared<std::vector<float>>();
    auto readPos = std::make_shared<double> (0.0);
    return [=] (juce::AudioBuffer<float>& b)
    {
        const float* in = b.getReadPointer (0);
        history->insert (history->end(), in, in + b.getNumSamples());
        for (int i = 0; i < b.getNumSamples(); ++i)
        {
            const size_t k = (size_t) *readPos;
            const double f = *readPos - (double) k;
            const float v = (float) ((1.0 - f) * (*history)[k] + f * (*history)[std::min (k + 1, history->size() - 1)]);
            for (int c = 0; c < b.getNumChannels(); ++c)
                b.getWritePointer (c)[i] = v;
            *readPos += ratio;
        }
    };
}

/** Writes `value` (NaN, infinity, ...) into every sample. */
inline Render constantDevice (float value)
{
    return [value] (juce::AudioBuffer<float>& b)
    {
        for (int c = 0; c < b.getNumChannels(); ++c)
            juce::FloatVectorOperations::fill (b.getWritePointer (c), value, b.getNumSamples());
    };
}

} // namespace qvtest::cal
