#pragma once

#include <juce_events/juce_events.h>

#include <cstdint>
#include <vector>

class TandelAudioProcessor;

namespace tandel::tick
{

/** The one timer that ticks every processor of the process, each at its own time.

    Sixty-four processors on timers of their own woke JUCE's timer thread and the message thread
    for each of them, twice a second, plus as often again for each parameter state's own timer:
    in a host sitting idle that came to about 1,200 wake-ups a second and 5 % of a core, almost
    all of it in the kernel switching to threads that found nothing to do. Here one alarm is
    armed for the earliest due processor (on Linux a timer descriptor in JUCE's run loop, which
    wakes only the thread that ticks; else a juce::Timer); it ticks every processor then due and
    arms itself for the next. Due times fall on a process-wide grid of 20 ms (the stagger's
    step), so processors that a host made at different moments still share wake-ups: at most 50
    a second for any number of processors. Each processor keeps its own schedule: its first tick
    after 500 + stagger ms (up to one grid step more), then once a period in one slot of it:
    while it sounds, the slot of its stagger (20 ms per place in the join order, counted from
    the driver's start); while it is silent (its meter at the floor), the period's first slot,
    which every silent processor shares, so a host of idle tracks wakes twice a second for all
    of them. The next due time is the slot nearest one period after the last (a late tick does
    not shift the later ones; one late by more than half a period ticks in its first slot after
    now). One wake-up ticks for at most 100 ms; processors still due then tick a message later,
    so a message thread that was held up does not then block the host for 64 ticks in a row.

    The processor's tick takes moved parameter values into its parameter state's tree first
    (ParameterTreeSync), which the parameter state's own timer did before.

    Threads: `schedule`, `unschedule` and the queries take the driver's lock and may be called
    from any thread (a host may construct a processor on its own thread holding the message
    manager's lock); ticks run on the message thread with the lock held, so a processor being
    removed from another thread waits for its tick to end. A tick may reschedule or unschedule
    itself or another processor. One driver per process, shared by every processor through a
    juce::SharedResourcePointer: it lives from the first processor to the last. */
class TickDriver : private juce::Timer
{
public:
    TickDriver() = default;
    ~TickDriver() override;

    /** `p` ticks first in `firstDelayMs`, then every `periodMs`; replaces any schedule it had. */
    void schedule (TandelAudioProcessor& p, int firstDelayMs, int periodMs = 500);
    /** `p` ticks no more (nothing when it was not scheduled). */
    void unschedule (TandelAudioProcessor& p);

    bool isScheduled (const TandelAudioProcessor& p) const;
    /** The wait `p` was last given: its first delay until its first tick, then its period;
        0 when not scheduled. */
    int intervalOf (const TandelAudioProcessor& p) const;
    /** Processors scheduled now. */
    int scheduledCount() const;
    /** Times the driver's timer fired (each a wake-up of the message thread) since it was made. */
    std::int64_t wakeUps() const noexcept { return fired; }

    /** The clock the schedule runs on (milliseconds, monotonic). */
    static double nowMs() noexcept;

private:
    /** Longest run of ticks in one wake-up, as JUCE gives its due timers one message (ms). */
    static constexpr double kRoundBudgetMs = 100.0;
    /** Due times fall on a grid of the stagger's step, so that however many processors there
        are and whenever their hosts made them, the driver wakes at most 25 times per 500 ms. */
    static constexpr double kSlotMs = 20.0;
    /** How early a processor may tick to share a wake-up the timer fired a little early. */
    static constexpr double kEarlyMs = 2.0;

    /** The first grid time at or after `ms`. */
    double onGrid (double ms) const noexcept;

    struct Entry
    {
        TandelAudioProcessor* processor = nullptr;
        double dueMs = 0.0;
        int periodMs = 500;
        int intervalMs = 500;   ///< the wait it was last given (tests and diagnostics)
        bool ticking = false;   ///< its tick is running now
    };

    void timerCallback() override;
    /** Arms the timer for the earliest due entry, or stops it when there is none. Lock held. */
    void rearm (double now);
    Entry* find (const TandelAudioProcessor& p);
    const Entry* find (const TandelAudioProcessor& p) const;

    juce::CriticalSection lock;
    const double epochMs = nowMs();
    std::vector<Entry> entries;
    std::int64_t fired = 0;
    bool inCallback = false;

    JUCE_DECLARE_NON_COPYABLE (TickDriver)
};

} // namespace tandel::tick
