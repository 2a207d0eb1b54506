#include "RackTestKit.h"

#include "rack/LinkWaitTrace.h"
#include "rack/RackFarmHost.h"
#include "rack/RackHostLink.h"
#include "support/Subprocess.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

// Out-of-process hosting exists so that a guest that crashes or hangs costs only its own slot.
// These tests load guests built to do exactly that (tests/rack/guests) next to innocent ones
// and check what must still hold.

namespace ipc = tandel::rackipc;
using tandel::RackFarmHost;
using tandel::RackHostLink;

namespace
{

using Clock = std::chrono::steady_clock;

constexpr int kBudgetUs = 2000;          ///< what the rack slot gives each block
constexpr int kBlock = 256;
constexpr int kNewChairMs = 15000;       ///< a chair started after a fault loads and renders within this
constexpr int kCommandAckMs = 1500;      ///< a command to any chair is acknowledged within this after a fault
/** A new chair's first block: whether it renders, not how fast (a bound on a hang only). At 100 ms
    a rack host just started on a machine at load 35-45 missed it now and then. */
constexpr int kFirstBlockBoundUs = 5000000;

long elapsedUs (Clock::time_point since)
{
    return (long) std::chrono::duration_cast<std::chrono::microseconds> (Clock::now() - since).count();
}

bool startAndLoad (RackHostLink& link, const char* uri, juce::String& why)
{
    if (! link.start (48000.0, kBlock, 2, why))
        return false;
    link.requestLoad ("LV2", uri);
    if (racktest::waitUntil ([&] { return link.running() || link.pageState() == ipc::stateFailed; }, kNewChairMs) && link.running())
        return true;
    why = link.failureReason().isNotEmpty() ? link.failureReason() : juce::String ("never loaded");
    return false;
}

/** Sets a parameter of the guest by its normalised value and waits for the acknowledgement. */
bool setParam (RackHostLink& link, const char* name, float normalised, int timeoutMs)
{
    return racktest::setParamAndWait (*link.sharedPage(), name, normalised, timeoutMs);
}

bool commandAcknowledged (RackHostLink& link, ipc::Command command, int timeoutMs)
{
    auto& page = *link.sharedPage();
    link.postCommand (command);
    const auto seq = ipc::loadAcquire (page.commandSeq);
    return racktest::waitUntil ([&] { return ipc::loadAcquire (page.commandAck) == seq; }, timeoutMs);
}

/** One pass-through chair's blocks: a ramp that differs from block to block, so an output
    that is neither this input times the chair's gain nor this input untouched shows. */
struct InnocentCounts
{
    long rendered = 0;
    long dry = 0;
    long mixed = 0;
    long renderedSinceFault = 0;
};

void fillRamp (juce::AudioBuffer<float>& block, long k, float sign)
{
    for (int i = 0; i < block.getNumSamples(); ++i)
    {
        const float v = sign * 0.8f * ((float) ((k + i) % 4093) / 4093.0f - 0.5f);
        block.setSample (0, i, v);
        block.setSample (1, i, -v);
    }
}

/** Checks a block that went through a chair of linear gain `gain`: within `tolerance` of the
    input times the gain (0: exact) when it ran, untouched when it did not. */
void classify (const juce::AudioBuffer<float>& block, long k, float sign, float gain, bool ok, InnocentCounts& counts,
               float tolerance = 0.0f)
{
    juce::AudioBuffer<float> input (2, block.getNumSamples());
    fillRamp (input, k, sign);
    bool near = true, untouched = true;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < block.getNumSamples(); ++i)
        {
            near = near && std::abs (block.getSample (ch, i) - input.getSample (ch, i) * gain) <= tolerance;
            untouched = untouched && block.getSample (ch, i) == input.getSample (ch, i);
        }
    if (ok && near)
        ++counts.rendered;
    else if (! ok && untouched)
        ++counts.dry;
    else
        ++counts.mixed;
}

//==============================================================================
enum class Trigger
{
    none,
    setHang,      ///< a set of the guest's "Hang" control at round 30
    killTwice,    ///< the rack host killed from outside (SIGKILL, as the out-of-memory killer does) at round 30 and 1.2 s later
    release       ///< the faulty chair released at round 30 (its guest's cleanup runs then)
};

struct FaultCase
{
    const char* label;
    const char* uri;
    Trigger trigger;
    bool loads;              ///< the guest loads before it misbehaves
    bool replacesHost;       ///< the fault brings the rack host down (or stalls its farm thread)
    const char* reason;      ///< how the failed chair's reason begins; null: no chair may fail
    bool provenInnocents = false;   ///< the innocents ran long enough to count as good before the guest came
    const char* loadSeconds = nullptr;   ///< the rack host's load allowance for the row (default: its own)
    bool hostFrozen = false;        ///< the fault stops the whole rack host: commands wait for its replacement
};

/** x42 balance at -12 dB: within this of the input times the exact gain. */
constexpr float kBalanceTolerance = 1e-4f;
const float kMinus12Db = std::pow (10.0f, -12.0f / 20.0f);

class RackFault : public ::testing::TestWithParam<FaultCase>
{
protected:
    void SetUp() override
    {
        racktest::useBuiltHost();
        ASSERT_EQ (RackFarmHost::get().claimedCount(), 0) << "an earlier test left a chair claimed";
        // Every rack host of the row keeps its temporary files here, so the row can tell that
        // none is left behind.
        if (const char* was = std::getenv ("TMPDIR"))
            previousTmp = was, hadTmp = true;
        tmp = qvtest::makeTempDir ("quorven-fault-tmp");
        ::setenv ("TMPDIR", tmp.c_str(), 1);
        if (GetParam().loadSeconds != nullptr)
            ::setenv ("QUORVEN_RACK_LOAD_SECONDS", GetParam().loadSeconds, 1);
        // Orphans of a rack host (copies and helpers its guests forked) become our children,
        // so the row can tell that none is left.
        ::prctl (PR_SET_CHILD_SUBREAPER, 1);
    }

    void TearDown() override
    {
        ::prctl (PR_SET_CHILD_SUBREAPER, 0);
        ::unsetenv ("QUORVEN_RACK_LOAD_SECONDS");
        if (hadTmp)
            ::setenv ("TMPDIR", previousTmp.c_str(), 1);
        else
            ::unsetenv ("TMPDIR");
        qvtest::removeTree (tmp);
    }

    std::string tmp, previousTmp;
    bool hadTmp = false;
};

TEST_P (RackFault, OnlyTheFaultyChairIsLost)
{
    const auto& c = GetParam();
    SCOPED_TRACE (c.label);

    // Two innocent chairs: A the exact gain guest at x0.5 (so its saved state shows), B x42
    // balance at -12 dB.
    RackHostLink a, b, faulty;
    juce::String why;
    ASSERT_TRUE (startAndLoad (a, racktest::kPassUri, why)) << why;
    ASSERT_TRUE (startAndLoad (b, racktest::kBalanceUri, why)) << why;
    ASSERT_TRUE (setParam (a, "Gain", 0.25f, 5000));   // 0..2 linear: 0.5
    ASSERT_TRUE (setParam (b, "Trim/Gain [dB]", 0.2f, 5000));   // -20..20 dB: -12
    const pid_t firstHost = RackFarmHost::get().childPid();
    std::vector<pid_t> hosts { firstHost };
    {
        // A guest takes a new value in its next block (x42 balance glides to it); the rack
        // host keeps the state within a pass after that. Blocks, as a session would have
        // played long before a fault.
        juce::AudioBuffer<float> warm (2, kBlock);
        for (int i = 0; i < 60; ++i)
        {
            fillRamp (warm, 0, 1.0f);
            a.process (warm, 100000);
            fillRamp (warm, 0, 1.0f);
            b.process (warm, 100000);
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (30));
    }
    if (c.provenInnocents)
        std::this_thread::sleep_for (std::chrono::milliseconds (RackFarmHost::kGoodMs + 500));

    ASSERT_TRUE (faulty.start (48000.0, kBlock, 2, why)) << why;
    faulty.requestLoad ("LV2", c.uri);
    if (c.loads)
    {
        ASSERT_TRUE (racktest::waitUntil ([&] { return faulty.running(); }, kNewChairMs)) << faulty.failureReason();
    }

    // The audio thread: every chair's block each round, at a little faster than audio pace.
    juce::AudioBuffer<float> block (2, kBlock);
    InnocentCounts countsA, countsB;
    long longestUs = 0;
    long k = 0;
    Clock::time_point failedAt {}, faultAt {}, lastInnocentDryAt {}, triggeredAt {};
    // When the faulty chair first misses a block its guest may be stuck with the hand-over
    // held: a set sent to it then, and one to a healthy chair right after, must both be
    // answered without the first freezing the farm.
    Clock::time_point probedAt {};
    std::uint64_t faultySetSeq = 0, healthySetSeq = 0;
    long healthyAckMs = -1;
    int kills = 0;
    bool released = false;
    // A set of B's gain to what it is (-12 dB), posted without waiting: its answer time is
    // how long a healthy chair's commands wait behind the fault.
    auto probeHealthy = [&]
    {
        auto& bp = *b.sharedPage();
        bp.paramIndex = racktest::paramIndex (bp, "Trim/Gain [dB]");
        bp.paramValue = 0.2f;
        b.postCommand (ipc::commandSetParam);
        healthySetSeq = ipc::loadAcquire (bp.commandSeq);
        probedAt = Clock::now();
    };
    // The audio thread, at real-time priority as a driver's callback runs when the system
    // allows it (a normal thread on a busy machine can be held off the processor for longer
    // than any budget).
    bool realtime = false;
    std::thread audio ([&]
    {
    sched_param param {};
    param.sched_priority = 70;
    realtime = ::pthread_setschedparam (::pthread_self(), SCHED_FIFO, &param) == 0;
    const auto begin = Clock::now();
    for (int round = 0; elapsedUs (begin) < 40 * 1000000L; ++round, k += kBlock)
    {
        if (const pid_t host = RackFarmHost::get().childPid(); host > 0 && std::find (hosts.begin(), hosts.end(), host) == hosts.end())
            hosts.push_back (host);
        if (round == 0 && c.reason == nullptr && c.trigger == Trigger::none)
            faultAt = Clock::now();   // a guest that is not at fault: its innocents are watched from the start

        if (c.trigger == Trigger::setHang && round == 30)
        {
            // Posted, not waited for: the message thread goes on feeding the audio thread.
            auto& page = *faulty.sharedPage();
            page.paramIndex = racktest::paramIndex (page, "Hang");
            page.paramValue = 1.0f;
            faulty.postCommand (ipc::commandSetParam);
        }
        if (c.trigger == Trigger::killTwice && (round == 30 || (kills == 1 && elapsedUs (triggeredAt) >= 1200000L)))
        {
            const pid_t host = RackFarmHost::get().childPid();
            if (host > 0 && ::kill (host, SIGKILL) == 0)
            {
                ++kills;
                if (kills == 1)
                    triggeredAt = Clock::now();
                faultAt = faultAt == Clock::time_point {} ? Clock::now() : faultAt;
            }
        }
        if (c.trigger == Trigger::release && round == 30)
        {
            // Released while blocks run (its guest hangs in its cleanup), and a set to a healthy
            // chair right after must be answered without waiting for that cleanup.
            triggeredAt = faultAt = Clock::now();
            faulty.stop();
            released = true;
            probeHealthy();
        }

        struct Chair { RackHostLink& link; float sign; bool balance; InnocentCounts* counts; };
        for (const Chair chair : { Chair { a, 1.0f, false, &countsA }, Chair { b, -1.0f, true, &countsB }, Chair { faulty, 0.5f, false, nullptr } })
        {
            if (&chair.link == &faulty && released)
                continue;
            fillRamp (block, k, chair.sign);
            const auto t0 = Clock::now();
            const bool ok = chair.link.process (block, kBudgetUs);
            longestUs = std::max (longestUs, elapsedUs (t0));
            if (! ok && faultAt == Clock::time_point {} && (c.trigger == Trigger::none || c.trigger == Trigger::setHang) && c.reason != nullptr)
                faultAt = Clock::now();
            if (&chair.link == &faulty && ! ok && c.loads && c.reason != nullptr && probedAt == Clock::time_point {} && faulty.sharedPage() != nullptr)
            {
                auto& fp = *faulty.sharedPage();
                fp.paramIndex = 0;
                fp.paramValue = 0.0f;
                faulty.postCommand (ipc::commandSetParam);
                faultySetSeq = ipc::loadAcquire (fp.commandSeq);
                probeHealthy();
            }
            if (chair.counts != nullptr)
            {
                if (chair.balance)
                    classify (block, k, chair.sign, kMinus12Db, ok, *chair.counts, kBalanceTolerance);
                else
                    classify (block, k, chair.sign, 0.5f, ok, *chair.counts);
                if (! ok && faultAt != Clock::time_point {})
                {
                    lastInnocentDryAt = Clock::now();
                    chair.counts->renderedSinceFault = 0;   // rendering again counts from here
                }
                if (faultAt != Clock::time_point {} && ok)
                    ++chair.counts->renderedSinceFault;
            }
        }

        if (failedAt == Clock::time_point {} && faulty.failureReason().isNotEmpty())
            failedAt = Clock::now();
        if (probedAt != Clock::time_point {} && healthyAckMs < 0 && ipc::loadAcquire (b.sharedPage()->commandAck) >= healthySetSeq)
            healthyAckMs = elapsedUs (probedAt) / 1000;

        const bool innocentsBack = countsA.renderedSinceFault >= 50 && countsB.renderedSinceFault >= 50;
        if (c.reason != nullptr && failedAt != Clock::time_point {} && innocentsBack)
            break;
        if (c.trigger == Trigger::killTwice && kills == 2 && innocentsBack)
            break;
        if (c.trigger == Trigger::release && released && innocentsBack && healthyAckMs >= 0)
            break;
        if (c.reason == nullptr && c.trigger == Trigger::none && round >= 300 && innocentsBack)
            break;
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    });
    audio.join();

    const long recoveryMs = lastInnocentDryAt == Clock::time_point {} ? 0
                          : (long) std::chrono::duration_cast<std::chrono::milliseconds> (lastInnocentDryAt - faultAt).count();
    const long reasonMs = failedAt == Clock::time_point {} || faultAt == Clock::time_point {} ? -1
                        : (long) std::chrono::duration_cast<std::chrono::milliseconds> (failedAt - faultAt).count();
    RecordProperty ("recovery_ms", (int) recoveryMs);
    RecordProperty ("reason_ms", (int) reasonMs);
    std::printf ("[ fault    ] %s: innocents dry until %ld ms after the fault (A %ld, B %ld dry blocks), reason after %ld ms, %d rack hosts\n",
                 c.label, recoveryMs, countsA.dry, countsB.dry, reasonMs, (int) hosts.size());

    // Slack for a busy machine (with several suites at once, a real-time thread was seen held
    // for 40 ms while the farm was replaced), more where the system refuses real-time
    // priority; a wait without a bound would show as seconds. The strict budget check is
    // RackBudget's.
    EXPECT_LT (longestUs, kBudgetUs + (realtime ? 100000 : 250000)) << "no block held the audio thread beyond its budget";
    EXPECT_EQ (countsA.mixed, 0) << "blocks of A that are neither its input processed nor untouched";
    EXPECT_EQ (countsB.mixed, 0) << "blocks of B that are neither its input at -12 dB (within 1e-4) nor untouched";
    EXPECT_GE (countsA.renderedSinceFault, 50) << "A renders again after the fault";
    EXPECT_GE (countsB.renderedSinceFault, 50);
    EXPECT_TRUE (a.failureReason().isEmpty()) << "an innocent was blamed: " << a.failureReason();
    EXPECT_TRUE (b.failureReason().isEmpty()) << "an innocent was blamed: " << b.failureReason();

    if (c.reason != nullptr)
    {
        ASSERT_NE (failedAt, Clock::time_point {}) << "the faulty chair never reported a failure";
        EXPECT_TRUE (faulty.failureReason().startsWith (c.reason)) << faulty.failureReason();
        EXPECT_FALSE (faulty.running());
    }
    else if (! released)
    {
        EXPECT_TRUE (faulty.failureReason().isEmpty()) << faulty.failureReason();
        EXPECT_TRUE (faulty.running()) << "the guest is not at fault and still runs";
    }

    if (c.loads && c.reason != nullptr)
    {
        ASSERT_NE (probedAt, Clock::time_point {});
        EXPECT_GE (healthyAckMs, 0) << "a set to a healthy chair sent right after one to the stuck chair was never answered";
        EXPECT_LE (healthyAckMs, kCommandAckMs + (c.hostFrozen ? RackFarmHost::kSilentMs : 0));
        if (! c.replacesHost)
        {
            EXPECT_GE (ipc::loadAcquire (faulty.sharedPage()->commandAck), faultySetSeq) << "the set to the stuck chair was answered";
        }
    }
    if (c.trigger == Trigger::release)
    {
        EXPECT_GE (healthyAckMs, 0) << "a set to a healthy chair sent right after the release was never answered";
        EXPECT_LE (healthyAckMs, 500) << "a release waited on the guest's cleanup";
    }

    if (c.replacesHost)
    {
        // The rack host names the guest in its page before it leaves: on a loaded machine the
        // innocents can render their 50 blocks in between, so its replacement is waited for.
        EXPECT_TRUE (racktest::waitUntil ([&] { return RackFarmHost::get().childPid() != firstHost; }, 10000))
            << "the rack host was not replaced";
        EXPECT_TRUE (racktest::waitUntil ([&] { return ! racktest::processExists (firstHost); }, 1000)) << "no zombie";
        EXPECT_EQ (a.recoveryNote(), "the plugin helper was restarted and the plugin was loaded again with its settings");
        EXPECT_EQ (b.recoveryNote(), "the plugin helper was restarted and the plugin was loaded again with its settings");
        if (c.reason != nullptr)
        {
            EXPECT_EQ (faulty.recoveryNote(), "the plugin helper was restarted without this plugin: " + faulty.failureReason());
        }
    }
    else
    {
        EXPECT_EQ (RackFarmHost::get().childPid(), firstHost) << "the fault costs only its own chair";
        EXPECT_EQ (a.replacements(), 0);
        // While the guest stays stuck the innocent chairs miss hardly a block (a busy machine
        // may make one late now and then).
        EXPECT_LE (countsA.dry, std::max (3L, (countsA.rendered + countsA.dry) / 10));
    }

    // Commands: the faulty chair's unload and a healthy chair's set are both answered.
    if (! released)
    {
        EXPECT_TRUE (commandAcknowledged (faulty, ipc::commandUnload, kCommandAckMs)) << "unload of the faulty chair";
    }
    EXPECT_TRUE (setParam (a, "Gain", 0.25f, kCommandAckMs)) << "a set to a healthy chair";

    // Releasing the faulty chair never holds the caller, and a new chair loads and renders.
    const auto releaseStart = Clock::now();
    faulty.stop();
    EXPECT_LT (elapsedUs (releaseStart), 1000000L);

    const auto newStart = Clock::now();
    RackHostLink fresh;
    ASSERT_TRUE (startAndLoad (fresh, racktest::kPassUri, why)) << why;
    fillRamp (block, 0, 1.0f);
    InnocentCounts countsFresh;
    ASSERT_TRUE (fresh.process (block, kFirstBlockBoundUs));
    classify (block, 0, 1.0f, 1.0f, true, countsFresh);
    EXPECT_EQ (countsFresh.rendered, 1);
    EXPECT_LT (elapsedUs (newStart), kNewChairMs * 1000L);

    const pid_t lastHost = RackFarmHost::get().childPid();
    if (std::find (hosts.begin(), hosts.end(), lastHost) == hosts.end())
        hosts.push_back (lastHost);
    a.stop();
    b.stop();
    fresh.stop();
    EXPECT_EQ (RackFarmHost::get().childPid(), 0);
    EXPECT_TRUE (racktest::waitUntil ([&] { return ! racktest::processExists (lastHost); }, 3000)) << "the last host was reaped";
    // Nothing of the run is left: no process in any rack host's group (a guest's copies and
    // helpers included), no page, no temporary file.
    EXPECT_TRUE (racktest::waitUntil ([&] { return racktest::livingChildrenNamed (::getpid(), "QuorvenRackHost").empty(); }, 3000))
        << "rack host processes left running (orphans of a guest's fork come to us): "
        << racktest::livingChildrenNamed (::getpid(), "QuorvenRackHost").size();
    for (const pid_t host : hosts)
        EXPECT_TRUE (racktest::waitUntil ([&] { return racktest::processesInGroup (host).empty(); }, 3000))
            << "processes left in the group of rack host " << host << ": " << racktest::processesInGroup (host).size();
    EXPECT_TRUE (racktest::pagesOf (::getpid()).empty()) << "nothing left in /dev/shm";
    EXPECT_TRUE (racktest::waitUntil ([&] { return racktest::entriesIn (tmp).empty(); }, 3000))
        << "left in TMPDIR: " << (racktest::entriesIn (tmp).empty() ? std::string() : racktest::entriesIn (tmp).front());
}

INSTANTIATE_TEST_SUITE_P (Table, RackFault, ::testing::Values (
    FaultCase { "crash in the first block", racktest::kCrashFirstUri, Trigger::none, true, true,
                "the plugin crashed while processing audio" },
    FaultCase { "crash after 100 blocks", racktest::kCrashAfter100Uri, Trigger::none, true, true,
                "the plugin crashed while processing audio" },
    FaultCase { "crash while being loaded", racktest::kCrashInitUri, Trigger::none, false, true,
                "the plugin crashed while it was loaded or set" },
    FaultCase { "hang while being loaded", racktest::kHangInitUri, Trigger::none, false, true,
                "the plugin stopped answering while it was loaded or set", false, "3" },
    FaultCase { "hang in its processing", racktest::kHangUri, Trigger::none, true, false,
                "the plugin stopped answering: its audio processing never returned" },
    FaultCase { "hang after a parameter set", racktest::kHangOnSetUri, Trigger::setHang, true, false,
                "the plugin stopped answering: its audio processing never returned" },
    FaultCase { "rack host killed from outside twice", racktest::kPassUri, Trigger::killTwice, true, true, nullptr },
    FaultCase { "stops its own process", racktest::kStopsItselfUri, Trigger::none, true, true,
                "the plugin helper kept stopping after this plugin was loaded", true, nullptr, true },
    FaultCase { "crash on a thread of its own", racktest::kCrashOnItsThreadUri, Trigger::none, false, true,
                "the plugin helper kept stopping after this plugin was loaded", true },
    FaultCase { "fork in its processing", racktest::kForkInRunUri, Trigger::none, true, false,
                "the plugin made a copy of its process while processing audio" },
    FaultCase { "fork a helper in instantiate", racktest::kForkInInstantiateUri, Trigger::none, true, false, nullptr },
    FaultCase { "close every descriptor", racktest::kCloseDescriptorsUri, Trigger::none, false, true,
                "the plugin closed the plugin helper's own files" },
    FaultCase { "ignore signals and hang while being loaded", racktest::kIgnoresSignalsAndHangsUri, Trigger::none, false, true,
                "the plugin stopped answering while it was loaded or set", false, "3" },
    FaultCase { "hang in its cleanup when released", racktest::kHangInCleanupUri, Trigger::release, true, false, nullptr },
    FaultCase { "six seconds to load", racktest::kSlowInstantiateUri, Trigger::none, true, false, nullptr }));

//==============================================================================
TEST (RackFaultUnexplained, AGuestCrashingOnAThreadOfItsOwnDoesNotKeepTheFarmRestarting)
{
    racktest::useBuiltHost();
    ASSERT_EQ (RackFarmHost::get().claimedCount(), 0);
    const int replacedBefore = RackFarmHost::get().replacements();   // by earlier tests in this process
    RackHostLink innocent, faulty;
    juce::String why;
    ASSERT_TRUE (startAndLoad (innocent, racktest::kPassUri, why)) << why;
    // It loads, and from 50 ms later, at the first moment no command or block is in a guest,
    // takes the rack host down: nobody can be blamed. The replacement loads it again, and it
    // does it again.
    ASSERT_TRUE (faulty.start (48000.0, kBlock, 2, why)) << why;
    faulty.requestLoad ("LV2", racktest::kCrashOnItsThreadUri);

    ASSERT_TRUE (racktest::waitUntil ([&] { return faulty.failureReason().isNotEmpty(); }, 20000)) << "never failed";
    const int replacements = RackFarmHost::get().replacements();
    const pid_t host = RackFarmHost::get().childPid();
    std::this_thread::sleep_for (std::chrono::milliseconds (500));
    EXPECT_EQ (RackFarmHost::get().replacements(), replacements) << "the farm settled";
    EXPECT_EQ (RackFarmHost::get().childPid(), host);
    EXPECT_LE (replacements - replacedBefore, 3);

    // What was running when the second quick death came is switched off, the innocent too:
    // an unexplained crash cannot be pinned on one guest.
    const juce::String expected = "the plugin helper kept stopping after a restart, with no plugin to tell; every plugin in it was switched off";
    EXPECT_EQ (faulty.failureReason(), expected);
    EXPECT_EQ (innocent.failureReason(), expected);

    RackHostLink fresh;
    ASSERT_TRUE (startAndLoad (fresh, racktest::kPassUri, why)) << why;
    juce::AudioBuffer<float> block (2, kBlock);
    block.clear();
    EXPECT_TRUE (fresh.process (block, kFirstBlockBoundUs)) << "a new chair loads and renders";

    fresh.stop();
    faulty.stop();
    innocent.stop();
    EXPECT_TRUE (racktest::waitUntil ([&] { return ! racktest::processExists (host); }, 3000));
    EXPECT_TRUE (racktest::pagesOf (::getpid()).empty());
}

//==============================================================================
/** The link's own account of its waits (tandel::observeLinkWaits), kept on the audio thread
    without allocating. */
struct WaitLog
{
    static constexpr size_t kMax = 4096;
    static inline std::array<tandel::LinkWaitEvent, kMax> events {};
    static inline std::atomic<size_t> count { 0 };

    static void record (const tandel::LinkWaitEvent& e)
    {
        const size_t at = count.fetch_add (1, std::memory_order_relaxed);
        if (at < kMax)
            events[at] = e;
    }
};

long usBetween (Clock::time_point from, Clock::time_point to)
{
    return (long) std::chrono::duration_cast<std::chrono::microseconds> (to - from).count();
}

struct BudgetCase
{
    const char* label;
    const char* uri;
    bool stopHost;   ///< every block late (host stopped), else a slow guest whose late block
                     ///< comes back within the next block's budget
};

class RackBudget : public ::testing::TestWithParam<BudgetCase> {};

/** What the link's own account of one run of blocks shows. */
struct WaitAccount
{
    int calls = 0, givenUp = 0, sleeps = 0, caughtUpAndWaited = 0, broken = 0;
    long longestAskUs = 0;   ///< the furthest into a call any sleep it asked for reaches
    std::string firstBreak;
};

/** Each call holds one deadline, its budget from its start; every wait, catching up on the late
    block and waiting for the new one alike, is for that deadline and asks to sleep no further
    than it; a call gives up only at a look past it; and every call ends in a give-up or an
    answer. */
WaitAccount accountOfWaits (int budgetUs)
{
    using Kind = tandel::LinkWaitEvent::Kind;
    WaitAccount a;
    const size_t n = std::min (WaitLog::count.load(), WaitLog::kMax);
    Clock::time_point callStart {}, callDeadline {};
    int waitsThisCall = 0;
    bool ended = true;
    auto breaks = [&] (bool fault, const char* what)
    {
        if (fault && a.broken++ == 0)
            a.firstBreak = "call " + std::to_string (a.calls) + ": " + what;
    };
    for (size_t k = 0; k < n; ++k)
    {
        const auto& e = WaitLog::events[k];
        if (e.kind == Kind::Call)
        {
            breaks (! ended, "the call before it never ended in a give-up or an answer");
            ++a.calls;
            callStart = e.now;
            callDeadline = e.deadline;
            waitsThisCall = 0;
            ended = false;
            breaks (usBetween (e.now, e.deadline) != budgetUs, "its deadline is not its budget from its start");
            continue;
        }
        breaks (e.deadline != callDeadline, "a wait held a deadline of its own");
        if (e.kind == Kind::Sleep)
        {
            ++a.sleeps;
            a.longestAskUs = std::max (a.longestAskUs, usBetween (callStart, e.now) + e.sleepUs);
            breaks (e.now >= e.deadline, "it asked to sleep past its deadline");
            breaks (usBetween (e.now, e.deadline) + 1 < e.sleepUs, "a sleep reaches past the deadline");
            continue;
        }
        ++waitsThisCall;
        a.caughtUpAndWaited += waitsThisCall == 2 ? 1 : 0;
        if (e.kind == Kind::GiveUp)
        {
            ++a.givenUp;
            breaks (e.now < e.deadline, "it gave up before its deadline");
        }
        ended = e.kind == Kind::GiveUp || waitsThisCall == 2;
    }
    breaks (! ended, "the last call never ended");
    breaks (WaitLog::count.load() >= WaitLog::kMax, "more events than the log holds");
    return a;
}

TEST_P (RackBudget, BlocksReturnWithinTheirBudgetAndOneMillisecondEvenWhenALateOneIsStillOut)
{
    const auto& c = GetParam();
    racktest::useBuiltHost();
    RackHostLink link;
    juce::String why;
    ASSERT_TRUE (startAndLoad (link, c.uri, why)) << why;
    const pid_t host = RackFarmHost::get().childPid();

    // Held to its budget by the link's own clock, not by timing the call: a busy (or virtual)
    // machine may hand the thread its processor back milliseconds after a wait should have
    // ended, which says nothing of the link. With the slow guest the shared budget is only
    // put to work when a late block comes back inside the next call; a machine too busy for
    // that in one run of blocks gets another (at most five).
    long worstWallUs = 0;
    bool realtime = false;
    WaitAccount account;
    for (int round = 0; round < 5; ++round)
    {
        if (round > 0)
        {
            ASSERT_TRUE (racktest::waitUntil ([&] { return link.running(); }, 10000)) << "the link never armed again";
        }
        WaitLog::count = 0;
        std::thread audio ([&]
        {
            // As an audio thread would run, when the system allows it.
            sched_param param {};
            param.sched_priority = 70;
            realtime = ::pthread_setschedparam (::pthread_self(), SCHED_FIFO, &param) == 0;

            // Every block after the first finds the one before still out. The catch-up and the
            // new block share one budget: with the slow guest (3.8 ms a block) the late block
            // comes back about 1.8 ms into the next call, and a new block given a fresh budget
            // of its own would wait until near 3.8 ms.
            if (c.stopHost && ! racktest::stopProcess (host))
                return;
            tandel::observeLinkWaits (&WaitLog::record);
            juce::AudioBuffer<float> block (2, kBlock);
            for (int i = 0; i < 40; ++i)
            {
                fillRamp (block, (long) i * kBlock, 1.0f);
                const auto t0 = Clock::now();
                link.process (block, kBudgetUs);
                worstWallUs = std::max (worstWallUs, elapsedUs (t0));
            }
            tandel::observeLinkWaits (nullptr);
            if (c.stopHost)
                ::kill (host, SIGCONT);
        });
        audio.join();
        account = accountOfWaits (kBudgetUs);
        if (account.broken > 0 || c.stopHost || account.caughtUpAndWaited > 0)
            break;
    }

    RecordProperty ("worst_block_wall_us", (int) worstWallUs);
    RecordProperty ("longest_sleep_asked_us", (int) account.longestAskUs);
    std::printf ("[ budget   ] %s: %d calls before the link stood down, %d gave up, %d caught a late block up and waited again, "
                 "%d sleeps asked, none reaching past %ld us of its call; on the wall clock the worst block took %ld us (%s)\n",
                 c.label, account.calls, account.givenUp, account.caughtUpAndWaited, account.sleeps, account.longestAskUs, worstWallUs,
                 realtime ? "real-time thread" : "normal thread");
    EXPECT_EQ (account.broken, 0) << c.label << ": " << account.firstBreak;
    EXPECT_LE (account.longestAskUs, kBudgetUs + 1) << c.label;
    // Every block is late: the link stands down after its count of them, and its later calls
    // return at once without a deadline.
    EXPECT_EQ (account.calls, RackHostLink::kTimeoutsUntilDead) << c.label;
    EXPECT_EQ (account.givenUp, account.calls) << c.label;
    if (! c.stopHost)
    {
        EXPECT_GT (account.caughtUpAndWaited, 0) << "no late block came back inside the next call in five runs";
    }
    EXPECT_GE (worstWallUs, kBudgetUs) << c.label << ": every block was late, so blocks must have used their budget";
    // No wait without a bound: that would show as seconds, a busy machine as milliseconds.
    EXPECT_LT (worstWallUs, kBudgetUs + 100000) << c.label;
    link.stop();
}

INSTANTIATE_TEST_SUITE_P (Table, RackBudget, ::testing::Values (
    BudgetCase { "host stopped", racktest::kPassUri, true },
    BudgetCase { "guest slower than the budget", racktest::kSlowUri, false }));

//==============================================================================
// A full /dev/shm: in a private mount namespace of a child process, /dev/shm is a tiny tmpfs
// filled to the brim, and the rack starts there. tmpfs reserves nothing on ftruncate, so a
// page sized that way would raise SIGBUS on its first touch; the start must fail in words.
int startWithShmFull (long freeBytes)
{
    if (::unshare (CLONE_NEWNS) != 0)
        return 77;
    if (::mount (nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
        || ::mount ("none", "/dev/shm", "tmpfs", 0, "size=256k,mode=1777") != 0)
        return 77;

    // Fill it, then free what the case asks for.
    const int filler = ::open ("/dev/shm/filler", O_CREAT | O_WRONLY, 0600);
    if (filler < 0)
        return 20;
    std::vector<char> chunk (4096, 'x');
    while (::write (filler, chunk.data(), chunk.size()) > 0) {}
    struct stat info {};
    ::fstat (filler, &info);
    if (::ftruncate (filler, std::max (0L, (long) info.st_size - freeBytes)) != 0)
        return 21;
    ::close (filler);

    racktest::useBuiltHost();
    RackHostLink link;
    juce::String error;
    const bool started = link.start (48000.0, 512, 2, error);
    std::fprintf (stderr, "%s\n", error.toRawUTF8());
    if (started)
        return 30;
    const bool nothingLeft = racktest::pagesOf (::getpid()).empty() && RackFarmHost::get().childPid() == 0;
    if (! nothingLeft)
        return 31;
    if (error == "the system refused to size the shared page")
        return 40;
    if (error == "could not size the shared page")
        return 41;
    return 32;
}

QVTEST_CHILD (rackStartWithShmFull) { return startWithShmFull (0); }
QVTEST_CHILD (rackStartWithRoomForTheFarmOnly) { return startWithShmFull (64 * 1024); }

struct FullCase
{
    const char* label;
    const char* child;
    int expected;   ///< 40: the farm page could not be sized, 41: the chair page could not
};

class RackFullShm : public ::testing::TestWithParam<FullCase> {};

TEST_P (RackFullShm, StartFailsInWordsWithoutACrash)
{
    const int code = qvtest::runChild (GetParam().child);
    if (code == 77)
        GTEST_SKIP() << "this machine does not allow a private mount namespace with its own /dev/shm";
    EXPECT_EQ (code, GetParam().expected) << GetParam().label << " (-1: it died by a signal, as with SIGBUS)";
}

INSTANTIATE_TEST_SUITE_P (Table, RackFullShm, ::testing::Values (
    FullCase { "no room at all", "rackStartWithShmFull", 40 },
    FullCase { "room for the farm page, not for a chair page", "rackStartWithRoomForTheFarmOnly", 41 }));

} // namespace

//==============================================================================
// A guest that crashes in its processing while another chair's guest is still in its own (it
// ran past the audio thread's budget, as any guest can on a loaded machine): the crash is the
// crasher's alone. Every chair with a block in its guest at the crash was blamed, so the slow
// innocent was switched off too (the fault table's first row failed this way at load 16, its
// x42 balance still rendering a late block when the crasher went down).
TEST (RackFaultBlame, ACrashIsPinnedOnTheGuestThatCrashedNotOnOneStillRendering)
{
    racktest::useBuiltHost();
    ASSERT_EQ (RackFarmHost::get().claimedCount(), 0) << "an earlier test left a chair claimed";
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        SCOPED_TRACE (attempt);
        RackHostLink slow, crasher;
        juce::String why;
        ASSERT_TRUE (startAndLoad (slow, racktest::kSlowUri, why)) << why;
        ASSERT_TRUE (startAndLoad (crasher, racktest::kCrashFirstUri, why)) << why;

        // The slow guest takes 3.8 ms a block against a budget of 2 ms: its block is still in
        // it when the crasher's first block goes in.
        juce::AudioBuffer<float> block (2, kBlock);
        fillRamp (block, 0, 1.0f);
        slow.process (block, kBudgetUs);
        fillRamp (block, 0, 1.0f);
        crasher.process (block, kBudgetUs);

        ASSERT_TRUE (racktest::waitUntil ([&] { return crasher.pageState() == ipc::stateFailed; }, 10000)) << "the crasher was never failed";
        EXPECT_TRUE (crasher.failureReason().startsWith ("the plugin crashed")) << crasher.failureReason();
        // The slow guest is loaded again in the new rack host and renders.
        bool rendered = false;
        const auto until = Clock::now() + std::chrono::milliseconds (kNewChairMs);
        while (! rendered && Clock::now() < until && slow.failureReason().isEmpty())
        {
            fillRamp (block, 0, 1.0f);
            rendered = slow.process (block, 100000);
            if (! rendered)
                std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
        EXPECT_TRUE (slow.failureReason().isEmpty()) << "an innocent still rendering was blamed: " << slow.failureReason();
        EXPECT_TRUE (rendered) << "the slow guest did not render again";
    }
}

//==============================================================================
// Innocents after a restart must render again, or say that they do not. A guest that closes
// every descriptor of the rack host while it is loaded brings the rack host down; the
// innocent chairs are loaded again in its replacement, and new chairs join a little later.
// Every block of every chair is classified against the ramp that went in: rendered exactly
// (times the chair's gain), passed dry while the link said the block failed, passed untouched
// while the link said it ran (a failure reported as success), or anything else.
namespace
{

enum class BlockClass { exact, dry, untouchedWhileRan, mixed };

BlockClass classifyBlock (const juce::AudioBuffer<float>& out, const juce::AudioBuffer<float>& in, float gain, bool ran)
{
    bool exact = true, untouched = true;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < out.getNumSamples(); ++i)
        {
            exact = exact && out.getSample (ch, i) == in.getSample (ch, i) * gain;
            untouched = untouched && out.getSample (ch, i) == in.getSample (ch, i);
        }
    if (ran && exact)
        return BlockClass::exact;
    if (untouched)
        return ran ? BlockClass::untouchedWhileRan : BlockClass::dry;
    return BlockClass::mixed;
}

struct ChairLog
{
    std::vector<BlockClass> blocks;
    std::vector<bool> reportedRunning;   ///< the link's running() right after each block
    long count (BlockClass c, size_t from = 0) const
    {
        return (long) std::count (blocks.begin() + (long) std::min (from, blocks.size()), blocks.end(), c);
    }
};

} // namespace

TEST (RackFaultInnocents, InnocentsRenderExactlyAfterTheRestartAGuestForcedOrSayTheyDoNot)
{
    racktest::useBuiltHost();
    ASSERT_EQ (RackFarmHost::get().claimedCount(), 0) << "an earlier test left a chair claimed";
    constexpr float kHalf = 0.5f;
    constexpr int kLateChairs = 6;
    constexpr int kRounds = 1100;              // about 5.9 s of blocks at audio pace
    constexpr long kBlockUs = kBlock * 1000000L / 48000;
    constexpr long kLateJoinUs = 2500000;      // the new chairs join this long after the fault's load
    constexpr size_t kTail = 300;              // the last 1.6 s: longer than any recovery the other faults take

    // A and B are loaded; their gains are set to x0.5 in the same moment as the faulty guest is
    // loaded beside them (a session being set up), so the rack host dies before either has
    // rendered a block with its new gain.
    RackHostLink a, b, faulty;
    std::array<RackHostLink, kLateChairs> late;
    std::array<std::atomic<bool>, kLateChairs> lateReady {};
    juce::String why;
    ASSERT_TRUE (startAndLoad (a, racktest::kPassUri, why)) << why;
    ASSERT_TRUE (startAndLoad (b, racktest::kPassUri, why)) << why;
    ASSERT_TRUE (faulty.start (48000.0, kBlock, 2, why)) << why;
    for (RackHostLink* link : { &a, &b })
    {
        auto& page = *link->sharedPage();
        page.paramIndex = racktest::paramIndex (page, "Gain");
        page.paramValue = 0.25f;   // 0..2 linear: x0.5
        link->postCommand (ipc::commandSetParam);
    }
    const auto faultLoadAt = Clock::now();
    faulty.requestLoad ("LV2", racktest::kCloseDescriptorsUri);
    // The sets are answered before the load is carried out; the blocks start then.
    for (RackHostLink* link : { &a, &b })
    {
        auto& page = *link->sharedPage();
        const auto seq = ipc::loadAcquire (page.commandSeq);
        ASSERT_TRUE (racktest::waitUntil ([&] { return ipc::loadAcquire (page.commandAck) == seq; }, 5000));
    }

    ChairLog logA, logB;
    std::array<ChairLog, kLateChairs> logLate;
    std::atomic<bool> audioDone { false };
    std::thread audio ([&]
    {
        sched_param param {};
        param.sched_priority = 70;
        ::pthread_setschedparam (::pthread_self(), SCHED_FIFO, &param);
        juce::AudioBuffer<float> in (2, kBlock), out (2, kBlock);
        const auto begin = Clock::now();
        for (int round = 0; round < kRounds; ++round)
        {
            const long k = (long) round * kBlock;
            auto play = [&] (RackHostLink& link, ChairLog& log, float sign)
            {
                fillRamp (in, k, sign);
                out.makeCopyOf (in, true);
                const bool ran = link.process (out, kBudgetUs);
                log.blocks.push_back (classifyBlock (out, in, kHalf, ran));
                log.reportedRunning.push_back (link.running());
            };
            play (a, logA, 1.0f);
            play (b, logB, -1.0f);
            for (int n = 0; n < kLateChairs; ++n)
                if (lateReady[(size_t) n].load (std::memory_order_acquire))
                    play (late[(size_t) n], logLate[(size_t) n], n % 2 == 0 ? 0.5f : -0.5f);
            std::this_thread::sleep_until (begin + std::chrono::microseconds ((round + 1) * kBlockUs));
        }
        audioDone = true;
    });

    // The message thread: the new chairs join, each loaded and set to x0.5 before its first block.
    std::this_thread::sleep_until (faultLoadAt + std::chrono::microseconds (kLateJoinUs));
    bool lateLoaded = true;
    for (int n = 0; n < kLateChairs && ! audioDone; ++n)
    {
        juce::String lateWhy;
        if (startAndLoad (late[(size_t) n], racktest::kPassUri, lateWhy) && setParam (late[(size_t) n], "Gain", 0.25f, 5000))
            lateReady[(size_t) n].store (true, std::memory_order_release);
        else
            lateLoaded = false, why = lateWhy;
    }
    audio.join();

    EXPECT_TRUE (faulty.failureReason().startsWith ("the plugin closed the plugin helper's own files")) << faulty.failureReason();
    EXPECT_TRUE (lateLoaded) << why;

    // Every block is exact or dry with the link saying so; the last stretch renders (a loaded
    // machine may make a block late now and then, which the link reports as not run).
    auto check = [] (const std::string& name, const ChairLog& log)
    {
        const size_t tailFrom = log.blocks.size() > kTail ? log.blocks.size() - kTail : 0;
        long notRunningTail = 0;
        for (size_t i = tailFrom; i < log.blocks.size(); ++i)
            notRunningTail += log.reportedRunning[i] ? 0 : 1;
        std::printf ("[ innocent ] %s: %zu blocks: %ld exact, %ld dry, %ld untouched while its link said it ran, %ld mixed; "
                     "last %zu: %ld exact, %ld reported not running\n",
                     name.c_str(), log.blocks.size(), log.count (BlockClass::exact), log.count (BlockClass::dry),
                     log.count (BlockClass::untouchedWhileRan), log.count (BlockClass::mixed),
                     log.blocks.size() - tailFrom, log.count (BlockClass::exact, tailFrom), notRunningTail);
        EXPECT_EQ (log.count (BlockClass::untouchedWhileRan), 0) << name << ": blocks passed untouched while its link said they ran";
        EXPECT_EQ (log.count (BlockClass::mixed), 0) << name << ": blocks neither its input at x0.5 nor untouched";
        EXPECT_GT (log.count (BlockClass::exact, tailFrom), 0) << name << " does not render at the end of the run";
        EXPECT_EQ (log.count (BlockClass::exact, tailFrom) + log.count (BlockClass::dry, tailFrom), (long) (log.blocks.size() - tailFrom))
            << name;
    };
    check ("A", logA);
    check ("B", logB);
    for (int n = 0; n < kLateChairs; ++n)
        check ("E" + std::to_string (n), logLate[(size_t) n]);
    EXPECT_TRUE (a.failureReason().isEmpty()) << "an innocent was blamed: " << a.failureReason();
    EXPECT_TRUE (b.failureReason().isEmpty()) << "an innocent was blamed: " << b.failureReason();
    EXPECT_EQ (a.recoveryNote(), "the plugin helper was restarted and the plugin was loaded again with its settings");
    EXPECT_EQ (b.recoveryNote(), "the plugin helper was restarted and the plugin was loaded again with its settings");

    for (auto& link : late)
        link.stop();
    faulty.stop();
    a.stop();
    b.stop();
    EXPECT_EQ (RackFarmHost::get().childPid(), 0);
    EXPECT_TRUE (racktest::pagesOf (::getpid()).empty()) << "nothing left in /dev/shm";
}
