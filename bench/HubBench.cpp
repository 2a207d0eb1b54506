// Hub costs: the audio-side hub work of one processor block (target 2 us, no lock, no
// allocation), alone and with several audio threads on one hub; `publish` on a roster of
// 64 records with the shared rulebook beside the per-publication book copy it replaces; and
// `publish` forcing the full song-wide pass with the seat pass on 64 records (target: p95 at
// most 2 ms), for a song-like roster and for a worst case of one crowded depth tier.

#include "hub/TandelHub.h"
#include "tests/support/HubAudioBlock.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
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
            benchmark::DoNotOptimize (qvtest::hubAudioSideBlock (hub, *record, songTimeSec, peak));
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
    change, so the song-wide pass runs only when 120 ms have passed). */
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

//==============================================================================
/** The seat sections a book needs for the seat pass: roles for every instrument of the
    roster, role positions with depths, priorities, lanes and a pin, pushing and carving on,
    alternating pans, stack trims with together counts. */
void addSeatSections (tandel::Rulebook::Json& doc, bool crowded)
{
    using Json = tandel::Rulebook::Json;
    doc["roles"] = Json::parse (R"({"vocals":"lead","backing vocals":"harmony","guitar":"rhythm",
        "acoustic guitar":"rhythm","keys":"harmony","piano":"harmony","synth":"texture","pad":"texture",
        "strings":"texture","brass":"harmony","bass":"foundation","kick":"foundation","snare":"percussion",
        "toms":"percussion","hi-hat":"percussion","overheads":"percussion","percussion":"percussion"})");
    doc["role_positions"] = crowded
        ? Json::parse (R"({"lead":{"depth_db":0},"harmony":{"depth_db":0},"rhythm":{"depth_db":0},
              "texture":{"depth_db":0},"foundation":{"depth_db":0},"percussion":{"depth_db":0}})")
        : Json::parse (R"({"lead":{"depth_db":0,"lane":"high_mid","pin_center":true},
              "harmony":{"depth_db":-4,"lane":"mid"},"rhythm":{"depth_db":-5,"lane":"mid","priority":3},
              "texture":{"depth_db":-8,"lane":"high"},"foundation":{"depth_db":-2,"lane":"low"},
              "percussion":{"depth_db":-3,"lane":"high"}})");
    doc["separation"] = Json::parse (R"({"pan_thresh":0.12,"pan_push":0.3,"max_pan":0.9,"carve_db":3})");
    doc["depth_hierarchy"] = Json::parse (R"({"allow_push_up":true,"max_push_up":2,"max_trim":3})");
    doc["stereo"] = crowded
        ? Json::object()
        : Json::parse (R"({"pan_magnitude":{"guitar":0.7,"acoustic guitar":0.5,"keys":0.3,"strings":0.6,
              "brass":0.4,"toms":0.5,"overheads":0.8,"kick":0,"snare":0,"bass":0,"vocals":0},
              "side_hints":{"hh":0.4}})");
    doc["gain"] = Json::parse (R"({"stack_trim_pct":50,"stack_trim_max_db":6})");
}

/** 64 records of a song: a singer, backing vocals, stacked guitars, keys, strings, brass,
    a kit and a bass, all sounding and playing, named, none finished (no freeze). */
std::vector<std::shared_ptr<TandelHub::Instance>> songRoster (TandelHub& hub,
                                                              const std::shared_ptr<const tandel::Rulebook>& book)
{
    static const char* const instruments[] = {
        "vocals", "backing vocals", "backing vocals", "backing vocals", "backing vocals", "guitar", "guitar",
        "guitar", "guitar", "guitar", "guitar", "acoustic guitar", "acoustic guitar", "keys", "keys", "piano",
        "synth", "synth", "synth", "pad", "pad", "strings", "strings", "strings", "strings", "strings", "strings",
        "brass", "brass", "brass", "brass", "bass", "kick", "kick", "snare", "snare", "toms", "toms", "toms",
        "hi-hat", "overheads", "overheads", "percussion", "percussion" };
    constexpr int kInstruments = (int) (sizeof (instruments) / sizeof (instruments[0]));
    std::vector<std::shared_ptr<TandelHub::Instance>> records;
    for (int i = 0; i < kRoster; ++i)
    {
        auto record = hub.add();
        const std::string instrument = instruments[i % kInstruments];
        record->name = instrument + " " + std::to_string (i + 1) + (i % 9 == 4 ? " Out" : "");
        record->ownRoleKey = i % 7 == 0 ? "lead" : "support";
        record->liveLevelDb = -24.0f + (float) (i % 11);
        record->playingNow = i % 3 != 0;
        hub.publish (record, instrument, -30.0 + (double) (i % 17), book);
        records.push_back (std::move (record));
    }
    return records;
}

/** Each iteration is one publication 120 ms after the last, so every one runs the whole
    song-wide pass with the seat pass (push and carve on) over the 64 records. */
template <bool crowded>
void publishWithSeatPass (benchmark::State& state)
{
    auto clockNs = std::make_shared<std::atomic<std::int64_t>> (1'000'000'000'000);
    TandelHub hub ([clockNs] { return clockNs->load(); });

    tandel::Rulebook book = *largeBook();
    addSeatSections (book.doc, crowded);
    const auto shared = std::make_shared<const tandel::Rulebook> (std::move (book));
    const auto records = songRoster (hub, shared);

    std::vector<double> us;
    us.reserve (1 << 16);
    std::size_t next = 0;
    const auto passesBefore = hub.recomputeCount();
    for (auto _ : state)
    {
        auto& record = records[next++ % records.size()];
        clockNs->fetch_add (TandelHub::kRecomputeGapMs * 1'000'000);
        const auto start = Clock::now();
        hub.publish (record, record->instrument, -30.0 + (double) (next % 17), shared);
        const auto stop = Clock::now();
        if (us.size() < us.capacity())
            us.push_back (std::chrono::duration<double, std::micro> (stop - start).count());
    }
    reportPercentiles (state, us);
    state.counters["passesPerPublish"] = (double) (hub.recomputeCount() - passesBefore) / (double) state.iterations();
    state.counters["target_p95_us"] = 2000.0;
    std::int64_t moved = 0;
    for (const auto& r : records)
        moved += r->carveOn.load() ? 1 : 0;
    state.counters["carvedRecords"] = (double) moved;
}

void BM_HubPublish64_SeatPass_Song (benchmark::State& state) { publishWithSeatPass<false> (state); }
void BM_HubPublish64_SeatPass_CrowdedTier (benchmark::State& state) { publishWithSeatPass<true> (state); }
BENCHMARK (BM_HubPublish64_SeatPass_Song);
BENCHMARK (BM_HubPublish64_SeatPass_CrowdedTier);

} // namespace
