#include "rack/MeasurementKit.h"

#include "rack/SliceCheckpoint.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>

// On the thread of a sliced calibration job the longer analyses below offer to yield between
// their steps (checkpointHere), so that no measure holds the job's caller much past its slice.

namespace tandel::cal
{

namespace
{
    constexpr double kTwoPi = 6.283185307179586476925286766559;

    /** A sample as the analysis reads it: NaN and infinity are silence, anything beyond
        ±1e6 (120 dB over full scale) is clamped, so sums stay finite. */
    inline double clean (float x)
    {
        if (! std::isfinite (x))
            return 0.0;
        return std::clamp ((double) x, -1.0e6, 1.0e6);
    }

    inline double finiteOr (double v, double fallback)
    {
        return std::isfinite (v) ? v : fallback;
    }

    bool formatOk (const RenderFn& render, double sampleRate, int blockSize, int channels)
    {
        return channels >= 1 && blockSize >= 1 && sampleRate > 0.0 && std::isfinite (sampleRate) && render != nullptr;
    }

    /** Rendered blocks per counted block. The tone, dynamics, band-dynamics and harmonics
        measures count their stretches in blocks; a host's small blocks (64 samples at 48 kHz
        gives a tone analysis of 21 ms, a 60 Hz band then reads +1.9 dB on a wire) would leave
        them too short, so each counted block covers at least 512 samples at 48 kHz (10.7 ms). */
    /** Counted blocks (512 samples at 48 kHz each) the dynamics measures hold the low level
        at least before they check it has settled: about half a second. */
    constexpr int kLowSettleCounts = 48;
    /** The settling check: successive stretches of this many counted blocks (about 0.1 s)
        until two agree within kSettledDb, at most kMaxSettleChunks of them (about 4 s). */
    constexpr int kSettleCounts = 10;
    constexpr int kMaxSettleChunks = 40;
    constexpr double kSettledDb = 0.05;

    int blocksPerCount (double sampleRate, int blockSize)
    {
        const double reference = 512.0 * sampleRate / 48000.0;
        return std::max (1, (int) std::ceil (reference / blockSize - 1.0e-9));
    }

    /** Peak amplitude of a sine whose RMS level is `db` dBFS. */
    inline double sineAmp (double db)
    {
        return std::sqrt (2.0) * std::pow (10.0, db / 20.0);
    }

    void fill (juce::AudioBuffer<float>& buffer, int i, float v)
    {
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            buffer.getWritePointer (c)[i] = v;
    }

    /** Hann weights over `length` samples (weight 1 for a stretch under two samples). */
    std::vector<double> hann (int length)
    {
        std::vector<double> w ((size_t) std::max (0, length), 1.0);
        if (length >= 2)
            for (int n = 0; n < length; ++n)
                w[(size_t) n] = 0.5 - 0.5 * std::cos (kTwoPi * n / (double) (length - 1));
        return w;
    }

    /** How long the output must stay quiet before a measure starts (ScopedQuietHold). */
    double& quietHoldSec()
    {
        thread_local double seconds = 0.0;
        return seconds;
    }

    /** The output channel the measures analyse (ScopedHeardChannel). */
    int& heardChannel()
    {
        thread_local int channel = 0;
        return channel;
    }

    /** What the measures read of `buffer`: the heard channel when it was rendered, else 0. */
    const float* heard (const juce::AudioBuffer<float>& buffer)
    {
        const int c = heardChannel();
        return buffer.getReadPointer (c >= 0 && c < buffer.getNumChannels() ? c : 0);
    }

    /** Calls `reset`, then renders silence until the device is quiet: the loudest sample of a
        block under -90 dBFS, or the level no longer falling (a steady noise floor: the last
        quarter second within 1 dB of the one before), at most kMaxQuietSec. Guests that keep
        a tail through a reset would otherwise play it into the next probe. With a hold set
        (a guest with long delay lines), quiet must then last that long: a line returns what
        went in before only after its length. Quiet must also last kSettleSec in any case: a
        guest that glides to a knob's new value (x42 fil4 moves its filters over a few hundred
        milliseconds) would otherwise be read on its way there, and a search over that knob
        would aim at a value it never reaches (fil4's high-pass aimed at 100 Hz stopped on 80). */
    void startQuiet (const RenderFn& render, double sampleRate, juce::AudioBuffer<float>& buffer, const ResetFn& reset)
    {
        if (reset)
            reset();

        const int blockSize = buffer.getNumSamples();
        const double quiet = std::pow (10.0, -90.0 / 20.0);
        const int maxBlocks = std::max (1, (int) std::ceil (kMaxQuietSec * sampleRate / blockSize));
        const int holdBlocks = (int) std::ceil (std::max (quietHoldSec(), kSettleSec) * sampleRate / blockSize);
        const int stretch = std::max (1, (int) std::ceil (0.25 * sampleRate / blockSize));
        double previous = -1.0, energy = 0.0;
        int inStretch = 0, quietBlocks = 0;
        for (int b = 0; b < maxBlocks + holdBlocks; ++b)
        {
            buffer.clear();
            render (buffer);
            double peak = 0.0;
            for (int c = 0; c < buffer.getNumChannels(); ++c)
            {
                const float* x = buffer.getReadPointer (c);
                for (int i = 0; i < blockSize; ++i)
                {
                    const double v = clean (x[i]);
                    peak = std::max (peak, std::abs (v));
                    energy += v * v;
                }
            }
            if (peak < quiet)
            {
                // Quiet: it must stay so for the hold (a line may still give back).
                if (++quietBlocks > holdBlocks)
                    return;
                continue;
            }
            quietBlocks = 0;
            if (b + 1 >= maxBlocks)
                return;
            if (++inStretch == stretch)
            {
                // A steady floor never gets quiet: nothing to wait for.
                if (previous > 0.0 && std::abs (10.0 * std::log10 ((energy + 1e-30) / previous)) < 1.0)
                    return;
                previous = energy + 1e-30;
                energy = 0.0;
                inStretch = 0;
            }
        }
    }

    /** Windowed single-frequency correlation: M = 2/Σw · |Σ x·w·e^(−iφ)|. */
    struct Pull
    {
        double s = 0.0, c = 0.0, wsum = 0.0;

        void add (double x, double w, double phase)
        {
            s += x * w * std::sin (phase);
            c += x * w * std::cos (phase);
            wsum += w;
        }

        double magnitude (double floor) const
        {
            return wsum > 0.0 ? std::sqrt (s * s + c * c) * 2.0 / wsum + floor : floor;
        }
    };

    /** Largest Goertzel power among `count` frequencies (radians per sample) over `x`,
        several frequencies at a time so their recurrences run side by side. Returns the
        index of the first strictly largest (starting from `bestPower`). */
    int loudestOf (const std::vector<double>& x, const std::vector<double>& omegas, double& bestPower)
    {
        constexpr int lanes = 8;
        int best = -1;
        const size_t n = x.size();
        for (size_t base = 0; base < omegas.size(); base += lanes)
        {
            checkpointHere();   // 601 candidates over a second of samples: a sliced run may yield
            const int used = (int) std::min<size_t> (lanes, omegas.size() - base);
            double k[lanes], s1[lanes] = {}, s2[lanes] = {};
            for (int l = 0; l < lanes; ++l)
                k[l] = 2.0 * std::cos (l < used ? omegas[base + (size_t) l] : 0.0);
            for (size_t i = 0; i < n; ++i)
            {
                const double xi = x[i];
                for (int l = 0; l < lanes; ++l)
                {
                    const double s0 = xi + k[l] * s1[l] - s2[l];
                    s2[l] = s1[l];
                    s1[l] = s0;
                }
            }
            for (int l = 0; l < used; ++l)
            {
                const double power = s1[l] * s1[l] + s2[l] * s2[l] - k[l] * s1[l] * s2[l];
                if (power > bestPower)
                {
                    bestPower = power;
                    best = (int) base + l;
                }
            }
        }
        return best;
    }
}

const std::vector<double>& bandFreqs()
{
    static const std::vector<double> freqs { 60.0, 120.0, 250.0, 500.0, 1000.0, 2000.0, 4000.0, 8000.0 };
    return freqs;
}

Behaviour measure (const RenderFn& render, double sampleRate, int blockSize, int channels, int what,
                   const ResetFn& reset, double bandHz)
{
    Behaviour b;
    for (int bit : kMeasureOrder)
        if ((what & bit) != 0)
            measureOne (bit, render, sampleRate, blockSize, channels, b, reset, bandHz);
    return b;
}

void measureOne (int which, const RenderFn& render, double sampleRate, int blockSize, int channels,
                 Behaviour& out, const ResetFn& reset, double bandHz)
{
    switch (which)
    {
        case Tail:    measureTail (render, sampleRate, blockSize, channels, out, reset, 20.0, kTailListenMs); break;
        case Tone:    measureTone (render, sampleRate, blockSize, channels, out, -18.0, reset); break;
        case Dyn:     measureDyn (render, sampleRate, blockSize, channels, out, reset, -30.0, -6.0, 1000.0, -1.0); break;
        case BandDyn: measureBandDyn (render, sampleRate, blockSize, channels, out, bandHz, reset, -30.0, -6.0, -20.0, 250.0); break;
        case Harm:    measureHarm (render, sampleRate, blockSize, channels, out, reset, 1000.0, -12.0, 20); break;
        case Pitch:   measurePitch (render, sampleRate, blockSize, channels, out, reset, 440.0, kPitchDetuneCents, 900.0); break;
        default: break;
    }
}

//==============================================================================
std::vector<double> measureGains (const RenderFn& render, double sampleRate, int blockSize, int channels,
                                  const std::vector<double>& freqsHz, double levelDb, const ResetFn& reset)
{
    std::vector<double> gains (freqsHz.size(), -240.0);
    if (! formatOk (render, sampleRate, blockSize, channels) || freqsHz.empty())
        return gains;

    juce::AudioBuffer<float> buffer (channels, blockSize);
    startQuiet (render, sampleRate, buffer, reset);

    const size_t count = freqsHz.size();
    const double amp = 0.5 * std::pow (10.0, levelDb / 20.0);
    const int per = blocksPerCount (sampleRate, blockSize);
    const int settleBlocks = 6 * per, analysedBlocks = 16 * per;
    const auto window = hann (analysedBlocks * blockSize);

    std::vector<double> inc (count), re (count, 0.0), im (count, 0.0);
    for (size_t k = 0; k < count; ++k)
        inc[k] = kTwoPi * freqsHz[k] / sampleRate;

    double wsum = 0.0;
    long n = 0;
    for (int b = 0; b < settleBlocks + analysedBlocks; ++b)
    {
        for (int i = 0; i < blockSize; ++i)
        {
            const double t = (double) (n + i);
            double v = 0.0;
            for (size_t k = 0; k < count; ++k)
                v += std::sin (inc[k] * t);
            fill (buffer, i, (float) (amp * v));
        }
        render (buffer);
        if (b >= settleBlocks)
        {
            const float* x = heard (buffer);
            const long first = (long) (b - settleBlocks) * blockSize;
            for (int i = 0; i < blockSize; ++i)
            {
                const double w = window[(size_t) (first + i)];
                const double xv = clean (x[i]) * w;
                const double t = (double) (n + i);
                for (size_t k = 0; k < count; ++k)
                {
                    re[k] += xv * std::cos (inc[k] * t);
                    im[k] += xv * std::sin (inc[k] * t);
                }
                wsum += w;
            }
        }
        n += blockSize;
    }

    for (size_t k = 0; k < count; ++k)
    {
        const double m = wsum > 0.0 ? 2.0 / wsum * std::sqrt (re[k] * re[k] + im[k] * im[k]) : 0.0;
        gains[k] = finiteOr (20.0 * std::log10 (m / amp + 1e-12), -240.0);
    }
    return gains;
}

std::vector<std::vector<double>> measureResponses (const RenderFn& render, double sampleRate, int blockSize, int channels,
                                                   const std::vector<double>& freqsHz, double levelDb, const ResetFn& reset)
{
    if (! formatOk (render, sampleRate, blockSize, channels) || freqsHz.empty())
        return {};

    juce::AudioBuffer<float> buffer (channels, blockSize);
    startQuiet (render, sampleRate, buffer, reset);

    // The sweep: 20 Hz to 0.45 × the rate, exponential, half-cosine fades of 5 ms.
    const double f1 = 20.0, f2 = 0.45 * sampleRate, sweepSec = 0.5, k = std::log (f2 / f1);
    const int length = (int) (sweepSec * sampleRate), fade = std::max (1, (int) (0.005 * sampleRate));
    const int heardLength = length + (int) (0.3 * sampleRate);
    int order = 1;
    while ((1 << order) < heardLength)
        ++order;
    const int n = 1 << order;
    std::vector<float> x ((size_t) (2 * n), 0.0f);
    std::vector<std::vector<float>> y ((size_t) channels, std::vector<float> ((size_t) (2 * n), 0.0f));
    const double amp = std::pow (10.0, levelDb / 20.0);
    auto sweepAt = [&] (int i)
    {
        double g = 1.0;
        if (i < fade)
            g = 0.5 - 0.5 * std::cos (kTwoPi * 0.5 * i / fade);
        else if (i > length - fade)
            g = 0.5 - 0.5 * std::cos (kTwoPi * 0.5 * (length - i) / fade);
        return (float) (amp * g * std::sin (kTwoPi * f1 * sweepSec / k * (std::exp ((double) i / sampleRate * k / sweepSec) - 1.0)));
    };

    // Each block's part of the sweep is made just before it plays: made whole beforehand it
    // held a sliced run 17-45 ms (loaded machine) before the first block.
    for (int at = 0; at < heardLength; at += blockSize)
    {
        for (int i = 0; i < blockSize && at + i < length; ++i)
            x[(size_t) (at + i)] = sweepAt (at + i);
        for (int i = 0; i < blockSize; ++i)
            fill (buffer, i, at + i < length ? x[(size_t) (at + i)] : 0.0f);
        render (buffer);
        for (int c = 0; c < channels; ++c)
        {
            const float* out = buffer.getReadPointer (c);
            for (int i = 0; i < blockSize && at + i < heardLength; ++i)
                y[(size_t) c][(size_t) (at + i)] = (float) clean (out[i]);
        }
    }

    // Each transform of 2^16 points is several milliseconds: a sliced run may yield between them.
    juce::dsp::FFT fft (order);
    checkpointHere();
    fft.performFrequencyOnlyForwardTransform (x.data(), true);
    for (auto& yc : y)
    {
        checkpointHere();
        fft.performFrequencyOnlyForwardTransform (yc.data(), true);
    }
    checkpointHere();
    const double binHz = sampleRate / n;
    std::vector<std::vector<double>> gains ((size_t) channels, std::vector<double> (freqsHz.size(), -240.0));
    for (size_t f = 0; f < freqsHz.size(); ++f)
    {
        const double hz = std::clamp (freqsHz[f], f1, f2);
        int lo = (int) std::ceil (hz * std::pow (2.0, -1.0 / 96.0) / binHz);
        int hi = (int) std::floor (hz * std::pow (2.0, 1.0 / 96.0) / binHz);
        if (hi < lo)
            lo = hi = (int) std::lround (hz / binHz);
        hi = std::min (hi, n / 2);
        double sx = 0.0;
        for (int b = lo; b <= hi; ++b)
            sx += (double) x[(size_t) b] * x[(size_t) b];
        for (int c = 0; c < channels; ++c)
        {
            double sy = 0.0;
            for (int b = lo; b <= hi; ++b)
                sy += (double) y[(size_t) c][(size_t) b] * y[(size_t) c][(size_t) b];
            gains[(size_t) c][f] = finiteOr (10.0 * std::log10 (sy / (sx + 1e-30) + 1e-24), -240.0);
        }
    }
    return gains;
}

std::vector<double> measureResponse (const RenderFn& render, double sampleRate, int blockSize, int channels,
                                     const std::vector<double>& freqsHz, double levelDb, const ResetFn& reset)
{
    auto all = measureResponses (render, sampleRate, blockSize, channels, freqsHz, levelDb, reset);
    if (all.empty())
        return std::vector<double> (freqsHz.size(), -240.0);
    const int c = heardChannel();
    return std::move (all[(size_t) (c >= 0 && c < (int) all.size() ? c : 0)]);
}

void measureTone (const RenderFn& render, double sampleRate, int blockSize, int channels, Behaviour& out,
                  double levelDb, const ResetFn& reset)
{
    if (! formatOk (render, sampleRate, blockSize, channels))
        return;

    const auto gains = measureGains (render, sampleRate, blockSize, channels, bandFreqs(), levelDb, reset);
    double sum = 0.0, low = 0.0, high = 0.0;
    for (int k = 0; k < 8; ++k)
    {
        out.bands[k] = gains[(size_t) k];
        sum += out.bands[k];
        (k < 4 ? low : high) += out.bands[k];
    }
    out.bb = sum * 0.125;
    out.tilt = (high - low) * 0.25;
    out.t = true;
}

namespace
{
    /** Where an echo whose loudest 1 ms frame is `peakFrame` starts, ms: the lag, between a
        burst's length before that frame and the frame's end, at which the output matches the
        burst that went in best (the loudest frame lies anywhere inside the echoed burst; its
        start is the delay). */
    double echoOnsetMs (const std::vector<float>& burst, const std::vector<float>& out, int peakFrame, int frame,
                        double sampleRate)
    {
        const long n = (long) burst.size(), heardLength = (long) out.size();
        const long last = std::min ((long) (peakFrame + 1) * frame, heardLength - n);
        const long first = std::max (0L, (long) peakFrame * frame - n - frame);
        long bestLag = (long) peakFrame * frame;
        double best = -1.0;
        for (long lag = first; lag <= last; ++lag)
        {
            double c = 0.0;
            for (long i = 0; i < n; ++i)
                c += (double) burst[(size_t) i] * out[(size_t) (lag + i)];
            if (std::abs (c) > best)
            {
                best = std::abs (c);
                bestLag = lag;
            }
        }
        return 1000.0 * (double) bestLag / sampleRate;
    }
} // namespace

//==============================================================================
ScopedHeardChannel::ScopedHeardChannel (int channel) : previous (heardChannel())
{
    heardChannel() = std::max (0, channel);
}

ScopedHeardChannel::~ScopedHeardChannel()
{
    heardChannel() = previous;
}

ScopedQuietHold::ScopedQuietHold (double seconds) : previous (quietHoldSec())
{
    quietHoldSec() = std::isfinite (seconds) ? std::clamp (seconds, 0.0, kMaxLineSec) : 0.0;
}

ScopedQuietHold::~ScopedQuietHold()
{
    quietHoldSec() = previous;
}

//==============================================================================
void settle (const RenderFn& render, double sampleRate, int blockSize, int channels)
{
    if (! formatOk (render, sampleRate, blockSize, channels))
        return;
    juce::AudioBuffer<float> buffer (channels, blockSize);
    startQuiet (render, sampleRate, buffer, {});
}

//==============================================================================
namespace
{
    /** Plays `excite(j)` for the first `exciteLen` samples (silence after) through the device
        block by block, hands every heard sample to `heardSample`, and keeps the RMS envelope
        of whole frames of `frame` samples in `env`. Listens for `minLen` samples at least, and
        on while the tail still rings within 50 dB of its loudest frame ending at or after
        sample `tailFrom` (a long decay must fall 35 dB inside what is heard to be read), at
        most `longest`. */
    void listenTo (const RenderFn& render, juce::AudioBuffer<float>& buffer, int frame, long exciteLen, long tailFrom,
                   long minLen, long longest, const std::function<float (long)>& excite,
                   const std::function<void (long, double)>& heardSample, std::vector<float>& env)
    {
        const int blockSize = buffer.getNumSamples();
        env.clear();
        env.reserve ((size_t) (longest / frame + 1));
        double frameEnergy = 0.0, loudestFrame = 0.0;
        int inFrame = 0;
        long j = 0;
        const size_t lastFramesToCheck = 50;
        auto stillRinging = [&]
        {
            const size_t n = env.size(), from = n > lastFramesToCheck ? n - lastFramesToCheck : 0;
            double recent = 0.0;
            for (size_t m = from; m < n; ++m)
                recent = std::max (recent, (double) env[m]);
            return recent * recent > loudestFrame * 1e-5;
        };
        while (j < minLen || (j < longest && ! env.empty() && stillRinging()))
        {
            for (int i = 0; i < blockSize; ++i)
                fill (buffer, i, j + i < exciteLen ? excite (j + i) : 0.0f);
            render (buffer);
            const float* x = heard (buffer);
            for (int i = 0; i < blockSize; ++i, ++j)
            {
                const double v = clean (x[i]);
                heardSample (j, v);
                frameEnergy += v * v;
                if (++inFrame == frame)
                {
                    const double ms = frameEnergy / frame;
                    env.push_back ((float) std::sqrt (ms));
                    if (j >= tailFrom)
                        loudestFrame = std::max (loudestFrame, ms);
                    frameEnergy = 0.0;
                    inFrame = 0;
                }
            }
        }
    }

    /** The decay time of an envelope of frames heard from the start of an excitation that
        lasted `exciteFrames` frames: Schroeder's backward integral, a line through -5 .. -35 dB
        of it (T30; -5 .. -25 dB when it never falls 35 dB), extrapolated to 60 dB; 0 when
        nothing rings on after the excitation or no line falls. */
    double schroederDecaySec (const std::vector<float>& env, int frame, double sampleRate, int exciteFrames)
    {
        const int frames = (int) env.size();
        if (frames < 21)
            return 0.0;
        std::vector<double> energy ((size_t) frames);
        double acc = 0.0;
        for (int m = frames - 1; m >= 0; --m)
        {
            acc += (double) env[(size_t) m] * env[(size_t) m];
            energy[(size_t) m] = acc;
        }
        const double e0 = energy[0];
        // Something must ring on after the excitation (within 60 dB of the whole) to have a decay.
        const double after = exciteFrames < frames ? energy[(size_t) exciteFrames] : 0.0;
        if (! (e0 > 1e-14 && after > 1e-6 * e0))
            return 0.0;
        const bool deep = 10.0 * std::log10 (energy.back() / e0 + 1e-15) < -35.0;
        const double floorDb = deep ? -35.0 : -25.0;
        double sx = 0.0, sy = 0.0, sxx = 0.0, sxy = 0.0;
        int count = 0;
        for (size_t m = 0; m < energy.size(); ++m)
        {
            const double db = 10.0 * std::log10 (energy[m] / e0 + 1e-15);
            if (db > -5.0)
                continue;
            if (db < floorDb)
                break;
            const double x = (double) m * frame / sampleRate;
            sx += x;
            sy += db;
            sxx += x * x;
            sxy += x * db;
            ++count;
        }
        const double den = count * sxx - sx * sx;
        if (count < 8 || std::abs (den) <= 1e-12)
            return 0.0;
        const double slope = (count * sxy - sx * sy) / den;
        return slope < -1.0 ? finiteOr (std::min (20.0, -60.0 / slope), 0.0) : 0.0;
    }
} // namespace

void measureTail (const RenderFn& render, double sampleRate, int blockSize, int channels, Behaviour& out,
                  const ResetFn& reset, double burstMs, double listenMs)
{
    if (! formatOk (render, sampleRate, blockSize, channels))
        return;

    juce::AudioBuffer<float> buffer (channels, blockSize);
    startQuiet (render, sampleRate, buffer, reset);

    const int flushBlocks = (int) (0.4 * sampleRate / blockSize);
    for (int b = 0; b < flushBlocks; ++b)
    {
        buffer.clear();
        render (buffer);
    }

    const long burst = std::max (1L, (long) (burstMs * sampleRate / 1000.0));
    const long listen = std::max (1L, (long) (listenMs * sampleRate / 1000.0));
    const long total = burst + listen;
    const long longest = std::max (total, burst + (long) (kMaxTailSec * sampleRate));
    const int frame = (int) (sampleRate / 1000.0) < 2 ? 1 : (int) (sampleRate / 1000.0);

    juce::Random random (20260731);
    std::vector<float> dryBurst ((size_t) burst), early;   // what went in, and what came out while the echo is sought
    early.reserve ((size_t) total);
    double dryEnergy = 0.0, tailEnergy = 0.0;
    long tailCount = 0;
    std::vector<float> env;
    listenTo (render, buffer, frame, burst, burst, total, longest,
              [&] (long j)
              {
                  const float v = (2.0f * random.nextFloat() - 1.0f) * 0.25f;
                  dryEnergy += (double) v * v;
                  dryBurst[(size_t) j] = v;
                  return v;
              },
              [&] (long j, double v)
              {
                  if (j < total)
                      early.push_back ((float) v);
                  if (j >= burst && j < total)
                  {
                      tailEnergy += v * v;
                      ++tailCount;
                  }
              },
              env);

    // The tail's level against the dry burst that went in, not against what came out while it
    // played: a guest that only turns its dry part down leaves its tail where it was.
    const double dryRms = std::sqrt (dryEnergy / (double) burst);
    const double tailRms = std::sqrt (tailEnergy / (double) std::max (1L, tailCount));
    out.tdb = finiteOr (20.0 * std::log10 (tailRms / (dryRms + 1e-12) + 1e-12), -240.0);

    // The dry path: how much of the burst comes out as it went in. A wet sound (a reverb's
    // diffusion, an echo's later copy) does not follow the noise sample for sample, so it
    // leaves this near zero, while a wet/dry crossfade's dry share shows in full.
    double follow = 0.0;
    for (long j = 0; j < burst && j < (long) early.size(); ++j)
        follow += (double) early[(size_t) j] * dryBurst[(size_t) j];
    out.ddb = finiteOr (20.0 * std::log10 (std::abs (follow) / (dryEnergy + 1e-30) + 1e-12), -240.0);

    const int frames = (int) env.size();
    const int heard = std::min (frames, (int) (total / frame));   // the echo is sought within the listening time
    const int g = (int) std::ceil (burstMs);
    int peakIndex = -1;
    double peakValue = 0.0;
    out.echo = 0.0;
    if (g + 10 < heard)
    {
        for (int m = g + 10; m < heard; ++m)
            if (env[(size_t) m] > peakValue)
            {
                peakValue = env[(size_t) m];
                peakIndex = m;
            }
        if (peakIndex >= 0 && peakValue > 0.02 * dryRms)
        {
            // The first repeat, not the loudest: a line fed back at full strength (or through
            // a filter that rings) makes a later repeat as loud or louder than the first, but
            // the time between them is still the first one's. The first frame within 6 dB of
            // the loudest, then the loudest frame of the burst it starts.
            int first = peakIndex;
            for (int m = g + 10; m < peakIndex; ++m)
                if (env[(size_t) m] >= 0.5 * peakValue)
                {
                    first = m;
                    break;
                }
            for (int m = first + 1; m < std::min (heard, first + g); ++m)
                if (env[(size_t) m] > env[(size_t) first])
                    first = m;
            out.echo = echoOnsetMs (dryBurst, early, first, frame, sampleRate);
        }
    }

    // Decay: Schroeder's integral belongs to the impulse response. Integrated over the burst's
    // response, a short, sparse set of reflections read up to a fifth short (the burst smears
    // where the set ends: 0.87 s against 1.02 s of the impulse response on one guest). So,
    // once the burst's tail has died away, a single-sample impulse, heard as long. The tail is
    // listened to from the second frame: the first holds the impulse itself (a dry part 30 dB
    // over the tail's frames would end the listening before a long decay has fallen 35 dB).
    startQuiet (render, sampleRate, buffer, reset);
    listenTo (render, buffer, frame, 1, frame, listen, (long) (kMaxTailSec * sampleRate), [] (long) { return 0.5f; },
              [] (long, double) {}, env);
    out.tsec = schroederDecaySec (env, frame, sampleRate, 1);
    out.ht = true;
}

//==============================================================================
void measureDyn (const RenderFn& render, double sampleRate, int blockSize, int channels, Behaviour& out,
                 const ResetFn& reset, double lowDb, double hotDb, double freqHz, double hottestDb)
{
    if (! formatOk (render, sampleRate, blockSize, channels))
        return;

    juce::AudioBuffer<float> buffer (channels, blockSize);
    startQuiet (render, sampleRate, buffer, reset);

    const double inc = kTwoPi * freqHz / sampleRate;
    const int per = blocksPerCount (sampleRate, blockSize);
    double phase = 0.0;
    auto run = [&] (double levelDb, int counted, bool analyse)
    {
        const double amp = sineAmp (levelDb);
        const int blocks = counted * per;
        double energy = 0.0;
        for (int b = 0; b < blocks; ++b)
        {
            for (int i = 0; i < blockSize; ++i)
            {
                fill (buffer, i, (float) (amp * std::sin (phase)));
                phase += inc;
                if (phase >= kTwoPi)
                    phase -= kTwoPi;
            }
            render (buffer);
            if (analyse)
            {
                const float* x = heard (buffer);
                for (int i = 0; i < blockSize; ++i)
                    energy += clean (x[i]) * clean (x[i]);
            }
        }
        return 20.0 * std::log10 (std::sqrt (energy / std::max (1.0, (double) blocks * blockSize)) + 1e-12);
    };

    // Each level is held until the output stops moving before it is read: a compressor still
    // releasing from a louder signal before (the last probe's hottest step; a guest's reset
    // seldom clears its envelope, and its silent output ends the quiet start at once) would
    // read as reducing the low level too, one still attacking as reducing the hot level less.
    auto settle = [&] (double levelDb, int leastCounts)
    {
        run (levelDb, leastCounts, false);
        double previous = run (levelDb, kSettleCounts, true);
        for (int chunk = 0; chunk < kMaxSettleChunks; ++chunk)
        {
            const double now = run (levelDb, kSettleCounts, true);
            if (std::abs (now - previous) < kSettledDb)
                return;
            previous = now;
        }
    };
    settle (lowDb, kLowSettleCounts);
    const double outLow = run (lowDb, 10, true);
    settle (hotDb, 24);
    const double outHot = run (hotDb, 10, true);
    settle (hottestDb, 24);
    const double outHottest = run (hottestDb, 10, true);

    out.gr = finiteOr ((hotDb - lowDb) - (outHot - outLow), 0.0);
    out.grHot = finiteOr ((hottestDb - lowDb) - (outHottest - outLow), 0.0);
    out.d = true;
}

//==============================================================================
void measureBandDyn (const RenderFn& render, double sampleRate, int blockSize, int channels, Behaviour& out,
                     double bandHz, const ResetFn& reset, double lowDb, double hotDb, double refDb, double refHz)
{
    if (! formatOk (render, sampleRate, blockSize, channels))
        return;

    juce::AudioBuffer<float> buffer (channels, blockSize);
    startQuiet (render, sampleRate, buffer, reset);

    const double fb = bandHz < 20.0 ? 20.0 : std::min (bandHz, 0.45 * sampleRate);
    const double fr = refHz < 20.0 ? 20.0 : std::min (refHz, 0.45 * sampleRate);
    const double incB = kTwoPi * fb / sampleRate, incR = kTwoPi * fr / sampleRate;
    const double refAmp = sineAmp (refDb);
    const int per = blocksPerCount (sampleRate, blockSize);
    const auto window = hann (10 * per * blockSize);
    double phaseB = 0.0, phaseR = 0.0;

    auto run = [&] (double levelDb, int counted, Pull* band, Pull* ref)
    {
        const double amp = sineAmp (levelDb);
        const int blocks = counted * per;
        for (int b = 0; b < blocks; ++b)
        {
            const double startB = phaseB, startR = phaseR;
            for (int i = 0; i < blockSize; ++i)
            {
                fill (buffer, i, (float) (amp * std::sin (phaseB) + refAmp * std::sin (phaseR)));
                phaseB += incB;
                phaseR += incR;
            }
            render (buffer);
            if (band != nullptr)
            {
                const float* x = heard (buffer);
                for (int i = 0; i < blockSize; ++i)
                {
                    const double w = window[(size_t) (b * blockSize + i)];
                    const double v = clean (x[i]);
                    band->add (v, w, startB + incB * i);
                    ref->add (v, w, startR + incR * i);
                }
            }
        }
    };

    Pull bandLow, refLow, bandHot, refHot;
    // Each level held until the band tone's output stops moving (see measureDyn).
    auto settle = [&] (double levelDb, int leastCounts)
    {
        run (levelDb, leastCounts, nullptr, nullptr);
        auto level = [&]
        {
            Pull band, ref;
            run (levelDb, kSettleCounts, &band, &ref);
            return 20.0 * std::log10 (band.magnitude (1e-12));
        };
        double previous = level();
        for (int chunk = 0; chunk < kMaxSettleChunks; ++chunk)
        {
            const double now = level();
            if (std::abs (now - previous) < kSettledDb)
                return;
            previous = now;
        }
    };
    settle (lowDb, kLowSettleCounts);
    run (lowDb, 10, &bandLow, &refLow);
    settle (hotDb, 16);
    run (hotDb, 10, &bandHot, &refHot);

    auto db = [] (const Pull& p) { return 20.0 * std::log10 (p.magnitude (1e-12)); };
    out.bgr = finiteOr ((hotDb - lowDb) - (db (bandHot) - db (bandLow)), 0.0);
    out.bgrOff = finiteOr (db (refLow) - db (refHot), 0.0);
    out.bgrHz = bandHz;
    out.hbd = true;
}

//==============================================================================
void measureHarm (const RenderFn& render, double sampleRate, int blockSize, int channels, Behaviour& out,
                  const ResetFn& reset, double freqHz, double levelDb, int warmBlocks)
{
    if (! formatOk (render, sampleRate, blockSize, channels))
        return;

    if (warmBlocks < -15)
    {
        out.thd = -120.0;
        out.hh = true;
        return;
    }

    juce::AudioBuffer<float> buffer (channels, blockSize);
    startQuiet (render, sampleRate, buffer, reset);

    const double amp = sineAmp (levelDb);
    const double inc = kTwoPi * freqHz / sampleRate;
    const int per = blocksPerCount (sampleRate, blockSize);
    const int analysed = 16 * per;
    const auto window = hann (analysed * blockSize);
    const int first = std::max (0, warmBlocks * per);
    double re[9] = {}, im[9] = {}, wsum = 0.0;
    long n = 0;
    for (int b = 0; b < warmBlocks * per + analysed; ++b)
    {
        for (int i = 0; i < blockSize; ++i)
            fill (buffer, i, (float) (amp * std::sin (inc * (double) (n + i))));
        render (buffer);
        if (b >= first)
        {
            const float* x = heard (buffer);
            const long offset = (long) (b - first) * blockSize;
            for (int i = 0; i < blockSize; ++i)
            {
                const double w = window[(size_t) (offset + i)];
                const double v = clean (x[i]) * w;
                const double phase = inc * (double) (n + i);
                for (int k = 1; k <= 8; ++k)
                    if (k * freqHz < 0.5 * sampleRate)
                    {
                        re[k] += v * std::cos (k * phase);
                        im[k] += v * std::sin (k * phase);
                    }
                wsum += w;
            }
        }
        n += blockSize;
    }

    double a[9] = {};
    for (int k = 1; k <= 8; ++k)
        a[k] = wsum > 0.0 ? 2.0 / wsum * std::sqrt (re[k] * re[k] + im[k] * im[k]) : 0.0;

    if (wsum <= 0.0 || a[1] <= 1e-9)
        out.thd = -120.0;
    else
    {
        double h = 0.0;
        for (int k = 2; k <= 8; ++k)
            h += a[k] * a[k];
        out.thd = finiteOr (std::max (-120.0, 20.0 * std::log10 (std::sqrt (h) / a[1] + 1e-12)), -120.0);
    }
    out.hh = true;
}

//==============================================================================
void measurePitch (const RenderFn& render, double sampleRate, int blockSize, int channels, Behaviour& out,
                   const ResetFn& reset, double baseHz, double detuneCents, double durationMs)
{
    if (! formatOk (render, sampleRate, blockSize, channels))
        return;

    juce::AudioBuffer<float> buffer (channels, blockSize);
    startQuiet (render, sampleRate, buffer, reset);

    const double fin = baseHz * std::pow (2.0, detuneCents / 1200.0);
    const double amp = sineAmp (-14.0);
    const double inc = kTwoPi * fin / sampleRate;
    const int h = (int) (durationMs * sampleRate / 1000.0 / blockSize);
    const int blocks = h >= 5 ? h : 4;

    std::vector<double> kept;
    kept.reserve ((size_t) (blocks - blocks / 2) * (size_t) blockSize);
    long n = 0;
    for (int b = 0; b < blocks; ++b)
    {
        for (int i = 0; i < blockSize; ++i)
            fill (buffer, i, (float) (amp * std::sin (inc * (double) (n + i))));
        render (buffer);
        if (b >= blocks / 2)
        {
            const float* x = heard (buffer);
            for (int i = 0; i < blockSize; ++i)
                kept.push_back (clean (x[i]));
        }
        n += blockSize;
    }

    // The answer as an offset from the input in cents (0 = the input itself), so that a
    // device that leaves the tone alone reads the detune exactly.
    double bestOffsetCents = 0.0;
    if (kept.size() >= 65)
    {
        // 601 candidates 4 cents apart over ±1200 cents; Goertzel recurrences instead of a
        // sine and cosine per sample and candidate.
        std::vector<double> offsets, omegas;
        for (int step = 0; step <= 600; ++step)
        {
            const double cents = -1200.0 + 4.0 * step;
            const double f = fin * std::pow (2.0, cents / 1200.0);
            if (f <= 20.0 || f >= 0.45 * sampleRate)
                continue;
            offsets.push_back (cents);
            omegas.push_back (kTwoPi * f / sampleRate);
        }
        double bestPower = 0.0;
        const int index = loudestOf (kept, omegas, bestPower);
        if (index >= 0)
        {
            bestOffsetCents = offsets[(size_t) index];
            // Then a quarter of a cent apart within 4 cents of the best, so a pull can be told
            // to a cent, not to the 4 cents of the coarse search.
            std::vector<double> fineOffsets, fineOmegas;
            for (int step = -16; step <= 16; ++step)
            {
                const double cents = bestOffsetCents + 0.25 * step;
                const double f = fin * std::pow (2.0, cents / 1200.0);
                if (f <= 20.0 || f >= 0.45 * sampleRate)
                    continue;
                fineOffsets.push_back (cents);
                fineOmegas.push_back (kTwoPi * f / sampleRate);
            }
            double finePower = 0.0;
            const int fine = loudestOf (kept, fineOmegas, finePower);
            if (fine >= 0)
                bestOffsetCents = fineOffsets[(size_t) fine];
        }
    }

    out.pc = finiteOr (detuneCents + bestOffsetCents, 0.0);
    out.pp = std::abs (detuneCents) > 1e-6
           ? std::clamp (finiteOr (100.0 * (1.0 - std::abs (out.pc / detuneCents)), 0.0), -200.0, 200.0)
           : 0.0;
    out.hp = true;
}

} // namespace tandel::cal
