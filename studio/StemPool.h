#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

namespace tandel
{

/** A small fork-join pool for the per-lane part of a rendered block.

    The rendering thread hands `runAll` a job of n items, works on items itself until all are
    taken, then waits without sleeping (a yielding spin) until every item has returned. Workers
    sleep on a futex between jobs, so the rendering thread wakes them with one system call and
    takes no mutex at all.

    Items are handed out through one 64-bit ticket word: the job's generation in the high half,
    the next item in the low half. A worker takes an item only by a compare-and-swap against the
    ticket it read, so a worker that noted an earlier job can never take an item of a later one,
    and `runAll` closes its generation before it returns, so no worker can still call the job it
    was given. Every atomic here is sequentially consistent: the closing store, the next job's
    stores and a late worker's compare-and-swap are ordered by that alone.

    Threads: `start`, `stop` and the destructor on the message thread while nothing renders;
    `runAll` on one rendering thread at a time. */
class StemPool
{
public:
    StemPool() = default;
    ~StemPool();
    StemPool (const StemPool&) = delete;
    StemPool& operator= (const StemPool&) = delete;

    /** Stops and joins any running workers, then starts `count` new ones (none for 0 or less). */
    void start (int count);
    /** Asks every worker to leave and joins it; the pool then has no workers. */
    void stop();
    int workerCount() const noexcept { return (int) workers.size(); }

    /** Calls job(i) once for every i in 0 .. n-1 and returns when all calls have returned. With
        no workers the calls run here in order. Allocates nothing and takes no lock. */
    void runAll (int n, const std::function<void (int)>& job);

    /** The worker count for a machine with `cpus` usable processors: 1 below 3, cpus - 2 up to
        16, 15 above (the rendering thread adds itself). */
    static int workersFor (int cpus) noexcept;
    /** The processors this process may run on (its affinity mask, so `taskset` counts; JUCE's
        processor count reports the whole machine); at least 1. */
    static int usableCpus() noexcept;

private:
    static constexpr std::uint32_t kClosed = 0xffffffffu;

    void workerLoop();
    /** Takes and runs items of the job whose ticket word is `ticket` until none is left. */
    void takeItems (std::uint64_t ticket);

    std::vector<std::thread> workers;
    std::atomic<std::uint64_t> ticket { kClosed };            ///< generation << 32 | next item (kClosed: none)
    std::atomic<const std::function<void (int)>*> job { nullptr };
    std::atomic<int> jobCount { 0 };
    std::atomic<int> done { 0 };
    std::atomic<std::uint32_t> wake { 0 };                    ///< futex word: +1 per job and at stop
    std::atomic<bool> leaving { false };
    std::uint32_t generation = 0;                             ///< rendering thread only
};

} // namespace tandel
