#pragma once

#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <fstream>
#include <string>

namespace qvtest
{

/** A field of /proc/self/status in kB ("VmHWM", "VmRSS"); 0 when missing. */
inline double procStatusKb (const std::string& field)
{
    std::ifstream in ("/proc/self/status");
    std::string line;
    while (std::getline (in, line))
        if (line.compare (0, field.size() + 1, field + ":") == 0)
            return std::atof (line.c_str() + field.size() + 1);
    return 0.0;
}

/** Bytes the allocator has handed out and not had back, over every arena, in kB: what a leak
    grows, unlike resident memory, which moves with pages the allocator keeps or returns. */
inline double heapInUseKb()
{
    const auto m = ::mallinfo2();
    return (double) (m.uordblks + m.hblkhd) / 1024.0;
}

/** What a test of repeated opening and closing compares between an early cycle (once the
    framework's caches have filled) and the last: the heap in use, resident memory and threads. */
struct MemoryReading
{
    double heapKb = 0.0, residentKb = 0.0, threads = 0.0;

    static MemoryReading now()
    {
        return { heapInUseKb(), procStatusKb ("VmRSS"), procStatusKb ("Threads") };
    }
};

/** Prints both readings after `what` and judges them: 0 when the heap grew by at most `heapKb`
    and no thread was left behind, else 8. Resident memory is printed, not judged: it moves by
    megabytes with the pages the allocator keeps or gives back (one build measured -2.0 to +3.9 MB
    over fifty editors while a planted leak of 30 kB each left it unchanged). Under the address
    sanitizer only threads are judged: its allocator is not the one the heap figures count. */
inline int judgeMemoryGrowth (const char* what, const MemoryReading& first, const MemoryReading& last, double heapKb = 1024.0)
{
    std::printf ("[ measured ] %s: heap in use %.0f -> %.0f kB (%+.0f kB), resident %.0f -> %.0f kB, threads %.0f -> %.0f\n", what,
                 first.heapKb, last.heapKb, last.heapKb - first.heapKb, first.residentKb, last.residentKb, first.threads, last.threads);
    if (last.threads > first.threads)
        return 8;
   #if defined(__SANITIZE_ADDRESS__)
    (void) heapKb;
    return 0;
   #else
    return last.heapKb - first.heapKb <= heapKb ? 0 : 8;
   #endif
}

} // namespace qvtest
