#pragma once

#include <cstdint>
#include <fstream>

namespace qvtest
{

/** How long the calling thread has, so far, stood ready to run while it waited for a core
    (the kernel's run-queue wait, the second figure of /proc/thread-self/schedstat), in
    nanoseconds; -1 where the kernel does not tell.

    On a busy machine a call's wall time is its own work and waits plus the time its thread
    was kept off every core. Subtracting the run-queue wait over the call leaves what the call
    itself held the thread for, which is what a bound on a call's length means to judge. */
inline std::int64_t runQueueWaitNs()
{
    std::ifstream in ("/proc/thread-self/schedstat");
    long long onCpu = 0, waiting = -1;
    if (! (in >> onCpu >> waiting))
        return -1;
    return (std::int64_t) waiting;
}

} // namespace qvtest
