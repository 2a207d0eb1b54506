#include "dsp/SafetyLimiter.h"


#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
    constexpr float kAim = 0.98288f;        // 0.15 dB under the ceiling: the reader's largest under-read and the gain's motion
    constexpr float kClipKnee = 0.85f;
    constexpr double kHoldSeconds = 0.025;  // past a peak, over the period of a 40 Hz note
    constexpr float kLargest = 1.0e6f;      // +120 dBFS: larger samples are held here
}

float SafetyLimiter::ceilingInUse() const noexcept
{
    const float c = ceiling.load (std::memory_order_relaxed);
    return std::isnan (c) ? 0.70794578f : std::clamp (c, 0.001f, 1.0f);
}

float SafetyLimiter::softClip (float x, float knee, float c) noexcept
{
    const float a = std::abs (x);
    if (a <= knee)
        return x;
    const float span = c - knee;
    const float y = std::min (knee + span * std::tanh ((a - knee) / span), c);
    return x < 0.0f ? -y : y;
}

void SafetyLimiter::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate > 0.0 ? spec.sampleRate : 44100.0;
    // The look-ahead holds the detector's own delay, the spread of an interval's gain over the
    // samples that shape it, and the attack.
    constexpr int late = TruePeakDetector::latencySamples(), spread = TruePeakDetector::taps / 2;
    ringLength = std::max ((int) (0.004 * sampleRate), late + spread + 7);
    const int attack = ringLength - late - spread + 1;
    limiter.prepare (attack, attack + 2 * spread + (int) (kHoldSeconds * sampleRate), (float) std::exp (-1.0 / (0.08 * sampleRate)));
    detector.prepare (chunk);
    for (auto& r : ring)
        r.assign ((size_t) ringLength, 0.0f);
    ceilingRing.assign ((size_t) ringLength, 1.0f);
    reset();
}

void SafetyLimiter::reset() noexcept
{
    for (auto& r : ring)
        std::fill (r.begin(), r.end(), 0.0f);
    ringPos = 0;
    gain = 1.0f;
    limiter.restart (1.0f);
    detector.reset();
    ceilingNow = ceilingAim = ceilingInUse();
    std::fill (ceilingRing.begin(), ceilingRing.end(), ceilingNow);
    kneeNow = kneeAim = clipOnly.load (std::memory_order_relaxed) ? kClipKnee : 1.0f;
    gainNow.store (1.0f, std::memory_order_relaxed);
}

void SafetyLimiter::process (juce::AudioBuffer<float>& buffer) noexcept
{
    juce::dsp::AudioBlock<float> block (buffer);
    process (block);
}

void SafetyLimiter::process (juce::dsp::AudioBlock<float>& block) noexcept
{
    const int n = (int) block.getNumSamples();
    const int chans = std::min ((int) block.getNumChannels(), 2);
    if (ring[0].empty() || n == 0 || chans == 0)
        return;

    float* x[2] { block.getChannelPointer (0), chans > 1 ? block.getChannelPointer (1) : nullptr };
    // Non-finite samples read as silence; samples beyond +120 dBFS are held there: the
    // reduction such a sample needs (under 1e-12) is lost in the gain's running sums, and the
    // clamp behind the gain then squared the wave off (a 1 kHz burst at 1e18 left 0.9 dB
    // over the ceiling between the samples, one at 1e36 3 dB).
    for (int c = 0; c < chans; ++c)
        for (int i = 0; i < n; ++i)
            x[c][i] = std::isfinite (x[c][i]) ? std::clamp (x[c][i], -kLargest, kLargest) : 0.0f;

    const float c = ceilingInUse();
    const bool clip = clipOnly.load (std::memory_order_relaxed);
    const float kneeTarget = clip ? kClipKnee : 1.0f;
    // Straight-line glides over the look-ahead toward a new ceiling and knee.
    if (c != ceilingAim)
    {
        ceilingAim = c;
        ceilingStep = std::abs (c - ceilingNow) / (float) ringLength;
    }
    if (kneeTarget != kneeAim)
    {
        kneeAim = kneeTarget;
        kneeStep = std::abs (kneeTarget - kneeNow) / (float) ringLength;
    }
    auto toward = [] (float now, float target, float step) {
        return now < target ? std::min (now + step, target) : std::max (now - step, target);
    };
    // The glides, the gain and the ring position in locals for the block: the limiter's call
    // and the samples' stores would otherwise send them through memory every sample.
    float ceilingHere = ceilingNow, kneeHere = kneeNow, gainHere = gain;
    const float ceilingStepHere = ceilingStep, kneeStepHere = kneeStep;
    int position = ringPos;
    const int length = ringLength;
    float* const tops = ceilingRing.data();
    float* const delayLines[2] = { ring[0].data(), chans > 1 ? ring[1].data() : nullptr };
    // Sample i in, the sample from the look-ahead ago out with gain g, held to the ceiling.
    // The clip follows the gliding ceiling; the limiter's guard lets a sample pass under the
    // ceiling it was limited for (`lower`, kept for it).
    const auto deliver = [&] (int i, float g, float lower) {
        float& top = tops[position];
        const float limit = clip ? ceilingHere : std::max (top, ceilingHere);
        top = lower;
        for (int ch = 0; ch < chans; ++ch)
        {
            float& slot = delayLines[ch][position];
            const float delayed = slot;
            slot = x[ch][i];
            const float y = delayed * g;
            x[ch][i] = kneeHere < 0.9999f ? softClip (y, kneeHere * limit, limit) : std::clamp (y, -limit, limit);
        }
        if (++position >= length)
            position = 0;
    };
    for (int from = 0; from < n; from += chunk)
    {
        const int len = std::min (chunk, n - from);
        const float* in[2] = { x[0] + from, chans > 1 ? x[1] + from : nullptr };
        // Exact readings only where limiting might be needed (under 90 % of the lower ceiling
        // nothing can be).
        detector.process (in, chans, len, peaks.data(), clip ? std::numeric_limits<float>::max() : 0.9f * kAim * std::min (c, ceilingHere));
        for (int j = 0; j < len; ++j)
        {
            const int i = from + j;
            if (ceilingHere == c && kneeHere == kneeTarget && limiter.restingAtOne())
            {
                // Settled: no glide, and the look-ahead gain at rest at 1. Every sample from
                // here that allows 1 would get 1, so they are taken in one step and only
                // delayed and held to the ceiling (a gain of 1 changes no sample's bits).
                const float aim = kAim * std::min (c, ceilingHere);
                int end = j;
                while (end < len && (clip || ! (peaks[(size_t) end] > aim)))
                    ++end;
                if (end > j)
                {
                    limiter.skipAtOne (end - j);
                    gainHere = 1.0f;
                    const float lower = std::min (c, ceilingHere);
                    for (int k = j; k < end; ++k)
                        deliver (from + k, 1.0f, lower);
                    j = end - 1;
                    continue;
                }
            }
            if (ceilingHere != c)
                ceilingHere = toward (ceilingHere, c, ceilingStepHere);
            if (kneeHere != kneeTarget)
                kneeHere = toward (kneeHere, kneeTarget, kneeStepHere);
            // A lower ceiling is aimed at at once (the samples already in the look-ahead were
            // limited for the old one and may still pass under it while it glides down).
            const float lower = std::min (c, ceilingHere);
            const float aim = kAim * lower;
            const float peak = peaks[(size_t) j];
            gainHere = limiter.next (! clip && peak > aim ? aim / peak : 1.0f);

            deliver (i, gainHere, lower);
        }
    }
    ceilingNow = ceilingHere;
    kneeNow = kneeHere;
    gain = gainHere;
    ringPos = position;
    gainNow.store (gain, std::memory_order_relaxed);
}
