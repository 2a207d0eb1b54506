#pragma once

/** The decision tick's running readings of what it heard that need no processor: the floor
    tracker of the hum and noise references, and the tempo's lock, doubt and host check.
    Pure functions and plain records; never throw; any thread. */
namespace tandel::rules
{

/** The hum and noise references' floor tracker: the first four readings are taken as they
    come; from the fifth on (`readingsBefore` 4 or more) a lower reading replaces the stored
    level at once and any other raises it by exactly 0.02 dB. A reading that is not a number
    leaves the level alone. */
double trackFloor (double stored, double reading, int readingsBefore) noexcept;

/** What the tempo watch keeps between ticks. */
struct TempoWatch
{
    float bpm = 0.0f;            ///< this tick's tempo, 0 when unsure
    bool off = false;            ///< the host's tempo disagrees
    float locked = 0.0f;         ///< the song's locked tempo, 0 until locked
    float lockedQuarterClarity = 0.0f; ///< the estimate's `quarterClarity` on the tick that set `locked`
    float trackLast = 0.0f;      ///< the previous lock-worthy estimate, 0 when none
    int trackCount = 0;          ///< agreeing ticks in a row
    int doubtCount = 0;
    float doubtMin = 0.0f, doubtMax = 0.0f;
    bool doubted = false;        ///< the settled tempo is in doubt (latched)
    bool changed = false;        ///< set with `doubted`
};

/** What one tick brings the tempo watch. */
struct TempoTick
{
    bool valid = false;
    double bpm = 0.0;
    double confidence = 0.0;
    double quarterClarity = 0.0; ///< the estimate's: how clearly four hits fill its period
    bool rhythmic = false;       ///< drum-like, a bass, a loop or an 808
    bool settled = false;        ///< the listen is complete
    bool strip = true;           ///< a channel strip (not the master)
    double hostBpm = 0.0;        ///< the host's tempo, 0 when it gives none
};

/** One tick: an estimate counts when valid with confidence above 0.15. Before settling a
    rhythmic track whose estimates stay within 2 BPM with confidence at least 0.4 on more than
    8 ticks in a row locks the tempo (and keeps the estimate's quarter-period clarity beside
    it); after settling a strip's estimates that disagree with the
    locked tempo by more than 3 BPM even as its half, two thirds, one and a half or double, on
    more than 8 ticks within a spread under 4 BPM, raise a doubt. `off`: the host gives more
    than 1 BPM and the estimate, its half and its double are all more than 4 % from it. */
void stepTempo (TempoWatch& watch, const TempoTick& tick) noexcept;

} // namespace tandel::rules
