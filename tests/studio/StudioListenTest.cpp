// The offline listening pass with pass-through strips and the desk's part played by the listen
// driver: the song plus ten seconds, the flush, the pacing by the ticks and its 3 s give-up,
// an interrupted pass, the play position kept, and the latency recompute after a tick.

#include "StudioFixture.h"

#include "support/ListenDriver.h"
#include "support/Subprocess.h"
#include "support/WavFiles.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace
{

using qvtest::ListenDriver;

/** One paced listen of the folder QV_STEMS with real strips; with QV_STALL_MS above 0 the desk is
    held up that long once, before the first tick at which a strip has heard its song and has
    not settled. Prints each lane's song map; exit 3 when no such tick came, 4 when the listen
    gave up its pacing. */
QVTEST_CHILD (lateDeskListen)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    tandel::StudioEngine engine;
    juce::String note;
    if (engine.loadFolder (juce::File (std::getenv ("QV_STEMS")), note) != 2)
        return 2;
    engine.prepare (48000.0, 512);
    const int stallMs = std::atoi (std::getenv ("QV_STALL_MS"));
    int stalls = 0;
    ListenDriver driver (engine);
    driver.beforeTick = [&]
    {
        if (stallMs <= 0 || stalls > 0)
            return;
        for (auto& lane : engine.stems)
            if (lane->processor->coverageMet.load() && ! lane->processor->mapSettled.load())
            {
                ++stalls;
                juce::Thread::sleep (stallMs);
                return;
            }
    };
    const auto outcome = driver.run (true, 0.0);
    for (auto& lane : engine.stems)
    {
        const auto& p = *lane->processor;
        std::printf ("%s: settled %d, quiet blocks %lld, loud %.4f, average %.4f, floor %.4f, active %.3f, dynamics %.4f, heard %d\n",
                     lane->name.toRawUTF8(), (int) p.mapSettled.load(), (long long) p.mapQuietCount.load(), p.mapLoudDb.load(),
                     p.mapAvgDb.load(), p.mapFloorDb.load(), p.mapActivePct.load(), p.mapDynDb.load(), p.heardCount.load());
    }
    if (stallMs > 0 && stalls != 1)
        return 3;
    return outcome.cutShort ? 4 : 0;
}
using qvtest::PassThroughStrip;
using qvtest::StudioTest;

class StudioListen : public StudioTest
{
protected:
    void song (double seconds, int lanes = 2)
    {
        for (int i = 0; i < lanes; ++i)
            stem ("Lane " + std::to_string (i) + ".wav", { noise ((size_t) (seconds * 48000), (unsigned) i, 0.05f) }, 48000.0, 16);
        ASSERT_EQ (load(), lanes);
        engine->prepare (48000.0, 512);
    }
    PassThroughStrip& lane (int i) { return *dynamic_cast<PassThroughStrip*> (engine->stems[(size_t) i]->processor.get()); }
};

TEST_F (StudioListen, ASongOf180sRenders190sAndKeepsThePlayPosition)
{
    song (180.0, 1);
    engine->playPos.store (12345);
    lane (0).blocks.store (0);
    engine->offlineListenPass ({});
    EXPECT_DOUBLE_EQ (engine->listenRenderedSec.load(), 190.0);
    EXPECT_EQ (engine->playPos.load(), 12345);
    EXPECT_FALSE (engine->listening.load());
    EXPECT_FALSE (engine->head.playing.load());
    EXPECT_FALSE (engine->renderMode);
    // Every block of the song and its tail, then the 24-block flush.
    EXPECT_EQ (lane (0).blocks.load(), (190 * 48000 + 511) / 512 + 24);
}

TEST_F (StudioListen, PacedWithoutTicksGivesUpPacingAfter3s)
{
    song (4.0, 1);
    engine->listenPaced.store (true);
    const auto t0 = juce::Time::getMillisecondCounterHiRes();
    engine->offlineListenPass ({});
    const auto ms = juce::Time::getMillisecondCounterHiRes() - t0;
    EXPECT_TRUE (engine->listenCutShort.load());
    EXPECT_EQ (engine->listenNote, "Ixo could not keep up with his own listen, so his map of this song stops part way through.");
    EXPECT_GE (ms, 3000.0);
    EXPECT_LT (ms, 20000.0) << "the rest renders unpaced (generous bound)";
    EXPECT_DOUBLE_EQ (engine->listenRenderedSec.load(), 14.0);
}

TEST_F (StudioListen, AnInterruptedPassSaysWhere)
{
    song (100.0, 1);
    bool seekAsked = false;
    engine->playPos.store (777);
    engine->offlineListenPass ([&] (double done, double)
    {
        if (done > 10.0 && ! seekAsked)
        {
            seekAsked = true;
            engine->pendingSeek.store (96000);   // dropped: the pass keeps its own position
        }
        return done < 75.4;
    });
    EXPECT_TRUE (engine->listenCutShort.load());
    EXPECT_EQ (engine->listenNote, "Ixo's listen was interrupted at 1:15, so he has not heard all of this song yet.");
    EXPECT_EQ (engine->playPos.load(), 777);
    EXPECT_DOUBLE_EQ (engine->listenRenderedSec.load(), 110.0) << "stored whole after a stop too";
}

TEST_F (StudioListen, TheDeskTicksEveryHalfSecondOfSong)
{
    song (3.0, 2);
    ListenDriver driver (*engine);
    const auto outcome = driver.run (true, 0.0);
    EXPECT_FALSE (outcome.cutShort) << outcome.note;
    EXPECT_FALSE (outcome.tickPassedRender);
    EXPECT_EQ (outcome.ticks, 26) << "(3 s + 10 s) / 0.5 s";
    EXPECT_DOUBLE_EQ (engine->listenTickedSec.load(), 13.0);
    for (auto* p : engine->processorList())
        EXPECT_TRUE (p->isTickScheduled()) << "the processors' own timers run again after the listen";
}

// A desk held up for over two seconds before a tick (a loaded machine) leaves the render waiting
// for it, not the song stopped: real strips must hear the song as they do when the desk keeps
// up. On the machine's clock the held-up tick settled them by silence, the song map stopped
// measuring there, and the planted song's mix came out different from a fresh process's.
TEST_F (StudioListen, ADeskLateForATickHearsTheSongAsAPromptOneDoes)
{
    for (const char* folder : { "/Prompt", "/Late" })
    {
        const auto dir = home() + folder;
        juce::File (dir).createDirectory();
        for (int i = 0; i < 2; ++i)
            ASSERT_TRUE (qvtest::writeWav (dir + "/Lane " + std::to_string (i) + ".wav",
                                           { noise (8 * 48000, (unsigned) i + 1, 0.2f) }, 48000.0, 24));
    }
    auto run = [&] (const char* folder, int stallMs)
    {
        return qvtest::runChildBounded ("lateDeskListen", 300000,
                                        { { "QV_STEMS", home() + folder },
                                          { "TANDEL_HOME", home() + folder + "-home" },
                                          { "QV_STALL_MS", std::to_string (stallMs) } });
    };
    const auto prompt = run ("/Prompt", 0);
    const auto late = run ("/Late", 2050);
    ASSERT_EQ (prompt.exitCode, 0) << prompt.err.substr (0, 2000);
    ASSERT_EQ (late.exitCode, 0) << "3: no tick found a strip that had heard its song and not settled; "
                                    "4: the listen gave up its pacing\n" << late.err.substr (0, 2000);
    EXPECT_EQ (late.out, prompt.out);
}

TEST_F (StudioListen, DecideTickRecomputesOnlyWhenLatencyMoves)
{
    song (2.0, 2);
    engine->decideTick();
    const auto sum = engine->lastLatencySum;
    EXPECT_EQ (sum, 0);
    engine->stems[1]->delaySamples.store (5);   // a marker the compensation would overwrite
    engine->decideTick();
    EXPECT_EQ (engine->stems[1]->delaySamples.load(), 5);
    lane (0).setLatencySamples (64);
    engine->decideTick();
    EXPECT_EQ (engine->lastLatencySum, 64);
    EXPECT_EQ (engine->stems[1]->delaySamples.load(), 64);
    EXPECT_EQ (engine->stems[0]->delaySamples.load(), 0);
}

} // namespace
