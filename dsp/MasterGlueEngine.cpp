/*
 * Mixes a high-passed reverb of the signal back into it. process reads the settings once, then
 * hands the block in pieces to processPiece, which copies the input to the wet buffer,
 * reverberates it there and adds the result to the untouched dry samples. The filter states and
 * the gliding amount carry over from piece to piece. prepare must come first: without a wet
 * buffer, process returns at once.
 */
#include "dsp/MasterGlueEngine.h"

#include <algorithm>
#include <cmath>

namespace
{
    constexpr float kGlide = 0.0008f;
    constexpr float kSilent = 1.0e-4f;

    float clamp01 (float v, float fallback) noexcept
    {
        // std::clamp would hand a NaN straight back, so finiteness is tested first.
        return std::isfinite (v) ? std::clamp (v, 0.0f, 1.0f) : fallback;
    }
}

// 200 Hz at 48 kHz gives 1 - exp(-0.0262), about 0.026.
float MasterGlueEngine::highPassCoeffFor (double freqHz, double rate) noexcept
{
    const double fs = rate > 0.0 ? rate : 44100.0;
    const double f = std::clamp (std::isfinite (freqHz) ? freqHz : 200.0, 10.0, 0.45 * fs);
    return (float) (1.0 - std::exp (-2.0 * juce::MathConstants<double>::pi * f / fs));
}

void MasterGlueEngine::prepare (double rate, int maximumBlockSize)
{
    sampleRate = rate > 0.0 ? rate : 44100.0;
    reverb.setSampleRate (sampleRate);
    const int length = std::max (maximumBlockSize, 64);
    if (wet.getNumSamples() != length || wet.getNumChannels() != 2)
        wet.setSize (2, length);
    reset();
}

void MasterGlueEngine::reset() noexcept
{
    reverb.reset();
    lowState[0] = lowState[1] = 0.0f;
    amountSmoothed = 0.0f;
    wet.clear();
}

void MasterGlueEngine::process (juce::AudioBuffer<float>& buffer) noexcept
{
    juce::dsp::AudioBlock<float> block (buffer);
    process (block);
}

void MasterGlueEngine::process (juce::dsp::AudioBlock<float>& block) noexcept
{
    const int chans = (int) block.getNumChannels();
    const int samples = (int) block.getNumSamples();
    if (chans <= 0 || samples <= 0 || wet.getNumSamples() <= 0)
        return;
    const bool on = enabled.load();
    const float a = amount.load();
    // Written as a negated comparison so that a NaN amount also counts as silent. Work stops only
    // once the glide has sunk to 1e-4 (-80 dB): from 0.1 that takes about 8600 samples, so
    // switching off fades out first.
    if ((! on || ! (a > kSilent)) && amountSmoothed <= kSilent)
        return;

    juce::Reverb::Parameters p;
    p.roomSize = clamp01 (roomSize.load(), 0.32f);
    p.damping = clamp01 (damping.load(), 0.55f);
    p.wetLevel = 1.0f;
    p.dryLevel = 0.0f;
    p.width = clamp01 (width.load(), 0.9f);
    p.freezeMode = 0.0f;
    reverb.setParameters (p);

    juce::ScopedNoDenormals noDenormals;
    float* left = block.getChannelPointer (0);
    float* right = chans > 1 ? block.getChannelPointer (1) : nullptr;
    const float target = on && std::isfinite (a) ? std::max (0.0f, a) : 0.0f;
    const float hpCoeff = highPassCoeff.load();
    const float hp = std::isfinite (hpCoeff) ? std::clamp (hpCoeff, 0.0f, 1.0f) : 0.0f;
    const int piece = wet.getNumSamples();
    // With 512 prepared, a block of 1200 runs as 512, 512 and 176.
    for (int start = 0; start < samples; start += piece)
        processPiece (left + start, right != nullptr ? right + start : nullptr, std::min (piece, samples - start), target, hp);
}

void MasterGlueEngine::processPiece (float* left, float* right, int samples, float target, float hp) noexcept
{
    float* wl = wet.getWritePointer (0);
    float* wr = wet.getWritePointer (1);
    for (int i = 0; i < samples; ++i)
    {
        const float l = left[i];
        const float r = right != nullptr ? right[i] : l;
        wl[i] = std::isfinite (l) ? l : 0.0f;
        wr[i] = std::isfinite (r) ? r : 0.0f;
    }
    reverb.processStereo (wl, wr, samples);

    float low0 = lowState[0], low1 = lowState[1], amt = amountSmoothed;
    for (int i = 0; i < samples; ++i)
    {
        amt += (target - amt) * kGlide;
        low0 += (wl[i] - low0) * hp;
        low1 += (wr[i] - low1) * hp;
        // The low-pass state subtracted from the wet sample leaves its highs.
        left[i] += (wl[i] - low0) * amt;
        if (right != nullptr)
            right[i] += (wr[i] - low1) * amt;
    }
    // A non-finite wet sample sticks in the recursive low states, so one test per piece finds it
    // wherever it occurred. The cleared locals are then written back below.
    if (! std::isfinite (low0 + low1) || ! std::isfinite (wl[samples - 1] + wr[samples - 1]))
    {
        reverb.reset();
        low0 = low1 = 0.0f;
    }
    lowState[0] = low0;
    lowState[1] = low1;
    amountSmoothed = amt;
}
