#pragma once

#include "analysis/KeyDetector.h"

#include <array>
#include <limits>
#include <vector>

namespace tandel::analysis
{

/** The chroma `KeyDetector::accumulate` would add for these samples (summing to 1) and the
    seconds the analysed block lasts; false, `block` all zero, where `accumulate` would leave the
    detector unchanged. */
bool keyBlockChroma (const float* samples, int count, double sampleRateHz, std::array<double, 12>& block, double& seconds);

/** Counts one block's chroma (from `keyBlockChroma`) `seconds` long into `d` as its
    `accumulate` does: into `chroma`, into `openingChroma` when `opening`, and into the chords
    over time. */
void addKeyBlock (KeyDetector& d, const std::array<double, 12>& block, double seconds, bool opening) noexcept;

/** A track's key detector that counts only the blocks of the track's own part. What a track
    holds while its part is silent is no note of the song: a guitar's mains hum before the guitar
    comes in (50 Hz sounds as a G, 60 Hz as a B), the hiss of a backing vocal's preamp before the
    chorus, the rumble under a singer between phrases. Counted block by block like the part, a
    third of a song of 60 Hz hum on one track voted a song in G# minor into B major.

    A block counts when its level is within `partWithinDb` of the loudest block the track has
    played so far. The loudest block is known only once the part has come in, so the sums (the
    base's `chroma`, `openingChroma`, `cadences`, `chordBlocks`, `frames`) are counted again over
    every kept block each time a louder one arrives; between two such blocks a counted block is
    added as the base adds it. The opening stays the song's: the blocks heard in the first
    `openingSeconds` of listening, of which those that count; a part that enters later has no
    opening of its own.

    Threads as the base's. Keeps each block's chroma and level (about 120 bytes a block, under
    a megabyte for an hour at two blocks a second). */
struct PartKeyDetector : KeyDetector
{
    /** How far under the track's loudest block a block still counts. On rendered band songs a
        guitar's hum sat about 19 dB under the guitar's loudest block, a preamp's hiss 45 dB and
        more; the quietest tenth of a part's blocks 5 to 14 dB under (a singer's 19 dB, in the
        gaps between phrases, where a rumble under the voice sounds alone). */
    static constexpr double partWithinDb = 14.0;

    /** As the base's `accumulate`, with the block's level deciding whether it counts. */
    void accumulate (const float* samples, int count, double sampleRateHz);

    /** The loudest block heard so far, dB of its mean square (-inf before any). */
    double loudestDb() const noexcept { return loudest; }
    /** Blocks heard, counted or not. */
    int blocksHeard() const noexcept { return (int) heard.size(); }

private:
    struct Heard
    {
        std::array<double, 12> chroma;
        double seconds, levelDb;
        bool opening;
    };
    std::vector<Heard> heard;
    double loudest = -std::numeric_limits<double>::infinity();
    double heardSec = 0.0;
};

} // namespace tandel::analysis
