/*
 * Splits each channel into three parts, lowers the middle one by a gain taken from its own peak
 * level, and adds the parts up again. Settings arrive as atomics through setDecision; takeParams
 * turns them into targets, and process moves the running values toward those while it filters.
 * prepare must come first, since process returns early until it has set the channel count; it ends
 * in reset, which puts the running values on their targets.
 */
#include "dsp/DeEsserEngine.h"

#include <algorithm>
#include <cmath>

namespace
{
    constexpr int glideStepSamples = 32;

    /** y moves toward t by c; snaps once the difference is below `snap`. */
    inline float glide (float y, float t, float c, float snap) noexcept
    {
        y += (t - y) * c;
        // The snap makes y equal t exactly, so the frequency test in process turns false and a
        // switched-off mix reaches a true 0.
        return std::abs (t - y) < snap ? t : y;
    }
}

DeEsserEngine::DeEsserEngine()
{
    split1.setType (juce::dsp::LinkwitzRileyFilterType::lowpass);
    split2.setType (juce::dsp::LinkwitzRileyFilterType::lowpass);
    // The type decides what the one-output processSample returns, the call process uses for the
    // low part.
    lowAllpass.setType (juce::dsp::LinkwitzRileyFilterType::allpass);
}

// At 48 kHz, 7000 Hz gives 7000 and 10850. At 44.1 kHz, 20000 Hz gives 19845 and 21168: both caps
// apply, and f2 stays above f1 and below half the rate.
std::pair<float, float> DeEsserEngine::crossovers (float freqHz, double rate) noexcept
{
    const float f = std::isfinite (freqHz) ? freqHz : 7000.0f;
    const float f1 = std::clamp (f, 1000.0f, (float) (0.45 * rate));
    const float f2 = std::min (1.55f * f1, (float) (0.48 * rate));
    return { f1, f2 };
}

float DeEsserEngine::reductionDb (float levelDb, float threshold, float ratioN, float range) noexcept
{
    // Written as a negation so that a NaN level or threshold also gives no reduction.
    if (! (levelDb > threshold))
        return 0.0f;
    // With threshold -22, ratio 4 and range 6, a level of -18 dB gives 4 · 0.75 = 3 dB; -10 dB
    // would give 9 and is held to 6.
    return std::min ((levelDb - threshold) * (1.0f - 1.0f / std::max (ratioN, 1.0f)), std::max (range, 0.0f));
}

void DeEsserEngine::setDecision (const tandel::rules::DeEssDecision& d) noexcept
{
    const double range = std::max (d.rangeDb, 0.0);
    enabled.store (d.active && range > 0.05);
    frequencyHz.store ((float) d.frequencyHz);
    thresholdDb.store ((float) d.thresholdDb);
    ratio.store ((float) std::max (d.ratio, 1.0));
    rangeDb.store ((float) range);
    // Raised last: a block that sees the flag also sees the values stored before it.
    paramsChanged.store (true);
}

void DeEsserEngine::setCrossovers (float f1, float f2) noexcept
{
    split1.setCutoffFrequency (f1);
    split2.setCutoffFrequency (f2);
    lowAllpass.setCutoffFrequency (f2);
}

// A non-finite threshold, ratio or range keeps the previous target, so a NaN never enters a glide,
// where it would stick.
void DeEsserEngine::takeParams (bool snap) noexcept
{
    const auto [f1, f2] = crossovers (frequencyHz.load(), sampleRate);
    f1Target = f1;
    f2Target = f2;
    const float t = thresholdDb.load(), r = ratio.load(), g = rangeDb.load();
    thresholdTarget = std::isfinite (t) ? t : thresholdTarget;
    ratioTarget = std::isfinite (r) ? std::max (r, 1.0f) : ratioTarget;
    rangeTarget = std::isfinite (g) ? std::max (g, 0.0f) : rangeTarget;
    if (snap)
    {
        f1Now = f1Target;
        f2Now = f2Target;
        thresholdNow = thresholdTarget;
        ratioNow = ratioTarget;
        rangeNow = rangeTarget;
        setCrossovers (f1Now, f2Now);
    }
}

void DeEsserEngine::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate > 0.0 ? spec.sampleRate : 44100.0;
    preparedChannels = (int) std::max<juce::uint32> (spec.numChannels, 1);
    const juce::dsp::ProcessSpec own { sampleRate, std::max<juce::uint32> (spec.maximumBlockSize, 1), (juce::uint32) preparedChannels };
    split1.prepare (own);
    split2.prepare (own);
    lowAllpass.prepare (own);
    lowNow.assign ((size_t) preparedChannels, 0.0f);
    bandNow.assign ((size_t) preparedChannels, 0.0f);
    topNow.assign ((size_t) preparedChannels, 0.0f);
    // Attack and release are the share of the old value kept per sample (attack about 0.979 at 48
    // kHz); the two glide factors below are the share of the distance covered.
    attackCoeff = (float) std::exp (-1.0 / (0.001 * sampleRate));
    releaseCoeff = (float) std::exp (-1.0 / (0.05 * sampleRate));
    glideCoeff = (float) (1.0 - std::exp (-1.0 / (0.01 * sampleRate)));
    freqGlideStep = (float) (1.0 - std::exp (-glideStepSamples / (0.02 * sampleRate)));
    // Lowered before the values are read, so a write landing in between raises it again and is not
    // lost.
    paramsChanged.store (false);
    takeParams (true);
    reset();
}

void DeEsserEngine::reset() noexcept
{
    // At rest at the decision last published: its values are taken at once, without a glide.
    if (paramsChanged.exchange (false))
        takeParams (true);
    split1.reset();
    split2.reset();
    lowAllpass.reset();
    envelope = 0.0f;
    onTarget = enabled.load() ? 1.0f : 0.0f;
    onMix = onTarget;
    f1Now = f1Target;
    f2Now = f2Target;
    thresholdNow = thresholdTarget;
    ratioNow = ratioTarget;
    rangeNow = rangeTarget;
    if (preparedChannels > 0)
        setCrossovers (f1Now, f2Now);
}

void DeEsserEngine::process (juce::dsp::AudioBlock<float>& block) noexcept
{
    if (preparedChannels == 0)
        return;
    if (paramsChanged.exchange (false))
        takeParams (false);
    onTarget = enabled.load() ? 1.0f : 0.0f;

    const int channels = std::min ((int) block.getNumChannels(), preparedChannels);
    const int samples = (int) block.getNumSamples();
    if (channels < 1 || samples < 1)
        return;

    for (int start = 0; start < samples; start += glideStepSamples)
    {
        if (f1Now != f1Target || f2Now != f2Target)
        {
            f1Now = glide (f1Now, f1Target, freqGlideStep, 0.01f);
            f2Now = glide (f2Now, f2Target, freqGlideStep, 0.01f);
            setCrossovers (f1Now, f2Now);
        }
        const int end = std::min (samples, start + glideStepSamples);
        for (int i = start; i < end; ++i)
        {
            float p = 0.0f;
            for (int ch = 0; ch < channels; ++ch)
            {
                float x = block.getSample (ch, i);
                if (! std::isfinite (x))
                    x = 0.0f;
                float low, high, band, top;
                split1.processSample (ch, x, low, high);
                split2.processSample (ch, high, band, top);
                lowNow[(size_t) ch] = lowAllpass.processSample (ch, low);
                bandNow[(size_t) ch] = band;
                topNow[(size_t) ch] = top;
                p = std::max (p, std::abs (band));
            }

            // The envelope runs while the engine is off too, so switching on starts from the
            // current band level.
            envelope = p + (envelope - p) * (p > envelope ? attackCoeff : releaseCoeff);
            thresholdNow = glide (thresholdNow, thresholdTarget, glideCoeff, 1.0e-4f);
            ratioNow = glide (ratioNow, ratioTarget, glideCoeff, 1.0e-5f);
            rangeNow = glide (rangeNow, rangeTarget, glideCoeff, 1.0e-4f);
            onMix = glide (onMix, onTarget, glideCoeff, 1.0e-5f);

            float gain = 1.0f;
            // Fully off skips the logarithm and power, and leaves the band gain at exactly 1.
            if (onMix > 0.0f)
            {
                const float level = envelope > 0.0f ? std::max (20.0f * std::log10 (envelope), -120.0f) : -120.0f;
                const float r = reductionDb (level, thresholdNow, ratioNow, rangeNow);
                const float reduced = r >= 100.0f ? 0.0f : (r > 0.0f ? std::pow (10.0f, -r / 20.0f) : 1.0f);
                // Half way through a toggle, 6 dB of reduction (factor 0.501) gives 1 - 0.5 ·
                // 0.499 = 0.75.
                gain = 1.0f - onMix * (1.0f - reduced);
            }
            // A second pass, because the shared gain is known only once every channel's band has
            // been measured.
            for (int ch = 0; ch < channels; ++ch)
                block.setSample (ch, i, lowNow[(size_t) ch] + bandNow[(size_t) ch] * gain + topNow[(size_t) ch]);
        }
    }
    // Clears tiny leftover filter states once per block, so decaying tails do not run on in slow
    // denormal numbers.
    split1.snapToZero();
    split2.snapToZero();
    lowAllpass.snapToZero();
}
