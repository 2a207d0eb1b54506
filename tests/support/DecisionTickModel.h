#pragma once

// How the decision tick feeds a track's key detector and tempo estimator, modelled for tests
// and benchmarks until the processor exists: the real-time path pushes the onset level of every
// block's mean square into the tempo ring (its onset value is the rise over the previous
// block), and every
// tick (0.5 s) the tick accumulates the last `KeyDetector::tickFrameSamples` samples into the
// key detector, runs the tempo estimator and applies the lock rule of rhythmic tracks.
// Header-only: the analysis tests, the hub tests and the benchmarks link different libraries.

#include "analysis/KeyDetector.h"
#include "analysis/TempoEstimator.h"

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace qvtest
{

/** The tick's tempo lock before the track settles: a rhythmic track whose estimate stays within
    2 BPM with confidence at least 0.4 on more than 8 ticks in a row locks the song's tempo. */
struct TempoLock
{
    static constexpr double acceptConfidence = 0.15; ///< an estimate counts at all above this
    static constexpr double lockConfidence = 0.4;    ///< and takes part in the lock from this
    static constexpr double windowBpm = 2.0;

    float last = 0.0f;     ///< the previous lock-worthy estimate, 0 when none
    int count = 0;         ///< agreeing ticks in a row
    float locked = 0.0f;   ///< the locked tempo, 0 until locked
    int lockTick = -1;     ///< the tick (from 0) that first locked, -1 when none

    void update (const tandel::analysis::TempoResult& r, bool rhythmic, int tick)
    {
        if (! (r.valid && r.confidence > acceptConfidence))
            return; // the tick leaves the lock state alone without a usable estimate
        const auto bpm = (float) r.bpm;
        if (rhythmic && r.confidence >= lockConfidence)
        {
            if (last > 0.0f && std::abs (bpm - last) <= windowBpm)
            {
                ++count;
                if (count > 8)
                {
                    locked = bpm;
                    if (lockTick < 0)
                        lockTick = tick;
                }
            }
            else
            {
                count = 0;
            }
            last = bpm;
        }
        else
        {
            last = 0.0f;
            count = 0;
        }
    }
};

/** One track as the tick hears it. Call `tick` until it returns false. */
class TickFeed
{
public:
    static constexpr double tickSec = 0.5;

    /** `blockSamples`: the host's block, the real-time path's hop for the tempo ring.
        `keyFrameSamples`: the samples the tick accumulates into the key detector. */
    TickFeed (const std::vector<float>& audioIn, double sampleRateHzIn, bool rhythmicIn,
              int blockSamplesIn = tandel::analysis::TempoEstimator::tickHopSamples, int keyFrameSamplesIn = tandel::analysis::KeyDetector::tickFrameSamples)
        : audio (audioIn), sampleRateHz (sampleRateHzIn), rhythmic (rhythmicIn),
          blockSamples (blockSamplesIn), keyFrameSamples (keyFrameSamplesIn)
    {
        tempo.hopSec = (double) blockSamples / sampleRateHz;
    }

    /** Runs the real-time path up to the next tick and then the tick; false (and nothing done)
        when the audio has no whole tick left. */
    bool tick()
    {
        const auto tickEnd = (std::size_t) std::llround ((double) (ticks + 1) * tickSec * sampleRateHz);
        if (tickEnd > audio.size())
            return false;
        for (; position + (std::size_t) blockSamples <= tickEnd; position += (std::size_t) blockSamples)
        {
            double sum = 0.0;
            for (std::size_t i = position; i < position + (std::size_t) blockSamples; ++i)
                sum += (double) audio[i] * audio[i];
            tempo.push (tandel::analysis::TempoEstimator::onsetLevel (sum / blockSamples));
        }
        if (position >= (std::size_t) keyFrameSamples)
            key.accumulate (audio.data() + position - (std::size_t) keyFrameSamples, keyFrameSamples, sampleRateHz);
        last = tempo.estimate();
        lock.update (last, rhythmic, ticks);
        ++ticks;
        return true;
    }

    /** Runs every tick. */
    TickFeed& run()
    {
        while (tick())
        {
        }
        return *this;
    }

    /** Seconds of audio heard at tick number `t` (from 0). */
    static double secondsAtTick (int t) { return (t + 1) * tickSec; }

    tandel::analysis::KeyDetector key;
    tandel::analysis::TempoEstimator tempo;
    TempoLock lock;
    tandel::analysis::TempoResult last; ///< this tick's tempo estimate
    int ticks = 0;                      ///< ticks run so far

private:
    const std::vector<float>& audio;
    double sampleRateHz;
    bool rhythmic;
    int blockSamples;
    int keyFrameSamples;
    std::size_t position = 0;            ///< samples the real-time path has processed
};

//==============================================================================
// How a detector's answer relates to the truth, for tables and benchmark counts.

enum class KeyMatch { right, relative, fifth, parallel, other, none };

/** Relative: the relative major or minor; fifth: the same mode a fifth above or below;
    parallel: the same key note in the other mode. */
inline KeyMatch matchKey (const tandel::analysis::KeyResult& r, int tonic, bool minor)
{
    if (! r.valid)
        return KeyMatch::none;
    if (r.tonic == tonic && r.minor == minor)
        return KeyMatch::right;
    if (r.minor != minor && r.tonic == (minor ? (tonic + 3) % 12 : (tonic + 9) % 12))
        return KeyMatch::relative;
    if (r.minor == minor && (r.tonic == (tonic + 7) % 12 || r.tonic == (tonic + 5) % 12))
        return KeyMatch::fifth;
    if (r.tonic == tonic)
        return KeyMatch::parallel;
    return KeyMatch::other;
}

enum class TempoMatch { right, octave, wrong };

/** Right within `toleranceBpm` of `truthBpm`; octave: within it of half or double the truth. */
inline TempoMatch matchTempo (double bpm, double truthBpm, double toleranceBpm = 0.5)
{
    if (std::abs (bpm - truthBpm) <= toleranceBpm)
        return TempoMatch::right;
    if (std::abs (bpm - 0.5 * truthBpm) <= toleranceBpm || std::abs (bpm - 2.0 * truthBpm) <= toleranceBpm)
        return TempoMatch::octave;
    return TempoMatch::wrong;
}

//==============================================================================
/** A rhythmic track fed tick by tick as the decision tick feeds it: the first tempo it locked at (0 when none), when, and how many
    ticks it held a lock at a tempo that is neither the song's nor an octave of it. The lock's
    own `locked` follows later runs of agreeing ticks, so it can hide a first lock at 4/3 of the
    tempo that a later run mended. */
struct LockHistory
{
    float firstLocked = 0.0f;
    double firstLockSec = -1.0;
    int wrongLockTicks = 0;
    float locked = 0.0f;                ///< the lock at the end (the latest run's tempo), 0 when none
    tandel::analysis::TempoResult last; ///< the last tick's estimate
    std::string estimates;              ///< every tick's estimate and confidence, for failure messages
};

inline LockHistory lockHistory (const std::vector<float>& audio, double sampleRateHz, double truthBpm)
{
    LockHistory out;
    TickFeed feed (audio, sampleRateHz, true);
    while (feed.tick())
    {
        const int tick = feed.ticks - 1;
        if (feed.lock.lockTick == tick)
        {
            out.firstLocked = feed.lock.locked;
            out.firstLockSec = TickFeed::secondsAtTick (tick);
        }
        if (feed.lock.count > 8 && matchTempo (feed.lock.locked, truthBpm) == TempoMatch::wrong)
            ++out.wrongLockTicks;
        char text[48];
        std::snprintf (text, sizeof text, " %.1f/%.2f", feed.last.bpm, feed.last.confidence);
        out.estimates += text;
    }
    out.locked = feed.lock.locked;
    out.last = feed.last;
    return out;
}

} // namespace qvtest
