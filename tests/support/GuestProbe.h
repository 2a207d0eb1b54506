#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <functional>
#include <vector>

/** What a device (a hosted guest through the rack slot's audio path, or an in-test device) does
    to sound, measured on every output channel by computations of the tests' own, sharing no
    code with the calibration's measurement kit: an exponential sine sweep divided out in the
    frequency domain (double-precision FFT of its own) and read in 1/48-octave bands, held and
    stepped sines read by single-bin correlation, Schroeder decay of an impulse response, a
    noise burst's tail against the dry burst that went in, zero crossings, harmonics over whole
    periods. Every input is the same on each channel; every result has one entry per channel.
    Message thread; the device is run by the caller's `process`, block by block. */
namespace qvtest::probe
{

using Process = std::function<void (juce::AudioBuffer<float>&)>;

struct Device
{
    Process process;
    int channels = 2;
    double rate = 48000.0;
    int block = 512;
};

/** Runs `input` (copied to every channel) through the device; every output channel. */
std::vector<std::vector<float>> play (const Device& device, const std::vector<float>& input);

/** Receives every signal `play` runs and what came out (a capture for analysis elsewhere). */
using Capture = std::function<void (const std::vector<float>& input, const std::vector<std::vector<float>>& output)>;
/** While it lives, every `play` on the calling thread also hands its signals to `capture`. */
class ScopedCapture
{
public:
    explicit ScopedCapture (Capture capture);
    ~ScopedCapture();

private:
    Capture previous;
};

/** 1/48-octave frequencies from 20 Hz to 20 kHz. */
const std::vector<double>& gridHz();

/** Magnitude response in dB on gridHz(), one curve per channel, from an exponential sweep of
    `peakDb` (15 Hz to 22 kHz over 0.6 s, after half a second of silence; 0.6 s heard after it). */
std::vector<std::vector<double>> responseDb (const Device& device, double peakDb = -20.0);

/** Value of a curve on gridHz() at `hz` (interpolated in log frequency). */
double at (const std::vector<double>& curve, double hz);

/** Reduction in dB of a sine at `hz` stepped from `lowDb` to `hotDb` (RMS), each held 1.2 s,
    read over the last 0.3 s of each; with a steady reference sine when `refHz` > 0. */
std::vector<double> stepReductionDb (const Device& device, double hz, double lowDb, double hotDb, double refHz = 0.0,
                                     double refDb = -120.0);

/** THD (harmonics 2..8 over the fundamental, dB) of a 1 kHz sine at `levelDb` RMS, over 100
    whole periods after a second of warming. */
std::vector<double> thdDb (const Device& device, double levelDb = -12.0);

/** Impulse response of `seconds` (an impulse of 0.5 after a quiet second), per channel. */
std::vector<std::vector<float>> impulseResponse (const Device& device, double seconds);

/** T30 (the Schroeder decay from -5 to -35 dB, extrapolated to 60 dB) of the impulse response,
    seconds; NaN when it never falls 35 dB within `seconds`. */
std::vector<double> decaySec (const Device& device, double seconds);

/** Where the strongest 1 ms frame of the impulse response after 30 ms sits, ms (0 none). */
std::vector<double> echoMs (const Device& device, double seconds);

/** The dry path: the largest sample of the impulse response within its first millisecond
    (the impulse as it comes through), dB; -240 when nothing does. */
std::vector<double> dryDb (const Device& device);

/** The tail's level: mean square over 2 s after a 20 ms noise burst (peak 0.25) against the
    mean square of the dry burst that went in, dB. */
std::vector<double> wetDb (const Device& device);

/** Frequency (Hz) of what comes out of a held sine of `inHz` at -14 dB RMS, from zero
    crossings over the last half second of 1.2 s. */
std::vector<double> heardHz (const Device& device, double inHz);

} // namespace qvtest::probe
