#include "dsp/DeHumEngine.h"

#include <algorithm>
#include <cmath>

namespace
{
    constexpr auto relaxed = std::memory_order_relaxed;
}

DeHumEngine::DeHumEngine() = default;

int DeHumEngine::frameSizeFor (double rate) noexcept
{
    if (rate <= 50000.0)
        return 8192;
    if (rate <= 100000.0)
        return 16384;
    return 32768;
}

void DeHumEngine::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate > 0.0 ? spec.sampleRate : 48000.0;
    delayedChannels = (int) spec.numChannels;
    channels = std::min (delayedChannels, 2);
    frameSize = frameSizeFor (sampleRate);
    hop = frameSize / 4;
    bins = frameSize / 2 + 1;
    mask = frameSize - 1;
    creep = (float) std::exp ((double) hop / (6.0 * sampleRate));

    // Periodic Hann: its squares at a quarter-frame hop sum to exactly 1.5, so unity gains
    // rebuild the input exactly (a symmetric window leaves a small ripple at the hop rate).
    window.resize ((size_t) frameSize);
    for (int i = 0; i < frameSize; ++i)
        window[(size_t) i] = (float) (0.5 * (1.0 - std::cos (2.0 * M_PI * i / frameSize)));

    for (auto& c : chans)
    {
        c.input.assign ((size_t) frameSize, 0.0f);
        c.output.assign ((size_t) frameSize, 0.0f);
        c.delay.assign ((size_t) frameSize, 0.0f);
        c.position = c.hopCount = c.delayPosition = c.tainted = 0;
        c.fft.prepare (frameSize);
    }
    extraDelay.assign ((size_t) std::max (0, delayedChannels - 2), std::vector<float> ((size_t) frameSize, 0.0f));
    extraPosition.assign (extraDelay.size(), 0);

    if (hum.size() != (size_t) bins || ! keepProfile.load (relaxed))
    {
        hum.assign ((size_t) bins, 0.0f);
        learned.store (0, relaxed);
    }
    gains.assign ((size_t) bins, 1.0f);
    magnitude.assign ((size_t) bins, 0.0f);
    gainsUnity = true;
    wet = enabled.load (relaxed) && amount.load (relaxed) > 0.001f ? 1.0f : 0.0f;
    wetStep = (float) (1.0 / (0.02 * sampleRate));
}

bool DeHumEngine::subtract (std::complex<float>* spectrum, bool silent, bool treat, bool learn) noexcept
{
    if (silent)
    {
        // Digital silence: nothing learned and no gain moves; the gains of the last frame stay.
        if (gainsUnity)
            return false;
        applyGainsSmoothedDown (spectrum, gains.data(), bins);
        return true;
    }

    for (int k = 0; k < bins; ++k)
        magnitude[(size_t) k] = std::abs (spectrum[k]);

    if (learn)
    {
        const std::int64_t n = learned.load (relaxed);
        if (n < 8)
            std::copy (magnitude.begin(), magnitude.end(), hum.begin());
        else
            for (int k = 0; k < bins; ++k)
            {
                float& h = hum[(size_t) k];
                const float m = magnitude[(size_t) k];
                if (m < h)
                    h += (m - h) * 0.15f;
                else
                    h *= creep;
            }
        learned.store (std::min<std::int64_t> (n + 1, 1000000), relaxed);
    }

    if (! treat && gainsUnity)
        return false;

    const float floorGain = 0.25f - 0.235f * std::clamp (amount.load (relaxed), 0.0f, 1.0f);
    bool unity = true;
    for (int k = 0; k < bins; ++k)
    {
        float target = 1.0f;
        if (treat)
        {
            float sum = 0.0f;
            int count = 0;
            for (int d : { -4, -3, -2, 2, 3, 4 })
            {
                const int j = k + d;
                if (j >= 0 && j < bins)
                {
                    sum += hum[(size_t) j];
                    ++count;
                }
            }
            const float neighbourhood = count > 0 ? sum / (float) count : 0.0f;
            const float h = hum[(size_t) k];
            if (h > 1.6f * std::max (neighbourhood, 1.0e-9f))
            {
                const float q = magnitude[(size_t) k] / std::max (h, 1.0e-9f);
                target = q <= 2.0f ? floorGain : q >= 3.5f ? 1.0f : floorGain + (1.0f - floorGain) * (q - 2.0f) / 1.5f;
            }
        }
        float& g = gains[(size_t) k];
        g += (target - g) * 0.5f;
        if (! treat && g > 0.9999f)
            g = 1.0f;
        unity = unity && g == 1.0f;
    }
    gainsUnity = unity;

    applyGainsSmoothedDown (spectrum, gains.data(), bins);
    return true;
}

void DeHumEngine::runFrame (Chan& c, Mode mode) noexcept
{
    float* frame = c.fft.time();
    const int longest = windowedFrameFromRing (c.input.data(), mask, c.position, window.data(), frameSize, frame);

    bool spectral = false;
    if (mode != Mode::pass)
    {
        c.fft.forward(); // leaves the time buffer as it was
        spectral = subtract (c.fft.bins(), longest > 256 || c.tainted > 0, mode == Mode::active, learnAllowed.load (relaxed));
        if (spectral)
            c.fft.inverse();
    }

    const float scale = spectral ? olaGain / (float) frameSize : olaGain;
    for (int i = 0; i < frameSize; ++i)
        c.output[(size_t) ((c.position + i) & mask)] += frame[i] * window[(size_t) i] * scale;
}

void DeHumEngine::runBlock (juce::dsp::AudioBlock<float>& block, Mode mode) noexcept
{
    const int samples = (int) block.getNumSamples();
    const int treated = std::min ((int) block.getNumChannels(), channels);
    const int delayed = std::min ((int) block.getNumChannels(), delayedChannels);
    const float wetTarget = mode == Mode::active ? 1.0f : 0.0f;

    for (int ch = 2; ch < delayed; ++ch)
    {
        auto& ring = extraDelay[(size_t) ch - 2];
        int& p = extraPosition[(size_t) ch - 2];
        float* x = block.getChannelPointer ((size_t) ch);
        for (int i = 0; i < samples; ++i)
        {
            std::swap (x[i], ring[(size_t) p]);
            p = (p + 1) & mask;
        }
    }

    for (int i = 0; i < samples; ++i)
    {
        wet = wetTarget > wet ? std::min (wet + wetStep, 1.0f) : std::max (wet - wetStep, 0.0f);
        for (int ch = 0; ch < treated; ++ch)
        {
            Chan& c = chans[(size_t) ch];
            float* x = block.getChannelPointer ((size_t) ch);
            float in = x[i];
            if (! std::isfinite (in))
            {
                // Taken as silence; the frames that hold it neither learn nor move a gain.
                in = 0.0f;
                c.tainted = frameSize;
            }
            else if (c.tainted > 0)
            {
                --c.tainted;
            }
            const float dry = c.delay[(size_t) c.delayPosition];
            c.delay[(size_t) c.delayPosition] = in;
            c.delayPosition = (c.delayPosition + 1) & mask;
            c.input[(size_t) c.position] = in;
            const float treatedSample = c.output[(size_t) c.position];
            c.output[(size_t) c.position] = 0.0f;
            c.position = (c.position + 1) & mask;
            x[i] = wet == 0.0f ? dry : wet == 1.0f ? treatedSample : dry + (treatedSample - dry) * wet;
            if (++c.hopCount >= hop)
            {
                c.hopCount = 0;
                runFrame (c, mode);
            }
        }
    }
}

void DeHumEngine::process (juce::dsp::AudioBlock<float>& block) noexcept
{
    if (channels < 1 || block.getNumSamples() == 0)
        return;
    const bool active = enabled.load (relaxed) && amount.load (relaxed) > 0.001f;
    runBlock (block, active ? Mode::active : Mode::idle);
}

void DeHumEngine::passThroughDelay (juce::dsp::AudioBlock<float>& block) noexcept
{
    if (channels < 1 || block.getNumSamples() == 0)
        return;
    runBlock (block, Mode::pass);
}
