#pragma once

#include <string>
#include <vector>

/** A stems folder as a studio user brings it, with the faults such folders have: a song of
    fluidsynth stems (the General MIDI sound font Debian installs) and an espeak-ng lead voice,
    written as one WAV file per stem, with real faults planted in some of them. Beside each file
    the clean stem is kept at 48 kHz and the song's full length, so a test can say where a stem
    should sit in the mix and measure what the studio made of the faulty one.

    The stems and their faults:
    - "Kick In": mono, 48 kHz, 24-bit (clean).
    - "Overheads": stereo (the whole kit, the right side 7 samples later and 0.5 dB down),
      with a run of `clippedSeconds` driven 16 dB hotter and clipped at full scale, starting at
      a third of the song.
    - "Bass DI": mono, 16-bit (clean).
    - "Keys": mono, with a mains hum series (60, 120 ... 300 Hz, each line at `humDb` dBFS)
      for the whole song.
    - "Pad": 12 dB louder than the clean stem (written as 32-bit float, so the fault is level
      alone, not clipping).
    - "Lead Vox": a spoken take (espeak-ng), 44.1 kHz, 10 s shorter than the song, with steady
      rumble lines (19, 27 and 33 Hz at `rumbleDb` dBFS each) under it.
    - "Acoustic Gtr": the keys' part on a steel-string guitar (clean).
    - "Scratch Vox": the Voice Oohs melody, meant to be muted (a guide vocal). */
namespace qvtest
{

struct PlantedStem
{
    std::string lane;                      ///< the lane's name (the file's name without ".wav")
    double fileRateHz = 48000.0;
    bool muted = false;                    ///< the user mutes it before listening
    std::vector<float> clean;              ///< the stem without its fault, mono, 48 kHz, song length
    std::vector<std::vector<float>> file;  ///< what the file holds (its channels, at fileRateHz)
};

struct PlantedSong
{
    double seconds = 0.0;
    std::vector<PlantedStem> stems;
    std::vector<double> humHz { 60.0, 120.0, 180.0, 240.0, 300.0 };
    double humDb = -40.0;
    std::vector<double> rumbleHz { 19.0, 27.0, 33.0 };
    double rumbleDb = -30.0;
    double clippedAtSec = 0.0, clippedSeconds = 2.0;
    double padHotDb = 12.0;

    const PlantedStem* find (const std::string& lane) const
    {
        for (const auto& s : stems)
            if (s.lane == lane)
                return &s;
        return nullptr;
    }
};

/** Renders the song (cached renders of fluidsynth and espeak-ng) and writes its stems into
    `folder` (which must exist). Empty `stems` and `error` set when a renderer is missing or a
    file cannot be written. */
PlantedSong writePlantedFaultStems (const std::string& folder, double seconds, std::string& error);

} // namespace qvtest
