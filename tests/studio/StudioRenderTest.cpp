// The block renderer with pass-through strips: requests taken at a block's start (seek, parked
// lane move), mute and bus sums, the pool above three lanes, latency compensation, oversize
// blocks, the output safety stage (its ceiling, its 0.2 s climb, non-finite samples), and the
// engine's setters and clean start.

#include "StudioFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{

using qvtest::PassThroughStrip;
using qvtest::StudioTest;

class StudioRender : public StudioTest
{
protected:
    /** `count` lanes of a steady level `level` (mono 32-bit float, 4 s), loaded and prepared. */
    void steadyLanes (int count, float level = 0.1f, std::vector<int> latencies = {})
    {
        for (int i = 0; i < count; ++i)
            stem ("Lane " + std::to_string (i) + ".wav", { std::vector<float> (48000 * 4, level) }, 48000.0, 32);
        useFakes (std::move (latencies));
        ASSERT_EQ (load(), count);
        engine->prepare (48000.0, 512);
    }

    PassThroughStrip& fake (TandelAudioProcessor* p) { return *dynamic_cast<PassThroughStrip*> (p); }
    PassThroughStrip& lane (int i) { return fake (engine->stems[(size_t) i]->processor.get()); }

    juce::AudioBuffer<float> block (int n = 512, int channels = 2)
    {
        juce::AudioBuffer<float> out (channels, n);
        engine->renderBlock (out);
        return out;
    }
};

TEST_F (StudioRender, BeforePrepareABlockIsSilentAndASeekWaits)
{
    stem ("Kick.wav", { std::vector<float> (48000, 0.5f) }, 48000.0, 32);
    ASSERT_EQ (load(), 1);
    engine->pendingSeek.store (96000);
    auto out = block();
    EXPECT_EQ (out.getMagnitude (0, 512), 0.0f);
    EXPECT_EQ (engine->pendingSeek.load(), 96000);
}

TEST_F (StudioRender, ASeekStartsTheNextBlockThere)
{
    steadyLanes (1);
    block();
    engine->pendingSeek.store (96000);
    block();
    EXPECT_DOUBLE_EQ (lane (0).lastSeconds.load(), 2.0);
    EXPECT_EQ (engine->playPos.load(), 96000 + 512);
    EXPECT_EQ (engine->pendingSeek.load(), -1);
}

TEST_F (StudioRender, AParkedMoveTakesEffectAtTheNextBlock)
{
    steadyLanes (6);
    std::vector<TandelAudioProcessor*> before;
    for (auto& s : engine->stems)
        before.push_back (s->processor.get());
    engine->parkedMove.store ((std::int64_t) (2 + 1) * (1ll << 32) + (2 + 1));   // 2 to 2: nothing
    block();
    EXPECT_EQ (engine->stems[2]->processor.get(), before[2]);
    engine->parkedMove.store ((std::int64_t) (4 + 1) * (1ll << 32) + (1 + 1));   // lane 4 to place 1
    block();
    const std::vector<TandelAudioProcessor*> expected { before[0], before[4], before[1], before[2], before[3], before[5] };
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ (engine->stems[i]->processor.get(), expected[i]) << i;
    engine->parkedMove.store ((std::int64_t) (9 + 1) * (1ll << 32) + 1);        // out of range: dropped
    EXPECT_FALSE (engine->takeParkedMove());
    EXPECT_EQ (engine->parkedMove.load(), 0);
}

TEST_F (StudioRender, AMutedLaneIsProcessedButNotHeard)
{
    steadyLanes (2, 0.1f);
    engine->stems[1]->muted.store (true);
    const auto lanesBlocks = lane (1).blocks.load();
    auto out = block();
    EXPECT_EQ (lane (1).blocks.load(), lanesBlocks + 1);
    EXPECT_NEAR (out.getSample (0, 100), 0.1f, 1e-7f);
}

TEST_F (StudioRender, ABusWhoseOnlyLaneIsMutedIsNotProcessed)
{
    steadyLanes (2, 0.1f);
    engine->busProcs[1] = engine->makeProcessor();
    engine->busDefs[1].exists = true;
    engine->busCount.store (1);
    engine->prepare (48000.0, 512);
    engine->stems[0]->bus.store (1);
    auto& bus = fake (engine->busProcs[1].get());
    block();
    EXPECT_EQ (bus.blocks.load(), 1);
    engine->stems[0]->muted.store (true);
    auto out = block();
    EXPECT_EQ (bus.blocks.load(), 1);
    EXPECT_NEAR (out.getSample (1, 7), 0.1f, 1e-7f) << "the other lane still reaches the master";
}

TEST_F (StudioRender, ThreeLanesRenderHereAndFourShareThePool)
{
    engine->poolWorkers = 3;
    steadyLanes (3);
    for (int b = 0; b < 50; ++b)
        block();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (lane (i).otherThreadBlocks.load(), 0) << i;

    engine->clear();
    engine->poolWorkers = 3;
    stem ("Lane 3.wav", { std::vector<float> (48000 * 4, 0.1f) }, 48000.0, 32);
    ASSERT_EQ (load(), 4);
    engine->prepare (48000.0, 512);
    long elsewhere = 0;
    auto first = block();
    EXPECT_NEAR (first.getSample (0, 0), 0.4f, 1e-6f) << "every lane summed once";
    for (int b = 0; b < 300; ++b)
        block();
    for (int i = 0; i < 4; ++i)
        elsewhere += lane (i).otherThreadBlocks.load();
    EXPECT_GT (elsewhere, 0) << "some lanes ran on the pool's workers";
}

TEST_F (StudioRender, TheLaneBesideALatentBusWaitsForIt)
{
    steadyLanes (2, 0.1f, { 0, 0, 0, 256 });   // lanes, master, then the bus
    engine->busProcs[1] = engine->makeProcessor();
    engine->busDefs[1].exists = true;
    engine->busCount.store (1);
    engine->prepare (48000.0, 512);
    engine->stems[0]->bus.store (1);
    engine->recomputeLatencyCompensation();
    EXPECT_EQ (engine->stems[0]->delaySamples.load(), 0);
    EXPECT_EQ (engine->stems[1]->delaySamples.load(), 256);
}

TEST_F (StudioRender, CompensationRingHoldsALongGuestsDelay)
{
    // A lane 30 s late beside one on time: a ring cut at half a second would leave them apart.
    steadyLanes (2, 0.1f, { 48000 * 30, 0 });
    EXPECT_EQ (engine->stems[1]->delaySamples.load(), 48000 * 30);
    EXPECT_GT (engine->stems[1]->delayRing.getNumSamples(), 48000 * 30);
}

TEST_F (StudioRender, AnOversizeBlockRendersInPreparedPieces)
{
    // A ramp stem: output sample k of the song is k / 1e6 whatever the block sizes.
    std::vector<float> ramp (48000);
    for (size_t k = 0; k < ramp.size(); ++k)
        ramp[k] = (float) k / 1.0e6f;
    stem ("Ramp.wav", { ramp }, 48000.0, 32);
    ASSERT_EQ (load(), 1);
    engine->prepare (48000.0, 512);
    auto out = block (1300, 3);
    for (int k : { 0, 511, 512, 1023, 1024, 1299 })
        for (int c = 0; c < 3; ++c)
            EXPECT_FLOAT_EQ (out.getSample (c, k), (float) k / 1.0e6f) << "sample " << k << " channel " << c;
    EXPECT_EQ (engine->playPos.load(), 1300);
}

TEST_F (StudioRender, SafetyScalesAnOverBlockToTheCeilingAndClimbsBackIn200ms)
{
    steadyLanes (1);
    juce::AudioBuffer<float> loud (2, 512);
    loud.clear();
    loud.setSample (0, 10, 1.2f);
    for (int k = 0; k < 512; ++k)
        if (k != 10)
            loud.setSample (1, k, 0.5f);
    engine->applyDeviceSafety (loud);
    EXPECT_NEAR (loud.getSample (0, 10), 0.977237f, 1e-5f);
    EXPECT_NEAR (loud.getSample (1, 0), 0.5f * 0.977237f / 1.2f, 1e-5f);
    EXPECT_EQ (engine->overCeilingCount.load(), 1);
    EXPECT_GE (engine->overCeilingDb.load(), 1.78f);
    // Quiet blocks after it: the gain rises by 1/9600 a sample from the loud block's start and
    // is back at 1 about 1783 samples after it.
    std::vector<float> gains;
    for (int b = 0; b < 4; ++b)
    {
        juce::AudioBuffer<float> quiet (2, 512);
        for (int k = 0; k < 512; ++k)
            quiet.setSample (0, k, 0.5f), quiet.setSample (1, k, 0.5f);
        engine->applyDeviceSafety (quiet);
        for (int k = 0; k < 512; ++k)
            gains.push_back (quiet.getSample (0, k) / 0.5f);
    }
    const double start = 0.977237 / 1.2;
    for (int at : { 0, 500, 1000, 1200 })
        EXPECT_NEAR (gains[(size_t) at], std::min (1.0, start + (512 + at + 1) / 9600.0), 2e-4) << at;
    EXPECT_LT (gains[1783 - 512 - 20], 1.0f);
    EXPECT_FLOAT_EQ (gains[1783 - 512 + 20], 1.0f);
}

TEST_F (StudioRender, NonFiniteSamplesBecomeSilenceAndAreCounted)
{
    steadyLanes (1);
    juce::AudioBuffer<float> bad (2, 64);
    bad.clear();
    bad.setSample (0, 3, std::numeric_limits<float>::quiet_NaN());
    bad.setSample (1, 9, std::numeric_limits<float>::infinity());
    bad.setSample (1, 10, 0.25f);
    engine->applyDeviceSafety (bad);
    EXPECT_EQ (bad.getSample (0, 3), 0.0f);
    EXPECT_EQ (bad.getSample (1, 9), 0.0f);
    EXPECT_EQ (bad.getSample (1, 10), 0.25f);
    EXPECT_EQ (engine->nonFiniteSamples.load(), 2);
    EXPECT_EQ (engine->overCeilingCount.load(), 0);
}

TEST_F (StudioRender, CleanStartFeedsTwoAndAHalfSecondsOfSilence)
{
    steadyLanes (3);
    engine->stems[2]->muted.store (true);
    for (int i = 0; i < 3; ++i)
        lane (i).blocks.store (0);
    fake (engine->master.get()).blocks.store (0);
    engine->resetAudioState();
    EXPECT_EQ (lane (0).blocks.load(), 234);
    EXPECT_EQ (lane (1).blocks.load(), 234);
    EXPECT_EQ (lane (2).blocks.load(), 0) << "a muted lane's processor is not warmed";
    EXPECT_EQ (fake (engine->master.get()).blocks.load(), 234);
    EXPECT_FLOAT_EQ (engine->safetyGain, 1.0f);
}

TEST_F (StudioRender, GenreAndEngineerReachEveryProcessor)
{
    steadyLanes (2);
    const int count = engine->changeCount.load();
    engine->setGenre (-1);
    EXPECT_EQ (engine->changeCount.load(), count);
    engine->setGenre (3);
    EXPECT_EQ (engine->changeCount.load(), count + 1);
    for (auto* p : engine->processorList())
        EXPECT_EQ ((int) p->parameters.getRawParameterValue ("genre")->load(), 3);

    engine->clear();
    engine->setEngineer ("tovi_marsk");
    EXPECT_EQ (engine->engineer, "tovi_marsk");
    EXPECT_EQ (engine->changeCount.load(), count + 2);
}

// An engineer id that can name no book ("../x", "", a slash, a control character, 200
// characters) is refused by every strip; the engine kept it all the same and handed it to each
// bus and lane made afterwards, which then had no book, and wrote it into the session. It is
// refused, the engineer and the change count as they were.
TEST_F (StudioRender, AnEngineerIdThatCanNameNoBookIsRefused)
{
    steadyLanes (1);
    engine->setEngineer ("ombe");
    const int count = engine->changeCount.load();
    for (const auto& id : { juce::String ("../../etc/passwd"), juce::String(), juce::String ("a/b"), juce::String ("x\ny"),
                            juce::String::repeatedString ("e", 200), juce::String ("..") })
    {
        engine->setEngineer (id);
        EXPECT_EQ (engine->engineer, "ombe") << id;
    }
    EXPECT_EQ (engine->changeCount.load(), count);
}

TEST_F (StudioRender, ClearEmptiesBusesAndKeepsTheEngineer)
{
    steadyLanes (2);
    engine->busProcs[3] = engine->makeProcessor();
    engine->busDefs[3] = { "Drums", 1, true };
    engine->busCount.store (3);
    engine->engineer = "ombe";
    engine->clear();
    EXPECT_EQ (engine->busDefs.size(), 65u);
    for (const auto& def : engine->busDefs)
    {
        EXPECT_FALSE (def.exists);
        EXPECT_EQ (def.glue, 4);
        EXPECT_TRUE (def.name.isEmpty());
    }
    EXPECT_EQ (engine->busCount.load(), 0);
    EXPECT_EQ (engine->master, nullptr);
    EXPECT_EQ (engine->engineer, "ombe");
    EXPECT_FALSE (engine->prepared);
}

/** A prepared block size and the size of the blocks then asked for. */
struct BlockCase
{
    const char* label;
    int prepared, asked;
};

class BlockSizes : public StudioRender, public ::testing::WithParamInterface<BlockCase>
{
};

// Whatever block the device was prepared for and whatever it then asks (smaller, one more, far
// more), the song comes out sample for sample: a mono and a stereo stem summed as they are.
TEST_P (BlockSizes, RenderTheSongSampleForSample)
{
    const auto a = noise (24000, 1, 0.2f), bl = noise (24000, 2, 0.2f), br = noise (24000, 3, 0.2f);
    stem ("Mono.wav", { a }, 48000.0, 32);
    stem ("Stereo.wav", { bl, br }, 48000.0, 32);
    ASSERT_EQ (load(), 2);
    engine->prepare (48000.0, GetParam().prepared);
    engine->pendingSeek.store (0);
    std::vector<float> left, right;
    juce::AudioBuffer<float> out (2, GetParam().asked);
    while (left.size() < 24000)
    {
        engine->renderBlock (out);
        left.insert (left.end(), out.getReadPointer (0), out.getReadPointer (0) + GetParam().asked);
        right.insert (right.end(), out.getReadPointer (1), out.getReadPointer (1) + GetParam().asked);
    }
    int wrong = 0;
    for (size_t i = 0; i < 24000; ++i)
        wrong += std::abs (left[i] - (a[i] + bl[i])) > 1e-6f || std::abs (right[i] - (a[i] + br[i])) > 1e-6f ? 1 : 0;
    EXPECT_EQ (wrong, 0) << "prepared " << GetParam().prepared << ", asked " << GetParam().asked;
}

INSTANTIATE_TEST_SUITE_P (Sizes, BlockSizes,
                          ::testing::Values (BlockCase { "One", 1, 1 }, BlockCase { "Seven", 7, 7 }, BlockCase { "SevenAskedEight", 7, 8 },
                                             BlockCase { "ThirtyTwoAskedThirtyOne", 32, 31 }, BlockCase { "Big", 4096, 4096 },
                                             BlockCase { "BigPlusOne", 4096, 4097 }, BlockCase { "OneAskedFiveTwelve", 1, 512 },
                                             BlockCase { "FiveTwelveAskedSixteenThousand", 512, 16384 }),
                          [] (const ::testing::TestParamInfo<BlockCase>& info) { return std::string (info.param.label); });

// A device rate no stem can be read at, or a block no device gives: refused or held within
// bounds, never buffers sized from nonsense (four seconds of read-ahead at 10^9 Hz is past the
// range of a sample count).
TEST_F (StudioRender, APrepareAtANonsenseRateOrBlockIsRefusedOrBounded)
{
    stem ("Kick.wav", { std::vector<float> (4800, 0.5f) }, 48000.0, 32);
    ASSERT_EQ (load(), 1);
    for (double rate : { 1.0e9, 7999.0, 768001.0, -48000.0, 0.0 })
    {
        engine->prepare (rate, 512);
        EXPECT_FALSE (engine->prepared) << rate;
    }
    engine->prepare (48000.0, std::numeric_limits<int>::max());
    ASSERT_TRUE (engine->prepared);
    EXPECT_LE (engine->blockSize, 65536);
    auto out = block (1024);
    EXPECT_GT (out.getMagnitude (0, 0, 1024), 0.0f);
    engine->prepare (768000.0, 512);
    EXPECT_TRUE (engine->prepared);
}

} // namespace
