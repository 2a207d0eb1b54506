// The whole tick, settled: a vocal strip whose book asks for every late stage and a master
// following a reference target tick 20 times with a host's audio thread running beside them.
// Once settled, a tick writes nothing to the host, changes no engine's band set or scale, writes
// no file in the data folder, and the audio thread neither allocates nor takes the hub's lock.

#include "tests/processor/TickFixture.h"

#include "support/AllocationCounter.h"
#include "support/NoiseAudioThread.h"

#include "rules/DataFiles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>

namespace
{
using qvtest::TickHarness;
using P = TandelAudioProcessor;

/** Counts what the processor tells its host about its parameters. */
struct HostWrites : juce::AudioProcessorListener
{
    std::atomic<int> writes { 0 };
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override { ++writes; }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
};

/** Every file under `folder` with its stamp. */
std::map<std::string, tandel::FileStamp> filesUnder (const juce::File& folder)
{
    std::map<std::string, tandel::FileStamp> files;
    for (const auto& f : folder.findChildFiles (juce::File::findFiles, true))
        files[f.getFullPathName().toStdString()] = tandel::FileStamp::of (f);
    return files;
}

using TickSteady = qvtest::TickTest;

TEST_F (TickSteady, TwentySettledTicksBesideAudioWriteNothingAndRebuildNothing)
{
    writeDataFile ("rulebooks/eng.json", R"({"name":"Eng",
        "multiband":{"jobs":{"lead vocals":{"lo_hz":200,"hi_hz":2000}}},
        "dynamic_eq":{"enabled":true,"bands":[{"freq_hz":3000},{"freq_hz":6000}]},
        "bass_enhance":{"enabled":true,"only_for":["lead vocals"]},
        "pitch_correction":{"lead_amount_pct":60}})");
    writeDataFile ("match_target.json",
                   R"({"enabled":true,"ts":100,"name":"Ref","lufs":-10,"width":0.4,"bands":{"sub":0.1,"low":0.2,"mid":0.3,"high":0.3,"air":0.2}})");

    auto& strip = add ("Lead Vox");
    ASSERT_TRUE (strip.setStyle ("eng", false));
    TickHarness::set (strip, "instrument", (float) TickHarness::instrumentChoice ("lead vocals"));
    TickHarness::set (strip, "key", 9.0f);   // E major
    strip.tickSeams.settled = true;
    auto& master = add ("Stereo Out");
    ASSERT_TRUE (master.setStyle ("eng", false));
    master.masterListenSeconds = 30.0;
    master.masterBandAvg = { 0.1, 0.2, 0.3, 0.2, 0.2 };

    // Settle in: knobs mirrored, offsets slewed to their goal. The master hears the same kind of
    // noise its audio thread plays below: its match offsets follow what it hears, so a settled
    // master is one settled on that audio (the wait before the match moves is 8 s, then at most
    // 20 steps of 0.15 dB).
    juce::Random masterNoise (4);
    juce::AudioBuffer<float> noise (2, (int) (TickHarness::kRate / 2));
    for (int i = 0; i < 60; ++i)
    {
        TickHarness::feedTone (strip);
        for (int ch = 0; ch < 2; ++ch)
            for (int n = 0; n < noise.getNumSamples(); ++n)
                noise.setSample (ch, n, 0.2f * (masterNoise.nextFloat() - 0.5f));
        TickHarness::feed (master, noise);
        harness->tickAll();
    }
    ASSERT_TRUE (master.match.on);
    ASSERT_TRUE (strip.pitchRunning.load());

    HostWrites stripWrites, masterWrites;
    strip.addListener (&stripWrites);
    master.addListener (&masterWrites);
    const auto bandsBefore = strip.multiband.publishedBands();
    const int maskBefore = strip.pitchEngine.scaleMask.load();
    strip.pitchEngine.resetRequested.store (false);
    const float offsetBefore = master.matchHighOffsetDb;
    const int readsBefore = master.matchFileReads;
    const auto filesBefore = filesUnder (tandel::files::dataFolder());
    auto& hubMutex = harness->hub.get().hubMutex;
    const auto locksBefore = hubMutex.audioThreadLocks();

    {
        qvtest::NoiseAudioThread stripAudio (strip, 3, TickHarness::kBlock);
        qvtest::NoiseAudioThread masterAudio (master, 4, TickHarness::kBlock);
        for (int i = 0; i < 20; ++i)
        {
            harness->tickAll();
            while ((stripAudio.blocks() < (i + 1) * 4 || masterAudio.blocks() < (i + 1) * 4) && ! HasFatalFailure())
                std::this_thread::yield();
        }
        stripAudio.stop();
        masterAudio.stop();
        if (qvtest::allocationCountingAvailable())
        {
            EXPECT_EQ (stripAudio.allocations(), 0);
            EXPECT_EQ (masterAudio.allocations(), 0);
        }
    }
    strip.removeListener (&stripWrites);
    master.removeListener (&masterWrites);

    EXPECT_EQ (stripWrites.writes.load(), 0);
    EXPECT_EQ (masterWrites.writes.load(), 0);
    EXPECT_TRUE (strip.multiband.publishedBands() == bandsBefore);
    EXPECT_EQ (strip.pitchEngine.scaleMask.load(), maskBefore);
    EXPECT_FALSE (strip.pitchEngine.resetRequested.load());
    EXPECT_EQ (master.matchHighOffsetDb, offsetBefore);
    EXPECT_EQ (master.matchFileReads, readsBefore);
    EXPECT_TRUE (filesUnder (tandel::files::dataFolder()) == filesBefore);
    EXPECT_EQ (hubMutex.audioThreadLocks(), locksBefore);
    EXPECT_EQ (strip.tickFaults.load(), 0);
    EXPECT_EQ (master.tickFaults.load(), 0);
}

} // namespace
