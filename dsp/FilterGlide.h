#pragma once

#include <cmath>
#include <cstdint>

/** A filter's frequency and gain gliding toward new settings, one step every 32 samples of a
    running sample count (so the glide does not depend on how the audio is cut into blocks):
    the frequency geometrically, the gain in dB linearly, each by the same one-pole share per
    step; within 0.01 % and 0.001 dB they land exactly. The owner redesigns its filter after each
    step. Audio thread only. */
struct FilterGlide
{
    static constexpr int gridSamples = 32;

    float nowHz = 1000.0f, nowDb = 0.0f;       ///< what the filter is designed for
    float targetHz = 1000.0f, targetDb = 0.0f; ///< where it is heading
    float share = 0.1f;                        ///< one-pole share per step
    bool gliding = false;

    /** The share per step for a time constant of `seconds` at `sampleRate`. */
    void setTime (double sampleRate, double seconds) noexcept
    {
        share = (float) (1.0 - std::exp (-(double) gridSamples / (seconds * sampleRate)));
    }

    /** Lands at once (no glide). */
    void snapTo (float hz, float db) noexcept
    {
        nowHz = targetHz = hz;
        nowDb = targetDb = db;
        gliding = false;
    }

    /** Heads for new settings from where it is. */
    void aim (float hz, float db) noexcept
    {
        targetHz = hz;
        targetDb = db;
        gliding = targetHz != nowHz || targetDb != nowDb;
    }

    /** True when a step falls on sample `count` of the running count. */
    bool stepDue (std::int64_t count) const noexcept { return gliding && count % gridSamples == 0; }

    /** One step toward the target. */
    void step() noexcept
    {
        nowHz *= std::pow (targetHz / nowHz, share);
        nowDb += (targetDb - nowDb) * share;
        if (std::abs (nowHz / targetHz - 1.0f) < 1.0e-4f && std::abs (nowDb - targetDb) < 1.0e-3f)
            snapTo (targetHz, targetDb);
    }
};
