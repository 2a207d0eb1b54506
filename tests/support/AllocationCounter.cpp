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

#if ! defined(__SANITIZE_THREAD__) && ! defined(__SANITIZE_ADDRESS__)

// Without a sanitizer the C allocator itself is counted, so allocations made through malloc,
// calloc and realloc (JUCE's HeapBlock and AudioBuffer use them) are seen as well as operator
// new, which ends up here. The memory still comes from the C library's own allocator.
extern "C"
{
    void* __libc_malloc (std::size_t);
    void* __libc_calloc (std::size_t, std::size_t);
    void* __libc_realloc (void*, std::size_t);
    void* __libc_memalign (std::size_t, std::size_t);
    void __libc_free (void*);

    void* malloc (std::size_t size)
    {
        ++allocationsOnThisThread;
        return __libc_malloc (size);
    }
    void* calloc (std::size_t count, std::size_t size)
    {
        ++allocationsOnThisThread;
        return __libc_calloc (count, size);
    }
    void* realloc (void* p, std::size_t size)
    {
        ++allocationsOnThisThread;
        return __libc_realloc (p, size);
    }
    void free (void* p) { __libc_free (p); }
}

#endif

#if ! defined(__SANITIZE_THREAD__)

// GCC pairs the malloc inside operator new with the free inside operator delete and warns;
// that pairing is exactly what a replacement does.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#if defined(__SANITIZE_ADDRESS__)
// Under AddressSanitizer the C allocator belongs to the sanitizer: count operator new only.
#define QV_COUNT_NEW() ++allocationsOnThisThread
#else
#define QV_COUNT_NEW() (void) 0 // counted by malloc above
#endif

void* operator new (std::size_t size)
{
    QV_COUNT_NEW();
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
void* operator new[] (std::size_t size) { return operator new (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    QV_COUNT_NEW();
    return std::malloc (size == 0 ? 1 : size);
}
void* operator new[] (std::size_t size, const std::nothrow_t& t) noexcept { return operator new (size, t); }
void* operator new (std::size_t size, std::align_val_t align)
{
    ++allocationsOnThisThread; // aligned_alloc is not one of the counted C functions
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

#undef QV_COUNT_NEW
#pragma GCC diagnostic pop

#endif
