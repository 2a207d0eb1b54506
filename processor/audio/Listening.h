#pragma once

#include "processor/audio/GainRamps.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

/** The block listening's arithmetic, apart from the processor that owns it: the level
    statistics of the song map, the opening's fingerprint, the timeline the gain match pairs an
    output block with its input by, the bleed learner, the duck-key hold and the meters.

    Every piece is plain state with one writer, the audio thread: nothing here allocates, locks
    or calls the system, and every number moves by elapsed time (seconds or samples), not per
    call, so a host's block size does not change a reading the tick or the chain acts on. The
    display meters (`OutputMeters`) are the exception: they move per block, as a display does.

    What the message thread reads of these is published by the owner through atomics. */
namespace tandel::audio
{

/** 10·log10 of a mean square, floored at `floorDb` (and for zero, negative or NaN). */
float msDb (double meanSquare, float floorDb = -120.0f) noexcept;
/** 20·log10 of an amplitude, floored at `floorDb`. */
float ampDb (double amplitude, float floorDb = -120.0f) noexcept;

/** Song-map level statistics of the input: smoothed levels on every block, the loudest level,
    the loud and quiet sums and the coverage while the owner measures. */
struct LevelStatistics
{
    static constexpr double kSlowSec = 1.5;     ///< `slowMs` time constant
    static constexpr double kHoldSec = 0.4;     ///< `peakHold` fall time constant
    static constexpr double kLoudShare = 3.1623e-4;   ///< within 35 dB of the loudest smoothed level

    bool started = false;
    double slowMs = 0.0, slowHighMs = 0.0;
    float peakMax = 0.0f, peakHold = 0.0f;
    /** The part's own loudest peak: blocks of a clipped accident (stepped over by the levels,
        held by its clipped hits, or in the second before its first clipped hit) left out. */
    float partPeakMax = 0.0f;
    /** Peaks still waiting: the newest blocks' (`partPeakPendingSec` long so far) and the second
        before them. A peak is kept only once a whole second has passed after it. */
    float partPeakPending = 0.0f, partPeakWaiting = 0.0f;
    double partPeakPendingSec = 0.0;

    /** A measured block's peak for `partPeakMax`: `hot` when it belongs to a clipped accident.
        Each peak waits at least a second, and a run's first clipped hit drops every peak still
        waiting: a driven run starts before its first flat top (its first hits reach full scale
        without one). */
    void takePartPeak (float peak, bool hot, double seconds) noexcept;
    /** `partPeakMax` with the peaks still waiting, dBFS; the loudest peak when every block so far
        belonged to a run. */
    float partPeakMaxDb() const noexcept
    {
        const float part = std::max ({ partPeakMax, partPeakPending, partPeakWaiting });
        return ampDb (part > 0.0f ? part : peakMax);
    }
    double maxSlowMs = 0.0, loudSum = 0.0, quietSum = 0.0, quietestLoudMs = 0.0;
    std::int64_t loudCount = 0, quietCount = 0;
    double accidentHoldSec = 0.0;   ///< how long the clipped run last heard still holds the smoothed levels (s)
    double beforeAccidentMs = 0.0;  ///< the smoothed level when that run began

    void restart() noexcept { *this = LevelStatistics(); }

    /** Whether the smoothed levels step over this block (hold where they are) instead of
        taking it: a clipped accident (`clippedAccident`: a block driven into full scale well
        over the part's average loud level) and, for a short hold after the last one, the
        blocks of the same hot run between its clipped hits, which are driven as hard but not
        flat-topped. `seconds` is the block's length. */
    bool stepsOver (double ms, bool clippedAccident, double seconds) noexcept;

    /** The smoothed values only (the first block with ms > 1e-9 starts them). */
    void smooth (double ms, double highMs, float peak, double seconds) noexcept;
    /** A measured block: peak and loudest level kept, then loud or quiet counted. Returns loud. */
    bool measure (double ms, float peak) noexcept;
    /** Loud against the loudest smoothed level (independent of measuring). */
    bool isLoud (double ms) const noexcept { return maxSlowMs > 1.0e-9 && ms >= kLoudShare * maxSlowMs; }

    float slowLevelDb() const noexcept { return msDb (slowMs); }
    float peakMaxDb() const noexcept { return ampDb (peakMax); }
    float highShareDb() const noexcept { return msDb (slowHighMs) - msDb (slowMs); }
    float loudDb() const noexcept { return msDb (maxSlowMs); }
    float avgDb() const noexcept { return loudCount > 0 ? msDb (loudSum / (double) loudCount) : -120.0f; }
    float floorDb() const noexcept { return quietCount > 0 ? msDb (quietSum / (double) quietCount) : -120.0f; }
    float activePct() const noexcept;
    float dynDb() const noexcept { return quietestLoudMs > 0.0 ? loudDb() - msDb (quietestLoudMs) : 0.0f; }

    /** Sums that give back these readings (a restored song map): the loudest, average and floor
        levels (dB), the active share (%) and the dynamics (dB). */
    void restore (double loudDb, double avgDb, double floorDb, double activePct, double dynDb) noexcept;
    /** The loudest peak a restored song map heard (dB; at or below -120, or not finite: none). */
    void restorePeak (double peakDb) noexcept;
};

/** The 64-bit fingerprint of a song's first 20 seconds (FNV-1a steps over each second's first
    block as it is first played). */
namespace fingerprint
{
constexpr std::uint64_t kSeed = 0x14650fb0739d0383ULL;
constexpr std::uint64_t kPrime = 0x100000001b3ULL;
constexpr std::uint32_t kAllSeconds = 0xFFFFFu;
/** The value after second `sec` (0..19), from the block's peak and every 16th sample of its
    mono copy. */
std::uint64_t addSecond (std::uint64_t value, int sec, float peak, const float* mono, int n) noexcept;
} // namespace fingerprint

/** Which input samples were loud, in slots of 16 samples of input time, for the last 131072
    samples: the output side of the gain match asks about the input that the block it hears
    came from (the reported latency earlier), whatever the block sizes. */
class LoudTimeline
{
public:
    static constexpr int kSlotSamples = 16;
    static constexpr int kSlots = 8192;

    void restart() noexcept { stamps.fill (0); }
    /** Input samples [from, from + n) were loud or quiet. */
    void mark (std::int64_t from, int n, bool loud) noexcept;
    /** Whether the input sample `at` was marked loud; false when unmarked or too old. */
    bool loudAt (std::int64_t at) const noexcept;

private:
    std::array<std::uint32_t, kSlots> stamps {};   ///< absolute slot + 1 (0: never), with the flag in bit 31
};

/** Learns whether this track's mic hears the kick: the track's quiet moments against the kick
    key, block by block (lows and highs split at 170 Hz). */
struct BleedLearner
{
    static constexpr double kSplitHz = 170.0;
    static constexpr double kEnvelopeFall = 0.86;   ///< per prepared block

    double lpCoeff = 0.0;
    float lp = 0.0f, lowEnv = 0.0f, highEnv = 0.0f, hold = 0.0f;
    double sx = 0.0, sk = 0.0, sxx = 0.0, skk = 0.0, sxk = 0.0;
    std::int64_t blocks = 0;
    float level = 0.0f;
    float correlation = 0.0f;

    void prepare (double rate) noexcept;
    void restart() noexcept;
    /** One block of `c` channels; `key` the kick key; `blockShare` the block's length over the
        prepared block. Returns true when the correlation was recomputed. */
    bool add (const float* const* ch, int c, int n, float key, double blockShare) noexcept;
};

/** What the block listening keeps between blocks: the audio thread's own, restarted whole by
    a relisten (the rest of the processor publishes from it). */
struct ListenState
{
    static constexpr int kSongSeconds = 1800;

    // The song map and the settle.
    std::array<bool, kSongSeconds> heard {}, sounded {};
    int heardCount = 0, soundedCount = 0, minHeardSec = -1, maxHeardSec = -1, lastSec = -1, wrapCount = 0;
    std::int64_t silentSamples = 0;
    bool wasPlaying = false, soundStarted = false, coverageMet = false, settled = false;
    // The fingerprint.
    std::uint64_t fingerprint = fingerprint::kSeed;
    std::uint32_t fingerprintSeconds = 0;
    // The measuring window after the listen and the section energy's references.
    double lateSoundSec = 0.0;
    bool lateMeasuring = false, lateMeasured = false;
    double level30Db = 0.0;
    bool level30Started = false;
    float songEnergyMax = 0.0f;
    bool followedSections = false;
    float sectionEnergyPeak = 0.0f;
    // Levels.
    LevelStatistics stats;
    double inputMs = 0.0;
    double monoMean = 0.0;
    float dcOffset = 0.0f;
    // The gain match.
    LoudTimeline loudTimeline;
    double inLoudSum = 0.0, inQuietSum = 0.0, outLoudSum = 0.0, outQuietSum = 0.0;
    std::int64_t inLoudCount = 0, inQuietCount = 0, outLoudCount = 0, outQuietCount = 0;
    bool engagedPlaying = false;

    /** Back to the start of a listen (the timeline's stamps too), field by field: no 40 KB
        temporary on the audio thread's stack. */
    void restart() noexcept
    {
        heard.fill (false);
        sounded.fill (false);
        heardCount = soundedCount = wrapCount = 0;
        minHeardSec = maxHeardSec = lastSec = -1;
        silentSamples = 0;
        wasPlaying = soundStarted = coverageMet = settled = false;
        fingerprint = fingerprint::kSeed;
        fingerprintSeconds = 0;
        lateSoundSec = 0.0;
        lateMeasuring = lateMeasured = false;
        level30Db = 0.0;
        level30Started = false;
        songEnergyMax = sectionEnergyPeak = 0.0f;
        followedSections = false;
        stats.restart();
        inputMs = monoMean = 0.0;
        dcOffset = 0.0f;
        loudTimeline.restart();
        restartGainMatch();
        engagedPlaying = false;
    }
    void restartGainMatch() noexcept
    {
        inLoudSum = inQuietSum = outLoudSum = outQuietSum = 0.0;
        inLoudCount = inQuietCount = outLoudCount = outQuietCount = 0;
    }
};

/** A peak hold that falls with an 80 ms time constant (the duck keys). */
inline float holdPeak (float hold, float peak, double seconds) noexcept
{
    const float fall = (float) std::exp (-std::max (0.0, seconds) / 0.08);
    return std::max (peak, hold * fall);
}

/** Moves `value` toward `target` by the per-prepared-block share `k`, scaled to the block. */
inline double glide (double value, double target, double k, int samples, int preparedSamples) noexcept
{
    return value + (target - value) * moveForBlock (k, samples, preparedSamples);
}
} // namespace tandel::audio
