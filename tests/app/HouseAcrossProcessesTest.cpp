// The house settings and the live meters with track processors in other processes, as in a DAW:
// a processor in a child follows the engineer, genre and recording the app sets; a live
// processor's lane appears on the live page, stays while it lives, goes when it is destroyed,
// and a child killed outright leaves a file the panel deletes once it is stale.
//
// The child and the app meet only through the data folder; the test hands the child its steps
// through marker files in a folder of its own.

#include "processor/PluginProcessor.h"
#include "support/LivePageFixture.h"
#include "support/Subprocess.h"
#include "support/TickHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <memory>

namespace
{

juce::File stepsFolder() { return juce::File (juce::SystemStats::getEnvironmentVariable ("QVTEST_STEPS", {})); }

/** Waits in a child for the marker `name`, pumping messages: false after `boundMs` (a hang). */
bool awaitMarker (const juce::String& name, int boundMs = 120000)
{
    const auto start = juce::Time::getMillisecondCounter();
    while (! stepsFolder().getChildFile (name).exists())
    {
        if ((int) (juce::Time::getMillisecondCounter() - start) > boundMs)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    }
    return true;
}

/** What the processor mixes with now: "genre|recorded mode|engineer". */
juce::String mixingWith (TandelAudioProcessor& p)
{
    auto* genre = dynamic_cast<juce::AudioParameterChoice*> (p.parameters.getParameter ("genre"));
    return (genre != nullptr ? genre->getCurrentChoiceName() : juce::String ("?")) + "|" + juce::String (p.recordedLiveMode.load()) + "|"
           + p.styleId;
}

} // namespace

// A processor of a DAW, in its own process: reports what it mixes with before the app changes
// anything, after its next tick, and after its slower poll (every fourth tick).
QVTEST_CHILD (followingProcessor)
{
    juce::ScopedJuceInitialiser_GUI gui;
    qvtest::TickHarness h;
    auto& p = h.add ("Lead Vocal");
    h.tick (p, 4);
    const auto steps = stepsFolder();
    steps.getChildFile ("before").replaceWithText (mixingWith (p));
    steps.getChildFile ("ready").create();
    if (! awaitMarker ("set"))
        return 10;
    h.tick (p, 1);
    steps.getChildFile ("afterOneTick").replaceWithText (mixingWith (p));
    h.tick (p, 3);
    steps.getChildFile ("afterFourTicks").replaceWithText (mixingWith (p));
    return 0;
}

// A processor of a DAW that ticks and runs its own timers until told to go: "drop" destroys it
// (then "dropped" is written), "stop" ends the process.
QVTEST_CHILD (liveProcessor)
{
    juce::ScopedJuceInitialiser_GUI gui;
    qvtest::ManualClock clock;
    qvtest::ScopedTestHub hub (clock);
    auto p = std::make_unique<TandelAudioProcessor>();
    p->setExternallyDriven (true);
    p->tickClockMs = [&clock] { return clock.nowMs; };
    p->setRateAndBufferSizeDetails (48000.0, 512);
    p->prepareToPlay (48000.0, 512);
    juce::AudioProcessor::TrackProperties props;
    props.name = "Kick";
    p->updateTrackProperties (props);
    const auto steps = stepsFolder();
    steps.getChildFile ("id").replaceWithText (p->instanceId);

    const auto start = juce::Time::getMillisecondCounter();
    while (! steps.getChildFile ("stop").exists())
    {
        if (juce::Time::getMillisecondCounter() - start > 300000)
            return 10;
        if (p != nullptr && steps.getChildFile ("drop").exists())
        {
            p.reset();
            steps.getChildFile ("dropped").create();
        }
        if (p != nullptr)
        {
            clock.advance (500);
            p->tickNow();
        }
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    }
    return 0;
}

namespace
{

class HouseAcrossProcesses : public qvtest::LivePageFixture
{
protected:
    void SetUp() override
    {
        LivePageFixture::SetUp();
        steps = juce::File (home()).getChildFile ("steps");
        steps.createDirectory();
        writeDataFile ("intro_seen", "1");
    }

    void TearDown() override
    {
        steps.getChildFile ("stop").create();
        for (const auto pid : children)
            qvtest::stopProgram (pid, SIGKILL, 10000);
        LivePageFixture::TearDown();
    }

    pid_t start (const char* body)
    {
        const auto pid = qvtest::startChild (body, { { "TANDEL_HOME", home() }, { "QVTEST_STEPS", steps.getFullPathName().toStdString() } });
        children.push_back (pid);
        return pid;
    }

    /** Waits for a child started here (killing it after `boundMs`) and forgets it. */
    qvtest::ChildOutcome finish (pid_t pid, int boundMs = 120000)
    {
        children.erase (std::remove (children.begin(), children.end(), pid), children.end());
        return qvtest::waitWithin (pid, boundMs);
    }

    juce::String step (const char* name) const { return steps.getChildFile (name).loadFileAsString(); }
    bool has (const char* name) const { return steps.getChildFile (name).exists(); }

    /** Starts a live processor in a child and waits for its lane: its instance id. */
    juce::String liveChild (pid_t& pid)
    {
        pid = start ("liveProcessor");
        EXPECT_GT (pid, 0);
        if (! pumpUntil ([this] { return has ("id"); }, 120000))
            return {};
        const auto id = step ("id");
        EXPECT_TRUE (ticksUntil ([this, &id] { return hasLane (id); })) << "no lane for " << id;
        return id;
    }

    juce::File steps;
    std::vector<pid_t> children;
};

TEST_F (HouseAcrossProcesses, AProcessorInAnotherProcessFollowsTheEngineerGenreAndRecordingTheAppSets)
{
    auto& a = make();
    const auto child = start ("followingProcessor");
    ASSERT_GT (child, 0);
    ASSERT_TRUE (pumpUntil ([this] { return has ("ready"); }, 120000));
    const auto before = juce::StringArray::fromTokens (step ("before"), "|", "");
    ASSERT_EQ (before.size(), 3);
    ASSERT_NE (before[0], "Afrobeats");
    ASSERT_NE (before[1], "2");
    ASSERT_NE (before[2], "ombe");

    // As a user does it: the home page's pickers (through the studio's hooks) and the recording box.
    a.showPage (App::home, true);
    const int ombe = a.engineerIds.indexOf ("ombe");
    ASSERT_GE (ombe, 0);
    a.houseEngineerBox.setSelectedId (ombe + 1, juce::sendNotificationSync);
    a.houseGenreBox.setSelectedId (4, juce::sendNotificationSync);
    a.recordingBox.setSelectedId (3, juce::sendNotificationSync);
    steps.getChildFile ("set").create();

    const auto outcome = finish (child);
    ASSERT_TRUE (outcome.ok()) << qvtest::describe (outcome);
    // Genre and recording are read every tick; the engineer on the tick's slower poll (every
    // fourth tick), so within four.
    const auto one = juce::StringArray::fromTokens (step ("afterOneTick"), "|", "");
    ASSERT_EQ (one.size(), 3);
    EXPECT_EQ (one[0], "Afrobeats");
    EXPECT_EQ (one[1], "2") << "recorded live, one room";
    const auto four = juce::StringArray::fromTokens (step ("afterFourTicks"), "|", "");
    ASSERT_EQ (four.size(), 3);
    EXPECT_EQ (four[2], "ombe");
    EXPECT_EQ (four[0], "Afrobeats");
}

TEST_F (HouseAcrossProcesses, ALiveProcessorsLaneAppearsStaysWhileItLivesAndGoesWhenItIsDestroyed)
{
    auto& a = make();
    goLive();
    pid_t child = -1;
    const auto id = liveChild (child);
    ASSERT_TRUE (id.isNotEmpty());

    // While the processor lives its lane stays, readings changing or not: three seconds of the
    // panel's 15 Hz ticks, each looked at.
    const auto start = juce::Time::getMillisecondCounter();
    int polls = 0, missing = 0;
    while (juce::Time::getMillisecondCounter() - start < 3000)
    {
        panelTick();
        ++polls;
        missing += hasLane (id) ? 0 : 1;
    }
    EXPECT_EQ (missing, 0) << "the lane was missing in " << missing << " of " << polls << " looks";

    // Destroyed: its file goes with it, and the lane at the panel's next tick.
    steps.getChildFile ("drop").create();
    ASSERT_TRUE (pumpUntil ([this] { return has ("dropped"); }, 120000));
    EXPECT_FALSE (liveFile (id).exists());
    a.liveMeters->poll (juce::Time::getMillisecondCounter());
    EXPECT_FALSE (hasLane (id));
    steps.getChildFile ("stop").create();
    const auto outcome = finish (child);
    EXPECT_TRUE (outcome.ok()) << qvtest::describe (outcome);
}

TEST_F (HouseAcrossProcesses, AKilledProcessorsLaneAndFilesGoOnceItsLastStampIsStale)
{
    auto& a = make();
    goLive();
    pid_t child = -1;
    const auto id = liveChild (child);
    ASSERT_TRUE (id.isNotEmpty());

    // A second write has left the writer's hidden twin beside the file.
    const auto twin = liveFile (id).getSiblingFile ("." + id + ".json.writing");
    ASSERT_TRUE (ticksUntil ([&twin] { return twin.exists(); }));

    // SIGKILL: nothing of the processor runs again; the file stays as it was last written.
    // (The panel's timer does not run until this test pumps messages again.)
    ASSERT_EQ (::kill (child, SIGKILL), 0);
    const auto outcome = finish (child);
    ASSERT_EQ (outcome.signal, SIGKILL);
    const auto file = liveFile (id);
    ASSERT_TRUE (file.existsAsFile());
    const auto ts = (juce::uint32) (juce::int64) juce::JSON::parse (file)["ts"];
    ASSERT_GT (ts, 0u);

    // Still fresh 900 ms after its last stamp, gone at the panel's first tick after that: with
    // ticks 1000 / 15 ms apart, within a second of the last stamp, which is at or before the kill.
    a.liveMeters->poll (ts + 900);
    EXPECT_TRUE (hasLane (id));
    EXPECT_TRUE (file.existsAsFile());
    a.liveMeters->poll (ts + 901);
    EXPECT_FALSE (hasLane (id));
    EXPECT_FALSE (file.exists());
    // The writer's hidden twin goes too: killed processors leave nothing behind.
    EXPECT_FALSE (twin.exists());
}

} // namespace
