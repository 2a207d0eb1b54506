#include "dsp/DuckEngine.h"

#include "dsp/SampleGuard.h"

#include <algorithm>
#include <cmath>

void DuckEngine::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate > 0.0 ? spec.sampleRate : 44100.0;
    split.prepare (spec, frequencyHz.load (std::memory_order_relaxed));
    gains.assign ((size_t) split.maxBlock(), 1.0f);
    attackCoeff = (float) std::exp (-1.0 / (0.005 * sampleRate));
    prepared = true;
    reset();
}

void DuckEngine::reset()
{
    split.reset();
    split.retune (frequencyHz.load (std::memory_order_relaxed));
    if (enabled.load (std::memory_order_relaxed) && depth.load (std::memory_order_relaxed) > 0.001f)
        split.startRunning(); // at rest at a decision that ducks
    gain = 1.0f;
    gainNow.store (1.0f, std::memory_order_relaxed);
}

float DuckEngine::targetGain (float depthValue, float key) noexcept
{
    const float d = std::clamp (tandel::guard::finiteOr (depthValue, 0.0f), 0.0f, 1.0f);
    const float k = std::clamp ((tandel::guard::finiteOr (key, 0.0f) - 0.02f) / 0.35f, 0.0f, 1.0f);
    return 1.0f - d * k;
}

void DuckEngine::process (juce::dsp::AudioBlock<float>& block, float key) noexcept
{
    const juce::ScopedNoDenormals noDenormals;
    if (prepared)
        tandel::guard::forEachPiece (block, split.maxBlock(), [&] (auto& piece) { processPiece (piece, key); });
}

void DuckEngine::processPiece (juce::dsp::AudioBlock<float>& piece, float key) noexcept
{
    const bool on = enabled.load (std::memory_order_relaxed);
    const float d = on ? depth.load (std::memory_order_relaxed) : 0.0f;
    const bool idle = ! on || (d <= 0.001f && gain >= 0.999f);
    if (! split.begin (! idle))
    {
        gain = 1.0f;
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
    for (int i = 0; i < n; ++i)
    {
        const float c = g < gain ? attackCoeff : release;
        gain = c * gain + (1.0f - c) * g;
        gains[(size_t) i] = gain;
    }
    split.finish (piece, chans, n, gains.data(), false);
    gainNow.store (gain, std::memory_order_relaxed);
}
