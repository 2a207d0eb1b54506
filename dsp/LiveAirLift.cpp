#include "dsp/LiveAirLift.h"

#include "dsp/SampleGuard.h"

#include <algorithm>
#include <cmath>

void LiveAirLift::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate > 0.0 ? spec.sampleRate : 48000.0;
    channels = std::clamp ((int) spec.numChannels, 1, maxChannels);
    rampLength = (int) std::floor (0.3 * sampleRate);
    reset();
}

void LiveAirLift::reset() noexcept
{
    for (auto& s : shelf)
        s.clear();
    currentDb = rampTargetDb = 0.0f;
    rampLeft = 0;
    samplesDone = 0;
    updateCoeffs (0.0f);
    currentNow.store (0.0f, std::memory_order_relaxed);
}

void LiveAirLift::updateCoeffs (float db) noexcept
{
    appliedDb = db;
    const double g = db > -100.0f ? std::pow (10.0, db / 20.0) : 0.0;
    const auto c = juce::dsp::IIR::ArrayCoefficients<double>::makeHighShelf (sampleRate, 4000.0, 0.5, std::max (g, 1.0e-5));
    for (auto& s : shelf)
        s.setFromArray (c);
}

void LiveAirLift::process (juce::dsp::AudioBlock<float>& block) noexcept
{
    const int n = (int) block.getNumSamples();
    const int chans = std::min ((int) block.getNumChannels(), channels);
    const float t = enabled.load (std::memory_order_relaxed)
                        ? std::clamp (tandel::guard::finiteOr (targetDb.load (std::memory_order_relaxed), 0.0f), -24.0f, 24.0f)
                        : 0.0f;
    if (std::abs (t - rampTargetDb) > std::abs (rampTargetDb) * 1.2e-7f)
    {
        if (rampLength <= 0)
            currentDb = rampTargetDb = t;
        else
        {
            rampTargetDb = t;
            rampLeft = rampLength;
            rampStartDb = currentDb;
            rampStep = (t - currentDb) / (float) rampLength;
        }
    }
    if (n == 0 || chans == 0)
        return;
    for (int c = 0; c < chans; ++c)
        tandel::guard::silenceNonFinite (block.getChannelPointer ((size_t) c), n);

    for (int start = 0; start < n;)
    {
        const int len = std::min (n - start, 32 - (int) (samplesDone % 32));
        if (samplesDone % 32 == 0 && currentDb != appliedDb)
            updateCoeffs (currentDb);
        if (! (currentDb < 0.02f && appliedDb < 0.05f && rampLeft == 0))
            for (int c = 0; c < chans; ++c)
            {
                float* x = block.getChannelPointer ((size_t) c) + start;
                auto& s = shelf[(size_t) c];
                for (int i = 0; i < len; ++i)
                    x[i] = (float) s.run ((double) x[i]);
            }
        // The ramp moves sample by sample; the shelf follows it on the 32-sample grid.
        if (rampLeft > 0)
        {
            const int step = std::min (len, rampLeft);
            rampLeft -= step;
            // From the ramp's position, so that how the blocks cut it makes no difference.
            currentDb = rampLeft == 0 ? rampTargetDb : rampStartDb + rampStep * (float) (rampLength - rampLeft);
        }
        start += len;
        samplesDone += len;
    }
    for (int c = 0; c < chans; ++c)
        shelf[(size_t) c].flushTiny();
    currentNow.store (currentDb, std::memory_order_relaxed);
}
