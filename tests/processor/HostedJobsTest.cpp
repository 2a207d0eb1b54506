// The hosted jobs: the rules read from the job table alone (which job wants a guest, which is in
// use, the send guests' wet knob, the user's list as read, a plug-in found by name), and what
// the reported latency does as guests come, change and go: it grows with a guest and never
// shrinks outside the live stage, follows the guests exactly on it, and counts a guest hosted
// out of process (whose latency only the rack host's page knows).

#include "tests/support/AudioPathKit.h"
#include "tests/processor/ProcessorFixture.h"

#include "processor/jobs/JobRules.h"
#include "rack/RackFarmHost.h"
#include "support/Subprocess.h"
#include "support/RackHostChild.h"

#include <cstdio>
#include <ostream>
#include <string>

namespace
{
namespace jobs = tandel::jobs;

//==============================================================================
struct WantRow
{
    const char* name;
    int mode;
    bool listEnabled;
    const char* assigned;
    const char* own;
    bool wanted;
};

std::ostream& operator<< (std::ostream& os, const WantRow& r) { return os << r.name; }

class JobWanted : public ::testing::TestWithParam<WantRow>
{
};

TEST_P (JobWanted, FollowsTheModeTheListAndTheTracksOwnChoice)
{
    const auto& r = GetParam();
    EXPECT_EQ (jobs::wanted (r.mode, r.listEnabled, r.assigned, r.own), r.wanted);
}

INSTANTIATE_TEST_SUITE_P (Rows, JobWanted, ::testing::Values (
    WantRow { "listNamesOne", jobs::followList, true, "urn:a", "", true },
    WantRow { "listSwitchedOff", jobs::followList, false, "urn:a", "urn:b", false },
    WantRow { "listNamesNone", jobs::followList, true, "", "urn:b", false },
    WantRow { "ownNamed", jobs::ownGuest, false, "", "urn:b", true },
    WantRow { "ownEmpty", jobs::ownGuest, true, "urn:a", "", false },
    WantRow { "noneEvenWithBoth", jobs::noGuest, true, "urn:a", "urn:b", false },
    WantRow { "unknownModeNothing", 7, true, "urn:a", "urn:b", false }),
    [] (const ::testing::TestParamInfo<WantRow>& info) { return std::string (info.param.name); });

struct UseRow
{
    const char* name;
    int job;
    bool switchOn;
    int mode;
    bool move;
    bool inUse;
};

std::ostream& operator<< (std::ostream& os, const UseRow& r) { return os << r.name; }

class JobInUse : public ::testing::TestWithParam<UseRow>
{
};

TEST_P (JobInUse, NeedsItsSwitchAndAMoveUnlessItIsAnExtraPitchOrTheTracksOwn)
{
    const auto& r = GetParam();
    EXPECT_EQ (jobs::inUse (r.job, r.switchOn, r.mode, r.move), r.inUse);
}

INSTANTIATE_TEST_SUITE_P (Rows, JobInUse, ::testing::Values (
    UseRow { "compressorWithAMove", jobs::compressor, true, jobs::followList, true, true },
    UseRow { "compressorWithoutAMove", jobs::compressor, true, jobs::followList, false, false },
    UseRow { "compressorSwitchedOff", jobs::compressor, false, jobs::ownGuest, true, false },
    UseRow { "eqTracksOwn", jobs::eq, true, jobs::ownGuest, false, true },
    UseRow { "pitchAlways", jobs::pitch, true, jobs::followList, false, true },
    UseRow { "lastExtraAlways", jobs::kNumJobs - 1, true, jobs::followList, false, true },
    UseRow { "extraSwitchedOff", jobs::extra1, false, jobs::followList, true, false }),
    [] (const ::testing::TestParamInfo<UseRow>& info) { return std::string (info.param.name); });

// A send guest plays only its effect: its wet knob up and its own dry sound off (the send keeps
// the dry sound; a guest's dry level left up played the dry sound twice), unless the job's own
// targets already name them.
TEST (JobTargets, ASendGuestGetsItsWetKnobUpAndItsDryOffUnlessATargetAlreadyNamesThem)
{
    const std::vector<RackEngine::Target> size { { { "size", "room" }, "40" } };
    const auto reverb = jobs::targetsFor (jobs::reverb, size);
    ASSERT_EQ (reverb.size(), 3u);
    EXPECT_EQ (reverb[1].text, "100");
    EXPECT_EQ (reverb[1].names.front(), "mix");
    EXPECT_TRUE (reverb[2].bottom);
    EXPECT_EQ (reverb[2].names.front(), "dry");

    const std::vector<RackEngine::Target> wet { { { "Dry/WET" }, "30" } };
    const auto delay = jobs::targetsFor (jobs::delay, wet);
    ASSERT_EQ (delay.size(), 2u) << "its own wet setting stands; a crossfade is no dry level";
    EXPECT_EQ (delay[0].text, "30");
    EXPECT_TRUE (delay[1].bottom);

    const std::vector<RackEngine::Target> dry { { { "Dry Level" }, "-10" } };
    const auto ownDry = jobs::targetsFor (jobs::reverb, dry);
    ASSERT_EQ (ownDry.size(), 2u) << "its own dry setting stands";
    EXPECT_EQ (ownDry[0].text, "-10");
    EXPECT_EQ (ownDry[1].text, "100");

    EXPECT_EQ (jobs::targetsFor (jobs::compressor, size).size(), 1u) << "an insert keeps its dry path";
    EXPECT_EQ (jobs::targetsFor (jobs::delay, {}).size(), 2u);
    EXPECT_EQ (jobs::targetsFor (jobs::delay, {}).size(), RackEngine::sendTargets().size()) << "as the tick's own send";
}

TEST (JobList, ReadsWhatIsThereAndLeavesWhatIsMalformedEmpty)
{
    jobs::PluginList list;
    list.enabled = true;
    list.id[0] = "kept";
    EXPECT_FALSE (jobs::readPluginList (juce::var ("not an object"), list));
    EXPECT_FALSE (jobs::readPluginList (juce::var (juce::Array<juce::var> { 1, 2 }), list));
    EXPECT_EQ (list.id[0], "kept") << "nothing is written when the file is not an object";

    const auto json = juce::JSON::parse (R"({"enabled": true, "assignments": {
        "compressor": {"identifier": "urn:comp", "format": "LV2"},
        "eq": {"identifier": 42, "format": ["LV2"]},
        "reverb": "urn:not-an-object",
        "extra8": {"identifier": "/x.vst3", "format": "VST3"},
        "extra9": {"identifier": "urn:beyond", "format": "LV2"}}})");
    ASSERT_TRUE (jobs::readPluginList (json, list));
    EXPECT_TRUE (list.enabled);
    EXPECT_EQ (list.id[jobs::compressor], "urn:comp");
    EXPECT_EQ (list.format[jobs::compressor], "LV2");
    EXPECT_EQ (list.id[jobs::eq], "") << "numbers and lists are not names";
    EXPECT_EQ (list.format[jobs::eq], "");
    EXPECT_EQ (list.id[jobs::reverb], "");
    EXPECT_EQ (list.id[jobs::kNumJobs - 1], "/x.vst3");
    EXPECT_EQ (list.id[0 + 0], "urn:comp");

    ASSERT_TRUE (jobs::readPluginList (juce::JSON::parse (R"({"assignments": []})"), list));
    EXPECT_FALSE (list.enabled) << "no switch reads as off";
    for (const auto& id : list.id)
        EXPECT_TRUE (id.isEmpty());
}

TEST (JobFind, AnExactNameBeatsAPartOfOneAndNothingMatchesEmptyWords)
{
    juce::Array<tandel::PluginRef> scanned;
    const auto add = [&] (const char* name, const char* id)
    {
        tandel::PluginRef ref;
        ref.name = name;
        ref.id = id;
        ref.format = "LV2";
        scanned.add (ref);
    };
    add ("Room Reverb Deluxe", "urn:deluxe");
    add ("Room Reverb", "urn:room");
    add ("Plate", "urn:plate");

    juce::String id, format;
    ASSERT_TRUE (jobs::findByName (scanned, "  room REVERB ", id, format));
    EXPECT_EQ (id, "urn:room");
    EXPECT_EQ (format, "LV2");
    ASSERT_TRUE (jobs::findByName (scanned, "deluxe", id, format));
    EXPECT_EQ (id, "urn:deluxe");
    ASSERT_TRUE (jobs::findByName (scanned, "reverb", id, format));
    EXPECT_EQ (id, "urn:deluxe") << "the first whose name holds the words";
    id = "untouched";
    EXPECT_FALSE (jobs::findByName (scanned, "   ", id, format));
    EXPECT_FALSE (jobs::findByName (scanned, "spring", id, format));
    EXPECT_EQ (id, "untouched");
    EXPECT_FALSE (jobs::findByName ({}, "plate", id, format));
}

TEST (JobNames, EveryJobHasItsKeyLabelAndChairAndNothingBeyond)
{
    EXPECT_STREQ (jobs::key (jobs::deesser), "deesser");
    EXPECT_STREQ (jobs::label (jobs::pitch), "Auto-tune");
    EXPECT_EQ (jobs::chairName (jobs::pitch), "tuner");
    EXPECT_EQ (jobs::chairName (jobs::extra1), "extra 1");
    EXPECT_STREQ (jobs::key (jobs::kNumJobs - 1), "extra8");
    EXPECT_STREQ (jobs::key (jobs::kNumJobs), "");
    EXPECT_STREQ (jobs::label (-1), "");
}

//==============================================================================
using HostedLatency = qvtest::ProcessorTest;

/** Runs one block so an in-process guest reports its latency, then polls. */
void runAndPoll (TandelAudioProcessor& p)
{
    auto block = qvtest::strip::noise (2, 512, 3);
    qvtest::strip::render (p, block, { 512 });
    p.pollMyPlugins();
}

TEST_F (HostedLatency, GrowsWithAGuestAndNeverShrinksOffStageButFollowsTheGuestsLive)
{
    auto p = qvtest::strip::prepared (48000.0, 512);
    const int bare = p->reportedLatency();
    const int job = jobs::extra1;
    ASSERT_TRUE (qvtest::strip::loadGuest (*p, job, qvtest::guests::kDelayUri));

    // Off the stage the hosted part has a floor of 64 samples: a first small guest adds nothing.
    ASSERT_TRUE (qvtest::strip::setGuestKnob (*p, job, "Delay", 40.0f / 16384.0f));
    runAndPoll (*p);
    ASSERT_EQ (p->slots[(size_t) job].latencySamples.load(), 40);
    EXPECT_EQ (p->reportedLatency(), bare);

    ASSERT_TRUE (qvtest::strip::setGuestKnob (*p, job, "Delay", 2048.0f / 16384.0f));
    runAndPoll (*p);
    EXPECT_EQ (p->reportedLatency(), bare - 64 + 2048);
    EXPECT_EQ (p->getLatencySamples(), p->reportedLatency());

    ASSERT_TRUE (qvtest::strip::setGuestKnob (*p, job, "Delay", 300.0f / 16384.0f));
    runAndPoll (*p);
    EXPECT_EQ (p->reportedLatency(), bare - 64 + 2048) << "R does not shrink for a guest";
    p->setPerTrackRack (job, jobs::noGuest, {}, {});
    for (int i = 0; i < 20 && p->slots[(size_t) job].running(); ++i)
    {
        p->pollMyPlugins();
        pump (2);
    }
    ASSERT_FALSE (p->slots[(size_t) job].running());
    runAndPoll (*p);
    EXPECT_EQ (p->reportedLatency(), bare - 64 + 2048) << "nor when the guest goes";

    // On the live stage R is the guests' sum as it is (no floor, no high water).
    auto live = qvtest::strip::prepared (48000.0, 512);
    live->stageLive.store (true);
    live->refreshLatency();
    const int liveBare = live->reportedLatency();
    EXPECT_LT (liveBare, bare) << "pitch and rider leave the path on the stage";
    ASSERT_TRUE (qvtest::strip::loadGuest (*live, job, qvtest::guests::kDelayUri));
    for (const int wanted : { 2048, 300, 0 })
    {
        ASSERT_TRUE (qvtest::strip::setGuestKnob (*live, job, "Delay", (float) wanted / 16384.0f));
        runAndPoll (*live);
        EXPECT_EQ (live->reportedLatency(), liveBare + wanted) << "guest delay " << wanted;
    }
}

// Out of process the switch is read once per process: a child runs it.
QVTEST_CHILD (processorCountsAnOutOfProcessGuest)
{
    juce::ScopedJuceInitialiser_GUI framework;
    if (! qvtest::rackHostOutOfProcess())
        return 10;
    // The guest's own state with its delay at 2048, made by an instance in this process (a
    // send job's slot stays in process), handed to the rack host's guest as a session would.
    juce::MemoryBlock state;
    {
        RackEngine maker;
        maker.jobName = "reverb";
        maker.request ("LV2", qvtest::guests::kDelayUri);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds (10);
        while (! maker.running() && std::chrono::steady_clock::now() < until)
        {
            maker.serviceLoad (RackEngine::sharedFormats());
            juce::MessageManager::getInstance()->runDispatchLoopUntil (2);
        }
        auto* g = maker.guest();
        if (g == nullptr)
            return 11;
        maker.prepare (48000.0, 512, 2);
        for (auto* param : g->getParameters())
            if (param->getName (64) == "Delay")
                param->setValueNotifyingHost (2048.0f / 16384.0f);
        // A knob reaches the guest's port with its next block.
        juce::AudioBuffer<float> one (2, 512);
        juce::MidiBuffer none;
        one.clear();
        maker.process (one, none);
        if (maker.latencySamples.load() != 2048)
            return 15;
        if (! maker.getGuestState (state) || state.getSize() == 0)
            return 12;
    }

    auto p = qvtest::strip::prepared (48000.0, 512);
    const int bare = p->reportedLatency();
    const int job = jobs::extra1;
    if (! qvtest::strip::loadGuest (*p, job, qvtest::guests::kDelayUri))
        return 13;
    if (! p->slots[(size_t) job].hostsOutOfProcess())
        return 14;
    p->jobs[(size_t) job].pendingState = state;
    p->jobs[(size_t) job].stateToApply = true;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds (10);
    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;
    while (std::chrono::steady_clock::now() < until && p->reportedLatency() != bare - 64 + 2048)
    {
        block.clear();
        p->processBlock (block, midi);
        p->pollMyPlugins();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }
    std::printf ("out of process: the guest says %d, R %d (without it %d)\n", p->slots[(size_t) job].latencySamples.load(),
                 p->reportedLatency(), bare);
    return p->reportedLatency() == bare - 64 + 2048 ? 0 : 16;
}

TEST (HostedLatencyOutOfProcess, AGuestInTheRackHostIsCountedToo)
{
   #ifndef QUORVEN_RACKHOST_PATH
    GTEST_SKIP() << "no rack host in this build";
   #else
    EXPECT_EQ (qvtest::runOutOfProcessChild ("processorCountsAnOutOfProcessGuest"),
               0);
   #endif
}

//==============================================================================
// A real guest's state across its job switching off and on: the Debian x42 fil4 equaliser as the
// track's own EQ guest, with a state whose output gain is -12 dB (made by an instance in this
// process, as a saved session would hand it over). The gain is heard (the strip's level drops
// 12 dB from the same guest at its defaults); Auto EQ off takes the job out of use (its state is
// kept and the guest unloaded), on again loads the guest afresh and hands the state back: still
// -12 dB. In process the state goes through the guest instance; out of process through the rack
// host's chair (commands 7 and 6).
constexpr const char* kFil4Uri = "http://gareus.org/oss/lv2/fil4#stereo";

/** The strip's level once it stands still: the state's block reaches an out-of-process guest
    some time after the job reports it applied, and under a sanitizer on a busy machine a fixed
    0.3 s wait was not always enough (the level read -11.19 dB with the -12 dB state, on its
    way). Read until two readings 0.1 s apart agree within 0.05 dB, for at most 10 s. */
double steadyLevelDb (TandelAudioProcessor& p, std::uint32_t seed)
{
    qvtest::strip::runUntil (p, [] { return false; }, 0.3);
    double level = qvtest::strip::levelThroughDb (p, seed);
    for (int i = 0; i < 100; ++i)
    {
        qvtest::strip::runUntil (p, [] { return false; }, 0.1);
        const double again = qvtest::strip::levelThroughDb (p, seed);
        if (std::abs (again - level) < 0.05)
            return again;
        level = again;
    }
    return level;
}

/** "" when the state came back, else what went wrong (the figures are printed). */
std::string fil4StateSurvivesTheSwitch (bool outOfProcess)
{
    const auto state = qvtest::strip::guestStateWith (kFil4Uri, "Gain", (-12.0f + 18.0f) / 36.0f);
    if (state.getSize() == 0)
        return "skip: x42 fil4 (x42-plugins) did not load here";
    auto p = qvtest::strip::prepared (48000.0, 512);
    p->setExternallyDriven (true);   // no tick decides anything between the measurements
    const int job = jobs::eq;
    auto& slot = p->slots[(size_t) job];
    if (! qvtest::strip::loadGuest (*p, job, kFil4Uri))
        return "the guest did not load into the EQ job";
    if (slot.hostsOutOfProcess() != outOfProcess)
        return outOfProcess ? "the guest is not hosted out of process" : "the guest is hosted out of process";
    const double plain = qvtest::strip::levelThroughDb (*p, 5);

    p->jobs[(size_t) job].pendingState = state;
    p->jobs[(size_t) job].stateToApply = true;
    qvtest::strip::runUntil (*p, [&] { return p->jobs[(size_t) job].stateApplied; });
    const double withState = steadyLevelDb (*p, 6);

    auto* autoEq = p->parameters.getParameter ("autoEq");
    autoEq->setValueNotifyingHost (0.0f);
    if (! qvtest::strip::runUntil (*p, [&] { return ! slot.running() && ! slot.loaded.load(); }))
        return "the guest stayed loaded with Auto EQ off";
    if (! p->jobs[(size_t) job].stateToApply)
        return "no state was kept when the job went out of use";
    autoEq->setValueNotifyingHost (1.0f);
    if (! qvtest::strip::runUntil (*p, [&] { return slot.running() && p->jobs[(size_t) job].stateApplied; }))
        return "the guest did not come back with its state";
    const double after = steadyLevelDb (*p, 7);

    std::printf ("[fil4 %s] strip level: guest at defaults %+.2f dB, with the -12 dB state %+.2f dB, after Auto EQ off and on %+.2f dB\n",
                 outOfProcess ? "out of process" : "in process", plain, withState, after);
    if (std::abs (withState - plain + 12.0) > 0.5)
        return "the state's -12 dB was not heard: " + std::to_string (withState - plain) + " dB";
    if (std::abs (after - withState) > 0.3)
        return "the state did not come back: " + std::to_string (after - withState) + " dB from before";
    return {};
}

QVTEST_CHILD (fil4StateOutOfProcess)
{
    juce::ScopedJuceInitialiser_GUI framework;
    if (! qvtest::rackHostOutOfProcess())
        return 10;
    const auto problem = fil4StateSurvivesTheSwitch (true);
    if (problem.rfind ("skip:", 0) == 0)
        return 77;
    if (! problem.empty())
        std::fprintf (stderr, "%s\n", problem.c_str());
    return problem.empty() ? 0 : 1;
}

using GuestStateWithDebianGuest = qvtest::ProcessorTest;

TEST_F (GuestStateWithDebianGuest, X42Fil4GainComesBackAfterTheJobSwitchesOffAndOnInProcess)
{
    const auto problem = fil4StateSurvivesTheSwitch (false);
    if (problem.rfind ("skip:", 0) == 0)
        GTEST_SKIP() << problem;
    EXPECT_EQ (problem, "");
}

TEST (GuestStateWithDebianGuestOutOfProcess, X42Fil4GainComesBackAfterTheJobSwitchesOffAndOn)
{
   #ifndef QUORVEN_RACKHOST_PATH
    GTEST_SKIP() << "no rack host in this build";
   #else
    const int code = qvtest::runOutOfProcessChild ("fil4StateOutOfProcess");
    if (code == 77)
        GTEST_SKIP() << "x42 fil4 (x42-plugins) is not installed";
    EXPECT_EQ (code, 0);
   #endif
}

} // namespace

//==============================================================================
// A strip with no guest asked for never builds the rack's plug-in formats: building them loads a
// world of every installed LV2 bundle and writes the framework's own LV2 core .ttl bundles into a
// fresh temp_* folder, in every host, half a second after the first instance (while a host is
// still opening its session), and the folder is left behind whenever the host does not shut the
// framework down. The child runs a strip's blocks and ticks for 1.5 s with TMPDIR at a folder of
// its own and then looks in it.
QVTEST_CHILD (stripWithNoGuestBuildsNoFormats)
{
    juce::ScopedJuceInitialiser_GUI framework;
    const juce::File tmp (juce::SystemStats::getEnvironmentVariable ("TMPDIR", {}));
    if (! tmp.isDirectory())
        return 10;
    {
        auto p = qvtest::strip::prepared (48000.0, 512);
        qvtest::strip::runUntil (*p, [] { return false; }, 1.5);
    }
    for (const auto& entry : tmp.findChildFiles (juce::File::findFilesAndDirectories, false))
    {
        std::fprintf (stderr, "left in TMPDIR: %s\n", entry.getFileName().toRawUTF8());
        return 1;
    }
    return 0;
}

TEST (HostedJobsNoGuest, AStripThatAsksForNoGuestLeavesNoFormatFolderBehind)
{
    const auto tmp = juce::File::createTempFile ("qv-tmpdir");
    ASSERT_TRUE (tmp.createDirectory());
    EXPECT_EQ (qvtest::runChild ("stripWithNoGuestBuildsNoFormats", { { "TMPDIR", tmp.getFullPathName().toStdString() } }), 0);
    tmp.deleteRecursively();
}
