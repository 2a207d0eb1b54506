#include "dsp/SplitBand.h"

#include <algorithm>
#include <cmath>

namespace
{
    constexpr float kLargest = 1.0e6f;   // +120 dBFS: the filters hear larger samples held here
}

void SplitBand::prepare (const juce::dsp::ProcessSpec& spec, float crossoverHz)
{
    sampleRate = spec.sampleRate > 0.0 ? spec.sampleRate : 44100.0;
    numChannels = (int) std::max<juce::uint32> (spec.numChannels, 1);
    maxSamples = (int) std::max<juce::uint32> (spec.maximumBlockSize, 1);
    filter.prepare ({ sampleRate, (juce::uint32) maxSamples, (juce::uint32) numChannels });
    currentHz = clampCrossover (crossoverHz, sampleRate);
    filter.setCutoffFrequency (currentHz);
    lowPart.setSize (numChannels, maxSamples);
    highPart.setSize (numChannels, maxSamples);
    fadeStep = (float) (1.0 / std::max (1.0, std::round (0.01 * sampleRate)));
    reset();
}

void SplitBand::reset()
{
    filter.reset();
    running = false;
    mix = target = 0.0f;
}

void SplitBand::startRunning()
{
    filter.reset();
    running = true;
    mix = target = 1.0f;
}

float SplitBand::clampCrossover (float hz, double rate) noexcept
{
    const float top = (float) (0.45 * rate);
    if (! (hz >= 20.0f)) // also NaN
        return 20.0f;
    return std::min (hz, top);
}

void SplitBand::retune (float hz) noexcept
{
    const float wanted = clampCrossover (hz, sampleRate);
    if (std::abs (wanted - currentHz) > 0.5f)
    {
        currentHz = wanted;
        filter.setCutoffFrequency (currentHz);
    }
}

bool SplitBand::begin (bool wantSplit) noexcept
{
    if (! running)
    {
        if (! wantSplit)
            return false;
        filter.reset();
        running = true;
        mix = 0.0f;
    }
    target = wantSplit ? 1.0f : 0.0f;
    return true;
}

void SplitBand::split (const juce::dsp::AudioBlock<float>& block, int chans, int n) noexcept
{
    // The filters hear samples held at +120 dBFS: fed 1e38 (finite, a stream gone wrong)
    // their memories overflowed to infinity and NaN and kept the band so for good, and even
    // short of that a memory at 1e38 took a second to ring down at a low crossover. A memory
    // that still leaves the finite range starts again from silence.
    for (int c = 0; c < chans; ++c)
    {
        const float* x = block.getChannelPointer ((size_t) c);
        float* lo = lowPart.getWritePointer (c);
        float* hi = highPart.getWritePointer (c);
        for (int i = 0; i < n; ++i)
            filter.processSample (c, std::clamp (x[i], -kLargest, kLargest), lo[i], hi[i]);
        if (n > 0 && ! std::isfinite (lo[n - 1] + hi[n - 1]))
        {
            std::fill (lo, lo + n, 0.0f);
            std::fill (hi, hi + n, 0.0f);
            filter.reset();
        }
    }
}

void SplitBand::finish (juce::dsp::AudioBlock<float>& block, int chans, int n, const float* gains, bool gainOnHigh) noexcept
{
    const float from = mix;
    const bool fading = mix != target;
    for (int c = 0; c < chans; ++c)
    {
        float* x = block.getChannelPointer ((size_t) c);
        const float* lo = lowPart.getReadPointer (c);
        const float* hi = highPart.getReadPointer (c);
        float w = from;
        for (int i = 0; i < n; ++i)
        {
            const float g = gains != nullptr ? gains[i] : 1.0f;
            const float wet = gainOnHigh ? lo[i] + hi[i] * g : lo[i] * g + hi[i];
            if (fading)
            {
                // The weight follows an S-curve of the fade's position: a straight line's two
                // corners put the difference of the dry signal and the split (up to twice a
                // bass note, near the crossover) through a sudden change of slope, which is
                // heard above 14 kHz (-64 dB under a tone's level at a 10 ms fade).
                w = target > w ? std::min (w + fadeStep, target) : std::max (w - fadeStep, target);
                x[i] = x[i] + (wet - x[i]) * (w * w * (3.0f - 2.0f * w));
            }
            else
                x[i] = wet;
        }
        mix = w;
    }
    if (chans == 0 && fading)
        mix = target > from ? std::min (from + fadeStep * (float) n, target) : std::max (from - fadeStep * (float) n, target);
    if (mix == 0.0f && target == 0.0f)
        running = false;
}
