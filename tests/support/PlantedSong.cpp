/*
 * Renders one song, then builds a lane at a time: the untouched render is kept as the clean
 * reference, while a copy takes the planted fault and becomes the file's channels. Lanes gather in
 * `song.stems` through the local `add`, and WAV writing starts only once the whole list is built.
 * A failed render or write returns an empty song instead of a partial one.
 */
#include "PlantedSong.h"

#include "SongRenderer.h"
#include "Voices.h"
#include "WavFiles.h"

#include <algorithm>
#include <cmath>

namespace qvtest
{
namespace
{

constexpr double kPi = 3.14159265358979323846;

double amplitudeOf (double dbfs) { return std::pow (10.0, dbfs / 20.0); }

/** The take's lines spoken in turn, tiled to `samples` (the last copy cut), peak 0.5. */
std::vector<float> leadTake (double rate, std::size_t samples, std::string& error)
{
    const auto take = spokenTake ({ "hold the line and carry the light back home",
                                    "every road I walk is turning into you",
                                    "we were running out of time before the morning",
                                    "say my name again and let the river answer",
                                    "nothing in the dark can keep us from the sound",
                                    "one more night and we will find the way" },
                                  rate, 0.7);
    if (take.empty())
    {
        error = "espeak-ng or sox failed";
        return {};
    }
    float peak = 0.0f;
    for (float s : take)
        peak = std::max (peak, std::abs (s));
    // A silent take has peak 0, so the gain becomes 0 rather than a division by zero.
    std::vector<float> out (samples, 0.0f);
    for (std::size_t i = 0; i < samples; ++i)
        out[i] = take[i % take.size()] * (peak > 0.0f ? 0.5f / peak : 0.0f);
    return out;
}

} // namespace

PlantedSong writePlantedFaultStems (const std::string& folder, double seconds, std::string& error)
{
    // Fault levels and frequencies are read from this struct's own defaults, so the returned song
    // also tells a test what was planted.
    PlantedSong song;
    song.seconds = seconds;
    song.clippedAtSec = seconds / 3.0;
    SongSpec spec;
    spec.tonic = 9;
    spec.minor = true;
    spec.bpm = 96.0;
    spec.seconds = seconds;
    spec.sampleRateHz = 48000.0;
    spec.style = DrumStyle::rock;
    spec.seed = 44;
    const auto band = renderSong (spec, error);
    if (band.empty())
        return {};
    // The kick's length is the reference for the loops below, which index the other rendered stems
    // up to `n`.
    const std::size_t n = band.kick.size();
    const double rate = 48000.0;

    auto add = [&] (const std::string& lane, std::vector<float> clean, std::vector<std::vector<float>> file,
                    double fileRate = 48000.0, bool muted = false)
    {
        PlantedStem s;
        s.lane = lane;
        s.clean = std::move (clean);
        s.file = std::move (file);
        s.fileRateHz = fileRate;
        s.muted = muted;
        song.stems.push_back (std::move (s));
    };

    add ("Kick In", band.kick, { band.kick });

    {
        std::vector<float> left = band.drums, right (n, 0.0f);
        const float rightGain = (float) amplitudeOf (-0.5);
        // Starting at 7 keeps the unsigned `i - 7` from wrapping; the right side's first seven
        // samples stay silent.
        for (std::size_t i = 7; i < n; ++i)
            right[i] = band.drums[i - 7] * rightGain;
        // For a 60 s song the run starts at 20 s, sample 960000, and ends before sample 1056000;
        // `n` caps it in a short song.
        const auto from = (std::size_t) (song.clippedAtSec * rate);
        const auto to = std::min (n, from + (std::size_t) (song.clippedSeconds * rate));
        // 16 dB is a gain of about 6.31, so samples beyond roughly ±0.158 hit the clamp.
        const float drive = (float) amplitudeOf (16.0);
        for (auto* ch : { &left, &right })
            for (std::size_t i = from; i < to; ++i)
                (*ch)[i] = std::clamp ((*ch)[i] * drive, -1.0f, 1.0f);
        add ("Overheads", band.drums, { left, right });
    }

    add ("Bass DI", band.bass, { band.bass });

    {
        auto keys = band.keys;
        for (std::size_t k = 0; k < song.humHz.size(); ++k)
        {
            // -40 dBFS gives each sine a peak of 0.01.
            const double a = amplitudeOf (song.humDb);
            for (std::size_t i = 0; i < n; ++i)
                keys[i] += (float) (a * std::sin (2.0 * kPi * song.humHz[k] * (double) i / rate + 0.3 * (double) k));
        }
        add ("Keys", band.keys, { keys });
    }

    {
        auto pad = band.pad;
        const float hot = (float) amplitudeOf (song.padHotDb);
        for (auto& s : pad)
            s *= hot;
        add ("Pad", band.pad, { pad });
    }

    {
        // `seconds` has to exceed 10: the difference becomes an unsigned sample count, and an
        // empty take ends the function.
        const double voiceSeconds = seconds - 10.0;
        auto clean = leadTake (rate, (std::size_t) (voiceSeconds * rate), error);
        const double fileRate = 44100.0;
        auto voice = leadTake (fileRate, (std::size_t) (voiceSeconds * fileRate), error);
        if (clean.empty() || voice.empty())
            return {};
        // Silence pads only the reference to song length; the file's take stays ten seconds short.
        clean.resize (n, 0.0f);
        for (std::size_t k = 0; k < song.rumbleHz.size(); ++k)
        {
            const double a = amplitudeOf (song.rumbleDb);
            // Time is counted at the file's 44.1 kHz; dividing by `rate` would shift the rumble's
            // pitch.
            for (std::size_t i = 0; i < voice.size(); ++i)
                voice[i] += (float) (a * std::sin (2.0 * kPi * song.rumbleHz[k] * (double) i / fileRate + 1.1 * (double) k));
        }
        add ("Lead Vox", clean, { voice }, fileRate);
    }

    {
        // The same comping played on a steel-string guitar: a third instrument, so the book's
        // bus of three has something to group.
        auto guitarSpec = spec;
        guitarSpec.keysProgram = 25;
        const auto guitar = renderSong (guitarSpec, error);
        if (guitar.empty())
            return {};
        add ("Acoustic Gtr", guitar.keys, { guitar.keys });
    }

    // Muting is only recorded in the stem; its file is still written.
    add ("Scratch Vox", band.melody, { band.melody }, 48000.0, true);

    for (const auto& s : song.stems)
    {
        // Integer samples cannot hold the pad's boosted peaks above full scale, hence its 32 bits.
        const int bits = s.lane == "Bass DI" ? 16 : s.lane == "Pad" ? 32 : 24;
        if (! writeWav (folder + "/" + s.lane + ".wav", s.file, s.fileRateHz, bits))
        {
            error = "could not write " + s.lane;
            return {};
        }
    }
    return song;
}

} // namespace qvtest
