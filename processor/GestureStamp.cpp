/*
 * Keeps one open-gesture flag per parameter and writes the current time to a shared stamp when a
 * value changes while its flag is set. The begin callback has to come before the change for the
 * change to count.
 */
#include "processor/GestureStamp.h"

namespace tandel
{

// `count` is declared before `gestureOpen`, so it is already clamped to 0 or more when it sizes
// the array.
GestureStamp::GestureStamp (std::atomic<std::int64_t>& stamp, int parameterCount)
    : stampMs (stamp),
      count (juce::jmax (0, parameterCount)),
      gestureOpen (std::make_unique<std::atomic<bool>[]> ((size_t) count))
{
    for (int i = 0; i < count; ++i)
        gestureOpen[(size_t) i].store (false);
}

void GestureStamp::stampNow() noexcept
{
    stampMs.store ((std::int64_t) juce::Time::currentTimeMillis(), std::memory_order_relaxed);
}

void GestureStamp::audioProcessorParameterChanged (juce::AudioProcessor*, int parameterIndex, float)
{
    // The range test must come first, as it guards the array access.
    if (inRange (parameterIndex) && gestureOpen[(size_t) parameterIndex].load (std::memory_order_relaxed))
        stampNow();
}

void GestureStamp::audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int parameterIndex)
{
    if (inRange (parameterIndex))
        gestureOpen[(size_t) parameterIndex].store (true, std::memory_order_relaxed);
}

void GestureStamp::audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int parameterIndex)
{
    if (inRange (parameterIndex))
        gestureOpen[(size_t) parameterIndex].store (false, std::memory_order_relaxed);
}

} // namespace tandel
