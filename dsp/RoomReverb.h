#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <vector>

/** The send returns' and the glue's room: the framework's reverb (eight parallel damped combs
    and four series allpasses a channel, the right channel's lines 23 samples longer) worked
    sample for sample in the same arithmetic, so its output is the framework's to the bit, but
    holding no line until a rate is set: a strip built and never prepared (or prepared at
    another rate) no longer sizes and clears the framework's lines at 44.1 kHz in its
    constructor. Every line lies in one store. Blocks are worked in stretches in which no line
    wraps (so every read of a stretch was written a whole line before it): the comb outputs are
    summed and each allpass run over the whole stretch, only the combs' damped feedback goes
    sample by sample (the combs of both channels side by side); the float operations and their
    order are the framework's. CPU a second at 48 kHz: stereo 0.95 ms against the framework's
    1.6 ms, mono 0.71 against 0.74 (one core, machine loaded).

    Parameters, their scaling, the 10 ms smoothing of damping, feedback and gains, freeze and
    the line lengths (the 44.1 kHz tunings scaled to the whole-number rate) are the framework's.

    Threads: `setSampleRate` allocates when the lengths change (message thread, audio stopped);
    setting the same rate again only clears. `setParameters`, `reset` and the process methods
    never allocate. Before the first rate is set the process methods leave the samples as they
    are (there are no lines to run). */
class RoomReverb
{
public:
    using Parameters = juce::Reverb::Parameters;

    RoomReverb() noexcept { setParameters (Parameters()); }

    const Parameters& getParameters() const noexcept { return parameters; }
    /** New settings, glided over 10 ms once a rate is set (at once before). */
    void setParameters (const Parameters& newParams) noexcept;
    /** [audio stopped] Sizes the lines for the rate, clears them and snaps the smoothing. */
    void setSampleRate (double sampleRate);
    /** Clears every line (the smoothing keeps its place). */
    void reset() noexcept;

    void processStereo (float* left, float* right, int numSamples) noexcept;
    void processMono (float* samples, int numSamples) noexcept;

private:
    static constexpr int numCombs = 8, numAllPasses = 4, numChannels = 2;
    static constexpr int numComb = numChannels * numCombs;          ///< every channel's combs
    static constexpr int numLines = numComb + numChannels * numAllPasses;

    void updateDamping() noexcept;

    Parameters parameters;
    float gain = 0.015f;
    // Line c * numCombs + j is channel c's comb j; numComb + c * numAllPasses + j its allpass
    // j. Every line's samples lie in `store`, one line after another.
    std::vector<float> store;
    std::array<int, numLines> start {}, size {}, index {};
    std::array<float, numComb> last {};
    juce::SmoothedValue<float> damping, feedback, dryGain, wetGain1, wetGain2;
};
