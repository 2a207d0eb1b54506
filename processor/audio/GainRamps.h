#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

/** The audio path's moving gains, one loop shape each (sample-major, every channel alike).

    Holds: `LinearRamp` (input gain, fader, engage fade, master seat), `DbRamp` (the volume
    ride), `StageFade` (a stage faded into and out of the chain) and `MuteFade` (the mute the
    host hears). Plain values, no
    allocation, no threads of their own: each belongs to the audio thread of its processor,
    and prepare sets them while the audio side is stopped. */
namespace tandel::audio
{

/** True when `b` differs from `a` by more than float rounding (relative 2^-23, absolute
    2^-126): a target that only wobbles in its last bit does not restart a ramp. */
inline bool differsBeyondRounding (float a, float b) noexcept
{
    const float d = std::abs (a - b);
    return d > 1.1754944e-38f && d > std::max (std::abs (a), std::abs (b)) * 1.1920929e-7f;
}

/** A gain that moves in a straight line to each new target over `length` samples. Each sample
    it advances one step, and on the last step becomes exactly the target; with a length of 0
    it jumps. */
struct LinearRamp
{
    float current = 1.0f, target = 1.0f, step = 0.0f;
    int left = 0, length = 0;

    /** Stands still at `value` with no samples left to run. */
    void snap (float value) noexcept
    {
        current = target = value;
        step = 0.0f;
        left = 0;
    }

    /** Heads for `newTarget` over the whole length, unless it is the target already. */
    void aim (float newTarget) noexcept
    {
        if (! differsBeyondRounding (target, newTarget))
            return;
        target = newTarget;
        if (length <= 0)
        {
            snap (newTarget);
            return;
        }
        left = length;
        step = (target - current) / (float) length;
    }

    /** One sample on: counted back from the target, so no rounding piles up over a long ramp. */
    float next() noexcept
    {
        if (left > 0)
            current = --left == 0 ? target : target - step * (float) left;
        return current;
    }

    bool moving() const noexcept { return left > 0; }

    /** Multiplies channels [0, channels) of `n` samples by the ramp, advancing it. */
    void apply (float* const* ch, int channels, int n) noexcept
    {
        if (! moving())
        {
            if (current != 1.0f)
                for (int c = 0; c < channels; ++c)
                    for (int i = 0; i < n; ++i)
                        ch[c][i] *= current;
            return;
        }
        for (int i = 0; i < n; ++i)
        {
            const float g = next();
            for (int c = 0; c < channels; ++c)
                ch[c][i] *= g;
        }
    }
};

/** The volume ride: a gain that moves in a straight line in decibels (so a step up or down by
    the same dB takes the same time and sounds the same), floored at -100 dB, where the gain is
    exactly 0. A ramp from or to silence starts or ends at the floor, never at ln 0. */
struct DbRamp
{
    static constexpr float floorDb = -100.0f;

    float currentDb = 0.0f, targetDb = 0.0f, stepDb = 0.0f;
    int left = 0, length = 0;

    static float clampDb (float db) noexcept { return std::isfinite (db) ? std::max (db, floorDb) : floorDb; }

    static float gainOf (float db) noexcept { return db > floorDb ? std::pow (10.0f, db * 0.05f) : 0.0f; }

    void snap (float db) noexcept
    {
        currentDb = targetDb = clampDb (db);
        stepDb = 0.0f;
        left = 0;
    }

    void aim (float db) noexcept
    {
        db = clampDb (db);
        if (! differsBeyondRounding (targetDb, db))
            return;
        targetDb = db;
        if (length <= 0)
        {
            snap (db);
            return;
        }
        left = length;
        stepDb = (targetDb - currentDb) / (float) length;
    }

    bool moving() const noexcept { return left > 0; }

    float gainNow() const noexcept { return gainOf (currentDb); }

    void apply (float* const* ch, int channels, int n) noexcept
    {
        if (! moving())
        {
            const float g = gainNow();
            if (g != 1.0f)
                for (int c = 0; c < channels; ++c)
                    for (int i = 0; i < n; ++i)
                        ch[c][i] *= g;
            return;
        }
        for (int i = 0; i < n; ++i)
        {
            if (left > 0)
                currentDb = --left == 0 ? targetDb : targetDb - stepDb * (float) left;
            const float g = gainOf (currentDb);
            for (int c = 0; c < channels; ++c)
                ch[c][i] *= g;
        }
    }
};

/** A stage's place in the chain: 0 out (its input passes on), 1 in (its output passes on),
    moving in a straight line between over `length` samples (the 6 ms of the chain's stage
    switches), so switching a stage in or out, or the whole chain with "engage", never steps
    the wave. */
struct StageFade
{
    float mix = 0.0f, step = 1.0f;
    bool wanted = false;

    /** What a block has to do for the stage. */
    enum class Run
    {
        skip,    ///< out and at rest: the stage does not run
        plain,   ///< in and at rest: the stage runs on the block
        blend    ///< moving: the stage runs on a copy and `blend` mixes it in
    };

    void setLength (int samples) noexcept { step = 1.0f / (float) std::max (samples, 1); }

    void snap (bool in) noexcept
    {
        wanted = in;
        mix = in ? 1.0f : 0.0f;
    }

    /** Sets where the stage should go and says what this block does. */
    Run begin (bool in) noexcept
    {
        wanted = in;
        if (in && mix >= 1.0f)
            return Run::plain;
        if (! in && mix <= 0.0f)
            return Run::skip;
        return Run::blend;
    }

    /** True when the stage starts coming in with this block (it was fully out). */
    bool entering() const noexcept { return wanted && mix <= 0.0f; }

    /** out[c][i] = dry[c][i] + m (wet[c][i] - dry[c][i]), `m` moving toward where the stage
        should be; the result is written into `wet`. */
    void blend (const float* const* dry, float* const* wet, int channels, int n) noexcept
    {
        const float s = wanted ? step : -step;
        for (int i = 0; i < n; ++i)
        {
            mix = std::clamp (mix + s, 0.0f, 1.0f);
            for (int c = 0; c < channels; ++c)
                wet[c][i] = dry[c][i] + mix * (wet[c][i] - dry[c][i]);
        }
    }
};

/** The mute the host hears: an exponential glide of the gain toward 0 (muted) or 1, set by the
    time it takes to cross from one end to the other, so it lasts as long at every sample rate.
    The distance still to go shrinks by `keep` each sample, with keep^(time x rate) = `shut`:
    closing, the gain is exact silence after that many samples; opening, exactly 1. The
    distance is kept in double precision, so the glide takes its time to the sample even at
    192 kHz (a float gain stepped by a share of the way drifts by dozens of samples there). */
struct MuteFade
{
    static constexpr double shut = 0.0002;

    float gain = 1.0f;
    double keep = 0.0, left = 0.0;
    bool closing = false;

    /** The glide's time from one end to the other, at `rate`. */
    void setTime (double seconds, double rate) noexcept { keep = std::pow (shut, 1.0 / std::max (1.0, seconds * rate)); }

    void snap (bool muted) noexcept
    {
        closing = muted;
        left = 0.0;
        gain = muted ? 0.0f : 1.0f;
    }

    /** Muted and already silent: nothing of the block is heard. */
    bool silent (bool muted) const noexcept { return muted && gain <= 0.0f; }

    /** Multiplies channels [0, channels) of `n` samples by the gain, gliding toward `muted`. */
    void apply (float* const* ch, int channels, int n, bool muted) noexcept
    {
        if (muted != closing)
        {
            closing = muted;
            left = muted ? (double) gain : 1.0 - (double) gain;
        }
        if (left <= 0.0)
        {
            if (muted)
                for (int c = 0; c < channels; ++c)
                    std::fill (ch[c], ch[c] + n, 0.0f);
            return;
        }
        for (int i = 0; i < n; ++i)
        {
            left *= keep;
            if (left <= shut)
                left = 0.0;
            gain = (float) (muted ? left : 1.0 - left);
            for (int c = 0; c < channels; ++c)
                ch[c][i] *= gain;
        }
    }
};

/** The share of a per-block move `k` (written for blocks of `preparedSamples`) that a block of
    `samples` moves: 1 - (1 - k)^(samples / preparedSamples). So one block of 512 samples moves
    exactly as far as two of 256. */
inline double moveForBlock (double k, int samples, int preparedSamples) noexcept
{
    if (samples <= 0 || preparedSamples <= 0)
        return 0.0;
    k = std::clamp (k, 0.0, 1.0);
    return 1.0 - std::pow (1.0 - k, (double) samples / (double) preparedSamples);
}

} // namespace tandel::audio
