#pragma once

#include <array>

namespace tandel::analysis
{

/** A key estimate and its scale. A default result has `valid` false and everything else
    zero (an empty scale). */
struct KeyResult
{
    bool valid = false;
    int tonic = 0;                   ///< pitch class of the key note, 0 = C .. 11 = B
    bool minor = false;              ///< natural minor when true, major otherwise
    double confidence = 0.0;         ///< the key's score minus max (best score of a key with another scale, 0)
    std::array<bool, 12> inScale {}; ///< the seven scale notes by pitch class, 0 = C

    /** 12 bits, bit i set when `inScale[i]` is true (C major gives 0xAB5). */
    int scaleMask() const noexcept;

    /** The key note's name: one of C, C#, D, D#, E, F, F#, G, G#, A, A#, B ("" outside 0..11). */
    const char* rootName() const noexcept;
};

/** Musical key from pitch-class energy (chroma).

    `accumulate` adds one block's chroma, normalised to sum 1 so every block counts equally;
    `estimateFromChroma` correlates a chroma with the Krumhansl-Kessler (1982) major and minor
    key profiles in all 12 rotations, lets notes outside a key's scale count against it
    (`outOfScaleWeight`), and keeps the best of the 24 keys. Its owner reads
    `chroma` and `frames` directly and replaces the detector to start over.

    A note's upper partials are counted with the note: a spectral peak that lies on the second
    to eighth harmonic of a lower, stronger peak adds its weight to that peak's pitch class.
    Counted as pitches of their own, the third and sixth harmonics add every note's fifth and the
    fifth harmonic its major third, which pulls the estimate a fifth up (a song in C heard in G).

    A key and its relative (C major and A minor) share their scale, and a song that holds its
    chords for equal lengths can give both the same pitch-class weights. Listeners take the key
    the song opens in: the detector also keeps the chroma of the first `openingSeconds` it heard
    (`openingChroma`), and between the best key and its relative the opening decides when the
    whole chroma hardly does. The opening never moves the answer to another scale, so the scale
    that the pitch corrector snaps to does not depend on where listening began.

    The confidence is about the scale: how far the chosen key's score stands above the best
    key of any other scale (the relative key is not a rival: it names the same notes).

    Threads: no locks; one owner uses a detector on one thread (the message thread for a
    track's decision tick, a worker for the whole-song pass). `accumulate` allocates its FFT
    buffer on every call, so it does not belong on an audio thread; the static functions do
    not allocate. */
struct KeyDetector
{
    /** Accumulated pitch-class weights, index 0 = C, 1 = C sharp .. 11 = B. */
    std::array<double, 12> chroma {};
    /** Blocks that contributed to `chroma`. */
    int frames = 0;
    /** The part of `chroma` heard first: the blocks counted while `openingHeardSec` was below
        `openingSeconds`. */
    std::array<double, 12> openingChroma {};
    /** Seconds of blocks counted into `openingChroma` so far (by block length). */
    double openingHeardSec = 0.0;

    /** Chords over time. A song that does not open on its tonic chord (a loop heard from its
        second chord) gives the relative key the opening, and its whole chroma cannot tell the
        two apart; the chords that lead into a tonic can (a dominant falling a fifth onto it,
        a flat sixth and seventh rising onto a minor tonic). Each counted block is matched to
        the 24 major and minor triads (`triadOf`); a triad that matches on consecutive blocks is
        heard, and each change from one heard triad to another adds, for every key, the weight
        of the cadence the change makes into that key's tonic triad to `cadences`. Indices of
        keys and triads alike: 2 * root + 1 for minor. */
    std::array<double, 24> cadences {};
    /** Blocks heard as each triad. */
    std::array<double, 24> chordBlocks {};
    /** The last three triads heard, newest last; -1 where none was heard yet. */
    std::array<int, 3> heardChords { -1, -1, -1 };
    /** The triad of the newest block (-1 none) and the blocks in a row that matched it. */
    int candidateChord = -1;
    int candidateBlocks = 0;

    /** Largest block `accumulate` analyses. 16384 samples at 44.1/48 kHz give bins of about
        3 Hz, fine enough to tell semitones apart down to the bass's second octave (E1 to E2 are
        2.4 to 4.9 Hz apart); 4096 samples (11 Hz bins) cannot below about 200 Hz, where the
        bass and the low chord tones carry most of the energy. */
    static constexpr int maxFrameSamples = 16384;

    /** Peaks count from `lowestHz` (A0), fading in up to `fullWeightHz` (A1), to `highestHz`.
        The frame resolves the bass's lowest octave, so its fundamentals count: without them a
        bass note's third harmonic (its fifth) outweighs its second and fourth. */
    static constexpr double lowestHz = 27.5;
    static constexpr double fullWeightHz = 55.0;
    static constexpr double highestHz = 2000.0;

    /** A peak within this many cents of a whole multiple (2 to `highestHarmonic`) of a lower
        peak at least as strong is counted as that peak's partial. */
    static constexpr double partialToleranceCents = 35.0;
    static constexpr int highestHarmonic = 8;

    /** How much a key's score loses per share of the chroma outside its notes. The published
        profiles rate a note outside the scale only a little below the weakest scale notes, so a
        key can win that leaves a sounding note out (a song in G over G, B minor, C and D heard in
        B minor, whose scale has C sharp, not the C that sounds). At 1.0 a key a fifth away still
        won often enough, its one outside note's share (a chord of four, a few per cent of a
        bar-long passing tone) outweighed by the profiles' lean to its tonic: by vote 22 and 21
        of 24 held-out rendered songs named right, 24 and 22 at 2.0, as many from a song's second
        bar 12 and 14 (of 24). */
    static constexpr double outOfScaleWeight = 2.0;

    /** Length of the opening (`openingChroma`), in seconds of blocks, and the weight of the
        opening's correlation beside the whole chroma's when a key and its relative are weighed.
        The opening is the first chord: three blocks of the tick, which reach 1.5 s into the
        song, within the first bar up to 160 BPM. Two seconds of blocks reach 3 s, into the
        second chord, which in minor loops such as i VI III VII or i III VII VI is the relative
        major's own I, IV or V: a thirteen-track band in F# minor, B minor or A minor came out in
        the relative major (the whole song favoured it by 0.05 to 0.13, the opening then the
        minor by only 0.05 to 0.24). With the published profiles four triads held equally long
        (A minor, F, C, G) favour the major reading by 0.105, and an opening on either tonic
        triad moves the two by 0.29 to 0.44: at 0.75 the opening decides such a loop, while
        I IV V I (0.39 apart) stays major whatever chord listening began on. */
    static constexpr double openingSeconds = 1.0;
    static constexpr double openingWeight = 0.75;

    /** Samples of a track (its latest) the decision tick accumulates on each tick: a whole
        largest block. */
    static constexpr int tickFrameSamples = 16384;

    /** Krumhansl-Kessler probe-tone ratings by interval above the tonic (0 = the tonic),
        as published, two decimals. */
    static constexpr std::array<double, 12> majorProfile { 6.35, 2.23, 3.48, 2.33, 4.38, 4.09,
                                                           2.52, 5.19, 2.39, 3.66, 2.29, 2.88 };
    static constexpr std::array<double, 12> minorProfile { 6.33, 2.68, 3.52, 5.38, 2.60, 3.53,
                                                           2.54, 4.75, 3.98, 2.69, 3.34, 3.17 };

    /** Adds the chroma of the first N samples, N the largest power of two not above `count`
        and at most `maxFrameSamples`, at `sampleRateHz`: the Hann-windowed spectrum's local
        peaks, each at its interpolated frequency with weight sqrt (magnitude), summed by pitch
        class (a partial of a lower peak by that peak's class) and normalised so every block
        counts once; blocks that begin within the opening also add to `openingChroma`. Blocks shorter than 1024 samples, silent
        blocks and blocks without a spectral peak between 27.5 and 2000 Hz leave the detector
        unchanged.
        Non-finite samples are taken as silence, so one bad sample cannot poison the chroma. */
    void accumulate (const float* samples, int count, double sampleRateHz);

    /** The key of a 12-value chroma (this detector's `chroma` or a sum made by the caller);
        the default result when it sums to less than 1e-9 or holds a non-finite value. */
    static KeyResult estimateFromChroma (const std::array<double, 12>& chroma) noexcept;

    /** The same, with the chroma of the song's opening (`openingChroma`, or a sum of them) to
        choose between the best key and its relative: each scores its correlation with `chroma`
        plus `openingWeight` times its correlation with `opening`. An opening that sums to less
        than 1e-9 or holds a negative or non-finite value is not used. */
    static KeyResult estimateFromChroma (const std::array<double, 12>& chroma, const std::array<double, 12>& opening) noexcept;

    /** The same, with the song's `cadences` (or a sum of them, each scaled like its chroma):
        between the best key and its relative, each also scores, weighted, its cadences' share of the
        chroma's sum. Cadences that hold a negative or non-finite value are not used. */
    static KeyResult estimateFromChroma (const std::array<double, 12>& chroma, const std::array<double, 12>& opening,
                                         const std::array<double, 24>& cadences) noexcept;

    /** The triad (2 * root + 1 for minor) that best matches a block's chroma, or -1 when the
        block sums to less than 1e-9, holds a negative or non-finite value, or no triad's notes
        stand out from the rest. */
    static int triadOf (const std::array<double, 12>& block) noexcept;

    /** Pearson correlation of chroma[(k + rotation) mod 12] with profile[k], k = 0..11:
        centred sums of products over sqrt (product of the sums of squares) + 1e-12.
        Any integer rotation is taken modulo 12. */
    static double corr (const std::array<double, 12>& chroma, const std::array<double, 12>& profile, int rotation) noexcept;
};

} // namespace tandel::analysis
