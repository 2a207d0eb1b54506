/*
 * Keeps the roster of instance records together with the rulebook, toggles, song map and duck
 * values they share. add enters a record, publish updates its instrument and level and may run
 * recompute, and remove tells the leave listeners before it erases the record. hubMutex guards the
 * roster, book, toggles and clock state. leaveMutex guards the listeners and is taken first where
 * both are needed. Section cells, song map and duck values are atomics, so reading them needs no
 * lock.
 */
#include "hub/TandelHub.h"

#include <algorithm>

#include "diag/Diagnostics.h"

#include <chrono>
#include <cmath>
#include <cstdlib>

namespace tandel
{

namespace
{
    std::int64_t steadyNowNs()
    {
        return std::chrono::duration_cast<std::chrono::nanoseconds> (
                   std::chrono::steady_clock::now().time_since_epoch()).count();
    }

    // Read once per process: a test or debugging session sets it before the first publish.
    bool recomputeEveryPublish()
    {
        static const bool every = diag::switchedOn ("QUORVEN_RECOMPUTE_EVERY_PUBLISH");
        return every;
    }

    constexpr std::int64_t kBurstWindowNs = 400'000'000;   // resets this close belong to one restart
    constexpr std::int64_t kClearGapNs = 1'499'999'999;    // a new clear needs more than this since the last
}

//==============================================================================
namespace
{
    std::atomic<TandelHub*> hubForTests { nullptr };
}

TandelHub& TandelHub::get()
{
    // Acquire pairs with the release in useForTests, so a thread that sees the test hub also sees
    // it fully built. The pointer does not own it.
    if (auto* replaced = hubForTests.load (std::memory_order_acquire))
        return *replaced;
    static TandelHub hub;
    return hub;
}

void TandelHub::useForTests (TandelHub* hub) noexcept
{
    hubForTests.store (hub, std::memory_order_release);
}

TandelHub::TandelHub() : TandelHub (SteadyClockNs {}) {}

// An empty clock falls back to the steady clock. The book starts as an empty object and publish
// refuses null, so currentBook has a book to return from the start.
TandelHub::TandelHub (SteadyClockNs steadyClock)
    : book (std::make_shared<const Rulebook> (Rulebook { Rulebook::Json::object(), {} })),
      clock (steadyClock ? std::move (steadyClock) : SteadyClockNs (steadyNowNs))
{
    for (auto& cell : sectionMap)
        cell.store (0, std::memory_order_relaxed);
    for (auto& flag : songMap)
        flag.store (0, std::memory_order_relaxed);
}

// Call with hubMutex held: it reads the clock state and takes no lock itself.
std::int64_t TandelHub::nowMs() const
{
    if (followingListen)
        return listenStartMs + listenMs;
    return clock() / 1'000'000 + steadyAheadMs;
}

// Switches the hub's time from the steady clock to the song position. The first call anchors it at
// the current time, so nothing jumps; after that it only moves forward: 12.5 s gives 12500 ms, and
// a seek back to 10 s keeps 12500.
void TandelHub::followListenTime (double songSeconds)
{
    std::lock_guard<HubMutex> lock (hubMutex);
    if (! followingListen)
    {
        // Read before the flag is set, or nowMs would answer from the old listen values.
        listenStartMs = nowMs();
        listenMs = 0;
        followingListen = true;
        restartCensus_ (listenStartMs);
        // One whole gap back, so the next publish recomputes at once.
        lastRecomputeMs = listenStartMs - kRecomputeGapMs;
    }
    // 1e9 s of song (31 years) keeps the sum far from overflowing.
    if (std::isfinite (songSeconds) && songSeconds > 0.0)
        listenMs = std::max (listenMs, (std::int64_t) std::llround (std::min (songSeconds, 1.0e9) * 1000.0));
}

void TandelHub::followSteadyClock()
{
    std::lock_guard<HubMutex> lock (hubMutex);
    if (! followingListen)
        return;
    const auto listenEnd = listenStartMs + listenMs;
    followingListen = false;
    const auto steady = nowMs();
    // Keeps time from running backwards: if listening ended at 200000 ms and the steady time is
    // 50000, the offset grows by 150000 and the clock carries on from 200000.
    if (listenEnd > steady)
        steadyAheadMs += listenEnd - steady;
}

void TandelHub::restartCensus_ (std::int64_t nowMillis)
{
    censusLatched = false;
    censusClockMs = nowMillis;
    censusWindowOver = false;
}

//==============================================================================
std::shared_ptr<TandelHub::Instance> TandelHub::add()
{
    std::lock_guard<HubMutex> lock (hubMutex);
    auto record = std::make_shared<Instance> (nextInstanceId++);
    roster.emplace (record->id, record);
    restartCensus_ (nowMs());
    return record;
}

void TandelHub::remove (std::int32_t id)
{
    // Done before locking, because tellLeaving_ takes hubMutex itself and that mutex is not
    // recursive. Listeners also still find the record in the roster.
    tellLeaving_ (id);
    std::lock_guard<HubMutex> lock (hubMutex);
    const auto it = roster.find (id);
    if (it != roster.end())
    {
        // A snapshot may keep the record alive after its processor is gone.
        it->second->params.store (nullptr);
        roster.erase (it);
    }
    for (auto& door : doors)
        door.members.erase (id);
    restartCensus_ (nowMs());
    recompute();
}

void TandelHub::tellLeaving_ (std::int32_t id)
{
    // Recursive because a listener may add or remove listeners from inside its call. On another
    // thread removeLeaveListener waits for the round to end, so once it returns its listener is no
    // longer being called.
    const std::lock_guard<std::recursive_mutex> listening (leaveMutex);
    if (leaveListeners.empty())
        return;
    {
        // hubMutex is released before the listeners run, so they may call the hub. The exchange
        // lets only the first caller past, so a record is announced once.
        std::lock_guard<HubMutex> lock (hubMutex);
        const auto it = roster.find (id);
        if (it == roster.end() || it->second->leaving.exchange (true))
            return;
    }
    // A listener may remove itself or another one, or add one, while it is told: walk a copy
    // and skip every entry that left the list meanwhile. An entry is a listener and the serial
    // it was added under, so one removed and added again, or a new listener made where a
    // destroyed one lived, is not told of a record that began leaving before it came.
    const auto told = leaveListeners;
    for (const auto& entry : told)
        if (std::find (leaveListeners.begin(), leaveListeners.end(), entry) != leaveListeners.end())
            entry.listener->instanceLeaving (id);
}

void TandelHub::addLeaveListener (LeaveListener* listener)
{
    const std::lock_guard<std::recursive_mutex> listening (leaveMutex);
    const auto listed = std::find_if (leaveListeners.begin(), leaveListeners.end(),
                                      [listener] (const LeaveEntry& e) { return e.listener == listener; });
    if (listener != nullptr && listed == leaveListeners.end())
        leaveListeners.push_back ({ listener, nextLeaveSerial++ });
}

void TandelHub::removeLeaveListener (LeaveListener* listener)
{
    const std::lock_guard<std::recursive_mutex> listening (leaveMutex);
    leaveListeners.erase (std::remove_if (leaveListeners.begin(), leaveListeners.end(),
                                          [listener] (const LeaveEntry& e) { return e.listener == listener; }),
                          leaveListeners.end());
}

void TandelHub::publish (const std::shared_ptr<Instance>& record, const std::string& instrument,
                         double levelDb, const Rulebook& bookToShare)
{
    publish (record, instrument, levelDb, std::make_shared<const Rulebook> (bookToShare));
}

void TandelHub::publish (const std::shared_ptr<Instance>& record, const std::string& instrument,
                         double levelDb, std::shared_ptr<const Rulebook> newBook)
{
    if (record == nullptr || newBook == nullptr)
        return;

    std::shared_ptr<const Rulebook> previousBook;   // released after the lock
    {
        std::lock_guard<HubMutex> lock (hubMutex);
        const auto now = nowMs();

        const bool wasSounding = record->hasSounded.load();
        const bool quiet = ! (levelDb > kSoundingDb);   // NaN counts as quiet

        bool change = false;
        // A sounding record counts as changed only for a new, non-empty name while changeCount is
        // below 4; after that the name is still stored but forces no recompute. The first sounding
        // adds to the same count.
        if (wasSounding)
            change = ! instrument.empty() && instrument != record->instrument && record->changeCount.load() < 4;
        else if (! quiet)
        {
            change = true;
            record->hasSounded.store (true);
        }

        record->instrument = instrument;
        record->level.store (levelDb);

        if (change)
        {
            record->changeCount.fetch_add (1);
            frozen = false;
            restartCensus_ (now);
        }

        // Moved aside, not overwritten, so if this was the last reference the old book is freed
        // without holding up other threads.
        previousBook = std::move (book);
        book = std::move (newBook);
        hasBook = true;

        if (change || recomputeEveryPublish() || now - lastRecomputeMs >= kRecomputeGapMs)
        {
            lastRecomputeMs = now;
            recompute();
        }
        dbgSeatLine_();
    }
}

std::vector<std::shared_ptr<TandelHub::Instance>> TandelHub::snapshot()
{
    std::lock_guard<HubMutex> lock (hubMutex);
    std::vector<std::shared_ptr<Instance>> records;
    records.reserve (roster.size());
    for (const auto& entry : roster)
        records.push_back (entry.second);
    return records;
}

std::map<std::string, float> TandelHub::togglesSnapshot()
{
    std::lock_guard<HubMutex> lock (hubMutex);
    return toggles;
}

void TandelHub::replaceToggles (std::map<std::string, float> newToggles)
{
    std::map<std::string, float> previous;   // freed after the lock
    {
        std::lock_guard<HubMutex> lock (hubMutex);
        previous.swap (toggles);
        toggles = std::move (newToggles);
        // Raised under the lock with the new map in place, so a reader that sees the new number
        // and then takes a snapshot gets this map or a later one.
        togglesGeneration.fetch_add (1);
    }
}

bool TandelHub::hasLeadVocal()
{
    std::lock_guard<HubMutex> lock (hubMutex);
    for (const auto& entry : roster)
        if (isLeadVocalInstrument_ (entry.second->instrument))
            return true;
    return false;
}

float TandelHub::balanceTrimFor (std::int32_t id)
{
    std::lock_guard<HubMutex> lock (hubMutex);
    const auto it = roster.find (id);
    return it == roster.end() ? 0.0f : it->second->balanceTrim.load();
}

bool TandelHub::censusComplete()
{
    std::lock_guard<HubMutex> lock (hubMutex);
    return censusLatched;
}

std::int64_t TandelHub::recomputeCount()
{
    std::lock_guard<HubMutex> lock (hubMutex);
    return recomputeRuns;
}

std::shared_ptr<const Rulebook> TandelHub::currentBook()
{
    std::lock_guard<HubMutex> lock (hubMutex);
    return book;
}

//==============================================================================
void TandelHub::publishSections (const std::vector<SongSection>& sections, bool byHand)
{
    std::lock_guard<HubMutex> lock (hubMutex);
    for (int i = 0; i < kSectionCells; ++i)
    {
        // A cell takes the first section that covers its centre, start included and end excluded;
        // cell 3 is judged at 3.5 cell lengths. A cell that no section covers gets kNoSectionCell.
        const double centreSec = (i + 0.5) * kSectionCellSec;
        auto value = kNoSectionCell;
        for (const auto& section : sections)
        {
            if (section.startSec <= centreSec && centreSec < section.endSec)
            {
                value = section.chorusLike ? 1 : 0;
                break;
            }
        }
        sectionMap[(std::size_t) i].store (value, std::memory_order_release);
    }
    sectionsByHand.store (byHand);
}

void TandelHub::resetSongMap()
{
    {
        std::lock_guard<std::mutex> lock (songMapResetMutex);
        // The raw clock, since nowMs needs hubMutex and may follow song time.
        const auto now = clock();
        // The second reset of a burst clears the map, not the first. After a long pause, resets at
        // 0, 0.1 and 0.2 s set the count to 1, clear, and skip, the last clear being only 0.1 s
        // old. A lone reset leaves the map as it is.
        if (now - lastResetCallNs <= kBurstWindowNs)
        {
            const auto burst = resetBurstCount;
            lastResetCallNs = now;
            resetBurstCount = burst + 1;
            if (burst > 0 && now - lastClearNs > kClearGapNs)
            {
                lastClearNs = now;
                // Races harmlessly with audio threads marking: a second marked during the
                // clear may survive it.
                for (auto& flag : songMap)
                    flag.store (0);
                songMapCount.store (0);
                songMapHighest.store (-1);
                songMapLowest.store (kSongMapSeconds);
            }
        }
        else
        {
            lastResetCallNs = now;
            resetBurstCount = 1;
        }
    }
    furthestHeardSec.store (kFurthestUnset);
}

void TandelHub::latchDucks() noexcept
{
    // Live values move to latched and three of them restart from 0; roomProbe is copied but keeps
    // its live value. duckRolled is set last with release, so a reader that acquires it sees the
    // new latched values.
    kickDuck.latched.store (kickDuck.live.load());
    snareDuck.latched.store (snareDuck.live.load());
    vocalDuck.latched.store (vocalDuck.live.load());
    roomProbe.latched.store (roomProbe.live.load());
    kickDuck.live.store (0.0f);
    snareDuck.live.store (0.0f);
    vocalDuck.live.store (0.0f);
    duckRolled.store (true, std::memory_order_release);
}

void TandelHub::rollDucks() noexcept
{
    latchDucks();
    // Every roll counts: the processors' own rolls keep their distance from the studio's.
    duckRolls.fetch_add (1, std::memory_order_acq_rel);
}

bool TandelHub::rollDucksAfter (std::int64_t heardNs, std::int64_t periodNs, std::uint64_t seenRolls) noexcept
{
    auto period = duckRollPeriodNs.load (std::memory_order_relaxed);
    while (periodNs > period && ! duckRollPeriodNs.compare_exchange_weak (period, periodNs, std::memory_order_relaxed))
    {
    }
    // The longest period seen so far rules. After a successful exchange the local still holds the
    // old value, hence the max.
    period = std::max (period, periodNs);
    // Waits one and a half periods: with 10 ms, a caller at 14 ms is refused and one at 15 ms goes
    // on.
    if (heardNs < period + period / 2)
        return false;
    // Of several callers that read the same count, one wins. A roll made since that read also
    // fails the exchange, so the fresh latched values are not overwritten.
    if (! duckRolls.compare_exchange_strong (seenRolls, seenRolls + 1, std::memory_order_acq_rel))
        return false;
    latchDucks();
    return true;
}

} // namespace tandel
