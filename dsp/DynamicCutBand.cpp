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

namespace
{
/** A section's coefficients into another, its memories kept. */
inline void takeCoefficients (Biquad& into, const Biquad& from) noexcept
{
    into.b0 = from.b0; into.b1 = from.b1; into.b2 = from.b2;
    into.a1 = from.a1; into.a2 = from.a2;
}
} // namespace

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
    const double thresholdWide = (double) ratioThreshold;
    const float maxCut = std::max (law.maxCutDb, 0.0f);
    const float attack = law.attackCoeff, release = law.releaseCoeff, smooth = law.cutSmoothCoeff;
    const float offset = law.offsetDb, scale = law.scale;

    // The state lives in locals for the block: the channels are written through pointers that
    // could, for all the compiler knows, point at these members, which would put every
    // sample's recurrences through memory. Written back below and around each redesign.
    Biquad det = detector, cut0 = cut[0], cut1 = cut[1];
    float band = bandEnv, level = levelEnv, smoothed = cutDb, applied = appliedCutDb;
    float* const out0 = chans > 0 ? channels[0] : nullptr;
    float* const out1 = chans > 1 ? channels[1] : nullptr;

    for (int i = 0; i < n; ++i)
    {
        const float x = mono[i];
        const float b = (float) det.run ((double) x);
        const float ab = std::abs (b), ax = std::abs (x);
        band += (ab - band) * (ab > band ? attack : release);
        level += (ax - level) * (ax > level ? attack : release);

        float target = 0.0f;
        if (active && (gateOpen == nullptr || gateOpen[i] != 0))
        {
            const float num = band + 1.0e-9f, den = level + 1.0e-9f;
            // The rounded quotient exceeds the threshold only where the exact one does, that is
            // where num > threshold · den (den > 0); that product of two floats is exact in
            // double, so the division is taken only where it can pass.
            if (! (den > 0.0f) || (double) num > thresholdWide * (double) den)
            {
                const float ratio = num / den;
                if (ratio > ratioThreshold)
                    target = std::min ((20.0f * std::log10 (ratio) + offset) * scale, maxCut);
            }
        }
        smoothed += (target - smoothed) * smooth;

        if (std::abs (smoothed - applied) > 0.03f)
        {
            applied = smoothed;
            appliedCutDb = applied;
            redesignCut();
            takeCoefficients (cut0, cut[0]);
            takeCoefficients (cut1, cut[1]);
        }
        else if (target == 0.0f && applied != 0.0f && smoothed < 0.03f)
        {
            applied = 0.0f; // back to flat: a flat section's memories are zero
            for (Biquad* c : { &cut0, &cut1 })
            {
                c->setFlat();
                c->clear();
            }
        }

        if (applied != 0.0f)
        {
            if (out0 != nullptr)
                out0[i] = (float) cut0.run ((double) out0[i]);
            if (out1 != nullptr)
                out1[i] = (float) cut1.run ((double) out1[i]);
        }
    }
    detector = det;
    cut[0] = cut0;
    cut[1] = cut1;
    bandEnv = band;
    levelEnv = level;
    cutDb = smoothed;
    appliedCutDb = applied;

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
