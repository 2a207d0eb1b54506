#include "dsp/DynHighDuckEngine.h"

#include "dsp/SampleGuard.h"

#include <algorithm>
#include <cmath>

void DynHighDuckEngine::setTimes (double attackMs, double releaseMs) noexcept
{
    const double a = std::max (std::isfinite (attackMs) ? attackMs / 1000.0 : 0.005, 0.0005);
    const double r = std::max (std::isfinite (releaseMs) ? releaseMs / 1000.0 : 0.12, 0.0005);
    const double fs = sampleRate.load (std::memory_order_relaxed);
    attackSec.store (a, std::memory_order_relaxed);
    releaseSec.store (r, std::memory_order_relaxed);
    attackCoeff.store ((float) std::exp (-1.0 / (fs * a)), std::memory_order_relaxed);
    releaseCoeff.store ((float) std::exp (-1.0 / (fs * r)), std::memory_order_relaxed);
}

void DynHighDuckEngine::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate.store (spec.sampleRate > 0.0 ? spec.sampleRate : 44100.0, std::memory_order_relaxed);
    auto s = spec;
    s.sampleRate = sampleRate.load();
    s.numChannels = std::clamp<juce::uint32> (spec.numChannels, 1, 2);
    split.prepare (s, crossoverHz.load (std::memory_order_relaxed));
    gains.assign ((size_t) split.maxBlock(), 1.0f);
    setTimes (attackSec.load() * 1000.0, releaseSec.load() * 1000.0);
    prepared = true;
    reset();
}

void DynHighDuckEngine::reset()
{
    split.reset();
    split.retune (crossoverHz.load (std::memory_order_relaxed));
    if (enabled.load (std::memory_order_relaxed) && engaged.load (std::memory_order_relaxed))
        split.startRunning(); // at rest while on: no fade-in
    power = 1.0e-6;
    gainState = 1.0f;
    gainNow.store (1.0f, std::memory_order_relaxed);
}

void DynHighDuckEngine::process (juce::dsp::AudioBlock<float>& block) noexcept
{
    const juce::ScopedNoDenormals noDenormals;
    if (prepared)
        tandel::guard::forEachPiece (block, split.maxBlock(), [this] (auto& piece) { processPiece (piece); });
}

void DynHighDuckEngine::processPiece (juce::dsp::AudioBlock<float>& piece) noexcept
{
    const int chans = std::min ((int) piece.getNumChannels(), split.channels());
    const int n = (int) piece.getNumSamples();
    const bool on = enabled.load (std::memory_order_relaxed) && engaged.load (std::memory_order_relaxed);
    const float threshold = tandel::guard::finiteOr (thresholdDb.load (std::memory_order_relaxed), -28.0f);
    const float attack = std::clamp (tandel::guard::finiteOr (attackCoeff.load (std::memory_order_relaxed), 0.99f), 0.0f, 0.9999999f);
    const float release = std::clamp (tandel::guard::finiteOr (releaseCoeff.load (std::memory_order_relaxed), 0.999f), 0.0f, 0.9999999f);

    for (int c = 0; c < chans; ++c)
        tandel::guard::silenceNonFinite (piece.getChannelPointer ((size_t) c), n);

    bool quiet = ! on;
    if (on && 10.0 * std::log10 (std::max (power, 1.0e-12)) <= threshold)
    {
        float loudest = 0.0f;
        for (int c = 0; c < chans; ++c)
        {
            const auto range = juce::FloatVectorOperations::findMinAndMax (piece.getChannelPointer ((size_t) c), n);
            loudest = std::max ({ loudest, range.getStart() * range.getStart(), range.getEnd() * range.getEnd() });
        }
        quiet = 10.0f * std::log10 (std::max (loudest, 1.0e-12f)) <= threshold - 3.0f;
    }
    if (quiet && on)
        power *= std::pow ((double) release, (double) n);

    // Quiet or switched off, the gain returns to 1 with the release (a jump would click) and the
    // split stays until it is there.
    if (! split.begin (! quiet || gainState < 0.9999f))
    {
        gainState = 1.0f;
        gainNow.store (1.0f, std::memory_order_relaxed);
        return;
    }
    split.retune (crossoverHz.load (std::memory_order_relaxed));
    split.split (piece, chans, n);

    const float slope = 1.0f - 1.0f / std::clamp (tandel::guard::finiteOr (ratio.load (std::memory_order_relaxed), 3.0f), 1.0f, 100.0f);
    const float invChans = 1.0f / (float) chans;
    const double thresholdPower = std::pow (10.0, threshold / 10.0);
    const double exponent = -0.5 * slope; // gain = (P / threshold)^(−(1 − 1/ratio)/2) above it
    float g = gainState;
    for (int i = 0; i < n; ++i)
    {
        if (quiet)
        {
            g = 1.0f - (1.0f - g) * release;
            gains[(size_t) i] = g;
            continue;
        }
        // Squares held at +40 dBFS, as the level detectors hold them: a sample far over full
        // scale would otherwise make the envelope infinite, and an infinite envelope never
        // decays (the band would stay cut for good).
        float h = 0.0f;
        for (int c = 0; c < chans; ++c)
        {
            const float v = split.highSample (c, i);
            h += std::min (v * v, 1.0e4f);
        }
        h *= invChans;
        const double k = h > power ? attack : release;
        power = k * power + (1.0 - k) * h;
        const double p = std::max (power, 1.0e-12);
        g = p > thresholdPower ? (float) std::pow (p / thresholdPower, exponent) : 1.0f;
        gains[(size_t) i] = g;
    }
    split.finish (piece, chans, n, gains.data(), true);
    gainState = g;
    gainNow.store (g, std::memory_order_relaxed);
}
