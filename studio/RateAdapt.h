#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cstdint>

namespace tandel
{

/** A resampling source: reads a source at the file's rate and gives stereo at the engine's rate
    by 5-point Lagrange interpolation.

    Output sample k after a seek to output position p sits exactly at source position
    (p + k) x `ratio`: the interpolation uses the two inputs before and the two after that
    point, so unlike JUCE's `LagrangeInterpolator` (which trails its input by two samples) a
    lane at another rate lands on the same sample as one at the engine rate. The position of
    every output is computed from the count of outputs since the seek, so any split into blocks
    gives the same samples. Inputs are read exactly once, in order; the source runs two samples
    ahead of the interpolated point.

    Threads: one rendering or read-ahead thread at a time; `prepareToPlay` allocates, the rest
    does not unless a block is larger than prepared. */
class RateAdapt : public juce::PositionableAudioSource
{
public:
    /** `source` is not owned; ratio = file rate / engine rate (source samples per output). */
    RateAdapt (juce::PositionableAudioSource* source, double ratio);

    void prepareToPlay (int samplesPerBlockExpected, double sampleRate) override;
    void releaseResources() override;
    void getNextAudioBlock (const juce::AudioSourceChannelInfo& info) override;
    void setNextReadPosition (juce::int64 newPosition) override;
    juce::int64 getNextReadPosition() const override { return position; }
    juce::int64 getTotalLength() const override;
    bool isLooping() const override { return false; }
    void setLooping (bool) override {}

    double getRatio() const noexcept { return ratio; }

    /** The 5-point Lagrange weights for the points at offsets -2 .. +2 from floor(x), at the
        fraction f = x - floor(x) in [0, 1). */
    static std::array<double, 5> lagrangeWeights (double f) noexcept;

    const double ratio;

private:
    /** Reads `count` inputs into the scratch (silence before the file's start). */
    void readInputs (int count);

    juce::PositionableAudioSource* const source;
    juce::int64 position = 0;          ///< output position, engine samples
    juce::int64 startOutput = 0;       ///< the output position of the last seek
    std::int64_t outputsSinceSeek = 0;
    std::int64_t nextInput = 0;        ///< index (file samples) of the next input to take
    std::array<std::array<float, 5>, 2> window {};   ///< the inputs nextInput - 5 .. nextInput - 1
    juce::AudioBuffer<float> scratch;
    bool needsSeek = true;
};

} // namespace tandel
