#include "rack/SlicedRun.h"
#include "rack/SliceCheckpoint.h"

namespace tandel::cal
{

namespace
{
    /** The run whose job this thread runs, if any (for checkpointHere). */
    thread_local SlicedRun* runningHere = nullptr;
}

SlicedRun::~SlicedRun()
{
    cancel();
}

void SlicedRun::waitForTurnLocked (std::unique_lock<std::mutex>& guard, Turn wanted)
{
    changed.wait (guard, [&] { return turn == wanted; });
}

void SlicedRun::start (std::function<void()> job, std::mutex* jobGuard)
{
    cancel();
    {
        const std::lock_guard<std::mutex> guard (mutex);
        turnGuard = nullptr;   // not handed over yet: the caller holds it through every turn
        (void) jobGuard;
        ended = false;
        cancelled = false;
        turn = Turn::Caller;
    }
    worker = std::thread ([this, job = std::move (job)]
    {
        {
            std::unique_lock<std::mutex> guard (mutex);
            workerId = std::this_thread::get_id();
            waitForTurnLocked (guard, Turn::Job);
            if (cancelled)
            {
                ended = true;
                turn = Turn::Caller;
                changed.notify_all();
                return;
            }
        }
        runningHere = this;
        try
        {
            job();
        }
        catch (const Cancelled&)
        {
        }
        runningHere = nullptr;
        const std::lock_guard<std::mutex> guard (mutex);
        ended = true;
        turn = Turn::Caller;
        changed.notify_all();
    });
}

bool SlicedRun::resume (double budgetMs)
{
    std::unique_lock<std::mutex> guard (mutex);
    if (ended)
        return true;
    deadline = Clock::now() + std::chrono::microseconds ((long long) (budgetMs * 1000.0));
    turn = Turn::Job;
    changed.notify_all();
    waitForTurnLocked (guard, Turn::Caller);
    const bool done = ended;
    guard.unlock();
    if (done && worker.joinable())
        worker.join();
    return done;
}

void SlicedRun::checkpoint()
{
    std::unique_lock<std::mutex> guard (mutex);
    if (ended || std::this_thread::get_id() != workerId)
        return;
    if (cancelled)
        throw Cancelled {};
    if (Clock::now() < deadline)
        return;
    turn = Turn::Caller;
    changed.notify_all();
    waitForTurnLocked (guard, Turn::Job);
    if (cancelled)
        throw Cancelled {};
}

void checkpointHere()
{
    if (runningHere != nullptr)
        runningHere->checkpoint();
}

void SlicedRun::cancel()
{
    {
        std::unique_lock<std::mutex> guard (mutex);
        if (! ended)
        {
            cancelled = true;
            turn = Turn::Job;
            changed.notify_all();
            waitForTurnLocked (guard, Turn::Caller);
        }
    }
    if (worker.joinable())
        worker.join();
}

bool SlicedRun::active() const
{
    const std::lock_guard<std::mutex> guard (mutex);
    return ! ended;
}

bool SlicedRun::inTurn() const
{
    const std::lock_guard<std::mutex> guard (mutex);
    return ! ended && turn == Turn::Job;
}

bool SlicedRun::onJobThread() const
{
    const std::lock_guard<std::mutex> guard (mutex);
    return ! ended && std::this_thread::get_id() == workerId;
}

} // namespace tandel::cal
