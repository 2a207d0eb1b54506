/*
 * Keeps worker threads and hand-over functions in one mutex-guarded registry so that they can be
 * wound up together. start() and adopt() add entries while the registry is open, and start() and
 * count() first sweep out threads whose work has returned. shutdownNow() takes both lists over in
 * one locked step, then finishes and joins their entries without the lock.
 */
#include "InFlightWorkers.h"

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace tandel
{
namespace
{
    struct Running
    {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    struct Registry
    {
        std::mutex lock;
        std::list<Running> threads;
        std::list<std::function<void()>> adopted;
        bool closed = false;
        std::atomic<bool> stopping { false };

        // Joins threads that have finished their work (lock held).
        void reap()
        {
            // A set flag means `work` has returned, so join() waits only for the thread to wind up
            // and the lock is not held through a long job.
            for (auto it = threads.begin(); it != threads.end();)
            {
                if (it->done->load (std::memory_order_acquire))
                {
                    it->thread.join();
                    it = threads.erase (it);
                }
                else
                    ++it;
            }
        }

        ~Registry() { shutdownNow(); }

        void shutdownNow()
        {
            std::list<Running> toJoin;
            std::list<std::function<void()>> toFinish;
            {
                // Closing and swapping under one lock means a racing start() or adopt() either
                // lands in these lists or is refused. The waiting comes after the unlock, because
                // a worker that calls count() would otherwise deadlock against its own join.
                std::lock_guard<std::mutex> g (lock);
                closed = true;
                stopping.store (true, std::memory_order_release);
                toJoin.swap (threads);
                toFinish.swap (adopted);
            }
            for (auto& finish : toFinish)
                finish();
            for (auto& r : toJoin)
                if (r.thread.joinable())
                    r.thread.join();
        }
    };

    Registry& registry()
    {
        static Registry r;
        return r;
    }
}

bool InFlightWorkers::start (std::function<void()> work)
{
    auto& r = registry();
    std::lock_guard<std::mutex> g (r.lock);
    r.reap();
    if (r.closed)
        return false;
    auto done = std::make_shared<std::atomic<bool>> (false);
    r.threads.push_back ({ std::thread ([work = std::move (work), done]
                                        {
                                            work();
                                            done->store (true, std::memory_order_release);
                                        }),
                           done });
    return true;
}

bool InFlightWorkers::adopt (std::function<void()> finish)
{
    auto& r = registry();
    {
        // `finish` is moved from only when it is taken. Otherwise it runs below, after the unlock,
        // since it may block or call back into the registry.
        std::lock_guard<std::mutex> g (r.lock);
        if (! r.closed)
        {
            r.adopted.push_back (std::move (finish));
            return true;
        }
    }
    finish();
    return false;
}

void InFlightWorkers::shutdown()
{
    registry().shutdownNow();
}

bool InFlightWorkers::stopping() noexcept
{
    return registry().stopping.load (std::memory_order_acquire);
}

int InFlightWorkers::count()
{
    auto& r = registry();
    std::lock_guard<std::mutex> g (r.lock);
    r.reap();
    // Adopted entries count until shutdown: three threads, one of them finished, plus one adopted
    // give 2 + 1 = 3.
    return (int) (r.threads.size() + r.adopted.size());
}

void InFlightWorkers::resetAfterShutdownForTests()
{
    auto& r = registry();
    std::lock_guard<std::mutex> g (r.lock);
    r.closed = false;
    r.stopping.store (false, std::memory_order_release);
}

} // namespace tandel
