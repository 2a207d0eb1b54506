#pragma once

#include <cstdint>

/** When a listening processor has heard a song well enough to lock its decisions. */
namespace tandel::settle
{

/** How much of a song must be heard, and what ends a listening pass. */
struct Cfg
{
    int minHeardSec = 8;          ///< least number of distinct seconds heard
    double quietEndSec = 8.0;     ///< seconds of quiet after the music that end a pass
    int maxSec = 1800;            ///< entries of the heard-seconds map (30 minutes)
    int longSongSec = 45;         ///< coverage a long song must reach, seconds
    double songLenSec = 0.0;      ///< the song's length when known, else 0
    double coverage = 0.9;        ///< share of the heard span (and song length) to cover
    double wrapAt = 0.8;          ///< how far into the span a jump back must start to count as a wrap
    double signalLevel = 0.003;   ///< linear block peak above which a block counts as music
};

/** Called once per audio block with the host's play position; updates the caller-owned map and
    counters and answers true when the track should settle now: enough of the song is covered
    and the pass has ended (playback stopped, the transport wrapped back, or a long quiet
    followed the music).

    `heard` holds `cfg.maxSec` entries (null is taken as "no map": nothing is marked). A
    position that is not finite marks nothing and never counts as a wrap; a huge or negative
    one is clamped before it becomes a whole second, so it only marks what lies in the map.
    `covered`, when given, receives whether the coverage test held on the state before the call.
    Pure apart from the state passed in; never throws; audio thread. */
bool decideSettle (const Cfg& cfg, bool playing, double posSec, float level, int blockSamples, double sampleRate,
                   bool* heard, int& heardCount, std::int64_t& quietSamples, int& lastPos, bool& wasPlaying,
                   bool& gotSignal, bool settled, int& maxPos, int& minPos, bool* covered = nullptr) noexcept;

} // namespace tandel::settle
