#include "EngineTestKit.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace qvtest
{

std::vector<int> robustnessBlockSizes (int maxBlock)
{
    return { 1, 7, 64, maxBlock, maxBlock + 1 };
}

juce::AudioBuffer<float> runInBlocks (const juce::AudioBuffer<float>& input, int blockSize,
                                      const std::function<void (juce::AudioBuffer<float>&)>& process)
{
    juce::AudioBuffer<float> out (input);
    const int total = out.getNumSamples();
    for (int pos = 0; pos < total; pos += blockSize)
    {
        const int n = std::min (blockSize, total - pos);
        juce::AudioBuffer<float> block (out.getArrayOfWritePointers(), out.getNumChannels(), pos, n);
        process (block);
    }
    return out;
}

int peakIndex (const juce::AudioBuffer<float>& buffer, int ch)
{
    int best = 0;
    float bestAbs = -1.0f;
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const float a = std::abs (buffer.getSample (ch, i));
        if (a > bestAbs)
        {
            bestAbs = a;
            best = i;
        }
    }
    return best;
}

int firstNonZero (const std::vector<float>& x)
{
    for (size_t i = 0; i < x.size(); ++i)
        if (x[i] != 0.0f)
            return (int) i;
    return -1;
}

bool allFinite (const juce::AudioBuffer<float>& buffer)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (! std::isfinite (buffer.getSample (c, i)))
                return false;
    return true;
}

double magnitudeDbAt (const std::vector<float>& impulseResponse, double freqHz, double sampleRate)
{
    std::complex<double> sum (0.0, 0.0);
    const double w = -2.0 * M_PI * freqHz / sampleRate;
    for (size_t n = 0; n < impulseResponse.size(); ++n)
        sum += (double) impulseResponse[n] * std::polar (1.0, w * (double) n);
    return 20.0 * std::log10 (std::max (std::abs (sum), 1e-30));
}

double largestStep (const juce::AudioBuffer<float>& buffer, int ch, int from, int to)
{
    double step = 0.0;
    for (int i = std::max (1, from); i < std::min (to, buffer.getNumSamples()); ++i)
        step = std::max (step, (double) std::abs (buffer.getSample (ch, i) - buffer.getSample (ch, i - 1)));
    return step;
}

juce::AudioBuffer<float> bufferOf (const std::vector<float>& x, int channels)
{
    juce::AudioBuffer<float> b (channels, (int) x.size());
    for (int c = 0; c < channels; ++c)
        b.copyFrom (c, 0, x.data(), (int) x.size());
    return b;
}

std::vector<float> channelOf (const juce::AudioBuffer<float>& buffer, int ch, int from, int to)
{
    if (to < 0)
        to = buffer.getNumSamples();
    return std::vector<float> (buffer.getReadPointer (ch) + from, buffer.getReadPointer (ch) + to);
}

double toneAmplitude (const std::vector<float>& x, double freqHz, double sampleRate)
{
    std::complex<double> sum (0.0, 0.0);
    const double w = -2.0 * M_PI * freqHz / sampleRate;
    for (size_t n = 0; n < x.size(); ++n)
        sum += (double) x[n] * std::polar (1.0, w * (double) n);
    return x.empty() ? 0.0 : 2.0 * std::abs (sum) / (double) x.size();
}

double bandLevelDb (const std::vector<float>& x, size_t from, size_t to, double rate, double loHz, double hiHz, bool worst,
                int order)
{
    const int n = 1 << order;
    juce::dsp::FFT fft (order);
    std::vector<float> frame (2 * n);
    double windowPower = 0.0;
    for (int i = 0; i < n; ++i)
        windowPower += std::pow (0.5 - 0.5 * std::cos (2 * M_PI * i / n), 2.0);
    double sum = 0.0, loudest = 0.0;
    int frames = 0;
    for (size_t start = from; start + n <= to; start += n / 2)
    {
        for (int i = 0; i < n; ++i)
            frame[(size_t) i] = x[start + (size_t) i] * (float) (0.5 - 0.5 * std::cos (2 * M_PI * i / n));
        std::fill (frame.begin() + n, frame.end(), 0.0f);
        fft.performFrequencyOnlyForwardTransform (frame.data());
        double p = 0.0;
        for (int k = (int) std::ceil (loHz * n / rate); k <= (int) (hiHz * n / rate) && k < n / 2; ++k)
            p += 2.0 * (double) frame[(size_t) k] * frame[(size_t) k];
        p /= windowPower * n;
        sum += p;
        loudest = std::max (loudest, p);
        ++frames;
    }
    return 10.0 * std::log10 ((worst ? loudest : sum / std::max (frames, 1)) + 1e-30);
}

} // namespace qvtest
