#include "dsp/RoomReverb.h"

#include <algorithm>

namespace
{
constexpr short kCombTunings[] = { 1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617 };   // at 44.1 kHz
constexpr short kAllPassTunings[] = { 556, 441, 341, 225 };
constexpr int kStereoSpread = 23;

bool frozen (float freezeMode) noexcept { return freezeMode >= 0.5f; }

/** An allpass step: the framework's arithmetic, the float flush of its denormal guard included. */
inline float allPassStep (float* line, int& index, int size, float input) noexcept
{
    const float bufferedValue = line[index];
    float temp = input + (bufferedValue * 0.5f);
    JUCE_UNDENORMALISE (temp);
    line[index] = temp;
    if (++index >= size)
        index = 0;
    return bufferedValue - input;
}

/** `count` combs side by side, one sample: what each puts out (`out`) and what goes into each
    (`in`), with the framework's arithmetic lane by lane, the float flush of its denormal
    guard included. Kept apart from the lines so the lanes run as vectors. */
template <int count>
inline void combLanes (const float (&out)[count], float (&last)[count], float (&in)[count], float input, float damp,
                       float feedbackLevel) noexcept
{
    for (int k = 0; k < count; ++k)
    {
        float l = (out[k] * (1.0f - damp)) + (last[k] * damp);
        JUCE_UNDENORMALISE (l);
        last[k] = l;
        float temp = input + (l * feedbackLevel);
        JUCE_UNDENORMALISE (temp);
        in[k] = temp;
    }
}
} // namespace

void RoomReverb::setParameters (const Parameters& newParams) noexcept
{
    const float wetScaleFactor = 3.0f;
    const float dryScaleFactor = 2.0f;
    const float wet = newParams.wetLevel * wetScaleFactor;
    dryGain.setTargetValue (newParams.dryLevel * dryScaleFactor);
    wetGain1.setTargetValue (0.5f * wet * (1.0f + newParams.width));
    wetGain2.setTargetValue (0.5f * wet * (1.0f - newParams.width));
    gain = frozen (newParams.freezeMode) ? 0.0f : 0.015f;
    parameters = newParams;
    updateDamping();
}

void RoomReverb::updateDamping() noexcept
{
    const float roomScaleFactor = 0.28f;
    const float roomOffset = 0.7f;
    const float dampScaleFactor = 0.4f;
    if (frozen (parameters.freezeMode))
    {
        damping.setTargetValue (0.0f);
        feedback.setTargetValue (1.0f);
    }
    else
    {
        damping.setTargetValue (parameters.damping * dampScaleFactor);
        feedback.setTargetValue (parameters.roomSize * roomScaleFactor + roomOffset);
    }
}

void RoomReverb::setSampleRate (double sampleRate)
{
    const int intSampleRate = (int) sampleRate;
    std::array<int, numLines> sizes {};
    for (int c = 0; c < numChannels; ++c)
    {
        for (int j = 0; j < numCombs; ++j)
            sizes[(size_t) (c * numCombs + j)] = (intSampleRate * (kCombTunings[j] + c * kStereoSpread)) / 44100;
        for (int j = 0; j < numAllPasses; ++j)
            sizes[(size_t) (numComb + c * numAllPasses + j)] = (intSampleRate * (kAllPassTunings[j] + c * kStereoSpread)) / 44100;
    }
    bool changed = store.empty();
    for (size_t k = 0; k < sizes.size(); ++k)
    {
        sizes[k] = std::max (1, sizes[k]);
        if (sizes[k] != size[k])
        {
            index[k] = 0;   // a line sized anew starts at its beginning; the others keep their place
            changed = true;
        }
    }
    if (changed)
    {
        int total = 0;
        for (size_t k = 0; k < sizes.size(); ++k)
        {
            start[k] = total;
            size[k] = sizes[k];
            total += sizes[k];
        }
        store.assign ((size_t) total, 0.0f);
    }
    reset();

    const double smoothTime = 0.01;
    damping.reset (sampleRate, smoothTime);
    feedback.reset (sampleRate, smoothTime);
    dryGain.reset (sampleRate, smoothTime);
    wetGain1.reset (sampleRate, smoothTime);
    wetGain2.reset (sampleRate, smoothTime);
}

void RoomReverb::reset() noexcept
{
    std::fill (store.begin(), store.end(), 0.0f);
    last.fill (0.0f);
}

void RoomReverb::processStereo (float* const left, float* const right, const int numSamples) noexcept
{
    if (store.empty())
        return;
    float* const lines = store.data();
    float* comb[numComb];
    int at[numComb], length[numComb];
    float lanes[numComb], out[numComb], in[numComb];
    for (int k = 0; k < numComb; ++k)
    {
        comb[k] = lines + start[(size_t) k];
        at[k] = index[(size_t) k];
        length[k] = size[(size_t) k];
        lanes[k] = last[(size_t) k];
    }
    for (int i = 0; i < numSamples; ++i)
    {
        const float input = (left[i] + right[i]) * gain;
        const float damp = damping.getNextValue();
        const float feedbck = feedback.getNextValue();
        for (int k = 0; k < numComb; ++k)
            out[k] = comb[k][at[k]];
        combLanes (out, lanes, in, input, damp, feedbck);
        for (int k = 0; k < numComb; ++k)
        {
            comb[k][at[k]] = in[k];
            at[k] = at[k] + 1 >= length[k] ? 0 : at[k] + 1;
        }
        // The combs summed in the framework's order, from zero.
        float outL = 0, outR = 0;
        for (int j = 0; j < numCombs; ++j)
        {
            outL += out[j];
            outR += out[numCombs + j];
        }
        for (int j = 0; j < numAllPasses; ++j)
        {
            const size_t l = (size_t) (numComb + j), r = (size_t) (numComb + numAllPasses + j);
            outL = allPassStep (lines + start[l], index[l], size[l], outL);
            outR = allPassStep (lines + start[r], index[r], size[r], outR);
        }
        const float dry = dryGain.getNextValue();
        const float wet1 = wetGain1.getNextValue();
        const float wet2 = wetGain2.getNextValue();
        left[i] = outL * wet1 + outR * wet2 + left[i] * dry;
        right[i] = outR * wet1 + outL * wet2 + right[i] * dry;
    }
    for (int k = 0; k < numComb; ++k)
    {
        index[(size_t) k] = at[k];
        last[(size_t) k] = lanes[k];
    }
}

void RoomReverb::processMono (float* const samples, const int numSamples) noexcept
{
    if (store.empty())
        return;
    float* const lines = store.data();
    float* comb[numCombs];
    int at[numCombs], length[numCombs];
    float lanes[numCombs], out[numCombs], in[numCombs];
    for (int k = 0; k < numCombs; ++k)
    {
        comb[k] = lines + start[(size_t) k];
        at[k] = index[(size_t) k];
        length[k] = size[(size_t) k];
        lanes[k] = last[(size_t) k];
    }
    for (int i = 0; i < numSamples; ++i)
    {
        const float input = samples[i] * gain;
        const float damp = damping.getNextValue();
        const float feedbck = feedback.getNextValue();
        for (int k = 0; k < numCombs; ++k)
            out[k] = comb[k][at[k]];
        combLanes (out, lanes, in, input, damp, feedbck);
        float output = 0;
        for (int k = 0; k < numCombs; ++k)
        {
            comb[k][at[k]] = in[k];
            at[k] = at[k] + 1 >= length[k] ? 0 : at[k] + 1;
            output += out[k];
        }
        for (int j = 0; j < numAllPasses; ++j)
        {
            const size_t a = (size_t) (numComb + j);
            output = allPassStep (lines + start[a], index[a], size[a], output);
        }
        const float dry = dryGain.getNextValue();
        const float wet1 = wetGain1.getNextValue();
        samples[i] = output * wet1 + samples[i] * dry;
    }
    for (int k = 0; k < numCombs; ++k)
    {
        index[(size_t) k] = at[k];
        last[(size_t) k] = lanes[k];
    }
}
