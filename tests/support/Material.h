#pragma once

#include <cstdint>
#include <string>
#include <vector>

/** Music-like test material rendered in the test run: drum pieces, a bass line, chords, a
    stereo song made of them (optionally with pauses), and a spoken voice from espeak-ng.
    Everything except the voice is deterministic (noise is seeded). Amplitudes are linear. */
namespace qvtest::material
{

/** A kick drum: a 40 ms pitch drop from 110 Hz into a 48 Hz body decaying over ~180 ms, one hit
    per beat at `bpm`. */
std::vector<float> kick (double sampleRate, double seconds, double bpm = 120.0, double amplitude = 0.9);

/** A closed hi-hat: seeded noise through a 7 kHz high-pass, 40 ms decay, eighth notes at `bpm`. */
std::vector<float> hiHat (double sampleRate, double seconds, double bpm = 120.0, double amplitude = 0.5, std::uint32_t seed = 3);

/** A snare: 190 Hz body plus band-passed noise, 120 ms decay, on beats 2 and 4. */
std::vector<float> snare (double sampleRate, double seconds, double bpm = 120.0, double amplitude = 0.6, std::uint32_t seed = 5);

/** A held bass line (roots around 70..110 Hz, harmonics 1..6, one note per beat). */
std::vector<float> bassLine (double sampleRate, double seconds, double bpm = 120.0, double amplitude = 0.5);

/** Sustained triads between 260 and 700 Hz with harmonics (a keyboard pad), one chord per bar. */
std::vector<float> chords (double sampleRate, double seconds, double bpm = 120.0, double amplitude = 0.25);

/** A stereo song (left, right) of all the pieces above, panned apart, peaking near
    `peakAmplitude`. With `pauseEverySec` > 0 the whole mix is silent for `pauseSec` every
    `pauseEverySec` seconds (with 5 ms fades). */
std::vector<std::vector<float>> song (double sampleRate, double seconds, double peakAmplitude = 0.5,
                                      double pauseEverySec = 0.0, double pauseSec = 0.0);

/** Stereo pink noise (left, right from two seeds; Kellet's three-pole approximation of 1/f),
    scaled so that its largest sample is `peakAmplitude`. */
std::vector<std::vector<float>> pinkNoise (double sampleRate, double seconds, std::uint32_t seed, double peakAmplitude = 0.89);

/** Stereo bursts for limiters: `burstMs` of `shape` every `periodMs`, each starting abruptly (the
    first after one period of silence), left and right from two seeds, scaled so that the largest
    sample is `peakAmplitude`. Shapes: "white" (uniform), "gaussian", "twoValued" (+-1 at random:
    a square wave's edges at random times), "square:<Hz>" and "sine:<Hz>" (computed sample by
    sample, not band-limited; the right channel a quarter period later), "clicks" (one sample,
    then a pair of opposite signs 10 ms later, in each burst). */
std::vector<std::vector<float>> bursts (double sampleRate, double seconds, const std::string& shape, double peakAmplitude,
                                        std::uint32_t seed = 1, double burstMs = 60.0, double periodMs = 250.0);

/** A spoken sentence from espeak-ng (qvtest::spokenVoice), at `sampleRate`; empty when espeak-ng
    cannot be run. Pauses of `gapSec` of silence are put between repetitions, `repeats` times. */
std::vector<float> speech (const std::string& text, double sampleRate, int repeats = 1, double gapSec = 0.0);

} // namespace qvtest::material
