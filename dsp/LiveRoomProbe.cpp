/*
 * Follows the energy of the channels' mean, whole and high-passed, and publishes how far the
 * balance between them has dropped. prepare derives both coefficients from the sample rate.
 * process updates the filter and followers per sample, then judges silence, baseline and darkening
 * once per block, passing results to readers through atomics.
 */
#include "dsp/LiveRoomProbe.h"

#include <algorithm>
#include <cmath>

void LiveRoomProbe::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate > 0.0 ? spec.sampleRate : 48000.0;
    hpCoeff = (float) std::exp (-2.0 * M_PI * 3500.0 / sampleRate);
    powerCoeff = (float) std::exp (-1.0 / (6.0 * sampleRate));
    clearRequested.store (false, std::memory_order_relaxed);
    clearNow();
}

void LiveRoomProbe::clearNow() noexcept
{
    lastMono = hpState = 0.0f;
    fullPower = highPower = 0.0;
    brightness = 0.0f;
    baseline = -1.0f;
    seconds = 0.0;
    darkening.store (0.0f, std::memory_order_relaxed);
    heard.store (0.0, std::memory_order_relaxed);
    baselineTaken.store (false, std::memory_order_relaxed);
}

void LiveRoomProbe::process (const juce::dsp::AudioBlock<float>& block) noexcept
{
    // Taken before the enabled test, so a clear is carried out even while the probe is off.
    if (clearRequested.exchange (false, std::memory_order_acquire))
        clearNow();
    const int n = (int) block.getNumSamples();
    const int chans = (int) block.getNumChannels();
    if (! enabled.load (std::memory_order_relaxed) || n == 0 || chans == 0)
        return;

    const float invChans = 1.0f / (float) chans;
    const double k = powerCoeff;
    for (int i = 0; i < n; ++i)
    {
        float x = 0.0f;
        for (int c = 0; c < chans; ++c)
            x += block.getSample (c, i);
        x *= invChans;
        // One NaN would stay in the recursive filter and followers for good.
        if (! std::isfinite (x))
            x = 0.0f;
        hpState = (hpState + x - lastMono) * hpCoeff;
        lastMono = x;
        fullPower = fullPower * k + (1.0 - k) * (double) x * x;
        highPower = highPower * k + (1.0 - k) * (double) hpState * hpState;
    }
    if (std::abs (hpState) < 1.0e-20f)
        hpState = 0.0f;

    if (std::sqrt (fullPower) < 0.0003)
        return; // silence does not read as darkening
    brightness = (float) (std::sqrt (highPower) / (std::sqrt (fullPower) + 1.0e-9));
    seconds += n / sampleRate;
    heard.store (seconds, std::memory_order_relaxed);
    if (baseline < 0.0f && seconds > 12.0)
    {
        baseline = brightness;
        baselineTaken.store (true, std::memory_order_relaxed);
    }
    if (baseline > 0.0f)
    {
        // Baseline 0.2 against brightness 0.16 is a ratio of 1.25, about 1.9 dB; a brighter signal
        // gives a negative value, stored as 0. The inner floors keep the division and logarithm
        // finite.
        const float d = std::max (20.0f * std::log10 (std::max (baseline / std::max (brightness, 1.0e-6f), 0.001f)), -100.0f);
        darkening.store (d < 0.0f ? 0.0f : std::min (d, 6.0f), std::memory_order_relaxed);
    }
}
