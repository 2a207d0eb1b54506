#include "processor/audio/DelayLine.h"

#include <algorithm>
#include <cstring>

namespace tandel::audio
{

namespace
{
int powerOfTwoAbove (int samples)
{
    int size = 2;
    while (size <= samples && size < (1 << 30))
        size <<= 1;
    return size;
}

/** n samples into a ring of mask + 1 from position `at`, wrapping. */
void copyIntoRing (float* ring, int mask, int at, const float* from, int n) noexcept
{
    const int first = std::min (n, mask + 1 - at);
    std::memcpy (ring + at, from, sizeof (float) * (size_t) first);
    std::memcpy (ring, from + first, sizeof (float) * (size_t) (n - first));
}

/** n samples out of a ring of mask + 1 from position `at`, wrapping. */
void copyFromRing (const float* ring, int mask, int at, float* to, int n) noexcept
{
    const int first = std::min (n, mask + 1 - at);
    std::memcpy (to, ring + at, sizeof (float) * (size_t) first);
    std::memcpy (to + first, ring, sizeof (float) * (size_t) (n - first));
}
} // namespace

DelayLine::DelayLine() = default;

DelayLine::~DelayLine()
{
    delete pending.exchange (nullptr);
    delete retired.exchange (nullptr);
}

void DelayLine::prepare (int channels, int samples, int fadeSamples)
{
    delete pending.exchange (nullptr);
    delete retired.exchange (nullptr);
    channelCount = std::clamp (channels, 1, 2);
    auto storage = std::make_unique<Storage>();
    storage->size = powerOfTwoAbove (std::max (samples, 1));
    storage->data.assign ((size_t) storage->size * (size_t) channelCount, 0.0f);
    mask = storage->size - 1;
    roomNow.store (mask, std::memory_order_relaxed);
    active = std::move (storage);
    write = from = to = fadeLeft = 0;
    fadeLength = std::max (fadeSamples, 1);
}

void DelayLine::reserve (int samples)
{
    if (samples <= roomNow.load (std::memory_order_relaxed))
        return;
    auto* storage = new Storage();
    storage->size = powerOfTwoAbove (samples);
    storage->data.assign ((size_t) storage->size * (size_t) std::max (channelCount, 1), 0.0f);
    roomNow.store (storage->size - 1, std::memory_order_relaxed);
    // A pending storage the audio side has not taken yet is replaced (it is smaller).
    delete pending.exchange (storage, std::memory_order_acq_rel);
}

void DelayLine::collect()
{
    delete retired.exchange (nullptr, std::memory_order_acq_rel);
}

void DelayLine::clear() noexcept
{
    clearNow();
    from = to = fadeLeft = 0;
}

void DelayLine::clearNow() noexcept
{
    if (active != nullptr)
        std::fill (active->data.begin(), active->data.end(), 0.0f);
    write = 0;
}

void DelayLine::takePending() noexcept
{
    if (pending.load (std::memory_order_relaxed) == nullptr || retired.load (std::memory_order_acquire) != nullptr)
        return;   // nothing new, or the last old storage is not freed yet: next block
    Storage* fresh = pending.exchange (nullptr, std::memory_order_acq_rel);
    if (fresh == nullptr)
        return;
    if (active != nullptr && (int) fresh->data.size() >= fresh->size * channelCount)
    {
        // The history, newest last, so that the next write lands at index 0.
        const int oldSize = active->size;
        const int keep = std::min (oldSize, fresh->size);
        for (int c = 0; c < channelCount; ++c)
        {
            const float* src = active->data.data() + (size_t) c * (size_t) oldSize;
            float* dst = fresh->data.data() + (size_t) c * (size_t) fresh->size;
            for (int k = 0; k < keep; ++k)
                dst[fresh->size - 1 - k] = src[(write - 1 - k) & (oldSize - 1)];
        }
    }
    write = 0;
    mask = fresh->size - 1;
    retired.store (active.release(), std::memory_order_release);
    active.reset (fresh);
}

void DelayLine::process (float* const* ch, int channels, int n, int delay) noexcept
{
    takePending();
    if (active == nullptr || n <= 0)
        return;
    const int c = std::min (channels, channelCount);
    delay = std::clamp (delay, 0, mask);
    if (delay != to && fadeLeft == 0)
    {
        from = to;
        to = delay;
        fadeLeft = fadeLength;
    }
    from = std::min (from, mask);
    const int size = active->size;
    float* data = active->data.data();

    if (fadeLeft == 0 && to == 0)
    {
        // Nothing to give back but the block itself: only remember it.
        for (int k = 0; k < c; ++k)
        {
            float* line = data + (size_t) k * (size_t) size;
            int w = write;
            for (int done = 0; done < n;)
            {
                const int run = std::min (n - done, size - w);
                std::memcpy (line + w, ch[k] + done, sizeof (float) * (size_t) run);
                done += run;
                w = (w + run) & mask;
            }
        }
        write = (write + n) & mask;
        return;
    }

    if (fadeLeft == 0)
    {
        // A steady delay: each stretch goes into the line, then what lies `to` back comes out.
        // A stretch no longer than size - to reads nothing it has just overwritten, so this is
        // the sample-by-sample write-then-read to the bit.
        const int stretchMax = size - to;
        for (int k = 0; k < c; ++k)
        {
            float* line = data + (size_t) k * (size_t) size;
            int w = write;
            for (int done = 0; done < n;)
            {
                const int run = std::min (n - done, stretchMax);
                copyIntoRing (line, mask, w, ch[k] + done, run);
                copyFromRing (line, mask, (w - to) & mask, ch[k] + done, run);
                done += run;
                w = (w + run) & mask;
            }
        }
        write = (write + n) & mask;
        return;
    }

    for (int i = 0; i < n; ++i)
    {
        const int w = (write + i) & mask;
        float weight = 1.0f;
        if (fadeLeft > 0)
            weight = (float) (fadeLength - fadeLeft + 1) / (float) fadeLength;
        for (int k = 0; k < c; ++k)
        {
            float* line = data + (size_t) k * (size_t) size;
            line[w] = ch[k][i];
            const float now = line[(w - to) & mask];
            ch[k][i] = weight < 1.0f ? line[(w - from) & mask] + weight * (now - line[(w - from) & mask]) : now;
        }
        if (fadeLeft > 0)
            --fadeLeft;
    }
    write = (write + n) & mask;
}

} // namespace tandel::audio
