/*
 * Renders test signals sample by sample into float vectors whose length is the seconds times the
 * sample rate. The instrument renderers add notes or hits to a silent buffer on a grid taken from
 * the tempo, and cut off what runs past the end. The song builder calls them with their default
 * tempo and levels, mixes the results to stereo, cuts the optional pauses and scales to the wanted
 * peak last. The noise and burst renderers fill two channels from separate seeds and scale both by
 * one factor. Speech comes from the voice helper and is only repeated with gaps.
 */
#include "support/Material.h"

#include "support/Signals.h"
#include "support/TempHome.h"
#include "support/Voices.h"
#include "support/WavFiles.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <random>

namespace qvtest::material
{
namespace
{
constexpr double kPi = 3.14159265358979323846;

// Rounds down to whole samples; a negative time gives 0 instead of wrapping to a huge unsigned
// count.
std::size_t samplesOf (double seconds, double sampleRate) { return (std::size_t) std::max (0.0, seconds * sampleRate); }

/** Adds a note with harmonics 1..6 (amplitude / h) and 5 ms fades. */
void addTone (std::vector<float>& out, std::size_t offset, std::size_t length, double freqHz, double sampleRate,
              double amplitude, double decaySec = 0.0)
{
    // At 48 kHz the fade is 240 samples: sample 0 has gain 0, sample 120 one half, the last sample
    // of the note 1/240. The fade-out counts from `length`, so a note cut by the end of the buffer
    // stops without one.
    const std::size_t fade = samplesOf (0.005, sampleRate);
    for (std::size_t i = 0; i < length && offset + i < out.size(); ++i)
    {
        double g = amplitude;
        if (i < fade) g *= (double) i / (double) fade;
        if (length - i < fade) g *= (double) (length - i) / (double) fade;
        if (decaySec > 0.0) g *= std::exp (-(double) i / (decaySec * sampleRate));
        double s = 0.0;
        // A harmonic at or above 0.45 of the sample rate (21600 Hz at 48 kHz) is left out, as one
        // past half the rate would fold back to a wrong pitch.
        for (int h = 1; h <= 6; ++h)
            if (h * freqHz < 0.45 * sampleRate)
                s += std::sin (2.0 * kPi * h * freqHz * (double) i / sampleRate) / h;
        out[offset + i] += (float) (g * s);
    }
}
} // namespace

std::vector<float> kick (double sampleRate, double seconds, double bpm, double amplitude)
{
    std::vector<float> out (samplesOf (seconds, sampleRate), 0.0f);
    const std::size_t beat = samplesOf (60.0 / bpm, sampleRate);
    // Hits are added, so they overlap once a beat is shorter than 0.35 s, above about 171 BPM.
    const std::size_t hit = samplesOf (0.35, sampleRate);
    for (std::size_t start = 0; start < out.size(); start += beat)
    {
        double phase = 0.0;
        for (std::size_t i = 0; i < hit && start + i < out.size(); ++i)
        {
            const double t = (double) i / sampleRate;
            const double f = 48.0 + 62.0 * std::exp (-t / 0.04);
            // The phase is summed step by step because the pitch moves; computing sin (2 pi f t)
            // with a changing f would also shift the phase already passed and bend the sweep.
            phase += 2.0 * kPi * f / sampleRate;
            const double env = std::min (1.0, t / 0.001) * std::exp (-t / 0.18);
            out[start + i] += (float) (amplitude * env * std::sin (phase));
        }
    }
    return out;
}

std::vector<float> hiHat (double sampleRate, double seconds, double bpm, double amplitude, std::uint32_t seed)
{
    std::vector<float> out (samplesOf (seconds, sampleRate), 0.0f);
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> u (-1.0f, 1.0f);
    // Half a beat: 12000 samples at 120 BPM and 48 kHz.
    const std::size_t step = samplesOf (30.0 / bpm, sampleRate);
    const std::size_t hit = samplesOf (0.12, sampleRate);
    const double c = std::exp (-2.0 * kPi * 7000.0 / sampleRate);   // one-pole low-pass, subtracted
    for (std::size_t start = 0; start < out.size(); start += step)
    {
        // The filter starts empty at each hit while the generator runs on, so hits differ in their
        // noise but not in their filter state.
        double lp = 0.0, lp2 = 0.0;
        for (std::size_t i = 0; i < hit && start + i < out.size(); ++i)
        {
            const double x = u (rng);
            lp = (1.0 - c) * x + c * lp;
            const double hp1 = x - lp;
            // A second low-pass is taken from the already high-passed noise, which makes the cut
            // below the corner steeper than one stage gives.
            lp2 = (1.0 - c) * hp1 + c * lp2;
            const double env = std::exp (-(double) i / (0.04 * sampleRate));
            out[start + i] += (float) (amplitude * env * (hp1 - lp2));
        }
    }
    return out;
}

std::vector<float> snare (double sampleRate, double seconds, double bpm, double amplitude, std::uint32_t seed)
{
    std::vector<float> out (samplesOf (seconds, sampleRate), 0.0f);
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> u (-1.0f, 1.0f);
    const std::size_t beat = samplesOf (60.0 / bpm, sampleRate);
    const std::size_t hit = samplesOf (0.3, sampleRate);
    const double c = std::exp (-2.0 * kPi * 1500.0 / sampleRate);
    // Starts on the second beat and skips every other one: samples 24000, 72000, 120000 at 120 BPM
    // and 48 kHz. Material no longer than one beat stays silent.
    for (std::size_t start = beat; start < out.size(); start += 2 * beat)
    {
        double lp = 0.0;
        for (std::size_t i = 0; i < hit && start + i < out.size(); ++i)
        {
            const double t = (double) i / sampleRate;
            const double x = u (rng);
            lp = (1.0 - c) * x + c * lp;
            const double env = std::exp (-t / 0.12);
            out[start + i] += (float) (amplitude * env * (0.5 * std::sin (2.0 * kPi * 190.0 * t) + 0.8 * (x - lp)));
        }
    }
    return out;
}

std::vector<float> bassLine (double sampleRate, double seconds, double bpm, double amplitude)
{
    std::vector<float> out (samplesOf (seconds, sampleRate), 0.0f);
    // One root per beat, repeating after eight beats, which is 4 s at 120 BPM.
    const double roots[] = { 73.42, 73.42, 98.0, 87.31, 110.0, 98.0, 82.41, 73.42 };
    const std::size_t beat = samplesOf (60.0 / bpm, sampleRate);
    int n = 0;
    for (std::size_t start = 0; start < out.size(); start += beat, ++n)
        addTone (out, start, beat, roots[n % 8], sampleRate, amplitude);
    return out;
}

std::vector<float> chords (double sampleRate, double seconds, double bpm, double amplitude)
{
    std::vector<float> out (samplesOf (seconds, sampleRate), 0.0f);
    const double triads[4][3] = { { 293.66, 369.99, 440.0 }, { 392.0, 493.88, 587.33 },
                                  { 329.63, 392.0, 493.88 }, { 261.63, 329.63, 392.0 } };
    // Four beats, 2 s at 120 BPM, so the four chords repeat after 8 s. With the 1.5 s decay a
    // chord has fallen to about 0.26 of its start when the next one enters.
    const std::size_t bar = samplesOf (240.0 / bpm, sampleRate);
    int n = 0;
    for (std::size_t start = 0; start < out.size(); start += bar, ++n)
        for (double f : triads[n % 4])
            addTone (out, start, bar, f, sampleRate, amplitude, 1.5);
    return out;
}

std::vector<std::vector<float>> pinkNoise (double sampleRate, double seconds, std::uint32_t seed, double peakAmplitude)
{
    const std::size_t n = (std::size_t) std::max (0.0, seconds * sampleRate);
    std::vector<std::vector<float>> x (2, std::vector<float> (n));
    float pk = 0.0f;
    for (int c = 0; c < 2; ++c)
    {
        // The right channel takes the next seed, so seeds 7 and 8 share one white noise seed (8);
        // seeds two apart do not.
        const auto w = whiteNoise (n, 1.0, seed + (std::uint32_t) c);
        double b0 = 0, b1 = 0, b2 = 0;
        for (std::size_t i = 0; i < n; ++i)
        {
            b0 = 0.99765 * b0 + w[i] * 0.0990460;
            b1 = 0.96300 * b1 + w[i] * 0.2965164;
            b2 = 0.57000 * b2 + w[i] * 1.0526913;
            x[(size_t) c][i] = (float) (b0 + b1 + b2 + w[i] * 0.1848);
            pk = std::max (pk, std::abs (x[(size_t) c][i]));
        }
    }
    // One peak over both channels keeps their balance; the test avoids dividing by zero when there
    // are no samples.
    if (pk > 0.0f)
        for (auto& ch : x)
            for (float& v : ch)
                v = (float) (v * peakAmplitude / pk);
    return x;
}

std::vector<std::vector<float>> bursts (double sampleRate, double seconds, const std::string& shape, double peakAmplitude,
                                        std::uint32_t seed, double burstMs, double periodMs)
{
    const std::size_t n = (std::size_t) std::max (0.0, seconds * sampleRate);
    // At least 1, because the position inside the period is taken modulo this.
    const std::size_t period = std::max<std::size_t> (1, (std::size_t) (periodMs * 0.001 * sampleRate));
    const std::size_t on = (std::size_t) (burstMs * 0.001 * sampleRate);
    // At 48 kHz the pair of clicks falls on samples 480 and 481 of a burst, so a burst has to last
    // longer than 10 ms to contain it.
    const std::size_t clickGap = (std::size_t) (0.01 * sampleRate);
    const auto colon = shape.find (':');
    const std::string kind = shape.substr (0, colon);
    // "square:100" gives kind "square" and 100 Hz; without a colon the whole string is the kind
    // and hz is 0.
    const double hz = colon == std::string::npos ? 0.0 : std::stod (shape.substr (colon + 1));
    std::vector<std::vector<float>> x (2, std::vector<float> (n, 0.0f));
    double pk = 0.0;
    for (int c = 0; c < 2; ++c)
    {
        // Doubling the seed keeps the channels of different seeds apart: seed 1 uses 2 and 3, seed
        // 2 uses 4 and 5.
        std::mt19937 rng (seed * 2u + (std::uint32_t) c);
        std::uniform_real_distribution<double> uniform (-1.0, 1.0);
        std::normal_distribution<double> gaussian;
        for (std::size_t i = period; i < n; ++i)
        {
            const std::size_t at = i % period;
            if (at >= on)
                continue;
            // Time counts from the start of the signal, not of the burst, so a wave may enter at
            // any phase. The right channel runs a quarter cycle ahead, 2.5 ms at 100 Hz; the lower
            // bound of 1 avoids dividing by zero for shapes without a frequency.
            const double t = (double) i / sampleRate + 0.25 * c / std::max (hz, 1.0);
            // An unknown kind leaves this at 0, and the result is silent.
            double v = 0.0;
            if (kind == "white")
                v = uniform (rng);
            else if (kind == "gaussian")
                v = gaussian (rng);
            else if (kind == "twoValued")
                v = uniform (rng) < 0.0 ? -1.0 : 1.0;
            else if (kind == "square")
                v = std::fmod (t * hz, 1.0) < 0.5 ? 1.0 : -1.0;
            else if (kind == "sine")
                v = std::sin (2.0 * M_PI * hz * t);
            else if (kind == "clicks")
                v = at == 0 ? 1.0 : at == clickGap ? 1.0 : at == clickGap + 1 ? -1.0 : 0.0;
            x[(size_t) c][i] = (float) v;
            pk = std::max (pk, std::abs (v));
        }
    }
    if (pk > 0.0)
        for (auto& ch : x)
            for (float& v : ch)
                v = (float) (v * peakAmplitude / pk);
    return x;
}

std::vector<std::vector<float>> song (double sampleRate, double seconds, double peakAmplitude, double pauseEverySec, double pauseSec)
{
    const auto k = kick (sampleRate, seconds);
    const auto h = hiHat (sampleRate, seconds);
    const auto s = snare (sampleRate, seconds);
    const auto b = bassLine (sampleRate, seconds);
    const auto c = chords (sampleRate, seconds);
    // The five pieces are rendered for the same time and rate, so one length serves them all.
    const std::size_t n = k.size();
    std::vector<std::vector<float>> lr (2, std::vector<float> (n, 0.0f));
    for (std::size_t i = 0; i < n; ++i)
    {
        const float centre = k[i] + 0.9f * s[i] + b[i];
        lr[0][i] = centre + 0.8f * h[i] + 0.6f * c[i];
        lr[1][i] = centre + 0.4f * h[i] + 0.9f * c[i];
    }
    if (pauseEverySec > 0.0 && pauseSec > 0.0)
    {
        const std::size_t fade = samplesOf (0.005, sampleRate);
        for (std::size_t i = 0; i < n; ++i)
        {
            const double t = std::fmod ((double) i / sampleRate, pauseEverySec);
            // The pause closes each period: with one of 2 s every 10 s, t = 9 gives 1 (silent),
            // and t = 7.997 gives -0.003, 144 samples ahead of the pause at 48 kHz and so gain
            // 0.6.
            const double into = t - (pauseEverySec - pauseSec);   // >= 0 inside the pause
            // The last case below fades back in after a pause; its `i >= fade` keeps the opening
            // of the song, which follows no pause, at full level.
            double g = 1.0;
            if (into >= 0.0)
                g = 0.0;
            else if (-into * sampleRate < (double) fade)
                g = -into * sampleRate / (double) fade;
            else if (t * sampleRate < (double) fade && i >= fade)
                g = t * sampleRate / (double) fade;
            lr[0][i] *= (float) g;
            lr[1][i] *= (float) g;
        }
    }
    // Measured after the pauses are cut, so the peak is reached by a sample that is still heard.
    float pk = 0.0f;
    for (const auto& ch : lr)
        for (float x : ch)
            pk = std::max (pk, std::abs (x));
    if (pk > 0.0f)
        for (auto& ch : lr)
            for (float& x : ch)
                x *= (float) (peakAmplitude / pk);
    return lr;
}

std::vector<float> speech (const std::string& text, double sampleRate, int repeats, double gapSec)
{
    const auto one = spokenVoice (text, sampleRate);
    if (one.empty())
        return {};
    std::vector<float> out;
    const std::size_t gap = samplesOf (gapSec, sampleRate);
    // A count below 1 still gives the sentence once.
    for (int r = 0; r < std::max (repeats, 1); ++r)
    {
        out.insert (out.end(), one.begin(), one.end());
        // The gap follows the last repetition too, so the result ends in silence when `gapSec` is
        // above 0.
        out.insert (out.end(), gap, 0.0f);
    }
    return out;
}

} // namespace qvtest::material
