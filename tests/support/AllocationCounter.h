#pragma once

/** Counts heap allocations per thread, so a test can prove that audio-thread code allocates
    nothing. Works by replacing the test executable's malloc, calloc, realloc and operator new
    (linked in as soon as a test uses anything declared here). Under AddressSanitizer only
    operator new is counted (the sanitizer owns the C allocator); under ThreadSanitizer nothing
    is, since its runtime must own both. */
namespace qvtest
{

/** False where the counting replacement is left out (ThreadSanitizer builds). */
bool allocationCountingAvailable() noexcept;

/** Allocations made on the calling thread since it started. */
long threadAllocationCount() noexcept;

/** Allocations on the constructing thread while the guard lives. */
class AllocationGuard
{
public:
    AllocationGuard() noexcept;
    /** Allocations seen so far on this thread since construction. */
    long count() const noexcept;

private:
    long start = 0;
};

} // namespace qvtest
