// A restored state and the decision tick that runs on it: what the state held stands through the
// tick's passes and comes out of the next save unchanged. The tick keeps its own copies of the
// held gains, the correction, the servo and the freeze counters, and writes them back into the
// song map on every pass; a restore that left those copies alone had its values saved over by
// the first tick (the held EQ re-decided, the correction recomputed, the servo's gain zeroed).
//
// The states are the checked-in goldens (tests/processor/golden-states/), written by an
// earlier writer, restored into a prepared processor as a host does when it reopens a project.

#include "tests/processor/TickFixture.h"

#include <gtest/gtest.h>

namespace
{
using RestoredTick = qvtest::TickTest;

juce::MemoryBlock readGolden (const char* name)
{
    juce::MemoryBlock block;
    juce::File (QUORVEN_GOLDEN_STATE_DIR).getChildFile (name).loadFileAsData (block);
    return block;
}

void restore (TandelAudioProcessor& p, const char* golden)
{
    const auto block = readGolden (golden);
    ASSERT_GT (block.getSize(), 100u) << golden;
    p.setStateInformation (block.getData(), (int) block.getSize());
}

std::unique_ptr<juce::XmlElement> savedXml (TandelAudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
}

/** Ticks `p` `times` times with half a second of seeded noise and a -6 dBFS click every 0.1 s
    through its real-time path before each: a sounding track whose peaks stand well above the
    restored loudness (a master within 6 dB of it reads as already squashed, a situation of its
    own that decides the track again). */
void tickWithAudio (qvtest::TickHarness& harness, TandelAudioProcessor& p, int times)
{
    juce::Random random (31);
    juce::AudioBuffer<float> noise (2, (int) (0.5 * qvtest::TickHarness::kRate));
    for (int i = 0; i < times; ++i)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int n = 0; n < noise.getNumSamples(); ++n)
                noise.setSample (ch, n, n % 4800 == 0 ? 0.5f
                                                      : 0.05f * (random.nextFloat() + random.nextFloat() + random.nextFloat() - 1.5f));
        qvtest::TickHarness::feed (p, noise);
        harness.tick (p);
    }
}

TEST_F (RestoredTick, ABusyStripTicksOnTheGainsCorrectionAndDynamicsItHeld)
{
    auto& p = add ("Lead Vox");
    restore (p, "busy-strip.state");
    ASSERT_TRUE (p.songMap.settled);

    // Straight after the restore: the tick's copies hold the map's values.
    EXPECT_FLOAT_EQ (p.fileGainDb, -2.0f);
    EXPECT_FLOAT_EQ (p.faderDb, 1.5f);
    EXPECT_FLOAT_EQ (p.mapHeldBal.load(), -0.5f);
    EXPECT_FLOAT_EQ (p.mapCorr, 1.25f);
    EXPECT_TRUE (p.mapCorrApplied.load());
    EXPECT_FLOAT_EQ (p.fileGainShown.load(), -2.0f) << "the audio path's input gain before any tick";
    EXPECT_EQ (p.compMoves, 6);
    EXPECT_EQ (p.satMoves, 6);
    EXPECT_EQ (p.eqMoves, 6);
    EXPECT_FALSE (p.eqRestoredPending) << "the state held an EQ";
    EXPECT_EQ (p.servoInRangeTicks, 0);
    EXPECT_FALSE (p.giveBackArmed);
    EXPECT_DOUBLE_EQ (p.giveBackLastRead, -900.0);

    tickWithAudio (*harness, p, 8);

    // What the state held stands: the frozen compressor, the held EQ, the correction.
    EXPECT_DOUBLE_EQ (p.rememberedComp.ratio, 3.0);
    EXPECT_DOUBLE_EQ (p.rememberedComp.thresholdDb, -22.0);
    EXPECT_GE (p.compMoves, 4) << "the restored decisions count as finished";
    EXPECT_GE (p.eqMoves, 4);
    ASSERT_EQ (p.songMap.heldEq.size(), 2u);
    EXPECT_EQ (p.songMap.heldEq[0].kind, "cut");
    EXPECT_DOUBLE_EQ (p.songMap.heldEq[0].gainDb, -3.0);
    EXPECT_DOUBLE_EQ (p.songMap.heldEq[1].freqHz, 12000.0);
    EXPECT_FLOAT_EQ (p.mapCorr, 1.25f);

    // And the next save carries them as the golden did.
    const auto again = savedXml (p);
    ASSERT_NE (again, nullptr);
    EXPECT_DOUBLE_EQ (again->getDoubleAttribute ("mapCorr"), 1.25);
    EXPECT_EQ (again->getIntAttribute ("mapCorrApplied"), 1);
    EXPECT_DOUBLE_EQ (again->getDoubleAttribute ("mapHeldFg"), -2.0);
    EXPECT_DOUBLE_EQ (again->getDoubleAttribute ("mapHeldFd"), 1.5);
    EXPECT_DOUBLE_EQ (again->getDoubleAttribute ("mapHeldBal"), -0.5);
    EXPECT_DOUBLE_EQ (again->getDoubleAttribute ("mapCompRatio"), 3.0);
    EXPECT_TRUE (again->getStringAttribute ("heldEq").isNotEmpty());
}

TEST_F (RestoredTick, AMasterTicksOnItsServoAndHeldMasterEq)
{
    auto& p = add ("Master");
    restore (p, "master.state");
    ASSERT_TRUE (p.songMap.settled);
    EXPECT_FLOAT_EQ (p.mapServoDb.load(), 0.75f) << "the audio path's servo gain from the state";

    tickWithAudio (*harness, p, 8);

    EXPECT_FLOAT_EQ (p.mapServoDb.load(), 0.75f);
    ASSERT_EQ (p.songMap.heldMEq.size(), 2u);
    EXPECT_EQ (p.songMap.heldMEq[0].kind, "low_shelf");
    EXPECT_DOUBLE_EQ (p.songMap.heldMEq[0].freqHz, 90.0);
    EXPECT_DOUBLE_EQ (p.songMap.heldMEq[1].gainDb, -1.5);

    const auto again = savedXml (p);
    ASSERT_NE (again, nullptr);
    EXPECT_DOUBLE_EQ (again->getDoubleAttribute ("mapServoDb"), 0.75);
    EXPECT_EQ (again->getIntAttribute ("mapServoDone"), 1);
    EXPECT_TRUE (again->getStringAttribute ("heldMEq").isNotEmpty());
}

TEST_F (RestoredTick, AStateWithoutDynamicsOrEqDecidesThemAfresh)
{
    // A strip that ticked and froze its decisions, then takes a state whose map holds neither a
    // compressor nor an EQ: both are decided again, and the first EQ the tick finds is held.
    auto& p = add ("Bass");
    p.compMoves = p.satMoves = 4;
    auto xml = savedXml (p);
    ASSERT_NE (xml, nullptr);
    xml->setAttribute ("mapSettled", 0);
    xml->setAttribute ("mapCovSec", 30.0);
    xml->removeAttribute ("mapCompRatio");
    xml->removeAttribute ("heldEq");
    xml->removeAttribute ("heldMEq");
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (*xml, block);
    p.setStateInformation (block.getData(), (int) block.getSize());

    ASSERT_TRUE (p.songMap.present);
    EXPECT_EQ (p.compMoves, 0);
    EXPECT_EQ (p.satMoves, 0);
    EXPECT_EQ (p.eqMoves, 6);
    EXPECT_TRUE (p.eqRestoredPending);
}

} // namespace
