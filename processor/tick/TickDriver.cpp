// The process's one tick timer: every processor's tick at its own staggered time.

#include "processor/tick/TickDriver.h"

#include "diag/Diagnostics.h"
#include "processor/PluginProcessor.h"
#include "processor/tick/AudioTimeTicks.h"
#include "processor/tick/RoundStamps.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#if JUCE_LINUX
 #include <juce_events/native/juce_linux_EventLoopInternal.h>

 #include <cstdint>
 #include <sys/timerfd.h>
 #include <unistd.h>
#endif

namespace tandel::tick
{

namespace
{
/** Rounds run in the process so far, by every driver: each round's number is its own. */
std::atomic<std::int64_t> roundsRun { 0 };
/** The round a driver runs on this thread now, 0 outside one. */
thread_local std::int64_t roundOnThisThread = 0;

/** The files looked at in the current round (stampForTick): one round runs at a time in
    practice (one driver, on the message thread); the lock covers a second driver's thread. */
struct RoundLook
{
    juce::String path;
    FileStamp stamp;
};
std::mutex looksLock;
std::int64_t looksRound = 0;
std::vector<RoundLook> looks;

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

#if JUCE_LINUX
/** How a driver wakes on Linux: a timer descriptor that the message thread's own loop waits on
    beside its other descriptors (JUCE's message queue, the X connection).

    Through a juce::Timer every round cost JUCE's timer thread three or four wake-ups of its
    own on top of the message thread's one: its sleep ending, its wait for the message thread to
    take the timers' message, and the timer lock that the round's re-arming contended for. With
    64 silent processors that thread was over half of an idle host's CPU, about 0.7 ms of
    accounted time per wake-up on a virtualised machine, doing no work. Here the loop of the
    thread that ticks wakes when the descriptor expires: one wake-up per round, of that thread.

    The descriptor is registered with JUCE's run loop (juce::LinuxEventLoop), so its callback
    runs wherever JUCE dispatches its messages: the plug-in's message thread, a VST3 host's run
    loop, the standalone app's main loop, a test pumping messages. A run loop made again (JUCE
    shut down and initialised anew, as tests do) does not know it, so every arming checks that
    the loop holds it and registers it when not; with no run loop at all (no message manager)
    the driver falls back on its juce::Timer.

    Threads: the callback runs on the loop's thread and holds `mutex` while it reads the
    descriptor and runs the driver; the driver's destructor, on whatever thread the last
    processor goes, takes the same mutex to cut the link before it closes the descriptor, so a
    callback already under way never reaches a driver or a descriptor that is gone. */
struct LoopAlarm
{
    std::recursive_mutex mutex;   ///< recursive: a round that ended the last processor ends the driver
    std::function<void()> round;  ///< the driver's round; empty once the driver is gone
    int fd = -1;

    ~LoopAlarm()
    {
        if (fd >= 0)
            ::close (fd);
    }

    bool isRegistered() const
    {
        const auto fds = juce::LinuxEventLoopInternal::getRegisteredFds();
        return std::find (fds.begin(), fds.end(), fd) != fds.end();
    }

    /** Expires once, `delayMs` from now; 0 disarms. */
    void set (int delayMs) const noexcept
    {
        itimerspec when {};
        when.it_value.tv_sec = delayMs / 1000;
        when.it_value.tv_nsec = (long) (delayMs % 1000) * 1000000L;
        ::timerfd_settime (fd, 0, &when, nullptr);
    }

    /** Takes the expiry off the descriptor; false when there was none (it was set anew since
        the loop saw it ready). */
    bool consume() const noexcept
    {
        std::uint64_t expiries = 0;
        return ::read (fd, &expiries, sizeof (expiries)) == (ssize_t) sizeof (expiries) && expiries > 0;
    }
};

/** Each driver's alarm. One driver per process in practice (a juce::SharedResourcePointer);
    keyed by the driver so that its header keeps no platform member. */
std::mutex alarmsLock;
std::map<const TickDriver*, std::shared_ptr<LoopAlarm>> alarms;

std::shared_ptr<LoopAlarm> alarmOf (const TickDriver* driver)
{
    const std::lock_guard<std::mutex> hold (alarmsLock);
    const auto it = alarms.find (driver);
    return it != alarms.end() ? it->second : nullptr;
}

/** Sets `driver`'s alarm to expire in `delayMs` (0: disarmed) and then run `round` on the run
    loop's thread, making and registering the alarm first when needed. False when the run loop
    cannot be used (no descriptor, no message manager): the caller then uses its juce::Timer. */
bool armLoopAlarm (const TickDriver* driver, int delayMs, std::function<void()> round)
{
    auto alarm = alarmOf (driver);
    if (alarm == nullptr)
    {
        if (delayMs == 0)
            return true;   // never armed: nothing to disarm
        alarm = std::make_shared<LoopAlarm>();
        alarm->fd = ::timerfd_create (CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
        if (alarm->fd < 0)
            return false;
        alarm->round = std::move (round);
        const std::lock_guard<std::mutex> hold (alarmsLock);
        alarms[driver] = alarm;
    }
    if (delayMs == 0)
    {
        alarm->set (0);
        return true;
    }
    if (juce::MessageManager::getInstanceWithoutCreating() == nullptr)
    {
        alarm->set (0);
        return false;
    }
    if (! alarm->isRegistered())
    {
        // The callback keeps the alarm (and so its descriptor) for as long as the run loop may
        // call it; it reaches the driver only through the round the driver empties.
        juce::LinuxEventLoop::registerFdCallback (alarm->fd, [alarm] (int)
        {
            const std::lock_guard<std::recursive_mutex> hold (alarm->mutex);
            if (alarm->round && alarm->consume())
                alarm->round();
        });
        if (! alarm->isRegistered())
        {
            alarm->set (0);
            return false;
        }
    }
    alarm->set (delayMs);
    return true;
}
#endif

/** The processors' schedules on audio time (ticksOnAudioTime). `mutex` is held while the
    message thread runs their ticks, so a processor leaving waits for its tick to end, and is
    taken before the driver's lock wherever both are (a tick may schedule itself anew). */
struct AudioClock
{
    struct Track
    {
        double playedMs = 0.0;       ///< audio played since it was first scheduled
        double dueMs = 0.0;          ///< its next tick, on that count
        double periodMs = 500.0;
        std::int64_t asked = 0;      ///< ticks fallen due
        std::int64_t ticked = 0;     ///< of those, ticks run
    };

    std::recursive_mutex mutex;
    std::condition_variable_any ran;
    std::map<TandelAudioProcessor*, Track> tracks;
};

/** How far short of a due time the played audio may add up and still reach it (ms). */
constexpr double kAudioTimeSlackMs = 1.0e-6;

/** Made on first use and never destroyed: a message posted by an audio thread may still be
    delivered while the process ends. */
AudioClock& audioClock()
{
    static auto* clock = new AudioClock();
    return *clock;
}

/** Message thread: every tick fallen due (the audio threads of those ticks wait for it). */
void runAudioTimeTicks()
{
    auto& clock = audioClock();
    const std::lock_guard<std::recursive_mutex> hold (clock.mutex);
    std::vector<TandelAudioProcessor*> due;
    for (const auto& [p, track] : clock.tracks)
        if (track.ticked != track.asked)
            due.push_back (p);
    for (auto* p : due)
    {
        // A tick before it in this run may have ended it (only its pointer is compared).
        auto it = clock.tracks.find (p);
        if (it == clock.tracks.end())
            continue;
        const auto asked = it->second.asked;
        p->tdTrace ("AUDIO-TIME tick at %.3f ms of audio played", it->second.playedMs);
        p->timerCallback();   // contains every exception of its own
        if ((it = clock.tracks.find (p)) != clock.tracks.end())
            it->second.ticked = asked;
    }
    clock.ran.notify_all();
}
} // namespace

bool ticksOnAudioTime() noexcept
{
    static const bool on = diag::switchedOn ("QUORVEN_TICKS_ON_AUDIO_TIME");
    return on;
}

void scheduleOnAudioTime (TandelAudioProcessor& p, int firstDelayMs, int periodMs)
{
    if (! ticksOnAudioTime())
        return;
    auto& clock = audioClock();
    const std::lock_guard<std::recursive_mutex> hold (clock.mutex);
    auto& track = clock.tracks[&p];
    track.dueMs = track.playedMs + std::max (1, firstDelayMs);
    track.periodMs = std::max (1, periodMs);
}

void unscheduleOnAudioTime (TandelAudioProcessor& p)
{
    if (! ticksOnAudioTime())
        return;
    auto& clock = audioClock();
    const std::lock_guard<std::recursive_mutex> hold (clock.mutex);
    clock.tracks.erase (&p);
    clock.ran.notify_all();
}

void audioTimePlayed (TandelAudioProcessor& p, int samples, double sampleRate)
{
    if (samples <= 0 || ! (sampleRate > 0.0))
        return;
    auto& clock = audioClock();
    std::unique_lock<std::recursive_mutex> hold (clock.mutex);
    const auto it = clock.tracks.find (&p);
    if (it == clock.tracks.end())
        return;
    auto& track = it->second;
    track.playedMs += 1000.0 * samples / sampleRate;
    // One tick at a time: a tick still to run (its wait gave up) is not asked for again. The
    // sum of block lengths in ms may fall a rounding short of a due time it reaches exactly.
    if (track.ticked != track.asked || track.playedMs < track.dueMs - kAudioTimeSlackMs)
        return;

    // The next one a period on, keeping its place when a block overshoots; a block longer than
    // a period lets the ticks it spanned go, as the timer does for a late tick.
    track.dueMs += track.periodMs;
    if (track.dueMs <= track.playedMs + kAudioTimeSlackMs)
        track.dueMs += track.periodMs * (std::floor ((track.playedMs - track.dueMs) / track.periodMs) + 1.0);
    const auto asked = ++track.asked;

    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        runAudioTimeTicks();
        return;
    }
    if (! juce::MessageManager::callAsync (runAudioTimeTicks))
    {
        track.ticked = asked;   // no message thread: nothing will tick it
        return;
    }
    clock.ran.wait_for (hold, std::chrono::seconds (30), [&clock, &p, asked]
    {
        const auto found = clock.tracks.find (&p);
        return found == clock.tracks.end() || found->second.ticked >= asked;
    });
}

FileStamp stampForTick (const juce::File& file)
{
    if (roundOnThisThread == 0)
        return FileStamp::of (file);
    const std::lock_guard<std::mutex> hold (looksLock);
    if (looksRound != roundOnThisThread)
    {
        looksRound = roundOnThisThread;
        looks.clear();
    }
    const auto& path = file.getFullPathName();
    for (const auto& look : looks)
        if (look.path == path)
            return look.stamp;
    looks.push_back ({ path, FileStamp::of (file) });
    return looks.back().stamp;
}

TickDriver::~TickDriver()
{
    stopTimer();
   #if JUCE_LINUX
    std::shared_ptr<LoopAlarm> alarm;
    {
        const std::lock_guard<std::mutex> hold (alarmsLock);
        if (const auto it = alarms.find (this); it != alarms.end())
        {
            alarm = it->second;
            alarms.erase (it);
        }
    }
    if (alarm != nullptr)
    {
        {
            const std::lock_guard<std::recursive_mutex> cut (alarm->mutex);
            alarm->round = nullptr;
            alarm->set (0);
        }
        if (juce::MessageManager::getInstanceWithoutCreating() != nullptr && alarm->isRegistered())
            juce::LinuxEventLoop::unregisterFdCallback (alarm->fd);
        // The descriptor closes with the last holder of the alarm: here, or the registered
        // callback's copy once the run loop drops it.
    }
   #endif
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
    scheduleOnAudioTime (p, firstDelayMs, periodMs);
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
    unscheduleOnAudioTime (p);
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

    // The round's ticks share their looks at files (stampForTick); a nested round (a tick
    // that ran the message loop) is a round of its own.
    const auto outerRound = roundOnThisThread;
    roundOnThisThread = ++roundsRun;
    struct RoundEnd
    {
        std::int64_t restore;
        ~RoundEnd() { roundOnThisThread = restore; }
    } roundEnd { outerRound };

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
    // On audio time the processors' own audio ticks them (audioTimePlayed): the alarm stays off.
    int delayMs = 0;
    if (! entries.empty() && ! ticksOnAudioTime())
    {
        double earliest = entries.front().dueMs;
        for (const auto& e : entries)
            earliest = std::min (earliest, e.dueMs);
        delayMs = std::max (1, (int) std::ceil (earliest - now));
    }

   #if JUCE_LINUX
    // The round is this driver's own (timerCallback is private): the alarm is given it here.
    if (armLoopAlarm (this, delayMs, [this] { timerCallback(); }))
    {
        stopTimer();
        return;
    }
   #endif

    if (delayMs == 0)
        stopTimer();
    else
        startTimer (delayMs);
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
