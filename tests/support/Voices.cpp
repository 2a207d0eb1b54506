#include "support/Voices.h"
#include "support/WavFiles.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace qvtest
{

namespace
{
    /** Single-quoted for the shell: every ' becomes '\''. */
    std::string quoted (const std::string& s)
    {
        std::string out = "'";
        for (char c : s)
            out += c == '\'' ? std::string ("'\\''") : std::string (1, c);
        return out + "'";
    }
}

std::vector<float> spokenVoice (const std::string& text, double sampleRate, double pitchCents, double leadSilenceSeconds)
{
    char dir[] = "/tmp/qv-voice-XXXXXX";
    if (mkdtemp (dir) == nullptr)
        return {};
    const std::string raw = std::string (dir) + "/raw.wav";
    const std::string out = std::string (dir) + "/out.wav";
    char rate[32];
    std::snprintf (rate, sizeof (rate), "%d", (int) std::lround (sampleRate));
    std::string command = "espeak-ng -v en -w " + quoted (raw) + " " + quoted (text) + " >/dev/null 2>&1"
                        + " && sox " + quoted (raw) + " -e floating-point -b 32 -c 1 " + quoted (out);
    if (std::abs (pitchCents) > 1.0e-9)
    {
        char cents[32];
        std::snprintf (cents, sizeof (cents), "%.3f", pitchCents);
        command += std::string (" pitch ") + cents;
    }
    command += std::string (" rate -v ") + rate + " >/dev/null 2>&1";
    std::vector<float> voice;
    if (std::system (command.c_str()) == 0)
    {
        const auto channels = readWav (out);
        if (! channels.empty())
            voice = channels[0];
    }
    std::remove (raw.c_str());
    std::remove (out.c_str());
    rmdir (dir);
    if (voice.empty())
        return voice;
    voice.insert (voice.begin(), (size_t) std::lround (leadSilenceSeconds * sampleRate), 0.0f);
    return voice;
}

std::vector<float> spokenTake (const std::vector<std::string>& phrases, double sampleRate, double pauseSeconds)
{
    std::vector<float> take;
    for (const auto& phrase : phrases)
    {
        const auto part = spokenVoice (phrase, sampleRate, 0.0, pauseSeconds);
        if (part.empty())
            return {};
        take.insert (take.end(), part.begin(), part.end());
    }
    return take;
}

std::vector<PitchReading> aubioPitchTrack (const std::vector<float>& x, double sampleRate)
{
    char dir[] = "/tmp/qv-pitch-XXXXXX";
    if (mkdtemp (dir) == nullptr)
        return {};
    const std::string wav = std::string (dir) + "/in.wav";
    std::vector<PitchReading> track;
    if (writeWav (wav, { x }, sampleRate, 24))
    {
        char rate[32];
        std::snprintf (rate, sizeof (rate), "%d", (int) std::lround (sampleRate));
        const std::string command = "aubio pitch -i " + quoted (wav) + " -r " + rate + " -B 2048 -H 256 -m yin -u Hz 2>/dev/null";
        if (FILE* pipe = popen (command.c_str(), "r"))
        {
            double t = 0.0, hz = 0.0;
            while (std::fscanf (pipe, "%lf %lf", &t, &hz) == 2)
                track.push_back ({ t, hz });
            pclose (pipe);
        }
    }
    std::remove (wav.c_str());
    rmdir (dir);
    return track;
}

double midiToHz (double note)
{
    return 440.0 * std::pow (2.0, (note - 69.0) / 12.0);
}

double centsBetween (double aHz, double bHz)
{
    return 1200.0 * std::log2 (aHz / bHz);
}

namespace
{
    /** Weight of harmonic `harmonic` at `hz`: a glottal source falling 6 dB per harmonic number,
        shaped by the vocal tract's resonances of an "ah" (up to about +12 dB at a formant), so
        the fundamental stays strong as in a sung voice. */
    double vowelWeight (double hz, int harmonic)
    {
        struct Formant { double hz, bandwidthHz, gain; };
        const Formant formants[] = { { 700.0, 110.0, 1.0 }, { 1220.0, 120.0, 0.5 }, { 2600.0, 160.0, 0.25 } };
        double resonance = 1.0;
        for (const auto& f : formants)
        {
            const double x = (hz - f.hz) / (0.5 * f.bandwidthHz);
            resonance += 3.0 * f.gain / (1.0 + x * x);
        }
        return resonance / harmonic;
    }

    /** One sample of the vowel: the fundamental's phase advanced by f, the weighted harmonics
        summed, a raised-cosine edge of `edge` samples at both ends of `length`. */
    float vowelSample (double& phase, double f, double sampleRate, const std::vector<double>& weights, double total,
                       int i, int length, int edge, double peak)
    {
        phase += f / sampleRate;
        phase -= std::floor (phase);
        double y = 0.0;
        for (size_t h = 1; h <= weights.size(); ++h)
            y += weights[h - 1] * std::sin (2.0 * M_PI * (double) h * phase);
        double gain = 1.0;
        if (i < edge)
            gain = 0.5 - 0.5 * std::cos (M_PI * i / edge);
        else if (i >= length - edge)
            gain = 0.5 - 0.5 * std::cos (M_PI * (length - 1 - i) / edge);
        return (float) (peak * 1.6 * gain * y / total);
    }
}

double linePitchMidi (const std::vector<LineNote>& notes, double t, double glideSeconds, double detuneCents, double vibratoCents)
{
    if (notes.empty())
        return 0.0;
    double start = 0.0;
    size_t k = 0;
    while (k + 1 < notes.size() && t >= start + notes[k].seconds)
        start += notes[k++].seconds;
    double midi = notes[k].midi;
    const double half = 0.5 * glideSeconds;
    const double end = start + notes[k].seconds;
    if (half > 0.0)
    {
        // Within half a glide of a boundary, the path between the two notes' pitches.
        const auto glide = [&] (double from, double to, double boundary) {
            const double u = std::clamp ((t - (boundary - half)) / glideSeconds, 0.0, 1.0);
            return from + (to - from) * (0.5 - 0.5 * std::cos (M_PI * u));
        };
        if (k + 1 < notes.size() && t > end - half)
            midi = glide (notes[k].midi, notes[k + 1].midi, end);
        else if (k > 0 && t < start + half)
            midi = glide (notes[k - 1].midi, notes[k].midi, start);
    }
    return midi + (detuneCents + vibratoCents * std::sin (2.0 * M_PI * 5.5 * t)) / 100.0;
}

std::vector<float> sungLine (const std::vector<LineNote>& notes, double sampleRate, double glideSeconds,
                             double detuneCents, double vibratoCents, double peak)
{
    double seconds = 0.0, highest = 0.0;
    for (const auto& n : notes)
    {
        seconds += n.seconds;
        highest = std::max (highest, n.midi);
    }
    const int length = (int) std::lround (seconds * sampleRate);
    const int edge = (int) std::lround (0.03 * sampleRate);
    const double topHz = midiToHz (highest + (std::abs (detuneCents) + std::abs (vibratoCents)) / 100.0);
    const int harmonics = std::max (1, (int) std::floor (0.45 * sampleRate / topHz));
    std::vector<double> weights ((size_t) harmonics, 0.0);
    double total = 1.0, phase = 0.0;
    std::vector<float> out ((size_t) std::max (length, 0), 0.0f);
    for (int i = 0; i < length; ++i)
    {
        const double f = midiToHz (linePitchMidi (notes, i / sampleRate, glideSeconds, detuneCents, vibratoCents));
        if (i % 64 == 0)
        {
            // The vowel's weights follow the pitch (formants stay where they are).
            total = 0.0;
            for (int h = 1; h <= harmonics; ++h)
                total += (weights[(size_t) h - 1] = vowelWeight (f * h, h));
        }
        out[(size_t) i] = vowelSample (phase, f, sampleRate, weights, total, i, length, edge, peak);
    }
    return out;
}

std::vector<float> sungVoice (const std::vector<SungNote>& notes, double sampleRate, double vibratoCents, double peak)
{
    const auto envelope = [] (double hz, int harmonic) { return vowelWeight (hz, harmonic); };

    std::vector<float> out;
    double phase = 0.0; // of the fundamental, cycles
    for (const auto& note : notes)
    {
        const int length = (int) std::lround (note.seconds * sampleRate);
        const int edge = (int) std::lround (0.03 * sampleRate);
        const int harmonics = std::max (1, (int) std::floor (0.45 * sampleRate / note.freqHz));
        std::vector<double> weights ((size_t) harmonics);
        double total = 0.0;
        for (int h = 1; h <= harmonics; ++h)
            total += (weights[(size_t) h - 1] = envelope (note.freqHz * h, h));
        for (int i = 0; i < length; ++i)
        {
            const double t = i / sampleRate;
            const double f = note.freqHz * std::pow (2.0, vibratoCents * std::sin (2.0 * M_PI * 5.5 * t) / 1200.0);
            out.push_back (vowelSample (phase, f, sampleRate, weights, total, i, length, edge, peak));
        }
    }
    return out;
}

} // namespace qvtest
