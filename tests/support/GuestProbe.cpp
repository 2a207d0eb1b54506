/*
 * Plays synthetic signals through a device and derives its response, level reduction, distortion,
 * decay, echo, dry and wet levels and output frequency from what comes back. Each measurement
 * builds one mono input, opening with silence, and hands it to `play`, which feeds every channel
 * in blocks and collects the outputs. The impulse-based readings all go through `impulseResponse`.
 * Nothing here resets the device, so any state it keeps carries over from one measurement to the
 * next.
 */
#include "support/GuestProbe.h"

#include "support/ReverbMeasures.h"
#include "support/Signals.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <map>
#include <tuple>

namespace qvtest::probe
{
namespace
{
constexpr double kPi = 3.14159265358979323846;

std::vector<float> silence (const Device& d, double seconds) { return std::vector<float> ((size_t) (seconds * d.rate), 0.0f); }

// Peak amplitude of a sine whose RMS is `db`: -12 dB gives 0.251 * 1.414 = 0.355.
double rmsAmp (double db) { return std::sqrt (2.0) * std::pow (10.0, db / 20.0); }

/** In-place radix-2 FFT (size a power of two). */
void fft (std::vector<std::complex<double>>& a)
{
    const size_t n = a.size();
    // Reorders the samples by bit-reversed index, which the in-place passes below need. `j` counts
    // up from the top bit: for n = 8, i = 1 gives j = 4 and i = 3 gives j = 6. Swapping only when
    // i < j keeps a pair from being swapped back.
    for (size_t i = 1, j = 0; i < n; ++i)
    {
        size_t bit = n >> 1;
        for (; (j & bit) != 0; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap (a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1)
    {
        const double angle = -2.0 * kPi / (double) len;
        const std::complex<double> step (std::cos (angle), std::sin (angle));
        for (size_t i = 0; i < n; i += len)
        {
            std::complex<double> w (1.0, 0.0);
            for (size_t k = 0; k < len / 2; ++k)
            {
                const auto u = a[i + k], v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
                w *= step;
            }
        }
    }
}

/** Power spectrum |X[k]|² of `x` zero-padded to `n`. */
std::vector<double> power (const std::vector<float>& x, size_t from, size_t n)
{
    std::vector<std::complex<double>> a (n);
    for (size_t i = 0; i < n && from + i < x.size(); ++i)
        a[i] = x[from + i];
    fft (a);
    // The input is real, so the bins above n / 2 mirror these and are left out.
    std::vector<double> p (n / 2 + 1);
    for (size_t k = 0; k < p.size(); ++k)
        p[k] = std::norm (a[k]);
    return p;
}

/** Amplitude of `hz` in x[from, from + length), Hann-weighted single-bin correlation. */
double amplitudeAt (const std::vector<float>& x, size_t from, size_t length, double hz, double rate)
{
    double re = 0.0, im = 0.0, wsum = 0.0;
    for (size_t i = 0; i < length; ++i)
    {
        const double w = 0.5 - 0.5 * std::cos (2.0 * kPi * (double) i / (double) (length - 1));
        const double t = 2.0 * kPi * hz * (double) (from + i) / rate;
        re += w * x[from + i] * std::cos (t);
        im += w * x[from + i] * std::sin (t);
        wsum += w;
    }
    // A sine of amplitude A correlates to A / 2 times the sum of the weights, hence the factor 2 /
    // wsum. Combining both parts makes the result independent of phase. The range must lie inside
    // `x` and hold at least two samples.
    return 2.0 / wsum * std::sqrt (re * re + im * im);
}

void appendSines (std::vector<float>& x, const std::vector<double>& hz, const std::vector<double>& amp, double seconds, double rate)
{
    // Phase runs from the absolute sample index, so a second call at the same frequency continues
    // the wave and only the level steps, with no phase jump.
    const size_t start = x.size(), n = (size_t) (seconds * rate);
    for (size_t i = 0; i < n; ++i)
    {
        double v = 0.0;
        for (size_t k = 0; k < hz.size(); ++k)
            v += amp[k] * std::sin (2.0 * kPi * hz[k] * (double) (start + i) / rate);
        x.push_back ((float) v);
    }
}
Capture& capture()
{
    thread_local Capture sink;
    return sink;
}
} // namespace

// The capture in force is moved out before the new one goes in, so scopes nest: the inner one
// replaces the outer until it ends. The slot is per thread, so a scope must end on the thread that
// began it.
ScopedCapture::ScopedCapture (Capture c) : previous (std::move (capture()))
{
    capture() = std::move (c);
}

ScopedCapture::~ScopedCapture()
{
    capture() = std::move (previous);
}

std::vector<std::vector<float>> play (const Device& device, const std::vector<float>& input)
{
    std::vector<std::vector<float>> out ((size_t) device.channels, std::vector<float> (input.size()));
    juce::AudioBuffer<float> block (device.channels, device.block);
    for (size_t at = 0; at < input.size(); at += (size_t) device.block)
    {
        const int n = (int) std::min<size_t> ((size_t) device.block, input.size() - at);
        // The last block may be short: 48000 samples in blocks of 512 end with one of 384. The
        // final argument lets the buffer shrink without reallocating.
        block.setSize (device.channels, n, false, false, true);
        for (int c = 0; c < device.channels; ++c)
            block.copyFrom (c, 0, input.data() + at, n);
        device.process (block);
        for (int c = 0; c < device.channels; ++c)
            std::copy (block.getReadPointer (c), block.getReadPointer (c) + n, out[(size_t) c].begin() + (long) at);
    }
    // The capture runs once per call, after the whole signal has passed, not block by block.
    if (capture())
        capture() (input, out);
    return out;
}

const std::vector<double>& gridHz()
{
    static const std::vector<double> grid = []
    {
        std::vector<double> g;
        // k reaches 478, giving 479 points, the last near 19.9 kHz.
        for (int k = 0; 20.0 * std::pow (2.0, k / 48.0) <= 20000.0 * 1.0001; ++k)
            g.push_back (20.0 * std::pow (2.0, k / 48.0));
        return g;
    }();
    return grid;
}

double at (const std::vector<double>& curve, double hz)
{
    const auto& grid = gridHz();
    if (curve.empty())
        return 0.0;
    // Position in 1/48-octave steps from 20 Hz: 1000 Hz gives 270.9, so k = 270 and t = 0.9.
    // Frequencies off the grid take the nearest end's value.
    const double pos = std::clamp (48.0 * std::log2 (hz / 20.0), 0.0, (double) (curve.size() - 1));
    // Stopping at the last but one point keeps k + 1 inside the curve; at the very top t becomes
    // 1. A curve that isn't empty needs at least two points.
    const size_t k = std::min ((size_t) pos, curve.size() - 2);
    const double t = pos - (double) k;
    (void) grid;
    return (1.0 - t) * curve[k] + t * curve[k + 1];
}

std::vector<std::vector<double>> responseDb (const Device& device, double peakDb)
{
    // The top stays below Nyquist: 22000 Hz at 48 kHz, but 20286 Hz at 44.1 kHz.
    const double rate = device.rate, f1 = 15.0, f2 = std::min (22000.0, 0.46 * rate), seconds = 0.6;
    const double amp = std::pow (10.0, peakDb / 20.0), k = std::log (f2 / f1);
    const size_t lead = (size_t) (0.5 * rate), length = (size_t) (seconds * rate), fade = (size_t) (0.01 * rate);
    std::vector<float> sweep (length);
    for (size_t i = 0; i < length; ++i)
    {
        const double t = (double) i / rate;
        // Raised-cosine fades of 10 ms at both ends keep the sweep from starting or stopping with
        // a click, which would spread energy over the spectrum.
        double g = 1.0;
        if (i < fade)
            g = 0.5 - 0.5 * std::cos (kPi * (double) i / (double) fade);
        else if (i + fade > length)
            g = 0.5 - 0.5 * std::cos (kPi * (double) (length - i) / (double) fade);
        // The derivative of this phase is f1 * exp (t * k / seconds), which runs from f1 at the
        // start to f2 at the end and spends equal time on each octave.
        sweep[i] = (float) (amp * g * std::sin (2.0 * kPi * f1 * seconds / k * (std::exp (t * k / seconds) - 1.0)));
    }
    auto input = silence (device, 0.5);
    input.insert (input.end(), sweep.begin(), sweep.end());
    const auto tail = silence (device, 0.6);
    input.insert (input.end(), tail.begin(), tail.end());
    const auto out = play (device, input);

    // The transform covers sweep and tail without wrapping: at 48 kHz the 57600 samples after the
    // lead fit in 65536.
    size_t n = 1;
    while (n < input.size() - lead)
        n <<= 1;
    // The sweep's own spectrum, once per format.
    static std::map<std::tuple<double, size_t, double>, std::vector<double>> sweepPowers;
    // The key holds what the sweep's spectrum depends on. The map is shared between calls and has
    // no lock, so calls must not overlap on different threads.
    auto& px = sweepPowers[{ rate, n, peakDb }];
    if (px.empty())
        px = power (input, lead, n);
    const double binHz = rate / (double) n;
    const auto& grid = gridHz();
    std::vector<std::vector<double>> curves;
    for (const auto& y : out)
    {
        const auto py = power (y, lead, n);
        std::vector<double> curve;
        curve.reserve (grid.size());
        for (double f : grid)
        {
            size_t lo = (size_t) std::ceil (f * std::pow (2.0, -1.0 / 96.0) / binHz);
            size_t hi = (size_t) std::floor (f * std::pow (2.0, 1.0 / 96.0) / binHz);
            // Low bands can be narrower than a bin. At 48 kHz bins are 0.73 Hz apart, so the band
            // at 20 Hz gives lo = 28 and hi = 27, and the nearest bin, 27, is used.
            if (hi < lo)
                lo = hi = (size_t) std::lround (f / binHz);
            hi = std::min (hi, px.size() - 1);
            double sy = 0.0, sx = 0.0;
            for (size_t b = lo; b <= hi; ++b)
                sy += py[b], sx += px[b];
            // Energies are summed before dividing, so single weak bins don't dominate the band. A
            // band wholly above Nyquist sums nothing on either side and reads 0 dB.
            curve.push_back (10.0 * std::log10 ((sy + 1e-30) / (sx + 1e-30)));
        }
        curves.push_back (std::move (curve));
    }
    return curves;
}

std::vector<double> stepReductionDb (const Device& device, double hz, double lowDb, double hotDb, double refHz, double refDb)
{
    std::vector<double> f { hz }, a { rmsAmp (lowDb) };
    if (refHz > 0.0)
        f.push_back (refHz), a.push_back (rmsAmp (refDb));
    auto x = silence (device, 0.5);
    appendSines (x, f, a, 1.2, device.rate);
    const size_t lowEnd = x.size();
    // Only the measured sine steps; the reference, when present, keeps its level.
    a[0] = rmsAmp (hotDb);
    appendSines (x, f, a, 1.2, device.rate);
    const auto out = play (device, x);
    const size_t length = (size_t) (0.3 * device.rate);
    std::vector<double> r;
    for (const auto& y : out)
    {
        // Each reading is the gain from input to output at that level, taken at the end of its
        // hold once the device has had time to settle. A gain of -1 dB at the low level and -7 dB
        // at the hot one gives a reduction of 6 dB.
        const double low = 20.0 * std::log10 (amplitudeAt (y, lowEnd - length, length, hz, device.rate) / rmsAmp (lowDb) + 1e-12);
        const double hot = 20.0 * std::log10 (amplitudeAt (y, y.size() - length, length, hz, device.rate) / rmsAmp (hotDb) + 1e-12);
        r.push_back (low - hot);
    }
    return r;
}

std::vector<double> thdDb (const Device& device, double levelDb)
{
    auto x = silence (device, 0.3);
    appendSines (x, { 1000.0 }, { rmsAmp (levelDb) }, 1.2, device.rate);
    const auto out = play (device, x);
    std::vector<double> r;
    for (const auto& y : out)
    {
        // A tenth of a second holds 100 periods of 1 kHz and whole periods of each harmonic, so
        // they don't leak into one another and no window is needed.
        const size_t n = (size_t) (0.1 * device.rate), from = y.size() - n;
        double a[9] = {};
        for (int k = 1; k <= 8; ++k)
        {
            // Harmonics at or above Nyquist keep amplitude 0, since sampling there would only read
            // an alias.
            if (k * 1000.0 >= 0.5 * device.rate)
                continue;
            double re = 0.0, im = 0.0;
            for (size_t i = 0; i < n; ++i)
            {
                const double t = 2.0 * kPi * 1000.0 * k * (double) (from + i) / device.rate;
                re += y[from + i] * std::cos (t);
                im += y[from + i] * std::sin (t);
            }
            a[k] = std::sqrt (re * re + im * im);
        }
        double h = 0.0;
        for (int k = 2; k <= 8; ++k)
            h += a[k] * a[k];
        // The amplitudes are unscaled sums, but the common factor cancels in the ratio. Results
        // stop at -120 dB, which a silent output reads too.
        r.push_back (std::max (-120.0, 20.0 * std::log10 (std::sqrt (h) / (a[1] + 1e-30) + 1e-12)));
    }
    return r;
}

std::vector<std::vector<float>> impulseResponse (const Device& device, double seconds)
{
    auto x = silence (device, 1.0 + seconds);
    x[(size_t) device.rate] = 0.5f;
    auto out = play (device, x);
    for (auto& y : out)
    {
        // Cutting the leading second puts the impulse's input time at index 0, so any latency of
        // the device stays in the response. `seconds` must leave room for the impulse itself.
        y.erase (y.begin(), y.begin() + (long) device.rate);
        // Doubling undoes the 0.5 impulse, so a device that passes sound unchanged gives a peak of
        // 1, or 0 dB.
        for (auto& v : y)
            v *= 2.0f;
    }
    return out;
}

std::vector<double> decaySec (const Device& device, double seconds)
{
    std::vector<double> r;
    for (const auto& ir : impulseResponse (device, seconds))
        r.push_back (qvtest::reverb::decayTimeSec (ir, device.rate, -5.0, -35.0));
    return r;
}

std::vector<double> echoMs (const Device& device, double seconds)
{
    std::vector<double> r;
    // Whole samples per millisecond, rounded down: 48 at 48 kHz and 44 at 44.1 kHz, where frame
    // 100 therefore starts at 99.8 ms.
    const size_t frame = (size_t) (device.rate / 1000.0);
    for (const auto& ir : impulseResponse (device, seconds))
    {
        // Frames with no more energy than this count as no echo and leave the result 0; among
        // equal frames the earliest wins.
        double best = 1e-12;
        int where = 0;
        for (size_t m = 30; (m + 1) * frame <= ir.size(); ++m)
        {
            double e = 0.0;
            for (size_t i = m * frame; i < (m + 1) * frame; ++i)
                e += (double) ir[i] * ir[i];
            if (e > best)
                best = e, where = (int) m;
        }
        r.push_back (where);
    }
    return r;
}

std::vector<double> dryDb (const Device& device)
{
    std::vector<double> r;
    for (const auto& ir : impulseResponse (device, 0.1))
    {
        double peak = 0.0;
        // At 48 kHz this looks at the first 48 samples; sound that comes through later is not
        // counted.
        for (size_t i = 0; i < ir.size() && (double) i < device.rate / 1000.0; ++i)
            peak = std::max (peak, (double) std::abs (ir[i]));
        r.push_back (peak > 0.0 ? 20.0 * std::log10 (peak) : -240.0);
    }
    return r;
}

std::vector<double> wetDb (const Device& device)
{
    auto x = silence (device, 1.0);
    const size_t start = x.size(), burst = (size_t) (0.02 * device.rate);
    // The fixed seed makes every run use the same burst, so results can be compared between
    // devices.
    juce::Random random (7);
    double dry = 0.0;
    for (size_t i = 0; i < burst; ++i)
    {
        const float v = (2.0f * random.nextFloat() - 1.0f) * 0.25f;
        dry += (double) v * v;
        x.push_back (v);
    }
    const auto quiet = silence (device, 2.0);
    x.insert (x.end(), quiet.begin(), quiet.end());
    const auto out = play (device, x);
    std::vector<double> r;
    for (const auto& y : out)
    {
        double t = 0.0;
        for (size_t i = start + burst; i < y.size(); ++i)
            t += (double) y[i] * y[i];
        // Both are means per sample over different lengths: a tail holding as much energy as the
        // burst, spread over 2 s against 20 ms, reads -20 dB. The sum starts after the burst, so
        // sound passed through during it is left out.
        const double tailMs = t / (double) (y.size() - start - burst), dryMs = dry / (double) burst;
        r.push_back (10.0 * std::log10 (tailMs / dryMs + 1e-24));
    }
    return r;
}

std::vector<double> heardHz (const Device& device, double inHz)
{
    auto x = silence (device, 0.3);
    appendSines (x, { inHz }, { rmsAmp (-14.0) }, 1.2, device.rate);
    const auto out = play (device, x);
    std::vector<double> r;
    // Only the last half second is read, leaving 0.7 s of the tone for the device to settle.
    const size_t n = (size_t) (0.5 * device.rate);
    for (const auto& y : out)
        r.push_back (qvtest::zeroCrossingHz (y.data() + (y.size() - n), n, device.rate));
    return r;
}

} // namespace qvtest::probe
