#include "RackTestKit.h"

#include "rack/RackFarmHost.h"
#include "rack/RackHostLink.h"
#include "support/Subprocess.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <thread>

#include <csignal>
#include <pthread.h>
#include <sched.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>


namespace ipc = tandel::rackipc;
using tandel::RackFarmHost;
using tandel::RackHostLink;

namespace
{

constexpr int kBudgetUs = 2000;          ///< what the rack slot gives each block
/** What a block of a guest that keeps up is given where a test measures what it does to the
    sound, not how fast: a bound on a hang only. A loaded machine holds a rack host that has just
    started for tens of milliseconds now and then; at 20 ms a measurement read such a block as lost. */
constexpr int kAnswerBoundUs = 5000000;
const float kMinus12Db = std::pow (10.0f, -12.0f / 20.0f);

/** Loads x42's stereo EQ into a started link and waits until it runs. */
bool loadEq (RackHostLink& link)
{
    return link.requestLoad ("LV2", racktest::kEqUri)
        && racktest::waitUntil ([&] { return link.running() || link.pageState() == ipc::stateFailed; }, 10000)
        && link.running();
}

/** Sets the EQ's Gain by text through the link's page and waits for the answer. */
bool setGain (RackHostLink& link, const char* text)
{
    auto& page = *link.sharedPage();
    const int gain = racktest::paramIndex (page, "Gain");
    if (gain < 0)
        return false;
    page.paramIndex = gain;
    ipc::putText (page.requestText, text);
    link.postCommand (ipc::commandSetParamText);
    const auto seq = ipc::loadAcquire (page.commandSeq);
    return racktest::waitUntil ([&] { return ipc::loadAcquire (page.commandAck) == seq; }, 5000);
}

/** A stereo block of a 1 kHz sine at -6 dBFS peak starting at sample `start`. */
void fillSine (juce::AudioBuffer<float>& block, long start)
{
    for (int ch = 0; ch < block.getNumChannels(); ++ch)
        for (int i = 0; i < block.getNumSamples(); ++i)
            block.setSample (ch, i, 0.5f * (float) std::sin (2.0 * M_PI * 1000.0 * (double) (start + i) / 48000.0));
}

/** Runs `blocks` sine blocks through the link; the level change of the last one in dB, or
    999 when a block did not come back. */
double gainThrough (RackHostLink& link, int blocks)
{
    juce::AudioBuffer<float> block (2, 512);
    double change = 999.0;
    for (int b = 0; b < blocks; ++b)
    {
        fillSine (block, (long) b * 512);
        const double in = block.getRMSLevel (0, 0, 512);
        if (! link.process (block, kAnswerBoundUs))
            return 999.0;
        change = 20.0 * std::log10 (block.getRMSLevel (0, 0, 512) / in);
    }
    return change;
}

/** A link with the EQ loaded at -12 dB, settled. */
void startEqAtMinus12 (RackHostLink& link)
{
    juce::String error;
    ASSERT_TRUE (link.start (48000.0, 512, 2, error)) << error;
    ASSERT_TRUE (loadEq (link)) << ipc::getText (link.sharedPage()->error);
    ASSERT_TRUE (setGain (link, "-12"));
    ASSERT_NEAR (gainThrough (link, 60), -12.0, 0.1);
    // The guest took the value in its first block; the rack host keeps its state within a
    // pass after that (what a replacement host loads it with).
    std::this_thread::sleep_for (std::chrono::milliseconds (50));
}

bool farmGoneCleanly (pid_t child)
{
    // A child that has closed every chair finishes its own teardown on its own and is
    // collected by the farm's supervisor within moments.
    return RackFarmHost::get().childPid() == 0
        && racktest::waitUntil ([&] { return ! racktest::processExists (child); }, 3000)
        && racktest::pagesOf (::getpid()).empty();
}

class RackLink : public ::testing::Test
{
protected:
    void SetUp() override
    {
        racktest::useBuiltHost();
        ASSERT_EQ (RackFarmHost::get().claimedCount(), 0) << "an earlier test left a chair claimed";
    }
};

//==============================================================================
TEST_F (RackLink, BlocksGoThroughTheGuestAndEverythingIsRemovedAfterwards)
{
    pid_t child = 0;
    {
        RackHostLink link;
        startEqAtMinus12 (link);
        child = RackFarmHost::get().childPid();
        EXPECT_GT (child, 0);
        EXPECT_EQ (link.chairNumber(), 0);
        EXPECT_EQ (racktest::pagesOf (::getpid()).size(), 2u) << "the farm page and one chair page";
        EXPECT_EQ (link.consecutiveTimeouts(), 0);
    }
    EXPECT_TRUE (farmGoneCleanly (child)) << "the child was reaped (no zombie) and no page is left";
    EXPECT_FALSE (racktest::isZombie (child));
}

TEST_F (RackLink, ChairsAreHandedOutAndTakenBack)
{
    RackHostLink links[4];
    juce::String error;
    for (int i = 0; i < 3; ++i)
    {
        ASSERT_TRUE (links[i].start (48000.0, 512, 2, error)) << error;
        EXPECT_EQ (links[i].chairNumber(), i);
    }
    const pid_t child = RackFarmHost::get().childPid();
    EXPECT_EQ (RackFarmHost::get().claimedCount(), 3);

    links[1].stop();
    ASSERT_TRUE (links[3].start (48000.0, 512, 2, error)) << error;
    EXPECT_EQ (links[3].chairNumber(), 1) << "a released chair is reused";
    EXPECT_EQ (RackFarmHost::get().childPid(), child) << "one child serves every chair";

    // A second start on a joined link releases its chair first and claims again.
    ASSERT_TRUE (links[0].start (44100.0, 256, 1, error)) << error;
    EXPECT_EQ (links[0].chairNumber(), 0);
    EXPECT_EQ (RackFarmHost::get().claimedCount(), 3);
    EXPECT_EQ (links[0].sharedPage()->sampleRate, 44100.0);
    EXPECT_EQ (links[0].sharedPage()->numChannels, 1);

    for (auto& l : links)
        l.stop();
    EXPECT_TRUE (farmGoneCleanly (child)) << "releasing the last chair stops the farm";
}

TEST_F (RackLink, StartClampsTheCreationFields)
{
    RackHostLink link;
    juce::String error;
    ASSERT_TRUE (link.start (48000.0, 100000, 7, error)) << error;
    const auto& page = *link.sharedPage();
    EXPECT_EQ (page.magic, ipc::kChairMagic);
    EXPECT_EQ (page.version, ipc::kChairVersion);
    EXPECT_EQ (page.maxBlock, ipc::kMaxBlockSamples);
    EXPECT_EQ (page.numChannels, 2);
    ASSERT_TRUE (link.start (48000.0, 0, 0, error)) << error;
    EXPECT_EQ (link.sharedPage()->maxBlock, 1);
    EXPECT_EQ (link.sharedPage()->numChannels, 1);
}

struct RateCase
{
    const char* label;
    double sampleRate;
};

class RackLinkRate : public RackLink, public ::testing::WithParamInterface<RateCase> {};

TEST_P (RackLinkRate, UnusableSampleRatesAreRefusedBeforeAnythingStarts)
{
    RackHostLink link;
    juce::String error;
    EXPECT_FALSE (link.start (GetParam().sampleRate, 512, 2, error)) << GetParam().label;
    EXPECT_EQ (error, "the sample rate is not usable");
    EXPECT_EQ (RackFarmHost::get().childPid(), 0);
    EXPECT_TRUE (racktest::pagesOf (::getpid()).empty());
}

INSTANTIATE_TEST_SUITE_P (Table, RackLinkRate, ::testing::Values (
    RateCase { "zero", 0.0 },
    RateCase { "negative", -44100.0 },
    RateCase { "not a number", std::nan ("") },
    RateCase { "infinite", HUGE_VAL },
    RateCase { "beyond any audio interface", 10.0e6 }));

TEST_F (RackLink, MissingHelperFailsWithItsReason)
{
    RackFarmHost::setHelperPath ("/nonexistent/QuorvenRackHost");
    RackHostLink link;
    juce::String error;
    EXPECT_FALSE (link.start (48000.0, 512, 2, error));
    EXPECT_EQ (error, "the helper program is not inside this install");
    EXPECT_TRUE (racktest::pagesOf (::getpid()).empty()) << "neither farm nor chair page is left";
    EXPECT_EQ (RackFarmHost::get().claimedCount(), 0);
}

TEST_F (RackLink, AHostThatCannotStartGivesItsChairsAReasonAndIsNotStartedAgain)
{
    // A helper that never beats (as a rack host held by a plug-in folder that never answers):
    // replaced a few times, then every chair fails with a reason, and no child is started
    // again until every chair has been released.
    const std::string folder = qvtest::makeTempDir ("quorven-silent-helper");
    const std::string script = folder + "/QuorvenRackHost";
    {
        std::ofstream out (script);
        out << "#!/bin/sh\nexec sleep 600\n";
    }
    ::chmod (script.c_str(), 0755);
    RackFarmHost::setHelperPath (script);
    RackFarmHost::setStartAllowanceMs (400);

    std::vector<pid_t> children;
    RackHostLink link;
    juce::String error;
    ASSERT_TRUE (link.start (48000.0, 512, 2, error)) << error;
    link.requestLoad ("LV2", racktest::kPassUri);
    const bool failed = racktest::waitUntil ([&]
    {
        const pid_t child = RackFarmHost::get().childPid();
        if (child > 0 && std::find (children.begin(), children.end(), child) == children.end())
            children.push_back (child);
        return link.failureReason().isNotEmpty();
    }, 15000);
    EXPECT_TRUE (failed) << "the chair never got a reason";
    EXPECT_TRUE (link.failureReason().startsWith ("the plugin helper could not start within 0.4 s, 3 times")) << link.failureReason();
    EXPECT_EQ ((int) children.size(), RackFarmHost::kStartTries);
    std::this_thread::sleep_for (std::chrono::milliseconds (1500));
    EXPECT_EQ (RackFarmHost::get().childPid(), 0) << "started again after giving up";
    for (const pid_t child : children)
        EXPECT_FALSE (racktest::processExists (child)) << "a silent helper was left running";

    RackHostLink another;
    EXPECT_FALSE (another.start (48000.0, 512, 2, error));
    EXPECT_TRUE (error.startsWith ("the plugin helper could not start")) << error;

    // Released: the next request tries again, with the real helper here.
    link.stop();
    RackFarmHost::setStartAllowanceMs (0);
    racktest::useBuiltHost();
    ASSERT_TRUE (another.start (48000.0, 512, 2, error)) << error;
    EXPECT_TRUE (another.requestLoad ("LV2", racktest::kPassUri));
    EXPECT_TRUE (racktest::waitUntil ([&] { return another.running(); }, 15000));
    another.stop();
    qvtest::removeTree (folder);
}

TEST_F (RackLink, AnLv2FolderWithAFifoManifestDoesNotKeepTheHostFromStarting)
{
    // What a network mount that never answers looks like to a reader: a bundle whose manifest
    // is a FIFO, in the extra LV2 folders. The rack host leaves that bundle out and serves.
    const std::string folder = qvtest::makeTempDir ("quorven-fifo-lv2");
    ::mkdir ((folder + "/stuck.lv2").c_str(), 0700);
    ASSERT_EQ (::mkfifo ((folder + "/stuck.lv2/manifest.ttl").c_str(), 0600), 0);
    ::setenv ("QUORVEN_RACK_LV2_PATH", (racktest::testGuestFolder() + ":" + folder).c_str(), 1);

    RackHostLink link;
    juce::String error;
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE (link.start (48000.0, 512, 2, error)) << error;
    link.requestLoad ("LV2", racktest::kPassUri);
    const bool running = racktest::waitUntil ([&] { return link.running() || link.pageState() == ipc::stateFailed; }, 20000) && link.running();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - t0).count();
    std::printf ("[ measured ] a guest loaded %lld ms after the start, a FIFO manifest in the LV2 path\n", (long long) ms);
    EXPECT_TRUE (running) << link.failureReason();
    link.stop();
    racktest::useBuiltHost();
    qvtest::removeTree (folder);
}

struct ForeignCase
{
    const char* label;
    bool farmName;   ///< the farm page's name is taken, else chair 0's
    bool fifo;       ///< a FIFO is planted there, else a page
    unsigned fifoMode;
};

class RackLinkForeign : public RackLink, public ::testing::WithParamInterface<ForeignCase> {};

TEST_P (RackLinkForeign, ANameAnotherUserTookIsSkippedAndLeftAlone)
{
    const auto self = (unsigned long) ::getpid();
    const std::string name = GetParam().farmName ? ipc::farmPageName (self) : ipc::chairPageName (self, 0);
    const std::string why = GetParam().fifo ? racktest::plantForeignFifo (name, GetParam().fifoMode)
                                            : racktest::createForeignPage (name, 64);
    if (! why.empty())
        GTEST_SKIP() << why;

    // The probe of the name must not block (a FIFO opened for reading waits for a writer):
    // the start runs on a worker and is given a few seconds.
    RackHostLink link;
    juce::String error;
    std::atomic<bool> started { false }, returned { false };
    std::thread starter ([&] { started = link.start (48000.0, 512, 2, error); returned = true; });
    const bool inTime = racktest::waitUntil ([&] { return returned.load(); }, 10000);
    if (! inTime)
        ::unlink (ipc::shmFilePath (name).c_str());   // frees a blocked open so the thread can end
    starter.join();
    ASSERT_TRUE (inTime) << GetParam().label << ": the start blocked on the planted name";
    ASSERT_TRUE (started.load()) << GetParam().label << ": " << error;

    if (GetParam().farmName)
        EXPECT_EQ (RackFarmHost::get().farmPageName(), juce::String (ipc::farmPageName (self, 1)));
    else
        EXPECT_EQ (link.chairNumber(), 1) << "the held chair is skipped";
    ASSERT_TRUE (link.requestLoad ("LV2", racktest::kPassUri));
    EXPECT_TRUE (racktest::waitUntil ([&] { return link.running(); }, 15000)) << link.failureReason();

    link.stop();
    EXPECT_EQ (RackFarmHost::get().claimedCount(), 0) << "the skipped chair was given back";
    struct stat info {};
    EXPECT_EQ (::lstat (ipc::shmFilePath (name).c_str(), &info), 0) << "their object is left alone";
    EXPECT_EQ (info.st_uid, 65534u);
    EXPECT_EQ (S_ISFIFO (info.st_mode), GetParam().fifo);
    ::unlink (ipc::shmFilePath (name).c_str());
    EXPECT_TRUE (racktest::pagesOf (::getpid()).empty());
}

INSTANTIATE_TEST_SUITE_P (Table, RackLinkForeign, ::testing::Values (
    ForeignCase { "page at the farm page name", true, false, 0 },
    ForeignCase { "page at chair 0's name", false, false, 0 },
    ForeignCase { "FIFO 0644 at the farm page name", true, true, 0644 },
    ForeignCase { "FIFO 0666 at the farm page name", true, true, 0666 },
    ForeignCase { "FIFO 0666 at chair 0's name", false, true, 0666 }));

TEST_F (RackLink, EveryChairCanBeTakenAndTheHundredTwentyNinthWaits)
{
    std::vector<std::unique_ptr<RackHostLink>> links;
    juce::String error;
    for (int i = 0; i < ipc::kFarmChairs; ++i)
    {
        links.push_back (std::make_unique<RackHostLink>());
        ASSERT_TRUE (links.back()->start (48000.0, 512, 2, error)) << i << ": " << error;
        ASSERT_EQ (links.back()->chairNumber(), i);
    }
    RackHostLink extra;
    EXPECT_FALSE (extra.start (48000.0, 512, 2, error));
    EXPECT_EQ (error, "every chair is taken");

    links[77]->stop();
    ASSERT_TRUE (extra.start (48000.0, 512, 2, error)) << error;
    EXPECT_EQ (extra.chairNumber(), 77);
    // The farm serves the last chair as well as the first.
    auto& last = *links.back()->sharedPage();
    EXPECT_TRUE (racktest::waitUntil ([&] { return ipc::loadAcquire (last.heartbeat) > 0; }, 10000));

    const pid_t child = RackFarmHost::get().childPid();
    links.clear();
    extra.stop();
    EXPECT_TRUE (farmGoneCleanly (child));
}

TEST_F (RackLink, TheChildInheritsNoDescriptorOfOurs)
{
    char path[] = "/tmp/quorven-inherit-XXXXXX";
    const int ours = ::mkstemp (path);   // deliberately without close-on-exec
    ASSERT_GE (ours, 0);

    RackHostLink link;
    juce::String error;
    ASSERT_TRUE (link.start (48000.0, 512, 2, error)) << error;
    const pid_t child = RackFarmHost::get().childPid();
    ASSERT_TRUE (racktest::waitUntil ([&] { return ipc::loadAcquire (link.sharedPage()->heartbeat) > 0; }, 10000));

    int inherited = 0, seen = 0;
    const std::string fdDir = "/proc/" + std::to_string (child) + "/fd";
    for (const auto& entry : juce::File (fdDir).findChildFiles (juce::File::findFiles, false))
    {
        ++seen;
        char target[512] = {};
        if (::readlink (entry.getFullPathName().toRawUTF8(), target, sizeof (target) - 1) > 0 && std::string (target) == path)
            ++inherited;
    }
    ::close (ours);
    ::unlink (path);
    EXPECT_GT (seen, 2);
    EXPECT_EQ (inherited, 0) << "a descriptor of the main program leaked into the rack host";
}

//==============================================================================
TEST_F (RackLink, RefusesBlocksItCannotCarryWithoutTouchingThePage)
{
    RackHostLink link;
    juce::AudioBuffer<float> block (2, 64);
    block.clear();
    EXPECT_FALSE (link.process (block, kBudgetUs)) << "no page";

    startEqAtMinus12 (link);
    const auto before = ipc::loadAcquire (link.sharedPage()->renderRequest);
    struct Shape { int channels, samples; };
    for (const auto shape : { Shape { 0, 64 }, Shape { 2, 0 }, Shape { 2, ipc::kMaxBlockSamples + 1 } })
    {
        juce::AudioBuffer<float> odd (shape.channels, shape.samples);
        odd.clear();
        EXPECT_FALSE (link.process (odd, kBudgetUs)) << shape.channels << " x " << shape.samples;
    }
    EXPECT_EQ (ipc::loadAcquire (link.sharedPage()->renderRequest), before);
}

TEST_F (RackLink, SendsOnlyTheFirstTwoChannelsAndMonoAlone)
{
    RackHostLink link;
    startEqAtMinus12 (link);

    juce::AudioBuffer<float> three (3, 512);
    fillSine (three, 0);
    const juce::AudioBuffer<float> original (three);
    ASSERT_TRUE (link.process (three, 20000));
    EXPECT_NEAR (three.getSample (0, 100), original.getSample (0, 100) * kMinus12Db, 1e-3);
    EXPECT_NEAR (three.getSample (1, 100), original.getSample (1, 100) * kMinus12Db, 1e-3);
    for (int i = 0; i < 512; ++i)
        ASSERT_EQ (three.getSample (2, i), original.getSample (2, i)) << "the third channel is never sent";

    auto& page = *link.sharedPage();
    for (int i = 0; i < 512; ++i)
        page.audio[1][i] = 0.125f;
    juce::AudioBuffer<float> mono (1, 512);
    fillSine (mono, 512);
    ASSERT_TRUE (link.process (mono, 20000));
    EXPECT_EQ (page.numChannels, 1);
    for (int i = 0; i < 512; ++i)
        ASSERT_EQ (page.audio[1][i], 0.125f) << "a mono block leaves the second channel alone";
}

/** A stereo block of noise, the channels independent, seeded. */
void fillNoise (juce::AudioBuffer<float>& block, unsigned seed)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> sample (-0.5f, 0.5f);
    for (int ch = 0; ch < block.getNumChannels(); ++ch)
        for (int i = 0; i < block.getNumSamples(); ++i)
            block.setSample (ch, i, sample (random));
}

/** Blocks through the link until one comes back in which both channels are exactly the input
    times `gain` (a guest takes a new value in its next block); false when none does. */
bool bothChannelsTimes (RackHostLink& link, int samples, float gain, std::string& seen)
{
    juce::AudioBuffer<float> block (2, samples);
    for (int tries = 0; tries < 20; ++tries)
    {
        fillNoise (block, (unsigned) tries + 7);
        const juce::AudioBuffer<float> input (block);
        if (! link.process (block, 100000))
            continue;
        int exact[2] = { 0, 0 };
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < samples; ++i)
                exact[ch] += block.getSample (ch, i) == input.getSample (ch, i) * gain ? 1 : 0;
        seen = "left " + std::to_string (exact[0]) + ", right " + std::to_string (exact[1]) + " of " + std::to_string (samples) + " exact";
        if (exact[0] == samples && exact[1] == samples)
            return true;
    }
    return false;
}

TEST_F (RackLink, AMonoGuestOnAStereoChairRunsOnBothChannelsAndMovesTogether)
{
    RackHostLink link;
    juce::String error;
    ASSERT_TRUE (link.start (48000.0, 512, 2, error)) << error;
    ASSERT_TRUE (link.requestLoad ("LV2", racktest::kMonoGainUri));
    ASSERT_TRUE (racktest::waitUntil ([&] { return link.running() || link.pageState() == ipc::stateFailed; }, 10000));
    ASSERT_TRUE (link.running()) << link.failureReason();
    EXPECT_TRUE (ipc::getText (link.sharedPage()->error).empty());

    // Gain 0..2: normalised 0.25 is x0.5, exactly -6.02 dB on both channels, as in process.
    std::string seen;
    ASSERT_TRUE (racktest::setParamAndWait (*link.sharedPage(), "Gain", 0.25f));
    EXPECT_TRUE (bothChannelsTimes (link, 512, 0.5f, seen)) << seen;
    // A longer block than the chair was prepared for re-prepares both instances.
    EXPECT_TRUE (bothChannelsTimes (link, 1024, 0.5f, seen)) << seen;

    // A state saved at x0.5, a move to x1.5, then the saved state restored: the right channel
    // follows every step.
    auto& page = *link.sharedPage();
    ASSERT_TRUE (racktest::commandAndWait (page, ipc::commandSaveState));
    ASSERT_EQ (ipc::loadAcquire (page.blobValid), 1);
    ASSERT_TRUE (racktest::setParamAndWait (*link.sharedPage(), "Gain", 0.75f));
    EXPECT_TRUE (bothChannelsTimes (link, 512, 1.5f, seen)) << seen;
    ASSERT_TRUE (racktest::commandAndWait (page, ipc::commandRestoreState));
    EXPECT_TRUE (bothChannelsTimes (link, 512, 0.5f, seen)) << seen;

    // Set by text too.
    page.paramIndex = racktest::paramIndex (page, "Gain");
    ipc::putText (page.requestText, "0.25");
    ASSERT_TRUE (racktest::commandAndWait (page, ipc::commandSetParamText));
    EXPECT_TRUE (bothChannelsTimes (link, 512, 0.25f, seen)) << seen;
}

TEST_F (RackLink, TraceLineWhenTheChairJoins)
{
    char path[] = "/tmp/quorven-trace-XXXXXX";
    const int capture = ::mkstemp (path);
    ASSERT_GE (capture, 0);
    std::fflush (stderr);
    const int saved = ::dup (STDERR_FILENO);
    ::dup2 (capture, STDERR_FILENO);

    RackHostLink link;
    link.trace = true;
    juce::String error;
    const bool started = link.start (48000.0, 512, 2, error);
    std::fflush (stderr);
    ::dup2 (saved, STDERR_FILENO);
    ::close (saved);
    ::close (capture);
    ASSERT_TRUE (started) << error;

    std::ifstream in (path);
    std::string line;
    std::getline (in, line);
    ::unlink (path);
    EXPECT_EQ (line, "rack-link: chair 0 joined the carrier on " + ipc::chairPageName ((unsigned long) ::getpid(), 0));
}

//==============================================================================
TEST_F (RackLink, KilledHostNeverHoldsTheAudioThreadIsReapedAtOnceAndTheChairComesBackAsItWas)
{
    RackHostLink link;
    startEqAtMinus12 (link);
    const pid_t child = RackFarmHost::get().childPid();

    juce::AudioBuffer<float> block (2, 512);
    using Clock = std::chrono::steady_clock;
    long longestUs = 0;
    int failedAfterKill = 0;
    for (int b = 0; b < 60; ++b)
    {
        if (b == 10)
            ::kill (child, SIGKILL);
        fillSine (block, (long) b * 512);
        const auto t0 = Clock::now();
        const bool ok = link.process (block, kBudgetUs);
        longestUs = std::max (longestUs, (long) std::chrono::duration_cast<std::chrono::microseconds> (Clock::now() - t0).count());
        if (b >= 10 && ! ok)
            ++failedAfterKill;
    }
    // The budget plus scheduling slack; a wait without a bound would show as seconds here.
    EXPECT_LT (longestUs, kBudgetUs + 20000);
    EXPECT_GT (failedAfterKill, 0);

    // Reaped by the farm's supervisor at once, not at the next claim, and replaced.
    EXPECT_TRUE (racktest::waitUntil ([&] { return ! racktest::processExists (child); }, 1000)) << "no zombie";
    EXPECT_TRUE (racktest::waitUntil ([&] { return RackFarmHost::get().childPid() > 0; }, 1000));
    EXPECT_NE (RackFarmHost::get().childPid(), child) << "a new child";

    // Killed from outside with no guest inside it: nobody is blamed, the guest comes back with
    // the settings it had, and the link says so.
    ASSERT_TRUE (racktest::waitUntil ([&] { return link.running(); }, 15000)) << link.failureReason();
    EXPECT_NEAR (gainThrough (link, 60), -12.0, 0.1) << "the saved state, not the defaults";
    EXPECT_EQ (link.replacements(), 1);
    EXPECT_EQ (link.recoveryNote(), "the plugin helper was restarted and the plugin was loaded again with its settings");
    EXPECT_FALSE (link.isDead());

    const pid_t second = RackFarmHost::get().childPid();
    link.stop();
    EXPECT_TRUE (farmGoneCleanly (second)) << "the new child is reaped, every page removed";
}

TEST_F (RackLink, ChairsClaimedAfterTheFarmDiedRunAndEarlierOnesKeepTheirSettings)
{
    RackHostLink first, second;
    startEqAtMinus12 (first);
    const pid_t child = RackFarmHost::get().childPid();
    ::kill (child, SIGKILL);
    ASSERT_TRUE (racktest::waitUntil ([&] { return ! racktest::processExists (child); }, 1000)) << "reaped at once";

    juce::String error;
    ASSERT_TRUE (second.start (48000.0, 512, 2, error)) << error;
    const pid_t replacement = RackFarmHost::get().childPid();
    EXPECT_NE (replacement, child);
    ASSERT_TRUE (loadEq (second));
    EXPECT_NEAR (gainThrough (second, 60), 0.0, 0.1) << "a new chair runs its guest at its defaults";

    // The new child adopts the first chair as well and loads its guest again, with the
    // state the dead child kept in the page.
    ASSERT_TRUE (racktest::waitUntil ([&] { return first.running(); }, 15000)) << first.failureReason();
    EXPECT_NEAR (gainThrough (first, 60), -12.0, 0.1) << "its settings, not the guest's defaults";
    EXPECT_EQ (RackFarmHost::get().childPid(), replacement) << "one replacement";
}

TEST_F (RackLink, RealTimeCallerSharingOneCoreWithTheHostStillGetsEveryBlock)
{
    // Everything on one core: this thread, the rack host it starts (which inherits the
    // affinity) and a SCHED_FIFO caller above the host's own real-time priority. A caller that
    // only spun would keep the host off the core until every deadline had passed.
    cpu_set_t all, one;
    ASSERT_EQ (::sched_getaffinity (0, sizeof (all), &all), 0);
    CPU_ZERO (&one);
    CPU_SET (::sched_getcpu(), &one);
    ASSERT_EQ (::sched_setaffinity (0, sizeof (one), &one), 0);

    RackHostLink link;
    startEqAtMinus12 (link);
    int rendered = 0;
    bool realtime = false;
    std::thread caller ([&]
    {
        sched_param param {};
        param.sched_priority = 70;
        realtime = ::pthread_setschedparam (::pthread_self(), SCHED_FIFO, &param) == 0;
        juce::AudioBuffer<float> block (2, 512);
        for (int b = 0; b < 200; ++b)
        {
            fillSine (block, (long) b * 512);
            rendered += link.process (block, 20000) ? 1 : 0;
        }
    });
    caller.join();
    link.stop();
    ::sched_setaffinity (0, sizeof (all), &all);

    if (! realtime)
        GTEST_SKIP() << "the system refused real-time priority, so the case cannot be built";
    EXPECT_EQ (rendered, 200);
}

//==============================================================================
/** A ramp that moves 0.1 between consecutive 512-sample blocks, so every block's samples
    differ clearly from its neighbours' at the same position. */
float rampAt (long k)
{
    return 0.8f * ((float) (k % 4096) / 4096.0f - 0.5f);
}

TEST_F (RackLink, StoppedAndContinuedHostNeverMixesTwoInputs)
{
    RackHostLink link;
    startEqAtMinus12 (link);
    const pid_t child = RackFarmHost::get().childPid();

    std::atomic<bool> running { true };
    std::atomic<int> stops { 0 };
    std::thread stopper ([&]
    {
        std::mt19937 rng (7);
        while (running.load())
        {
            std::this_thread::sleep_for (std::chrono::microseconds (2000 + rng() % 6000));
            ::kill (child, SIGSTOP);
            ++stops;
            std::this_thread::sleep_for (std::chrono::milliseconds (15));
            ::kill (child, SIGCONT);
        }
    });

    juce::AudioBuffer<float> block (2, 512);
    int rendered = 0, passedDry = 0, mixed = 0;
    long k = 0;
    // Three seconds, or on a slow or busy machine (where each 2 ms sleep takes longer) until
    // the counts checked below have been reached, within 30 s.
    const auto begin = std::chrono::steady_clock::now();
    auto enough = [&]
    {
        const auto elapsed = std::chrono::steady_clock::now() - begin;
        return elapsed >= std::chrono::seconds (30)
            || (elapsed >= std::chrono::seconds (3) && rendered > 100 && stops.load() > 10);
    };
    while (! enough())
    {
        for (int i = 0; i < 512; ++i)
        {
            block.setSample (0, i, rampAt (k + i));
            block.setSample (1, i, -rampAt (k + i));
        }
        const bool ok = link.process (block, kBudgetUs);
        if (ok)
            ++rendered;
        else
            ++passedDry;

        // Rendered: the guest's -12 dB of exactly this block. Passed: this block untouched.
        const float g = ok ? kMinus12Db : 1.0f;
        bool clean = true;
        for (int i = 0; i < 512 && clean; ++i)
            clean = std::abs (block.getSample (0, i) - g * rampAt (k + i)) < 2e-3f
                 && std::abs (block.getSample (1, i) + g * rampAt (k + i)) < 2e-3f;
        if (! clean)
            ++mixed;
        k += 512;
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    running.store (false);
    stopper.join();
    ::kill (child, SIGCONT);

    EXPECT_EQ (mixed, 0) << "blocks whose output is neither this input processed nor this input";
    EXPECT_GT (stops.load(), 10);
    EXPECT_GT (passedDry, 0) << "the stops did catch blocks";
    EXPECT_GT (rendered, 100) << "rendering resumes after each stop";
    EXPECT_FALSE (link.isDead()) << "short stops never add up to 24 late blocks in a row";
}

/** A link at -12 dB whose rack host is stopped (SIGSTOP) once it runs. */
class RackLinkStopped : public RackLink
{
protected:
    void SetUp() override
    {
        RackLink::SetUp();
        startEqAtMinus12 (link);
        child = RackFarmHost::get().childPid();
        ASSERT_TRUE (racktest::stopProcess (child));
    }

    void TearDown() override { ::kill (child, SIGCONT); }

    RackHostLink link;
    pid_t child = 0;
    juce::AudioBuffer<float> block { 2, 512 };
};

TEST_F (RackLinkStopped, TwentyFourthLateBlockMarksTheLinkDeadASuccessBeforeResetsTheCountAndTheHostsReturnArmsIt)
{
    for (int i = 0; i < RackHostLink::kTimeoutsUntilDead - 1; ++i)
    {
        fillSine (block, 0);
        EXPECT_FALSE (link.process (block, 500));
    }
    EXPECT_EQ (link.consecutiveTimeouts(), RackHostLink::kTimeoutsUntilDead - 1);
    EXPECT_FALSE (link.isDead());
    ::kill (child, SIGCONT);
    // Let the host finish the late block first: a block passed while it catches up counts as late too.
    const auto& page = *link.sharedPage();
    ASSERT_TRUE (racktest::waitUntil ([&] { return ipc::loadAcquire (page.renderDone) == ipc::loadAcquire (page.renderRequest); }, 5000));
    fillSine (block, 0);
    ASSERT_TRUE (link.process (block, 20000));
    EXPECT_EQ (link.consecutiveTimeouts(), 0) << "a block that came back resets the count";

    ASSERT_TRUE (racktest::stopProcess (child));
    for (int i = 0; i < RackHostLink::kTimeoutsUntilDead; ++i)
        link.process (block, 500);
    EXPECT_TRUE (link.isDead());
    fillSine (block, 0);
    EXPECT_FALSE (link.process (block, 20000)) << "dead while the host is still stopped";
    EXPECT_TRUE (link.isDead());

    // The host answers again: once it has finished the late block the link is armed again.
    ::kill (child, SIGCONT);
    ASSERT_TRUE (racktest::waitUntil ([&] { return ipc::loadAcquire (page.renderDone) == ipc::loadAcquire (page.renderRequest); }, 5000));
    fillSine (block, 0);
    const juce::AudioBuffer<float> original (block);
    ASSERT_TRUE (link.process (block, 20000)) << "armed again";
    EXPECT_NEAR (block.getSample (0, 100), original.getSample (0, 100) * kMinus12Db, 1e-3);
    EXPECT_FALSE (link.isDead());
    EXPECT_EQ (link.consecutiveTimeouts(), 0);
    EXPECT_EQ (RackFarmHost::get().childPid(), child) << "a short stop does not replace the host";
}

TEST_F (RackLinkStopped, NextBlockWaitsWithinItsBudgetForALateOneToComeBack)
{
    fillSine (block, 0);
    EXPECT_FALSE (link.process (block, 500)) << "late";
    std::thread resume ([this] { std::this_thread::sleep_for (std::chrono::milliseconds (5)); ::kill (child, SIGCONT); });

    // The late block is still out when this one starts: it waits for it, then goes through.
    fillSine (block, 0);
    const juce::AudioBuffer<float> original (block);
    const bool ok = link.process (block, 500000);
    resume.join();
    ASSERT_TRUE (ok);
    EXPECT_NEAR (block.getSample (0, 100), original.getSample (0, 100) * kMinus12Db, 1e-3);
    EXPECT_EQ (link.consecutiveTimeouts(), 0);
}

//==============================================================================
struct StopCase
{
    const char* label;
    int stopMs;
    bool replaced;   ///< long enough for the farm to count as silent
};

class RackLinkHeldHost : public RackLink, public ::testing::WithParamInterface<StopCase> {};

TEST_P (RackLinkHeldHost, ChairsWhoseHostWasHeldComeBackWithTheirSettings)
{
    const auto& c = GetParam();
    RackHostLink first, second;
    startEqAtMinus12 (first);
    startEqAtMinus12 (second);
    const pid_t host = RackFarmHost::get().childPid();

    // Blocks every 5 ms while the whole rack host is stopped: both links give up together.
    ASSERT_TRUE (racktest::stopProcess (host));
    juce::AudioBuffer<float> block (2, 512);
    const auto stopped = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - stopped < std::chrono::milliseconds (c.stopMs))
    {
        fillSine (block, 0);
        first.process (block, kBudgetUs);
        second.process (block, kBudgetUs);
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    EXPECT_TRUE (first.isDead() || c.replaced);
    ::kill (host, SIGCONT);

    // It answers again (or a replacement does): both chairs run again, at -12 dB.
    ASSERT_TRUE (racktest::waitUntil ([&] { return first.running() && second.running(); }, 15000))
        << first.failureReason() << " / " << second.failureReason();
    EXPECT_NEAR (gainThrough (first, 30), -12.0, 0.1) << c.label;
    EXPECT_NEAR (gainThrough (second, 30), -12.0, 0.1) << c.label;
    EXPECT_FALSE (first.isDead());
    EXPECT_EQ (RackFarmHost::get().childPid() != host, c.replaced) << c.label;
    EXPECT_EQ (first.replacements(), c.replaced ? 1 : 0);
    if (c.replaced)
    {
        EXPECT_EQ (first.recoveryNote(), "the plugin helper was restarted and the plugin was loaded again with its settings")
            << "links that all gave up together blame no guest";
    }
}

TEST_F (RackLink, ALinkThatDiedAloneIsNotLoadedAgainWhenTheHostIsReplaced)
{
    RackHostLink innocent, slow;
    startEqAtMinus12 (innocent);
    juce::String error;
    ASSERT_TRUE (slow.start (48000.0, 512, 2, error)) << error;
    ASSERT_TRUE (slow.requestLoad ("LV2", racktest::kSlowUri));
    ASSERT_TRUE (racktest::waitUntil ([&] { return slow.running(); }, 15000)) << slow.failureReason();

    // The slow guest misses the 2 ms budget until its link gives up (24 misses in a row); the
    // EQ answers every block. On a loaded machine a caller held up past the slow guest's 3.8 ms
    // finds its block done and takes it, which starts the count again (at load 35, 5 of 73
    // calls in one run): the calls go on until the link gives up, 120 s a bound on a hang only.
    juce::AudioBuffer<float> block (2, 512);
    const auto giveUpBy = std::chrono::steady_clock::now() + std::chrono::seconds (120);
    while (! slow.isDead() && std::chrono::steady_clock::now() < giveUpBy)
    {
        fillSine (block, 0);
        slow.process (block, kBudgetUs);
        ASSERT_TRUE (innocent.process (block, kAnswerBoundUs));
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    ASSERT_TRUE (slow.isDead());
    ASSERT_FALSE (innocent.isDead());
    // Its last block done, no guest holds a thread: only the dead link tells.
    const auto& page = *slow.sharedPage();
    ASSERT_TRUE (racktest::waitUntil ([&] { return ipc::loadAcquire (page.renderDone) == ipc::loadAcquire (page.renderRequest); }, 5000));

    const pid_t host = RackFarmHost::get().childPid();
    ::kill (host, SIGKILL);
    ASSERT_TRUE (racktest::waitUntil ([&] { return innocent.replacements() == 1; }, 15000));
    ASSERT_TRUE (racktest::waitUntil ([&] { return innocent.running(); }, 15000)) << innocent.failureReason();
    EXPECT_NEAR (gainThrough (innocent, 30), -12.0, 0.1);
    EXPECT_EQ (slow.pageState(), ipc::stateFailed);
    EXPECT_EQ (slow.failureReason(), "the plugin stopped answering in time and was switched off when its helper was restarted");
    EXPECT_FALSE (slow.running());
}

INSTANTIATE_TEST_SUITE_P (Table, RackLinkHeldHost, ::testing::Values (
    StopCase { "stopped 0.8 s: the links arm again", 800, false },
    StopCase { "stopped 3 s: the farm is replaced", RackFarmHost::kSilentMs + 1000, true }));

//==============================================================================
// A low limit on open files (some launchers and containers set 256 or less): the rack host
// took every descriptor below 256 for placeholders before its framework started, so with a
// limit of 200 the framework could open nothing, its LV2 world read no bundle, and every load
// failed with "no plugin of that name". The rack host raises its own limit where it may and
// keeps its floor within what the limit leaves.
int runUnderFileLimit (rlim_t soft, rlim_t hard)
{
    const rlimit limit { soft, hard };
    if (::setrlimit (RLIMIT_NOFILE, &limit) != 0)
        return 77;
    racktest::useBuiltHost();
    RackHostLink link;
    juce::String error;
    if (! link.start (48000.0, 512, 2, error) || ! link.requestLoad ("LV2", racktest::kMonoGainUri))
        return 10;
    if (! racktest::waitUntil ([&] { return link.running() || link.pageState() == ipc::stateFailed; }, 10000) || ! link.running())
    {
        std::fprintf (stderr, "not loaded: %s\n", link.failureReason().toRawUTF8());
        return 11;
    }
    if (! racktest::setParamAndWait (*link.sharedPage(), "Gain", 0.25f))
        return 12;
    std::string seen;
    return bothChannelsTimes (link, 512, 0.5f, seen) ? 0 : 13;
}

QVTEST_CHILD (rackUnderAFileLimitOf200) { return runUnderFileLimit (200, 200); }
QVTEST_CHILD (rackUnderAFileLimitOf200ThatMayBeRaised) { return runUnderFileLimit (200, 4096); }
QVTEST_CHILD (rackUnderAFileLimitOf64) { return runUnderFileLimit (64, 64); }

TEST (RackFileLimit, AGuestLoadsAndRendersUnderALowLimitOnOpenFiles)
{
    for (const char* body : { "rackUnderAFileLimitOf200", "rackUnderAFileLimitOf200ThatMayBeRaised", "rackUnderAFileLimitOf64" })
    {
        const int code = qvtest::runChild (body);
        if (code == 77)
            continue;
        EXPECT_EQ (code, 0) << body << ": 10 could not start, 11 the guest did not load, 12 no answer to a set, 13 wrong output";
    }
}

//==============================================================================
// The main program as a child process of this test: it starts a farm, loads a guest, tells
// us the rack host's pid and then either keeps streaming (to be killed) or exits normally.
int runMainChild (bool exitNormally, const char* alsoLoad = nullptr)
{
    racktest::useBuiltHost();
    RackHostLink link, second;
    juce::String error;
    if (! link.start (48000.0, 512, 2, error) || ! loadEq (link))
        return 10;
    // A second guest that is still loading (and may never come back from it) when we die.
    if (alsoLoad != nullptr && (! second.start (48000.0, 512, 2, error) || ! second.requestLoad ("LV2", alsoLoad)))
        return 12;
    if (alsoLoad != nullptr)
        std::this_thread::sleep_for (std::chrono::milliseconds (300));

    const char* report = std::getenv ("RACKTEST_REPORT");
    if (report == nullptr)
        return 11;
    {
        std::ofstream out (std::string (report) + ".writing");
        out << RackFarmHost::get().childPid() << "\n";
    }
    ::rename ((std::string (report) + ".writing").c_str(), report);

    juce::AudioBuffer<float> block (2, 512);
    for (long b = 0; ! exitNormally || b < 50; ++b)
    {
        fillSine (block, b * 512);
        link.process (block, kBudgetUs);
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    return 0;
}

// A main program whose rack host is still starting when it dies: the helper named by
// RACKTEST_SLOW_HOST (the host behind a pause, as on a loaded machine) is started, its pid
// reported, and the main program waits to be killed.
QVTEST_CHILD (rackMainKilledWhileItsHostStarts)
{
    racktest::useBuiltHost();
    tandel::RackFarmHost::setHelperPath (std::getenv ("RACKTEST_SLOW_HOST"));
    RackHostLink link;
    juce::String error;
    if (! link.start (48000.0, 512, 2, error))
        return 10;
    const char* report = std::getenv ("RACKTEST_REPORT");
    if (report == nullptr || RackFarmHost::get().childPid() <= 0)
        return 11;
    {
        std::ofstream out (std::string (report) + ".writing");
        out << RackFarmHost::get().childPid() << "\n";
    }
    ::rename ((std::string (report) + ".writing").c_str(), report);
    for (;;)
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
}

QVTEST_CHILD (rackMainKilledMidStream) { return runMainChild (false); }
QVTEST_CHILD (rackMainKilledWhileAGuestIgnoringSignalsHangs) { return runMainChild (false, racktest::kIgnoresSignalsAndHangsUri); }
QVTEST_CHILD (rackMainExitingNormally) { return runMainChild (true); }

/** Runs one of the bodies above in a fresh process of this test executable. This process is
    made the subreaper of its descendants, so the rack host, orphaned when its main program
    dies, becomes our child and can be checked for a clean end and reaped. */
class MainProgramChild : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ (::prctl (PR_SET_CHILD_SUBREAPER, 1), 0);
        report = "/tmp/quorven-rack-report-" + std::to_string (::getpid());
        ::unlink (report.c_str());
    }

    void TearDown() override
    {
        ::prctl (PR_SET_CHILD_SUBREAPER, 0);
        ::unlink (report.c_str());
    }

    pid_t spawnMain (const char* body, const std::string& tmp = {})
    {
        if (tmp.empty())
            return qvtest::startChild (body, { { "RACKTEST_REPORT", report } });
        return qvtest::startChild (body, { { "RACKTEST_REPORT", report }, { "TMPDIR", tmp } });
    }

    pid_t reportedHost()
    {
        if (! racktest::waitUntil ([&] { struct stat s {}; return ::stat (report.c_str(), &s) == 0; }, 15000))
            return -1;
        std::ifstream in (report);
        long pid = -1;
        in >> pid;
        return (pid_t) pid;
    }

    std::string report;
};

struct ParentDeathCase
{
    const char* label;
    const char* body;
    std::size_t pages;   ///< the farm page and one per chair
};

class MainProgramKilled : public MainProgramChild, public ::testing::WithParamInterface<ParentDeathCase> {};

TEST_P (MainProgramKilled, HostEndsAndRemovesThePagesAndItsTemporaryFiles)
{
    const auto& c = GetParam();
    const std::string tmp = qvtest::makeTempDir ("quorven-main-tmp");
    const pid_t main = spawnMain (c.body, tmp);
    ASSERT_GT (main, 0);
    const pid_t host = reportedHost();
    ASSERT_GT (host, 0) << "the child main program never reported its rack host";
    EXPECT_EQ (racktest::pagesOf (main).size(), c.pages);

    ::kill (main, SIGKILL);
    const auto killedAt = std::chrono::steady_clock::now();
    EXPECT_EQ (racktest::reapWithin (main, 5000), -1);

    // The orphaned rack host is now our child: it must leave by itself, normally, whatever
    // its guests did to signals. A guest cannot undo the parent watch: gone within about a
    // second and a half (the watch's pass, a second to leave by itself, then ended).
    EXPECT_EQ (racktest::reapWithin (host, 5000), 0) << "parent death ends the host";
    const auto goneMs = std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - killedAt).count();
    RecordProperty ("host_gone_ms", (int) goneMs);
    std::printf ("[ parent   ] %s: the rack host was gone %ld ms after its main program\n", c.label, (long) goneMs);
    EXPECT_LT (goneMs, 4000);
    EXPECT_FALSE (racktest::processExists (host)) << "no zombie";
    EXPECT_TRUE (racktest::processesInGroup (host).empty()) << "nothing of its group is left";
    EXPECT_TRUE (racktest::pagesOf (main).empty()) << "the host removed the pages its parent could not";
    EXPECT_TRUE (racktest::entriesIn (tmp).empty()) << "left in TMPDIR: " << (racktest::entriesIn (tmp).empty() ? std::string() : racktest::entriesIn (tmp).front());
    qvtest::removeTree (tmp);
}

INSTANTIATE_TEST_SUITE_P (Table, MainProgramKilled, ::testing::Values (
    ParentDeathCase { "streaming", "rackMainKilledMidStream", 2u },
    ParentDeathCase { "a guest that ignores signals hangs in its loading", "rackMainKilledWhileAGuestIgnoringSignalsHangs", 3u }));

// The main program killed while its rack host is still on its way to its first line: the host
// took whoever adopted it for its parent and served the dead program's farm page for ever (a
// process and its pages left for good). It knows its parent from the page's name.
TEST_F (MainProgramChild, HostWhoseMainProgramDiedBeforeItStartedLeaves)
{
    const std::string tmp = qvtest::makeTempDir ("quorven-slow-host");
    const std::string wrapper = tmp + "/slow-host.sh";
    {
        std::ofstream out (wrapper);
        out << "#!/bin/sh\nsleep 1\nexec '" << racktest::hostPath() << "' \"$@\"\n";
    }
    ::chmod (wrapper.c_str(), 0755);
    const std::string childTmp = qvtest::makeTempDir ("quorven-slow-host-tmp");
    const pid_t main = qvtest::startChild ("rackMainKilledWhileItsHostStarts",
                                           { { "RACKTEST_REPORT", report }, { "RACKTEST_SLOW_HOST", wrapper }, { "TMPDIR", childTmp } });
    ASSERT_GT (main, 0);
    const pid_t host = reportedHost();
    ASSERT_GT (host, 0) << "the child main program never reported its rack host";
    ::kill (main, SIGKILL);
    EXPECT_EQ (racktest::reapWithin (main, 5000), -1);

    // Adopted by this test before it ran its first line, the host must still see that the
    // program it serves has gone, and leave.
    EXPECT_NE (racktest::reapWithin (host, 8000), -2) << "the rack host still ran 7 s after its main program was killed";
    ::kill (-host, SIGKILL);
    EXPECT_TRUE (racktest::pagesOf (main).empty()) << "pages of the dead program left in /dev/shm";
    for (const auto& page : racktest::pagesOf (main))
        ::unlink (("/dev/shm/" + page).c_str());
    EXPECT_TRUE (racktest::entriesIn (childTmp).empty()) << "left in TMPDIR: " << (racktest::entriesIn (childTmp).empty() ? std::string() : racktest::entriesIn (childTmp).front());
    qvtest::removeTree (childTmp);
    qvtest::removeTree (tmp);
}

TEST_F (MainProgramChild, NormalExitStopsAndReapsTheHost)
{
    const pid_t main = spawnMain ("rackMainExitingNormally");
    ASSERT_GT (main, 0);
    const pid_t host = reportedHost();
    ASSERT_GT (host, 0);
    EXPECT_EQ (racktest::reapWithin (main, 10000), 0);
    EXPECT_FALSE (racktest::processExists (host)) << "reaped by its own parent, no zombie left to us";
    EXPECT_TRUE (racktest::pagesOf (main).empty());
}

} // namespace
