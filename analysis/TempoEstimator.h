#pragma once

#include <cstdint>
#include <vector>

namespace tandel::analysis
{

/** Result of TempoEstimator::estimate. */
struct TempoResult
{
    double bpm = 0.0;        ///< beats per minute, 55..200 when valid
    double confidence = 0.0; ///< normalised autocorrelation at the beat lag, at most 1
    bool valid = false;
};

/** Tempo from an onset envelope: autocorrelation of the last 512 onset values with support
    from the lags' second, third and fourth multiples and a log-normal prior around 110 BPM.

    The owner writes the envelope directly: to push a level L it stores max (0, L - `last`)
    at `onsets[count % 512]`, increments `count` and sets `last` = L (`push` does exactly
    that). The ring is read oldest value first, so its wrap point leaves no seam in the
    autocorrelation.

    Threads: no locks; one owner uses an estimator on one thread (the message thread for the
    decision tick, a worker for the whole-song pass). `estimate` allocates a 512-value copy. */
struct TempoEstimator
{
    static constexpr int ringSize = 512;

    std::vector<float> onsets = std::vector<float> (ringSize, 0.0f); ///< ring of onset values
    std::uint64_t count = 0; ///< values written so far; the next goes to index count % 512
    float last = 0.0f;       ///< the previous level, from which the next onset value is formed
    double hopSec = 0.0;     ///< seconds between two envelope values; 0 until the owner sets it

    /** Stores the onset value of level `level` (see the class note). */
    void push (float level) noexcept;

    /** The tempo of the last 512 onset values. Invalid when fewer than 512 were written, when
        `hopSec` is not a positive finite number, when the ring is flat, or when no lag between
        55 and 200 BPM scores above 0. Non-finite onset values count as 0. */
    TempoResult estimate() const;
};

} // namespace tandel::analysis
