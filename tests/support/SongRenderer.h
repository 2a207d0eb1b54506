#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

/** Realistic multitrack songs for the detectors and the song-wide passes: a short arrangement
    written as General MIDI, one Standard MIDI File per stem, rendered by the fluidsynth program
    with the General MIDI sound font Debian installs. Every song has a known key and tempo.

    The arrangement is a pure function of its `SongSpec`: a four-chord progression of the key,
    a bass line on the chord roots, piano comping, a sustained pad, a legato vocal-like melody
    on "Voice Oohs" that leans on the chord tones, and a drum kit whose kick is rendered apart
    (the kick stem hears the rest of the kit 20 dB down, as a kick microphone would). Timing and
    velocities are humanised by a seeded generator of our own, so the material is the same on
    every machine.

    Renders are cached as 32-bit float WAV files keyed by a hash of the MIDI bytes, the sample
    rate and the renderer settings: in $QUORVEN_RENDER_CACHE, else in the build folder. Files are
    written to a temporary sibling and renamed, so test processes running in parallel never read
    half a file. */
namespace qvtest
{

/** How the kit plays. */
enum class DrumStyle
{
    rock,         ///< kick on 1 and 3 (and 3-and every second bar), snare 2 and 4, eighth hats
    fourOnFloor,  ///< kick on every beat, clap-like snare 2 and 4, open hats on the off-beats
    halfTime      ///< kick on 1 and 2-and, snare on 3, eighth hats
};

struct SongSpec
{
    int tonic = 0;              ///< pitch class of the key note, 0 = C .. 11 = B
    bool minor = false;         ///< natural minor (with the harmonic-minor V in some progressions)
    double bpm = 120.0;         ///< quarter notes per minute
    double seconds = 20.0;      ///< length of every stem
    double sampleRateHz = 48000.0;
    DrumStyle style = DrumStyle::rock;
    std::uint32_t seed = 1;     ///< humanisation, progression choice and melody
    /** The four-chord progression, 0..5 (see `progressionName`); -1 picks one of the first
        three by the seed. */
    int progression = -1;
    /** General MIDI programs (0..127) of the bass, the comping, the pad and the melody. */
    int bassProgram = 33, keysProgram = 0, padProgram = 89, melodyProgram = 53;

    /** A short label such as "A minor 97.5 BPM rock" (the rate added when it is not 48 kHz). */
    std::string label() const;
};

/** Test names and messages show the label. */
inline void PrintTo (const SongSpec& s, std::ostream* os) { *os << s.label(); }

/** Mono stems of one rendered song, all `seconds` long. */
struct SongStems
{
    double sampleRateHz = 0.0;
    std::vector<float> kick;    ///< kick microphone: the kick with the rest of the kit 20 dB down
    std::vector<float> drums;   ///< the drum bus: the whole kit
    std::vector<float> bass;    ///< fingered electric bass, roots and fifths, E1..D#2 roots
    std::vector<float> keys;    ///< comping the chords (an acoustic piano unless the song names another)
    std::vector<float> pad;     ///< a warm pad holding each chord for its whole bar
    std::vector<float> melody;  ///< legato "Voice Oohs" melody

    bool empty() const noexcept { return kick.empty(); }
    /** Drums, bass, keys, pad and melody summed. */
    std::vector<float> mix() const;
    /** The same five stems as a stereo mix (left, right), each at unity, panned: drums and bass
        centred, keys a quarter left, pad a quarter right, melody slightly right. */
    std::vector<std::vector<float>> stereoMix() const;
};

/** Renders `spec` (or reads it from the cache). Returns empty stems and sets `error` when
    fluidsynth or the sound font is missing or a render fails. */
SongStems renderSong (const SongSpec& spec, std::string& error);

/** The fixed set of 24 songs, one per key (C major, C minor, C# major ... B minor), at tempi
    spread from 70 to 170 BPM and rotating drum styles. */
std::vector<SongSpec> songsInEveryKey();

/** 24 further songs for checking that the detectors are not fitted to `songsInEveryKey`: every
    key again, at other tempi and sample rates (44.1 kHz on every third), with other seeds, the
    other three progressions of each mode and other instruments for the bass, the comping, the
    pad and the melody. Measured by the detection benchmark only. */
std::vector<SongSpec> songsHeldOut();

/** A second such set, drawn from the first with other seeds, keys, tempi, progressions (all six
    of each mode), comping and melody instruments; kept apart from every choice of settings made
    while the first held-out set was looked at. */
std::vector<SongSpec> songsHeldOutSecond();

/** The chords of progression `which` (0..5) in roman numerals, such as "i VI III VII". */
std::string progressionName (bool minor, int which);

/** Six of those for the test run (a few seconds to render, cached after): both modes, every
    drum style, 83 to 166 BPM; and one of them again at 44.1 kHz. The whole set is measured by
    the detection benchmark. */
std::vector<SongSpec> songsForTests();

//==============================================================================
// The MIDI side, public so that it can be tested and reused.

struct MidiNote
{
    double startSec = 0.0;
    double lengthSec = 0.0;
    int channel = 0;   ///< 0..15; 9 is the General MIDI drum channel
    int note = 60;
    int velocity = 100;
};

/** A Standard MIDI File (format 0, 480 ticks per quarter) holding `notes`, the program changes
    `programs` (pairs of channel and General MIDI program 0..127) at time 0, a tempo of `bpm`,
    and an end of track at `endSec`. Note times are rounded to the nearest tick. */
std::vector<std::uint8_t> midiFile (const std::vector<MidiNote>& notes,
                                    const std::vector<std::pair<int, int>>& programs,
                                    double bpm, double endSec);

/** The notes of every stem of a song, before rendering. */
struct SongScore
{
    std::vector<MidiNote> kick, kitRest, bass, keys, pad, melody;
    /** Root pitch class of each bar's chord, in bar order. */
    std::vector<int> barRoots;
};

SongScore scoreOf (const SongSpec& spec);

/** Renders Standard MIDI Files through fluidsynth with the General MIDI sound font, each with
    the synth's reverb on or off (the bool beside it), as mono stems `seconds` long at
    `sampleRateHz`, in order. Each render is cached by its MIDI bytes and settings, the sound
    font's path among them (see `renderSong`). `soundFont` names another font than the one the
    songs use (empty: TimGM6mb, else any General MIDI font installed). Returns nothing and sets
    `error` when one fails. */
std::vector<std::vector<float>> renderMidiStems (const std::vector<std::pair<std::vector<std::uint8_t>, bool>>& midis,
                                                 double sampleRateHz, double seconds, std::string& error,
                                                 const std::string& soundFont = {});

/** Whether fluidsynth and a General MIDI sound font are installed. */
bool songRendererAvailable();

} // namespace qvtest
