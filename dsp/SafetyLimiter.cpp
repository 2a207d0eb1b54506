#include "dsp/SafetyLimiter.h"

#include "dsp/SampleGuard.h"

#include <algorithm>
#include <cmath>

float SafetyLimiter::ceilingInUse() const noexcept
{
    const float c = ceiling.load (std::memory_order_relaxed);
    return std::isnan (c) ? 0.70794578f : std::clamp (c, 0.001f, 1.0f);
}

float SafetyLimiter::softClip (float x, float knee, float c) noexcept
{
    const float a = std::abs (x);
    if (a <= knee)
        return x;
    const float span = c - knee;
    const float y = std::min (knee + span * std::tanh ((a - knee) / span), c);
    return x < 0.0f ? -y : y;
}

void SafetyLimiter::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate > 0.0 ? spec.sampleRate : 44100.0;
    ringLength = std::max ((int) (0.004 * sampleRate), 16);
    for (auto& r : ring)
        r.assign ((size_t) ringLength, 0.0f);
    attackCoeff = (float) std::exp (-3.0 / ringLength);
    releaseCoeff = (float) std::exp (-1.0 / (0.08 * sampleRate));
    peakDecay = (float) std::exp (-1.0 / ringLength);
    reset();
}

void SafetyLimiter::reset() noexcept
{
    for (auto& r : ring)
        std::fill (r.begin(), r.end(), 0.0f);
    ringPos = 0;
    gain = 1.0f;
    peak = 0.0f;
    ceilingNow = ceilingAim = ceilingInUse();
    kneeNow = kneeAim = clipOnly.load (std::memory_order_relaxed) ? 0.85f : 0.97f;
    gainNow.store (1.0f, std::memory_order_relaxed);
}

void SafetyLimiter::process (juce::AudioBuffer<float>& buffer) noexcept
{
    juce::dsp::AudioBlock<float> block (buffer);
    process (block);
}

void SafetyLimiter::process (juce::dsp::AudioBlock<float>& block) noexcept
{
    const int n = (int) block.getNumSamples();
    const int chans = std::min ((int) block.getNumChannels(), 2);
    if (ring[0].empty() || n == 0 || chans == 0)
        return;

    float* x[2] { block.getChannelPointer (0), chans > 1 ? block.getChannelPointer (1) : nullptr };
    for (int c = 0; c < chans; ++c)
        tandel::guard::silenceNonFinite (x[c], n);

    const float c = ceilingInUse();
    const bool clip = clipOnly.load (std::memory_order_relaxed);
    const float kneeTarget = clip ? 0.85f : 0.97f;
    // Straight-line glides over the look-ahead toward a new ceiling and knee.
    if (c != ceilingAim)
    {
        ceilingAim = c;
        ceilingStep = std::abs (c - ceilingNow) / (float) ringLength;
    }
    if (kneeTarget != kneeAim)
    {
        kneeAim = kneeTarget;
        kneeStep = std::abs (kneeTarget - kneeNow) / (float) ringLength;
    }
    auto toward = [] (float now, float target, float step) {
        return now < target ? std::min (now + step, target) : std::max (now - step, target);
    };
    for (int i = 0; i < n; ++i)
    {
        if (ceilingNow != c)
            ceilingNow = toward (ceilingNow, c, ceilingStep);
        if (kneeNow != kneeTarget)
            kneeNow = toward (kneeNow, kneeTarget, kneeStep);
        float target = 1.0f;
        const float p = chans > 1 ? std::max (std::abs (x[0][i]), std::abs (x[1][i])) : std::abs (x[0][i]);
        peak = std::max (peak * peakDecay, p);
        if (! clip && peak > c)
            target = c / peak;
        const float k = target < gain ? attackCoeff : releaseCoeff;
        gain = k * gain + (1.0f - k) * target;

        for (int ch = 0; ch < chans; ++ch)
        {
            float& slot = ring[ch][(size_t) ringPos];
            const float delayed = slot;
            slot = x[ch][i];
            x[ch][i] = softClip (delayed * gain, kneeNow * ceilingNow, ceilingNow);
        }
        if (++ringPos >= ringLength)
            ringPos = 0;
    }
    if (peak < 1.0e-20f)
        peak = 0.0f;
    gainNow.store (gain, std::memory_order_relaxed);
}
