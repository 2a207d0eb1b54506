#pragma once

#include "dsp/Biquad.h"
#include "dsp/RealFft.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <vector>

/** Listens for a howl and cuts it with up to 8 narrow notches (Q 22) that deepen in 5 dB steps
    to -15 dB, and lets a notch go again once its ring has stopped.

    A howl, told from music and speech: one narrow line whose frequency holds still (no vibrato,
    no glide), growing steadily (the loop adds the same dB every trip: a straight line in dB, not
    an attack's quick-then-level curve), out of the floor or the programme (a note starts from
    nothing or glides into pitch), to levels its frequency has not had just before (a repeated
    note rises back to where it stood), with no partials or other lines growing with it.
    Trade-off: a notch on music is heard at once by everyone, a howl caught 50 ms later only by
    the loop's level, so every rule errs toward leaving a line alone.

    Every 512 samples the channel mean's last 2048 samples are Hann-windowed and transformed
    (RealFft, planned in prepare; at 88.2/96 kHz every 1024 the last 4096, above 128 kHz 2048 of
    8192). Peaks from 150 Hz to 8 kHz standing 8 dB over the spectrum three bins to one side are
    followed from analysis to analysis (the 24 most prominent, a peak going on with a line
    followed four analyses counting 12 dB more, so dense speech cannot crowd a growing line out;
    within 0.7 of a bin; one miss forgiven). A line over -60 dBFS is notched at its centre
    (parabolic over the log magnitudes) when one of three judgements finds a loop in it:
    1. Rising straight, over the shortest recent stretch in which it rose 12 dB (9 dB at 200 dB/s
       or faster, or at 80 dB/s over 8 analyses or more from under 20 dB clear of the
       programme; 4 analyses up to 32 = 340 ms at 48 kHz), or the whole 32 if it rose 6 dB (a
       loop gain barely over one; not a line over -40 dBFS standing 25 dB clear all along, a
       note swelling). Frequency within 0.12 of a bin (0.05 over 4, 0.15 over 8+; readings under
       12 dB over the louder side, pulled by the programme, within a quarter bin of the newest),
       or over 8+ swinging about a fixed centre without drift (two modes of a long loop beat);
       every level within 0.6 dB of a line, the last third rising at least 0.85 as fast as the
       first; over 12+, a level swinging about its line is judged on means of four readings. The
       shortest looks (4-5) ask where it came from: not new with the look and 20 dB clear from
       its first reading, none of the four readings before a third of a bin off (a piccolo's or
       recorder's onset rises as fast and straight, but out of nothing or settling its pitch).
    2. Climbing under a programme: 12 dB or more over the whole look at one frequency, still
       rising at the end at 20 dB/s and 0.6 as fast as at the start; two readings in three within
       1.5 dB of the fitted line, none past 3 dB; three in four within 0.1 bin of their median,
       none past a third, no drift; 12 dB clear three readings in four; from the look's lowest.
    3. Held by the loop's own dynamics (only where the owner hands over their reduction with
       setReductionDb, as a master does): a loop integrates the reduction (each trip gains the
       excess less the reduction of that moment), a tone passing a compressor follows it at
       once. Over a look where the reduction moved 1.5 dB or more the level is fit as
       a + b x - c S (S the reduction summed, c analyses per trip) and as a + b x - d g: a howl
       fits the first within 0.2 dB rms, twice as well as the second, c of a 3-60 ms trip,
       excess b / c of 0.5 dB a trip or more, bending its level 2 dB or more; the same loop in
       the looks ending 2 and 4 analyses earlier; no harmonic within 30 dB moving with it, and
       no octave or twelfth within 12 dB of it at all (a loop rings at one frequency; a saw
       lead's partials fall while its fundamental swells into the compressor). The "not had
       before" test below does not apply (it has stood there, held).
    4. Climbing slowly: a loop barely over one where the room's reflections take part grows
       6-15 dB a second, too slow to rise 6 dB within the whole look, for seconds on end. Over
       the slow look (24 means of four readings, about a second) it climbs 6 dB or more in a
       straight line (every mean within 0.6 dB, the last third at least 0.7 as steep as the
       first), the means' position within a tenth of a bin, resolved (12 dB clear) at the end;
       the "not had before" test does not apply (it has risen less than that within the
       spectra kept), the tests for lines and partials rising with it do. A loud line (over
       -30 dBFS: a syllable or a note set the howl off well above the floor, and at 10 dB a
       second a second's look let it pass full scale) is judged over a shorter stretch: 3 dB
       or more over the newest 8 means (every mean within 0.35 dB, within 0.05 of a bin), or,
       standing 25 dB clear all along, 1.6 dB or more over the newest 16 readings (each within
       0.05 dB of a line, within 0.02 of a bin: a howl ruling the spectrum grows exactly
       exponentially); in both it climbs from the highest it has stood within the slow look
       (it fell nowhere by 1.5 dB before, as a tremulant or a breath does), and the energy of
       the rest of the spectrum does not move with it (correlated 0.75 either way: a swell
       moves the note's other partials).
    Then the spectrum there stood nowhere within 6 dB of its present level before the stretch
    (a third of a second kept); over a whole look no other followed line rose with it
    (correlated 0.9, half as much: a note's harmonics, a saxophone's breath); and no octave,
    twelfth, sub-octave or sub-twelfth within 30 dB rose with it (0.6 to 2 times plus 3 dB,
    correlated 0.8; for a climb over the whole look and its later half).

    Measured: on rendered songs and melodies on 29 lead instruments (720 held-out lines) it
    notches only a few piccolo, recorder and tenor saxophone lines (18 of 384 fresh; 0.3 s each).
    In a microphone-speaker loop (10 ms trip, Q 8) it catches a howl of 160-350 dB/s under speech
    or a song at -12 to -6.5 dBFS, a slow one under a programme (gains 1.05-1.1) at -20 to
    -12 dBFS, one barely over unity gain over the noise floor at -55 to -60 dBFS; with a
    reflection of a quarter 3.6 ms after the resonant path (growth 6-15 dB/s) at -21 to -12 dBFS
    under speech and songs, with a voice at full scale that kicks the howl to -10 dBFS at -21 to
    -7 dBFS (-8 to +6 judged over the second of means alone). It is late on a
    howl growing out of a held note at its own frequency (+5 to +18 dBFS), on two equal modes
    either side of a resonance in a long loop (they beat fully), and on one that dynamics in the
    loop (a master's compressors and limiter) bend and then hold steady, unless they hand over
    their reduction.

    A new notch starts at -5 dB and deepens 5 dB per analysis to -15 dB; with all 8 in use a new
    howl takes the oldest; a howl within a bin of a notch gets no second one. A new notch must
    be answered: placed on a howl it breaks the loop, and within 12 analyses (130 ms) the line
    at the notch in the input (before the notches; the two bins about its centre) falls 9 dB or
    more within two analyses (a broken loop 11.5-30 dB, a fading partial 8.3 at most), and no
    octave, twelfth, sub-octave or sub-twelfth within 30 dB of it falls half as much with it (a
    note ending); on a note it changes nothing there. Unanswered, it fades out at once as a
    release does (a dip of about 0.3 s, not counted as released) and its line is spared while it
    lasts, unless it rises 6 dB over its highest then: notched at once, for good. Release: while a
    notched frequency shows no steady line in the input (heard before the notches) its quiet
    time counts; after 10 s the notch fades out by 1 dB per analysis and frees its slot; a howl
    back within a minute at a released frequency is held twice as long (up to a minute).
    Switching off fades the notches out over one block (the analysis stops with it), switching
    on fades them in, so the toggle never clicks; a reset fades them out before clearing them.

    Threads: `enabled` and reset() from the message thread (reset only asks: the audio side
    clears everything in its next block); prepare while the audio side is stopped; process and
    setReductionDb on the audio thread (the analysis runs inside process, allocation-free: 16-36
    us per analysis at 48 kHz with 8 notches, about 0.3 % of a core). Channels: at most two
    prepared ones are notched; further channels pass through. Non-finite input samples are taken
    as silence. No latency. */
class FeedbackKiller
{
public:
    static constexpr int fftOrder = 11;
    static constexpr int fftSize = 1 << fftOrder;   ///< 2048: the analysis frame up to 64 kHz (twice that up to 128 kHz, four times above)
    static constexpr int maxNotches = 8;
    static constexpr int hop = fftSize / 4;         ///< samples between analyses up to 64 kHz (a quarter of the frame)
    static constexpr int maxTracks = 24;            ///< lines followed at once
    static constexpr int runLength = 32;            ///< analyses a line is judged over, at most
    static constexpr int historyLength = runLength + 2;   ///< spectra kept (a run may span one more)
    static constexpr int slowGroup = 4;             ///< readings averaged into one entry of the slow look
    static constexpr int slowEntries = 24;          ///< entries of the slow look: 96 readings, about a second

    //==============================================================================
    std::atomic<bool> enabled { false };

    /** [message thread] Asks the audio side to free every notch and forget the detection history
        at its next block start. */
    void reset() noexcept { resetRequested.store (true, std::memory_order_release); }

    //==============================================================================
    void prepare (const juce::dsp::ProcessSpec& spec);
    void process (juce::dsp::AudioBlock<float>& block) noexcept;

    //==============================================================================
    int getLatencySamples() const noexcept { return 0; }

    /** Read-outs of the notches as of the last analysis (any thread). */
    int activeNotches() const noexcept { return activeNow.load (std::memory_order_relaxed); }
    float notchFreqHz (int slot) const noexcept;
    float notchDepthDb (int slot) const noexcept;
    std::int64_t analysisCount() const noexcept { return analysesNow.load (std::memory_order_relaxed); }

    /** Notches placed since prepare or reset (a notch that is released still counts). */
    std::int64_t notchesPlaced() const noexcept { return placedNow.load (std::memory_order_relaxed); }

    /** [audio thread, before each process call] The gain, dB, that dynamics sharing the
        killer's loop take away (a master's compressors and limiters: positive for a reduction),
        as last measured; held until set again, 0 when never set. Read as the cause of a howl's
        growth bending (see the class doc). Not finite: 0; beyond +-60 dB: clamped. */
    void setReductionDb (float db) noexcept { reductionInDb = std::isfinite (db) ? std::clamp (db, -60.0f, 60.0f) : 0.0f; }

private:
    struct Notch
    {
        bool active = false;
        bool releasing = false;
        int bin = -1;
        double freqHz = 0.0;
        float depthDb = 0.0f;
        std::int64_t lockedAt = 0;
        int quiet = 0;              ///< analyses without a line at its frequency
        int hold = 0;               ///< analyses of quiet before it is let go
        bool answered = false;      ///< the loop answered the notch (the line fell at the input), or it needs no answer
        Biquad filter[2];
    };

    /** A line followed from analysis to analysis. */
    struct Track
    {
        bool active = false;
        int count = 0;                                  ///< analyses followed, up to runLength
        int misses = 0;
        double bin = 0.0;                               ///< latest interpolated position, bins
        std::array<float, runLength> levelDb {};        ///< newest last
        std::array<float, runLength> position {};       ///< bins, newest last
        std::array<float, runLength> standDb {};        ///< how far it stood over its louder neighbour, newest last
        std::array<std::int64_t, runLength> at {};      ///< the analysis each entry came from
        int edgeFinds = 0;                              ///< analyses in a row, to the newest, a judgement found a loop in it only at its edge
        std::array<float, slowEntries> slowLevelDb {};  ///< means of slowGroup readings, newest last
        std::array<float, slowEntries> slowPosition {}; ///< ... of the position, bins
        int slowCount = 0;                              ///< entries of the slow look so far, up to slowEntries
        float slowLevelSum = 0.0f, slowPositionSum = 0.0f;   ///< the group being gathered
        int slowReadings = 0;                           ///< readings in it
        bool spared = false;                            ///< a notch on it went unanswered: a note, left alone while it lasts
        float sparedDb = 0.0f;                          ///< its highest level then (dB as analysed): 6 dB over it, it is a howl after all
    };

    struct Peak
    {
        double bin;
        float levelDb;
        float standDb;      ///< over the louder of the spectrum three bins either side
    };

    void resetNow() noexcept;
    void analyze() noexcept;
    void follow (const Peak* peaks, int count) noexcept;
    /** Whether a judgement finds a loop in the line; atEdge tells a finding that held only
        within its margins (such a line is notched once found so twice in a row, so that
        rounding cannot decide it). */
    bool isHowl (const Track& t, bool& atEdge) const noexcept;
    static bool holdsStill (const Track& t, int entries, float spread) noexcept;
    static bool holdsStillWhereResolved (const Track& t, int first, float spread) noexcept;
    bool partialRoseWithIt (const Track& t, int first, double ratio) const noexcept;
    float levelNear (const float* spectrum, double bin) const noexcept;
    void lockNotch (double bin) noexcept;
    void design (Notch& n) noexcept;
    void publish() noexcept;

    RealFft fft;
    std::vector<float> window, ring, magnitudes;
    std::vector<float> history;                 ///< the last historyLength magnitude spectra, fftSize / 2 each
    bool prepared = false;
    double sampleRate = 48000.0;
    double hopSeconds = 512.0 / 48000.0;
    int frameSize = fftSize, hopSamples = hop;   ///< the analysis frame and its hop at the prepared rate
    int channels = 2;
    int ringPos = 0, sinceAnalysis = 0;
    int holdBase = 940, holdMax = 5625;         ///< analyses: 10 s and 60 s
    float quietestHowlDb = 0.0f;                ///< -60 dBFS in the analysis' magnitudes
    std::int64_t analyses = 0, placed = 0;
    std::array<Notch, maxNotches> notches;
    std::array<Track, maxTracks> tracks;
    struct Released { double bin = -10.0; std::int64_t at = -1000000; int hold = 0; };
    std::array<Released, maxNotches> released;

    float wet = 0.0f;               ///< weight of the notched signal at the end of the last block

    float reductionInDb = 0.0f;     ///< as last handed over
    double reductionSum = 0.0;      ///< summed per sample since the last analysis
    std::array<float, historyLength> reductionDb {};   ///< the mean reduction over each kept analysis' hop, dB

    std::atomic<bool> resetRequested { false };
    std::atomic<int> activeNow { 0 };
    std::atomic<std::int64_t> analysesNow { 0 }, placedNow { 0 };
    std::array<std::atomic<float>, maxNotches> freqNow {}, depthNow {};
};
