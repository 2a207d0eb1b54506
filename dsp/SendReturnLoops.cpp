#include "dsp/SendReturnLoops.h"

#include "dsp/InstructionSet.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>

namespace
{
/** Samples a stretch may push before the reads it serves: the oldest slot a read touches lies at
    most delay + 2 slots behind the newest push, so later pushes of the stretch stay clear of it. */
int stretchFor (int mask, float delay) noexcept
{
    return mask + 1 - (int) delay - 3;
}

/** Samples i0 .. i1 of a stretch's reads (the slot after sample i's push: write + i + 1),
    one at a time. */
inline void readsOneByOne (const float* line, int mask, int write, float delay, float* w, int i0, int i1) noexcept
{
    for (int i = i0; i < i1; ++i)
    {
        const int after = (write + i + 1) & mask;
        const float position = (float) (after - 1) - delay;
        // floor (position), exactly: the ring is far shorter than 2^24 samples.
        int whole = (int) position;
        whole -= (float) whole > position ? 1 : 0;
        const float a = line[whole & mask], b = line[(whole + 1) & mask];
        w[i] = a + (b - a) * (position - (float) whole);
    }
}

/** The same reads eight at a time in AVX2 registers: the same conversions, the same floor, the
    two slots gathered, the same interpolation. */
__attribute__ ((target ("avx2"))) void readsEightAtATime (const float* line, int mask, int write, float delay, float* w, int m) noexcept
{
    const __m256i lanes = _mm256_setr_epi32 (1, 2, 3, 4, 5, 6, 7, 8);
    const __m256i masks = _mm256_set1_epi32 (mask), ones = _mm256_set1_epi32 (1);
    const __m256 delays = _mm256_set1_ps (delay);
    int i = 0;
    for (; i + 8 <= m; i += 8)
    {
        const __m256i after = _mm256_and_si256 (_mm256_add_epi32 (_mm256_set1_epi32 (write + i), lanes), masks);
        const __m256 position = _mm256_sub_ps (_mm256_cvtepi32_ps (_mm256_sub_epi32 (after, ones)), delays);
        __m256i whole = _mm256_cvttps_epi32 (position);
        // Where the truncation lies above the position, one lower (the mask is -1 there).
        whole = _mm256_add_epi32 (whole, _mm256_castps_si256 (_mm256_cmp_ps (_mm256_cvtepi32_ps (whole), position, _CMP_GT_OQ)));
        const __m256 a = _mm256_i32gather_ps (line, _mm256_and_si256 (whole, masks), 4);
        const __m256 b = _mm256_i32gather_ps (line, _mm256_and_si256 (_mm256_add_epi32 (whole, ones), masks), 4);
        const __m256 t = _mm256_sub_ps (position, _mm256_cvtepi32_ps (whole));
        _mm256_storeu_ps (w + i, _mm256_add_ps (a, _mm256_mul_ps (_mm256_sub_ps (b, a), t)));
    }
    readsOneByOne (line, mask, write, delay, w, i, m);
}
} // namespace

bool SendReturnLoops::takes (int mask, float delay) noexcept
{
    return delay >= 1.0f && delay < (float) (mask + 1) && stretchFor (mask, delay) >= 64;
}

void SendReturnLoops::preDelay (float* line, int mask, int& write, float delay, const float* x, float* w, int n) noexcept
{
    const bool wide = tandel::simd::avx2();
    const int stretch = stretchFor (mask, delay);
    for (int start = 0; start < n; start += stretch)
    {
        const int m = std::min (stretch, n - start);
        // The stretch's pushes first, in up to two runs around the ring's end.
        const int first = std::min (m, mask + 1 - write);
        std::memcpy (line + write, x + start, sizeof (float) * (size_t) first);
        std::memcpy (line, x + start + first, sizeof (float) * (size_t) (m - first));
        // Then each sample's read, worked out from the slot after its push as the ring's own
        // read does: a delay of at least one sample never reaches a slot pushed after it.
        if (wide)
            readsEightAtATime (line, mask, write, delay, w + start, m);
        else
            readsOneByOne (line, mask, write, delay, w + start, 0, m);
        write = (write + m) & mask;
    }
}

void SendReturnLoops::highPassInto (const float* const* w, float* const* out, float* lp, int channels, float coeff,
                                    const float* gains, const float* duck, int n) noexcept
{
    if (channels < 2)
    {
        const float* w0 = w[0];
        float* o0 = out[0];
        float l0 = lp[0];
        for (int i = 0; i < n; ++i)
        {
            l0 += (w0[i] - l0) * coeff;
            o0[i] += (w0[i] - l0) * gains[i] * duck[i];
        }
        lp[0] = l0;
        return;
    }
    // Two recurrences in one loop: each channel's chain waits on its own last sample only.
    const float* w0 = w[0];
    const float* w1 = w[1];
    float* o0 = out[0];
    float* o1 = out[1];
    float l0 = lp[0], l1 = lp[1];
    for (int i = 0; i < n; ++i)
    {
        l0 += (w0[i] - l0) * coeff;
        l1 += (w1[i] - l1) * coeff;
        o0[i] += (w0[i] - l0) * gains[i] * duck[i];
        o1[i] += (w1[i] - l1) * gains[i] * duck[i];
    }
    lp[0] = l0;
    lp[1] = l1;
}
