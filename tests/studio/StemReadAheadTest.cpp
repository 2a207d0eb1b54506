// The real-time read-ahead: exact audio across seeks and misses, an audio side that a slow disk
// never holds beyond its own short wait, and the engine's real-time path beside the message
// thread's seeks, mutes, lane moves and edits (no allocation on the rendering thread; the
// ThreadSanitizer run of this suite checks the hand-overs).

#include "StudioFixture.h"

#include "support/AllocationCounter.h"

#include "studio/StemReadAhead.h"

#include <gtest/gtest.h>

#include <random>
#include <thread>

namespace
{

using qvtest::StudioTest;
using tandel::StemReadAhead;

/** A ramp source (sample k is k) that can sleep in every read like a slow disk. */
class RampSource : public juce::PositionableAudioSource
{
public:
    void prepareToPlay (int, double) override {}
    void releaseResources() override {}
    void getNextAudioBlock (const juce::AudioSourceChannelInfo& info) override
    {
        if (slowMs.load() > 0)
            std::this_thread::sleep_for (std::chrono::milliseconds (slowMs.load()));
        for (int k = 0; k < info.numSamples; ++k)
            for (int c = 0; c < info.buffer->getNumChannels(); ++c)
                info.buffer->setSample (c, info.startSample + k, (float) (pos + k) * (c == 0 ? 1.0f : -1.0f));
        pos += info.numSamples;
    }
    void setNextReadPosition (juce::int64 p) override { pos = p; }
    juce::int64 getNextReadPosition() const override { return pos; }
    juce::int64 getTotalLength() const override { return 1 << 24; }
    bool isLooping() const override { return false; }

    std::atomic<int> slowMs { 0 };

private:
    juce::int64 pos = 0;
};

class ReadAheadThread
{
public:
    explicit ReadAheadThread (StemReadAhead& r) : ahead (r)
    {
        thread.addTimeSliceClient (&ahead);
        thread.startThread();
    }
    ~ReadAheadThread()
    {
        thread.removeTimeSliceClient (&ahead);
        thread.stopThread (5000);
    }

private:
    StemReadAhead& ahead;
    juce::TimeSliceThread thread { "read-ahead test" };
};

TEST (StemReadAhead, GivesTheExactAudioAcrossSeeksAndMisses)
{
    RampSource src;
    StemReadAhead ahead (&src, 48000, 512);
    ReadAheadThread filler (ahead);
    juce::AudioBuffer<float> b (2, 512);
    std::int64_t at = 1000;
    int ready = 0;
    for (int block = 0; block < 300; ++block)
    {
        if (block == 100)
            at = 500000;   // a seek
        if (block == 200)
            at = 7;
        const bool ok = ahead.read (b, at, 512, 2000, block == 0);
        if (ok)
        {
            ++ready;
            for (int k : { 0, 255, 511 })
            {
                ASSERT_EQ (b.getSample (0, k), (float) (at + k)) << "block " << block;
                ASSERT_EQ (b.getSample (1, k), -(float) (at + k));
            }
        }
        at += 512;
    }
    EXPECT_EQ (ready, 300) << "with a fast source and a long wait every block is ready";
    // A miss (no wait at all right after a seek) moves on: the next block is still exact.
    ahead.read (b, 900000, 512, 0, true);
    ASSERT_TRUE (ahead.read (b, 900512, 512, 2000, false));
    EXPECT_EQ (b.getSample (0, 0), 900512.0f);
}

TEST (StemReadAhead, ASlowDiskNeverHoldsTheAudioSide)
{
    // Every read of the source takes 200 ms. The audio side asks with its own waits (20 ms after
    // a seek, 2 ms otherwise) and must come back near them, never after a whole slow read (a
    // lock held while reading would hold it up to 200 ms). Bounds are generous for a loaded
    // machine but well under the slow read.
    RampSource src;
    src.slowMs.store (200);
    StemReadAhead ahead (&src, 48000, 512);
    ReadAheadThread filler (ahead);
    juce::AudioBuffer<float> b (2, 512);
    double worst = 0.0;
    std::int64_t at = 0;
    for (int block = 0; block < 60; ++block)
    {
        const auto t0 = juce::Time::getMillisecondCounterHiRes();
        ahead.read (b, at, 512, block % 20 == 0 ? 20 : 2, block % 20 == 0);
        worst = std::max (worst, juce::Time::getMillisecondCounterHiRes() - t0);
        at += 512;
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    EXPECT_LT (worst, 120.0);
}

TEST_F (StudioTest, RealTimePathPlaysTheFileExactlyAcrossSeeks)
{
    std::vector<float> ramp (48000 * 8);
    for (size_t k = 0; k < ramp.size(); ++k)
        ramp[k] = (float) k / 1.0e6f;
    stem ("Ramp.wav", { ramp }, 48000.0, 32);
    ASSERT_EQ (load(), 1);
    engine->prepare (48000.0, 512);
    engine->primeReadAhead (3000.0);
    juce::AudioBuffer<float> b (2, 512);
    std::int64_t at = 0;
    for (int block = 0; block < 400; ++block)
    {
        if (block == 150)
        {
            engine->pendingSeek.store (96000);
            at = 96000;
        }
        engine->renderBlock (b);
        for (int k : { 0, 511 })
            ASSERT_FLOAT_EQ (b.getSample (0, k), at + k < (std::int64_t) ramp.size() ? ramp[(size_t) (at + k)] : 0.0f) << "block " << block;
        at += 512;
    }
}

// A rendering thread paced at the block period plays 32 stems on the real-time path while the
// message thread seeks, mutes, moves lanes and edits at random, for 2.5 s and until over a hundred
// blocks were rendered beside it.
TEST_F (StudioTest, RenderingBesideTheDesksChangesAllocatesNothing)
{
    for (int i = 0; i < 32; ++i)
        stem ("Stem " + std::to_string (i) + ".wav", { noise (48000 * 6, (unsigned) i, 0.02f) }, i % 3 == 0 ? 44100.0 : 48000.0, 16);
    engine->poolWorkers = 2;
    ASSERT_EQ (load(), 32);
    engine->prepare (48000.0, 512);
    engine->primeReadAhead (3000.0);

    qvtest::PacedRenderThread render (*engine);
    std::mt19937 rng (44);
    const auto start = juce::Time::getMillisecondCounterHiRes();
    while (render.wantsMore (start, 2500.0, 100))
    {
        const int lane = (int) (rng() % 32);
        switch (rng() % 5)
        {
            case 0: engine->pendingSeek.store ((std::int64_t) (rng() % (48000 * 5))); break;
            case 1:
            {
                auto* l = engine->laneAt (lane);
                l->muted.store (! l->muted.load());
                break;
            }
            case 2: engine->parkedMove.store ((std::int64_t) (lane + 1) * (1ll << 32) + (std::int64_t) (rng() % 32 + 1)); break;
            case 3: engine->addEdit (lane, (rng() % 400) / 100.0, (rng() % 400) / 100.0 + 0.5, tandel::StemTrack::Edit::soften, 0.35f, {}); break;
            default: engine->recomputeLatencyCompensation(); break;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (3));
    }
    render.stop();
    EXPECT_GT (render.blocks.load(), 100);
    if (qvtest::allocationCountingAvailable())
    {
        EXPECT_EQ (render.allocations.load(), 0);
    }
}

} // namespace
