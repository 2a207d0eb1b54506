// Out-of-process rack: one stereo 512-frame block at a time through a chair of the rack host
// program (x42's stereo balance at -12 dB as the light guest), measured from the main
// program's side, from a SCHED_FIFO thread as an audio driver's callback would run.
//
//   BM_RackRoundTripBackToBack/<blocks>/<gap µs>
//                                blocks in a row, each <gap> after the previous one came back:
//                                median, p99, p99.9, max round trip (µs) and time-outs
//                                (budget 2000 µs). With a 100 µs gap the caller sleeps a little
//                                every block, as an audio thread does; with none it runs flat
//                                out like a bounce (10^5 of those nears the kernel's real-time
//                                throttling, 950 ms of every second).
//   BM_RackRoundTripOneCore      10^4 blocks back to back with caller and rack host pinned to
//                                one core (the caller's real-time priority above the host's).
//   BM_RackRoundTripAudioPace    blocks at the audio device's pace (512 frames at 48 kHz):
//                                the rack host sleeps between blocks and is woken by each one.
//   BM_RackFirstBlockAfterSilence  one block after each 100 ms pause.
//   BM_RackHostCpu               CPU of the rack host process per loaded chair at audio pace,
//                                beside the guest's own work measured in process (same blocks).
//   BM_RackFarmStop              time for releasing the last chair: stop word, child gone and
//                                reaped, farm page removed.
//   BM_RackRoundTripVsFloor      10^4 blocks back to back through the exact pass-through test
//                                guest, beside a bare shared-memory + futex ping-pong between
//                                two processes written here (same payload copies, same spin-
//                                then-sleep waits): the floor of this machine; ratio reported.
//   BM_RackSixteenChairsAudioPace  16 chairs, one block each per device period: main-side cost
//                                per chair per block and rack host CPU per chair per block.
//   BM_RackRecovery              after a guest crashes in its block: time until an innocent
//                                chair renders again (the host replaced, its guest reloaded);
//                                after a guest hangs in its processing: time until its chair
//                                reports failed (innocents never stop); after a guest hangs
//                                while loading: time until the innocent renders again.

#include "support/PeerHarness.h"

#include "rack/RackFarmHost.h"
#include "rack/RackHostLink.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <climits>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace
{

namespace ipc = tandel::rackipc;
using Clock = std::chrono::steady_clock;

constexpr const char* kGuestUri = "http://gareus.org/oss/lv2/balance";   ///< x42 stereo balance: a light guest
constexpr const char* kGuestGain = "Trim/Gain [dB]";
constexpr double kSampleRate = 48000.0;
constexpr int kBlock = 512;
constexpr int kBudgetUs = 2000;                                   ///< what the rack slot gives each block
constexpr double kBlockPeriodUs = kBlock * 1.0e6 / kSampleRate;   ///< 10667 µs

/** A started link with the guest loaded and its gain set to -12 dB (so it does real work). */
bool startGuest (tandel::RackHostLink& link, std::string& why)
{
    tandel::RackFarmHost::setHelperPath (QUORVEN_RACKHOST_PATH);
#ifdef QUORVEN_TEST_LV2_PATH
    ::setenv ("QUORVEN_RACK_LV2_PATH", QUORVEN_TEST_LV2_PATH, 1);
#endif
    juce::String error;
    if (! link.start (kSampleRate, kBlock, 2, error))
    {
        why = error.toStdString();
        return false;
    }
    link.requestLoad ("LV2", kGuestUri);
    const auto deadline = Clock::now() + std::chrono::seconds (10);
    while (! link.running() && link.pageState() != ipc::stateFailed && Clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    if (! link.running())
    {
        why = "the guest did not load: " + ipc::getText (link.sharedPage()->error);
        return false;
    }

    auto& page = *link.sharedPage();
    for (int i = 0; i < page.paramCount; ++i)
        if (ipc::getText (page.params[i].name) == kGuestGain)
        {
            page.paramIndex = i;
            ipc::putText (page.requestText, "-12");
            link.postCommand (ipc::commandSetParamText);
        }
    const auto seq = ipc::loadAcquire (page.commandSeq);
    while (ipc::loadAcquire (page.commandAck) != seq && Clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    return true;
}

/** As startGuest, then a few hundred blocks to settle the guest and touch every page; skips
    the benchmark with the reason when the guest cannot run. */
bool startWarmGuest (benchmark::State& state, tandel::RackHostLink& link, const juce::AudioBuffer<float>& program);

/** Runs `body` on a new thread at SCHED_FIFO priority 70 (what an audio driver gives its
    callback thread); `realtime` tells whether the system granted it. */
void onRealtimeThread (const std::function<void()>& body, bool& realtime)
{
    std::thread worker ([&]
    {
        sched_param param {};
        param.sched_priority = 70;
        realtime = ::pthread_setschedparam (::pthread_self(), SCHED_FIFO, &param) == 0;
        body();
    });
    worker.join();
}

struct Latencies
{
    std::vector<double> us;
    int timeouts = 0;
};

/** Sends `blocks` blocks, each `gapUs` after the previous one ended (0: back to back). */
Latencies roundTrips (tandel::RackHostLink& link, const juce::AudioBuffer<float>& program, int blocks, double gapUs)
{
    Latencies result;
    result.us.reserve ((size_t) blocks);
    juce::AudioBuffer<float> block (2, kBlock);
    const int programBlocks = program.getNumSamples() / kBlock;
    auto next = Clock::now();
    for (int b = 0; b < blocks; ++b)
    {
        if (gapUs > 0)
        {
            next += std::chrono::microseconds ((long) gapUs);
            std::this_thread::sleep_until (next);
        }
        const int offset = (b % programBlocks) * kBlock;
        for (int ch = 0; ch < 2; ++ch)
            block.copyFrom (ch, 0, program, ch, offset, kBlock);

        const auto t0 = Clock::now();
        const bool ok = link.process (block, kBudgetUs);
        result.us.push_back (std::chrono::duration<double, std::micro> (Clock::now() - t0).count());
        if (! ok)
            ++result.timeouts;
    }
    return result;
}

double percentile (std::vector<double> values, double share)
{
    if (values.empty())
        return 0.0;
    std::sort (values.begin(), values.end());
    const auto index = (size_t) std::min ((double) values.size() - 1.0, std::ceil (share * (double) values.size()) - 1.0);
    return values[index];
}

bool startWarmGuest (benchmark::State& state, tandel::RackHostLink& link, const juce::AudioBuffer<float>& program)
{
    std::string why;
    if (! startGuest (link, why))
    {
        state.SkipWithError (why.c_str());
        return false;
    }
    roundTrips (link, program, 200, 0);
    return true;
}

void reportLatencies (benchmark::State& state, const Latencies& l, bool realtime)
{
    state.counters["blocks"] = (double) l.us.size();
    state.counters["median_us"] = percentile (l.us, 0.5);
    state.counters["p99_us"] = percentile (l.us, 0.99);
    state.counters["p99.9_us"] = percentile (l.us, 0.999);
    state.counters["max_us"] = percentile (l.us, 1.0);
    state.counters["timeouts"] = l.timeouts;
    state.counters["realtime_thread"] = realtime ? 1 : 0;
}

void roundTripBench (benchmark::State& state, int blocks, double gapUs)
{
    const auto program = qvbench::makeProgramBuffer (kSampleRate, 2.0);
    tandel::RackHostLink link;
    if (! startWarmGuest (state, link, program))
        return;

    for (auto _ : state)
    {
        Latencies measured;
        bool realtime = false;
        onRealtimeThread ([&] { measured = roundTrips (link, program, blocks, gapUs); }, realtime);
        reportLatencies (state, measured, realtime);
    }
}

void BM_RackRoundTripBackToBack (benchmark::State& state)
{
    roundTripBench (state, state.range (0), state.range (1));
}
BENCHMARK (BM_RackRoundTripBackToBack)->Args ({ 100000, 100 })->Args ({ 10000, 0 })->Args ({ 100000, 0 })->Iterations (1)->Unit (benchmark::kMillisecond);

void BM_RackRoundTripOneCore (benchmark::State& state)
{
    // The caller, the rack host it starts and the host's render thread all on one core.
    cpu_set_t all, one;
    ::sched_getaffinity (0, sizeof (all), &all);
    CPU_ZERO (&one);
    CPU_SET (::sched_getcpu(), &one);
    ::sched_setaffinity (0, sizeof (one), &one);
    roundTripBench (state, 10000, 0.0);
    ::sched_setaffinity (0, sizeof (all), &all);
}
BENCHMARK (BM_RackRoundTripOneCore)->Iterations (1)->Unit (benchmark::kMillisecond);

void BM_RackRoundTripAudioPace (benchmark::State& state)
{
    roundTripBench (state, 500, kBlockPeriodUs);
}
BENCHMARK (BM_RackRoundTripAudioPace)->Iterations (1)->Unit (benchmark::kMillisecond);

void BM_RackFirstBlockAfterSilence (benchmark::State& state)
{
    roundTripBench (state, 40, 100000.0);
}
BENCHMARK (BM_RackFirstBlockAfterSilence)->Iterations (1)->Unit (benchmark::kMillisecond);

//==============================================================================
/** CPU time of every thread of process `pid` so far, nanoseconds (scheduler accounting). */
double processCpuNs (pid_t pid)
{
    double total = 0.0;
    const std::string tasks = "/proc/" + std::to_string (pid) + "/task";
    if (DIR* dir = ::opendir (tasks.c_str()))
    {
        while (const dirent* e = ::readdir (dir))
        {
            if (e->d_name[0] == '.')
                continue;
            std::ifstream stat (tasks + "/" + e->d_name + "/schedstat");
            double onCpu = 0.0;
            if (stat >> onCpu)
                total += onCpu;
        }
        ::closedir (dir);
    }
    return total;
}

double threadCpuNs()
{
    timespec t {};
    ::clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec * 1e9 + (double) t.tv_nsec;
}

/** The guest's own work: the same blocks through the same plug-in in this process. */
double guestOwnCpuNs (const juce::AudioBuffer<float>& program, int blocks)
{
    qvbench::Lv2Peer peer;
    if (! peer.load (kGuestUri, kSampleRate, kBlock))
        return -1.0;
    peer.setParameterText (kGuestGain, "-12");
    juce::AudioBuffer<float> block (2, kBlock);
    const int programBlocks = program.getNumSamples() / kBlock;
    for (int b = 0; b < 200; ++b)
        peer.process (block);

    const double t0 = threadCpuNs();
    for (int b = 0; b < blocks; ++b)
    {
        const int offset = (b % programBlocks) * kBlock;
        for (int ch = 0; ch < 2; ++ch)
            block.copyFrom (ch, 0, program, ch, offset, kBlock);
        peer.process (block);
    }
    return threadCpuNs() - t0;
}

void BM_RackHostCpu (benchmark::State& state)
{
    const auto program = qvbench::makeProgramBuffer (kSampleRate, 2.0);
    tandel::RackHostLink link;
    if (! startWarmGuest (state, link, program))
        return;
    const pid_t host = tandel::RackFarmHost::get().childPid();

    constexpr int blocks = 470;   // 5 s of audio at the device's pace
    for (auto _ : state)
    {
        // A loaded chair with no blocks at all.
        const double idle0 = processCpuNs (host);
        const auto idleStart = Clock::now();
        std::this_thread::sleep_for (std::chrono::seconds (2));
        const double idleWallNs = std::chrono::duration<double, std::nano> (Clock::now() - idleStart).count();
        const double idleCpu = processCpuNs (host) - idle0;

        const double cpu0 = processCpuNs (host);
        const auto start = Clock::now();
        bool realtime = false;
        Latencies measured;
        onRealtimeThread ([&] { measured = roundTrips (link, program, blocks, kBlockPeriodUs); }, realtime);
        const double wallNs = std::chrono::duration<double, std::nano> (Clock::now() - start).count();
        const double hostCpu = processCpuNs (host) - cpu0;
        const double guestCpu = guestOwnCpuNs (program, blocks);

        state.counters["host_cpu_pct"] = 100.0 * hostCpu / wallNs;
        state.counters["guest_own_pct"] = 100.0 * guestCpu / wallNs;
        state.counters["host_beyond_guest_pct"] = 100.0 * (hostCpu - guestCpu) / wallNs;
        state.counters["idle_loaded_chair_pct"] = 100.0 * idleCpu / idleWallNs;
        state.counters["timeouts"] = measured.timeouts;
        state.counters["target_pct"] = 5.0;
    }
}
BENCHMARK (BM_RackHostCpu)->Iterations (1)->Unit (benchmark::kMillisecond);

//==============================================================================
void BM_RackFarmStop (benchmark::State& state)
{
    std::vector<double> stopMs;
    for (auto _ : state)
    {
        for (int run = 0; run < 10; ++run)
        {
            tandel::RackHostLink link;
            std::string why;
            if (! startGuest (link, why))
            {
                state.SkipWithError (why.c_str());
                return;
            }
            const auto t0 = Clock::now();
            link.stop();   // the last chair: stops the child, reaps it, removes the farm page
            stopMs.push_back (std::chrono::duration<double, std::milli> (Clock::now() - t0).count());
            if (tandel::RackFarmHost::get().childPid() != 0)
                state.SkipWithError ("the farm did not stop");
        }
    }
    state.counters["median_ms"] = percentile (stopMs, 0.5);
    state.counters["max_ms"] = percentile (stopMs, 1.0);
    state.counters["target_ms"] = 20.0;
}
BENCHMARK (BM_RackFarmStop)->Iterations (1)->Unit (benchmark::kMillisecond);

//==============================================================================
#ifdef QUORVEN_TEST_LV2_PATH
constexpr const char* kPassUri = "urn:quorven:test:pass";

/** Starts a link on one of the test guests and waits until it runs (or fails). */
bool startTestGuest (tandel::RackHostLink& link, const char* uri, int waitMs = 15000)
{
    tandel::RackFarmHost::setHelperPath (QUORVEN_RACKHOST_PATH);
    ::setenv ("QUORVEN_RACK_LV2_PATH", QUORVEN_TEST_LV2_PATH, 1);
    juce::String error;
    if (! link.start (kSampleRate, kBlock, 2, error))
        return false;
    link.requestLoad ("LV2", uri);
    const auto deadline = Clock::now() + std::chrono::milliseconds (waitMs);
    while (! link.running() && link.pageState() != ipc::stateFailed && Clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    return link.running();
}

/** The floor: a page shared with a forked process, a request and a done word, futexes. Both
    sides copy the block in and out as the rack does and wait as the rack does (spin with
    yields for 50 µs, then sleep on the word). */
struct PingPage
{
    std::uint32_t request;
    std::uint32_t done;
    float audio[2][kBlock];
};

void futexWait (const std::uint32_t* word, std::uint32_t expected, long timeoutUs)
{
    timespec t { timeoutUs / 1000000, (timeoutUs % 1000000) * 1000 };
    ::syscall (SYS_futex, word, FUTEX_WAIT, expected, &t, nullptr, 0);
}

void futexWake (const std::uint32_t* word)
{
    ::syscall (SYS_futex, word, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

bool waitChange (const std::uint32_t& word, std::uint32_t from, long budgetUs)
{
    const auto start = Clock::now();
    for (;;)
    {
        const auto v = __atomic_load_n (&word, __ATOMIC_ACQUIRE);
        if (v != from)
            return true;
        const auto us = std::chrono::duration_cast<std::chrono::microseconds> (Clock::now() - start).count();
        if (us >= budgetUs)
            return false;
        if (us < 50)
            ::sched_yield();
        else
            futexWait (&word, from, std::max (1L, budgetUs - (long) us));
    }
}

Latencies floorRoundTrips (const juce::AudioBuffer<float>& program, int blocks)
{
    Latencies result;
    void* mem = ::mmap (nullptr, sizeof (PingPage), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (mem == MAP_FAILED)
        return result;
    auto& page = *new (mem) PingPage {};
    const pid_t child = ::fork();
    if (child == 0)
    {
        sched_param param {};
        param.sched_priority = 60;
        ::pthread_setschedparam (::pthread_self(), SCHED_FIFO, &param);
        static float scratch[2][kBlock];
        std::uint32_t last = 0;
        for (;;)
        {
            if (! waitChange (page.request, last, 20000))
                continue;
            last = __atomic_load_n (&page.request, __ATOMIC_ACQUIRE);
            if (last == 0xffffffffu)
                ::_exit (0);
            std::memcpy (scratch, page.audio, sizeof (scratch));
            std::memcpy (page.audio, scratch, sizeof (scratch));
            __atomic_store_n (&page.done, last, __ATOMIC_RELEASE);
            futexWake (&page.done);
        }
    }

    juce::AudioBuffer<float> block (2, kBlock);
    const int programBlocks = program.getNumSamples() / kBlock;
    for (int b = 0; b < blocks + 200; ++b)
    {
        const int offset = (b % programBlocks) * kBlock;
        for (int ch = 0; ch < 2; ++ch)
            block.copyFrom (ch, 0, program, ch, offset, kBlock);
        const auto t0 = Clock::now();
        for (int ch = 0; ch < 2; ++ch)
            std::memcpy (page.audio[ch], block.getReadPointer (ch), sizeof (float) * kBlock);
        const std::uint32_t next = page.request + 1;
        __atomic_store_n (&page.request, next, __ATOMIC_RELEASE);
        futexWake (&page.request);
        const bool ok = waitChange (page.done, next - 1, kBudgetUs);
        for (int ch = 0; ch < 2; ++ch)
            std::memcpy (block.getWritePointer (ch), page.audio[ch], sizeof (float) * kBlock);
        if (b >= 200)   // the first ones warm both sides up
        {
            result.us.push_back (std::chrono::duration<double, std::micro> (Clock::now() - t0).count());
            result.timeouts += ok ? 0 : 1;
        }
    }
    __atomic_store_n (&page.request, 0xffffffffu, __ATOMIC_RELEASE);
    futexWake (&page.request);
    ::waitpid (child, nullptr, 0);
    ::munmap (mem, sizeof (PingPage));
    return result;
}

void BM_RackRoundTripVsFloor (benchmark::State& state)
{
    const auto program = qvbench::makeProgramBuffer (kSampleRate, 2.0);
    tandel::RackHostLink link;
    if (! startTestGuest (link, kPassUri))
    {
        state.SkipWithError ("the pass-through test guest did not load");
        return;
    }
    roundTrips (link, program, 200, 0);

    for (auto _ : state)
    {
        Latencies rack, floor;
        bool realtime = false;
        onRealtimeThread ([&] { floor = floorRoundTrips (program, 10000); }, realtime);
        onRealtimeThread ([&] { rack = roundTrips (link, program, 10000, 0); }, realtime);
        state.counters["rack_median_us"] = percentile (rack.us, 0.5);
        state.counters["rack_p99_us"] = percentile (rack.us, 0.99);
        state.counters["floor_median_us"] = percentile (floor.us, 0.5);
        state.counters["floor_p99_us"] = percentile (floor.us, 0.99);
        state.counters["ratio_median"] = percentile (rack.us, 0.5) / std::max (1e-9, percentile (floor.us, 0.5));
        state.counters["target_ratio"] = 2.0;
        state.counters["rack_timeouts"] = rack.timeouts;
        state.counters["realtime_thread"] = realtime ? 1 : 0;
    }
}
BENCHMARK (BM_RackRoundTripVsFloor)->Iterations (1)->Unit (benchmark::kMillisecond);

void BM_RackSixteenChairsAudioPace (benchmark::State& state)
{
    const auto program = qvbench::makeProgramBuffer (kSampleRate, 2.0);
    std::vector<std::unique_ptr<tandel::RackHostLink>> links;
    for (int i = 0; i < 16; ++i)
    {
        links.push_back (std::make_unique<tandel::RackHostLink>());
        if (! startTestGuest (*links.back(), kPassUri))
        {
            state.SkipWithError ("a pass-through test guest did not load");
            return;
        }
    }
    const pid_t host = tandel::RackFarmHost::get().childPid();
    constexpr int periods = 300;   // 3.2 s of audio

    for (auto _ : state)
    {
        std::vector<double> perChairUs;
        int timeouts = 0;
        bool realtime = false;
        const double cpu0 = processCpuNs (host);
        onRealtimeThread ([&]
        {
            juce::AudioBuffer<float> block (2, kBlock);
            auto next = Clock::now();
            for (int p = 0; p < periods; ++p)
            {
                next += std::chrono::microseconds ((long) kBlockPeriodUs);
                std::this_thread::sleep_until (next);
                for (auto& link : links)
                {
                    const int offset = (p % (program.getNumSamples() / kBlock)) * kBlock;
                    for (int ch = 0; ch < 2; ++ch)
                        block.copyFrom (ch, 0, program, ch, offset, kBlock);
                    const auto t0 = Clock::now();
                    timeouts += link->process (block, kBudgetUs) ? 0 : 1;
                    perChairUs.push_back (std::chrono::duration<double, std::micro> (Clock::now() - t0).count());
                }
            }
        }, realtime);
        const double hostCpuNs = processCpuNs (host) - cpu0;
        state.counters["main_per_chair_block_median_us"] = percentile (perChairUs, 0.5);
        state.counters["main_per_chair_block_p99_us"] = percentile (perChairUs, 0.99);
        state.counters["host_cpu_per_chair_block_us"] = hostCpuNs / 1000.0 / (16.0 * periods);
        state.counters["timeouts"] = timeouts;
        state.counters["realtime_thread"] = realtime ? 1 : 0;
    }
}
BENCHMARK (BM_RackSixteenChairsAudioPace)->Iterations (1)->Unit (benchmark::kMillisecond);

/** Streams an innocent pass-through chair and a faulty one every 2 ms; milliseconds from the
    fault's start until `done` holds, or -1 after 30 s. "Renders again" means a block came
    back after the rack host was replaced (a single late block on a busy machine is not a
    recovery). */
double msUntil (tandel::RackHostLink& innocent, tandel::RackHostLink& faulty, const std::function<bool (bool innocentOk)>& done)
{
    juce::AudioBuffer<float> block (2, kBlock);
    const auto start = Clock::now();
    while (Clock::now() - start < std::chrono::seconds (30))
    {
        block.clear();
        const bool ok = innocent.process (block, kBudgetUs);
        faulty.process (block, kBudgetUs);
        if (done (ok))
            return std::chrono::duration<double, std::milli> (Clock::now() - start).count();
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    return -1.0;
}

void BM_RackRecovery (benchmark::State& state)
{
    for (auto _ : state)
    {
        // A crash in the first block: until the innocent renders again in a new host.
        {
            tandel::RackHostLink innocent, faulty;
            if (! startTestGuest (innocent, kPassUri) || ! startTestGuest (faulty, "urn:quorven:test:crash1"))
            {
                state.SkipWithError ("the test guests did not load");
                return;
            }
            state.counters["after_crash_ms"] = msUntil (innocent, faulty, [&] (bool ok)
            {
                return ok && innocent.replacements() > 0;
            });
        }
        // A hang in the guest's processing: until its chair reports failed; the innocent is
        // never held up, so its time without blocks is also reported.
        {
            tandel::RackHostLink innocent, faulty;
            if (! startTestGuest (innocent, kPassUri) || ! startTestGuest (faulty, "urn:quorven:test:hang"))
            {
                state.SkipWithError ("the test guests did not load");
                return;
            }
            int innocentMissed = 0;
            state.counters["after_hang_in_processing_ms"] = msUntil (innocent, faulty, [&] (bool ok)
            {
                innocentMissed += ok ? 0 : 1;
                return faulty.failureReason().isNotEmpty();
            });
            state.counters["hang_in_processing_innocent_blocks_missed"] = innocentMissed;
        }
        // A hang while loading (the farm thread held): until the innocent renders again. The
        // load allowance as it was before it became settable (3 s), for comparison.
        {
            ::setenv ("QUORVEN_RACK_LOAD_SECONDS", "3", 1);
            tandel::RackHostLink innocent, faulty;
            juce::String error;
            if (! startTestGuest (innocent, kPassUri) || ! faulty.start (kSampleRate, kBlock, 2, error))
            {
                ::unsetenv ("QUORVEN_RACK_LOAD_SECONDS");
                state.SkipWithError ("the test guests did not load");
                return;
            }
            faulty.requestLoad ("LV2", "urn:quorven:test:hanginit");
            state.counters["after_hang_in_loading_ms"] = msUntil (innocent, faulty, [&] (bool ok)
            {
                return ok && innocent.replacements() > 0;
            });
            ::unsetenv ("QUORVEN_RACK_LOAD_SECONDS");
        }
        // Killed from outside (SIGKILL): until the innocent renders again in a new host.
        {
            tandel::RackHostLink innocent, other;
            if (! startTestGuest (innocent, kPassUri) || ! startTestGuest (other, kPassUri))
            {
                state.SkipWithError ("the test guests did not load");
                return;
            }
            ::kill (tandel::RackFarmHost::get().childPid(), SIGKILL);
            state.counters["after_outside_kill_ms"] = msUntil (innocent, other, [&] (bool ok)
            {
                return ok && innocent.replacements() > 0;
            });
        }
        // A guest that stops its own process, loaded after the innocent has run its good time:
        // until the guest is failed and the innocent renders again.
        {
            tandel::RackHostLink innocent, faulty;
            if (! startTestGuest (innocent, kPassUri))
            {
                state.SkipWithError ("the test guests did not load");
                return;
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (tandel::RackFarmHost::kGoodMs + 500));
            if (! startTestGuest (faulty, "urn:quorven:test:selfstop"))
            {
                state.SkipWithError ("the test guests did not load");
                return;
            }
            int innocentMissed = 0;
            state.counters["after_stopping_itself_ms"] = msUntil (innocent, faulty, [&] (bool ok)
            {
                innocentMissed += ok ? 0 : 1;
                return ok && faulty.failureReason().isNotEmpty();
            });
            state.counters["stopping_itself_innocent_blocks_missed"] = innocentMissed;
        }
        // A guest that forks in its processing: until its chair is failed.
        {
            tandel::RackHostLink innocent, faulty;
            if (! startTestGuest (innocent, kPassUri) || ! startTestGuest (faulty, "urn:quorven:test:forkrun"))
            {
                state.SkipWithError ("the test guests did not load");
                return;
            }
            state.counters["after_fork_in_processing_ms"] = msUntil (innocent, faulty, [&] (bool)
            {
                return faulty.failureReason().isNotEmpty();
            });
        }
        // A guest that closes every descriptor while it loads: until the innocent renders again.
        {
            tandel::RackHostLink innocent, faulty;
            juce::String error;
            if (! startTestGuest (innocent, kPassUri) || ! faulty.start (kSampleRate, kBlock, 2, error))
            {
                state.SkipWithError ("the test guests did not load");
                return;
            }
            faulty.requestLoad ("LV2", "urn:quorven:test:closefds");
            state.counters["after_closing_descriptors_ms"] = msUntil (innocent, faulty, [&] (bool ok)
            {
                return ok && faulty.failureReason().isNotEmpty() && innocent.replacements() > 0;
            });
        }
        // A guest hanging in its cleanup, released while an innocent streams: the innocent's
        // missed blocks and how long a set to it waits.
        {
            tandel::RackHostLink innocent, faulty;
            if (! startTestGuest (innocent, kPassUri) || ! startTestGuest (faulty, "urn:quorven:test:hangcleanup"))
            {
                state.SkipWithError ("the test guests did not load");
                return;
            }
            juce::AudioBuffer<float> block (2, kBlock);
            for (int i = 0; i < 20; ++i)
            {
                block.clear();
                faulty.process (block, 100000);
            }
            faulty.stop();
            auto& page = *innocent.sharedPage();
            const auto t0 = Clock::now();
            page.paramIndex = 0;
            page.paramValue = 0.5f;
            innocent.postCommand (ipc::commandSetParam);
            const auto seq = ipc::loadAcquire (page.commandSeq);
            int innocentMissed = 0;
            double ackMs = -1.0;
            while (Clock::now() - t0 < std::chrono::seconds (10) && ackMs < 0.0)
            {
                block.clear();
                innocentMissed += innocent.process (block, kBudgetUs) ? 0 : 1;
                if (ipc::loadAcquire (page.commandAck) == seq)
                    ackMs = std::chrono::duration<double, std::milli> (Clock::now() - t0).count();
                std::this_thread::sleep_for (std::chrono::milliseconds (2));
            }
            state.counters["release_hanging_cleanup_set_answered_ms"] = ackMs;
            state.counters["release_hanging_cleanup_innocent_blocks_missed"] = innocentMissed;
        }
    }
}
BENCHMARK (BM_RackRecovery)->Iterations (1)->Unit (benchmark::kMillisecond);
#endif

} // namespace
