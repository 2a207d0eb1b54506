// Construction and destruction: the stagger of the first tick, the hub record, the live file,
// timers that stop, listeners that go, the bus layouts a host may offer.

#include "tests/processor/ProcessorFixture.h"

#include <thread>

#include <sys/stat.h>

namespace
{
using Lifetime = qvtest::ProcessorTest;

TEST_F (Lifetime, FirstTickIsStaggeredByJoinOrder)
{
    tandel::gJoinOrder.store (0);
    std::vector<std::unique_ptr<TandelAudioProcessor>> all;
    for (int i = 0; i < 49; ++i)
        all.push_back (makeProcessor());

    struct Case { int nth; int staggerMs; bool rearmed; int firstMs; };
    for (const auto& c : { Case { 1, 0, true, 500 }, Case { 2, 20, false, 520 }, Case { 24, 460, false, 960 },
                           Case { 25, 0, true, 500 }, Case { 49, 0, true, 500 } })
    {
        const auto& p = *all[(size_t) c.nth - 1];
        EXPECT_EQ (p.staggerMs, c.staggerMs) << c.nth;
        EXPECT_EQ (p.timerRearmed, c.rearmed) << c.nth;
        EXPECT_EQ (p.tickIntervalMs(), c.firstMs) << c.nth;
    }
}

TEST_F (Lifetime, ManyCyclesLeaveNoHubRecordFileOrTimer)
{
    auto& hub = tandel::TandelHub::get();
    const auto before = hub.snapshot().size();
    writeDataFile ("session.json", R"({"stageLive": true})");

    for (int cycle = 0; cycle < 200; ++cycle)
    {
        auto p = makeProcessor();
        EXPECT_EQ (hub.snapshot().size(), before + 1);
        ASSERT_NE (p->hubRecord, nullptr);
        EXPECT_EQ (p->hubRecord->params.load(), &p->parameters);
        if (cycle % 20 == 0)
        {
            // Let its timers run and its live file be written, then destroy it at once.
            p->stageLive.store (true);
            p->publishLiveState();
            pump (30);
        }
        const auto record = p->hubRecord;
        const auto file = p->liveStateFile();
        p.reset();
        EXPECT_EQ (record->params.load(), nullptr);
        EXPECT_FALSE (file.exists()) << "cycle " << cycle;
    }
    pump (250);
    EXPECT_EQ (hub.snapshot().size(), before);

    const auto live = juce::File (dataDir()).getChildFile ("live");
    EXPECT_EQ (live.getNumberOfChildFiles (juce::File::findFiles, "*.json"), 0);
}

/** A view of another track: holds attachments to that processor's parameters and lets go of
    them when the hub says the processor leaves. */
struct AttachedView : tandel::TandelHub::LeaveListener
{
    AttachedView (TandelAudioProcessor& p, int count) : watched (p.hubRecord->id), alive (p.aliveFlag())
    {
        for (auto* param : p.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param); ranged != nullptr && (int) attachments.size() < count)
                attachments.push_back (std::make_unique<juce::ParameterAttachment> (*ranged, [] (float) {}));
        tandel::TandelHub::get().addLeaveListener (this);
    }

    ~AttachedView() override { tandel::TandelHub::get().removeLeaveListener (this); }

    void instanceLeaving (std::int32_t id) override
    {
        if (id != watched)
            return;
        ++told;
        toldOn = std::this_thread::get_id();
        aliveWhenTold = alive->load();
        attachments.clear();   // each detaches from its parameter, which must still be there
    }

    const std::int32_t watched;
    std::shared_ptr<const std::atomic<bool>> alive;
    std::vector<std::unique_ptr<juce::ParameterAttachment>> attachments;
    std::atomic<int> told { 0 };
    std::thread::id toldOn;
    bool aliveWhenTold = true;
};

TEST_F (Lifetime, AViewHolding57AttachmentsIsToldOnceAndLetsGoBeforeTheParametersGo)
{
    // Run under AddressSanitizer by the test command: an attachment left past the notification
    // (or a notification after the members are gone) reads freed memory.
    auto p = makeProcessor();
    const auto alive = p->aliveFlag();
    auto view = std::make_unique<AttachedView> (*p, 57);
    ASSERT_EQ (view->attachments.size(), 57u);
    EXPECT_TRUE (alive->load());
    p.reset();
    EXPECT_EQ (view->told.load(), 1);
    EXPECT_TRUE (view->attachments.empty());
    EXPECT_FALSE (view->aliveWhenTold) << "the liveness flag is down before the hub is left";
    EXPECT_FALSE (alive->load()) << "the flag outlives its processor";
    auto other = makeProcessor();
    other.reset();
    EXPECT_EQ (view->told.load(), 1) << "another processor's leaving is not this view's";
}

TEST_F (Lifetime, AProcessorDestroyedWhileAnotherLeavesIsToldAndLetGoOfToo)
{
    // A listener told that one processor leaves destroys another (a studio closing a track
    // whose group went): the second leaves inside the first's telling. Both views are told
    // once, each while its processor's parameters are still there (AddressSanitizer).
    auto first = makeProcessor();
    auto second = makeProcessor();
    const auto firstId = first->hubRecord->id, secondId = second->hubRecord->id;
    auto firstView = std::make_unique<AttachedView> (*first, 57);
    auto secondView = std::make_unique<AttachedView> (*second, 57);
    struct Closer : tandel::TandelHub::LeaveListener
    {
        void instanceLeaving (std::int32_t id) override
        {
            if (id == watched)
                victim.reset();
        }
        std::int32_t watched;
        std::unique_ptr<TandelAudioProcessor>& victim;
        Closer (std::int32_t w, std::unique_ptr<TandelAudioProcessor>& v) : watched (w), victim (v) {}
    } closer (firstId, second);
    auto& hub = tandel::TandelHub::get();
    hub.addLeaveListener (&closer);
    first.reset();
    hub.removeLeaveListener (&closer);
    EXPECT_EQ (second, nullptr);
    EXPECT_EQ (firstView->told.load(), 1);
    EXPECT_EQ (secondView->told.load(), 1);
    EXPECT_TRUE (firstView->attachments.empty());
    EXPECT_TRUE (secondView->attachments.empty());
    for (const auto& record : hub.snapshot())
        EXPECT_TRUE (record->id != firstId && record->id != secondId) << "record " << record->id << " is still listed";
}

TEST_F (Lifetime, AProcessorLeavingOnAHostThreadWhileTheMessageThreadReadsTheRoster)
{
    // A host destroys its instance on a thread of its own (taking the message-manager lock)
    // while the message thread reads the hub's roster; the view is told on the host's thread.
    // Run under ThreadSanitizer by the test command.
    auto& hub = tandel::TandelHub::get();
    for (int round = 0; round < 4; ++round)
    {
        auto p = makeProcessor();
        auto view = std::make_unique<AttachedView> (*p, 57);
        std::atomic<bool> gone { false };
        std::thread::id hostThread;
        std::thread host ([&] {
            hostThread = std::this_thread::get_id();
            p.reset();
            gone = true;
        });
        while (! gone.load())
        {
            for (const auto& record : hub.snapshot())
                (void) record->params.load();
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
        }
        host.join();
        EXPECT_EQ (view->told.load(), 1) << round;
        EXPECT_EQ (view->toldOn, hostThread) << round;
        EXPECT_TRUE (view->attachments.empty()) << round;
    }
}

TEST_F (Lifetime, ConstructionWritesNoProbeFileWithoutRackProbe)
{
    auto p = makeProcessor();
    pump (50);
    EXPECT_FALSE (juce::File (dataDir()).getChildFile ("logs/hosting_here.txt").exists());
    // The house book loads (installed into the data folder), and a loaded engineer is remembered.
    EXPECT_EQ (p->styleId, "ixomar");
    EXPECT_EQ (qvtest::readFile (dataDir() + "/last_engineer.txt"), "ixomar");
}

// Each strip of a session takes the engineer as it is built and again as it is restored: the
// remembered engineer is written (an exclusive temporary, synced, renamed) only when it changes,
// not once per strip (64 strips spent about a second on those syncs when a session opened).
TEST_F (Lifetime, TheRememberedEngineerIsWrittenOnlyWhenItChanges)
{
    const auto file = dataDir() + "/last_engineer.txt";
    auto inode = [&file]
    {
        struct stat st {};
        return ::stat (file.c_str(), &st) == 0 ? (long long) st.st_ino : -1LL;
    };
    std::vector<std::unique_ptr<TandelAudioProcessor>> strips;
    strips.push_back (makeProcessor());
    ASSERT_EQ (qvtest::readFile (file), "ixomar");
    const auto first = inode();
    ASSERT_NE (first, -1LL);
    for (int i = 0; i < 8; ++i)
    {
        strips.push_back (makeProcessor());
        EXPECT_TRUE (strips.back()->setStyle ("ixomar", false));
    }
    EXPECT_EQ (inode(), first) << "rewritten with the same engineer";
    EXPECT_TRUE (strips.front()->setStyle ("ombe", false));
    EXPECT_EQ (qvtest::readFile (file), "ombe");
    EXPECT_NE (inode(), first);
}

TEST_F (Lifetime, EngineerComesFromSessionThenMemoryThenHouse)
{
    writeDataFile ("last_engineer.txt", "  tovi_marsk \n");
    EXPECT_EQ (makeProcessor()->styleId, "tovi_marsk");

    writeDataFile ("session.json", R"({"engineer": "ombe"})");
    auto fromSession = makeProcessor();
    EXPECT_EQ (fromSession->styleId, "ombe");
    EXPECT_EQ (fromSession->lastSessionEngineer, "ombe");

    // An id that would name a file outside the rulebooks folder is never taken.
    writeDataFile ("session.json", R"({"engineer": "../../etc/passwd"})");
    writeDataFile ("last_engineer.txt", "blank");
    auto refused = makeProcessor();
    EXPECT_EQ (refused->styleId, "ixomar");
    EXPECT_TRUE (refused->lastSessionEngineer.isEmpty());
}

TEST_F (Lifetime, RiderAndQuietTouches)
{
    auto p = makeProcessor();
    p->tickWritesRider.store (true);
    set (*p, "rider", 1.0f);
    EXPECT_FALSE (p->riderTouched.load());
    p->tickWritesRider.store (false);
    set (*p, "rider", 0.0f);
    EXPECT_TRUE (p->riderTouched.load());

    set (*p, "trimVerb", 40.0f);
    EXPECT_EQ (p->lastQuietIndex.load(), 0);
    p->lastQuietIndex.store (-1);

    // A restore or an undo step is the processor's own write, not a touch.
    auto state = saved (*p);
    set (*p, "trimVerb", 0.0f);
    p->lastQuietIndex.store (-1);
    p->setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_EQ (value (*p, "trimVerb"), 40.0f);
    EXPECT_EQ (p->lastQuietIndex.load(), -1);
}

struct LayoutCase { const char* name; juce::AudioChannelSet in; juce::AudioChannelSet out; bool ok; };

class BusLayouts : public qvtest::ProcessorTest, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P (BusLayouts, StereoOutMonoOrStereoIn)
{
    auto p = makeProcessor();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (GetParam().in);
    layout.outputBuses.add (GetParam().out);
    EXPECT_EQ (p->checkBusesLayoutSupported (layout), GetParam().ok);
}

INSTANTIATE_TEST_SUITE_P (Table, BusLayouts, ::testing::Values (
    LayoutCase { "monoInStereoOut", juce::AudioChannelSet::mono(), juce::AudioChannelSet::stereo(), true },
    LayoutCase { "stereoInStereoOut", juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo(), true },
    LayoutCase { "monoOut", juce::AudioChannelSet::mono(), juce::AudioChannelSet::mono(), false },
    LayoutCase { "stereoInMonoOut", juce::AudioChannelSet::stereo(), juce::AudioChannelSet::mono(), false },
    LayoutCase { "disabledInStereoOut", juce::AudioChannelSet::disabled(), juce::AudioChannelSet::stereo(), false },
    LayoutCase { "surroundIn", juce::AudioChannelSet::create5point1(), juce::AudioChannelSet::stereo(), false }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST_F (Lifetime, FixedAnswers)
{
    auto p = makeProcessor();
    EXPECT_EQ (p->getName(), "Tandel Channel Strip");
    EXPECT_FALSE (p->acceptsMidi());
    EXPECT_FALSE (p->producesMidi());
    EXPECT_FALSE (p->isMidiEffect());
    EXPECT_EQ (p->getBypassParameter(), nullptr);
    EXPECT_TRUE (p->hasEditor());
    EXPECT_EQ (p->getNumPrograms(), 1);
    EXPECT_EQ (p->getCurrentProgram(), 0);
    EXPECT_TRUE (p->getProgramName (0).isEmpty());
    EXPECT_GT (p->getTailLengthSeconds(), 0.0) << "the sends ring on after the input stops";
    EXPECT_EQ (p->getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (p->getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (p->getTotalNumOutputChannels(), 2);
    // Nothing heard yet: the listening record at its starting values, no gain verdict.
    EXPECT_EQ (p->features.detectedInstrument, "unknown");
    EXPECT_EQ (p->features.rmsDbfs, -120.0);
    EXPECT_TRUE (p->features.frequencyBands.empty());
    EXPECT_EQ (p->gainStatus, "none");
}
} // namespace

//==============================================================================
#include "support/Subprocess.h"

// Out-of-process hosting is read once per process, so the probe runs in a child of its own.
QVTEST_CHILD (tenProcessorsWithRackProbe)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    std::vector<std::unique_ptr<TandelAudioProcessor>> all;
    for (int i = 0; i < 10; ++i)
        all.push_back (std::make_unique<TandelAudioProcessor>());
    all.clear();
    return 0;
}

namespace
{
TEST_F (Lifetime, RackProbeWritesItsVerdictOncePerProcess)
{
    ASSERT_EQ (qvtest::runChild ("tenProcessorsWithRackProbe",
                                 { { "TANDEL_HOME", home() }, { "QUORVEN_RACK_OUTOFPROCESS", "1" } }), 0);
    const auto text = qvtest::readFile (dataDir() + "/logs/hosting_here.txt");
    ASSERT_FALSE (text.empty());
    EXPECT_NE (text.find (": hosting "), std::string::npos) << text;
    EXPECT_TRUE (text.find ("WORKS here") != std::string::npos || text.find ("is REFUSED here") != std::string::npos) << text;
    EXPECT_EQ (text.size() - 2, text.find ("\r\n")) << "one line: " << text;
}
} // namespace
