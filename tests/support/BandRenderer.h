#pragma once

#include "support/SongRenderer.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

/** Bigger sessions than SongRenderer's songs, recorded as a band would be: the kit through
    several microphones that hear each other (each drum rendered apart and mixed into every
    microphone with its own level and delay), a DI bass, two guitars, keys, a pad, a lead and two
    backing vocals; `extended` adds toms, a room microphone, a shaker, an organ and strings. The
    song loops a progression of one chord per bar, from any chord of it, after an optional
    drums-only intro, in one of several voicings. Every song has a known key and tempo. Rendered
    through the same cache as the songs (renderMidiStems). */
namespace qvtest
{

/** How the chords are laid out over the bass. */
enum class Voicing
{
    triads,      ///< close triads, the bass on the root
    sevenths,    ///< each chord with its seventh, the bass on the root
    suspended,   ///< every other chord's third replaced by its fourth or second
    inversions   ///< every other chord over its third or fifth in the bass (slash chords)
};

struct BandSpec
{
    int tonic = 0;                  ///< pitch class of the key note, 0 = C .. 11 = B
    bool minor = true;              ///< natural minor (harmonic-minor V where a degree asks for it)
    double bpm = 120.0;
    double seconds = 32.0;
    double sampleRateHz = 48000.0;
    DrumStyle style = DrumStyle::rock;
    std::uint32_t seed = 1;         ///< humanisation and the melodies
    /** One chord per bar as scale degrees from 0 (a negative degree -d - 1 is degree d with the
        harmonic-minor raised seventh), looped for the whole song. */
    std::vector<int> degrees { 0, 5, 2, 6 };
    int openingChord = 0;           ///< the song's first bar plays this entry of `degrees`
    int drumIntroBars = 0;          ///< bars of drums alone before the band comes in
    Voicing voicing = Voicing::triads;
    bool extended = false;          ///< toms, room, shaker, organ and strings as well
    double vocalBleedDb = -200.0;   ///< the kit and the guitars heard in the vocal microphones, dB
    int bassProgram = 33, guitarProgram = 29, guitar2Program = 27, keysProgram = 0, padProgram = 89,
        leadProgram = 53, backingProgram = 52, organProgram = 16, stringsProgram = 48;

    /** A short label such as "F# minor 132.0 BPM rock i VI III VII" with what else sets it apart. */
    std::string label() const;
};

inline void PrintTo (const BandSpec& s, std::ostream* os) { *os << s.label(); }

/** The tracks of one rendered band session, all `seconds` long and mono. */
struct BandStems
{
    double sampleRateHz = 0.0;
    /** Each track with the instrument name a user would give it ("kick", "overheads", "bass",
        "guitar", "lead vocals", ...), in a fixed order: the kick microphone first. */
    std::vector<std::pair<std::string, std::vector<float>>> tracks;

    bool empty() const noexcept { return tracks.empty(); }
    /** The track named `instrument` (the first of that name), or null. */
    const std::vector<float>* track (const std::string& instrument) const;
    /** Every track summed at its own level (microphones that hear each other add up as on a desk). */
    std::vector<float> mix() const;
};

/** Renders `spec` (or reads its stems from the cache). Empty stems and `error` set when
    fluidsynth or the sound font is missing or a render fails. */
BandStems renderBand (const BandSpec& spec, std::string& error);

/** Eight songs of thirteen tracks (kick, snare, hi-hat and overheads microphones with bleed
    between them, a DI bass, two guitars, keys, a pad, a lead and two backing vocals), all in
    minor keys, on loops such as i VI III VII, every one opening on its tonic chord. */
std::vector<BandSpec> bandSongsThirteenTracks();

/** The development set's second part: twelve thirteen-track songs as above, in major and minor
    keys, ten of them heard from a chord other than the tonic (loops with a dominant falling onto
    the tonic, a flat sixth and seventh rising onto a minor tonic, or neither). Used with the
    thirteen-track songs to choose the detectors' settings. */
std::vector<BandSpec> bandSongsOffTonic();

/** Twelve songs unlike every other set: sixteen tracks (toms, a room microphone, a shaker, an
    organ and strings too), the band heard in the vocal microphones, major and minor keys,
    eight-bar progressions, seventh, suspended and inverted voicings, songs opening on a chord
    other than the tonic or after a drums-only intro, other instruments and rates. Kept apart
    from every choice of settings: measured by the detection benchmark only. */
std::vector<BandSpec> bandSongsHeldOut();

/** Twelve more songs unlike the thirteen-track set and the first held-out set: sixteen tracks
    with louder bleed into the vocals (-18 to -22 dB), other tonics, tempi and seeds, loops of
    three, five and six chords and one chord held for two bars, songs opening on the dominant,
    the subdominant or the relative chord, harmonic-minor dominants, drum intros of one to three
    bars, 44.1 and 48 kHz, and other instruments (fretless and synth bass, clean and overdriven
    guitars, organ-like keys, brass and string pads, whistle and sax leads). Rendered after
    every setting of the detectors was chosen and never used to choose one: measured by the
    detection benchmark only. */
std::vector<BandSpec> bandSongsHeldOutThird();

} // namespace qvtest
