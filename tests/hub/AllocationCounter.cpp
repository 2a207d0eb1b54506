// Replaces the global operator new of test_hub to count allocations per thread, so the tests
// can prove that the audio-side hub calls never allocate.

#include "AllocationCounter.h"

#include <cstdlib>
#include <new>

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)

namespace hubtest
{
bool allocationCountingAvailable() { return false; }
long threadAllocations() { return 0; }
}

#else

namespace
{
thread_local long allocations = 0;
}

namespace hubtest
{
bool allocationCountingAvailable() { return true; }
long threadAllocations() { return allocations; }
}

// GCC pairs the malloc inside operator new with the free inside operator delete and warns;
// the pairing is exactly what a replacement does.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new (std::size_t size)
{
    ++allocations;
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* operator new[] (std::size_t size) { return operator new (size); }
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }

#pragma GCC diagnostic pop

#endif
