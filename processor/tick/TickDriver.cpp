// The process's one tick timer: every processor's tick at its own staggered time.

#include "processor/tick/TickDriver.h"

#include "processor/PluginProcessor.h"

#include <algorithm>
#include <cmath>

namespace tandel::tick
{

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
        e.dueMs = onGrid (e.dueMs + e.periodMs);
        if (e.dueMs <= now)
            e.dueMs = onGrid (now + e.periodMs);   // late by a whole period: start afresh from now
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
