#include "dsp/LiveLevelWindow.h"

#include "dsp/SampleGuard.h"

#include <algorithm>
#include <cmath>

void LiveLevelWindow::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate > 0.0 ? spec.sampleRate : 48000.0;
    fastCoeff.store ((float) std::exp (-1.0 / (0.02 * sampleRate)), std::memory_order_relaxed);
    slowCoeff.store ((float) std::exp (-1.0 / (0.15 * sampleRate)), std::memory_order_relaxed);
    liftCoeff.store ((float) std::exp (-1.0 / (0.4 * sampleRate)), std::memory_order_relaxed);
    holdSamples.store ((int) (0.25 * sampleRate), std::memory_order_relaxed);
    detectedChannels = std::max ((int) spec.numChannels, 1);
    sustained.prepare (sampleRate);
    reset();
}

void LiveLevelWindow::reset() noexcept
{
    power = 1.0e-6;
    sustained.reset();
    gainState = 1.0f;
    belowCount = 0;
    gain.store (1.0f, std::memory_order_relaxed);
}

void LiveLevelWindow::process (juce::dsp::AudioBlock<float>& block) noexcept
{
    const int n = (int) block.getNumSamples();
    const int chans = (int) block.getNumChannels();
    if (! enabled.load (std::memory_order_relaxed) || n == 0 || chans == 0)
        return;
    for (int c = 0; c < chans; ++c)
        tandel::guard::silenceNonFinite (block.getChannelPointer ((size_t) c), n);

    // Levels held to what a microphone can show (-150..+24 dB): a window edge of 1e30 dB made
    // the lift infinite and the output NaN.
    const auto levelOf = [] (float db, float fallback) { return std::clamp (tandel::guard::finiteOr (db, fallback), -150.0f, 24.0f); };
    const float low = levelOf (lowDb.load (std::memory_order_relaxed), -20.0f);
    const float high = levelOf (highDb.load (std::memory_order_relaxed), -9.0f);
    const float floorLevel = levelOf (floorDb.load (std::memory_order_relaxed), -46.0f);
    const float fast = std::clamp (tandel::guard::finiteOr (fastCoeff.load (std::memory_order_relaxed), 0.99f), 0.0f, 0.9999999f);
    const float slow = std::clamp (tandel::guard::finiteOr (slowCoeff.load (std::memory_order_relaxed), 0.99f), 0.0f, 0.9999999f);
    const float lift = std::clamp (tandel::guard::finiteOr (liftCoeff.load (std::memory_order_relaxed), 0.999f), 0.0f, 0.9999999f);
    const int hold = std::max (holdSamples.load (std::memory_order_relaxed), 0);
    const int detected = std::min (chans, detectedChannels);
    const float invDetected = 1.0f / (float) detected;

    for (int i = 0; i < n; ++i)
    {
        float x = 0.0f;
        for (int c = 0; c < detected; ++c)
            x += block.getSample (c, i);
        x *= invDetected;
        const double x2 = sustained.next ((double) x * x);
        const double k = x2 > power ? fast : slow;
        power = k * power + (1.0 - k) * x2;
        const float level = (float) (10.0 * std::log10 (std::max (power, 1.0e-9)));

        float target = 1.0f;
        if (level > high)
        {
            belowCount = 0;
            target = tandel::guard::dbToGain (high - level);
        }
        else if (level > floorLevel && level < low)
        {
            if (belowCount >= hold)
                target = tandel::guard::dbToGain (low - level);
            ++belowCount;
        }
        else
            belowCount = 0;

        const float c = target < gainState ? fast : lift;
        gainState = c * gainState + (1.0f - c) * target;
        for (int ch = 0; ch < chans; ++ch)
            block.getChannelPointer ((size_t) ch)[i] *= gainState;
    }
    if (power < 1.0e-30)
        power = 0.0;
    gain.store (gainState, std::memory_order_relaxed);
}
