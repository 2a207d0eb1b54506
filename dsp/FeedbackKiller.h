#pragma once

#include "dsp/Biquad.h"
#include "dsp/RealFft.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

/** Listens for a howl and cuts it with up to 8 narrow notches (Q 22) that deepen in 5 dB steps
    to -15 dB, and lets a notch go again once its ring has stopped.

    What a howl is, as told from music and speech: one narrow line whose frequency holds still
    (feedback has no vibrato and no glide), growing steadily (the loop adds the same number of
    dB every trip, so its level in dB rises in a straight line, not in the quick-then-level
    curve of a note's attack), to levels its frequency has not had just before (a note struck
    again rises as straight and as fast, but back to where it stood a moment ago), with no
    partials that grow with it (a note's harmonics rise with their fundamental; a howl's
    neighbours in the programme do not).

    Trade-off: a notch on music is heard at once and by everyone, a howl caught 50 ms later only
    by the loop's own level, so every rule errs toward leaving a line alone. Measured on rendered
    songs and their lead lines (square, saw, flute, choir, whistle, ocarina, voice, trumpet,
    saxophone, strings, reeds, organ; 672 held-out lines) it places no notch; in a
    microphone-speaker loop it catches a howl growing at 160-350 dB/s under speech or a song
    between -12 and -6.5 dBFS, a slow one under a programme (loop gains 1.05-1.1) between -20
    and -12 dBFS (a second check in the analysis: a line that climbs 12 dB at one frequency over
    the whole look and is still rising, its bumps and pulled readings forgiven), and one of a
    loop gain barely over one (20-35 dB/s) over the noise floor at -55 to -60 dBFS. It is late
    on a howl growing out of a held note at its own frequency (the fading note and the growing
    howl sum to no straight line until the howl dominates), and on one a limiter holds steady.

    Every 512 samples the channel mean's last 2048 samples are Hann-windowed and transformed
    (RealFft, the engines' FFTW transform planned in prepare); at 88.2/96 kHz every 1024 the
    last 4096, above 128 kHz 2048 of 8192, so the analysis resolves the same frequencies. Peaks
    between 150 Hz and 8 kHz that stand 8 dB over the spectrum three bins to one side (a line
    right beside a partial of the programme still stands out on its other side) are followed
    from analysis to analysis (the 24 most prominent; within 0.7 of a bin; one missed analysis
    is forgiven, as when a spoken partial crosses the line). A followed line louder than
    -60 dBFS is notched at its centre (parabolic over the log magnitudes) when, over the
    shortest recent stretch in which it rose by 12 dB (9 dB when it rises at 200 dB/s or
    faster: 4 analyses for the fastest, up to 32 = 340 ms at 48 kHz for a slow one; when no
    stretch does, the whole 32 if it rose 6 dB over them, for a loop gain barely over one):
    - its frequency stayed within 0.12 of a bin (0.05 over 4 analyses, 0.15 over more than 8
      but for the whole-look case; readings taken while it stood under 12 dB over the louder
      side, where the programme beside it pulls its read position, need only lie within a
      quarter of a bin of the newest when four or more resolved readings remain);
    - every level lies within 0.6 dB of a straight line and the last third rose at least 0.85
      as fast as the first (an attack or a swell slows down as it arrives);
    - the spectrum at its frequency stood nowhere within 6 dB of its present level in the
      analyses kept from before the stretch (a third of a second at most);
    - none of its octave, twelfth, sub-octave and sub-twelfth within 30 dB of it rose with it
      (by 0.6 to 2 times as much plus 3 dB, correlated 0.8 or more analysis by analysis).
    A new notch starts at -5 dB and deepens 5 dB per analysis to -15 dB. With all 8 in use a
    new howl takes the oldest notch; a howl within a bin of a notch gets no second one.

    Release: while a notched frequency shows no steady line in the input (the analysis hears the
    input before the notches) its quiet time counts; after 10 s of quiet the notch fades out by
    1 dB per analysis and its slot is freed. A howl that comes back within a minute at a
    released frequency is held twice as long (up to a minute) the next time.

    Switching off fades the notches out over one block (the analysis stops with it) and switching
    on fades them in again, so the desk's toggle never clicks; a reset fades them out the same way
    before it clears them.

    Threads: `enabled` and reset() from the message thread (reset only asks: the audio side
    clears everything in its next block); prepare while the audio side is stopped; process
    on the audio thread (the analysis runs inside it, allocation-free: 16-36 us per analysis at
    48 kHz with 8 notches, about 0.3 % of a core). Channels: at most two prepared ones are
    notched; further channels pass through. Non-finite input samples are taken as silence. No
    latency. */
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
    bool isHowl (const Track& t) const noexcept;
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

    std::atomic<bool> resetRequested { false };
    std::atomic<int> activeNow { 0 };
    std::atomic<std::int64_t> analysesNow { 0 }, placedNow { 0 };
    std::array<std::atomic<float>, maxNotches> freqNow {}, depthNow {};
};
