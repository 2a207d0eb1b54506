/*
 * Lowers a track while only bleed is heard in its high band, and opens it at once when the track's
 * own sound exceeds a threshold. process cuts the block into pieces; processPiece compares the
 * split's high samples with the learned bleed level, builds one gain per sample for all channels
 * and hands the gains to the split to finish. Envelope, hold counter and gain carry over between
 * pieces, so a hold can span several blocks.
 */
#include "dsp/BleedDuckEngine.h"

#include "dsp/DuckEngine.h"
#include "dsp/SampleGuard.h"

#include <algorithm>
#include <cmath>

void BleedDuckEngine::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate > 0.0 ? spec.sampleRate : 48000.0;
    auto s = spec;
    s.sampleRate = sampleRate;
    split.prepare (s, frequencyHz.load (std::memory_order_relaxed));
    // Sized from the split, so the split must be prepared first; processPiece writes one entry per
    // sample of a piece.
    gains.assign ((size_t) split.maxBlock(), 1.0f);
    // These coefficients are the share of the old value kept per sample, so a longer time lies
    // closer to 1: at 48 kHz, 3 ms gives about 0.9931.
    auto coeff = [this] (double seconds) { return (float) std::exp (-1.0 / (seconds * sampleRate)); };
    fallCoeff = coeff (0.003);
    riseCoeff = coeff (0.070);
    envAttack = coeff (0.0005);
    envRelease = coeff (0.040);
    // A quarter of a second, 12000 samples at 48 kHz; each prepare replaces a hold set earlier.
    holdSamples.store ((int) (0.25 * sampleRate), std::memory_order_relaxed);
    prepared = true;
    reset();
}

void BleedDuckEngine::reset()
{
    split.reset();
    split.retune (frequencyHz.load (std::memory_order_relaxed));
    if (enabled.load (std::memory_order_relaxed))
        split.startRunning(); // at rest at a decision that ducks
    gainState = 1.0f;
    envelope = 0.0f;
    holdLeft = 0;
    keyNow.store (0.0f, std::memory_order_relaxed);
    gain.store (1.0f, std::memory_order_relaxed);
}

void BleedDuckEngine::process (juce::dsp::AudioBlock<float>& block, float key, bool heard) noexcept
{
    const juce::ScopedNoDenormals noDenormals;
    if (prepared)
        tandel::guard::forEachPiece (block, split.maxBlock(), [&] (auto& piece) { processPiece (piece, key, heard); });
}

void BleedDuckEngine::processPiece (juce::dsp::AudioBlock<float>& piece, float key, bool heard) noexcept
{
    const bool on = heard && enabled.load (std::memory_order_relaxed);
    const float d = on ? std::clamp (tandel::guard::finiteOr (depth.load (std::memory_order_relaxed), 0.0f), 0.0f, 1.0f) : 0.0f;
    const float k = tandel::guard::finiteOr (key, 0.0f);
    keyNow.store (k, std::memory_order_relaxed);
    // After switching off, processing continues until the gain has risen to 0.999, so the duck is
    // released by the 70 ms glide and not by a jump.
    if (! split.begin (on || gainState < 0.999f))
    {
        gainState = 1.0f;
        gain.store (1.0f, std::memory_order_relaxed);
        return;
    }

    const int chans = std::min ((int) piece.getNumChannels(), split.channels());
    const int n = (int) piece.getNumSamples();
    for (int c = 0; c < chans; ++c)
        tandel::guard::silenceNonFinite (piece.getChannelPointer ((size_t) c), n);

    split.retune (frequencyHz.load (std::memory_order_relaxed));
    split.split (piece, chans, n);

    const float ref = std::max (tandel::guard::finiteOr (bleedRef.load (std::memory_order_relaxed), 0.0f), 0.0f);
    const float floorLevel = std::max (tandel::guard::finiteOr (ownFloor.load (std::memory_order_relaxed), 0.0f), 0.0f);
    const bool learned = ref > 1.0e-7f;
    // The own sound must exceed the bleed by 1.6 times and also the floor: a reference of 0.05
    // gives 0.08, but a floor of 0.1 raises that to 0.1.
    const float threshold = std::max (1.6f * ref, floorLevel);
    const int hold = std::max (holdSamples.load (std::memory_order_relaxed), 0);
    // Duck depth follows the bleeding source's level, as the kick duck does.
    const float floorGain = on && learned ? DuckEngine::targetGain (d, k) : 1.0f;

    for (int i = 0; i < n; ++i)
    {
        float p = 0.0f;
        for (int c = 0; c < chans; ++c)
            p = std::max (p, std::abs (split.highSample (c, i)));
        envelope = p > envelope ? envAttack * envelope + (1.0f - envAttack) * p
                                : envRelease * envelope + (1.0f - envRelease) * p;

        float target = 1.0f;
        // The raw peak catches a hit on its first sample, before the envelope has risen; the
        // envelope bridges the zero crossings after it.
        if (learned && std::max (p, envelope) > threshold)
        {
            holdLeft = hold;
            gainState = 1.0f; // the track's own hit opens at once
        }
        else if (holdLeft > 0)
            --holdLeft;
        else
            target = floorGain;

        if (target != gainState)
        {
            // Falling takes 3 ms, rising 70 ms. From 1 towards 0.5 at 48 kHz, the gain is near
            // 0.68 after 144 samples.
            const float c = gainState > target ? fallCoeff : riseCoeff;
            gainState = c * gainState + (1.0f - c) * target;
        }
        gains[(size_t) i] = gainState;
    }
    split.finish (piece, chans, n, gains.data(), false);
    gain.store (gainState, std::memory_order_relaxed);
}
