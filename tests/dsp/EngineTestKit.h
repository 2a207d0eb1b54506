#pragma once

#include "support/AllocationCounter.h"
#include "support/HighBandPeak.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <atomic>
#include <complex>
#include <functional>
#include <vector>

/** Shared checks for every engine: allocation and lock freedom on the audio path, block and
    channel robustness, latency truth, non-finite recovery and measured responses. */
namespace qvtest
{

/** The block sizes every engine must survive: 1, 7, 64, the prepared maximum and maximum + 1. */
std::vector<int> robustnessBlockSizes (int maxBlock);

/** Feeds `input` (channels × samples) through `process` in blocks of `blockSize` (the last
    block may be short) and returns the output. `process` gets an AudioBuffer that refers to
    the block in place. */
juce::AudioBuffer<float> runInBlocks (const juce::AudioBuffer<float>& input, int blockSize,
                                      const std::function<void (juce::AudioBuffer<float>&)>& process);

/** Index of the largest |sample| of channel `ch`. */
int peakIndex (const juce::AudioBuffer<float>& buffer, int ch = 0);

/** True when every sample of every channel is finite. */
bool allFinite (const juce::AudioBuffer<float>& buffer);

/** Magnitude in dB at `freqHz` of an impulse response (DFT evaluated directly at that frequency). */
double magnitudeDbAt (const std::vector<float>& impulseResponse, double freqHz, double sampleRate);

/** Largest |x[n] - x[n-1]| over a range of channel `ch`. */
double largestStep (const juce::AudioBuffer<float>& buffer, int ch, int from, int to);

/** Index of the first sample that is not exactly 0, or -1 when there is none. */
int firstNonZero (const std::vector<float>& x);

/** The usual process spec of the engine tests: 48 kHz, 256-sample blocks, stereo. */
inline juce::dsp::ProcessSpec engineSpec (int channels = 2, int maxBlock = 256, double sampleRate = 48000.0)
{
    return { sampleRate, (juce::uint32) maxBlock, (juce::uint32) channels };
}

/** `input` through engine.process (AudioBlock&) in blocks of `blockSize`; the output. */
template <typename Engine>
juce::AudioBuffer<float> processThrough (Engine& engine, const juce::AudioBuffer<float>& input, int blockSize = 256)
{
    return runInBlocks (input, blockSize, [&engine] (juce::AudioBuffer<float>& b) {
        juce::dsp::AudioBlock<float> block (b);
        engine.process (block);
    });
}

/** `x` copied onto each of `channels` channels. */
juce::AudioBuffer<float> bufferOf (const std::vector<float>& x, int channels = 2);

/** Samples [from, to) of channel `ch` (to < 0: up to the end). */
std::vector<float> channelOf (const juce::AudioBuffer<float>& buffer, int ch, int from = 0, int to = -1);

/** Peak amplitude of the component at `freqHz` in `x` (2/N · |DFT| at that frequency; exact for a
    whole number of periods, within a fraction of a percent over many periods). */
double toneAmplitude (const std::vector<float>& x, double freqHz, double sampleRate);

/** Level (dB re full scale RMS) of x[from, to) between loHz and hiHz, by Hann-windowed frames
    of 2^order with a hop of half that (the power of every frame's bins in the band, averaged
    over the frames). With `worst`, the loudest frame instead of the average. */
double bandLevelDb (const std::vector<float>& x, size_t from, size_t to, double sampleRate, double loHz, double hiHz,
                    bool worst, int order = 11);

} // namespace qvtest
