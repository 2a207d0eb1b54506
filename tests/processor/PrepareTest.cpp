// Preparation, release and the master's mastering configuration: a rate of 0 and a block of 0
// prepare without a division by zero and pass audio delayed by R; a processor never prepared
// passes audio untouched; releasing before preparing (a VST3 scan does) stands; a vocal track's
// ceiling from the book's vocal row, a drum track's from the plain one; a master's loudness
// target for the club, the radio and a genre; a strip's mastering left alone; a song already
// heard keeps its map and frozen seat trim over a prepare at a new rate; a host preparing on a
// thread of its own while the message thread sets engines waits for that thread.

#include "tests/support/AudioPathKit.h"
#include "tests/processor/ProcessorFixture.h"

#include <thread>

namespace
{
using Prepare = qvtest::ProcessorTest;

// One row per test. The rate and block go to prepareToPlay as they stand, so a row may hold values
// no working host would send.
struct OddPrepare
{
    // Becomes the suffix of the test's name, so googletest needs it unique within the suite and
    // made of letters, digits or underscores only.
    const char* name;
    double rate;
    int block;
};

class OddPreparation : public qvtest::ProcessorTest, public ::testing::WithParamInterface<OddPrepare>
{
};

// The play configuration is first set to a sound 48 kHz and 512, so the odd pair reaches the
// processor through prepareToPlay alone. The render comes back with the delay already taken out,
// which is why output and input are compared at the same index.
TEST_P (OddPreparation, PreparesWithoutDividingByZeroAndPassesAudioDelayedByR)
{
    const auto c = GetParam();
    auto p = makeProcessor();
    p->setPlayConfigDetails (2, 2, 48000.0, 512);
    p->prepareToPlay (c.rate, c.block);
    EXPECT_GT (p->reportedLatency(), 0);
    // The processor's own figure and the one JUCE hands to a host must be equal, or a host would
    // compensate by the wrong amount.
    EXPECT_EQ (p->reportedLatency(), p->getLatencySamples());
    const auto input = qvtest::strip::noise (2, 48000, 3, 0.1);
    const auto out = qvtest::strip::renderAligned (*p, input, 333);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < input.getNumSamples(); ++i)
        {
            // Asserted before the comparison so that a NaN or an infinity is told apart from a
            // plain mismatch; either one ends the test at its first bad sample.
            ASSERT_TRUE (std::isfinite (out.getSample (ch, i)));
            ASSERT_NEAR (out.getSample (ch, i), input.getSample (ch, i), 1e-5f) << "sample " << i;
        }
}

// NaN has a row of its own because every ordered comparison with it is false: a guard written as
// rate <= 0 would catch the zero and negative rows and let this one through.
INSTANTIATE_TEST_SUITE_P (Rows, OddPreparation, ::testing::Values (
    OddPrepare { "rateZero", 0.0, 512 },
    OddPrepare { "blockZero", 48000.0, 0 },
    OddPrepare { "bothZero", 0.0, 0 },
    OddPrepare { "negativeRate", -44100.0, 256 },
    OddPrepare { "notANumber", std::numeric_limits<double>::quiet_NaN(), 128 },
    OddPrepare { "blockOfOne", 44100.0, 1 }
), [] (const auto& info) { return std::string (info.param.name); });

TEST_F (Prepare, NeverPreparedItPassesAudioUntouchedAndTouchesNothingUnsized)
{
    auto p = makeProcessor();
    auto block = qvtest::strip::noise (2, 4096, 9, 0.3);
    // processBlock works in place, so the copy has to be taken before the call.
    const auto input = block;
    juce::MidiBuffer midi;
    p->processBlock (block, midi);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 4096; ++i)
            ASSERT_EQ (block.getSample (ch, i), input.getSample (ch, i));
    // Sample 7 alone is spoiled, and it must come out as exactly zero, not merely finite.
    block.setSample (0, 7, std::numeric_limits<float>::quiet_NaN());
    p->processBlock (block, midi);
    EXPECT_EQ (block.getSample (0, 7), 0.0f) << "nothing non-finite leaves, even unprepared";
}

// Two releases in a row come before any prepare, then a full prepare, release and prepare. The
// latency is read only at the end, so it must survive the whole cycle.
TEST_F (Prepare, ReleasedBeforeItWasEverPreparedItStands)
{
    auto p = makeProcessor();
    p->releaseResources();
    p->releaseResources();
    p->setPlayConfigDetails (2, 2, 44100.0, 256);
    p->prepareToPlay (44100.0, 256);
    p->releaseResources();
    p->prepareToPlay (44100.0, 256);
    EXPECT_GT (p->reportedLatency(), 0);
}

//==============================================================================
struct CeilingCase
{
    const char* name;
    // Must match the text of a choice of the instrument parameter, since its index is looked up by
    // that text.
    const char* instrument;
    // A JSON value pasted in unquoted after the "gain" key, so it must be a complete object.
    const char* gainSection;
    double expectedDb;
};

class SafetyCeiling : public qvtest::ProcessorTest, public ::testing::WithParamInterface<CeilingCase>
{
};

// The book and the instrument are both in place before prepareToPlay, and the ceiling is read
// straight after it. The limiter holds a linear gain while the rows give decibels: -6 dB is
// 10^(-6/20), about 0.501, and -1 dB about 0.891.
TEST_P (SafetyCeiling, ComesFromTheBooksGainSectionWithTheVocalRowForVocals)
{
    const auto c = GetParam();
    writeDataFile ("rulebooks/ceilings.json", std::string ("{\"name\": \"ceilings\", \"gain\": ") + c.gainSection + "}");
    auto p = makeProcessor();
    ASSERT_TRUE (p->setStyle ("ceilings", false));
    auto* instrument = dynamic_cast<juce::AudioParameterChoice*> (p->parameters.getParameter ("instrument"));
    ASSERT_NE (instrument, nullptr);
    const int index = instrument->choices.indexOf (c.instrument);
    // indexOf gives -1 for an unknown label, which must not be passed on as a choice.
    ASSERT_GE (index, 0) << c.instrument;
    set (*p, "instrument", (float) index);
    p->setPlayConfigDetails (2, 2, 48000.0, 512);
    p->prepareToPlay (48000.0, 512);
    EXPECT_NEAR (p->safetyLimiter.ceiling.load(), std::pow (10.0, c.expectedDb / 20.0), 1e-5);
}

// The same two-row book gives -6 dB to a vocal and -1 dB to a kick. With an empty gain section the
// ceiling is -3 dB, a gain of about 0.708.
INSTANTIATE_TEST_SUITE_P (Rows, SafetyCeiling, ::testing::Values (
    CeilingCase { "vocalRow", "Lead Vocal", R"({"peak_ceiling_dbfs": -1, "vocal_peak_ceiling_db": -6})", -6.0 },
    CeilingCase { "drumsTakeThePlainRow", "Kick", R"({"peak_ceiling_dbfs": -1, "vocal_peak_ceiling_db": -6})", -1.0 },
    CeilingCase { "vocalWithoutItsRowTakesThePlainOne", "Backing Vocal", R"({"peak_ceiling_dbfs": -2})", -2.0 },
    CeilingCase { "noRowAtAll", "Bass", R"({})", -3.0 }
), [] (const auto& info) { return std::string (info.param.name); });

TEST_F (Prepare, AVocalCeilingOfMinusSixIsAboutHalf)
{
    writeDataFile ("rulebooks/ceilings.json", R"({"name": "ceilings", "gain": {"vocal_peak_ceiling_db": -6}})");
    auto p = makeProcessor();
    ASSERT_TRUE (p->setStyle ("ceilings", false));
    // Here the vocal is known from the settled name and the instrument parameter is left alone.
    // The book has no plain row, so a track not taken for a vocal would miss 0.501.
    p->settledInstrument = "lead vocals";
    p->setPlayConfigDetails (2, 2, 48000.0, 512);
    p->prepareToPlay (48000.0, 512);
    EXPECT_NEAR (p->safetyLimiter.ceiling.load(), 0.501, 0.001);
}

//==============================================================================
struct TargetCase
{
    const char* name;
    int platform;
    // Index into the genre parameter's choices, not a name.
    int genre;
    const char* mastering;
    double expected;
};

class MasteringTarget : public qvtest::ProcessorTest, public ::testing::WithParamInterface<TargetCase>
{
};

// Mode 1 makes the processor a master; without it configureMasteringNow leaves the engine as it
// was. The target is kept in two places, the processor and its mastering engine, and both must
// agree.
TEST_P (MasteringTarget, FollowsTheBookThePlatformAndTheGenre)
{
    const auto c = GetParam();
    writeDataFile ("rulebooks/master.json", std::string ("{\"name\": \"master\", \"mastering\": ") + c.mastering + "}");
    auto& hub = tandel::TandelHub::get();
    // The platform belongs to the shared hub, not to this processor, so it is put back once the
    // target is worked out.
    const int platformBefore = hub.platform.load();
    hub.platform.store (c.platform);
    auto p = makeProcessor();
    ASSERT_TRUE (p->setStyle ("master", false));
    set (*p, "mode", 1.0f);
    set (*p, "genre", (float) c.genre);
    p->configureMasteringNow();
    hub.platform.store (platformBefore);
    EXPECT_NEAR (p->masteringTargetLufs.load(), c.expected, 1e-4);
    EXPECT_NEAR (p->mastering.targetLufs.load(), c.expected, 1e-4);
}

// A genre shifts the book's target: -14 + 3 = -11 for index 11, and -16 - 3 = -19 for index 6. A
// platform replaces the sum, so radio with index 11 stays at -16 and does not become -13. A
// platform table that is not an object counts as absent.
INSTANTIATE_TEST_SUITE_P (Rows, MasteringTarget, ::testing::Values (
    TargetCase { "clubWithoutItsTable", 1, 0, "{}", -9.0 },
    TargetCase { "radioWithoutItsTable", 2, 0, "{}", -16.0 },
    TargetCase { "clubFromTheBook", 1, 0, R"({"platform_lufs": {"club": -7.5}})", -7.5 },
    TargetCase { "radioWithABrokenTable", 2, 0, R"({"platform_lufs": 3})", -16.0 },
    TargetCase { "noPlatform", 0, 0, "{}", -14.0 },
    TargetCase { "edmAddsThree", 0, 11, "{}", -11.0 },
    TargetCase { "jazzTakesThree", 0, 6, R"({"target_lufs": -16})", -19.0 },
    TargetCase { "thePlatformOverridesTheGenre", 2, 11, "{}", -16.0 }
), [] (const auto& info) { return std::string (info.param.name); });

// The mode is left at its default. Both marker values are exact in binary floating point, so plain
// equality shows that nothing was written.
TEST_F (Prepare, AStripLeavesTheMasteringEngineAlone)
{
    auto p = makeProcessor();
    p->mastering.targetLufs.store (-20.5f);
    p->mastering.maxGain.store (2.0f);
    p->configureMasteringNow();
    EXPECT_EQ (p->mastering.targetLufs.load(), -20.5f);
    EXPECT_EQ (p->mastering.maxGain.load(), 2.0f);
}

// An output trim of -23 lies below the book's minimum of -20, so the target stops at -20.
TEST_F (Prepare, TheHandOnTheVolumeSetsAMastersTargetWithinTheBooksLimits)
{
    writeDataFile ("rulebooks/master.json", R"({"name": "master", "mastering": {"target_min_lufs": -20, "target_max_lufs": -8}})");
    auto p = makeProcessor();
    ASSERT_TRUE (p->setStyle ("master", false));
    set (*p, "mode", 1.0f);
    set (*p, "outTrim", -23.0f);
    p->held[TandelAudioProcessor::grabVol].store (true);
    p->realHand[TandelAudioProcessor::grabVol].store (true);
    p->configureMasteringNow();
    EXPECT_FLOAT_EQ (p->masteringTargetLufs.load(), -20.0f);
    EXPECT_EQ (p->inTick.load(), 0) << "its own writes counted as the tick's, and put down again";
}

//==============================================================================
TEST_F (Prepare, ASongAlreadyHeardKeepsItsMapAndFrozenSeatTrimOverANewRate)
{
    auto p = makeProcessor();
    p->setPlayConfigDetails (2, 2, 44100.0, 512);
    p->prepareToPlay (44100.0, 512);
    // The trim expected back after the second prepare. The test never sets balanceFrozen or
    // balanceTrimNowDb itself, so prepareToPlay must derive them from the settled map.
    p->songMap.heldBal = 2.5;
    p->mapSettled.store (true);
    auto& hub = tandel::TandelHub::get();
    hub.markHeardSecond (12.0);
    const int heard = hub.songMapCount.load();
    p->prepareToPlay (48000.0, 512);
    EXPECT_TRUE (p->mapSettled.load());
    EXPECT_EQ (hub.songMapCount.load(), heard);
    EXPECT_TRUE (p->balanceFrozen.load());
    EXPECT_FLOAT_EQ (p->balanceTrimNowDb.load(), 2.5f);
}

// The map is not settled here, unlike in the test above. Three prepares follow: an identical one
// keeps 42 s, a block of 256 resets it, and a new rate while rendering offline keeps it.
TEST_F (Prepare, ATrackStillListeningStartsItsSongMapAgainAtANewBlockSize)
{
    auto p = makeProcessor();
    p->setPlayConfigDetails (2, 2, 48000.0, 512);
    p->prepareToPlay (48000.0, 512);
    auto& hub = tandel::TandelHub::get();
    hub.raiseFurthestHeard (42.0);
    p->prepareToPlay (48000.0, 512);
    EXPECT_DOUBLE_EQ (hub.furthestHeardSec.load(), 42.0) << "the same rate and block change nothing";
    p->prepareToPlay (48000.0, 256);
    EXPECT_DOUBLE_EQ (hub.furthestHeardSec.load(), tandel::TandelHub::kFurthestUnset);
    p->setNonRealtime (true);
    // Raised again because the reset just before cleared it.
    hub.raiseFurthestHeard (42.0);
    p->prepareToPlay (96000.0, 256);
    EXPECT_DOUBLE_EQ (hub.furthestHeardSec.load(), 42.0) << "an offline render never resets it";
}

//==============================================================================
// For ThreadSanitizer too: a host that prepares on a thread of its own while the decision tick
// (the message thread) sets the engines waits for the message thread.
TEST_F (Prepare, AHostPreparingOnItsOwnThreadWaitsForTheMessageThread)
{
    auto p = makeProcessor();
    p->setPlayConfigDetails (2, 2, 48000.0, 512);
    std::atomic<int> prepared { 0 };
    std::thread host ([&]
    {
        for (int i = 0; i < 10; ++i)
        {
            // Both the rate and the block (256, 320, 384) differ from the previous call each time,
            // so no prepare is a mere repeat.
            p->prepareToPlay (i % 2 ? 48000.0 : 44100.0, 256 + 64 * (i % 3));
            ++prepared;
        }
    });
    tandel::rules::CompDecision d;
    d.active = true;
    // The settings change on each step, with the threshold running from -10 down to -29 dB, so
    // engine writes keep falling between the prepares.
    for (int step = 0; prepared.load() < 10; ++step)
    {
        d.thresholdDb = -10.0 - (step % 20);
        p->comp.setDecision (d);
        p->deHum.amount.store (0.01f * (float) (step % 90));
        p->pitchEngine.setMode (step % 2 == 0, 20.0f, 30.0f);
        // Lets the message thread serve the waiting prepare; without it the count would never
        // reach ten.
        pump (1);
    }
    // Joined only after all ten prepares are counted: joining earlier would block the very thread
    // they wait for.
    host.join();
    EXPECT_EQ (prepared.load(), 10);
}

} // namespace
