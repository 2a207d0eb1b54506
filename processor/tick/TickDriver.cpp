// The process's one tick timer: every processor's tick at its own staggered time.

#include "processor/tick/TickDriver.h"

#include "processor/PluginProcessor.h"

#include <algorithm>
#include <cmath>

namespace tandel::tick
{

namespace
{
/** The tick's gate hears silence where the strip's meter reads its floor or nothing finite. */
constexpr float kMeterFloorDb = -100.0f;

bool isSilent (const TandelAudioProcessor& p) noexcept
{
    const float meterDb = p.stripRmsDb.load (std::memory_order_relaxed);
    return ! (std::isfinite (meterDb) && meterDb > kMeterFloorDb);
}

/** When `p`, last due at `dueMs`, is due next (ms on the driver's clock).

    Every 500 ms in one slot of the period. While it sounds, the slot of its stagger (20 ms per
    place in the join order, counted from the driver's start), so sounding processors stay
    spread over the period. While it is silent (its meter at the floor, where the tick's own
    gate hears silence and ends the tick after its analysis), the period's first slot, which
    every silent processor shares: a host whose tracks are all silent wakes twice a second for
    all of them instead of up to 50 times (64 idle processors: see bench Idle64). The next due
    time is the slot nearest one period after the last, so a late tick does not shift the later
    ones and a processor falling silent or sounding again waits between half a period and one
    and a half, once; a processor late by more than half a period ticks in its first slot after
    `now`. */
double nextDue (const TandelAudioProcessor& p, double epochMs, double dueMs, int periodMs, double now) noexcept
{
    const double period = (double) periodMs;
    const double phase = isSilent (p) ? 0.0 : std::fmod ((double) std::max (0, p.staggerMs), period);
    const double origin = epochMs + phase;
    const double next = origin + std::round ((dueMs + period - origin) / period) * period;
    if (next > now)
        return next;
    return origin + (std::floor ((now - origin) / period) + 1.0) * period;
}
} // namespace

TickDriver::~TickDriver()
{
    stopTimer();
}

double TickDriver::nowMs() noexcept
{
    return juce::Time::getMillisecondCounterHiRes();
}

double TickDriver::onGrid (double ms) const noexcept
{
    return epochMs + std::ceil ((ms - epochMs) / kSlotMs - 1.0e-9) * kSlotMs;
}

void TickDriver::schedule (TandelAudioProcessor& p, int firstDelayMs, int periodMs)
{
    const juce::ScopedLock hold (lock);
    const double now = nowMs();
    auto* e = find (p);
    if (e == nullptr)
    {
        entries.push_back ({ &p });
        e = &entries.back();
    }
    e->dueMs = onGrid (now + std::max (1, firstDelayMs));
    e->periodMs = std::max (1, periodMs);
    e->intervalMs = std::max (1, firstDelayMs);
    if (! inCallback)
        rearm (now);
}

void TickDriver::unschedule (TandelAudioProcessor& p)
{
    const juce::ScopedLock hold (lock);
    const auto it = std::find_if (entries.begin(), entries.end(), [&] (const Entry& e) { return e.processor == &p; });
    if (it == entries.end())
        return;
    entries.erase (it);
    if (! inCallback)
        rearm (nowMs());
}

bool TickDriver::isScheduled (const TandelAudioProcessor& p) const
{
    const juce::ScopedLock hold (lock);
    return find (p) != nullptr;
}

int TickDriver::intervalOf (const TandelAudioProcessor& p) const
{
    const juce::ScopedLock hold (lock);
    const auto* e = find (p);
    return e != nullptr ? e->intervalMs : 0;
}

int TickDriver::scheduledCount() const
{
    const juce::ScopedLock hold (lock);
    return (int) entries.size();
}

void TickDriver::timerCallback()
{
    const juce::ScopedLock hold (lock);
    ++fired;
    const bool outer = ! inCallback;
    inCallback = true;

    // Who is due, taken before any tick runs: a tick that schedules or removes processors
    // changes the next round, not this one. A little early counts as due (JUCE's timer counts
    // whole milliseconds and may fire a fraction early).
    const double now = nowMs();
    std::vector<TandelAudioProcessor*> due;
    due.reserve (entries.size());
    for (auto& e : entries)
    {
        if (e.dueMs > now + kEarlyMs || e.ticking)
            continue;
        due.push_back (e.processor);
        e.dueMs = nextDue (*e.processor, epochMs, e.dueMs, e.periodMs, now);
        e.intervalMs = e.periodMs;
    }

    for (size_t i = 0; i < due.size(); ++i)
    {
        auto* p = due[i];
        // An earlier tick of this round may have removed it (its processor is then gone or
        // going: only its pointer is compared).
        auto* e = find (*p);
        if (e == nullptr)
            continue;
        if (nowMs() - now > kRoundBudgetMs)
        {
            // Past the round's budget (the message thread was held up and many came due at
            // once): the rest tick in the next round, a message later, so the host's own
            // messages get in between.
            e->dueMs = nowMs();
            continue;
        }
        e->ticking = true;
        p->timerCallback();   // contains every exception of its own
        if ((e = find (*p)) != nullptr)
            e->ticking = false;
    }

    if (outer)
    {
        inCallback = false;
        rearm (nowMs());
    }
}

void TickDriver::rearm (double now)
{
    if (entries.empty())
    {
        stopTimer();
        return;
    }
    double earliest = entries.front().dueMs;
    for (const auto& e : entries)
        earliest = std::min (earliest, e.dueMs);
    startTimer (std::max (1, (int) std::ceil (earliest - now)));
}

TickDriver::Entry* TickDriver::find (const TandelAudioProcessor& p)
{
    for (auto& e : entries)
        if (e.processor == &p)
            return &e;
    return nullptr;
}

const TickDriver::Entry* TickDriver::find (const TandelAudioProcessor& p) const
{
    for (const auto& e : entries)
        if (e.processor == &p)
            return &e;
    return nullptr;
}

} // namespace tandel::tick
