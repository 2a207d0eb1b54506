#include "studio/StemPool.h"

#include "rack/ipc/RackPages.h"

#include <sched.h>

namespace tandel
{

namespace
{
const std::uint32_t* futexWord (const std::atomic<std::uint32_t>& word) noexcept
{
    static_assert (sizeof (std::atomic<std::uint32_t>) == sizeof (std::uint32_t)
                   && std::atomic<std::uint32_t>::is_always_lock_free,
                   "the futex waits on the atomic's own storage");
    return reinterpret_cast<const std::uint32_t*> (&word);
}
} // namespace

StemPool::~StemPool()
{
    stop();
}

int StemPool::workersFor (int cpus) noexcept
{
    if (cpus < 3)
        return 1;
    if (cpus <= 16)
        return cpus - 2;
    return 15;
}

int StemPool::usableCpus() noexcept
{
    cpu_set_t set;
    CPU_ZERO (&set);
    if (sched_getaffinity (0, sizeof (set), &set) != 0)
        return 1;
    return std::max (1, CPU_COUNT (&set));
}

void StemPool::start (int count)
{
    stop();
    leaving.store (false);
    for (int i = 0; i < count; ++i)
        workers.emplace_back ([this] { workerLoop(); });
}

void StemPool::stop()
{
    if (workers.empty())
        return;
    leaving.store (true);
    wake.fetch_add (1);
    rackipc::futexWake (futexWord (wake));
    for (auto& w : workers)
        if (w.joinable())
            w.join();
    workers.clear();
}

void StemPool::takeItems (std::uint64_t seen)
{
    const auto ownGeneration = seen >> 32;
    for (;;)
    {
        const auto index = (std::uint32_t) (seen & 0xffffffffu);
        if (index == kClosed || (seen >> 32) != ownGeneration)
            return;
        // Read after the ticket: a job published later than `seen` makes the exchange fail.
        const auto* fn = job.load();
        const int count = jobCount.load();
        if (fn == nullptr || (int) index >= count)
            return;
        if (! ticket.compare_exchange_strong (seen, seen + 1))
        {
            if ((seen >> 32) != ownGeneration)
                return;
            continue;   // `seen` now holds the present ticket; try again unless another job began
        }
        (*fn) ((int) index);
        done.fetch_add (1);
        seen = ticket.load();
    }
}

void StemPool::workerLoop()
{
    std::uint64_t lastGeneration = ~0ull;
    for (;;)
    {
        const auto wakeSeen = wake.load();
        if (leaving.load())
            return;
        const auto seen = ticket.load();
        if ((seen >> 32) != lastGeneration && (std::uint32_t) seen != kClosed)
        {
            lastGeneration = seen >> 32;
            takeItems (seen);
            continue;
        }
        // Sleeps until the next job or stop raises the word (returns at once if it already has).
        rackipc::futexWait (futexWord (wake), wakeSeen, 1000000);
    }
}

void StemPool::runAll (int n, const std::function<void (int)>& fn)
{
    if (n <= 0)
        return;
    if (workers.empty())
    {
        for (int i = 0; i < n; ++i)
            fn (i);
        return;
    }
    ++generation;
    const std::uint64_t base = (std::uint64_t) generation << 32;
    job.store (&fn);
    jobCount.store (n);
    done.store (0);
    ticket.store (base);
    wake.fetch_add (1);
    rackipc::futexWake (futexWord (wake));

    takeItems (base);
    while (done.load() < n)
        sched_yield();
    // Close the generation before the job's storage can go: a worker that still holds `base`
    // fails its exchange from here on.
    ticket.store (base | kClosed);
    job.store (nullptr);
    jobCount.store (0);
}

} // namespace tandel
