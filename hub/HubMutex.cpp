/*
 * Keeps a per-thread audio flag and a mutex that consults it before each attempt to lock.
 */
#include "hub/HubMutex.h"

#include <cassert>

namespace tandel
{

namespace
{
    thread_local bool markedAsAudio = false;
}

bool AudioThreadMark::isSet() noexcept { return markedAsAudio; }

void AudioThreadMark::set (bool isAudioThread) noexcept { markedAsAudio = isAudioThread; }

void HubMutex::noteAudioThreadLock() noexcept
{
    audioLocks.fetch_add (1, std::memory_order_relaxed);
    assert (false && "hubMutex taken on an audio thread");
}

void HubMutex::lock()
{
    // Noted before the lock can block; the lock is then taken as usual, marked thread or not.
    if (markedAsAudio)
        noteAudioThreadLock();
    mutex.lock();
}

bool HubMutex::try_lock()
{
    if (markedAsAudio)
        noteAudioThreadLock();
    return mutex.try_lock();
}

} // namespace tandel
