#pragma once

/** The inner loops of a send return: the pre-delay read while its delay rests, and the tail
    high-pass with the sum into the block. Each gives the same samples and the same state, to the
    bit, as the return's sample-by-sample loop (a push and an interpolated read a sample; the
    high-pass one channel after the other, the gain's ramp asked every sample): the same
    operations in the same order, arranged so that the processor does not wait on them (the
    block's pushes before its reads, the reads eight at a time where the processor has AVX2;
    both channels' recurrences in one loop, the ramp's gains worked out once for both).

    Audio thread only; no allocation. */
struct SendReturnLoops
{
    /** Pushes x[0..n) into the ring `line` (a power of two long, `mask` = length - 1, `write`
        the next slot, advanced) and writes to w[i] the ring's reading `delay` pushes before
        sample i (linear interpolation, 0 = sample i itself), as a push and a read a sample do.
        Only for a delay of at least one sample that leaves room for a stretch in the ring
        (`takes` says whether it does). */
    static void preDelay (float* line, int mask, int& write, float delay, const float* x, float* w, int n) noexcept;

    /** Whether preDelay can serve `delay` on a ring of mask + 1 samples. */
    static bool takes (int mask, float delay) noexcept;

    /** The tail high-pass and the sum into the block, one or two channels side by side:
        lp[c] += (w[c][i] − lp[c]) · coeff; out[c][i] += (w[c][i] − lp[c]) · gains[i] · duck[i]. */
    static void highPassInto (const float* const* w, float* const* out, float* lp, int channels, float coeff,
                              const float* gains, const float* duck, int n) noexcept;
};
