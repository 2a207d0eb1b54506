/*
 * Keeps a stereo ring filled ahead of the reader and hands out blocks by position. A read that
 * does not continue the previous one goes through seek, which starts a new generation; the next
 * time slice adopts it, repositions the source and counts from zero again. Both sides count
 * samples since that seek, so a count modulo the capacity gives the ring slot. Each filled chunk
 * raises the tick word that a waiting read sleeps on.
 */
#include "studio/StemReadAhead.h"

#include "rack/ipc/RackPages.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace tandel
{

namespace
{
// Bounds one source read, so a new seek or a miss is noticed between chunks.
constexpr int kChunk = 8192;

const std::uint32_t* futexWord (const std::atomic<std::uint32_t>& word) noexcept
{
    static_assert (sizeof (std::atomic<std::uint32_t>) == sizeof (std::uint32_t)
                   && std::atomic<std::uint32_t>::is_always_lock_free,
                   "the futex waits on the atomic's own storage");
    return reinterpret_cast<const std::uint32_t*> (&word);
}

std::int64_t nowUs() noexcept
{
    return std::chrono::duration_cast<std::chrono::microseconds> (std::chrono::steady_clock::now().time_since_epoch()).count();
}
} // namespace

// The capacity is at least 1, so the modulo on it is valid, and at least one block, since a
// request larger than the ring could never become ready.
StemReadAhead::StemReadAhead (juce::PositionableAudioSource* s, int cap, int blockSize)
    : juce::TimeSliceClient(), source (s), capacity (std::max ({ cap, blockSize, 1 }))
{
    ring[0].assign ((size_t) capacity, 0.0f);
    ring[1].assign ((size_t) capacity, 0.0f);
    chunk.setSize (2, kChunk);
}

void StemReadAhead::seek (std::int64_t position) noexcept
{
    // The generation has to fit the 24 bits above the 40-bit count; on wrapping it skips 0, which
    // means nothing asked yet.
    readerGen = (readerGen + 1) & ((1u << (64 - kCountBits)) - 1);
    if (readerGen == 0)
        readerGen = 1;
    readerBase = position;
    readerConsumed = 0;
    requestPos.store (position, std::memory_order_relaxed);
    consumed.store (pack (readerGen, 0), std::memory_order_relaxed);
    // Stored last with release: a filler that sees this generation also sees its position and the
    // reset count.
    requestGen.store (readerGen, std::memory_order_release);
}

bool StemReadAhead::available (int n) const noexcept
{
    const auto f = filled.load (std::memory_order_acquire);
    return genOf (f) == readerGen && countOf (f) >= readerConsumed + n;
}

bool StemReadAhead::waitReady (int n, int waitMs) noexcept
{
    const auto deadline = nowUs() + (std::int64_t) std::max (0, waitMs) * 1000;
    for (;;)
    {
        // Read before the check, so a chunk published between the check and the wait changes the
        // word and the wait returns at once.
        const auto ticks = fillTicks.load (std::memory_order_acquire);
        if (available (n))
            return true;
        const auto left = deadline - nowUs();
        if (left <= 0)
            return false;
        rackipc::futexWait (futexWord (fillTicks), ticks, (int) std::min<std::int64_t> (left, 1000000));
    }
}

bool StemReadAhead::read (juce::AudioBuffer<float>& dest, std::int64_t position, int n, int waitMs, bool reseek) noexcept
{
    if (n <= 0)
        return true;
    if (reseek || readerGen == 0 || position != readerBase + readerConsumed)
        seek (position);
    const bool ready = waitReady (n, waitMs);
    if (ready)
    {
        const int start = (int) (readerConsumed % capacity);
        // With capacity 192000, start 191900 and n 256, 100 samples come from the end and 156 from
        // the front.
        const int first = std::min (n, capacity - start);
        for (int c = 0; c < 2 && c < dest.getNumChannels(); ++c)
        {
            auto* out = dest.getWritePointer (c);
            std::memcpy (out, ring[c].data() + start, sizeof (float) * (size_t) first);
            if (first < n)
                std::memcpy (out + first, ring[c].data(), sizeof (float) * (size_t) (n - first));
        }
    }
    // A miss moves on too: the filler skips what was not read in time.
    readerConsumed += n;
    // Released after the copy, because this count lets the filler overwrite those slots.
    consumed.store (pack (readerGen, readerConsumed), std::memory_order_release);
    return ready;
}

int StemReadAhead::useTimeSlice()
{
    const auto gen = requestGen.load (std::memory_order_acquire);
    if (gen == 0 || source == nullptr)
        return 20;
    if (gen != writerGen)
    {
        writerGen = gen;
        writerBase = requestPos.load (std::memory_order_relaxed);
        writerCount = 0;
        source->setNextReadPosition (writerBase);
        filled.store (pack (gen, 0), std::memory_order_release);
    }
    const auto c = consumed.load (std::memory_order_acquire);
    // A count from another generation says nothing about this one, so it is taken as zero.
    const std::int64_t used = genOf (c) == gen ? countOf (c) : 0;
    if (used > writerCount)
    {
        // The audio side went past what was written (a miss): follow it.
        writerCount = used;
        // With 8192 written and 8704 consumed, filling resumes at base + 8704.
        source->setNextReadPosition (writerBase + writerCount);
        filled.store (pack (gen, writerCount), std::memory_order_release);
    }
    const auto space = (std::int64_t) capacity - (writerCount - used);
    if (space <= 0)
        return 5;
    const int len = (int) std::min<std::int64_t> ({ space, (std::int64_t) kChunk });
    chunk.setSize (2, len, false, false, true);
    juce::AudioSourceChannelInfo info (&chunk, 0, len);
    chunk.clear();
    source->getNextAudioBlock (info);
    const int start = (int) (writerCount % capacity);
    const int first = std::min (len, capacity - start);
    for (int ch = 0; ch < 2; ++ch)
    {
        const auto* in = chunk.getReadPointer (std::min (ch, chunk.getNumChannels() - 1));
        std::memcpy (ring[ch].data() + start, in, sizeof (float) * (size_t) first);
        if (first < len)
            std::memcpy (ring[ch].data(), in + first, sizeof (float) * (size_t) (len - first));
    }
    writerCount += len;
    filled.store (pack (gen, writerCount), std::memory_order_release);
    fillTicks.fetch_add (1, std::memory_order_acq_rel);
    rackipc::futexWake (futexWord (fillTicks));
    // Milliseconds until the next slice: soon while room remains, later once the ring is full.
    return space > len ? 1 : 5;
}

} // namespace tandel
