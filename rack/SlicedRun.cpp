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

void SlicedRun::waitForTurnLocked (std::unique_lock<std::mutex>& lockOfRun, Turn wanted)
{
    changed.wait (lockOfRun, [&] { return turn == wanted; });
}

bool SlicedRun::takeGuardLocked (std::unique_lock<std::mutex>& lockOfRun)
{
    if (turnGuard == nullptr || turnGuardHeld)
        return ! cancelled;
    // Only tried, never waited for with the run's own mutex held: a caller holding the guard
    // may be about to cancel (which takes that mutex). Whoever holds the guard lets it go
    // within one of its own short steps, or cancels; a cancel wakes this wait at once.
    while (! turnGuard->try_lock())
    {
        if (cancelled)
            return false;
        changed.wait_for (lockOfRun, std::chrono::microseconds (500));
    }
    turnGuardHeld = true;
    if (cancelled)
    {
        dropGuard();
        return false;
    }
    return true;
}

void SlicedRun::dropGuard()
{
    if (turnGuardHeld)
    {
        turnGuardHeld = false;
        turnGuard->unlock();
    }
}

void SlicedRun::start (std::function<void()> job, std::mutex* jobGuard)
{
    cancel();
    {
        const std::lock_guard<std::mutex> lockOfRun (mutex);
        ended = false;
        cancelled = false;
        turn = Turn::Caller;
        turnGuard = jobGuard;
        turnGuardHeld = false;
    }
    worker = std::thread ([this, job = std::move (job)]
    {
        {
            std::unique_lock<std::mutex> lockOfRun (mutex);
            workerId = std::this_thread::get_id();
            waitForTurnLocked (lockOfRun, Turn::Job);
            if (! takeGuardLocked (lockOfRun))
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
        // Unwound with the guard still held (a cancel from a caller that does not hold it
        // finds the job inside its turn): let it go before saying the job has ended.
        dropGuard();
        const std::lock_guard<std::mutex> lockOfRun (mutex);
        ended = true;
        turn = Turn::Caller;
        changed.notify_all();
    });
}

bool SlicedRun::resume (double budgetMs)
{
    std::unique_lock<std::mutex> lockOfRun (mutex);
    if (ended)
    {
        lockOfRun.unlock();
        if (worker.joinable())
            worker.join();
        return true;
    }
    const auto now = Clock::now();
    const auto budget = std::chrono::microseconds ((long long) (std::max (0.0, budgetMs) * 1000.0));
    if (turn == Turn::Caller)
    {
        deadline = now + budget;
        turn = Turn::Job;
        changed.notify_all();
    }
    if (turnGuard == nullptr)
    {
        // Nothing guards the job's work from the caller's: the caller waits it out.
        waitForTurnLocked (lockOfRun, Turn::Caller);
    }
    else
    {
        // The job holds the guard: a unit it cannot leave finishes on its own thread.
        const auto grace = std::chrono::microseconds ((long long) (std::max (0.0, budgetMs) * 1000.0 * (1.0 + kGraceShare)));
        changed.wait_until (lockOfRun, now + grace, [&] { return turn == Turn::Caller; });
    }
    const bool done = ended;
    lockOfRun.unlock();
    if (done && worker.joinable())
        worker.join();
    return done;
}

void SlicedRun::checkpoint()
{
    std::unique_lock<std::mutex> lockOfRun (mutex);
    if (ended || std::this_thread::get_id() != workerId)
        return;
    if (cancelled)
        throw Cancelled {};
    if (Clock::now() < deadline)
        return;
    dropGuard();
    turn = Turn::Caller;
    changed.notify_all();
    waitForTurnLocked (lockOfRun, Turn::Job);
    if (! takeGuardLocked (lockOfRun))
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
        std::unique_lock<std::mutex> lockOfRun (mutex);
        if (! ended)
        {
            cancelled = true;
            // A job waiting for its turn gets it, to end; one inside its turn ends at its next
            // checkpoint.
            turn = Turn::Job;
            changed.notify_all();
            changed.wait (lockOfRun, [&] { return ended; });
        }
    }
    if (worker.joinable())
        worker.join();
}

bool SlicedRun::active() const
{
    const std::lock_guard<std::mutex> lockOfRun (mutex);
    return ! ended;
}

bool SlicedRun::inTurn() const
{
    const std::lock_guard<std::mutex> lockOfRun (mutex);
    return ! ended && turn == Turn::Job;
}

bool SlicedRun::onJobThread() const
{
    const std::lock_guard<std::mutex> lockOfRun (mutex);
    return ! ended && std::this_thread::get_id() == workerId;
}

} // namespace tandel::cal
