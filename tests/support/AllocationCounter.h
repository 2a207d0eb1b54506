#pragma once

/** Counts heap allocations per thread, so a test can prove that audio-thread code allocates
    nothing. Works by replacing the global operator new of the test executable (the replacement
    is linked in as soon as a test uses anything declared here). Not available under
    ThreadSanitizer, whose runtime must own operator new. */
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
