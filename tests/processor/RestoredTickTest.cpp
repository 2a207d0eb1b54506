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

#include <cmath>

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

TEST_F (RestoredTick, TheMapsPeakReachesTheAudioPathsPeakStatistic)
{
    // The audio path keeps the loudest peak it heard, which the tick reads for the headroom of
    // its gain staging and the master its crest from. A restored map brings its peak: the audio
    // path takes it with the map's other levels at its next block, so a restored track does not
    // read the peak of the quiet passage it resumes in, and the next save keeps it.
    struct Row
    {
        const char* golden;
        const char* name;
        float peakDb;   // what the audio path holds after one quiet block
    };
    for (const Row row : { Row { "master.state", "Master", -3.0f }, Row { "busy-strip.state", "Lead Vox", -3.0f } })
    {
        SCOPED_TRACE (row.golden);
        auto& p = add (row.name);
        restore (p, row.golden);
        ASSERT_TRUE (p.songMap.settled);

        // One block 40 dB under the restored peak, as a host resumes in a quiet passage.
        juce::AudioBuffer<float> quiet (2, qvtest::TickHarness::kBlock);
        for (int ch = 0; ch < 2; ++ch)
            for (int n = 0; n < quiet.getNumSamples(); ++n)
                quiet.setSample (ch, n, 0.007f * (float) std::sin (2.0 * M_PI * 440.0 * n / qvtest::TickHarness::kRate));
        qvtest::TickHarness::feed (p, quiet);
        EXPECT_NEAR (p.peakMaxDb.load(), row.peakDb, 0.01);

        tick (p, 2);
        EXPECT_NEAR (p.peakMaxDb.load(), row.peakDb, 0.01) << "quiet blocks do not lower the loudest peak";
        const auto again = savedXml (p);
        ASSERT_NE (again, nullptr);
        EXPECT_NEAR (again->getDoubleAttribute ("mapPeakDb"), row.peakDb, 0.01);
    }

    // Hostile peaks in a hand-edited state: none, not a number, beyond any audio. The audio
    // path holds none, none, and +50 dB (the reader's own bound), never more.
    struct Edit
    {
        const char* text;
        float peakDb;
    };
    for (const Edit edit : { Edit { "-999", -120.0f }, Edit { "nan", -120.0f }, Edit { "1.0e308", 50.0f } })
    {
        SCOPED_TRACE (edit.text);
        auto& p = add ("Lead Vox");
        const auto block = readGolden ("busy-strip.state");
        auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
        ASSERT_NE (xml, nullptr);
        xml->setAttribute ("mapPeakDb", edit.text);
        juce::MemoryBlock edited;
        juce::AudioProcessor::copyXmlToBinary (*xml, edited);
        p.setStateInformation (edited.getData(), (int) edited.getSize());
        juce::AudioBuffer<float> silence (2, qvtest::TickHarness::kBlock);
        silence.clear();
        qvtest::TickHarness::feed (p, silence);
        EXPECT_TRUE (std::isfinite (p.peakMaxDb.load()));
        EXPECT_NEAR (p.peakMaxDb.load(), edit.peakDb, 0.01);
    }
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
