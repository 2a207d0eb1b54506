#pragma once

#include <string>
#include <vector>

/** Voice material for engines and detectors: speech rendered by espeak-ng (optionally retuned
    by sox) and a synthetic sung voice with known pitch. Shared by tests and benchmarks. */
namespace qvtest
{

/** `text` spoken by espeak-ng (voice "en", its default pitch), converted by sox to mono float at
    `sampleRate`, retuned by `pitchCents` (sox "pitch", which keeps the duration), with
    `leadSilenceSeconds` of digital silence before it. Empty when either program fails. */
std::vector<float> spokenVoice (const std::string& text, double sampleRate, double pitchCents = 0.0,
                                double leadSilenceSeconds = 0.0);

/** The phrases spoken one after another, each after `pauseSeconds` of digital silence, as a
    take with pauses between its lines. Empty when any phrase fails to render. */
std::vector<float> spokenTake (const std::vector<std::string>& phrases, double sampleRate, double pauseSeconds);

/** One held note of the synthetic voice. */
struct SungNote
{
    double freqHz = 220.0;      ///< centre pitch
    double seconds = 1.0;       ///< length, with 30 ms raised-cosine onset and release
};

/** A sung vowel ("ah": formants 700, 1220, 2600 Hz) on each note in turn: a harmonic series up
    to 0.45·rate, falling as 1/harmonic and lifted (up to about 12 dB) by the formant resonances, with 5.5 Hz vibrato of ±`vibratoCents`,
    peak near `peak`. The pitch at sample i is exactly the note's frequency times the vibrato
    factor, so a test knows the true pitch. */
std::vector<float> sungVoice (const std::vector<SungNote>& notes, double sampleRate,
                              double vibratoCents = 8.0, double peak = 0.5);

/** One note of a legato line: its pitch as a (possibly fractional) MIDI number and its length. */
struct LineNote
{
    double midi = 57.0;
    double seconds = 0.5;
};

/** The sung vowel of sungVoice on a legato line: one phrase with a 30 ms onset and release, the
    pitch gliding from each note to the next over `glideSeconds` (a raised-cosine path in cents,
    centred on the boundary), every note sung `detuneCents` off and with 5.5 Hz vibrato of
    ±`vibratoCents` (its phase running on through the line). The fundamental at sample i is known
    exactly: `linePitchMidi` gives it. */
std::vector<float> sungLine (const std::vector<LineNote>& notes, double sampleRate, double glideSeconds,
                             double detuneCents, double vibratoCents = 0.0, double peak = 0.5);

/** The sung pitch (MIDI number, vibrato and detune included) of sungLine at time t seconds. */
double linePitchMidi (const std::vector<LineNote>& notes, double t, double glideSeconds, double detuneCents,
                      double vibratoCents);

/** One reading of an outside pitch tracker: time (s) and pitch (Hz, 0 when unvoiced). */
struct PitchReading { double seconds, hz; };

/** The pitch track of x by aubio's YIN (Debian's aubio-tools: "aubio pitch -m yin", 2048-sample
    frames, 256-sample hop), independent of the system's own detector. Empty when aubio fails. */
std::vector<PitchReading> aubioPitchTrack (const std::vector<float>& x, double sampleRate);

/** Frequency in Hz of a MIDI note number (A4 = 69 = 440 Hz). */
double midiToHz (double note);

/** Pitch distance a/b in cents. */
double centsBetween (double aHz, double bHz);

} // namespace qvtest
