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
typedef long L4 __attribute__ ((vector_size (32)));
typedef float F4 __attribute__ ((vector_size (16)));
typedef int I4 __attribute__ ((vector_size (16)));
typedef double D2 __attribute__ ((vector_size (16)));

constexpr int lanes = DynamicCutLanes::lanes;

/** What the bands of one group keep between samples, lane k for band k (an unused lane: a silent
    band that never cuts). */
struct Group
{
    D4 b0 {}, b1 {}, b2 {}, a1 {}, a2 {}, s1 {}, s2 {};     ///< the detectors
    F4 band {}, level {}, smoothed {}, applied {};
    F4 attack {}, release {}, smooth {}, ratioThreshold {};
    D4 thresholdWide {};
    I4 active {};                                          ///< -1 where the band may cut
    float offset[lanes] {}, scale[lanes] {}, maxCut[lanes] {};
    float deepestFrom[lanes] {};                           ///< DynamicCutLanes::deepestFrom of each lane's law
};

inline F4 magnitudeOf (F4 v) noexcept
{
    return (F4) ((I4) v & 0x7fffffff);
}

/** The detectors, envelopes, targets and cut amounts of one group over n samples; the amount of
    lane k after sample i goes to amounts[lanes·i + k]. Returns a mask (bit k) of the lanes whose
    amount was not 0 at some sample. Inlined into the plain and the AVX entry, so the same
    operations compile for either. */
__attribute__ ((always_inline)) inline int sweep (Group& g, const float* mono, const unsigned char* gateOpen, int n,
                                                  float* amounts) noexcept
{
    const D4 b0 = g.b0, b1 = g.b1, b2 = g.b2, a1 = g.a1, a2 = g.a2, thresholdWide = g.thresholdWide;
    const F4 attack = g.attack, release = g.release, smooth = g.smooth;
    const I4 active = g.active;
    const bool anyActive = _mm_movemask_ps ((__m128) active) != 0;
    D4 s1 = g.s1, s2 = g.s2;
    F4 band = g.band, level = g.level, smoothed = g.smoothed, applied = g.applied;
    I4 touched = applied != 0.0f;
    const F4 zero {};

    for (int i = 0; i < n; ++i)
    {
        const float x = mono[i];
        const double wide = (double) x;
        const D4 xd { wide, wide, wide, wide };
        const D4 y = b0 * xd + s1;
        s1 = b1 * xd - a1 * y + s2;
        s2 = b2 * xd - a2 * y;
        const F4 ab = magnitudeOf (__builtin_convertvector (y, F4));
        const float axOne = std::abs (x);
        const F4 ax { axOne, axOne, axOne, axOne };
        band += (ab - band) * (ab > band ? attack : release);
        level += (ax - level) * (ax > level ? attack : release);

        F4 target = zero;
        if (anyActive && (gateOpen == nullptr || gateOpen[i] != 0))
        {
            const F4 num = band + 1.0e-9f, den = level + 1.0e-9f;
            // As the single band: the division only where the exact quotient can pass.
            const L4 over = __builtin_convertvector (num, D4) > thresholdWide * __builtin_convertvector (den, D4);
            const I4 pass = (~(den > 0.0f) | __builtin_convertvector (over, I4)) & active;
            if (int bits = _mm_movemask_ps ((__m128) pass); bits != 0)
                for (int k = 0; k < lanes; ++k, bits >>= 1)
                    if ((bits & 1) != 0)
                    {
                        const float ratio = num[k] / den[k];
                        if (ratio >= g.deepestFrom[k])
                            target[k] = g.maxCut[k]; // where the logarithm could only be clamped away
                        else if (ratio > g.ratioThreshold[k])
                            target[k] = std::min ((20.0f * std::log10 (ratio) + g.offset[k]) * g.scale[k], g.maxCut[k]);
                    }
        }
        smoothed += (target - smoothed) * smooth;

        // Redesigned where the cut moved more than 0.03 dB; else flat where it has come back.
        const I4 moved = magnitudeOf (smoothed - applied) > 0.03f;
        const I4 back = (target == 0.0f) & (applied != 0.0f) & (smoothed < 0.03f);
        applied = moved ? smoothed : (back ? zero : applied);
        touched |= applied != 0.0f;
        std::memcpy (amounts + lanes * i, &applied, sizeof (applied));
    }
    g.s1 = s1;
    g.s2 = s2;
    g.band = band;
    g.level = level;
    g.smoothed = smoothed;
    g.applied = applied;
    return _mm_movemask_ps ((__m128) touched);
}

int sweepPlain (Group& g, const float* mono, const unsigned char* gateOpen, int n, float* amounts) noexcept
{
    return sweep (g, mono, gateOpen, n, amounts);
}

__attribute__ ((target ("avx2"))) int sweepAvx2 (Group& g, const float* mono, const unsigned char* gateOpen, int n, float* amounts) noexcept
{
    return sweep (g, mono, gateOpen, n, amounts);
}

/** One band's cut over the channels, following its amounts (lane `lane` of the rows): where the
    amount changes, the cut is redesigned at it, or set flat with cleared memories at 0, as the
    single band does; both channels step in one register. A missing channel's memories stay as
    they were (the single band does not run its section), unless a flat return cleared them. */
void runCut (DynamicCutBand& band, const float* amounts, int lane, float* const* channels, int chans, int n) noexcept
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
        const float amount = amounts[lanes * i + lane];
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

void runAll (bool wide, DynamicCutBand* const* bands, const DynamicCutBand::Law* laws, const bool* active, int count,
             const float* mono, const unsigned char* gateOpen, float* const* channels, int chans, int n, float* scratch) noexcept
{
    for (int first = 0; first < count; first += lanes)
    {
        const int inGroup = std::min (lanes, count - first);
        Group g;
        for (int k = 0; k < inGroup; ++k)
        {
            const DynamicCutBand& b = *bands[first + k];
            const DynamicCutBand::Law& law = laws[first + k];
            g.b0[k] = b.detector.b0; g.b1[k] = b.detector.b1; g.b2[k] = b.detector.b2;
            g.a1[k] = b.detector.a1; g.a2[k] = b.detector.a2;
            g.s1[k] = b.detector.s1; g.s2[k] = b.detector.s2;
            g.band[k] = b.bandEnv; g.level[k] = b.levelEnv;
            g.smoothed[k] = b.cutDb; g.applied[k] = b.appliedCutDb;
            g.attack[k] = law.attackCoeff; g.release[k] = law.releaseCoeff; g.smooth[k] = law.cutSmoothCoeff;
            // The single band's threshold, worked out the same way.
            g.ratioThreshold[k] = std::pow (10.0f, -law.offsetDb / 20.0f);
            g.thresholdWide[k] = (double) g.ratioThreshold[k];
            g.active[k] = active[first + k] ? -1 : 0;
            g.offset[k] = law.offsetDb;
            g.scale[k] = law.scale;
            g.maxCut[k] = std::max (law.maxCutDb, 0.0f);
            g.deepestFrom[k] = DynamicCutLanes::deepestFrom (law);
        }

        const int touched = wide ? sweepAvx2 (g, mono, gateOpen, n, scratch) : sweepPlain (g, mono, gateOpen, n, scratch);

        for (int k = 0; k < inGroup; ++k)
        {
            DynamicCutBand& b = *bands[first + k];
            if ((touched & (1 << k)) != 0)
                runCut (b, scratch, k, channels, chans, n);
            b.detector.s1 = g.s1[k];
            b.detector.s2 = g.s2[k];
            b.bandEnv = g.band[k];
            b.levelEnv = g.level[k];
            b.cutDb = g.smoothed[k];
            b.appliedCutDb = g.applied[k];
            if (! active[first + k] && b.appliedCutDb == 0.0f && b.cutDb < 1.0e-4f)
                b.cutDb = 0.0f; // come to rest: the band stops running
            b.detector.flushTiny();
            for (auto& c : b.cut)
                c.flushTiny();
            if (b.bandEnv < 1.0e-20f) b.bandEnv = 0.0f;
            if (b.levelEnv < 1.0e-20f) b.levelEnv = 0.0f;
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
