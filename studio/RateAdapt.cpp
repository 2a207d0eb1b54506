/*
 * Resamples by sliding a five-sample window per channel along the source and weighting it for each
 * output. A seek places the window's start, each block reads just the inputs it will consume, and
 * the output position and next input index carry over to the following block. Preparing marks a
 * seek as due, which the next block performs if no caller has.
 */
#include "studio/RateAdapt.h"

#include <cmath>

namespace tandel
{

// A ratio that is zero, negative or not finite becomes 1, since lengths are divided by it.
RateAdapt::RateAdapt (juce::PositionableAudioSource* s, double r)
    : ratio (r > 0.0 && std::isfinite (r) ? r : 1.0), source (s)
{
}

std::array<double, 5> RateAdapt::lagrangeWeights (double f) noexcept
{
    // Points at -2, -1, 0, 1, 2; weight j = prod over m != j of (f - m) / (j - m).
    std::array<double, 5> w {};
    for (int j = 0; j < 5; ++j)
    {
        double v = 1.0;
        for (int m = 0; m < 5; ++m)
            if (m != j)
                v *= (f - (m - 2)) / (double) (j - m);
        w[(size_t) j] = v;
    }
    return w;
}

void RateAdapt::prepareToPlay (int block, double rate)
{
    // The 8 spare inputs cover rounding and the window's filling after a seek: 512 outputs at
    // ratio 0.91875 give 471 + 8 = 479.
    const int inputs = (int) std::ceil (ratio * std::max (1, block)) + 8;
    scratch.setSize (2, inputs, false, true, false);
    if (source != nullptr)
        source->prepareToPlay (inputs, ratio * rate);
    needsSeek = true;
}

void RateAdapt::releaseResources()
{
    if (source != nullptr)
        source->releaseResources();
}

juce::int64 RateAdapt::getTotalLength() const
{
    if (source == nullptr)
        return 0;
    return (juce::int64) std::llround ((double) source->getTotalLength() / ratio);
}

void RateAdapt::setNextReadPosition (juce::int64 p)
{
    position = p;
    // The interpolated point of output p is p x ratio; the window starts two inputs before it.
    nextInput = (std::int64_t) std::floor ((double) p * ratio) - 2;
    // The first output after a seek takes five new inputs, which push out these zeros.
    for (auto& ch : window)
        ch.fill (0.0f);
    if (source != nullptr)
        source->setNextReadPosition (std::max<std::int64_t> (0, nextInput));
    needsSeek = false;
}

void RateAdapt::readInputs (int count)
{
    if (scratch.getNumChannels() != 2 || scratch.getNumSamples() < count)
        scratch.setSize (2, std::max (count, scratch.getNumSamples()), false, false, false);
    // Cleared first, so the part before the file's start, or the whole block without a source,
    // stays silent. With nextInput at -2, the first two samples are skipped.
    scratch.clear (0, count);
    // Inputs before the file's start are silence and are not read.
    const int silent = (int) std::min<std::int64_t> (count, std::max<std::int64_t> (0, -nextInput));
    if (count > silent && source != nullptr)
    {
        juce::AudioSourceChannelInfo info (&scratch, silent, count - silent);
        source->getNextAudioBlock (info);
    }
}

void RateAdapt::getNextAudioBlock (const juce::AudioSourceChannelInfo& info)
{
    const int n = info.numSamples;
    if (n <= 0 || info.buffer == nullptr)
        return;
    if (needsSeek)
        setNextReadPosition (position);

    // How many inputs the n outputs consume: every input up to two past the last point.
    const double lastPoint = (double) (position + n - 1) * ratio;
    // Must match the loop below, which takes inputs up to i0 + 2. After a seek to 100 at ratio
    // 0.91875, nextInput is 89; four outputs end at point 94.63, so inputs 89 to 96 are read, 8 in
    // all.
    const std::int64_t lastNeeded = (std::int64_t) std::floor (lastPoint) + 2;
    const int count = (int) std::max<std::int64_t> (0, lastNeeded + 1 - nextInput);
    readInputs (count);

    const float* in[2] = { scratch.getReadPointer (0), scratch.getReadPointer (1) };
    int taken = 0;
    const int outChannels = info.buffer->getNumChannels();
    for (int k = 0; k < n; ++k)
    {
        const double x = (double) (position + k) * ratio;
        const double base = std::floor (x);
        const auto i0 = (std::int64_t) base;
        while (nextInput < i0 + 3)
        {
            for (int c = 0; c < 2; ++c)
            {
                auto& w = window[(size_t) c];
                std::copy (w.begin() + 1, w.end(), w.begin());
                w[4] = in[c][taken];
            }
            ++taken;
            ++nextInput;
        }
        const auto weights = lagrangeWeights (x - base);
        for (int c = 0; c < outChannels; ++c)
        {
            // Output channels past the second repeat the right one.
            const auto& w = window[(size_t) std::min (c, 1)];
            double v = 0.0;
            for (int j = 0; j < 5; ++j)
                v += weights[(size_t) j] * (double) w[(size_t) j];
            info.buffer->setSample (c, info.startSample + k, (float) v);
        }
    }
    position += n;
}

} // namespace tandel
