/*
 * Derives a second harmonic from a band of the input and adds it to the dry signal in place.
 * setSourceBand turns frequencies into the coefficients process reads at each block, while the
 * filter, peak and mean memories persist between blocks. prepare changes the rate but not those
 * coefficients, so setSourceBand has to follow it for the corners to land on the requested
 * frequencies.
 */
#include "dsp/BassEnhancerEngine.h"

#include "dsp/SampleGuard.h"

#include <algorithm>
#include <cmath>

void BassEnhancerEngine::setSourceBand (float loHz, float hiHz) noexcept
{
    const double fs = sampleRate.load (std::memory_order_relaxed);
    auto corner = [fs] (double hz) { return std::clamp (std::isfinite (hz) ? hz : 10.0, 10.0, 0.45 * fs); };
    const double lo = corner (loHz), hi = corner (hiHz);
    auto coeff = [fs] (double hz) { return (float) (1.0 - std::exp (-2.0 * M_PI * hz / fs)); };
    lowCoeff.store (coeff (lo), std::memory_order_relaxed);
    highCoeff.store (coeff (hi), std::memory_order_relaxed);
    // The mean follower's corner is 0.8 of the upper one but at least 80 Hz: 120 Hz gives 96 Hz,
    // 60 Hz gives 80 Hz.
    squareCoeff.store (coeff (std::min (std::max (0.8 * hi, 80.0), 0.45 * fs)), std::memory_order_relaxed);
}

void BassEnhancerEngine::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate.store (spec.sampleRate > 0.0 ? spec.sampleRate : 44100.0, std::memory_order_relaxed);
    peakDecay = (float) std::exp (-1.0 / (0.03 * sampleRate.load()));
    reset();
}

void BassEnhancerEngine::reset() noexcept
{
    state[0] = state[1] = {};
    amountSmoothed = 0.0f;
}

void BassEnhancerEngine::process (juce::dsp::AudioBlock<float>& block) noexcept
{
    const int n = (int) block.getNumSamples();
    const int chans = std::min ((int) block.getNumChannels(), 2);
    if (n == 0 || chans == 0)
        return;
    const float a = enabled.load (std::memory_order_relaxed)
                        ? std::clamp (tandel::guard::finiteOr (amount.load (std::memory_order_relaxed), 0.0f), 0.0f, 1.0f)
                        : 0.0f;
    if (a <= 0.0005f && amountSmoothed <= 0.0005f)
    {
        amountSmoothed = 0.0f;
        return;
    }
    const float lc = std::clamp (tandel::guard::finiteOr (lowCoeff.load (std::memory_order_relaxed), 0.0f), 0.0f, 1.0f);
    const float hc = std::clamp (tandel::guard::finiteOr (highCoeff.load (std::memory_order_relaxed), 0.0f), 0.0f, 1.0f);
    const float sc = std::clamp (tandel::guard::finiteOr (squareCoeff.load (std::memory_order_relaxed), 0.0f), 0.0f, 1.0f);

    float* x[2] { block.getChannelPointer (0), chans > 1 ? block.getChannelPointer (1) : nullptr };
    for (int c = 0; c < chans; ++c)
        tandel::guard::silenceNonFinite (x[c], n);

    for (int i = 0; i < n; ++i)
    {
        // Advanced once per frame, outside the channel loop, so both channels share one amount and
        // stereo does not double the glide speed.
        amountSmoothed += (a - amountSmoothed) * 0.0008f;
        for (int c = 0; c < chans; ++c)
        {
            auto& s = state[c];
            const float in = x[c][i];
            s.lp += (in - s.lp) * lc;
            s.band += (in - s.lp - s.band) * hc;
            s.pk = std::max (s.pk * peakDecay, std::abs (s.band));
            // The peak was just raised to at least |band|, so v stays within ±1; the small
            // constant prevents 0/0 in silence.
            const float v = s.band / (s.pk + 1.0e-6f);
            s.ms += (v * v - s.ms) * sc;
            // A steady band sine of peak 0.5 makes v² swing between 0 and 1 around a mean of 0.5,
            // so an amount of 0.15 adds about ±0.0375.
            x[c][i] = in + (v * v - s.ms) * s.pk * amountSmoothed;
        }
    }
    for (auto& s : state)
        if (s.pk < 1.0e-20f)
            s = {};
}
