#pragma once

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>

/** Input guards shared by the engines: a NaN or infinite sample would otherwise stick in a
    detector or a filter memory for ever. */
namespace tandel::guard
{

/** Replaces every non-finite sample of x[0..n) by 0; true when any was replaced. */
inline bool silenceNonFinite (float* x, int n) noexcept
{
    bool replaced = false;
    for (int i = 0; i < n; ++i)
        if (! std::isfinite (x[i]))
        {
            x[i] = 0.0f;
            replaced = true;
        }
    return replaced;
}

/** `v` when finite, else `fallback`. */
inline float finiteOr (float v, float fallback) noexcept
{
    return std::isfinite (v) ? v : fallback;
}

/** 10^(dB / 20), with dB at or below -100 (or NaN) taken as silence. */
inline float dbToGain (float db) noexcept
{
    return db > -100.0f ? std::pow (10.0f, db * 0.05f) : 0.0f;
}

/** Calls f (piece) for consecutive sub-blocks of at most maxPiece samples (the engines size their
    work buffers for the prepared block; a longer block is processed in such pieces). Nothing for
    an empty block or a maxPiece below 1. */
template <typename F>
void forEachPiece (juce::dsp::AudioBlock<float>& block, int maxPiece, F&& f)
{
    const int total = (int) block.getNumSamples();
    if (maxPiece < 1 || block.getNumChannels() == 0)
        return;
    for (int pos = 0; pos < total; pos += maxPiece)
    {
        auto piece = block.getSubBlock ((size_t) pos, (size_t) std::min (maxPiece, total - pos));
        f (piece);
    }
}

} // namespace tandel::guard
