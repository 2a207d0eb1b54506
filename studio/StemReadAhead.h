#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <vector>

namespace tandel
{

/** A lane's read-ahead for real-time play: a ring of a few seconds of stereo that a background
    `juce::TimeSliceThread` keeps filled from the lane's reader chain, read by the audio side
    without any lock.

    JUCE's `BufferingAudioSource` holds its callback lock while it reads the file, and its audio
    side takes that same lock, so one slow disk read stalls the audio callback. Here the audio
    side and the filling thread meet only through three atomic words: the audio side asks for a
    position (a seek, stamped with a generation), the filler publishes how many samples it has
    written since that seek, and the audio side publishes how many it has consumed. The filler
    writes only slots the audio side is not reading, and the audio side reads a slot only after
    the filler's release of it; a stale generation is ignored on both sides. A wait for data
    sleeps on a futex with a time-out, never on a mutex.

    Threads: `read` and `skip` on one rendering thread at a time; `useTimeSlice` on the read-ahead
    thread, which alone touches the source while the engine is not rendering offline. */
class StemReadAhead : public juce::TimeSliceClient
{
public:
    /** `source` is not owned and must outlive this; `capacity` in samples (at least one block). */
    StemReadAhead (juce::PositionableAudioSource* source, int capacity, int blockSize);

    /** Fills `dest` (2 channels, n samples from 0) with the audio at `position` when the ring
        holds it within `waitMs`; a position that does not follow the last read (or `reseek`)
        restarts the filling there. False when it was not ready in time: the caller reads
        elsewhere and the read-ahead moves on past the block regardless. */
    bool read (juce::AudioBuffer<float>& dest, std::int64_t position, int n, int waitMs, bool reseek) noexcept;

    /** Points the filling at `position` (the next read there may still wait). */
    void seek (std::int64_t position) noexcept;

    /** Waits up to `waitMs` for the n samples at the present read position; true when ready. */
    bool waitReady (int n, int waitMs) noexcept;

    int useTimeSlice() override;

    int capacitySamples() const noexcept { return capacity; }

private:
    static constexpr int kCountBits = 40;
    static constexpr std::uint64_t kCountMask = (1ull << kCountBits) - 1;
    static std::uint64_t pack (std::uint32_t gen, std::int64_t count) noexcept
    {
        return ((std::uint64_t) gen << kCountBits) | ((std::uint64_t) count & kCountMask);
    }
    static std::uint32_t genOf (std::uint64_t w) noexcept { return (std::uint32_t) (w >> kCountBits); }
    static std::int64_t countOf (std::uint64_t w) noexcept { return (std::int64_t) (w & kCountMask); }

    bool available (int n) const noexcept;

    juce::PositionableAudioSource* const source;
    const int capacity;
    std::vector<float> ring[2];

    // Audio side to filler.
    std::atomic<std::uint32_t> requestGen { 0 };         ///< 0: nothing asked yet
    std::atomic<std::int64_t> requestPos { 0 };
    std::atomic<std::uint64_t> consumed { 0 };           ///< gen, samples consumed since that seek
    // Filler to audio side.
    std::atomic<std::uint64_t> filled { 0 };             ///< gen, samples written since that seek
    std::atomic<std::uint32_t> fillTicks { 0 };          ///< futex word, +1 per publish

    // Audio side only.
    std::uint32_t readerGen = 0;
    std::int64_t readerBase = 0, readerConsumed = 0;
    // Filler only.
    std::uint32_t writerGen = 0;
    std::int64_t writerBase = 0, writerCount = 0;
    juce::AudioBuffer<float> chunk;
};

} // namespace tandel
