#pragma once

#include <functional>
#include <vector>

/** A microphone, the processor under test, a speaker and a room in a loop, for checking a
    feedback killer from outside: what the processor puts out comes back into the microphone
    through the room after a delay, shaped by one resonance (a band-pass of unit peak gain) and
    scaled by the loop gain. With a loop gain over 1 the resonance howls, growing from the
    microphone's own noise (white, -70 dBFS) under whatever the programme is. Mono, processed in
    blocks no longer than the delay, so the loop is exact. */
namespace qvtest
{

struct FeedbackLoopSpec
{
    double sampleRate = 48000.0;
    double delayMs = 10.0;         ///< speaker to microphone, processing included
    double resonanceHz = 1000.0;
    double resonanceQ = 8.0;
    double loopGain = 1.2;         ///< at the resonance; under 1 everywhere else
    double reflectionGain = 0.0;   ///< a broadband reflection (a wall), linear: what it returns of the speaker ...
    double reflectionLateMs = 0.0; ///< ... this much later than the resonant path
    int blockSize = 256;
};

/** Runs `programme` (what the microphone hears besides the room) through the loop; `process`
    gets each block of the microphone signal and turns it in place into what the speaker plays.
    Returns the speaker signal. */
std::vector<float> runFeedbackLoop (const std::vector<float>& programme, const FeedbackLoopSpec& spec,
                                    const std::function<void (float* block, int samples)>& process);

/** The level of the component of `x` near `hz` (a band-pass of Q 30, its largest magnitude in
    each window of `windowSec`), dBFS per window. */
std::vector<double> narrowbandLevelDb (const std::vector<float>& x, double hz, double sampleRate, double windowSec = 0.01);

/** The same at several frequencies (where a loop's modes howl: the resonance and wherever a
    killer found a howl), the loudest of them in each window. */
std::vector<double> narrowbandLevelDb (const std::vector<float>& x, const std::vector<double>& hz, double sampleRate, double windowSec = 0.01);

/** Adds `hz` to `known` unless one lies within 5 Hz of it. */
void addFrequency (std::vector<double>& known, double hz);

} // namespace qvtest
