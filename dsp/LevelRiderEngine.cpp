#include "dsp/LevelRiderEngine.h"

#include "dsp/SampleGuard.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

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

    // The followers and the ring's position in locals for the block: the samples are written
    // through pointers that could, for all the compiler knows, reach these members, which put
    // every sample's gain through memory. Written back below.
    float g = gain, wantedNow = targetGain, low = hfLow;
    double pw = power, hfPw = hfPower;
    bool isPrimed = primed;
    int below = belowCount, w = writePos;

    // At rest: not riding, at a gain the glide toward 1 gives again (1 itself, or the last
    // step short of it where the glide stalls in float). Each sample then only passes the
    // look-ahead, times that gain as before, one channel after the other (their rings are apart),
    // a stretch at a time: the stretch's delayed samples taken out first, then its input put in.
    // A stretch ends before either its reads or its writes pass the ring's end: its reads then
    // lie ahead of its writes and never reach a slot it wrote, so this is the sample-by-sample
    // read-then-write to the bit.
    if (! ride && gainCoeff * g + (1.0f - gainCoeff) == g)
    {
        float delayed[256];
        for (int c = 0; c < chans; ++c)
        {
            float* ring = rings.data() + (size_t) (c * ringLength);
            float* y = x[c];
            int at = w;
            for (int i = 0; i < n;)
            {
                int readPos = at - lookahead;
                if (readPos < 0)
                    readPos += ringLength;
                const int m = std::min ({ n - i, 256, ringLength - at, ringLength - readPos });
                std::memcpy (delayed, ring + readPos, sizeof (float) * (size_t) m);
                std::memcpy (ring + at, y + i, sizeof (float) * (size_t) m);
                for (int k = 0; k < m; ++k)
                    y[i + k] = delayed[k] * g;
                i += m;
                at += m;
                if (at >= ringLength)
                    at = 0;
            }
        }
        w = (int) (((std::int64_t) w + n) % ringLength);
    }
    else
    {
        for (int i = 0; i < n; ++i)
        {
            if (! ride)
                g = gainCoeff * g + (1.0f - gainCoeff);
            else
            {
                float m = 0.0f;
                for (int c = 0; c < chans; ++c)
                    m += x[c][i];
                m *= invChans;
                low += (m - low) * hfCoeff;
                const double p = sustained.next ((double) m * m);
                const double h = sustainedHigh.next ((double) (m - low) * (m - low));

                float wanted;
                if (p > gatePower)
                {
                    aboveGate = true;
                    below = 0;
                    if (! isPrimed)
                    {
                        // The first sound after silence: the detector starts at its level.
                        pw = p;
                        hfPw = h;
                        isPrimed = true;
                    }
                    const double k = pw < p ? riseCoeff : fallCoeff;
                    pw = k * pw + (1.0 - k) * p;
                    const double kh = hfPw < h ? riseCoeff : fallCoeff;
                    hfPw = kh * hfPw + (1.0 - kh) * h;
                    const float level = (float) (10.0 * std::log10 (std::max (pw, 1.0e-12)));
                    const float gDb = std::clamp (target - level, -down, up);
                    const double bright = std::sqrt (std::max (hfPw, 1.0e-12)) / (std::sqrt (std::max (pw, 1.0e-12)) + 1.0e-9);
                    wanted = gDb > 0.0f && bright > 0.65 && level < target ? 1.0f : tandel::guard::dbToGain (gDb);
                }
                else
                {
                    // A gap: the gain holds for a while, then goes back to unity; the next sound
                    // primes the detector afresh.
                    aboveGate = false;
                    if (below >= holdSamples)
                        isPrimed = false;
                    else
                        ++below;
                    wanted = isPrimed ? wantedNow : 1.0f;
                }
                wantedNow = wanted;
                g = gainCoeff * g + (1.0f - gainCoeff) * wanted;
            }

            int readPos = w - lookahead;
            if (readPos < 0)
                readPos += ringLength;
            for (int c = 0; c < chans; ++c)
            {
                float* ring = rings.data() + (size_t) (c * ringLength);
                const float delayed = ring[readPos];
                ring[w] = x[c][i];
                x[c][i] = delayed * g;
            }
            if (++w >= ringLength)
                w = 0;
        }
    }
    gain = g;
    targetGain = wantedNow;
    hfLow = low;
    power = pw;
    hfPower = hfPw;
    primed = isPrimed;
    belowCount = below;
    writePos = w;
    gainNow.store (gain, std::memory_order_relaxed);
    riding.store (ride && aboveGate, std::memory_order_relaxed);
}
