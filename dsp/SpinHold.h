#pragma once

#include <juce_core/juce_core.h>

#include <thread>

namespace tandel
{

/** Holds a juce::SpinLock for its scope, entering by the lock's inline try-lock and yielding
    between tries, as SpinLock::enter does. SpinLock::enter is compiled into the JUCE library,
    which a race detector does not instrument: with it the detector sees no ordering between two
    holders of the lock and reports what they copy under it as a race. Any thread; never use it
    on the audio thread (it waits). */
class SpinHold
{
public:
    explicit SpinHold (juce::SpinLock& l) noexcept : lock (l)
    {
        while (! lock.tryEnter())
            std::this_thread::yield();
    }
    ~SpinHold() { lock.exit(); }

    SpinHold (const SpinHold&) = delete;
    SpinHold& operator= (const SpinHold&) = delete;

private:
    juce::SpinLock& lock;
};

} // namespace tandel
