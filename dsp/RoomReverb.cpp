#include "dsp/RoomReverb.h"

#include "dsp/InstructionSet.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE__)
 #include <xmmintrin.h>
#endif

namespace
{
constexpr short kCombTunings[] = { 1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617 };   // at 44.1 kHz
constexpr short kAllPassTunings[] = { 556, 441, 341, 225 };
constexpr int kStereoSpread = 23;

bool frozen (float freezeMode) noexcept { return freezeMode >= 0.5f; }

/** Samples worked per stretch; each stretch's values wait on the stack. */
constexpr int kStretch = 64;
constexpr int kCombs = 8, kAllPasses = 4, kChannels = 2;
constexpr int kComb = kCombs * kChannels;   // line c * kCombs + j: channel c's comb j; then the allpasses

/** The longest stretch from here, at most `left` samples, in which none of the lines a
    `channels`-channel run steps wraps: each line is then read and written at consecutive places,
    and every read of the stretch lies where the line was written a whole length ago, before it. */
template <int channels>
int stretchFrom (int left, const int* size, const int* index) noexcept
{
    int m = std::min (left, kStretch);
    for (int c = 0; c < channels; ++c)
    {
        for (int j = 0; j < kCombs; ++j)
            m = std::min (m, size[c * kCombs + j] - index[c * kCombs + j]);
        for (int j = 0; j < kAllPasses; ++j)
            m = std::min (m, size[kComb + c * kAllPasses + j] - index[kComb + c * kAllPasses + j]);
    }
    return m;
}

/** rows[i][k] = lines[k][i] for i < m: the combs' samples of a stretch side by side per sample
    (four lines by four samples at a time, a register transpose). */
template <int combs>
void transposeIn (const float* const* lines, float (*rows)[combs], int m) noexcept
{
    int i = 0;
#if defined(__SSE__)
    for (; i + 4 <= m; i += 4)
        for (int k = 0; k < combs; k += 4)
        {
            __m128 a = _mm_loadu_ps (lines[k] + i), b = _mm_loadu_ps (lines[k + 1] + i);
            __m128 c = _mm_loadu_ps (lines[k + 2] + i), d = _mm_loadu_ps (lines[k + 3] + i);
            _MM_TRANSPOSE4_PS (a, b, c, d);
            _mm_store_ps (&rows[i][k], a);
            _mm_store_ps (&rows[i + 1][k], b);
            _mm_store_ps (&rows[i + 2][k], c);
            _mm_store_ps (&rows[i + 3][k], d);
        }
#endif
    for (; i < m; ++i)
        for (int k = 0; k < combs; ++k)
            rows[i][k] = lines[k][i];
}

/** lines[k][i] = rows[i][k] for i < m: transposeIn's way back. */
template <int combs>
void transposeOut (const float (*rows)[combs], float* const* lines, int m) noexcept
{
    int i = 0;
#if defined(__SSE__)
    for (; i + 4 <= m; i += 4)
        for (int k = 0; k < combs; k += 4)
        {
            __m128 a = _mm_load_ps (&rows[i][k]), b = _mm_load_ps (&rows[i + 1][k]);
            __m128 c = _mm_load_ps (&rows[i + 2][k]), d = _mm_load_ps (&rows[i + 3][k]);
            _MM_TRANSPOSE4_PS (a, b, c, d);
            _mm_storeu_ps (lines[k] + i, a);
            _mm_storeu_ps (lines[k + 1] + i, b);
            _mm_storeu_ps (lines[k + 2] + i, c);
            _mm_storeu_ps (lines[k + 3] + i, d);
        }
#endif
    for (; i < m; ++i)
        for (int k = 0; k < combs; ++k)
            lines[k][i] = rows[i][k];
}

struct Smoothers
{
    juce::SmoothedValue<float>& damping;
    juce::SmoothedValue<float>& feedback;
    juce::SmoothedValue<float>& dry;
    juce::SmoothedValue<float>& wet1;
    juce::SmoothedValue<float>& wet2;
};

/** The smoother's next m values into to[0..m): its target throughout where it has arrived (what
    each call would return), else value by value. */
inline void nextValues (juce::SmoothedValue<float>& smoother, float* to, int m) noexcept
{
    if (! smoother.isSmoothing())
    {
        const float target = smoother.getTargetValue();
        for (int i = 0; i < m; ++i)
            to[i] = target;
        return;
    }
    for (int i = 0; i < m; ++i)
        to[i] = smoother.getNextValue();
}

/** Eight floats in one register (two SSE registers without AVX): eight combs of a sample, or
    eight samples of a sum, an allpass or a gain, each with its own operations in their order.
    (Only ever inlined, so the compiler's note that such a return changes the calling
    convention without AVX concerns no call.) */
typedef float Eight __attribute__ ((vector_size (32)));
#pragma GCC diagnostic ignored "-Wpsabi"

__attribute__ ((always_inline)) inline Eight load8 (const float* p) noexcept
{
    Eight v;
    std::memcpy (&v, p, sizeof (v));
    return v;
}

__attribute__ ((always_inline)) inline void store8 (float* p, Eight v) noexcept
{
    std::memcpy (p, &v, sizeof (v));
}

/** One stretch of m samples of io[0..channels) from `from` on, no line wrapping inside it (see
    stretchFrom): the framework's arithmetic sample for sample (each comb's damped feedback in
    its order, the combs summed from zero in their order, the allpasses in series, the gains),
    worked stage by stage over the stretch. Stereo feeds both channels' combs with (L + R) x
    gain and mixes with both wet gains; mono steps channel 0's lines and the dry and first wet
    gain only, as the framework's mono path does. */
template <int channels>
__attribute__ ((always_inline)) inline void stretchBody (float* const* io, int from, int m, float* lines, const int* start, const int* size,
                                                         int* index, float* last, float gain, Smoothers& smooth) noexcept
{
    constexpr int combs = channels * kCombs;
    static_assert (combs % 4 == 0, "the transposes move four combs at a time");
    float input[kStretch], damp[kStretch], feedback[kStretch];
    alignas (16) float outs[kStretch][combs], ins[kStretch][combs];
    float sum[channels][kStretch];

    for (int i = 0; i < m; ++i)
        input[i] = channels == 2 ? (io[0][from + i] + io[channels - 1][from + i]) * gain : io[0][from + i] * gain;
    nextValues (smooth.damping, damp, m);
    nextValues (smooth.feedback, feedback, m);

    // What the combs put out is what they were given a whole line ago: summed per channel in
    // the framework's order, from zero, straight from the lines before this stretch writes them;
    // then, side by side per sample, each comb's damped feedback and what goes back into it.
    for (int c = 0; c < channels; ++c)
    {
        const float* line[kCombs];
        for (int j = 0; j < kCombs; ++j)
            line[j] = lines + start[c * kCombs + j] + index[c * kCombs + j];
        float* y = sum[c];
        int i = 0;
        for (; i + 8 <= m; i += 8)
        {
            Eight total {};
            for (int j = 0; j < kCombs; ++j)
                total += load8 (line[j] + i);
            store8 (y + i, total);
        }
        for (; i < m; ++i)
        {
            float total = 0;
            for (int j = 0; j < kCombs; ++j)
                total += line[j][i];
            y[i] = total;
        }
    }
    const float* reads[combs];
    for (int k = 0; k < combs; ++k)
        reads[k] = lines + start[k] + index[k];
    transposeIn<combs> (reads, outs, m);
    constexpr int groups = combs / 8;
    Eight lane[groups];
    for (int g = 0; g < groups; ++g)
        lane[g] = load8 (last + 8 * g);
    for (int i = 0; i < m; ++i)
    {
        const float d = damp[i], f = feedback[i], x = input[i];
        const float keep = 1.0f - d;
        for (int g = 0; g < groups; ++g)
        {
            Eight l = (load8 (&outs[i][8 * g]) * keep) + (lane[g] * d);
            JUCE_UNDENORMALISE (l);
            lane[g] = l;
            Eight temp = x + (l * f);
            JUCE_UNDENORMALISE (temp);
            store8 (&ins[i][8 * g], temp);
        }
    }
    for (int g = 0; g < groups; ++g)
        store8 (last + 8 * g, lane[g]);
    float* to[combs];
    for (int k = 0; k < combs; ++k)
    {
        to[k] = lines + start[k] + index[k];
        index[k] = index[k] + m >= size[k] ? 0 : index[k] + m;
    }
    transposeOut<combs> (ins, to, m);

    // Then each channel's allpasses in series.
    for (int c = 0; c < channels; ++c)
    {
        float* y = sum[c];
        for (int j = 0; j < kAllPasses; ++j)
        {
            const int a = kComb + c * kAllPasses + j;
            float* line = lines + start[a] + index[a];
            int i = 0;
            for (; i + 8 <= m; i += 8)
            {
                const Eight bufferedValue = load8 (line + i), in = load8 (y + i);
                Eight temp = in + (bufferedValue * 0.5f);
                JUCE_UNDENORMALISE (temp);
                store8 (line + i, temp);
                store8 (y + i, bufferedValue - in);
            }
            for (; i < m; ++i)
            {
                const float bufferedValue = line[i];
                float temp = y[i] + (bufferedValue * 0.5f);
                JUCE_UNDENORMALISE (temp);
                line[i] = temp;
                y[i] = bufferedValue - y[i];
            }
            index[a] = index[a] + m >= size[a] ? 0 : index[a] + m;
        }
    }

    float dry[kStretch], wet1[kStretch];
    nextValues (smooth.dry, dry, m);
    nextValues (smooth.wet1, wet1, m);
    if constexpr (channels == 2)
    {
        float wet2[kStretch];
        nextValues (smooth.wet2, wet2, m);
        float* left = io[0] + from;
        float* right = io[1] + from;
        int i = 0;
        for (; i + 8 <= m; i += 8)
        {
            const Eight outL = load8 (sum[0] + i), outR = load8 (sum[1] + i);
            const Eight w1 = load8 (wet1 + i), w2 = load8 (wet2 + i), d = load8 (dry + i);
            const Eight l = load8 (left + i), r = load8 (right + i);
            store8 (left + i, outL * w1 + outR * w2 + l * d);
            store8 (right + i, outR * w1 + outL * w2 + r * d);
        }
        for (; i < m; ++i)
        {
            const float outL = sum[0][i], outR = sum[1][i];
            left[i] = outL * wet1[i] + outR * wet2[i] + left[i] * dry[i];
            right[i] = outR * wet1[i] + outL * wet2[i] + right[i] * dry[i];
        }
    }
    else
    {
        float* x = io[0] + from;
        for (int i = 0; i < m; ++i)
            x[i] = sum[0][i] * wet1[i] + x[i] * dry[i];
    }
}

/** The stretch compiled twice: for any x86-64 (SSE2, two registers for each eight), and with
    AVX2 (one). No fused multiply-adds in either, so both round as the framework does. */
template <int channels>
void runStretchPlain (float* const* io, int from, int m, float* lines, const int* start, const int* size, int* index, float* last,
                      float gain, Smoothers& smooth) noexcept
{
    stretchBody<channels> (io, from, m, lines, start, size, index, last, gain, smooth);
}

template <int channels>
__attribute__ ((target ("avx2"))) void runStretchAvx2 (float* const* io, int from, int m, float* lines, const int* start, const int* size,
                                                       int* index, float* last, float gain, Smoothers& smooth) noexcept
{
    stretchBody<channels> (io, from, m, lines, start, size, index, last, gain, smooth);
}

template <int channels>
void runStretch (float* const* io, int from, int m, float* lines, const int* start, const int* size, int* index, float* last,
                 float gain, Smoothers& smooth) noexcept
{
    if (tandel::simd::avx2())
        runStretchAvx2<channels> (io, from, m, lines, start, size, index, last, gain, smooth);
    else
        runStretchPlain<channels> (io, from, m, lines, start, size, index, last, gain, smooth);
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
    static_assert (numCombs == kCombs && numAllPasses == kAllPasses && numChannels == kChannels);
    if (store.empty())
        return;
    float* io[2] = { left, right };
    Smoothers smoothers { damping, feedback, dryGain, wetGain1, wetGain2 };
    for (int done = 0; done < numSamples;)
    {
        const int m = stretchFrom<2> (numSamples - done, size.data(), index.data());
        runStretch<2> (io, done, m, store.data(), start.data(), size.data(), index.data(), last.data(), gain, smoothers);
        done += m;
    }
}

void RoomReverb::processMono (float* const samples, const int numSamples) noexcept
{
    if (store.empty())
        return;
    float* io[1] = { samples };
    Smoothers smoothers { damping, feedback, dryGain, wetGain1, wetGain2 };
    for (int done = 0; done < numSamples;)
    {
        const int m = stretchFrom<1> (numSamples - done, size.data(), index.data());
        runStretch<1> (io, done, m, store.data(), start.data(), size.data(), index.data(), last.data(), gain, smoothers);
        done += m;
    }
}
