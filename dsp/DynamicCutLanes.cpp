#include "dsp/DynamicCutLanes.h"

#include "dsp/InstructionSet.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace
{
typedef double D4 __attribute__ ((vector_size (32)));
typedef float F4 __attribute__ ((vector_size (16)));
typedef int I4 __attribute__ ((vector_size (16)));
typedef float F8 __attribute__ ((vector_size (32)));
typedef int I8 __attribute__ ((vector_size (32)));
typedef double D2 __attribute__ ((vector_size (16)));
// The helpers below are only ever inlined, so the compiler's note that returning an eight-float
// vector changes the calling convention without AVX concerns no call.
#pragma GCC diagnostic ignored "-Wpsabi"

/** Floats and masks of a group of four or eight lanes. */
template <int W> struct Lanes;
template <> struct Lanes<4> { using F = F4; using I = I4; };
template <> struct Lanes<8> { using F = F8; using I = I8; };

/** Lanes 4q .. 4q+3 of a group's floats or masks. */
template <int q> __attribute__ ((always_inline)) inline F4 quarter (F4 v) noexcept { static_assert (q == 0); return v; }
template <int q> __attribute__ ((always_inline)) inline I4 quarter (I4 v) noexcept { static_assert (q == 0); return v; }
template <int q> __attribute__ ((always_inline)) inline F4 quarter (F8 v) noexcept { return __builtin_shufflevector (v, v, 4 * q, 4 * q + 1, 4 * q + 2, 4 * q + 3); }
template <int q> __attribute__ ((always_inline)) inline I4 quarter (I8 v) noexcept { return __builtin_shufflevector (v, v, 4 * q, 4 * q + 1, 4 * q + 2, 4 * q + 3); }

/** A group's floats or masks from its quarters. */
template <int W> __attribute__ ((always_inline)) inline typename Lanes<W>::F joined (const F4* q) noexcept
{
    if constexpr (W == 4)
        return q[0];
    else
        return __builtin_shufflevector (q[0], q[1], 0, 1, 2, 3, 4, 5, 6, 7);
}
template <int W> __attribute__ ((always_inline)) inline typename Lanes<W>::I joined (const I4* q) noexcept
{
    if constexpr (W == 4)
        return q[0];
    else
        return __builtin_shufflevector (q[0], q[1], 0, 1, 2, 3, 4, 5, 6, 7);
}

/** Bit k set where lane k of a mask is set. */
__attribute__ ((always_inline)) inline int bitsOf (I4 m) noexcept { return _mm_movemask_ps ((__m128) m); }
__attribute__ ((always_inline)) inline int bitsOf (I8 m) noexcept { return bitsOf (quarter<0> (m)) | (bitsOf (quarter<1> (m)) << 4); }

__attribute__ ((always_inline)) inline F4 magnitudeOf (F4 v) noexcept { return (F4) ((I4) v & 0x7fffffff); }
__attribute__ ((always_inline)) inline F8 magnitudeOf (F8 v) noexcept { return (F8) ((I8) v & 0x7fffffff); }

/** What the bands of one group keep between samples, lane k for band k (an unused lane: a silent
    band that never cuts). W lanes: four, or eight where more than four bands run (the detectors
    in W/4 registers of doubles, the rest in one of floats). */
template <int W>
struct Group
{
    using F = typename Lanes<W>::F;
    using I = typename Lanes<W>::I;
    static constexpr int quads = W / 4;

    D4 b0[quads] {}, b1[quads] {}, b2[quads] {}, a1[quads] {}, a2[quads] {}, s1[quads] {}, s2[quads] {}; ///< the detectors
    F band {}, level {}, smoothed {}, applied {};
    F attack {}, release {}, smooth {}, ratioThreshold {}, maxCut {};
    F deepestFrom {};                                      ///< DynamicCutLanes::deepestFrom of each lane's law
    I active {};                                           ///< -1 where the band may cut
    float offset[W] {}, scale[W] {};
};

/** The detectors, envelopes, targets and cut amounts of one group over n samples; the amount of
    lane k after sample i goes to amounts[W·i + k]. Returns a mask (bit k) of the lanes whose
    amount was not 0 at some sample. Inlined into the plain and the AVX entries, so the same
    operations compile for either; every lane runs the single band's operations in its order. */
template <int W>
__attribute__ ((always_inline)) inline int sweep (Group<W>& g, const float* mono, const unsigned char* gateOpen, int n,
                                                  float* amounts) noexcept
{
    using F = typename Lanes<W>::F;
    using I = typename Lanes<W>::I;
    constexpr int quads = W / 4;
    D4 b0[quads], b1[quads], b2[quads], a1[quads], a2[quads], s1[quads], s2[quads];
    for (int q = 0; q < quads; ++q)
    {
        b0[q] = g.b0[q]; b1[q] = g.b1[q]; b2[q] = g.b2[q]; a1[q] = g.a1[q]; a2[q] = g.a2[q];
        s1[q] = g.s1[q]; s2[q] = g.s2[q];
    }
    const F attack = g.attack, release = g.release, smooth = g.smooth;
    const F ratioThreshold = g.ratioThreshold, deepestFrom = g.deepestFrom, maxCut = g.maxCut;
    const I active = g.active;
    const bool anyActive = bitsOf (active) != 0;
    F band = g.band, level = g.level, smoothed = g.smoothed, applied = g.applied;
    I touched = applied != 0.0f;
    const F zero {};

    for (int i = 0; i < n; ++i)
    {
        const float x = mono[i];
        const double wide = (double) x;
        const D4 xd { wide, wide, wide, wide };
        F4 detected[quads];
        for (int q = 0; q < quads; ++q)
        {
            const D4 y = b0[q] * xd + s1[q];
            s1[q] = b1[q] * xd - a1[q] * y + s2[q];
            s2[q] = b2[q] * xd - a2[q] * y;
            detected[q] = __builtin_convertvector (y, F4);
        }
        const F ab = magnitudeOf (joined<W> (detected));
        const float axOne = std::abs (x);
        const F ax = zero + axOne;
        band += (ab - band) * (ab > band ? attack : release);
        level += (ax - level) * (ax > level ? attack : release);

        F target = zero;
        if (anyActive && (gateOpen == nullptr || gateOpen[i] != 0))
        {
            const F num = band + 1.0e-9f, den = level + 1.0e-9f;
            // The single band divides only where the exact quotient can pass its threshold; the
            // rounded quotient passes exactly there (rounding is monotonic and the threshold a
            // float), so one division of every lane tells the same lanes.
            const F ratio = num / den;
            const I pass = (ratio > ratioThreshold) & active;
            if (bitsOf (pass) != 0)
            {
                const I deepest = pass & (ratio >= deepestFrom);
                target = deepest ? maxCut : zero; // where the logarithm could only be clamped away
                for (int bits = bitsOf (pass & ~deepest), k = 0; bits != 0; ++k, bits >>= 1)
                    if ((bits & 1) != 0)
                        target[k] = std::min ((20.0f * std::log10 (ratio[k]) + g.offset[k]) * g.scale[k], g.maxCut[k]);
            }
        }
        smoothed += (target - smoothed) * smooth;

        // Redesigned where the cut moved more than 0.03 dB; else flat where it has come back.
        const I moved = magnitudeOf (smoothed - applied) > 0.03f;
        const I back = (target == 0.0f) & (applied != 0.0f) & (smoothed < 0.03f);
        applied = moved ? smoothed : (back ? zero : applied);
        touched |= applied != 0.0f;
        std::memcpy (amounts + W * i, &applied, sizeof (applied));
    }
    for (int q = 0; q < quads; ++q)
    {
        g.s1[q] = s1[q];
        g.s2[q] = s2[q];
    }
    g.band = band;
    g.level = level;
    g.smoothed = smoothed;
    g.applied = applied;
    return bitsOf (touched);
}

template <int W>
int sweepPlain (Group<W>& g, const float* mono, const unsigned char* gateOpen, int n, float* amounts) noexcept
{
    return sweep<W> (g, mono, gateOpen, n, amounts);
}

template <int W>
__attribute__ ((target ("avx2"))) int sweepAvx2 (Group<W>& g, const float* mono, const unsigned char* gateOpen, int n, float* amounts) noexcept
{
    return sweep<W> (g, mono, gateOpen, n, amounts);
}

/** One band's cut over the channels, following its amounts (lane `lane` of rows of `stride`
    floats): where the amount changes, the cut is redesigned at it, or set flat with cleared
    memories at 0, as the single band does; both channels step in one register. A missing
    channel's memories stay as they were (the single band does not run its section), unless a
    flat return cleared them. */
void runCut (DynamicCutBand& band, const float* amounts, int stride, int lane, float* const* channels, int chans, int n) noexcept
{
    float* const out0 = chans > 0 ? channels[0] : nullptr;
    float* const out1 = chans > 1 ? channels[1] : nullptr;
    Biquad& c0 = band.cut[0];
    Biquad& c1 = band.cut[1];
    const D2 kept0 { c0.s1, c0.s2 }, kept1 { c1.s1, c1.s2 };
    D2 b0 { c0.b0, c1.b0 }, b1 { c0.b1, c1.b1 }, b2 { c0.b2, c1.b2 }, a1 { c0.a1, c1.a1 }, a2 { c0.a2, c1.a2 };
    D2 s1 { c0.s1, c1.s1 }, s2 { c0.s2, c1.s2 };
    bool cleared = false;
    float now = band.appliedCutDb;
    for (int i = 0; i < n; ++i)
    {
        const float amount = amounts[stride * i + lane];
        if (amount != now)
        {
            now = amount;
            if (amount == 0.0f)
            {
                c0.setFlat();
                c1.setFlat();
                s1 = s2 = D2 {};
                cleared = true;
            }
            else
            {
                // The peaking cut at the new amount, designed as the single band designs it.
                const double A = std::pow (10.0, -(double) amount / 40.0);
                c0.setPeaking (band.cosW, band.alpha, A);
                c1.setPeaking (band.cosW, band.alpha, A);
            }
            b0 = D2 { c0.b0, c1.b0 }; b1 = D2 { c0.b1, c1.b1 }; b2 = D2 { c0.b2, c1.b2 };
            a1 = D2 { c0.a1, c1.a1 }; a2 = D2 { c0.a2, c1.a2 };
        }
        if (now != 0.0f)
        {
            const D2 x { out0 != nullptr ? (double) out0[i] : 0.0, out1 != nullptr ? (double) out1[i] : 0.0 };
            const D2 y = b0 * x + s1;
            s1 = b1 * x - a1 * y + s2;
            s2 = b2 * x - a2 * y;
            if (out0 != nullptr)
                out0[i] = (float) y[0];
            if (out1 != nullptr)
                out1[i] = (float) y[1];
        }
    }
    band.appliedCutDb = now;
    const D2 first = out0 != nullptr ? D2 { s1[0], s2[0] } : cleared ? D2 {} : kept0;
    const D2 second = out1 != nullptr ? D2 { s1[1], s2[1] } : cleared ? D2 {} : kept1;
    c0.s1 = first[0]; c0.s2 = first[1];
    c1.s1 = second[0]; c1.s2 = second[1];
}

/** Bands [first, first + inGroup) through one group of W lanes (inGroup ≤ W). */
template <int W>
void runGroup (bool wide, DynamicCutBand* const* bands, const DynamicCutBand::Law* laws, const bool* active, int inGroup,
               const float* mono, const unsigned char* gateOpen, float* const* channels, int chans, int n, float* scratch) noexcept
{
    Group<W> g;
    for (int k = 0; k < inGroup; ++k)
    {
        const DynamicCutBand& b = *bands[k];
        const DynamicCutBand::Law& law = laws[k];
        const int q = k / 4, j = k % 4;
        g.b0[q][j] = b.detector.b0; g.b1[q][j] = b.detector.b1; g.b2[q][j] = b.detector.b2;
        g.a1[q][j] = b.detector.a1; g.a2[q][j] = b.detector.a2;
        g.s1[q][j] = b.detector.s1; g.s2[q][j] = b.detector.s2;
        g.band[k] = b.bandEnv; g.level[k] = b.levelEnv;
        g.smoothed[k] = b.cutDb; g.applied[k] = b.appliedCutDb;
        g.attack[k] = law.attackCoeff; g.release[k] = law.releaseCoeff; g.smooth[k] = law.cutSmoothCoeff;
        // The single band's threshold, worked out the same way.
        g.ratioThreshold[k] = std::pow (10.0f, -law.offsetDb / 20.0f);
        g.active[k] = active[k] ? -1 : 0;
        g.offset[k] = law.offsetDb;
        g.scale[k] = law.scale;
        g.maxCut[k] = std::max (law.maxCutDb, 0.0f);
        g.deepestFrom[k] = DynamicCutLanes::deepestFrom (law);
    }

    const int touched = wide ? sweepAvx2<W> (g, mono, gateOpen, n, scratch) : sweepPlain<W> (g, mono, gateOpen, n, scratch);

    for (int k = 0; k < inGroup; ++k)
    {
        DynamicCutBand& b = *bands[k];
        const int q = k / 4, j = k % 4;
        if ((touched & (1 << k)) != 0)
            runCut (b, scratch, W, k, channels, chans, n);
        b.detector.s1 = g.s1[q][j];
        b.detector.s2 = g.s2[q][j];
        b.bandEnv = g.band[k];
        b.levelEnv = g.level[k];
        b.cutDb = g.smoothed[k];
        b.appliedCutDb = g.applied[k];
        if (! active[k] && b.appliedCutDb == 0.0f && b.cutDb < 1.0e-4f)
            b.cutDb = 0.0f; // come to rest: the band stops running
        b.detector.flushTiny();
        for (auto& c : b.cut)
            c.flushTiny();
        if (b.bandEnv < 1.0e-20f) b.bandEnv = 0.0f;
        if (b.levelEnv < 1.0e-20f) b.levelEnv = 0.0f;
    }
}

void runAll (bool wide, DynamicCutBand* const* bands, const DynamicCutBand::Law* laws, const bool* active, int count,
             const float* mono, const unsigned char* gateOpen, float* const* channels, int chans, int n, float* scratch) noexcept
{
    // Eight lanes cost far less than two groups of four (the floats take one AVX register, or
    // two SSE2 ones, either way); four where no more than four bands are left.
    for (int first = 0; first < count;)
    {
        const int left = count - first;
        if (left > 4)
        {
            const int inGroup = std::min (8, left);
            runGroup<8> (wide, bands + first, laws + first, active + first, inGroup, mono, gateOpen, channels, chans, n, scratch);
            first += inGroup;
        }
        else
        {
            runGroup<4> (wide, bands + first, laws + first, active + first, left, mono, gateOpen, channels, chans, n, scratch);
            first += left;
        }
    }
}
} // namespace

float DynamicCutLanes::deepestFrom (const DynamicCutBand::Law& law) noexcept
{
    const double maxCut = std::max (law.maxCutDb, 0.0f), scale = law.scale, offset = law.offsetDb;
    // 20·log10 (ratio) where (20·log10 (ratio) + offset) · scale reaches the deepest cut.
    const double atDb = maxCut / scale - offset;
    if (! (scale > 0.0) || ! std::isfinite (offset) || ! (std::abs (atDb) <= 200.0))
        return std::numeric_limits<float>::infinity();
    // 0.0087 dB above it: the float rounding of log10f (a few units in the last place) and of the
    // law's three operations moves the result by far less at any level within ±200 dB.
    return (float) (std::pow (10.0, atDb / 20.0) * 1.001);
}

void DynamicCutLanes::run (DynamicCutBand* const* bands, const DynamicCutBand::Law* laws, const bool* active, int count,
                           const float* mono, const unsigned char* gateOpen, float* const* channels, int chans, int n,
                           float* scratch) noexcept
{
    runAll (tandel::simd::avx2(), bands, laws, active, count, mono, gateOpen, channels, chans, n, scratch);
}

void DynamicCutLanes::runNarrow (DynamicCutBand* const* bands, const DynamicCutBand::Law* laws, const bool* active, int count,
                                 const float* mono, const unsigned char* gateOpen, float* const* channels, int chans, int n,
                                 float* scratch) noexcept
{
    runAll (false, bands, laws, active, count, mono, gateOpen, channels, chans, n, scratch);
}
