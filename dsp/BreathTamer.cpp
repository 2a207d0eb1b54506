/*
 * Both channels are scaled by one shared gain, so the stereo image stays put. Each sample first
 * updates the peak and the crossing rate, which choose a target of 1 or the reduced gain, and the
 * gain then glides toward it. All of this state carries over between blocks, so a breath may span
 * several. The smoothing coefficients depend on the sample rate, so prepare has to run before
 * process.
 */
#include "dsp/BreathTamer.h"

#include "dsp/SampleGuard.h"

#include <algorithm>
#include <cmath>

void BreathTamer::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate > 0.0 ? spec.sampleRate : 48000.0;
    // One time constant: at 48 kHz, 8 ms is 384 samples, giving about 0.9974 per sample.
    peakDecay = (float) std::exp (-1.0 / (0.008 * sampleRate));
    downCoeff = (float) std::exp (-1.0 / (0.006 * sampleRate));
    upCoeff = (float) std::exp (-1.0 / (0.04 * sampleRate));
    zcrCoeff = (float) std::exp (-1.0 / (0.01 * sampleRate));
    reset();
}

void BreathTamer::reset() noexcept
{
    peak = 0.0f;
    gain = 1.0f;
    zcr = 0.0f;
    lastSign = 1;
    inBreath = false;
    gainNow.store (1.0f, std::memory_order_relaxed);
}

void BreathTamer::process (juce::AudioBuffer<float>& buffer) noexcept
{
    juce::dsp::AudioBlock<float> block (buffer);
    process (block);
}

void BreathTamer::process (juce::dsp::AudioBlock<float>& block) noexcept
{
    const int n = (int) block.getNumSamples();
    const int chans = std::min ((int) block.getNumChannels(), 2);
    if (n == 0 || chans == 0)
        return;

    const float reduction = tandel::guard::finiteOr (reductionDb.load (std::memory_order_relaxed), 0.0f);
    const float voice = tandel::guard::finiteOr (voiceDb.load (std::memory_order_relaxed), -120.0f);
    const float floorLevel = tandel::guard::finiteOr (floorDb.load (std::memory_order_relaxed), -120.0f);
    const float sens = std::clamp (tandel::guard::finiteOr (sensitivity.load (std::memory_order_relaxed), 0.5f), 0.0f, 1.0f);
    // With voice at -20 dB and sensitivity 0.5 this is min(-25, -30) = -30 dB.
    const float ceiling = std::min (voice - 5.0f, voice - 14.0f + 8.0f * sens);
    // The fallback values above (0, -120 and -120) each fail a test here, so they disarm the
    // tamer.
    const bool armed = enabled.load (std::memory_order_relaxed) && reduction >= 0.5f && voice >= -110.0f
                       && floorLevel >= -119.0f && floorLevel + 2.0f < ceiling;
    if (! armed && gain >= 0.9999f)
    {
        gain = 1.0f;
        inBreath = false;
        gainNow.store (1.0f, std::memory_order_relaxed);
        return;
    }
    const float r = reduction >= 100.0f ? 0.0f : std::pow (10.0f, -reduction / 20.0f);

    float* x0 = block.getChannelPointer (0);
    float* x1 = chans > 1 ? block.getChannelPointer (1) : nullptr;
    // Must precede the loop: an infinite sample would keep the decaying peak infinite.
    tandel::guard::silenceNonFinite (x0, n);
    if (x1 != nullptr)
        tandel::guard::silenceNonFinite (x1, n);

    int breaths = 0;
    for (int i = 0; i < n; ++i)
    {
        const float a0 = std::abs (x0[i]);
        const float a1 = x1 != nullptr ? std::abs (x1[i]) : 0.0f;
        peak = std::max ({ peak * peakDecay, a0, a1 });

        const int sign = x0[i] >= 0.0f ? 1 : -1;
        // Averages 1 per sign change and 0 otherwise, on channel 0 only; at 48 kHz, 0.11 means
        // 5280 crossings a second, as from a 2640 Hz tone.
        zcr = sign != lastSign ? zcr * zcrCoeff + (1.0f - zcrCoeff) : zcr * zcrCoeff;
        lastSign = sign;

        float target = 1.0f;
        if (armed)
        {
            const float level = peak > 0.0f ? std::max (20.0f * std::log10 (peak), -120.0f) : -120.0f;
            if (floorLevel + 2.0f < level && level < ceiling && zcr > 0.11f)
            {
                target = r;
                // Counts only the entry into a breath, even when it runs on into later blocks.
                if (! inBreath)
                {
                    inBreath = true;
                    ++breaths;
                }
            }
            else
                inBreath = false;
        }
        else
            inBreath = false;

        const float c = gain > target ? downCoeff : upCoeff;
        gain = c * gain + (1.0f - c) * target;
        x0[i] *= gain;
        if (x1 != nullptr)
            x1[i] *= gain;
    }
    // Stops the decay through silence from reaching denormal values.
    if (peak < 1.0e-20f)
        peak = 0.0f;
    if (breaths > 0)
        breathCount.fetch_add (breaths, std::memory_order_relaxed);
    gainNow.store (gain, std::memory_order_relaxed);
}
