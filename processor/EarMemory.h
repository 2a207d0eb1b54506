#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

/** Memory by ear: what a processor keeps, per track name and opening fingerprint, in the
    "heard" folder of the data folder, so the same audio coming back is recognised at once.

    Two files per track: "<stem>.state" (the processor's saved state as it produces it) and
    "<stem>.cover" (which seconds of the song were heard, a 249-byte little-endian record):

    | offset | size | field                                                         |
    |--------|------|---------------------------------------------------------------|
    | 0      | 4    | magic "ACV\0"                                                 |
    | 4      | 4    | version, int32 = 1                                            |
    | 8      | 4    | song length, seconds, float32 (0 or less: unknown)            |
    | 12     | 4    | first heard second, int32 (-1 none)                           |
    | 16     | 4    | last heard second, int32 (-1 none)                            |
    | 20     | 4    | heard-second count, int32                                     |
    | 24     | 225  | heard map: second s is bit (s % 8) of byte (s / 8), s < 1800 |

    Pure functions: no state, no files, never throw, any thread (the merge runs on the audio
    thread: it neither allocates nor locks). The processor (PluginProcessorEarMemory.cpp) reads
    and writes the files. */
namespace tandel::ear
{

constexpr int kSongSeconds = 1800;
constexpr int kMapBytes = kSongSeconds / 8;     ///< 225
constexpr int kCoverBytes = 24 + kMapBytes;     ///< 249
constexpr int kCoverVersion = 1;
/** Longest name part of a file stem, characters (all ASCII): with "_", 16 hex digits,
    ".cover" and a writer's temporary suffix the name stays far below 255 bytes. */
constexpr int kMaxStemName = 96;

/** The coverage record as read or to be written. */
struct Cover
{
    float songLengthSec = 0.0f;
    int firstSec = -1, lastSec = -1, count = 0;
    std::array<std::uint8_t, kMapBytes> map {};

    bool has (int second) const noexcept
    {
        return second >= 0 && second < kSongSeconds && (map[(size_t) (second / 8)] & (1u << (second % 8))) != 0;
    }
    void set (int second) noexcept
    {
        if (second >= 0 && second < kSongSeconds)
            map[(size_t) (second / 8)] = (std::uint8_t) (map[(size_t) (second / 8)] | (1u << (second % 8)));
    }
};

/** The file stem for a track name and a fingerprint: the name trimmed, lower-cased, kept to
    "abcdefghijklmnopqrstuvwxyz0123456789 _-", trimmed again ("track" when nothing is left), cut
    to kMaxStemName characters and trimmed, then "_" and the fingerprint in lower-case hex
    without leading zeros. */
juce::String fileStem (const juce::String& trackName, std::uint64_t fingerprint);

/** The 249 bytes of `cover` (its count as given, not recounted). */
std::string encode (const Cover& cover);

/** Reads a record: true only for exactly kCoverBytes bytes with the magic and version 1; a
    song length that is not finite reads as unknown (0); first and last seconds outside the map
    read as -1. */
bool decode (const void* data, std::size_t size, Cover& out) noexcept;

/** A saved length `savedSec` and the current `currentSec` belong to the same song unless both
    are above 0 and differ by more than 15 % of the longer. */
bool lengthsAgree (double savedSec, double currentSec) noexcept;

/** Sets every second of `saved` in `heard` (never clears one), counts the seconds that became
    heard into `count`, takes the saved first second when the own one is -1 or later and the
    later of the two last seconds (saved values of -1 are ignored). Returns how many seconds it
    added. `heard` holds kSongSeconds cells. Allocation-free (audio thread). */
int mergeInto (const Cover& saved, bool* heard, int& count, int& firstSec, int& lastSec) noexcept;

} // namespace tandel::ear
