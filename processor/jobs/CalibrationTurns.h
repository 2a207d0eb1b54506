#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <vector>

namespace tandel::jobs
{

/** Calibration's share of the message thread, for every processor of the process together:
    8 ms in every 100 ms, taken in turn by the processors that have calibration to do, and at
    most one slice per processor in each of its decision ticks (a tick polls its guests more
    than once; only the first poll may calibrate).

    The turn goes to the processors served least so far among those still asking (asked in
    the last second), first come among equals; a newcomer starts one slice short of them. Processors poll at 2 Hz, so a queue
    whose head must ask before anyone else may leaves most windows unused: 64 calibrating
    processors took 42 slices in 20 s that way (one waited 19.8 s), 177 this way (longest wait
    7.5 s), in the same staggered 2 Hz model.

    Processors are told apart by their address; a round is the caller's tick number (0 for a
    poll outside any tick, which the one-slice rule leaves alone). Any thread; one mutex. */
class CalibrationTurns
{
public:
    using Clock = std::chrono::steady_clock;

    static constexpr double kBudgetMs = 8.0;
    static constexpr int kWindowMs = 100;
    static constexpr int kAskingMs = 1000;   ///< a processor that asked this recently is still waiting

    /** The turns every processor of the process shares. */
    static CalibrationTurns& shared();

    /** The milliseconds `who` may spend at `now`: 0 when another asking processor has had fewer
        slices, when the window's share is spent, or when it already took a slice in `round`
        (non-zero). `wants` false takes it out of the turns. */
    double grant (const void* who, bool wants, std::uint64_t round, Clock::time_point now);

    /** Charges `ms` to the window and counts the slice for `who` in `round`. */
    void spent (const void* who, double ms, std::uint64_t round);

    /** Forgets `who` (a processor going away). */
    void leave (const void* who);

private:
    struct Turn
    {
        const void* who;
        Clock::time_point asked;     ///< when it last asked
        std::uint64_t slices = 0;    ///< slices taken since it joined (from the level it joined at)
        std::uint64_t round = 0;     ///< the round of its last slice
    };

    std::mutex mutex;
    std::vector<Turn> turns;
    Clock::time_point windowStart {};
    double spentMs = 0.0;

    // Callers hold `mutex`.
    std::vector<Turn>::iterator find (const void* who);
    std::uint64_t fewestSlices (Clock::time_point now) const;
};

} // namespace tandel::jobs
