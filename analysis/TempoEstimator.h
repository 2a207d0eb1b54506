#pragma once

#include <cstdint>
#include <vector>

namespace tandel::analysis
{

/** Result of TempoEstimator::estimate. */
struct TempoResult
{
    double bpm = 0.0;        ///< beats per minute, 55..200 when valid (the refined period may reach half a lag beyond)
    double confidence = 0.0; ///< 0..1: normalised autocorrelation at the period and its multiples
    /** -1..1: how clearly the envelope repeats at a quarter of the period: the normalised
        autocorrelation's peak there less the larger of its values an eighth and three eighths of
        a period out. Clearly positive when four evenly spaced hits fill each period, such as a
        hi-hat's eighth notes under a snare accent every two beats or a half-time kit on its
        eighth-note grid (0.4 to 0.65 on rendered songs; a kick on one, three and three-and with
        the kit's bleed about 0.2): the period then holds two beats. About 0 for a period that holds one beat with
        its eighth notes (they lie an eighth of the period either side of its quarter); a beat
        filled with steady sixteenth notes reads like two beats of eighths. */
    double quarterClarity = 0.0;
    bool valid = false;
};

/** Tempo from an onset envelope: autocorrelation of the last 512 onset values with support
    from the lags' second, third and fourth multiples and a log-normal prior around 110 BPM.

    The envelope is smoothed by a Gaussian of 12 ms before the autocorrelation, so played
    (humanised) hits still meet at the beat lag. The chosen lag is moved to the faster octave when
    that one is nearly as periodic, and refined below one hop by parabolas through the peaks at
    the period and its multiples (fit through the origin), so the tempo is not limited to the
    hop grid (at 10.7 ms hops, neighbouring whole lags are 4.5 BPM apart at 160 BPM). The
    confidence is the normalised autocorrelation at the period and its multiples, weighted like
    the score: high for a kick, a bass or a drum bus, low for a pad's or a voice's swells. A
    percussive pattern that repeats once every few periods (a bar) with little at the period
    itself, such as a half-time kick, is just as clear: its confidence is the larger of that
    periodicity and the bar's repetition (see `barHitWidthSec`).

    Levels for the tick: the real-time path pushes `onsetLevel` of each block's mean square,
    one value per `tickHopSamples` samples, so that the ring covers about 5.5 s.

    The owner writes the envelope directly: to push a level L it stores max (0, L - `last`)
    at `onsets[count % 512]`, increments `count` and sets `last` = L (`push` does exactly
    that). The ring is read oldest value first, so its wrap point leaves no seam in the
    autocorrelation.

    Threads: no locks; one owner uses an estimator on one thread (the message thread for the
    decision tick, a worker for the whole-song pass). `estimate` allocates a 512-value copy. */
struct TempoEstimator
{
    static constexpr int ringSize = 512;
    /** Samples per envelope value the decision tick's real-time path should push (512 at
        44.1/48 kHz: 11.6/10.7 ms hops, a ring of 5.9/5.5 s). */
    static constexpr int tickHopSamples = 512;
    /** Standard deviation of the Gaussian that smooths the envelope, in seconds. */
    static constexpr double smoothingSec = 0.012;
    /** The faster octave wins when its peak reaches this share of the chosen lag's peak. */
    static constexpr double fasterOctaveShare = 0.85;
    /** Repetition at the bar: the half-width of a struck hit's autocorrelation peak, in seconds;
        the share of the envelope's variance that must not carry over to the next hop for the
        repetition to count at all (`percussiveFrom`) and fully (plus `percussiveRange`); and the
        margin it must clear, since a few events can line up at some multiple by chance. */
    static constexpr double barHitWidthSec = 0.035;
    static constexpr double percussiveFrom = 0.5;
    static constexpr double percussiveRange = 0.1;
    static constexpr double barMargin = 0.1;

    std::vector<float> onsets = std::vector<float> (ringSize, 0.0f); ///< ring of onset values
    std::uint64_t count = 0; ///< values written so far; the next goes to index count % 512
    float last = 0.0f;       ///< the previous level, from which the next onset value is formed
    double hopSec = 0.0;     ///< seconds between two envelope values; 0 until the owner sets it

    /** Stores the onset value of level `level` (see the class note). */
    void push (float level) noexcept;

    /** The level to push for a block of mean square `meanSquare`: its fourth root (the square
        root of the RMS). Between power, where the kick's rise dwarfs every other hit and a
        re-plucked bass note hardly rises at all, and decibels, where hi-hats weigh as much as the
        kick and eighth notes pull the tempo to odd multiples. 0 for silence or non-finite input. */
    static float onsetLevel (double meanSquare) noexcept;

    /** The tempo of the last 512 onset values. Invalid when fewer than 512 were written, when
        `hopSec` is not a positive finite number, when the ring is flat, or when no lag between
        55 and 200 BPM scores above 0. Non-finite onset values count as 0. */
    TempoResult estimate() const;
};

} // namespace tandel::analysis
