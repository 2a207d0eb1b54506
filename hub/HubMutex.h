#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

namespace tandel
{

/** A per-thread mark that says "this thread renders audio and must never block".

    The track processor sets it for the length of its processBlock (ScopedAudioThreadMark);
    the hub's mutex checks it whenever it is taken. Setting and reading the mark is one
    thread-local bool: no allocation, no lock, safe on the audio thread. */
class AudioThreadMark
{
public:
    /** True while the calling thread is marked as an audio thread. */
    static bool isSet() noexcept;

    /** Marks or unmarks the calling thread. */
    static void set (bool isAudioThread) noexcept;
};

/** Marks the calling thread as an audio thread for its scope and restores the previous mark. */
class ScopedAudioThreadMark
{
public:
    ScopedAudioThreadMark() noexcept : previous (AudioThreadMark::isSet()) { AudioThreadMark::set (true); }
    ~ScopedAudioThreadMark() { AudioThreadMark::set (previous); }

    ScopedAudioThreadMark (const ScopedAudioThreadMark&) = delete;
    ScopedAudioThreadMark& operator= (const ScopedAudioThreadMark&) = delete;

private:
    bool previous;
};

/** The hub's mutex: a std::mutex that notices being taken on a thread marked as audio.

    Such a lock is a real-time fault (the message thread may hold the hub for a whole song-wide
    pass). Every such lock is counted; debug builds also assert. Tests read the count to prove
    that the audio-side hub calls never lock. Meets BasicLockable and Lockable, so it works
    with std::lock_guard and std::unique_lock. */
class HubMutex
{
public:
    void lock();
    bool try_lock();
    void unlock() noexcept { mutex.unlock(); }

    /** How many times this mutex was taken (or tried) on a thread marked as audio. */
    std::int64_t audioThreadLocks() const noexcept { return audioLocks.load (std::memory_order_relaxed); }

private:
    void noteAudioThreadLock() noexcept;

    std::mutex mutex;
    std::atomic<std::int64_t> audioLocks { 0 };
};

} // namespace tandel
