#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <thread>
#include <type_traits>

/** Hands a whole record from the message thread to the audio thread at a block boundary.

    The writer copies the record into `pending` under a spin lock and raises a flag; the audio
    side, once per block, only tries the lock and copies the record out when the flag is up (a
    busy lock just leaves it for the next block). The audio side therefore never waits and never
    sees half of a record. T must be trivially copyable (no allocation in either copy). */
template <typename T>
class LatestValue
{
    static_assert (std::is_trivially_copyable_v<T>, "records handed to the audio thread are plain values");

public:
    /** [message thread] Replaces the waiting record. */
    void publish (const T& value) noexcept
    {
        // Spins on the inline try-lock rather than SpinLock::enter, which is compiled into the
        // JUCE library: a race detector sees only the atomics of instrumented code, and with an
        // out-of-line enter it loses the ordering between this copy and the audio side's.
        while (! lock.tryEnter())
            std::this_thread::yield();
        pending = value;
        fresh.store (true, std::memory_order_release);
        lock.exit();
    }

    /** [audio thread] Copies the waiting record into `out` and returns true, when one waits and
        the lock is free; otherwise false and `out` is untouched. */
    bool take (T& out) noexcept
    {
        if (! fresh.load (std::memory_order_acquire))
            return false;
        const juce::SpinLock::ScopedTryLockType hold (lock);
        if (! hold.isLocked())
            return false;
        out = pending;
        fresh.store (false, std::memory_order_relaxed);
        return true;
    }

    /** True while a published record has not been taken. */
    bool waiting() const noexcept { return fresh.load (std::memory_order_acquire); }

private:
    juce::SpinLock lock;
    T pending {};
    std::atomic<bool> fresh { false };
};
