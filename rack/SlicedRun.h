#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace tandel::cal
{

/** Runs one long job (a learning run, a dial) in slices of bounded length that a caller hands
    out one at a time, so no call holds the caller's thread much longer than its budget, however
    long a single measure of the job takes.

    The job runs on a thread of its own but never at the same time as the caller: `resume`
    wakes it and waits until it yields or ends. The job yields at its `checkpoint` calls (the
    calibration's render callback makes one after every rendered block) once the slice's time
    is up, and waits there for the next `resume`. So the job's code stays a plain sequence of
    renders and measures while the caller gets control back every slice.

    `cancel` ends a job that has not finished: its next (or current) checkpoint throws
    `Cancelled`, which unwinds the job's own frames (the job must hold its resources by RAII)
    and ends its thread; `cancel` joins it. The destructor cancels.

    Threads: `start`, `resume`, `cancel` and the destructor on the caller's thread (the message
    thread, under the rack slot's lock); `checkpoint` on the job's thread, or anywhere else,
    where it does nothing. */
class SlicedRun
{
public:
    /** Thrown by `checkpoint` in a cancelled job. */
    struct Cancelled
    {
    };

    SlicedRun() = default;
    ~SlicedRun();

    /** Starts `job` (cancelling any job still running); it first runs at the next `resume`. */
    void start (std::function<void()> job);

    /** Lets the job run for about `budgetMs` (it yields at the first checkpoint after that);
        true once the job has ended (also when there is none). */
    bool resume (double budgetMs);

    /** On the job's thread: yields when the slice's time is up; throws Cancelled once the job
        is cancelled. Elsewhere: nothing. */
    void checkpoint();

    /** Ends an unfinished job at its next checkpoint and joins its thread. */
    void cancel();

    /** A job was started and has not ended yet. */
    bool active() const;

    /** The job's thread is the calling thread. */
    bool onJobThread() const;

private:
    SlicedRun (const SlicedRun&) = delete;
    SlicedRun& operator= (const SlicedRun&) = delete;

    using Clock = std::chrono::steady_clock;
    enum class Turn { Caller, Job };

    void waitForTurnLocked (std::unique_lock<std::mutex>& guard, Turn turn);

    mutable std::mutex mutex;
    std::condition_variable changed;
    std::thread worker;
    std::thread::id workerId;
    Turn turn = Turn::Caller;
    bool ended = true;
    bool cancelled = false;
    Clock::time_point deadline {};
};

} // namespace tandel::cal
