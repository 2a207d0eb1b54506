/*
 * Moves a stereo block between left and right with a sine whose phase and gliding depth carry over
 * from block to block. process reduces the settings to one target depth and one phase step per
 * block, then updates depth, phase and both gains per sample. prepare has to run first so that
 * glide and step fit the sample rate; it ends in reset.
 */
#include "dsp/AutoPanEngine.h"

#include "dsp/SampleGuard.h"

#include <algorithm>
#include <cmath>

void AutoPanEngine::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate > 0.0 ? spec.sampleRate : 44100.0;
    depthCoeff = (float) (1.0 - std::exp (-1.0 / (0.02 * sampleRate)));
    reset();
}

void AutoPanEngine::reset() noexcept
{
    phase = 0.0;
    // Takes the set depth at once, without a glide; the sweep still starts in the centre because
    // the phase is 0.
    depthNow = enabled.load (std::memory_order_relaxed)
                   ? std::clamp (tandel::guard::finiteOr (depth.load (std::memory_order_relaxed), 0.0f), 0.0f, 1.0f)
                   : 0.0f;
    position.store (0.0f, std::memory_order_relaxed);
}

void AutoPanEngine::process (juce::dsp::AudioBlock<float>& block) noexcept
{
    const int n = (int) block.getNumSamples();
    if (block.getNumChannels() < 2 || n == 0)
        return;
    const bool on = enabled.load (std::memory_order_relaxed);
    const float target = on ? std::clamp (tandel::guard::finiteOr (depth.load (std::memory_order_relaxed), 0.0f), 0.0f, 1.0f) : 0.0f;
    if (! on && depthNow < 1.0e-5f)
    {
        depthNow = 0.0f;
        position.store (0.0f, std::memory_order_relaxed);
        return;
    }
    const double rate = std::clamp ((double) tandel::guard::finiteOr (rateHz.load (std::memory_order_relaxed), 0.2f), 0.0, 4.0);
    const double step = juce::MathConstants<double>::twoPi * rate / sampleRate;
    float* L = block.getChannelPointer (0);
    float* R = block.getChannelPointer (1);
    constexpr float quarterPi = juce::MathConstants<float>::pi * 0.25f;
    float p = 0.0f;
    for (int i = 0; i < n; ++i)
    {
        depthNow += (target - depthNow) * depthCoeff;
        p = (float) std::sin (phase) * depthNow;
        // p = 0 gives π/4 and unity on both sides; p = 1 gives π/2, so left falls to 0 and right
        // rises to about 1.414.
        const float theta = (p + 1.0f) * quarterPi;
        L[i] *= juce::MathConstants<float>::sqrt2 * std::cos (theta);
        R[i] *= juce::MathConstants<float>::sqrt2 * std::sin (theta);
        phase += step;
        // One subtraction is enough: at 4 Hz and 48 kHz a step is only about 0.0005 radians.
        if (phase > juce::MathConstants<double>::twoPi)
            phase -= juce::MathConstants<double>::twoPi;
    }
    position.store (p, std::memory_order_relaxed);
}
