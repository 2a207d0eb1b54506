#include "dsp/CompEngine.h"

#include <algorithm>
#include <cmath>

namespace
{
    constexpr float kGlidePerBlock = 0.07f;
    constexpr float kSilenceDb = -120.0f;
    constexpr float kMakeupLimitDb = 24.0f;

    // The framework compressor turns its threshold into 1/threshold; at -200 dB and below that
    // is infinite and silence then comes out as NaN. Far below any real signal.
    constexpr float kLowestFrameworkThresholdDb = -180.0f;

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

    double energyOf (const juce::dsp::AudioBlock<float>& block, int channels, int samples) noexcept
    {
        double sum = 0.0;
        for (int c = 0; c < channels; ++c)
        {
            const float* x = block.getChannelPointer ((size_t) c);
            for (int i = 0; i < samples; ++i)
                sum += (double) x[i] * (double) x[i];
        }
        return sum;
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

    float finiteOr (double value, float fallback) noexcept
    {
        return std::isfinite (value) ? (float) value : fallback;
    }
}

//==============================================================================
void CompEngine::setDecision (const tandel::rules::CompDecision& d)
{
    const float ratioNew = std::max (finiteOr (d.ratio, ratio.load()), 1.0f);
    const float attackNew = std::max (finiteOr (d.attackMs, attackMs.load()), 0.01f);
    const float releaseNew = std::max (finiteOr (d.releaseMs, releaseMs.load()), 1.0f);
    const float thresholdNew = finiteOr (d.thresholdDb, thresholdDb.load());
    const float mixNew = std::clamp (finiteOr (d.mixPct / 100.0, mix.load()), 0.0f, 1.0f);

    // Automatic makeup gives back a share of the reduction aimed for, scaled by the wet share.
    // Both modes are held to +-24 dB: an absurd target must not drive the output to infinity.
    const float makeupWanted = d.makeupMode == 1
        ? finiteOr (d.makeupDb, makeupDb.load())
        : finiteOr (std::clamp (d.makeupShare, 0.0, 1.0) * d.targetGrDb * (double) mixNew, makeupDb.load());
    const float makeupNew = std::clamp (makeupWanted, -kMakeupLimitDb, kMakeupLimitDb);

    const float kneeNew = std::max (finiteOr (d.kneeDb, kneeDb.load()), 0.0f);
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

    compressor.prepare ({ sampleRate, (juce::uint32) maxBlock, spec.numChannels });
    compressor.setAttack (attackMs.load());
    compressor.setRelease (releaseMs.load());

    if (dry.getNumChannels() != preparedChannels || dry.getNumSamples() != maxBlock)
        dry.setSize (preparedChannels, maxBlock);

    gainDb = 0.0f;
    sustainedGrDb = 0.0f;
}

void CompEngine::reset()
{
    compressor.reset();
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
    mixSmoothed = glide (mixSmoothed, mix.load());
    kneeSmoothed = glide (kneeSmoothed, kneeDb.load());

    compressor.setThreshold (std::max (thresholdSmoothed, kLowestFrameworkThresholdDb));
    compressor.setRatio (std::max (ratioSmoothed, 1.0f));
    compressor.setAttack (attackSmoothed);
    compressor.setRelease (releaseSmoothed);

    const bool soft = kneeSmoothed > 0.01f || releaseAuto.load();
    if (soft)
        takeSoftCoefficients();

    // The dry copy is only as long as the prepared block, so a longer block is blended piecewise;
    // the gain computers run sample by sample, so the pieces join seamlessly.
    const bool blend = mixSmoothed < 0.999f;
    const int piece = blend ? dry.getNumSamples() : samples;
    const float wet = mixSmoothed;

    for (int start = 0; start < samples; start += piece)
    {
        const int n = std::min (piece, samples - start);
        auto part = block.getSubsetChannelBlock (0, (size_t) channels).getSubBlock ((size_t) start, (size_t) n);

        if (blend)
            for (int c = 0; c < channels; ++c)
                std::copy_n (part.getChannelPointer ((size_t) c), n, dry.getWritePointer (c));

        if (soft)
        {
            softCompress (part, channels, n);
        }
        else
        {
            for (int c = 0; c < channels; ++c)
            {
                float* x = part.getChannelPointer ((size_t) c);
                for (int i = 0; i < n; ++i)
                    x[i] = compressor.processSample (c, x[i]);
            }
        }

        if (blend)
        {
            for (int c = 0; c < channels; ++c)
            {
                float* x = part.getChannelPointer ((size_t) c);
                const float* d = dry.getReadPointer (c);
                for (int i = 0; i < n; ++i)
                    x[i] = d[i] * (1.0f - wet) + x[i] * wet;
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
    }

    if (! makeupPrimed)
    {
        makeupSmoothed = makeupDb.load();
        makeupPrimed = true;
    }
    else
    {
        makeupSmoothed = glide (makeupSmoothed, makeupDb.load());
    }

    if (std::abs (makeupSmoothed) > 1e-4f)
    {
        const float g = gainOfDb (makeupSmoothed);
        for (int c = 0; c < channels; ++c)
            juce::FloatVectorOperations::multiply (block.getChannelPointer ((size_t) c), g, samples);
    }
}

//==============================================================================
void CompEngine::takeSoftCoefficients() noexcept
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

    softAttackCoeff = (float) std::exp (-1.0 / (fs * attack * 0.001));
    softReleaseCoeff = (float) std::exp (-1.0 / (fs * release * 0.001));
    softWindowCoeff = (float) std::exp (-1.0 / (autoReleaseWindowMs.load() * 0.001 * fs));
}

void CompEngine::softCompress (juce::dsp::AudioBlock<float>& block, int channels, int samples) noexcept
{
    const float threshold = thresholdSmoothed;
    const float slope = 1.0f / std::max (ratioSmoothed, 1.0f) - 1.0f;
    const float knee = std::max (kneeSmoothed, 0.0f);
    const float aA = softAttackCoeff;
    const float aR = softReleaseCoeff;
    const float aW = softWindowCoeff;

    // Below the knee's lower edge nothing changes, so the logarithm can be skipped there. The
    // shortcut only holds while that edge is above the -120 dB floor of the detector.
    const float kneeStartDb = threshold - 0.5f * knee;
    const bool shortcut = kneeStartDb >= kSilenceDb;
    const float kneeStartLinear = shortcut ? std::exp (kneeStartDb * kNepersPerDb) : 0.0f;

    float* ch[2] = { block.getChannelPointer (0), channels > 1 ? block.getChannelPointer (1) : nullptr };
    float g = gainDb;
    float held = sustainedGrDb;

    for (int i = 0; i < samples; ++i)
    {
        float peak = 0.0f;
        if (channels <= 2)
        {
            peak = std::abs (ch[0][i]);
            if (ch[1] != nullptr)
                peak = std::max (peak, std::abs (ch[1][i]));
        }
        else
        {
            for (int c = 0; c < channels; ++c)
                peak = std::max (peak, std::abs (block.getSample (c, i)));
        }

        float target = 0.0f;
        if (! (shortcut && peak <= kneeStartLinear))
        {
            const float level = peak > 0.0f ? std::max (20.0f * std::log10 (peak), kSilenceDb) : kSilenceDb;
            const float over = level - threshold;
            if (2.0f * over <= -knee)
                target = 0.0f;
            else if (2.0f * over > knee)
                target = slope * over;
            else
            {
                const float x = over + 0.5f * knee;
                target = slope * x * x / (2.0f * knee);
            }
        }

        const float a = g > target ? aA : aR;
        g = a * g + (1.0f - a) * target;
        held = aW * held - (1.0f - aW) * g;

        const float gain = gainOfDb (g);
        if (channels <= 2)
        {
            ch[0][i] *= gain;
            if (ch[1] != nullptr)
                ch[1][i] *= gain;
        }
        else
        {
            for (int c = 0; c < channels; ++c)
                block.getChannelPointer ((size_t) c)[i] *= gain;
        }
    }

    gainDb = g;
    sustainedGrDb = held;
}
