#pragma once

#include "dsp/Biquad.h"

#include <juce_dsp/juce_dsp.h>

/** One dynamic cut, the mechanism shared by the dynamic EQ and the resonance tamer: a
    constant-peak band-pass detector on the mono input, envelopes of the band and of the whole
    signal, and a peaking cut on up to two channels that deepens while the band stands out.

    With D = 20·log10((band envelope + 1e-9) / (level envelope + 1e-9)), the target cut is
    t = min(max(D + offsetDb, 0) · scale, maxCutDb) (0 where the gate is shut); the cut follows t
    with a 10 ms smoother and the peaking filter is redesigned when the cut moved more than
    0.03 dB (filter memories carry over). The logarithm is taken only when the band stands above
    its threshold. A cut that has come back under 0.03 dB with nothing to cut is set flat and no
    longer filtered (a flat section's memories are zero, so it resumes exactly).

    Audio thread only (design and clear too, at a block boundary). */
struct DynamicCutBand
{
    /** How the cut is computed for a block. */
    struct Law
    {
        float attackCoeff = 0.1f;     ///< 1 − exp(−1/(attack·fs)), envelopes rising
        float releaseCoeff = 0.01f;   ///< 1 − exp(−1/(release·fs)), envelopes falling
        float cutSmoothCoeff = 0.002f;///< 1 − exp(−1/(0.01·fs))
        float offsetDb = 0.0f;        ///< added to D before the floor at 0
        float scale = 1.0f;           ///< multiplies the cut above the floor
        float maxCutDb = 6.0f;        ///< deepest cut, dB (≥ 0)
    };

    double cosW = 1.0, alpha = 0.0;
    Biquad detector;
    Biquad cut[2];
    float bandEnv = 0.0f, levelEnv = 0.0f, cutDb = 0.0f, appliedCutDb = 0.0f;

    /** Sets frequency and Q (designs the detector, and the cut at the cut now applied). */
    void design (double freqHz, double q, double sampleRate) noexcept;

    /** Clears memories, envelopes and cuts; the cut filter flat. */
    void clear() noexcept;

    /** True while a cut is applied or on its way. */
    bool isCutting() const noexcept { return appliedCutDb != 0.0f || cutDb > 1.0e-4f; }

    /** Runs n samples: mono is the detector input, gateOpen (may be null: always open) says per
        sample whether cutting is allowed, channels[0..chans) are filtered in place (chans ≤ 2).
        active false means the band has nothing to do but let its cut return to 0. */
    void run (const float* mono, const unsigned char* gateOpen, float* const* channels, int chans, int n,
              const Law& law, bool active) noexcept;

    /** The input of one piece (one or two channels): non-finite samples silenced, the channel
        pointers into ch[0..1] (null for a missing second one) and their mean into mono. Returns
        the channel count. */
    static int takeInput (juce::dsp::AudioBlock<float>& piece, float* mono, float* ch[2]) noexcept;

private:
    void redesignCut() noexcept;
};
