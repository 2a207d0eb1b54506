/*
 * Splits left and right into mid and side, reshapes the side sample by sample, and writes the
 * rebuilt pair back in place. Settings arrive through atomics; process calls follow once per block
 * to pick up a changed crossover or shelf, then moves its mixes and width toward their targets
 * inside the sample loop. prepare must come first, since it sizes the delay and derives the rates,
 * and process returns at once without it. The idle flag links the early return to the next start,
 * when stale memories are cleared.
 */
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
    // One channel is enough because only the side signal is filtered.
    monoFilter.prepare ({ sampleRate, std::max<juce::uint32> (spec.maximumBlockSize, 1), 1 });
    monoFilter.setType (juce::dsp::LinkwitzRileyFilterType::highpass);
    // At 44100 Hz this is 793.8, rounded to 794; the minimum of 1 keeps delayPos a valid index.
    delaySamples = std::max (1, (int) std::lround (0.018 * sampleRate));
    midDelay.assign ((size_t) delaySamples, 0.0f);
    fadeStep = (float) (1.0 / (0.01 * sampleRate));
    widthCoeff = (float) (1.0 - std::exp (-1.0 / (0.01 * sampleRate)));
    shelfGlide.setTime (sampleRate, 0.015);
    prepared = true;
    // Zero lies outside 40..200, so follow() in reset() sees a change and designs the crossover
    // for the new rate.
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
        shelfGlide.snapTo (shelfGlide.targetHz, shelfGlide.targetDb); // at rest: no glide
        designShelf();
    }
}

void MidSideEngine::takeShelf() noexcept
{
    // The counter is read before the values: an update landing in between leaves it behind, so the
    // next block takes the shelf again.
    takenSideGeneration = sideGeneration.load (std::memory_order_acquire);
    shelfGlide.aim (std::clamp (tandel::guard::finiteOr (sideShelfHz.load (std::memory_order_relaxed), 10000.0f),
                                20.0f, (float) (0.45 * sampleRate)),
                    std::clamp (tandel::guard::finiteOr (sideShelfDb.load (std::memory_order_relaxed), 0.0f), -100.0f, 48.0f));
}

void MidSideEngine::designShelf() noexcept
{
    const double g = std::max ((double) tandel::guard::dbToGain (shelfGlide.nowDb), 1.0e-5);
    sideFilter.setFromArray (juce::dsp::IIR::ArrayCoefficients<double>::makeHighShelf (sampleRate, (double) shelfGlide.nowHz, 0.7071, g));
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
    // Targets and current mixes must both be at rest, so a stage just switched off fades out
    // before processing stops.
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
    // Done before the filters, whose feedback would otherwise keep a NaN in their memories.
    tandel::guard::silenceNonFinite (L, n);
    tandel::guard::silenceNonFinite (R, n);

    for (int i = 0; i < n; ++i)
    {
        const float m = 0.5f * (L[i] + R[i]);
        float s = 0.5f * (L[i] - R[i]);

        monoMix = monoMix < monoT ? std::min (monoMix + fadeStep, monoT) : std::max (monoMix - fadeStep, monoT);
        const float hp = monoFilter.processSample (0, s);
        s += monoMix * (hp - s);

        // Counting across blocks keeps the redesign points independent of how the audio is cut
        // into blocks.
        if (shelfGlide.stepDue (samplesDone + i))
        {
            shelfGlide.step();
            designShelf();
        }
        shelfMix = shelfMix < shelfT ? std::min (shelfMix + fadeStep, shelfT) : std::max (shelfMix - fadeStep, shelfT);
        const float sh = (float) sideFilter.run ((double) s);
        s += shelfMix * (sh - s);

        widthNow += (widthT - widthNow) * widthCoeff;
        // The one-pole only creeps toward its target; snapping ends the glide exactly.
        if (std::abs (widthNow - widthT) < 1.0e-6f)
            widthNow = widthT;
        // Reading the slot before overwriting it gives a delay of exactly delaySamples.
        const float d = midDelay[(size_t) delayPos];
        midDelay[(size_t) delayPos] = m;
        if (++delayPos >= delaySamples)
            delayPos = 0;
        // At width 1.5 this is 1.5 s + 0.3 d; at 0 both outputs equal m. The added mid cancels in
        // L + R, which stays 2 m.
        s = s * widthNow + std::max (widthNow - 1.0f, 0.0f) * 0.6f * d;

        L[i] = m + s;
        R[i] = m - s;
    }
    samplesDone += n;
    monoFilter.snapToZero();
    sideFilter.flushTiny();
}
