#pragma once

// Musical test material for the key, tempo and pitch detectors: harmonic notes, chords and
// scales in any key, click tracks, their level envelopes and the whole-song tempo pass over
// them, and a sung-like voice with vibrato. Header-only so the detection benchmark builds the
// very same material. Everything is deterministic (no randomness at all).

#include "analysis/TempoEstimator.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <vector>

namespace qvtest::detection
{

/** Frequency of MIDI note `note` in Hz (A4 = 69 = 440 Hz). */
inline double midiHz (double note)
{
    return 440.0 * std::pow (2.0, (note - 69.0) / 12.0);
}

/** Adds `lengthSamples` of a note with harmonics 1..6 at amplitudes `amplitude`/h (a bright,
    string-like tone) starting at `offset`, with 5 ms fades so blocks join without clicks.
    Harmonics at or above 0.45 times the sample rate are left out. */
inline void addNote (std::vector<float>& out, std::size_t offset, std::size_t lengthSamples,
                     double freqHz, double sampleRate, double amplitude)
{
    const std::size_t fade = (std::size_t) (0.005 * sampleRate);
    for (std::size_t i = 0; i < lengthSamples && offset + i < out.size(); ++i)
    {
        double gain = amplitude;
        if (i < fade)
            gain *= (double) i / (double) fade;
        if (lengthSamples - i < fade)
            gain *= (double) (lengthSamples - i) / (double) fade;
        double s = 0.0;
        for (int h = 1; h <= 6; ++h)
            if (h * freqHz < 0.45 * sampleRate)
                s += std::sin (2.0 * M_PI * h * freqHz * (double) i / sampleRate) / h;
        out[offset + i] += (float) (gain * s);
    }
}

/** Scale steps above the tonic: the major scale and the natural minor scale. */
inline const std::array<int, 7>& scaleSteps (bool minor)
{
    static const std::array<int, 7> major { 0, 2, 4, 5, 7, 9, 11 };
    static const std::array<int, 7> natural { 0, 2, 3, 5, 7, 8, 10 };
    return minor ? natural : major;
}

/** Mains hum: `mainsHz` (50 or 60) and its harmonics up to the `harmonics`th, the fundamental
    at `fundamentalDb` dBFS peak and each harmonic 3 dB under the one before. */
inline std::vector<float> mainsHum (double mainsHz, double sampleRate, std::size_t length, double fundamentalDb = -40.0, int harmonics = 6)
{
    std::vector<float> out (length, 0.0f);
    for (int h = 1; h <= harmonics; ++h)
    {
        const double amplitude = std::pow (10.0, (fundamentalDb - 3.0 * (h - 1)) / 20.0);
        for (std::size_t i = 0; i < length; ++i)
            out[i] += (float) (amplitude * std::sin (2.0 * M_PI * mainsHz * h * (double) i / sampleRate));
    }
    return out;
}

/** A cadence of triads I-IV-V-I (major) or i-iv-v-i (natural minor) in the key of pitch class
    `tonic`, each chord `blockSamples` long: the chord root in the bass (MIDI 36..47) and the
    triad in close position above MIDI 48. */
inline std::vector<float> cadence (int tonic, bool minor, double sampleRate, std::size_t blockSamples)
{
    const auto& steps = scaleSteps (minor);
    const int degrees[4] = { 0, 3, 4, 0 };
    std::vector<float> out (4 * blockSamples, 0.0f);
    for (int c = 0; c < 4; ++c)
    {
        const std::size_t offset = (std::size_t) c * blockSamples;
        const int d = degrees[c];
        const int root = 48 + tonic + steps[(size_t) d];
        addNote (out, offset, blockSamples, midiHz (root - 12), sampleRate, 0.25);
        for (int t = 0; t < 3; ++t)
        {
            const int idx = d + 2 * t;
            const int note = 48 + tonic + steps[(size_t) (idx % 7)] + 12 * (idx / 7);
            addNote (out, offset, blockSamples, midiHz (note), sampleRate, 0.2);
        }
    }
    return out;
}

/** The scale of the key up one octave and down again (15 notes, the tonic three times), one
    note per block, from MIDI 60 + tonic. */
inline std::vector<float> scaleUpAndDown (int tonic, bool minor, double sampleRate, std::size_t blockSamples)
{
    const auto& steps = scaleSteps (minor);
    std::vector<int> notes;
    for (int i = 0; i <= 7; ++i)
        notes.push_back (60 + tonic + (i == 7 ? 12 : steps[(size_t) i]));
    for (int i = 6; i >= 0; --i)
        notes.push_back (60 + tonic + steps[(size_t) i]);
    std::vector<float> out (notes.size() * blockSamples, 0.0f);
    for (std::size_t n = 0; n < notes.size(); ++n)
        addNote (out, n * blockSamples, blockSamples, midiHz (notes[n]), sampleRate, 0.5);
    return out;
}

/** A click track: a 10 ms burst of 2 kHz decaying with a 2 ms time constant on every beat,
    the first at `firstBeatSec`. */
inline std::vector<float> clickTrack (double bpm, double sampleRate, double seconds, double firstBeatSec = 0.05)
{
    std::vector<float> out ((std::size_t) (seconds * sampleRate), 0.0f);
    const double beatSec = 60.0 / bpm;
    const std::size_t burst = (std::size_t) (0.010 * sampleRate);
    for (double t = firstBeatSec; t < seconds; t += beatSec)
    {
        const std::size_t start = (std::size_t) std::llround (t * sampleRate);
        for (std::size_t i = 0; i < burst && start + i < out.size(); ++i)
        {
            const double tt = (double) i / sampleRate;
            out[start + i] += (float) (0.8 * std::exp (-tt / 0.002) * std::sin (2.0 * M_PI * 2000.0 * tt));
        }
    }
    return out;
}

/** RMS level of each whole hop of `hopSamples` samples: the envelope whose rises become
    onset values. */
inline std::vector<float> blockLevels (const std::vector<float>& x, std::size_t hopSamples)
{
    std::vector<float> levels;
    for (std::size_t start = 0; start + hopSamples <= x.size(); start += hopSamples)
    {
        double sum = 0.0;
        for (std::size_t i = start; i < start + hopSamples; ++i)
            sum += (double) x[i] * x[i];
        levels.push_back ((float) std::sqrt (sum / (double) hopSamples));
    }
    return levels;
}

/** The tempo of a level envelope as the whole-song pass finds it: push every level, estimate
    after every 512th push and once at the end, keep the valid result with the highest
    confidence. */
inline tandel::analysis::TempoResult songTempo (const std::vector<float>& levels, double hopSec)
{
    tandel::analysis::TempoEstimator t;
    t.hopSec = hopSec;
    tandel::analysis::TempoResult best;
    const auto consider = [&]
    {
        const auto r = t.estimate();
        if (r.valid && r.confidence > best.confidence)
            best = r;
    };
    for (float level : levels)
    {
        t.push (level);
        if (t.count % tandel::analysis::TempoEstimator::ringSize == 0)
            consider();
    }
    consider();
    return best;
}

/** A voice-like tone: eight harmonics with the second one strongest (a vowel whose first
    formant sits near the second harmonic), its pitch moving as
    f(t) = f0 · 2^(depthCents/1200 · sin (2π · rateHz · t)). */
struct VibratoVoice
{
    double f0Hz = 220.0;
    double rateHz = 5.5;
    double depthCents = 50.0;

    /** Instantaneous fundamental at time `t` seconds. */
    double freqAt (double t) const
    {
        return f0Hz * std::pow (2.0, depthCents / 1200.0 * std::sin (2.0 * M_PI * rateHz * t));
    }

    std::vector<float> render (double sampleRate, std::size_t length) const
    {
        static constexpr double amplitudes[8] = { 0.5, 1.0, 0.6, 0.4, 0.25, 0.15, 0.1, 0.05 };
        std::vector<float> out (length);
        double phase = 0.0; // cycles of the fundamental
        for (std::size_t i = 0; i < length; ++i)
        {
            double s = 0.0;
            for (int h = 1; h <= 8; ++h)
                if (h * f0Hz * 1.1 < 0.45 * sampleRate)
                    s += amplitudes[h - 1] * std::sin (2.0 * M_PI * h * phase);
            out[i] = (float) (0.3 * s);
            phase += freqAt ((double) i / sampleRate) / sampleRate;
            phase -= std::floor (phase);
        }
        return out;
    }
};

} // namespace qvtest::detection
