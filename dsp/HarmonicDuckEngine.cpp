/*
 * Blends each channel with a peak-filtered copy of itself, weighted by a mix that chases how far
 * the key level lies between two thresholds. process takes new settings once per block when the
 * generation count has moved, then works in runs that end on the glide's 32-sample grid, so a
 * redesign happens only between runs. The channels share one mix, one glide and one set of
 * coefficients, but each runs its own filter.
 */
#include "dsp/HarmonicDuckEngine.h"

#include "dsp/SampleGuard.h"

#include <algorithm>
#include <cmath>

void HarmonicDuckEngine::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate > 0.0 ? spec.sampleRate : 44100.0;
    channels = std::clamp ((int) spec.numChannels, 1, maxChannels);
    glide.setTime (sampleRate, 0.015);
    prepared = true;
    reset();
}

void HarmonicDuckEngine::reset()
{
    for (auto& f : filters)
        f.clear();
    mix = 0.0f;
    mixNow.store (0.0f, std::memory_order_relaxed);
    samplesDone = 0;
    takeSettings();
    glide.snapTo (glide.targetHz, glide.targetDb); // at rest: no glide
    design();
}

void HarmonicDuckEngine::takeSettings() noexcept
{
    // Read first, with acquire: settings stored before the updateCoeffs call behind this count are
    // then visible below, and a later call makes the counts differ again at the next block.
    takenGeneration = generation.load (std::memory_order_acquire);
    const float f = tandel::guard::finiteOr (frequencyHz.load (std::memory_order_relaxed), 2200.0f);
    glide.aim (std::clamp (f, 20.0f, (float) (0.45 * sampleRate)),
               std::clamp (tandel::guard::finiteOr (gainDb.load (std::memory_order_relaxed), 0.0f), -100.0f, 0.0f));
}

void HarmonicDuckEngine::design() noexcept
{
    const float g = std::max (tandel::guard::dbToGain (glide.nowDb), 1.0e-5f);
    const auto c = juce::dsp::IIR::ArrayCoefficients<double>::makePeakFilter (sampleRate, (double) glide.nowHz, 1.0, (double) g);
    for (auto& filter : filters)
        filter.setFromArray (c);
}

void HarmonicDuckEngine::process (juce::dsp::AudioBlock<float>& block) noexcept
{
    const juce::ScopedNoDenormals noDenormals;
    const int n = (int) block.getNumSamples();
    const int chans = std::min ((int) block.getNumChannels(), channels);
    if (! prepared || n == 0 || chans == 0)
        return;

    const bool on = enabled.load (std::memory_order_relaxed);
    // The one-pole fade only creeps toward 0, so below 1e-5 (-100 dB) it is set to exactly 0, the
    // value the filter clearing below tests for.
    if (! on && mix < 1.0e-5f)
    {
        mix = 0.0f;
        mixNow.store (0.0f, std::memory_order_relaxed);
        return;
    }
    if (generation.load (std::memory_order_acquire) != takenGeneration)
        takeSettings();
    if (mix == 0.0f)
        for (auto& f : filters)
            f.clear(); // a cut starting again begins from rest, under a fade from 0

    float target = 0.0f;
    if (on)
    {
        const float l = tandel::guard::finiteOr (lo.load (std::memory_order_relaxed), 0.02f);
        const float h = std::max (tandel::guard::finiteOr (hi.load (std::memory_order_relaxed), 0.1f), l + 1.0e-6f);
        const float k = std::max (tandel::guard::finiteOr (key.load (std::memory_order_relaxed), 0.0f), 0.0f);
        // With lo 0.02, hi 0.1 and key 0.06 this is 0.04 / 0.08 = 0.5.
        target = std::clamp ((k - l) / (h - l), 0.0f, 1.0f);
    }

    for (int c = 0; c < chans; ++c)
        tandel::guard::silenceNonFinite (block.getChannelPointer ((size_t) c), n);

    for (int start = 0; start < n;)
    {
        // Glide steps fall on multiples of 32 samples of the running count, whatever the blocks.
        if (glide.stepDue (samplesDone))
        {
            glide.step();
            design();
        }
        // At a count of 40 the run is at most 32 - 8 = 24 samples, ending at 64, where the next
        // step can fall.
        const int len = std::min (n - start, FilterGlide::gridSamples - (int) (samplesDone % FilterGlide::gridSamples));
        float m = mix;
        for (int c = 0; c < chans; ++c)
        {
            float* x = block.getChannelPointer ((size_t) c) + start;
            auto& f = filters[(size_t) c];
            // Each channel replays the same ramp from the shared mix, which is stored only after
            // the last one.
            m = mix;
            for (int i = 0; i < len; ++i)
            {
                m += (target - m) * 0.002f;
                const float wet = (float) f.run (x[i]);
                x[i] = x[i] * (1.0f - m) + wet * m;
            }
        }
        mix = m;
        start += len;
        samplesDone += len;
    }
    for (int c = 0; c < chans; ++c)
        filters[(size_t) c].flushTiny();
    mixNow.store (mix, std::memory_order_relaxed);
}
