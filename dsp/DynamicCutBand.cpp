#include "dsp/DynamicCutBand.h"

#include "dsp/SampleGuard.h"

#include <algorithm>
#include <cmath>

void DynamicCutBand::design (double freqHz, double q, double sampleRate) noexcept
{
    const double w = 2.0 * M_PI * freqHz / sampleRate;
    cosW = std::cos (w);
    alpha = std::sin (w) / (2.0 * q);
    detector.setBandPass (cosW, alpha);
    if (appliedCutDb != 0.0f)
        redesignCut();
}

void DynamicCutBand::clear() noexcept
{
    detector.clear();
    for (auto& c : cut)
    {
        c.clear();
        c.setFlat();
    }
    bandEnv = levelEnv = cutDb = appliedCutDb = 0.0f;
}

void DynamicCutBand::redesignCut() noexcept
{
    const double A = std::pow (10.0, -(double) appliedCutDb / 40.0);
    for (auto& c : cut)
        c.setPeaking (cosW, alpha, A);
}

void DynamicCutBand::run (const float* mono, const unsigned char* gateOpen, float* const* channels, int chans, int n,
                          const Law& law, bool active) noexcept
{
    // Cutting starts where D + offsetDb > 0, i.e. where the envelope ratio exceeds this.
    const float ratioThreshold = std::pow (10.0f, -law.offsetDb / 20.0f);
    const float maxCut = std::max (law.maxCutDb, 0.0f);
    for (int i = 0; i < n; ++i)
    {
        const float x = mono[i];
        const float b = (float) detector.run ((double) x);
        const float ab = std::abs (b), ax = std::abs (x);
        bandEnv += (ab - bandEnv) * (ab > bandEnv ? law.attackCoeff : law.releaseCoeff);
        levelEnv += (ax - levelEnv) * (ax > levelEnv ? law.attackCoeff : law.releaseCoeff);

        float target = 0.0f;
        if (active && (gateOpen == nullptr || gateOpen[i] != 0))
        {
            const float ratio = (bandEnv + 1.0e-9f) / (levelEnv + 1.0e-9f);
            if (ratio > ratioThreshold)
                target = std::min ((20.0f * std::log10 (ratio) + law.offsetDb) * law.scale, maxCut);
        }
        cutDb += (target - cutDb) * law.cutSmoothCoeff;

        if (std::abs (cutDb - appliedCutDb) > 0.03f)
        {
            appliedCutDb = cutDb;
            redesignCut();
        }
        else if (target == 0.0f && appliedCutDb != 0.0f && cutDb < 0.03f)
        {
            appliedCutDb = 0.0f; // back to flat: a flat section's memories are zero
            for (auto& c : cut)
            {
                c.setFlat();
                c.clear();
            }
        }

        if (appliedCutDb != 0.0f)
            for (int c = 0; c < chans; ++c)
                channels[c][i] = (float) cut[c].run ((double) channels[c][i]);
    }
    if (! active && appliedCutDb == 0.0f && cutDb < 1.0e-4f)
        cutDb = 0.0f; // come to rest: the band stops running
    detector.flushTiny();
    for (auto& c : cut)
        c.flushTiny();
    if (bandEnv < 1.0e-20f) bandEnv = 0.0f;
    if (levelEnv < 1.0e-20f) levelEnv = 0.0f;
}

int DynamicCutBand::takeInput (juce::dsp::AudioBlock<float>& piece, float* mono, float* ch[2]) noexcept
{
    const int chans = std::min ((int) piece.getNumChannels(), 2);
    const int n = (int) piece.getNumSamples();
    ch[0] = piece.getChannelPointer (0);
    ch[1] = chans > 1 ? piece.getChannelPointer (1) : nullptr;
    for (int c = 0; c < chans; ++c)
        tandel::guard::silenceNonFinite (ch[c], n);
    for (int i = 0; i < n; ++i)
        mono[i] = chans > 1 ? 0.5f * (ch[0][i] + ch[1][i]) : ch[0][i];
    return chans;
}
