#include "dsp/DoublerEngine.h"

#include "dsp/SampleGuard.h"

#include <algorithm>
#include <cmath>

float DoublerEngine::bloomedAmount (float base, float sectionValue, float bloomFloor, float bloomSpan,
                                    float wetAddPct, float wetCeiling) noexcept
{
    const float x = std::clamp (tandel::guard::finiteOr (sectionValue, 0.0f), 0.0f, 1.0f);
    float a = base + (bloomFloor + bloomSpan * (1.0f - x)) * wetAddPct / 100.0f;
    a = std::min (a, wetCeiling);
    return std::clamp (tandel::guard::finiteOr (a, 0.0f), 0.0f, 1.5f);
}

void DoublerEngine::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate > 0.0 ? spec.sampleRate : 44100.0;
    ringSize = (int) (0.06 * sampleRate) + 8;
    ring.assign ((size_t) ringSize, 0.0f);
    reset();
}

void DoublerEngine::reset()
{
    std::fill (ring.begin(), ring.end(), 0.0f);
    writePos = 0;
    phase[0] = 0.0f;
    phase[1] = 1.7f;
    hpState[0] = hpState[1] = 0.0f;
    mix = 0.0f;
}

void DoublerEngine::process (juce::dsp::AudioBlock<float>& block) noexcept
{
    const int n = (int) block.getNumSamples();
    const int chans = std::min ((int) block.getNumChannels(), 2);
    if (ringSize < 4 || n == 0 || chans == 0)
        return;

    const float a = enabled.load (std::memory_order_relaxed)
                        ? std::clamp (tandel::guard::finiteOr (amount.load (std::memory_order_relaxed), 0.0f), 0.0f, 1.5f)
                        : 0.0f;
    if (a <= 0.0005f && mix <= 0.0005f)
    {
        mix = 0.0f;
        return;
    }

    const float rate = std::clamp (tandel::guard::finiteOr (rateHz.load (std::memory_order_relaxed), 1.5f), 0.0f, 20.0f);
    const float step = (float) (juce::MathConstants<double>::twoPi * rate / sampleRate);
    const float depthS = std::max (tandel::guard::finiteOr (depthSamples.load (std::memory_order_relaxed), 0.0f), 0.0f);
    const float base[2] { tandel::guard::finiteOr (baseDelayLeft.load (std::memory_order_relaxed), 1.0f),
                          tandel::guard::finiteOr (baseDelayRight.load (std::memory_order_relaxed), 1.0f) };
    const float hpf = std::clamp (tandel::guard::finiteOr (hpfCoeff.load (std::memory_order_relaxed), 0.0f), 0.0f, 1.0f);
    const float duck = std::clamp (tandel::guard::finiteOr (dryDuck.load (std::memory_order_relaxed), 0.5f), 0.0f, 1.0f);
    const float maxDelay = (float) (ringSize - 2);
    constexpr float twoPi = juce::MathConstants<float>::twoPi;

    float* left = block.getChannelPointer (0);
    float* right = chans > 1 ? block.getChannelPointer (1) : nullptr;
    for (int c = 0; c < chans; ++c)
        tandel::guard::silenceNonFinite (block.getChannelPointer ((size_t) c), n);

    for (int i = 0; i < n; ++i)
    {
        mix += (a - mix) * 0.0008f;
        const float xl = left[i];
        const float xr = right != nullptr ? right[i] : xl;
        ring[(size_t) writePos] = (xl + xr) * 0.5f;

        float wet[2];
        for (int side = 0; side < 2; ++side)
        {
            const float d = std::clamp (base[side] + depthS * std::sin (phase[side]), 1.0f, maxDelay);
            const int k = (int) d;
            const float t = d - (float) k;
            int i0 = writePos - k;
            if (i0 < 0) i0 += ringSize;
            int i1 = i0 - 1;
            if (i1 < 0) i1 += ringSize;
            const float y = (1.0f - t) * ring[(size_t) i0] + t * ring[(size_t) i1];
            hpState[side] += hpf * (y - hpState[side]);
            wet[side] = y - hpState[side];
            phase[side] += step;
            if (phase[side] > twoPi)
                phase[side] -= twoPi;
        }

        const float dryGain = 1.0f - duck * mix;
        if (right != nullptr)
        {
            left[i] = xl * dryGain + wet[0] * mix;
            right[i] = xr * dryGain + wet[1] * mix;
        }
        else
            left[i] = xl * dryGain + 0.5f * (wet[0] + wet[1]) * mix;

        if (++writePos >= ringSize)
            writePos = 0;
    }
    if (std::abs (hpState[0]) < 1.0e-15f) hpState[0] = 0.0f;
    if (std::abs (hpState[1]) < 1.0e-15f) hpState[1] = 0.0f;
}
