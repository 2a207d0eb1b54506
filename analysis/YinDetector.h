#pragma once

#include <vector>

/** Pitch of one short frame by the YIN method (difference function, cumulative-mean
    normalisation, first dip below a threshold, parabolic refinement).

    The difference function is computed for every lag from 1 to tauMax, so that the
    normalisation's running mean covers all shorter lags as the method intends; only the search
    for the dip is limited to tauMin..tauMax.

    Fields are public so an owner can configure them itself; `configure` applies the usual
    rule. With frame size N: window W = N / 2, lags from floor (rate / 1100) (at least 2) to
    ceil (rate / 70) + 1 (at most N / 2 - 1), so pitches between about 70 and 1100 Hz are
    found when N is large enough (N = 2048 at 48 kHz reaches 70 Hz; N = 1024 stops near 94 Hz).

    The difference loop uses AVX2 and FMA where the processor has them (checked once when the
    library loads), plain C++ with eight partial sums otherwise.

    Threads: no locks. `configure` allocates (call it where the owner prepares); `detect`
    allocates nothing and runs on the owner's thread, the audio thread for the pitch engine.
    One instance per thread: `detect` writes the work vectors. */
struct YinDetector
{
    double sampleRate = 48000.0; ///< Hz
    int frameSize = 0;           ///< N, samples in a frame
    int window = 0;              ///< W, the integration length, samples
    int tauMin = 0;              ///< smallest lag examined, samples
    int tauMax = 0;              ///< largest lag examined, samples
    /** Work vectors, tauMax + 2 values each: the difference function and its
        cumulative-mean-normalised form by lag. After `detect` they hold that call's values
        only up to the longest lag it needed (see `detect`); beyond it they are stale. */
    std::vector<float> diff;
    std::vector<float> cmnd;

    /** Sets every field for `sampleRateHz` (48000 when not above 0) and frames of
        `frameSizeSamples` (N): W = N / 2, tauMin and tauMax as in the class note, both work
        vectors zero-filled. Allocates. */
    void configure (double sampleRateHz, int frameSizeSamples);

    /** Pitch in Hz of `frame` (at least `frameSize` samples), 0 when there is none. Sets
        `confidence` to 1 - the normalised difference at the chosen lag, clamped to 0..1, and
        to 0 when there is no pitch. A frame below 1e-7 energy, a frame holding a non-finite
        sample, and a configuration whose lags or vectors do not fit give no pitch.
        The chosen lag is the first local dip below the larger of `threshold` (0.12 is usual)
        and 1.15 times the smallest normalised difference, else that smallest one. Lags are
        computed in blocks while the dip is searched for, and the search stops once the answer
        cannot change: a clear voice costs about its period's worth of lags, a frame without a
        clear dip (noise, silence-like hiss) every lag. */
    float detect (const float* frame, float threshold, float& confidence) noexcept;
};
