// Hub costs: the audio-side hub work of one processor block (target 2 us, no lock, no
// allocation), alone and with several audio threads on one hub; and `publish` on a roster of
// 64 records with the shared rulebook beside the per-publication book copy it replaces.

#include "hub/TandelHub.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace
{
using tandel::TandelHub;
using Clock = std::chrono::steady_clock;

constexpr double kBlockSec = 512.0 / 48000.0;
constexpr int kRoster = 64;

/** The hub work processBlock does for one block: live level and playing flag, the trim it
    applies, the heard second, the furthest position, one ducking channel published and two
    read, the section cell, the room probe and the mix density. */
float audioSideBlock (TandelHub& hub, TandelHub::Instance& record, double songTimeSec, float peak) noexcept
{
    record.playingNow.store (peak > 0.003f);
    record.liveLevelDb.store (-18.0f + peak);
    const float trimDb = record.balanceTrim.load() - record.stackTrim.load();
    hub.markHeardSecond (songTimeSec);
    if (peak > 0.003f)
        hub.raiseFurthestHeard (songTimeSec);
    TandelHub::raiseDuck (hub.kickDuck, peak);
    const float keys = hub.duckValue (hub.kickDuck) + hub.duckValue (hub.snareDuck);
    const float section = hub.sectionValueAt (songTimeSec);
    float room = 0.0f;
    hub.roomProbeValue (room);
    return trimDb + keys + section + room + hub.mixDensity.load (std::memory_order_relaxed);
}

/** Per block, each benchmark thread acts as one processor on the process hub; thread 0 also
    rolls the ducking channels as the studio engine does at block start. */
void BM_HubAudioSideBlock (benchmark::State& state)
{
    auto& hub = TandelHub::get();
    if (state.thread_index() == 0)
        hub.publishSections ({ { 0.0, 60.0, false }, { 60.0, 120.0, true }, { 120.0, 1900.0, false } }, true);
    const auto record = hub.add();
    const auto locksBefore = hub.hubMutex.audioThreadLocks();
    {
        tandel::ScopedAudioThreadMark audio;   // any hub lock in here is counted
        double songTimeSec = 0.0;
        float peak = 0.0f;
        for (auto _ : state)
        {
            if (state.thread_index() == 0)
                hub.rollDucks();
            songTimeSec += kBlockSec;
            if (songTimeSec >= 1800.0)
                songTimeSec = 0.0;
            peak = peak > 0.9f ? 0.0f : peak + 0.01f;
            benchmark::DoNotOptimize (audioSideBlock (hub, *record, songTimeSec, peak));
        }
    }
    // Only marked threads count, and every thread is unmarked again before it removes.
    state.counters["hubLocks"] = (double) (hub.hubMutex.audioThreadLocks() - locksBefore);
    state.counters["target_ns"] = 2000.0;
    hub.remove (record->id);
}
BENCHMARK (BM_HubAudioSideBlock)->Threads (1)->Threads (4)->Threads (8)->UseRealTime();

//==============================================================================
/** A book of about 200 KB: 64 instruments with a handful of numeric sections each. */
std::shared_ptr<const tandel::Rulebook> largeBook()
{
    tandel::Rulebook book;
    book.name = "Bench Engineer";
    auto& doc = book.doc;
    doc = tandel::Rulebook::Json::object();
    doc["name"] = book.name;
    for (int i = 0; doc.dump().size() < 200 * 1024; ++i)
    {
        auto& inst = doc["instrument_" + std::to_string (i)];
        for (const char* section : { "eq", "compression", "saturation", "sends", "deess" })
            for (int k = 0; k < 12; ++k)
                inst[section]["value_" + std::to_string (k)] = 0.25 * (i + k);
    }
    return std::make_shared<const tandel::Rulebook> (std::move (book));
}

/** Median and 95th percentile of per-call times, in microseconds. */
void reportPercentiles (benchmark::State& state, std::vector<double>& us)
{
    if (us.empty())
        return;
    std::sort (us.begin(), us.end());
    state.counters["median_us"] = us[us.size() / 2];
    state.counters["p95_us"] = us[std::min (us.size() - 1, us.size() * 95 / 100)];
}

/** 64 registered, sounding records; each iteration is one decision tick's publish (no
    change, so the recompute runs only when 120 ms have passed: empty for now). */
template <bool shareBook>
void publishOnRoster (benchmark::State& state)
{
    TandelHub hub;
    const auto book = largeBook();
    std::vector<std::shared_ptr<TandelHub::Instance>> records;
    for (int i = 0; i < kRoster; ++i)
    {
        records.push_back (hub.add());
        records.back()->name = "Track " + std::to_string (i);
        hub.publish (records.back(), "guitar", -20.0, book);
    }

    std::vector<double> us;
    us.reserve (1 << 16);
    std::size_t next = 0;
    for (auto _ : state)
    {
        auto& record = records[next++ % records.size()];
        const auto start = Clock::now();
        if constexpr (shareBook)
            hub.publish (record, "guitar", -20.0 + (double) (next % 5), book);
        else
            hub.publish (record, "guitar", -20.0 + (double) (next % 5), *book);
        const auto stop = Clock::now();
        if (us.size() < us.capacity())
            us.push_back (std::chrono::duration<double, std::micro> (stop - start).count());
    }
    reportPercentiles (state, us);
    state.counters["bookKB"] = (double) book->doc.dump().size() / 1024.0;
}

void BM_HubPublish64_SharedBook (benchmark::State& state) { publishOnRoster<true> (state); }
void BM_HubPublish64_CopiedBook (benchmark::State& state) { publishOnRoster<false> (state); }
BENCHMARK (BM_HubPublish64_SharedBook);
BENCHMARK (BM_HubPublish64_CopiedBook);

} // namespace

