/*
 * Checks that the allocation counter registers operator new, the three C allocator calls and a
 * JUCE buffer, and that a stack array leaves it at zero. Each case runs in its own scope with a
 * new guard, so counts do not carry over from one to the next.
 */
#include "support/AllocationCounter.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

// The no-allocation checks of every engine are only as good as the counter behind them.
TEST (AllocationCounter, SeesEveryWayOfAllocating)
{
    if (! qvtest::allocationCountingAvailable())
        GTEST_SKIP() << "no allocation counting in this build";

    {
        const qvtest::AllocationGuard guard;
        auto p = std::make_unique<int> (3);
        EXPECT_EQ (guard.count(), 1) << "operator new";
    }
#if ! defined(__SANITIZE_ADDRESS__)
    struct Case { const char* what; void* (*allocate)(); };
    const Case cases[] = {
        { "malloc", [] { return std::malloc (64); } },
        { "calloc", [] { return std::calloc (8, 8); } },
        { "realloc", [] { return std::realloc (nullptr, 64); } },
    };
    for (const auto& c : cases)
    {
        const qvtest::AllocationGuard guard;
        // The count is read before std::free, so the one event expected is the allocation itself.
        void* p = c.allocate();
        EXPECT_EQ (guard.count(), 1) << c.what;
        std::free (p);
    }
    {
        // JUCE's buffers allocate through the C allocator, not operator new.
        const qvtest::AllocationGuard guard;
        // At least one, since how many blocks the buffer asks for is JUCE's affair.
        juce::AudioBuffer<float> buffer (2, 512);
        EXPECT_GE (guard.count(), 1) << "juce::AudioBuffer";
    }
#endif
    {
        const qvtest::AllocationGuard guard;
        int onStack[16] = {};
        onStack[3] = 1;
        EXPECT_EQ (guard.count(), 0) << onStack[3];
    }
}
