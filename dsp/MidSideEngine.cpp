#include "dsp/MidSideEngine.h"

#include "dsp/SampleGuard.h"

#include <algorithm>
#include <cmath>

void MidSideEngine::setMonoBelow (bool on, float hz) noexcept
{
    monoHz.store (std::clamp (tandel::guard::finiteOr (hz, 100.0f), 40.0f, 200.0f), std::memory_order_relaxed);
    monoBelow.store (on, std::memory_order_relaxed);
}

void MidSideEngine::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate > 0.0 ? spec.sampleRate : 44100.0;
    monoFilter.prepare ({ sampleRate, std::max<juce::uint32> (spec.maximumBlockSize, 1), 1 });
    monoFilter.setType (juce::dsp::LinkwitzRileyFilterType::highpass);
    delaySamples = std::max (1, (int) std::lround (0.018 * sampleRate));
    midDelay.assign ((size_t) delaySamples, 0.0f);
    fadeStep = (float) (1.0 / (0.01 * sampleRate));
    widthCoeff = (float) (1.0 - std::exp (-1.0 / (0.01 * sampleRate)));
    glideCoeff = (float) (1.0 - std::exp (-32.0 / (0.015 * sampleRate)));
    prepared = true;
    builtMonoHz = 0.0f;
    reset();
}

void MidSideEngine::reset() noexcept
{
    monoFilter.reset();
    sideFilter.clear();
    std::fill (midDelay.begin(), midDelay.end(), 0.0f);
    delayPos = 0;
    monoMix = shelfMix = 0.0f;
    widthNow = 1.0f;
    idle = true;
    samplesDone = 0;
    if (prepared)
    {
        follow();
        shelfNowHz = shelfTargetHz; // at rest: no glide
        shelfNowDb = shelfTargetDb;
        shelfGliding = false;
        designShelf();
    }
}

void MidSideEngine::takeShelf() noexcept
{
    takenSideGeneration = sideGeneration.load (std::memory_order_acquire);
    shelfTargetHz = std::clamp (tandel::guard::finiteOr (sideShelfHz.load (std::memory_order_relaxed), 10000.0f),
                                20.0f, (float) (0.45 * sampleRate));
    shelfTargetDb = std::clamp (tandel::guard::finiteOr (sideShelfDb.load (std::memory_order_relaxed), 0.0f), -100.0f, 48.0f);
    shelfGliding = shelfTargetHz != shelfNowHz || shelfTargetDb != shelfNowDb;
}

void MidSideEngine::designShelf() noexcept
{
    const double g = std::max ((double) tandel::guard::dbToGain (shelfNowDb), 1.0e-5);
    sideFilter.setFromArray (juce::dsp::IIR::ArrayCoefficients<double>::makeHighShelf (sampleRate, (double) shelfNowHz, 0.7071, g));
}

void MidSideEngine::glideShelf() noexcept
{
    shelfNowHz *= std::pow (shelfTargetHz / shelfNowHz, glideCoeff);
    shelfNowDb += (shelfTargetDb - shelfNowDb) * glideCoeff;
    if (std::abs (shelfNowHz / shelfTargetHz - 1.0f) < 1.0e-4f && std::abs (shelfNowDb - shelfTargetDb) < 1.0e-3f)
    {
        shelfNowHz = shelfTargetHz;
        shelfNowDb = shelfTargetDb;
        shelfGliding = false;
    }
    designShelf();
}

void MidSideEngine::follow() noexcept
{
    const float hz = monoHz.load (std::memory_order_relaxed);
    if (hz != builtMonoHz)
    {
        builtMonoHz = hz;
        monoFilter.setCutoffFrequency (hz);
    }
    if (sideGeneration.load (std::memory_order_acquire) != takenSideGeneration)
        takeShelf();
}

void MidSideEngine::process (juce::dsp::AudioBlock<float>& block) noexcept
{
    const juce::ScopedNoDenormals noDenormals;
    if (! prepared || block.getNumChannels() < 2 || block.getNumSamples() == 0)
        return;
    follow();

    const float monoT = monoBelow.load (std::memory_order_relaxed) ? 1.0f : 0.0f;
    const float shelfT = sideShelfOn.load (std::memory_order_relaxed) ? 1.0f : 0.0f;
    const float widthT = widthOn.load (std::memory_order_relaxed)
                             ? std::clamp (tandel::guard::finiteOr (width.load (std::memory_order_relaxed), 1.0f), 0.0f, 4.0f)
                             : 1.0f;
    const bool settledOff = monoT == 0.0f && shelfT == 0.0f && monoMix == 0.0f && shelfMix == 0.0f
                            && std::abs (widthNow - 1.0f) < 1.0e-6f && widthT == 1.0f;
    if (settledOff)
    {
        if (! idle)
        {
            widthNow = 1.0f;
            idle = true;
        }
        return;
    }
    if (idle)
    {
        // Starting after an idle stretch: filters and the delay hold stale audio.
        monoFilter.reset();
        sideFilter.clear();
        std::fill (midDelay.begin(), midDelay.end(), 0.0f);
        idle = false;
    }

    const int n = (int) block.getNumSamples();
    float* L = block.getChannelPointer (0);
    float* R = block.getChannelPointer (1);
    tandel::guard::silenceNonFinite (L, n);
    tandel::guard::silenceNonFinite (R, n);

    for (int i = 0; i < n; ++i)
    {
        const float m = 0.5f * (L[i] + R[i]);
        float s = 0.5f * (L[i] - R[i]);

        monoMix = monoMix < monoT ? std::min (monoMix + fadeStep, monoT) : std::max (monoMix - fadeStep, monoT);
        const float hp = monoFilter.processSample (0, s);
        s += monoMix * (hp - s);

        if (shelfGliding && (samplesDone + i) % 32 == 0)
            glideShelf();
        shelfMix = shelfMix < shelfT ? std::min (shelfMix + fadeStep, shelfT) : std::max (shelfMix - fadeStep, shelfT);
        const float sh = (float) sideFilter.run ((double) s);
        s += shelfMix * (sh - s);

        widthNow += (widthT - widthNow) * widthCoeff;
        if (std::abs (widthNow - widthT) < 1.0e-6f)
            widthNow = widthT;
        const float d = midDelay[(size_t) delayPos];
        midDelay[(size_t) delayPos] = m;
        if (++delayPos >= delaySamples)
            delayPos = 0;
        s = s * widthNow + std::max (widthNow - 1.0f, 0.0f) * 0.6f * d;

        L[i] = m + s;
        R[i] = m - s;
    }
    samplesDone += n;
    monoFilter.snapToZero();
    sideFilter.flushTiny();
}
