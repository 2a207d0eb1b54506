#include "dsp/CompEngine.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace
{
    constexpr float kGlidePerBlock = 0.07f;
    constexpr float kMakeupLimitDb = 24.0f;

    // Thresholds and knees beyond this are meaningless; held inside it, the glides and the
    // knee's square cannot overflow to infinity (and from there to NaN).
    constexpr float kLargestLevelDb = 1000.0f;

    // ln(10) / 20: dB to natural-log gain.
    constexpr float kNepersPerDb = 0.11512925464970229f;

    float glide (float current, float target) noexcept
    {
        return current + (target - current) * kGlidePerBlock;
    }

    /** Linear gain of a dB value, 0 at or below -100 dB. */
    float gainOfDb (float db) noexcept
    {
        return db <= -100.0f ? 0.0f : std::exp (db * kNepersPerDb);
    }

    /** Sum of squares in double. Four partial sums let the additions overlap instead of
        waiting on one another; the order of summation is fixed, so results are repeatable. */
    double energyOf (const juce::dsp::AudioBlock<float>& block, int channels, int samples) noexcept
    {
        double total = 0.0;
        for (int c = 0; c < channels; ++c)
        {
            const float* x = block.getChannelPointer ((size_t) c);
            double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
            int i = 0;
            for (; i + 4 <= samples; i += 4)
            {
                s0 += (double) x[i] * (double) x[i];
                s1 += (double) x[i + 1] * (double) x[i + 1];
                s2 += (double) x[i + 2] * (double) x[i + 2];
                s3 += (double) x[i + 3] * (double) x[i + 3];
            }
            for (; i < samples; ++i)
                s0 += (double) x[i] * (double) x[i];
            total += (s0 + s1) + (s2 + s3);
        }
        return total;
    }

    void silenceNonFinite (juce::dsp::AudioBlock<float>& block, int channels, int samples) noexcept
    {
        for (int c = 0; c < channels; ++c)
        {
            float* x = block.getChannelPointer ((size_t) c);
            for (int i = 0; i < samples; ++i)
                if (! std::isfinite (x[i]))
                    x[i] = 0.0f;
        }
    }

    /** `value` as a float (held inside the float range), or `fallback` when it is NaN or infinite. */
    float finiteOr (double value, float fallback) noexcept
    {
        constexpr double largest = 3.0e38;
        return std::isfinite (value) ? (float) std::clamp (value, -largest, largest) : fallback;
    }

    // The gain computer takes a logarithm and an exponential per sample. These two are plain
    // arithmetic on the float's bits, so the per-sample loops vectorise: log2 within 2.5e-6
    // (1.5e-5 dB), 2^x within a relative 1.1e-7 (1e-6 dB). Coefficients: polynomial fits at
    // Chebyshev nodes of log2 (1 + t) and 2^f on [0, 1).
    constexpr float kDbPerOctave = 6.0205999132796239f;       // 20 log10 (2)
    constexpr float kOctavesPerDb = 0.16609640474436813f;     // log2 (10) / 20

    /** log2 of a positive, normal float. */
    inline float fastLog2 (float x) noexcept
    {
        std::uint32_t bits;
        std::memcpy (&bits, &x, sizeof bits);
        const float exponent = (float) ((int) (bits >> 23) - 127);
        bits = (bits & 0x007FFFFFu) | 0x3F800000u;
        float mantissa;
        std::memcpy (&mantissa, &bits, sizeof mantissa);
        const float t = mantissa - 1.0f;
        const float p = 2.443438720e-6f + t * (1.442453526f + t * (-0.7173127803f + t * (0.4545084922f
                      + t * (-0.2726975649f + t * (0.1176130841f + t * -0.02456853475f)))));
        return exponent + p;
    }

    /** 2^x for -127 <= x <= 127; exactly 0 for x < -126. */
    inline float fastExp2 (float x) noexcept
    {
        int whole = (int) x;                    // truncates toward zero ...
        whole -= (int) (x < (float) whole);     // ... so step down to the floor for negatives
        const float f = x - (float) whole;
        const float p = 0.9999998984f + f * (0.6931544897f + f * (0.2401418182f + f * (0.05586033708f
                      + f * (0.008949590423f + f * 0.001893754058f))));
        const std::uint32_t bits = (std::uint32_t) (whole + 127) << 23;
        float scale;
        std::memcpy (&scale, &bits, sizeof scale);
        return scale * p;
    }
}

//==============================================================================
void CompEngine::setDecision (const tandel::rules::CompDecision& d)
{
    const float ratioNew = std::max (finiteOr (d.ratio, ratio.load()), 1.0f);
    const float attackNew = std::max (finiteOr (d.attackMs, attackMs.load()), 0.01f);
    const float releaseNew = std::max (finiteOr (d.releaseMs, releaseMs.load()), 1.0f);
    const float thresholdNew = std::clamp (finiteOr (d.thresholdDb, thresholdDb.load()), -kLargestLevelDb, kLargestLevelDb);
    const float mixNew = std::clamp (finiteOr (d.mixPct / 100.0, mix.load()), 0.0f, 1.0f);

    // Automatic makeup gives back a share of the reduction aimed for, scaled by the wet share.
    // Both modes are held to +-24 dB: an absurd target must not drive the output to infinity.
    const double makeupWanted = d.makeupMode == 1 ? d.makeupDb
                                                  : std::clamp (d.makeupShare, 0.0, 1.0) * d.targetGrDb * (double) mixNew;
    const float makeupNew = finiteOr (std::clamp (makeupWanted, (double) -kMakeupLimitDb, (double) kMakeupLimitDb), makeupDb.load());

    const float kneeNew = std::clamp (finiteOr (d.kneeDb, kneeDb.load()), 0.0f, kLargestLevelDb);
    const float fastNew = std::clamp (finiteOr (d.autoReleaseFastRatio, autoReleaseFastRatio.load()), 0.05f, 1.0f);
    const float slowNew = std::clamp (finiteOr (d.autoReleaseSlowRatio, autoReleaseSlowRatio.load()), 1.0f, 8.0f);
    const float windowNew = std::clamp (finiteOr (d.autoReleaseWindowMs, autoReleaseWindowMs.load()), 50.0f, 4000.0f);

    // Re-analysis makes the continuous values jitter; small moves are not worth a new glide.
    // Knee and automatic release come straight from the book and choose the gain computer, so
    // any real change of them is taken.
    const bool settled = active.load() == d.active
                      && std::abs (thresholdNew - thresholdDb.load()) < 0.5f
                      && std::abs (ratioNew - ratio.load()) < 0.1f
                      && std::abs (makeupNew - makeupDb.load()) < 0.2f
                      && std::abs (mixNew - mix.load()) < 0.02f
                      && std::abs (attackNew - attackMs.load()) < 1.0f
                      && std::abs (releaseNew - releaseMs.load()) < 5.0f
                      && std::abs (kneeNew - kneeDb.load()) < 0.5f
                      && releaseAuto.load() == d.releaseAuto
                      && std::abs (fastNew - autoReleaseFastRatio.load()) < 0.01f
                      && std::abs (slowNew - autoReleaseSlowRatio.load()) < 0.05f
                      && std::abs (windowNew - autoReleaseWindowMs.load()) < 5.0f;
    if (settled)
        return;

    active.exchange (d.active);
    ratio.exchange (ratioNew);
    attackMs.exchange (attackNew);
    releaseMs.exchange (releaseNew);
    thresholdDb.exchange (thresholdNew);
    mix.exchange (mixNew);
    makeupDb.exchange (makeupNew);
    kneeDb.exchange (kneeNew);
    releaseAuto.exchange (d.releaseAuto);
    autoReleaseFastRatio.exchange (fastNew);
    autoReleaseSlowRatio.exchange (slowNew);
    autoReleaseWindowMs.exchange (windowNew);
}

//==============================================================================
void CompEngine::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate > 0.0 ? spec.sampleRate : 44100.0;
    preparedChannels = (int) spec.numChannels;
    const int maxBlock = std::max (1, (int) spec.maximumBlockSize);

    if (dry.getNumChannels() != preparedChannels || dry.getNumSamples() != maxBlock)
        dry.setSize (preparedChannels, maxBlock);
    gainScratch.assign ((size_t) maxBlock, 0.0f);

    gainDb = 0.0f;
    sustainedGrDb = 0.0f;
}

void CompEngine::reset()
{
    gainDb = 0.0f;
    sustainedGrDb = 0.0f;
    kneeSmoothed = kneeDb.load();
    thresholdSmoothed = thresholdDb.load();
    makeupSmoothed = makeupDb.load();
    ratioSmoothed = ratio.load();
    attackSmoothed = attackMs.load();
    releaseSmoothed = releaseMs.load();
    mixSmoothed = mix.load();
    makeupPrimed = false;
}

//==============================================================================
void CompEngine::process (juce::dsp::AudioBlock<float>& block) noexcept
{
    if (! active.load())
        return;

    const int channels = std::min ((int) block.getNumChannels(), preparedChannels);
    const int samples = (int) block.getNumSamples();
    if (channels <= 0 || samples <= 0)
        return;

    juce::ScopedNoDenormals noDenormals;

    if (meterReset.exchange (false))
    {
        meterInEnergy = 0.0;
        meterOutEnergy = 0.0;
        meterBlocks.store (0);
        meterAvgGrDb.store (0.0f);
    }

    // The energy sum doubles as the check for NaN or infinity, which would otherwise stick in
    // the detectors for good.
    double inEnergy = energyOf (block, channels, samples);
    if (! std::isfinite (inEnergy))
    {
        silenceNonFinite (block, channels, samples);
        inEnergy = energyOf (block, channels, samples);
    }

    thresholdSmoothed = glide (thresholdSmoothed, thresholdDb.load());
    ratioSmoothed = glide (ratioSmoothed, ratio.load());
    attackSmoothed = glide (attackSmoothed, attackMs.load());
    releaseSmoothed = glide (releaseSmoothed, releaseMs.load());
    const float wetFrom = mixSmoothed;
    mixSmoothed = glide (mixSmoothed, mix.load());
    kneeSmoothed = glide (kneeSmoothed, kneeDb.load());

    // One gain computer serves every decision: a knee of 0 is the hard knee, so a decision that
    // moves between hard and soft knee only glides the knee, and automatic release only changes
    // the release coefficient; neither can step the gain.
    takeCoefficients();

    // The dry copy is only as long as the prepared block, so a longer block is worked on
    // piecewise; the gain computer runs sample by sample, so the pieces join seamlessly. The wet
    // share moves in a straight line across the block from the value of the last block.
    const float wetTo = mixSmoothed;
    const bool blend = wetFrom < 0.999f || wetTo < 0.999f;
    const int piece = dry.getNumSamples();
    const float wetStep = (wetTo - wetFrom) / (float) samples;

    for (int start = 0; start < samples; start += piece)
    {
        const int n = std::min (piece, samples - start);
        auto part = block.getSubsetChannelBlock (0, (size_t) channels).getSubBlock ((size_t) start, (size_t) n);

        if (blend)
            for (int c = 0; c < channels; ++c)
                std::copy_n (part.getChannelPointer ((size_t) c), n, dry.getWritePointer (c));

        computeGains (part, channels, n);
        const float* w = gainScratch.data();
        for (int c = 0; c < channels; ++c)
            juce::FloatVectorOperations::multiply (part.getChannelPointer ((size_t) c), w, n);

        if (blend)
        {
            for (int c = 0; c < channels; ++c)
            {
                float* x = part.getChannelPointer ((size_t) c);
                const float* d = dry.getReadPointer (c);
                for (int i = 0; i < n; ++i)
                {
                    const float wet = wetFrom + wetStep * (float) (start + i + 1);
                    x[i] = d[i] + (x[i] - d[i]) * wet;
                }
            }
        }
    }

    const double outEnergy = energyOf (block, channels, samples);
    const double total = (double) channels * (double) samples;
    const double count = total < 2.0 ? 1.0 : total;
    if (outEnergy / count > 0.0 && inEnergy / count > 1e-6)
    {
        meterInEnergy += inEnergy;
        meterOutEnergy += outEnergy;
        meterBlocks.fetch_add (1);
        if (meterOutEnergy > 0.0)
            meterAvgGrDb.store ((float) (10.0 * std::log10 (meterInEnergy / meterOutEnergy)));
        const double blockDb = 10.0 * std::log10 (inEnergy / outEnergy);
        if (std::isfinite (blockDb))
        {
            const float was = blockGrDb.load (std::memory_order_relaxed);
            blockGrDb.store (was + 0.07f * ((float) blockDb - was), std::memory_order_relaxed);
        }
    }

    // Makeup: the first block after reset carries the whole makeup; afterwards it glides 7 % per
    // block, in a straight line (of linear gain) across each block.
    float makeupFrom = makeupSmoothed;
    if (! makeupPrimed)
    {
        makeupSmoothed = makeupDb.load();
        makeupFrom = makeupSmoothed;
        makeupPrimed = true;
    }
    else
    {
        makeupSmoothed = glide (makeupSmoothed, makeupDb.load());
    }

    const float gFrom = gainOfDb (makeupFrom);
    const float gTo = gainOfDb (makeupSmoothed);
    if (gFrom == gTo)
    {
        if (std::abs (makeupSmoothed) > 1e-4f)
            for (int c = 0; c < channels; ++c)
                juce::FloatVectorOperations::multiply (block.getChannelPointer ((size_t) c), gTo, samples);
    }
    else
    {
        const float gStep = (gTo - gFrom) / (float) samples;
        for (int c = 0; c < channels; ++c)
        {
            float* x = block.getChannelPointer ((size_t) c);
            for (int i = 0; i < samples; ++i)
                x[i] *= gFrom + gStep * (float) (i + 1);
        }
    }
}

//==============================================================================
void CompEngine::takeCoefficients() noexcept
{
    const double fs = sampleRate > 0.0 ? sampleRate : 44100.0;
    const double attack = std::max (attackSmoothed, 0.01f);
    double release = std::max (releaseSmoothed, 1.0f);

    // Programme-dependent release: fast while little reduction has been held, stretching toward
    // the slow time once 3 dB or more has been sustained.
    if (releaseAuto.load())
    {
        const double held = std::clamp (sustainedGrDb / 3.0f, 0.0f, 1.0f);
        const double fast = autoReleaseFastRatio.load() * release;
        const double slow = autoReleaseSlowRatio.load() * release;
        release = fast + (slow - fast) * held;
    }

    attackCoeff = (float) std::exp (-1.0 / (fs * attack * 0.001));
    releaseCoeff = (float) std::exp (-1.0 / (fs * release * 0.001));
    windowCoeff = (float) std::exp (-1.0 / (autoReleaseWindowMs.load() * 0.001 * fs));
}

void CompEngine::computeGains (const juce::dsp::AudioBlock<float>& block, int channels, int samples) noexcept
{
    const float threshold = thresholdSmoothed;
    const float slope = 1.0f / std::max (ratioSmoothed, 1.0f) - 1.0f;
    const float knee = std::max (kneeSmoothed, 0.0f);
    const float halfKnee = 0.5f * knee;
    const float inverseTwoKnee = knee > 0.0f ? 1.0f / (2.0f * knee) : 0.0f;
    const float aA = attackCoeff;
    const float aR = releaseCoeff;
    const float aW = windowCoeff;
    const float silentOctaves = -100.0f * kOctavesPerDb;   // a gain change at or below -100 dB mutes
    float g = gainDb;
    float held = sustainedGrDb;

    // The static curve and the gain are independent per sample and are written as plain
    // arithmetic and selects of values already computed, which the compiler vectorises; only
    // the ballistics run sample after sample.
    {
        const int n = std::min ((int) gainScratch.size(), samples);
        const int start = 0;
        float* w = gainScratch.data();

        // Linked detector: the largest |x| over the channels, floored at 1e-6 (-120 dB).
        const float* first = block.getChannelPointer (0) + start;
        for (int i = 0; i < n; ++i)
            w[i] = std::max (std::abs (first[i]), 1.0e-6f);
        for (int c = 1; c < channels; ++c)
        {
            const float* x = block.getChannelPointer ((size_t) c) + start;
            for (int i = 0; i < n; ++i)
                w[i] = std::max (w[i], std::abs (x[i]));
        }

        // Static curve: 0 below the knee, s (Over + K/2)^2 / 2K inside it, s Over above it,
        // written as one expression: the knee part saturates at K, the part above it starts there.
        for (int i = 0; i < n; ++i)
        {
            const float over = kDbPerOctave * fastLog2 (w[i]) - threshold;
            const float intoKnee = std::min (std::max (over + halfKnee, 0.0f), knee);
            w[i] = slope * (intoKnee * intoKnee * inverseTwoKnee + std::max (over - halfKnee, 0.0f));
        }

        // Ballistics toward the target, and the slow memory of how deep the reduction is held.
        for (int i = 0; i < n; ++i)
        {
            const float target = w[i];
            const float a = g > target ? aA : aR;
            g = a * g + (1.0f - a) * target;
            held = aW * held - (1.0f - aW) * g;
            w[i] = g;
        }

        for (int i = 0; i < n; ++i)
        {
            const float octaves = w[i] * kOctavesPerDb;
            w[i] = octaves > silentOctaves ? octaves : -127.0f;   // 2^-127 is built as exactly 0
        }
        for (int i = 0; i < n; ++i)
            w[i] = fastExp2 (w[i]);
    }

    gainDb = g;
    sustainedGrDb = held;
}
