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

    The job runs on a thread of its own and takes turns with the caller: `resume` gives it a
    slice and waits for it. The job yields at its `checkpoint` calls (the calibration's render
    callback makes one after every rendered block) once the slice's time is up, and waits there
    for the next `resume`. So the job's code stays a plain sequence of renders and measures
    while the caller gets control back every slice.

    Without a guard the job runs only while the caller waits: `resume` waits for it to yield,
    however long the unit between two checkpoints (one guest block) takes.

    With a guard (the mutex that protects what the job works on: the rack slot's lock) the job
    holds the guard for the whole of each turn: it takes it on its own thread as its turn begins
    and lets it go as it yields or ends. `resume` then waits at most the budget and a quarter
    more (kGraceShare): a unit the job cannot leave (a guest block that rebuilds its filters
    after a parameter change) finishes on the job's thread, which yields at its next checkpoint,
    while the caller is back at its own work. Whatever else takes the guard meanwhile waits for
    that unit and never runs beside it. The caller must not hold the guard while it calls
    `resume` (the job could not take it), and need not hold it for `cancel`: a job that has not
    got the guard yet when it is cancelled gives up waiting for it.

    `cancel` ends a job that has not finished: its next (or current) checkpoint throws
    `Cancelled`, which unwinds the job's own frames (the job must hold its resources by RAII)
    and ends its thread; `cancel` waits for that and joins it. The destructor cancels.

    Threads: `start`, `resume`, `cancel` and the destructor on the caller's thread (the message
    thread); `checkpoint` on the job's thread, or anywhere else, where it does nothing. */
class SlicedRun
{
public:
    /** Thrown by `checkpoint` in a cancelled job. */
    struct Cancelled
    {
    };

    /** With a guard, how much longer than its budget `resume` waits for the job to yield,
        as a share of the budget. */
    static constexpr double kGraceShare = 0.25;

    SlicedRun() = default;
    ~SlicedRun();

    /** Starts `job` (cancelling any job still running); it first runs at the next `resume`.
        With `jobGuard` each of the job's turns holds it (see the class comment); the mutex
        must outlive the job. */
    void start (std::function<void()> job, std::mutex* jobGuard = nullptr);

    /** Lets the job run for about `budgetMs` (it yields at the first checkpoint after that);
        true once the job has ended (also when there is none). With a guard it waits at most
        `budgetMs` * (1 + kGraceShare), and a job still inside a slice an earlier call stopped
        waiting for gets no new one: the call only waits, as long, for it to yield. */
    bool resume (double budgetMs);

    /** On the job's thread: yields when the slice's time is up (letting the guard go until
        its next turn); throws Cancelled once the job is cancelled. Elsewhere: nothing. */
    void checkpoint();

    /** Ends an unfinished job at its next checkpoint and joins its thread. */
    void cancel();

    /** A job was started and has not ended yet. */
    bool active() const;

    /** The job has its turn: a slice is under way (with a guard, possibly one the caller
        stopped waiting for). */
    bool inTurn() const;

    /** The job's thread is the calling thread. */
    bool onJobThread() const;

private:
    SlicedRun (const SlicedRun&) = delete;
    SlicedRun& operator= (const SlicedRun&) = delete;

    using Clock = std::chrono::steady_clock;
    enum class Turn { Caller, Job };

    void waitForTurnLocked (std::unique_lock<std::mutex>& guard, Turn turn);

    /** On the job's thread, its turn begun: takes the guard (if any), giving up with false
        once the job is cancelled. */
    bool takeGuardLocked (std::unique_lock<std::mutex>& lockOfRun);

    /** On the job's thread: lets the guard go if it holds it. */
    void dropGuard();

    mutable std::mutex mutex;
    std::condition_variable changed;
    std::thread worker;
    std::thread::id workerId;
    Turn turn = Turn::Caller;
    bool ended = true;
    bool cancelled = false;
    Clock::time_point deadline {};
    std::mutex* turnGuard = nullptr;   ///< the job's guard, or none
    bool turnGuardHeld = false;        ///< the job's thread holds `turnGuard` (touched by that thread only)
};

} // namespace tandel::cal
