#include "studio/StemPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace
{

using tandel::StemPool;

struct WorkerCountCase
{
    int cpus, workers;
};

class StemPoolWorkers : public ::testing::TestWithParam<WorkerCountCase>
{
};

TEST_P (StemPoolWorkers, FollowTheProcessorsThisProcessMayUse)
{
    EXPECT_EQ (StemPool::workersFor (GetParam().cpus), GetParam().workers);
}

INSTANTIATE_TEST_SUITE_P (Machines, StemPoolWorkers,
                          ::testing::Values (WorkerCountCase { 1, 1 }, WorkerCountCase { 2, 1 }, WorkerCountCase { 3, 1 },
                                             WorkerCountCase { 8, 6 }, WorkerCountCase { 16, 14 }, WorkerCountCase { 17, 15 },
                                             WorkerCountCase { 24, 15 }));

TEST (StemPool, UsableProcessorsFollowTheAffinityMask)
{
    // The test runs under whatever mask CTest or taskset gave it; the count must match it.
    cpu_set_t set;
    CPU_ZERO (&set);
    ASSERT_EQ (sched_getaffinity (0, sizeof (set), &set), 0);
    EXPECT_EQ (StemPool::usableCpus(), CPU_COUNT (&set));
}

TEST (StemPool, NothingToDoReturnsAtOnce)
{
    StemPool pool;
    pool.start (2);
    int calls = 0;
    std::function<void (int)> job = [&calls] (int) { ++calls; };
    pool.runAll (0, job);
    pool.runAll (-3, job);
    EXPECT_EQ (calls, 0);
}

TEST (StemPool, WithoutWorkersItemsRunHereInOrder)
{
    StemPool pool;
    std::vector<int> order;
    const auto here = std::this_thread::get_id();
    bool allHere = true;
    std::function<void (int)> job = [&] (int i)
    {
        order.push_back (i);
        allHere = allHere && std::this_thread::get_id() == here;
    };
    pool.runAll (5, job);
    EXPECT_EQ (order, (std::vector<int> { 0, 1, 2, 3, 4 }));
    EXPECT_TRUE (allHere);
}

TEST (StemPool, RestartJoinsTheOldWorkers)
{
    StemPool pool;
    pool.start (3);
    EXPECT_EQ (pool.workerCount(), 3);
    pool.start (1);
    EXPECT_EQ (pool.workerCount(), 1);
    pool.stop();
    EXPECT_EQ (pool.workerCount(), 0);
}

// Every index of every job exactly once, none after its runAll returned, none run through an
// earlier job's function: each job owns a fresh counter array and is destroyed right after
// runAll returns, so a late worker would write freed memory (AddressSanitizer) or a counter of
// the wrong job.
TEST (StemPool, EachItemOnceAndNoneAfterReturn)
{
    StemPool pool;
    pool.start (3);
    const int jobs = 1000000;
    std::atomic<long> wrong { 0 };
    for (int j = 0; j < jobs; ++j)
    {
        const int n = 1 + (j % 9);
        auto counts = std::make_unique<std::atomic<int>[]> ((size_t) n);
        auto returned = std::make_shared<std::atomic<bool>> (false);
        std::function<void (int)> job = [&, n, returned] (int i)
        {
            if (i < 0 || i >= n || returned->load())
                wrong.fetch_add (1);
            else
                counts[(size_t) i].fetch_add (1);
        };
        pool.runAll (n, job);
        returned->store (true);
        for (int i = 0; i < n; ++i)
            if (counts[(size_t) i].load() != 1)
                wrong.fetch_add (1);
    }
    EXPECT_EQ (wrong.load(), 0);
}

} // namespace
