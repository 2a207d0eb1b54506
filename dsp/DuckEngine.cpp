#include "dsp/DuckEngine.h"

#include "dsp/SampleGuard.h"

#include <algorithm>
#include <cmath>

void DuckEngine::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate > 0.0 ? spec.sampleRate : 44100.0;
    split.prepare (spec, frequencyHz.load (std::memory_order_relaxed));
    gains.assign ((size_t) split.maxBlock(), 1.0f);
    // Two one-poles in a row: the target through 0.5 ms, then the gain through 4.5 ms on the
    // attack, which together reach 63 % of a step in 5 ms as one 5 ms pole did.
    targetCoeff = (float) std::exp (-1.0 / (0.0005 * sampleRate));
    attackCoeff = (float) std::exp (-1.0 / (0.0045 * sampleRate));
    prepared = true;
    reset();
}

void DuckEngine::reset()
{
    split.reset();
    split.retune (frequencyHz.load (std::memory_order_relaxed));
    if (enabled.load (std::memory_order_relaxed) && depth.load (std::memory_order_relaxed) > 0.001f)
        split.startRunning(); // at rest at a decision that ducks
    gain = smoothedTarget = 1.0f;
    gainNow.store (1.0f, std::memory_order_relaxed);
}

float DuckEngine::targetGain (float depthValue, float key) noexcept
{
    const float d = std::clamp (tandel::guard::finiteOr (depthValue, 0.0f), 0.0f, 1.0f);
    const float k = std::clamp ((tandel::guard::finiteOr (key, 0.0f) - 0.02f) / 0.35f, 0.0f, 1.0f);
    return 1.0f - d * k;
}

void DuckEngine::process (juce::dsp::AudioBlock<float>& block, float key, bool heard) noexcept
{
    const juce::ScopedNoDenormals noDenormals;
    if (prepared)
        tandel::guard::forEachPiece (block, split.maxBlock(), [&] (auto& piece) { processPiece (piece, key, heard); });
}

void DuckEngine::processPiece (juce::dsp::AudioBlock<float>& piece, float key, bool heard) noexcept
{
    const bool on = heard && enabled.load (std::memory_order_relaxed);
    const float d = on ? depth.load (std::memory_order_relaxed) : 0.0f;
    const bool idle = ! on || (d <= 0.001f && gain >= 0.999f);
    if (! split.begin (! idle))
    {
        gain = smoothedTarget = 1.0f;
        gainNow.store (1.0f, std::memory_order_relaxed);
        return;
    }

    const int chans = std::min ((int) piece.getNumChannels(), split.channels());
    const int n = (int) piece.getNumSamples();
    for (int c = 0; c < chans; ++c)
        tandel::guard::silenceNonFinite (piece.getChannelPointer ((size_t) c), n);

    split.retune (frequencyHz.load (std::memory_order_relaxed));
    split.split (piece, chans, n);

    const float g = targetGain (d, key);
    const float release = std::clamp (tandel::guard::finiteOr (releaseCoeff.load (std::memory_order_relaxed), 0.999f), 0.0f, 0.9999999f);
    // The target (which steps when the key or the depth does) is smoothed before the gain
    // follows it: a gain that set off at once toward a new target changed its slope in one
    // sample, and that corner, on the low band's full level, was heard above 14 kHz when a
    // duck started or stopped (-84 dBFS on a -6 dBFS bass at the default release).
    for (int i = 0; i < n; ++i)
    {
        smoothedTarget = targetCoeff * smoothedTarget + (1.0f - targetCoeff) * g;
        const float c = smoothedTarget < gain ? attackCoeff : release;
        gain = c * gain + (1.0f - c) * smoothedTarget;
        gains[(size_t) i] = gain;
    }
    split.finish (piece, chans, n, gains.data(), false);
    gainNow.store (gain, std::memory_order_relaxed);
}
