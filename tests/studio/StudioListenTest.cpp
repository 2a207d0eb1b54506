// The offline listening pass with pass-through strips and the desk's part played by the listen
// driver: the song plus ten seconds, the flush, the pacing by the ticks and its 3 s give-up,
// an interrupted pass, the play position kept, and the latency recompute after a tick.

#include "StudioFixture.h"

#include "support/ListenDriver.h"

#include <gtest/gtest.h>

namespace
{

using qvtest::ListenDriver;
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
