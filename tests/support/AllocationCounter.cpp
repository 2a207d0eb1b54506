#include "support/AllocationCounter.h"

#include <cstdlib>
#include <new>

namespace
{
    thread_local long allocationsOnThisThread = 0;
}

namespace qvtest
{

#if defined(__SANITIZE_THREAD__)
bool allocationCountingAvailable() noexcept { return false; }
#else
bool allocationCountingAvailable() noexcept { return true; }
#endif

long threadAllocationCount() noexcept { return allocationsOnThisThread; }

AllocationGuard::AllocationGuard() noexcept : start (allocationsOnThisThread) {}
long AllocationGuard::count() const noexcept { return allocationsOnThisThread - start; }

} // namespace qvtest

#if ! defined(__SANITIZE_THREAD__)

// GCC pairs the malloc inside operator new with the free inside operator delete and warns;
// that pairing is exactly what a replacement does.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new (std::size_t size)
{
    ++allocationsOnThisThread;
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
void* operator new[] (std::size_t size) { return operator new (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    ++allocationsOnThisThread;
    return std::malloc (size == 0 ? 1 : size);
}
void* operator new[] (std::size_t size, const std::nothrow_t& t) noexcept { return operator new (size, t); }
void* operator new (std::size_t size, std::align_val_t align)
{
    ++allocationsOnThisThread;
    const auto a = (std::size_t) align;
    if (void* p = std::aligned_alloc (a, (size + a - 1) / a * a))
        return p;
    throw std::bad_alloc();
}
void* operator new[] (std::size_t size, std::align_val_t align) { return operator new (size, align); }
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }

#pragma GCC diagnostic pop

#endif
