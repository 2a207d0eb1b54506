#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

/** A second kind of stems folder, made unlike the songs of SongRenderer and BandRenderer so that
    a mix tuned on those can be judged on songs it never met: another General MIDI sound font
    (FluidR3, Debian's fluid-soundfont-gm), other instruments (electric piano or organ, a
    distorted guitar, a brass or string section, a strummed acoustic guitar, a picked or synth
    bass), a synthesised sung voice instead of espeak-ng, and an arrangement in sections: an
    intro, verses and choruses, so that parts enter late.

    Thirteen stems, mono unless said, 48 kHz:
    - "Kick", "Snare", "Hi-Hat": close microphones that hear the other drums (bleed, each with
      its own level and delay). The intro plays the hi-hat and a side stick only: the kick and
      the snare's backbeat come in with the first verse, so the kick microphone holds bleed
      alone before its part enters. The hi-hat stem peaks at -30 dBFS.
    - "Overheads": stereo, the whole kit, the sides a little apart in time and level.
    - "Bass": peaks at -0.3 dBFS; plays from the first verse.
    - "Keys": an electric piano or an organ, from the start.
    - "Elec Gtr": a distorted guitar from the first chorus on, with mains hum (a 50 or 60 Hz
      series of harmonics) and hiss over the whole file, so the hum sounds alone for its first
      part (`humEntrySec`, about a third of the song).
    - "Acoustic Gtr": strummed, verses only. "Brass" (or "Strings"): choruses only.
    - "Pad": the whole song, quiet.
    - "Lead Vox": a synthesised sung voice (glottal source, moving formants, consonant noise,
      vibrato, breaths) from the first verse, with rumble lines under 35 Hz over the whole file.
    - "BV 1", "BV 2": sung harmonies in the choruses only; "BV 1" driven 3 to 7 dB over full
      scale and clipped.
    Every stem but the hi-hat, the bass and the clipped one peaks between -12 and -4 dBFS, over a
    floor of faint noise (a recording's preamps).

    The song is a pure function of its seed and length: key, tempo, chord loops, instruments,
    melody and levels. The MIDI parts are rendered by fluidsynth through renderMidiStems' cache. */
namespace qvtest
{

/** Where a part sounds: spans in seconds. */
using Spans = std::vector<std::pair<double, double>>;

struct HeldOutStem
{
    std::string lane;                      ///< the lane's name (the file's name without ".wav")
    std::string instrument;                ///< the book's name for what it is ("kick", "lead vocals")
    std::vector<std::vector<float>> file;  ///< what the file holds (one or two channels, 48 kHz)
    Spans plays;                           ///< where its own part sounds (not its bleed or hum)
};

struct HeldOutSection
{
    std::string name;                      ///< "intro", "verse 1", "chorus 1", ...
    double fromSec = 0.0, toSec = 0.0;
    bool vocal = false;                    ///< the lead sings in it
};

struct HeldOutSong
{
    std::uint32_t seed = 0;
    double seconds = 0.0, sampleRateHz = 48000.0, bpm = 120.0;
    int tonic = 0;                         ///< pitch class, 0 = C
    bool minor = false;
    std::vector<HeldOutSection> sections;
    std::vector<HeldOutStem> stems;

    std::string humLane = "Elec Gtr", rumbleLane = "Lead Vox", clippedLane = "BV 1", hotLane = "Bass", quietLane = "Hi-Hat";
    std::vector<double> humHz;             ///< the hum's lines (fundamental and harmonics)
    double humEntrySec = 0.0;              ///< where the humming stem's part begins
    std::vector<double> rumbleHz;          ///< the rumble's lines under the lead vocal
    double clipOverDb = 0.0;               ///< how far over full scale the clipped stem was driven

    /** "A minor", "F# major". */
    std::string keyName() const;
    /** "seed 7: A minor 112 BPM, 13 stems". */
    std::string label() const;
    const HeldOutStem* find (const std::string& lane) const;
};

/** Makes the song of `seed`, `seconds` long (20 to 300). Empty stems and `error` set when
    fluidsynth or the FluidR3 sound font is missing or a render fails. */
HeldOutSong makeHeldOutSong (std::uint32_t seed, double seconds, std::string& error);

/** Writes each stem as "<lane>.wav" into `folder` (which must exist): 24-bit, the hi-hat 16-bit. */
bool writeHeldOutSong (const HeldOutSong& song, const std::string& folder, std::string& error);

/** The seeds the mix may be tuned on (tests and benchmarks run them freely). */
std::vector<std::uint32_t> heldOutTuningSeeds();

/** The seeds kept from every tuning choice: judged once, when a change is done. */
std::vector<std::uint32_t> heldOutJudgedSeeds();

/** A judged set once judged and then studied (21-28): free to run, as the tuning seeds are, to
    show a change on songs it was not tuned on at first. */
std::vector<std::uint32_t> heldOutStudiedSeeds();

/** Whether fluidsynth and the FluidR3 General MIDI sound font are installed. */
bool heldOutSongAvailable();

} // namespace qvtest
