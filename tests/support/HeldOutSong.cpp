/*
 * Builds a test song from a seed and a length, and writes its stems as WAV files. One random
 * stream first picks tempo, key, chord loops and instruments. The code then lays out bars in five
 * sections and turns each bar into MIDI note lists, which are rendered together. Sung lines are
 * computed sample by sample from the same bar and chord tables. Last, each stem gets its level,
 * bleed, noise and deliberate defects. Each random draw shifts the ones after it, so adding,
 * dropping or moving a draw changes the rest of the song for every seed.
 */
#include "support/HeldOutSong.h"

#include "support/BandPass.h"
#include "support/SeededRng.h"
#include "support/SongRenderer.h"
#include "support/Voices.h"
#include "support/WavFiles.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <tuple>
#include <unistd.h>

namespace qvtest
{
namespace
{

constexpr double kPi = 3.14159265358979323846;
// Used both for the availability check and for the render, so the font that was checked is the one
// that plays.
constexpr const char* kFluidFont = "/usr/share/sounds/sf2/FluidR3_GM.sf2";
// Counted from zero: General MIDI's percussion channel 10 is 9 here.
constexpr int kDrums = 9;

// Converts decibels to a linear factor: 0 gives 1.0, -20 gives 0.1, -6 about 0.5. Also used for
// relative gains, where a positive value amplifies.
double amplitudeOf (double dbfs) { return std::pow (10.0, dbfs / 20.0); }

const char* const kPitchNames[12] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };

//==============================================================================
// Harmony: scale degrees to semitones above the tonic, chord loops per section.

int degreeSemis (bool minor, int degree)
{
    // Degrees count from 0 at the tonic and may be negative or above 6; each table holds one
    // octave.
    static const int major[7] = { 0, 2, 4, 5, 7, 9, 11 };
    static const int natural[7] = { 0, 2, 3, 5, 7, 8, 10 };
    // Rounds the division down for negative degrees too, where plain integer division would round
    // towards zero. Degree -1 gives octave -1 and step 6, so in minor it is -12 + 10 = -2
    // semitones; -7 gives octave -1 and step 0. The step therefore stays within the seven table
    // entries.
    const int octave = degree >= 0 ? degree / 7 : -((-degree + 6) / 7);
    const int step = degree - 7 * octave;
    return 12 * octave + (minor ? natural[step] : major[step]);
}

/** The pitch (MIDI) of chord tone `tone` (0 root, 1 third, 2 fifth) of `degree`, at or above `floor`. */
int chordPitch (int tonic, bool minor, int degree, int tone, int floor)
{
    // Chord tones lie two scale steps apart, so the third and fifth take their quality from the
    // key without a chord table.
    int p = tonic + degreeSemis (minor, degree + 2 * tone);
    // The two loops fold the pitch by octaves into the twelve semitones from `floor` up. Tonic 9
    // in minor, degree 5, tone 1, floor 55: scale degree 7 is 12 semitones, so 21 climbs through
    // 33 and 45 to 57. Each tone folds by itself, so a chord may come out inverted but stays
    // within one octave.
    while (p < floor)
        p += 12;
    while (p >= floor + 12)
        p -= 12;
    return p;
}

// Four chords each, one per bar, as zero-based scale degrees.
struct Loops { std::array<int, 4> verse, chorus; };

// Takes exactly one draw in either mode, so major and minor songs stay in step in the random
// stream.
Loops loopsFor (bool minor, SeededRng& rng)
{
    static const Loops minorLoops[3] = { { { 0, 5, 2, 6 }, { 5, 2, 6, 0 } },
                                         { { 0, 3, 6, 2 }, { 5, 6, 0, 0 } },
                                         { { 0, 6, 5, 6 }, { 3, 0, 6, 5 } } };
    static const Loops majorLoops[3] = { { { 0, 4, 5, 3 }, { 3, 4, 0, 5 } },
                                         { { 0, 5, 3, 4 }, { 5, 3, 0, 4 } },
                                         { { 0, 3, 0, 4 }, { 3, 0, 4, 4 } } };
    return (minor ? minorLoops : majorLoops)[rng.below (3)];
}

//==============================================================================
// The sung voice: a band-limited sawtooth through a spectral tilt and four moving formants,
// consonant noise at syllable onsets, vibrato, breaths between phrases.

struct Syllable
{
    // `midi` may be fractional, which is how slight detuning is carried. `vowel` indexes the
    // formant table in sing() directly, so it must stay within 0 to 4.
    double startSec = 0.0, lengthSec = 0.5, midi = 60.0, level = 1.0;
    int vowel = 0;       ///< 0 a, 1 e, 2 i, 3 o, 4 u
    int consonant = 0;   ///< 0 none, 1 "s", 2 "sh", 3 "t/k", 4 "m/n"
};

struct Timbre
{
    // `formantScale` multiplies the formant centres, so above 1 the voice sounds smaller and
    // brighter. `tiltHz` is the corner of the one-pole low-pass that dulls the sawtooth.
    double formantScale = 1.0, vibratoHz = 5.5, vibratoCents = 25.0, breathiness = 0.04, tiltHz = 500.0;
};


// Correction that rounds off the sawtooth's jump over one sample on each side of the wrap, to
// reduce aliasing. `t` is the phase from 0 to 1 and `dt` its step per sample. At t = 0 it returns
// -1, and the raw saw of -1 minus that is 0; just before the wrap it approaches +1, which also
// brings the saw to 0.
double polyBlep (double t, double dt)
{
    if (t < dt)
    {
        t /= dt;
        return t + t - t * t - 1.0;
    }
    if (t > 1.0 - dt)
    {
        t = (t - 1.0) / dt;
        return t * t + t + t + 1.0;
    }
    return 0.0;
}

// Works in two passes: the first spreads the syllables into per-sample control curves, the second
// runs the oscillator and filters over them. Where syllables overlap, the later one overwrites the
// curves it sets. The result is not normalised; the caller sets the level.
std::vector<float> sing (const std::vector<Syllable>& syllables, double rate, std::size_t length, const Timbre& timbre,
                         SeededRng& rng)
{
    // One row per vowel, in the order given at Syllable::vowel, with four formant centres in Hz;
    // the bandwidths and gains below go by column and are shared by the vowels.
    static const double formants[5][4] = { { 730, 1090, 2440, 3400 }, { 530, 1840, 2480, 3500 }, { 300, 2250, 3000, 3700 },
                                           { 570, 840, 2410, 3300 },  { 320, 870, 2240, 3300 } };
    static const double widths[4] = { 80, 100, 160, 220 };
    static const double gains[4] = { 1.0, 0.6, 0.3, 0.18 };

    // Control values per sample: pitch (NaN where silent), level, vowel, the consonant's noise.
    std::vector<float> out (length, 0.0f);
    std::vector<float> pitch (length, std::nanf ("")), level (length, 0.0f), noise (length, 0.0f);
    std::vector<std::uint8_t> vowelAt (length, 0), noiseKind (length, 0);
    std::vector<float> vibratoAt (length, 0.0f);
    for (std::size_t k = 0; k < syllables.size(); ++k)
    {
        const auto& s = syllables[k];
        // A gap under 60 ms counts as joined singing. Lead notes end 20 ms early and harmony notes
        // leave 50 ms, so neighbouring notes in a phrase normally count as joined and skip the
        // full fade.
        const bool legatoIn = k > 0 && s.startSec - (syllables[k - 1].startSec + syllables[k - 1].lengthSec) < 0.06;
        const bool legatoOut = k + 1 < syllables.size() && syllables[k + 1].startSec - (s.startSec + s.lengthSec) < 0.06;
        const double consonantSec = s.consonant == 1 || s.consonant == 2 ? 0.07 : s.consonant == 3 ? 0.02 : 0.0;
        // Random timing can put a start slightly below zero, and converting a negative value to an
        // unsigned index is undefined, hence the clamp. A start past the end does no harm, because
        // `to` is capped at the length and both loops then run zero times.
        const auto from = (std::size_t) std::max (0.0, s.startSec * rate);
        const auto voiced = from + (std::size_t) (consonantSec * rate);
        const auto to = std::min (length, (std::size_t) ((s.startSec + s.lengthSec) * rate));
        for (std::size_t i = from; i < std::min (voiced, to); ++i)
        {
            const double t = (double) (i - from) / rate;
            // Half a sine over the consonant, so the noise curve rises from and returns to zero.
            // Kinds 0 and 4 have zero duration, so this loop never runs for them and the division
            // by `consonantSec` is never by zero.
            noise[i] = (float) (s.level * std::sin (kPi * t / consonantSec) * (s.consonant == 3 ? 0.5 : 0.22));
            noiseKind[i] = (std::uint8_t) s.consonant;
        }
        for (std::size_t i = voiced; i < to; ++i)
        {
            const double t = (double) (i - voiced) / rate, left = (double) (to - i) / rate;
            // A joined note starts at 75 percent and fills out in 50 ms; a detached one rises from
            // silence in 35 ms. Without the higher start each syllable of a phrase would sound
            // like a fresh attack.
            double env = legatoIn ? 0.75 + 0.25 * std::min (1.0, t / 0.05) : std::min (1.0, t / 0.035);
            if (! legatoOut)
                env *= std::min (1.0, left / 0.06);
            // The ramp reaches 0.35 + 13 * 0.05 = 1.0 just as the condition ends, so there is no
            // step in level. The vowel is held at 4 for the first 40 ms to darken the onset.
            if (s.consonant == 4 && t < 0.05)
                env *= 0.35 + 13.0 * t;   // a hummed onset
            pitch[i] = (float) s.midi;
            level[i] = (float) (s.level * env);
            vowelAt[i] = (std::uint8_t) (s.consonant == 4 && t < 0.04 ? 4 : s.vowel);
            // Vibrato stays off for 0.18 s and is full at 0.48 s, so short notes stay nearly
            // straight: at 0.23 s the depth is about 0.17.
            vibratoAt[i] = (float) std::clamp ((t - 0.18) / 0.3, 0.0, 1.0);
        }
    }

    BandPass bank[4], hiss, breath;
    double phase = 0.0, tilt = 0.0, glide = std::nan (""), vibPhase = rng.uniform() * 2.0 * kPi;
    double formantNow[4] = { 700, 1100, 2400, 3400 };
    // One-pole smoothing factors: the pitch follows its target with a 30 ms time constant, the
    // formants with 25 ms.
    const double glideCoef = 1.0 - std::exp (-1.0 / (0.03 * rate));
    const double formantCoef = 1.0 - std::exp (-1.0 / (0.025 * rate));
    const double tiltCoef = 1.0 - std::exp (-2.0 * kPi * timbre.tiltHz / rate);
    // Starts as if after a long rest, so the first phrase can also get a breath.
    double silentSec = 10.0;
    int breathLeft = 0;
    for (std::size_t i = 0; i < length; ++i)
    {
        double y = 0.0;
        // The vibrato phase runs on through rests, and its rate wanders by 5 percent so that it
        // does not sound mechanical.
        vibPhase += 2.0 * kPi * timbre.vibratoHz * (1.0 + 0.05 * std::sin (0.7 * (double) i / rate)) / rate;
        if (std::isnan (pitch[i]))
        {
            // NaN marks that there is no previous pitch to slide from. Gaps and noisy consonants
            // both land here, so the next voiced sample starts a new scoop.
            glide = std::nan ("");
            silentSec += 1.0 / rate;
        }
        else
        {
            // An inhale before a phrase that follows a rest of half a second or more.
            if (silentSec > 0.5)
                breathLeft = 0;
            silentSec = 0.0;
            // A fresh onset starts 0.4 semitone flat and slides up, so 60 begins at 59.6; without
            // a gap the pitch slides on from the last note.
            glide = std::isnan (glide) ? pitch[i] - 0.4 : glide + glideCoef * (pitch[i] - glide);
            const double cents = vibratoAt[i] * timbre.vibratoCents * std::sin (vibPhase) + rng.gauss (1.5);
            const double f0 = midiToHz (glide + cents / 100.0);
            const double dt = f0 / rate;
            phase += dt;
            if (phase >= 1.0)
                phase -= 1.0;
            const double saw = 2.0 * phase - 1.0 - polyBlep (phase, dt);
            tilt += tiltCoef * (saw - tilt);
            // The low-passed saw carries the body, a quarter of the raw saw keeps some upper
            // harmonics for the high formants, and the noise adds breath to the tone.
            const double source = tilt + 0.25 * saw + timbre.breathiness * (2.0 * rng.uniform() - 1.0);
            if (i % 16 == 0)
                for (int f = 0; f < 4; ++f)
                {
                    // Filters are retuned every 16 samples to save work, so the step is 16 times
                    // the per-sample factor to keep roughly the same 25 ms glide.
                    formantNow[f] += 16.0 * formantCoef * (formants[vowelAt[i]][f] * timbre.formantScale - formantNow[f]);
                    // The centre is held under the Nyquist limit, 21.6 kHz at a 48 kHz rate.
                    // Centre divided by bandwidth gives the filter's sharpness: 730 / 80 is about
                    // 9.
                    bank[f].set (std::min (formantNow[f], 0.45 * rate), formantNow[f] / widths[f], rate);
                }
            for (int f = 0; f < 4; ++f)
                y += gains[f] * bank[f].run (source);
            y *= 3.0 * level[i] * (1.0 + 0.03 * std::sin (vibPhase + 1.0));
        }
        if (noise[i] != 0.0f)
        {
            if (i == 0 || noiseKind[i - 1] != noiseKind[i])
                hiss.set (noiseKind[i] == 2 ? 3000.0 : noiseKind[i] == 3 ? 2500.0 : 6000.0, noiseKind[i] == 3 ? 0.6 : noiseKind[i] == 2 ? 1.2 : 2.4, rate);
            y += noise[i] * hiss.run (2.0 * rng.uniform() - 1.0) * 3.0;
        }
        // A short inhale in the last 0.3 s of a rest of half a second or more.
        if (std::isnan (pitch[i]) && silentSec > 0.5)
        {
            // Looks 0.3 s ahead, so the breath starts when singing is that close and ends as the
            // voice enters. A rest that passes half a second with less time left starts it late;
            // the voiced branch then zeroes `breathLeft`, so it does not run under the note.
            const auto ahead = (std::size_t) (0.3 * rate);
            if (breathLeft == 0 && i + ahead < length && ! std::isnan (pitch[i + ahead]))
            {
                breathLeft = (int) ahead;
                breath.set (1600.0, 0.7, rate);
            }
        }
        if (breathLeft > 0)
        {
            // Runs from 0 to 1 over the breath, so the half sine swells and fades.
            const double t = 1.0 - (double) breathLeft / (0.3 * rate);
            y += 0.03 * std::sin (kPi * t) * breath.run (2.0 * rng.uniform() - 1.0);
            --breathLeft;
        }
        out[i] = (float) y;
    }
    return out;
}

//==============================================================================

void normalisePeak (std::vector<float>& x, double peakDb)
{
    float peak = 0.0f;
    for (float s : x)
        peak = std::max (peak, std::abs (s));
    // A silent buffer is left as it is, which avoids dividing by zero.
    if (peak <= 0.0f)
        return;
    const auto g = (float) (amplitudeOf (peakDb) / peak);
    for (auto& s : x)
        s *= g;
}

void addNoise (std::vector<float>& x, double rmsDb, SeededRng& rng)
{
    // Uniform noise between -a and a has an RMS of a / sqrt(3), so the peak is raised by sqrt(3)
    // to hit the requested RMS. For -80 dB that is 0.0001 RMS and a peak of about 0.000173.
    const double a = amplitudeOf (rmsDb) * std::sqrt (3.0);
    for (auto& s : x)
        s += (float) (a * (2.0 * rng.uniform() - 1.0));
}

/** `from` added into `into`, `delaySamples` later and `db` louder. */
void addBleed (std::vector<float>& into, const std::vector<float>& from, double db, std::size_t delaySamples)
{
    const auto g = (float) amplitudeOf (db);
    // `into` keeps its length: the delayed tail that would run past its end is dropped, and a
    // shorter `from` simply stops early.
    for (std::size_t i = delaySamples; i < into.size() && i - delaySamples < from.size(); ++i)
        into[i] += g * from[i - delaySamples];
}

struct Arrangement
{
    // Both tables have one entry per bar; the note and melody loops read section and chord from
    // here, which keeps instruments and voices in the same harmony.
    double beatSec = 0.5, barSec = 2.0;
    std::vector<int> barSection;   ///< section index of each bar
    std::vector<int> barDegree;    ///< chord degree of each bar
    int bars = 0;
};

} // namespace

//==============================================================================
std::string HeldOutSong::keyName() const
{
    // The double modulo keeps the index within 0 to 11 even for a negative tonic.
    return std::string (kPitchNames[((tonic % 12) + 12) % 12]) + (minor ? " minor" : " major");
}

std::string HeldOutSong::label() const
{
    char text[120];
    std::snprintf (text, sizeof (text), "seed %u: %s %.0f BPM, %d stems, %.0f s", (unsigned) seed, keyName().c_str(), bpm,
                   (int) stems.size(), seconds);
    return text;
}

// Returns the first stem with that name, or null if there is none. The pointer refers into
// `stems`, so it dangles once the song is destroyed or the vector reallocates.
const HeldOutStem* HeldOutSong::find (const std::string& lane) const
{
    for (const auto& s : stems)
        if (s.lane == lane)
            return &s;
    return nullptr;
}

bool heldOutSongAvailable()
{
    return songRendererAvailable() && ::access (kFluidFont, R_OK) == 0;
}

std::vector<std::uint32_t> heldOutTuningSeeds() { return { 11, 12, 13, 14 }; }

// Seeds 21-28 were the first judged set; once judged they were studied, so a fresh set is kept
// out of every choice.
std::vector<std::uint32_t> heldOutJudgedSeeds() { return { 61, 62, 63, 64, 65, 66, 67, 68 }; }

std::vector<std::uint32_t> heldOutStudiedSeeds() { return { 21, 22, 23, 24, 25, 26, 27, 28 }; }

HeldOutSong makeHeldOutSong (std::uint32_t seed, double seconds, std::string& error)
{
    // Written as a negated range so that NaN, which fails every comparison, is refused too. The
    // lower bound also leaves room for the five sections: 20 s at the slowest tempo, 92 BPM, still
    // holds seven bars.
    if (! (seconds >= 20.0 && seconds <= 300.0))
    {
        error = "a held-out song lasts 20 to 300 s";
        return {};
    }
    if (! heldOutSongAvailable())
    {
        error = std::string ("fluidsynth or the sound font ") + kFluidFont + " is missing (Debian packages fluidsynth, fluid-soundfont-gm)";
        return {};
    }
    // The single source of chance for notes, voices, levels and noise; passing it by reference
    // keeps everything on one sequence.
    SeededRng rng (0x4E1D0000ull + seed);
    HeldOutSong song;
    song.seed = seed;
    song.seconds = seconds;
    const double rate = song.sampleRateHz;
    // Gives 92 to 136 BPM in steps of 4.
    song.bpm = 92.0 + 4.0 * rng.below (12);
    song.tonic = rng.below (12);
    song.minor = rng.below (2) == 1;
    const auto loops = loopsFor (song.minor, rng);

    // Sections: an intro, then verse, chorus, verse, chorus; the last ringing to the end.
    Arrangement a;
    a.beatSec = 60.0 / song.bpm;
    a.barSec = 4.0 * a.beatSec;
    a.bars = (int) std::floor (seconds / a.barSec);
    // About a seventh of the song, at least two bars. At 120 BPM and 61 s there are 30 two-second
    // bars: the intro gets 4, the next three sections (30 - 4) / 4 = 6 each, and the last chorus
    // takes the remaining 8.
    const int intro = std::max (2, (int) std::lround (0.14 * a.bars));
    const int body = std::max (1, (a.bars - intro) / 4);
    const int counts[5] = { intro, body, body, body, std::max (1, a.bars - intro - 3 * body) };
    const char* names[5] = { "intro", "verse 1", "chorus 1", "verse 2", "chorus 2" };
    int bar = 0;
    for (int s = 0; s < 5; ++s)
    {
        HeldOutSection section;
        section.name = names[s];
        section.fromSec = bar * a.barSec;
        // The last section reaches to the requested length rather than the last whole bar, so it
        // also covers the leftover seconds: 44 to 61 s in the example above.
        section.toSec = s == 4 ? seconds : std::min (seconds, (bar + counts[s]) * a.barSec);
        section.vocal = s > 0;
        song.sections.push_back (section);
        for (int b = 0; b < counts[s]; ++b, ++bar)
        {
            a.barSection.push_back (s);
            const auto& loop = s == 2 || s == 4 ? loops.chorus : loops.verse;
            // The loop restarts at its first chord with each section, whatever the section's
            // length.
            a.barDegree.push_back (loop[(size_t) (b % 4)]);
        }
    }
    // Matches the bar count to the tables just filled, so each index below `a.bars` is valid in
    // both.
    a.bars = bar;
    auto isChorus = [&] (int b) { return a.barSection[(size_t) b] == 2 || a.barSection[(size_t) b] == 4; };
    auto sectionSpans = [&] (std::initializer_list<int> which)
    {
        Spans spans;
        for (int s : which)
            spans.push_back ({ song.sections[(size_t) s].fromSec, song.sections[(size_t) s].toSec });
        return spans;
    };
    song.humEntrySec = song.sections[2].fromSec;

    // The parts as MIDI.
    std::vector<MidiNote> kick, snare, hats, kitRest, bass, keys, egtr, agtr, section, pad;
    // Shifts a note by a few milliseconds, never before time zero.
    auto human = [&] (double t) { return std::max (0.0, t + rng.gauss (0.004)); };
    // The lower clamp is 1 because MIDI reads a note-on with velocity 0 as a note-off.
    auto vel = [&] (int v) { return std::clamp (v + (int) std::lround (rng.gauss (6.0)), 1, 127); };
    const int bassProgram = std::array<int, 3> { 34, 38, 35 }[(size_t) rng.below (3)];
    const int keysProgram = std::array<int, 3> { 4, 5, 17 }[(size_t) rng.below (3)];
    const int egtrProgram = rng.below (2) == 0 ? 29 : 30;
    const bool brass = rng.below (2) == 0;
    // One draw whichever way the choice falls. `brass` is used again for the hold length, the
    // velocity and the stem's name, so these agree with the program.
    const int sectionProgram = brass ? std::array<int, 2> { 61, 62 }[(size_t) rng.below (2)] : std::array<int, 2> { 48, 49 }[(size_t) rng.below (2)];
    const int padProgram = std::array<int, 4> { 88, 92, 94, 95 }[(size_t) rng.below (4)];
    const int keysOctave = 55, sectionFloor = 62;
    for (int b = 0; b < a.bars; ++b)
    {
        const double t0 = b * a.barSec, beat = a.beatSec;
        const int s = a.barSection[(size_t) b], d = a.barDegree[(size_t) b];
        const bool chorus = isChorus (b), introBar = s == 0;
        const bool lastBarOfSection = b + 1 == a.bars || a.barSection[(size_t) b + 1] != s;
        // Drums: hats throughout; side stick in the intro; kick and backbeat from the first verse.
        for (int e = 0; e < 8; ++e)
        {
            const bool open = chorus && e == 7;
            // The braces matter: a braced list is evaluated left to right, so the timing draw
            // comes before the velocity draw on every compiler. Plain function arguments would not
            // guarantee that.
            hats.push_back ({ human (t0 + e * beat / 2), open ? beat / 2 : beat / 4, kDrums, open ? 46 : 42, vel (e % 2 == 0 ? 88 : 64) });
        }
        if (introBar)
            snare.push_back ({ human (t0 + 3 * beat), beat / 2, kDrums, 37, vel (80) });
        else
        {
            for (double k : chorus ? std::vector<double> { 0, 1, 2, 3 } : (b % 2 == 0 ? std::vector<double> { 0, 2 } : std::vector<double> { 0, 2, 2.5 }))
                kick.push_back ({ human (t0 + k * beat), beat / 2, kDrums, 36, vel (104) });
            // Beats count from 0, so this is the usual backbeat on the second and fourth. The last
            // bar of a section leaves out the fourth.
            for (int k : { 1, 3 })
                if (! (lastBarOfSection && k == 3))
                    snare.push_back ({ human (t0 + k * beat), beat / 2, kDrums, 38, vel (100) });
        }
        // A four-note fill on the last beat leads into the next section, whose first bar then gets
        // a single long hit. The song's final bar has nothing to lead into and gets no fill.
        if (lastBarOfSection && b + 1 < a.bars)
            for (int k = 0; k < 4; ++k)
                kitRest.push_back ({ human (t0 + 3 * beat + k * beat / 4), beat / 4, kDrums, std::array<int, 4> { 50, 48, 45, 43 }[(size_t) k], vel (96) });
        if (b > 0 && a.barSection[(size_t) b - 1] != s)
            kitRest.push_back ({ human (t0), 2 * beat, kDrums, 49, vel (110) });
        // Bass from the first verse: roots and fifths, eighths in the choruses.
        if (! introBar)
        {
            // The root falls between 28 and 39; the patterns add a fifth or an octave above it.
            const int root = chordPitch (song.tonic, song.minor, d, 0, 28);
            if (chorus)
                for (int e = 0; e < 8; ++e)
                    bass.push_back ({ human (t0 + e * beat / 2), beat / 2 * 0.9, 1, root + (e == 6 ? 7 : 0), vel (e % 2 == 0 ? 100 : 84) });
            else
                for (auto [at, len, step] : { std::tuple { 0.0, 1.4, 0 }, std::tuple { 1.5, 0.45, 7 }, std::tuple { 2.0, 1.4, 0 }, std::tuple { 3.5, 0.45, 12 } })
                    bass.push_back ({ human (t0 + at * beat), len * beat, 1, root + step, vel (96) });
        }
        // Keys: half-note chords in the intro and verses, stabs on every beat in the choruses.
        for (int hit = 0; hit < (chorus ? 4 : 2); ++hit)
            for (int tone = 0; tone < 3; ++tone)
                keys.push_back ({ human (t0 + hit * (chorus ? beat : 2 * beat)), (chorus ? 0.8 : 1.9) * beat, 2,
                                  chordPitch (song.tonic, song.minor, d, tone, keysOctave), vel (chorus ? 84 : 72) });
        // The distorted guitar from the first chorus: power chords in eighths.
        if (s >= 2)
        {
            const int root = chordPitch (song.tonic, song.minor, d, 0, 40);
            for (int e = 0; e < 8; ++e)
                for (int step : { 0, 7, 12 })
                    egtr.push_back ({ human (t0 + e * beat / 2), beat / 2 * (chorus ? 0.95 : 0.6), 3, root + step, vel (chorus ? 100 : 80) });
        }
        // The acoustic guitar strums in the verses: six strings down and up.
        if (s == 1 || s == 3)
            for (int e = 0; e < 8; ++e)
            {
                // Two eighths are left out to give the strum a rhythm; even positions strum down,
                // odd ones up.
                if (e == 3 || e == 6)
                    continue;
                const bool down = e % 2 == 0;
                for (int str = 0; str < 6; ++str)
                {
                    // Each string has its own floor, 5 semitones above the last, and takes root,
                    // third and fifth in turn, which spreads the chord upwards from 40.
                    const int tone = str % 3, floor = 40 + 5 * str;
                    // Strings sound 8 ms apart, low to high going down and high to low going up,
                    // so a strum spreads over about 40 ms before the random shift.
                    const int order = down ? str : 5 - str;
                    agtr.push_back ({ human (t0 + e * beat / 2 + 0.008 * order), beat * 0.9, 4,
                                      chordPitch (song.tonic, song.minor, d, tone, floor), vel (down ? 82 : 62) });
                }
            }
        // The section (brass or strings) holds the choruses' chords.
        if (chorus)
            for (int tone = 0; tone < 3; ++tone)
                section.push_back ({ t0 + 0.01, a.barSec * (brass ? 0.55 : 0.97), 5,
                                     chordPitch (song.tonic, song.minor, d, tone, sectionFloor), vel (brass ? 96 : 80) });
        // The pad under everything.
        for (int tone = 0; tone < 3; ++tone)
            pad.push_back ({ t0, a.barSec, 6, chordPitch (song.tonic, song.minor, d, tone, 52), vel (58) });
    }
    // The last chord rings to the end.
    const double endSec = seconds + 1.0;
    {
        const double t = a.bars * a.barSec;
        // Whole bars rarely fill the length exactly. With 30 two-second bars in 61 s, the home
        // chord starts at 60 s and rings for 1 s; a remainder of half a second or less is left to
        // the tails.
        if (t < seconds - 0.5)
        {
            const int d = 0;   // home
            for (int tone = 0; tone < 3; ++tone)
            {
                pad.push_back ({ t, seconds - t, 6, chordPitch (song.tonic, song.minor, d, tone, 52), 58 });
                keys.push_back ({ t, seconds - t, 2, chordPitch (song.tonic, song.minor, d, tone, keysOctave), 70 });
            }
            kitRest.push_back ({ t, 2.0, kDrums, 49, 100 });
        }
    }

    // The order of this list is a contract: the code below picks each part by its index, from 0
    // for the kick to 9 for the pad. Insert or move an entry only together with those indices and
    // the count check.
    auto rendered = renderMidiStems ({ { midiFile (kick, {}, song.bpm, endSec), false },
                                       { midiFile (snare, {}, song.bpm, endSec), false },
                                       { midiFile (hats, {}, song.bpm, endSec), false },
                                       { midiFile (kitRest, {}, song.bpm, endSec), false },
                                       { midiFile (bass, { { 1, bassProgram } }, song.bpm, endSec), false },
                                       { midiFile (keys, { { 2, keysProgram } }, song.bpm, endSec), true },
                                       { midiFile (egtr, { { 3, egtrProgram } }, song.bpm, endSec), false },
                                       { midiFile (agtr, { { 4, 25 } }, song.bpm, endSec), true },
                                       { midiFile (section, { { 5, sectionProgram } }, song.bpm, endSec), true },
                                       { midiFile (pad, { { 6, padProgram } }, song.bpm, endSec), true } },
                                     rate, seconds, error, kFluidFont);
    // Anything but ten buffers counts as a failed render and gives an empty song.
    if (rendered.size() != 10)
        return {};
    // The length shared by the voices and overheads. The hum loop also indexes its rendered buffer
    // up to `n`, so that buffer must not be shorter than the first.
    const std::size_t n = rendered[0].size();

    // The voices: the lead from the first verse in two-bar phrases, the harmonies in the choruses.
    std::vector<Syllable> lead, bv1, bv2;
    const bool high = rng.below (2) == 1;
    const int leadCentre = high ? 67 : 57;
    // The higher voice also gets 17 percent higher formants and a brighter tilt, so it sounds like
    // a different singer, not a transposed one.
    Timbre leadTimbre { high ? 1.17 : 1.0, 5.2 + 0.6 * rng.uniform(), 20.0 + 15.0 * rng.uniform(), 0.04, high ? 650.0 : 450.0 };
    // Lives outside the phrase loop, so each phrase picks up the melody near where the last one
    // ended.
    int degreeNow = 0;
    // `b` is the second bar of a two-bar phrase. A phrase touching the intro is skipped, so after
    // an intro of 3 bars the lead starts at bar index 4. With an odd number of bars the last one
    // has no lead.
    for (int b = 1; b < a.bars; b += 2)
    {
        const int s = a.barSection[(size_t) b];
        if (s == 0 || a.barSection[(size_t) b - 1] == 0)
            continue;
        const bool chorus = isChorus (b);
        // Chorus phrases start on the bar and last 7 of its 8 beats; verse phrases start half a
        // beat late and last 6. The two beats left between verse phrases exceed half a second at
        // each tempo drawn here, long enough for sing() to add a breath.
        const double phraseStart = (b - 1) * a.barSec + (chorus ? 0.0 : a.beatSec * 0.5);
        double beats = 0.0;
        const double phraseBeats = chorus ? 7.0 : 6.0;
        while (beats < phraseBeats - 0.25)
        {
            static const double cells[] = { 0.5, 0.5, 1.0, 1.0, 1.5, 2.0 };
            // Cuts the last note to what is left of the phrase: at beat 5.5 of 6, a drawn 2.0
            // becomes 0.5.
            double len = std::min (cells[rng.below (6)], phraseBeats - beats);
            const double at = phraseStart + beats * a.beatSec;
            // The chord is looked up by the note's own time, so a phrase follows the change at its
            // second bar.
            const int barHere = std::min (a.bars - 1, (int) (at / a.barSec));
            const int chord = a.barDegree[(size_t) barHere];
            const bool strong = std::fmod (beats, 1.0) < 1e-9;
            // A random walk of at most two scale steps per note, held in a singable range.
            degreeNow = std::clamp (degreeNow + rng.below (5) - 2, -3, 5);
            if (strong)
            {
                // Lean on the nearest chord tone.
                int best = degreeNow, bestDist = 99;
                // An even distance from the chord's root, modulo 7, is accepted: 0, 2, 4 or 6
                // steps, so the seventh counts as well. On a tie the lower note wins, because only
                // a strictly smaller distance replaces the best: degree 1 over chord 0 goes to 0,
                // not 2.
                for (int k = -7; k <= 7; ++k)
                    if ((((degreeNow + k - chord) % 7) + 7) % 7 % 2 == 0 && std::abs (k) < bestDist)
                        best = degreeNow + k, bestDist = std::abs (k);
                degreeNow = std::clamp (best, -3, 6);
            }
            // Raises choruses by two scale steps in the sung pitch alone; `degreeNow` is
            // untouched, so the walk keeps its range.
            const int lift = chorus ? 2 : 0;
            // The highest tonic at or below the voice's centre. Centre 57 and tonic 2: 55 modulo
            // 12 is 7, so 50.
            const int tonicBelow = leadCentre - ((leadCentre - song.tonic) % 12 + 12) % 12;
            Syllable syl;
            syl.startSec = at + rng.gauss (0.008);
            syl.lengthSec = len * a.beatSec - 0.02;
            // The random part detunes each note by a few hundredths of a semitone.
            syl.midi = tonicBelow + degreeSemis (song.minor, degreeNow + lift) + rng.gauss (0.08);
            syl.vowel = rng.below (5);
            syl.consonant = rng.below (5);
            syl.level = (chorus ? 1.0 : 0.8) * (0.85 + 0.15 * rng.uniform());
            lead.push_back (syl);
            beats += len;
        }
    }
    for (int b = 0; b < a.bars; ++b)
    {
        if (! isChorus (b))
            continue;
        const int d = a.barDegree[(size_t) b];
        // The first chorus is sung on "u" and the second on "a", so the two differ in colour.
        const int vowel = a.barSection[(size_t) b] == 2 ? 4 : 0;
        for (int half = 0; half < 2; ++half)
        {
            const double at = b * a.barSec + half * 2.0 * a.beatSec;
            // The harmonies take the chord's third and fifth, each folded near the lead's centre,
            // in two half-bar notes with a hummed onset on the first.
            bv1.push_back ({ at + 0.01, 2.0 * a.beatSec - 0.05, (double) chordPitch (song.tonic, song.minor, d, 1, leadCentre - 2), 0.9, vowel, half == 0 ? 4 : 0 });
            bv2.push_back ({ at + 0.015, 2.0 * a.beatSec - 0.05, (double) chordPitch (song.tonic, song.minor, d, 2, leadCentre - 5), 0.9, vowel, half == 0 ? 4 : 0 });
        }
    }
    // The three calls draw from the shared stream for each voiced sample, so their order and the
    // syllables' lengths affect the levels and noise that follow.
    auto leadVox = sing (lead, rate, n, leadTimbre, rng);
    auto bvOne = sing (bv1, rate, n, Timbre { leadTimbre.formantScale * 1.05, 5.0, 15.0, 0.06, 600.0 }, rng);
    auto bvTwo = sing (bv2, rate, n, Timbre { leadTimbre.formantScale * 0.95, 5.9, 12.0, 0.05, 500.0 }, rng);

    // The stems.
    auto& kickDry = rendered[0];
    auto& snareDry = rendered[1];
    auto& hatsDry = rendered[2];
    auto& restDry = rendered[3];
    auto add = [&] (const std::string& lane, const std::string& instrument, std::vector<std::vector<float>> file, Spans plays)
    {
        // Moves the audio and spans into the song, so the caller's arguments are spent afterwards.
        song.stems.push_back ({ lane, instrument, std::move (file), std::move (plays) });
    };
    auto level = [&] (double lo, double hi) { return lo + (hi - lo) * rng.uniform(); };
    // These spans describe where a stem's own part is arranged; bleed, hum, rumble and noise
    // outside them are not counted.
    const Spans fromVerse = sectionSpans ({ 1, 2, 3, 4 }), choruses = sectionSpans ({ 2, 4 }), verses = sectionSpans ({ 1, 3 }),
                whole = sectionSpans ({ 0, 1, 2, 3, 4 }), fromChorus = sectionSpans ({ 2, 3, 4 });
    // A close microphone: its own drum and the others heard later and quieter.
    struct Bleed { const std::vector<float>* from; double db; std::size_t delay; };
    auto closeMic = [&] (const std::string& lane, const std::string& instrument, const std::vector<float>& own,
                         std::initializer_list<Bleed> bleeds, double peakDb, double floorDb, Spans plays)
    {
        // Works on a copy, because the dry drum is still needed as bleed for the other microphones
        // and the overheads. The peak is set after the bleed is mixed in, so it covers the sum;
        // noise comes last so that the gain does not shift its floor.
        auto mic = own;
        for (const auto& b : bleeds)
            addBleed (mic, *b.from, b.db, b.delay);
        normalisePeak (mic, peakDb);
        addNoise (mic, floorDb, rng);
        add (lane, instrument, { mic }, std::move (plays));
    };
    // Delays are in samples: 70 at 48 kHz is about 1.5 ms, the lag of a drum standing half a metre
    // further away.
    closeMic ("Kick", "kick", kickDry, { { &snareDry, -16.0, 70 }, { &hatsDry, -24.0, 96 }, { &restDry, -20.0, 80 } },
              level (-8.0, -4.0), -80.0, fromVerse);
    closeMic ("Snare", "snare", snareDry, { { &kickDry, -14.0, 40 }, { &hatsDry, -9.0, 30 }, { &restDry, -12.0, 50 } },
              level (-8.0, -4.0), -80.0, whole);
    closeMic ("Hi-Hat", "hi-hat", hatsDry, { { &snareDry, -8.0, 38 }, { &kickDry, -22.0, 90 } }, -30.0, -88.0, whole);
    {
        std::vector<float> l (n, 0.0f), r (n, 0.0f);
        // Here addBleed serves as a plain mixer into empty channels. Unequal gains and delays
        // between the sides place each drum in the stereo picture.
        addBleed (l, kickDry, -6.0, 200);
        addBleed (r, kickDry, -6.0, 200);
        addBleed (l, snareDry, -1.0, 150);
        addBleed (r, snareDry, -3.0, 170);
        addBleed (l, hatsDry, -2.0, 110);
        addBleed (r, hatsDry, -9.0, 150);
        addBleed (l, restDry, -1.0, 130);
        addBleed (r, restDry, 0.0, 120);
        const double peak = level (-10.0, -6.0);
        float p = 0.0f;
        // One gain from the louder of the two channels; normalising each side separately would
        // undo the level differences set above.
        for (std::size_t i = 0; i < n; ++i)
            p = std::max ({ p, std::abs (l[i]), std::abs (r[i]) });
        const auto g = p > 0.0f ? (float) (amplitudeOf (peak) / p) : 1.0f;
        for (std::size_t i = 0; i < n; ++i)
            l[i] *= g, r[i] *= g;
        addNoise (l, -80.0, rng);
        addNoise (r, -80.0, rng);
        add ("Overheads", "overheads", { l, r }, whole);
    }
    {
        auto bs = rendered[4];
        normalisePeak (bs, -0.3);
        addNoise (bs, -84.0, rng);
        // Normalised again because the added noise can move the peak, and this stem should sit
        // exactly at -0.3 dB.
        normalisePeak (bs, -0.3);
        add ("Bass", "bass", { bs }, fromVerse);
    }
    {
        auto k = rendered[5];
        normalisePeak (k, level (-11.0, -7.0));
        addNoise (k, -80.0, rng);
        add ("Keys", keysProgram == 17 ? "organ" : "keys", { k }, whole);
    }
    {
        auto g = rendered[6];
        normalisePeak (g, level (-9.0, -6.0));
        // Hum goes in after the peak is set, so its level is absolute and does not depend on how
        // loud the guitar was rendered.
        song.humHz.clear();
        const double mains = rng.below (2) == 0 ? 50.0 : 60.0;
        for (int h = 1; h <= 6; ++h)
        {
            song.humHz.push_back (mains * h);
            // Each harmonic is 3 dB weaker than the one before, from -40 dB for the fundamental to
            // -55 dB for the sixth.
            const double amp = amplitudeOf (-40.0 - 3.0 * (h - 1));
            const double phase0 = rng.uniform() * 2.0 * kPi;
            for (std::size_t i = 0; i < n; ++i)
                g[i] += (float) (amp * std::sin (2.0 * kPi * mains * h * (double) i / rate + phase0));
        }
        addNoise (g, -62.0, rng);
        add ("Elec Gtr", "electric guitar", { g }, fromChorus);
    }
    {
        auto g = rendered[7];
        normalisePeak (g, level (-11.0, -7.0));
        addNoise (g, -80.0, rng);
        add ("Acoustic Gtr", "acoustic guitar", { g }, verses);
    }
    {
        auto sct = rendered[8];
        normalisePeak (sct, level (-10.0, -6.0));
        addNoise (sct, -80.0, rng);
        add (brass ? "Brass" : "Strings", brass ? "brass" : "strings", { sct }, choruses);
    }
    {
        auto p = rendered[9];
        normalisePeak (p, level (-15.0, -12.0));
        addNoise (p, -80.0, rng);
        add ("Pad", "pad", { p }, whole);
    }
    {
        normalisePeak (leadVox, level (-6.0, -4.0));
        addNoise (leadVox, -72.0, rng);
        // Three steady lines at 17 to 19, 24 to 26 and 31 to 33 Hz, recorded in the song so that a
        // test can look for them. They are added after the peak is set, each at -30 dB.
        song.rumbleHz = { 17.0 + rng.below (3), 24.0 + rng.below (3), 31.0 + rng.below (3) };
        for (std::size_t k = 0; k < song.rumbleHz.size(); ++k)
        {
            const double amp = amplitudeOf (-30.0);
            const double phase0 = rng.uniform() * 2.0 * kPi;
            for (std::size_t i = 0; i < n; ++i)
                leadVox[i] += (float) (amp * std::sin (2.0 * kPi * song.rumbleHz[k] * (double) i / rate + phase0));
        }
        add ("Lead Vox", "lead vocals", { leadVox }, fromVerse);
    }
    {
        // The drawn overshoot is kept in the song as the known answer. At 6 dB the peak becomes
        // about 2.0, and the clamp below flattens everything beyond 1.0. Clamping after the noise
        // keeps the clipped tops flat.
        song.clipOverDb = level (3.0, 7.0);
        normalisePeak (bvOne, song.clipOverDb);
        addNoise (bvOne, -72.0, rng);
        for (auto& s : bvOne)
            s = std::clamp (s, -1.0f, 1.0f);
        add ("BV 1", "backing vocals", { bvOne }, choruses);
        normalisePeak (bvTwo, level (-10.0, -7.0));
        addNoise (bvTwo, -72.0, rng);
        add ("BV 2", "backing vocals", { bvTwo }, choruses);
    }
    return song;
}

bool writeHeldOutSong (const HeldOutSong& song, const std::string& folder, std::string& error)
{
    // Stops at the first failure and leaves the files already written in place.
    for (const auto& s : song.stems)
        if (! writeWav (folder + "/" + s.lane + ".wav", s.file, song.sampleRateHz, s.lane == song.quietLane ? 16 : 24))
        {
            error = "could not write " + folder + "/" + s.lane + ".wav";
            return false;
        }
    return true;
}

} // namespace qvtest
