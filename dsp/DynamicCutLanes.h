#pragma once

#include "dsp/DynamicCutBand.h"

/** Several dynamic cuts of one engine run over the same piece side by side: the same samples and
    the same band state, to the bit, as DynamicCutBand::run called for each band in turn.

    One band at a time waits on the chains of its detector, its two envelopes and its cut amount
    sample after sample. Here up to eight bands step together, one band in each lane of a vector:
    the detectors' sections (doubles, four to an AVX register, or two SSE2 registers without
    AVX), the envelopes, the threshold test, the cut's smoothing and when it is redesigned or set
    flat (floats, eight to an AVX register, or four to an SSE register; a group of four where no
    more than four bands are left), with the same operations in the same order as the single
    band, so each lane rounds as the band alone did. The logarithm is taken one lane at a time,
    only where that lane's band stands above its threshold (the same library call), and not where
    the band stands so far above the point of its deepest cut that the clamp would take whatever
    the logarithm gave (deepestFrom). What each
    band's cut amounts to is written per sample into a scratch row; then each band's cut runs
    over the channels in band order, both channels in one SSE2 register, redesigned (or set flat)
    where its row says the amount changed, as the single band does at that sample.

    Audio thread only; no allocation. */
struct DynamicCutLanes
{
    static constexpr int lanes = 8; ///< the most bands in one group

    /** Floats of scratch `run` needs for pieces of up to n samples. */
    static constexpr int scratchFloatsFor (int n) noexcept { return lanes * n; }

    /** Runs bands[0..count) over one piece, as bands[k]->run (mono, gateOpen, channels, chans, n,
        laws[k], active[k]) would one after another (channels in place, chans ≤ 2). `scratch`
        holds at least scratchFloatsFor (n) floats. */
    static void run (DynamicCutBand* const* bands, const DynamicCutBand::Law* laws, const bool* active, int count,
                     const float* mono, const unsigned char* gateOpen, float* const* channels, int chans, int n,
                     float* scratch) noexcept;

    /** The envelope ratio from which a band under `law` cuts its deepest (`maxCutDb`) whatever
        the rounding of the logarithm and the law: a hair (0.0087 dB) above where the exact law
        reaches it; infinity where the law never does within ±200 dB (a scale at or below 0). */
    static float deepestFrom (const DynamicCutBand::Law& law) noexcept;

    /** The same with SSE2 alone, whatever the processor has (the wide path is checked against it). */
    static void runNarrow (DynamicCutBand* const* bands, const DynamicCutBand::Law* laws, const bool* active, int count,
                           const float* mono, const unsigned char* gateOpen, float* const* channels, int chans, int n,
                           float* scratch) noexcept;
};
