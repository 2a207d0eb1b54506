#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace tandel::analysis
{

/** What a track's quiet floor looks like: a level histogram of 20 ms frames in the full band
    and above about 4 kHz (x minus two cascaded 4 kHz one-pole low-passes), with the frames at
    or near the 20th level percentile counted as the floor. The clean-up decision reads it to
    tell a steady noise floor (clean hard) from a track's own bright wash (clean gently).

    Levels are 10·log10 (mean square + 1e-14) dB. Histogram bin i (0..140) holds levels that
    round (halves away from zero) to i − 141 dB; below −140 dB goes to bin 0, −1 dB and above
    to bin 140. Frames in which more than 1/8 of the samples are exactly silent (|x| < 1e-7)
    are gaps: counted, never measured.

    Threads: `prepare` while the audio side is stopped; `addSample` / `addSamples` (and with
    them `closeFrame`) on the audio thread; `report` on any other thread at any time. The
    histograms and counters are relaxed atomics with one writer (the audio thread), so the
    reader never blocks the writer and never reads a torn value; a report may lag the audio
    by a frame and mix counts of two neighbouring frames. Nothing allocates. */
class NoiseProfile
{
public:
    static constexpr int bins = 141;

    /** A summary of the profile. With fewer than 100 measured frames every level is −140 dB,
        every spread, range, decay and share 0, and `reliable` false; the counts are copied. */
    struct Report
    {
        bool reliable = false;            ///< at least 100 frames and at least 20 floor frames
        double floorDb = -140.0;          ///< 10th percentile of all frames, lowered to the floor frames' when that is lower and above −139 dB
        double floorHighDb = -140.0;      ///< 10th percentile of the floor frames' high band
        double loudDb = -140.0;           ///< 90th percentile of all frames
        double loudHighDb = -140.0;       ///< 90th percentile of all frames' high band
        double floorHighSpreadDb = 0.0;   ///< 90th minus 10th percentile of the floor frames' high band
        double highRangeDb = 0.0;         ///< loudHighDb − floorHighDb
        double rangeDb = 0.0;             ///< loudDb − floorDb
        double decayDbPerSec = 0.0;       ///< mean of the measured falls between frames, dB/s
        double highShare = 0.0;           ///< 10^(−max (loudDb − loudHighDb, 0) / 10)
        std::int64_t frames = 0;
        std::int64_t floorFrames = 0;
        std::int64_t gapFrames = 0;
    };

    NoiseProfile();

    /** [audio stopped] Sets the rate (44100 when not above 0), the 20 ms frame (at least 16
        samples) and the 4 kHz coefficient. When `keepLearned` (the owner has settled), the rate
        is unchanged (by less than 1e-6) and more than 100 frames were measured, only the
        running frame is cleared; otherwise the whole profile. */
    void prepare (double sampleRateHz, bool keepLearned);

    /** [audio thread] Forgets everything learned (a listen starting over) at the prepared rate:
        the writer clears what it writes, so nothing races the next sample. */
    void restart() noexcept;

    /** [audio thread] One sample of the track (the owner's mono sum). */
    void addSample (float x) noexcept;

    /** [audio thread] addSample for each of `count` samples. */
    void addSamples (const float* x, int count) noexcept;

    /** [audio thread] Closes the running frame: a gap, or one measured frame (and from the
        101st on possibly a floor frame) with its decay step. Called by addSample. */
    void closeFrame() noexcept;

    /** [any thread] The summary as defined on `Report`. */
    Report report() const noexcept;

    /** [any thread] Level in dB for histogram bin `i`: i − 141. */
    static constexpr double levelOfBin (int i) noexcept { return i - 141; }

    /** The histogram bin of a level in dB (see the class note). */
    static int binOf (double levelDb) noexcept;

    double sampleRate() const noexcept { return rate; }
    int frameLength() const noexcept { return frameLen; }

private:
    using Histogram = std::array<std::atomic<std::int32_t>, bins>;

    static void clear (Histogram& h) noexcept;
    static void add (Histogram& h, double levelDb) noexcept;
    /** Percentile p (0..1) by the running-count rule over `entries` entries; −140 when empty. */
    static double percentile (const Histogram& h, std::int64_t entries, double p) noexcept;
    void clearFrame() noexcept;

    // Set by prepare.
    double rate = 44100.0;
    int frameLen = 882;
    float alpha = 0.4f;

    // Audio thread: the running frame.
    float lp1 = 0.0f, lp2 = 0.0f;
    double sumSq = 0.0, sumSqHigh = 0.0;
    int inFrame = 0, zeroRun = 0, maxZeroRun = 0;
    double lastDb = -999.0;

    // Written by the audio thread only, read by report.
    std::atomic<std::int64_t> frames { 0 }, floorFrames { 0 }, gapFrames { 0 };
    Histogram hist, histFloor, histHigh, histFloorHigh;
    std::atomic<double> decaySum { 0.0 };
    std::atomic<std::int64_t> decays { 0 };
};

} // namespace tandel::analysis
