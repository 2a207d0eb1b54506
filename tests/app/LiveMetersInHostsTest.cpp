// The house settings and the live meters with the built plug-in in real hosts, the app in this
// process: the plug-in in jalv (a JACK client of a dummy server of the test's) goes live when the
// app's live page says so, its lane shows on the app's meters, and a host killed outright loses
// its lane and its file at the first look after its last stamp went stale. In Ardour's headless
// Lua tool, the plug-in put on a track after the app chose a house engineer mixes with that
// engineer, read back from the plug-in's state as the session saved it.
//
// Both meet the app only through the data folder (TANDEL_HOME). Skipped with a message when the
// build makes no plug-in or the host, jackd or Xvfb is missing.

#include "support/LivePageFixture.h"
#include "support/DummyJack.h"
#include "support/JalvHost.h"
#include "support/PluginHostRuns.h"
#include "support/Subprocess.h"
#include "support/XvfbServer.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <csignal>
#include <cstdio>
#include <vector>

namespace
{

class LiveMetersInHosts : public qvtest::LivePageFixture
{
protected:
    void SetUp() override
    {
        LivePageFixture::SetUp();
        writeDataFile ("intro_seen", "1");
    }

    juce::var sessionFile() const { return juce::JSON::parse (juce::File (dataDir()).getChildFile ("session.json")); }
};

TEST_F (LiveMetersInHosts, ThePlugInInJalvShowsAsALaneAndAKilledHostsLaneAndFileGoOnceStale)
{
   #if ! (defined (QUORVEN_LV2_URI) && defined (QUORVEN_PLUGIN_LV2_DIR))
    GTEST_SKIP() << "this build makes no plug-in (sanitizer builds leave it out)";
   #else
    if (! qvtest::JalvHost::available())
        GTEST_SKIP() << "jalv.gtk3 is missing (scripts/setup.sh installs it)";
    // Asynchronous: the host is killed outright, and a synchronous server would wait on the dead
    // client every cycle; nothing here depends on the host keeping its place in the stream.
    qvtest::DummyJack jack ("qv-jalv-live", false);
    if (! jack.available())
        GTEST_SKIP() << "jackd is missing (scripts/setup.sh installs it)";
    qvtest::XvfbServer xvfb (1280, 900, {});
    if (! xvfb.running())
        GTEST_SKIP() << "Xvfb could not start: " << xvfb.log();
    ASSERT_TRUE (jack.start()) << jack.log();

    auto& a = make();
    goLive();
    const auto session = sessionFile();
    ASSERT_TRUE ((bool) session["stageLive"]) << "the app saved no live show";
    ASSERT_EQ (a.liveMeters->sources.size(), 0u);

    // The plug-in's home is the app's: it reads the show from the app's session and writes its
    // live file into the folder the app's meters look at.
    qvtest::JalvHost host (xvfb, jack, std::string (QUORVEN_PLUGIN_LV2_DIR) + "/..", QUORVEN_LV2_URI, home());
    ASSERT_TRUE (host.start ("qvlive")) << host.log();
    const auto started = juce::Time::getMillisecondCounter();
    // A bound on a hang only: the host loads the plug-in and its rulebooks first.
    ASSERT_TRUE (ticksUntil ([&a] { return a.liveMeters->sources.size() == 1; }, 180000))
        << "no lane for the plug-in in jalv\n" << host.log();
    const auto id = a.liveMeters->sources.front().id;
    std::printf ("[ measured ] the plug-in's lane showed %u ms after jalv started\n", juce::Time::getMillisecondCounter() - started);
    EXPECT_TRUE (liveFile (id).existsAsFile());
    EXPECT_FALSE (a.liveMeters->sources.front().master);

    // Stamped again while it lives: the writer's hidden twin shows a second write.
    const auto twin = liveFile (id).getSiblingFile ("." + id + ".json.writing");
    ASSERT_TRUE (ticksUntil ([&twin] { return twin.exists(); }, 60000)) << host.log();

    // SIGKILL: nothing of the plug-in runs again; its file stays as it was last written.
    const auto killedAt = juce::Time::getMillisecondCounter();
    ASSERT_EQ (::kill (host.processId(), SIGKILL), 0);
    const auto file = liveFile (id);
    ASSERT_TRUE (file.existsAsFile());
    const auto lastStamp = (juce::uint32) (juce::int64) juce::JSON::parse (file)["ts"];
    ASSERT_GT (lastStamp, 0u);
    EXPECT_LE ((juce::int32) (lastStamp - killedAt), 0) << "a stamp after the kill";

    // Looked at until the lane is gone: the last look with the lane found the stamp fresh (at
    // most 900 ms old), the first without it found it stale, and the file went at that look.
    juce::uint32 lastWithLane = killedAt, goneAt = 0;
    const auto bound = killedAt + 30000;
    for (auto now = killedAt; goneAt == 0 && (juce::int32) (now - bound) < 0;)
    {
        now = panelTick();
        if (hasLane (id))
            lastWithLane = now;
        else
            goneAt = now;
    }
    ASSERT_NE (goneAt, 0u) << "the killed host's lane stayed";
    EXPECT_FALSE (file.exists());
    EXPECT_FALSE (twin.exists());
    EXPECT_LE (lastWithLane - lastStamp, tandel::appshell::LiveMetersPanel::kFreshMs);
    EXPECT_GT (goneAt - lastStamp, tandel::appshell::LiveMetersPanel::kFreshMs);
    std::printf ("[ measured ] lane and file gone %u ms after the kill (%u ms after the last stamp; last look with the lane %u ms after it)\n",
                 goneAt - killedAt, goneAt - lastStamp, lastWithLane - lastStamp);
    // Within a second of the kill on a quiet machine (a look every 67 ms); the bound here only
    // keeps a loaded machine's late looks from failing it.
    EXPECT_LT (goneAt - killedAt, 5000u);

    const auto outcome = host.stop (10000);
    EXPECT_EQ (outcome.signal, SIGKILL) << qvtest::describe (outcome);
   #endif
}

#if defined (QUORVEN_LV2_URI) && defined (QUORVEN_PLUGIN_LV2_DIR) && defined (QUORVEN_LV2_HARNESS)
/** The engineer in the plug-in's latest saved state in `session`, or why there is none. */
juce::String savedEngineer (const std::string& session)
{
    const auto text = qvtest::hosts::savedArdourState (juce::File (session).getChildFile ("plugins")).loadFileAsString();
    const auto [begin, end] = qvtest::hosts::stateStringRange (text);
    juce::MemoryBlock block;
    if (begin < 0 || end < 0 || ! block.fromBase64Encoding (text.substring (begin, end)))
        return "(no saved state)";
    const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    if (xml == nullptr)
        return "(a state that does not read)";
    return xml->getStringAttribute ("tandelStyle", "(no engineer in the state)");
}
#endif

TEST_F (LiveMetersInHosts, TheHouseEngineerChosenInTheAppReachesThePlugInInArdour)
{
   #if ! (defined (QUORVEN_LV2_URI) && defined (QUORVEN_PLUGIN_LV2_DIR) && defined (QUORVEN_LV2_HARNESS))
    GTEST_SKIP() << "this build makes no plug-in or no test host (sanitizer builds leave them out)";
   #else
    using namespace qvtest::hosts;
    if (! juce::File (kArdourLua).existsAsFile())
        GTEST_SKIP() << kArdourLua << " is missing (scripts/setup.sh installs Ardour)";
    auto& a = make();
    const auto script = juce::File (home()).getChildFile ("make.lua");
    ASSERT_TRUE (script.replaceWithText (kArdourMakeSession));

    // Two engineers, neither the one a processor falls back to: each reaches a plug-in made after
    // the app chose it, through the home page's picker as a user chooses.
    a.showPage (App::home, true);
    for (const juce::String engineer : { "ombe", "tovi_marsk" })
    {
        SCOPED_TRACE (engineer);
        const int k = a.engineerIds.indexOf (engineer);
        ASSERT_GE (k, 0);
        a.houseEngineerBox.setSelectedId (k + 1, juce::sendNotificationSync);
        ASSERT_EQ (sessionFile()["engineer"].toString(), engineer);

        const auto session = home() + "/session-" + engineer.toStdString();
        auto run = runArdour (script.getFullPathName().toStdString(), session, home(), 180000);
        if (run.signal != 0 && ! crashedInPlugin (run))
        {
            // Ardour's own fault (no frame of the plug-in where it died): made again once.
            std::printf ("Ardour died by its own fault making the session; making it again:\n%s\n", describe (run).c_str());
            qvtest::removeTree (session);
            run = runArdour (script.getFullPathName().toStdString(), session, home(), 180000);
        }
        ASSERT_EQ (run.exitCode, 0) << describe (run);
        ASSERT_NE (run.out.find ("MADE"), std::string::npos) << describe (run);
        EXPECT_EQ (savedEngineer (session), engineer);
    }
   #endif
}

} // namespace
