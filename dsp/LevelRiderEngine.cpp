#include "dsp/LevelRiderEngine.h"

#include "dsp/SampleGuard.h"

#include <algorithm>
#include <cmath>

void LevelRiderEngine::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate > 0.0 ? spec.sampleRate : 44100.0;
    channels = std::clamp ((int) spec.numChannels, 1, maxChannels);
    lookahead = std::max ((int) std::lround (0.012 * sampleRate), 1);
    ringLength = lookahead + 8;
    rings.assign ((size_t) (channels * ringLength), 0.0f);
    riseCoeff = (float) std::exp (-1.0 / (0.01 * sampleRate));
    fallCoeff = (float) std::exp (-1.0 / (0.3 * sampleRate));
    gainCoeff = (float) std::exp (-1.0 / (0.005 * sampleRate));
    hfCoeff = (float) (1.0 - std::exp (-2.0 * M_PI * 1500.0 / sampleRate));
    holdSamples = (int) std::lround (0.25 * sampleRate);
    sustained.prepare (sampleRate);
    sustainedHigh.prepare (sampleRate);
    reset();
}

void LevelRiderEngine::reset() noexcept
{
    std::fill (rings.begin(), rings.end(), 0.0f);
    power = hfPower = 1.0e-6;
    gain = targetGain = 1.0f;
    writePos = 0;
    hfLow = 0.0f;
    primed = false;
    belowCount = 0;
    sustained.reset();
    sustainedHigh.reset();
    gainNow.store (1.0f, std::memory_order_relaxed);
    riding.store (false, std::memory_order_relaxed);
}

void LevelRiderEngine::process (juce::dsp::AudioBlock<float>& block) noexcept
{
    const int n = (int) block.getNumSamples();
    const int chans = std::min ((int) block.getNumChannels(), channels);
    if (rings.empty() || n == 0 || chans == 0)
        return;

    float* x[maxChannels] {};
    for (int c = 0; c < chans; ++c)
    {
        x[c] = block.getChannelPointer ((size_t) c);
        tandel::guard::silenceNonFinite (x[c], n);
    }

    const bool ride = enabled.load (std::memory_order_relaxed) && ! holdUnity.load (std::memory_order_relaxed);
    const float gate = tandel::guard::finiteOr (gateDb.load (std::memory_order_relaxed), -52.0f);
    const float target = tandel::guard::finiteOr (targetDb.load (std::memory_order_relaxed), -18.0f);
    const float up = std::clamp (tandel::guard::finiteOr (maxUpDb.load (std::memory_order_relaxed), 12.0f), 0.0f, 36.0f);
    const float down = std::clamp (tandel::guard::finiteOr (maxDownDb.load (std::memory_order_relaxed), 6.0f), 0.0f, 36.0f);
    const double gatePower = std::pow (10.0, (double) gate / 10.0);
    const float invChans = 1.0f / (float) chans;
    bool aboveGate = false;

    for (int i = 0; i < n; ++i)
    {
        if (! ride)
            gain = gainCoeff * gain + (1.0f - gainCoeff);
        else
        {
            float m = 0.0f;
            for (int c = 0; c < chans; ++c)
                m += x[c][i];
            m *= invChans;
            hfLow += (m - hfLow) * hfCoeff;
            const double p = sustained.next ((double) m * m);
            const double h = sustainedHigh.next ((double) (m - hfLow) * (m - hfLow));

            float wanted;
            if (p > gatePower)
            {
                aboveGate = true;
                belowCount = 0;
                if (! primed)
                {
                    // The first sound after silence: the detector starts at its level.
                    power = p;
                    hfPower = h;
                    primed = true;
                }
                const double k = power < p ? riseCoeff : fallCoeff;
                power = k * power + (1.0 - k) * p;
                const double kh = hfPower < h ? riseCoeff : fallCoeff;
                hfPower = kh * hfPower + (1.0 - kh) * h;
                const float level = (float) (10.0 * std::log10 (std::max (power, 1.0e-12)));
                const float g = std::clamp (target - level, -down, up);
                const double bright = std::sqrt (std::max (hfPower, 1.0e-12)) / (std::sqrt (std::max (power, 1.0e-12)) + 1.0e-9);
                wanted = g > 0.0f && bright > 0.65 && level < target ? 1.0f : tandel::guard::dbToGain (g);
            }
            else
            {
                // A gap: the gain holds for a while, then goes back to unity; the next sound
                // primes the detector afresh.
                aboveGate = false;
                if (belowCount >= holdSamples)
                    primed = false;
                else
                    ++belowCount;
                wanted = primed ? targetGain : 1.0f;
            }
            targetGain = wanted;
            gain = gainCoeff * gain + (1.0f - gainCoeff) * wanted;
        }

        int readPos = writePos - lookahead;
        if (readPos < 0)
            readPos += ringLength;
        for (int c = 0; c < chans; ++c)
        {
            float* ring = rings.data() + (size_t) (c * ringLength);
            const float delayed = ring[readPos];
            ring[writePos] = x[c][i];
            x[c][i] = delayed * gain;
        }
        if (++writePos >= ringLength)
            writePos = 0;
    }
    gainNow.store (gain, std::memory_order_relaxed);
    riding.store (ride && aboveGate, std::memory_order_relaxed);
}
