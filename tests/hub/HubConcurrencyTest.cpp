// Threads meeting in the hub. Run under ThreadSanitizer by scripts/sanitize.sh thread test_hub; the
// threads here touch only our own code and the standard library, never JUCE's threading.

#include "HubTestKit.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <new>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "support/AllocationCounter.h"
#include "support/HubAudioBlock.h"

namespace
{
using tandel::TandelHub;
using hubtest::HubFixture;

/** Starts `count` threads that wait on one gate, so their work overlaps as much as it can. */
void runTogether (int count, const std::function<void (int)>& body)
{
    std::atomic<bool> go { false };
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i)
        threads.emplace_back ([&, i] {
            while (! go.load())
                std::this_thread::yield();
            body (i);
        });
    go = true;
    for (auto& t : threads)
        t.join();
}

//==============================================================================
TEST_F (HubFixture, EightThreadsMarkingOverlappingSecondsCountEachSecondOnce)
{
    // Thread t marks seconds 100 t .. 100 t + 399, in a shuffled order, three times over:
    // together they cover seconds 0 .. 1099.
    runTogether (8, [this] (int t) {
        std::vector<int> seconds;
        for (int s = 100 * t; s < 100 * t + 400; ++s)
            seconds.push_back (s);
        std::mt19937 rng (1234u + (unsigned) t);
        for (int pass = 0; pass < 3; ++pass)
        {
            std::shuffle (seconds.begin(), seconds.end(), rng);
            for (int s : seconds)
                hub->markHeardSecond (s + 0.25);
        }
    });
    EXPECT_EQ (hub->songMapCount.load(), 1100);
    EXPECT_EQ (hub->songMapHighest.load(), 1099);
    EXPECT_EQ (hub->songMapLowest.load(), 0);
    for (int s = 0; s < TandelHub::kSongMapSeconds; ++s)
        ASSERT_EQ (hub->songMap[(std::size_t) s].load(), s < 1100 ? 1 : 0) << "second " << s;
}

TEST_F (HubFixture, PublishersOnOneDuckingChannelLeaveTheTrueMaximum)
{
    constexpr int kPublishers = 8;
    std::vector<float> largest (kPublishers, 0.0f);
    std::atomic<bool> publishing { true };
    std::thread reader ([this, &publishing] {
        tandel::ScopedAudioThreadMark audio;
        float last = 0.0f;
        while (publishing.load())
        {
            const float now = hub->duckValue (hub->kickDuck);
            EXPECT_GE (now, last) << "an unrolled live value only rises";
            last = now;
        }
    });
    runTogether (kPublishers, [&] (int t) {
        tandel::ScopedAudioThreadMark audio;
        std::mt19937 rng (99u + (unsigned) t);
        std::uniform_real_distribution<float> peak (0.0f, 1.0f);
        for (int i = 0; i < 20000; ++i)
        {
            const float v = peak (rng);
            largest[(std::size_t) t] = std::max (largest[(std::size_t) t], v);
            TandelHub::raiseDuck (hub->kickDuck, v);
        }
    });
    publishing = false;
    reader.join();
    EXPECT_EQ (hub->duckValue (hub->kickDuck), *std::max_element (largest.begin(), largest.end()));
    EXPECT_EQ (hub->hubMutex.audioThreadLocks(), 0);
}

TEST_F (HubFixture, AudioThreadsWorkWhileTheMessageThreadPublishesAndRemoves)
{
    constexpr int kAudioThreads = 4;
    constexpr int kBlocks = 20000;
    std::vector<std::shared_ptr<TandelHub::Instance>> records;
    for (int i = 0; i < kAudioThreads; ++i)
        records.push_back (hub->add());

    std::atomic<int> audioRunning { kAudioThreads };
    std::thread messageThread ([&] {
        // Processors come and go, tick, and a view and the studio window read and write.
        int tick = 0;
        while (audioRunning.load() > 0)
        {
            auto visitor = hub->add();
            hub->publish (visitor, tick % 2 ? "kick" : "snare", -12.0, book);
            for (auto& record : records)
            {
                hub->publish (record, "bass", -15.0 + (tick % 3), book);
                record->balanceTrim = -0.5f * (float) (tick % 5);   // as the song-wide pass does
                record->stackTrim = 0.25f * (float) (tick % 3);
            }
            hub->mixDensity.store (0.1f * (float) (tick % 10), std::memory_order_relaxed);
            if (tick % 16 == 0)
                hub->publishSections ({ { 0.0, 30.0, tick % 32 == 0 } }, true);
            if (tick % 50 == 0)
                hub->resetSongMap();
            const auto door = hub->findOrCreateDoor ("Reverb", 1);
            hub->setDoorMember (door, visitor->id, 0.5f);
            for (const auto& r : hub->snapshot())
                (void) r->doorAmount.load();
            hub->remove (visitor->id);
            clock.advanceMs (7);
            ++tick;
        }
    });
    std::thread studio ([&] {
        // The studio engine rolls the channels at each block start and a probe publishes.
        tandel::ScopedAudioThreadMark audio;
        while (audioRunning.load() > 0)
        {
            hub->rollDucks();
            hub->publishRoomProbe (-2.0f);
            std::this_thread::yield();
        }
    });
    runTogether (kAudioThreads, [&] (int t) {
        auto& record = *records[(std::size_t) t];
        tandel::ScopedAudioThreadMark audio;
        double songTimeSec = 0.0;
        for (int block = 0; block < kBlocks; ++block)
        {
            songTimeSec += 512.0 / 48000.0;
            const float out = qvtest::hubAudioSideBlock (*hub, record, songTimeSec, (float) (block % 7) * 0.1f);
            EXPECT_FALSE (std::isnan (out));
        }
        audioRunning.fetch_sub (1);
    });
    messageThread.join();
    studio.join();
    EXPECT_EQ (hub->hubMutex.audioThreadLocks(), 0) << "an audio thread took hubMutex";
    // Unset (a reset came last) or a song time an audio thread reached: a whole number of
    // blocks within the run, never a torn or invented value.
    const double furthest = hub->furthestHeardSec.load();
    if (furthest != TandelHub::kFurthestUnset)
    {
        const double blocks = furthest / (512.0 / 48000.0);
        EXPECT_NEAR (blocks, std::round (blocks), 1e-6) << furthest;
        EXPECT_GE (blocks, 1.0 - 1e-6);
        EXPECT_LE (blocks, kBlocks + 1e-6);
    }
}

TEST_F (HubFixture, RaisesFromSeveralAudioThreadsAtOnceNeverGoBackAndLeaveTheFurthestOfAll)
{
    // Four threads raise interleaved positions at once while a view reads. A raise that read an
    // older value and wrote over a newer one moves the position back, which the view sees.
    constexpr int kThreads = 4;
    constexpr int kRaises = 200000;
    for (int round = 0; round < 3; ++round)
    {
        hub->resetSongMap();
        ASSERT_EQ (hub->furthestHeardSec.load(), TandelHub::kFurthestUnset);
        std::atomic<bool> raising { true };
        int backwards = 0;
        std::thread view ([&] {
            double seen = TandelHub::kFurthestUnset;
            while (raising.load())
            {
                const double now = hub->furthestHeardSec.load();
                backwards += now < seen ? 1 : 0;
                seen = now;
            }
        });
        runTogether (kThreads, [&] (int t) {
            tandel::ScopedAudioThreadMark audio;
            for (int i = 0; i < kRaises; ++i)
                hub->raiseFurthestHeard (0.001 * (double) (i * kThreads + t));
        });
        raising = false;
        view.join();
        EXPECT_EQ (backwards, 0) << "round " << round << ": the position went back";
        EXPECT_EQ (hub->furthestHeardSec.load(), 0.001 * (double) ((kRaises - 1) * kThreads + kThreads - 1)) << "round " << round;
    }
}

//==============================================================================
using Record = std::shared_ptr<TandelHub::Instance>;

struct LockingCall
{
    const char* label;
    std::function<void (TandelHub&, const Record&)> call;

    friend std::ostream& operator<< (std::ostream& os, const LockingCall& c) { return os << c.label; }
};

class HubMutexOnAudioThreadTest : public HubFixture, public ::testing::WithParamInterface<LockingCall> {};

TEST_P (HubMutexOnAudioThreadTest, CountsEveryLockTakenOnAThreadMarkedAsAudio)
{
#ifndef NDEBUG
    GTEST_SKIP() << "debug builds assert on such a lock instead of counting it";
#else
    const auto& c = GetParam();
    const auto record = hub->add();
    const auto locksBefore = hub->hubMutex.audioThreadLocks();
    c.call (*hub, record);
    EXPECT_EQ (hub->hubMutex.audioThreadLocks(), locksBefore) << c.label << ": unmarked thread";
    {
        tandel::ScopedAudioThreadMark audio;
        c.call (*hub, record);
        {
            tandel::ScopedAudioThreadMark nested;
        }
        EXPECT_TRUE (tandel::AudioThreadMark::isSet()) << "a nested mark restores the outer one";
    }
    EXPECT_FALSE (tandel::AudioThreadMark::isSet());
    EXPECT_EQ (hub->hubMutex.audioThreadLocks(), locksBefore + 1) << c.label;
#endif
}

INSTANTIATE_TEST_SUITE_P (Table, HubMutexOnAudioThreadTest, ::testing::Values (
    LockingCall { "add", [] (TandelHub& h, const Record&) { h.add(); } },
    LockingCall { "remove", [] (TandelHub& h, const Record& r) { h.remove (r->id); } },
    LockingCall { "publish", [] (TandelHub& h, const Record& r) { h.publish (r, "kick", -10.0, hubtest::smallBook()); } },
    LockingCall { "snapshot", [] (TandelHub& h, const Record&) { h.snapshot(); } },
    LockingCall { "balanceTrimFor", [] (TandelHub& h, const Record& r) { h.balanceTrimFor (r->id); } },
    LockingCall { "hasLeadVocal", [] (TandelHub& h, const Record&) { h.hasLeadVocal(); } },
    LockingCall { "togglesSnapshot", [] (TandelHub& h, const Record&) { h.togglesSnapshot(); } },
    LockingCall { "doorsSnapshot", [] (TandelHub& h, const Record&) { h.doorsSnapshot(); } },
    LockingCall { "setDoorMember", [] (TandelHub& h, const Record& r) { h.setDoorMember (1, r->id, 0.5f); } },
    LockingCall { "publishSections", [] (TandelHub& h, const Record&) { h.publishSections ({}, false); } },
    LockingCall { "whoIsNotDone", [] (TandelHub& h, const Record&) { h.whoIsNotDone (4); } },
    LockingCall { "a lock_guard by hand", [] (TandelHub& h, const Record&) { std::lock_guard<tandel::HubMutex> lock (h.hubMutex); } }));

TEST_F (HubFixture, AudioSideHubWorkNeitherAllocatesNorLocks)
{
    if (! qvtest::allocationCountingAvailable())
        GTEST_SKIP() << "allocation counting is left out under ThreadSanitizer";
    auto record = hub->add();
    hub->publishSections ({ { 0.0, 60.0, true } }, true);
    hub->publishRoomProbe (-1.0f);
    const long before = qvtest::threadAllocationCount();
    float sum = 0.0f;
    double songTimeSec = 0.0;
    {
        tandel::ScopedAudioThreadMark audio;
        for (int block = 0; block < 1000; ++block)
        {
            songTimeSec += 512.0 / 44100.0;
            sum += qvtest::hubAudioSideBlock (*hub, *record, songTimeSec, 0.2f);
            hub->rollDucks();
        }
    }
    EXPECT_EQ (qvtest::threadAllocationCount() - before, 0);
    EXPECT_EQ (hub->hubMutex.audioThreadLocks(), 0);
    EXPECT_TRUE (std::isfinite (sum));
    const long beforeSnapshot = qvtest::threadAllocationCount();
    hub->snapshot();
    EXPECT_GT (qvtest::threadAllocationCount() - beforeSnapshot, 0) << "the counter sees allocations at all";
}

//==============================================================================
TEST_F (HubFixture, InstancesLeaveOnHostThreadsWhileTheMessageThreadReadsTheRoster)
{
    // Four host threads each register and remove records; a listener that stays counts every
    // leaving and checks the record is still listed when told; the message thread meanwhile
    // reads the roster, and adds and destroys listeners of its own (a destroyed one must never
    // be called: removeLeaveListener waits for a call under way).
    struct Counting : TandelHub::LeaveListener
    {
        explicit Counting (TandelHub& h) : hub (h) {}
        void instanceLeaving (std::int32_t id) override
        {
            bool listed = false;
            for (const auto& record : hub.snapshot())
                listed = listed || record->id == id;
            unlisted += listed ? 0 : 1;
            const std::lock_guard<std::mutex> lock (idsLock);
            ids.push_back (id);
        }
        TandelHub& hub;
        std::atomic<int> unlisted { 0 };
        std::mutex idsLock;
        std::vector<std::int32_t> ids;
    };
    constexpr int kThreads = 4, kPerThread = 150;
    Counting staying (*hub);
    hub->addLeaveListener (&staying);
    std::atomic<int> hostsDone { 0 };
    std::vector<std::int32_t> added[kThreads];
    std::vector<std::thread> hosts;
    for (int t = 0; t < kThreads; ++t)
        hosts.emplace_back ([&, t] {
            for (int i = 0; i < kPerThread; ++i)
            {
                auto record = hub->add();
                added[t].push_back (record->id);
                hub->remove (record->id);
            }
            ++hostsDone;
        });
    std::size_t largest = 0;
    while (hostsDone.load() < kThreads)
    {
        auto passer = std::make_unique<Counting> (*hub);
        hub->addLeaveListener (passer.get());
        for (const auto& record : hub->snapshot())
            largest = std::max (largest, (std::size_t) record->id);
        hub->removeLeaveListener (passer.get());
        passer.reset();
    }
    for (auto& host : hosts)
        host.join();

    std::vector<std::int32_t> expected;
    for (const auto& ids : added)
        expected.insert (expected.end(), ids.begin(), ids.end());
    std::sort (expected.begin(), expected.end());
    std::sort (staying.ids.begin(), staying.ids.end());
    EXPECT_EQ (staying.ids, expected) << "every record told once";
    EXPECT_EQ (staying.unlisted.load(), 0);
    EXPECT_TRUE (hub->snapshot().empty());
    EXPECT_LE (largest, expected.size());
    hub->removeLeaveListener (&staying);
}

} // namespace
