// A whole rendered song through six strips and a master, ticking as a host would every half
// second while a phase of the tick writes its decisions on the pan trim: nothing throws, nobody
// is taken for the user while nobody touches a knob (also across the silent bars, whose ticks
// end early), no undo step is stamped; a host automating "trimPan" from its own thread mid-song
// is taken once. And the audio thread, running beside the ticks, never allocates nor locks.

#include "tests/processor/TickFixture.h"

#include "support/AllocationCounter.h"
#include "support/NoiseAudioThread.h"
#include "support/SongRenderer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

namespace
{
using qvtest::TickHarness;
using P = TandelAudioProcessor;

/** What a decision phase does with the pan trim: a decided pan that wanders between the knob's
    steps, written through the one writer unless the hand holds the trim. */
void decideWanderingPan (P& p, int tickIndex)
{
    if (p.held[P::grabPan].load())
        return;
    p.setKnob ("trimPan", (float) (30.0 * std::sin (0.37 * tickIndex) + 0.4));
}

using TickSong = qvtest::TickTest;

TEST_F (TickSong, SixStemsAndAMasterThroughAWholeSongAreNeverTakenForTheUser)
{
    if (! qvtest::songRendererAvailable())
        GTEST_SKIP() << "fluidsynth or the General MIDI sound font is missing";
    std::string error;
    auto spec = qvtest::songsForTests().front();
    const auto song = qvtest::renderSong (spec, error);
    ASSERT_FALSE (song.empty()) << error;
    ASSERT_EQ (song.sampleRateHz, TickHarness::kRate);

    // Two silent seconds between two halves of the song: the strips' ticks end early there.
    const int half = (int) song.kick.size() / 2;
    const int gap = (int) (2.0 * TickHarness::kRate);
    const auto withGap = [&] (const std::vector<float>& s)
    {
        std::vector<float> out (s.begin(), s.begin() + half);
        out.insert (out.end(), (size_t) gap, 0.0f);
        out.insert (out.end(), s.begin() + half, s.end());
        return out;
    };
    const std::vector<std::pair<const char*, std::vector<float>>> stems {
        { "Kick", withGap (song.kick) }, { "Drums", withGap (song.drums) }, { "Bass", withGap (song.bass) },
        { "Keys", withGap (song.keys) }, { "Pad", withGap (song.pad) },     { "Lead Vocals", withGap (song.melody) },
    };
    const auto mix = withGap (song.mix());

    std::vector<P*> strips;
    for (const auto& s : stems)
        strips.push_back (&add (s.first));
    auto& master = add ("Master");
    TickHarness::set (master, "mode", 1.0f);

    int tickIndex = 0, leadTicksEnded = 0;
    for (auto* p : strips)
        p->phaseProbe = [p, &tickIndex, &leadTicksEnded, lead = p == strips[5]] (const tandel::tick::Phase& phase)
        {
            if (phase.number == 23)
                decideWanderingPan (*p, tickIndex);
            if (lead && phase.number == 42)
                ++leadTicksEnded;
        };

    const int halfSecond = (int) (TickHarness::kRate / 2);
    const int length = (int) mix.size();
    const int automationAt = (length / halfSecond) * 3 / 4;   // three quarters into the song
    int silentTicks = 0;
    for (int at = 0; at < length; at += halfSecond, ++tickIndex)
    {
        const int n = juce::jmin (halfSecond, length - at);
        for (size_t i = 0; i < strips.size(); ++i)
            TickHarness::feed (*strips[i], TickHarness::chunkOf (stems[i].second, at, n));
        TickHarness::feed (master, TickHarness::chunkOf (mix, at, n));
        const bool inGap = at >= half && at + n <= half + gap;
        if (inGap)
            for (auto* p : strips)
                p->stripRmsDb.store (-120.0f);   // digital silence on the meter (the stand-in meter stops at -100)

        if (tickIndex == automationAt)
        {
            // The host's automation lane moves the lead vocal's pan, from the host's thread.
            std::thread host ([&] { TickHarness::set (*strips[5], "trimPan", -25.0f); });
            host.join();
        }
        const int endedBefore = leadTicksEnded;
        harness->tickAll();
        silentTicks += inGap && leadTicksEnded == endedBefore ? 1 : 0;
        for (auto* p : strips)
            p->parameters.copyState();   // the parameter state's tree write, as its timer would

        for (size_t i = 0; i < strips.size(); ++i)
        {
            const bool leadAfterAutomation = i == 5 && tickIndex >= automationAt;
            ASSERT_EQ (strips[i]->held[P::grabPan].load(), leadAfterAutomation) << stems[i].first << " at tick " << tickIndex;
            for (const auto grab : { P::grabVerb, P::grabVol, P::grabDelay })
                ASSERT_FALSE (strips[i]->held[(size_t) grab].load()) << stems[i].first << " at tick " << tickIndex;
        }
    }
    EXPECT_EQ (silentTicks, gap / halfSecond) << "every tick of the gap ended after the analysis";

    for (auto* p : strips)
        EXPECT_EQ (p->tickFaults.load(), 0) << p->trackName;
    EXPECT_EQ (master.tickFaults.load(), 0);
    EXPECT_EQ (TickHarness::value (*strips[5], "trimPan"), -25.0f) << "the host's value stands; the tick wrote no more";
    for (size_t i = 0; i < 5; ++i)
    {
        EXPECT_EQ (strips[i]->surfaceChangedMs.load(), 0) << stems[i].first << ": the tick's own writes stamped an undo step";
        EXPECT_TRUE (strips[i]->undoSteps.empty()) << stems[i].first;
    }
}

//==============================================================================
// The audio thread beside the ticks.

using ProcessBlockUnderTicks = qvtest::TickTest;

TEST_F (ProcessBlockUnderTicks, NeitherAllocatesNorLocksWhileTheTickDecidesAndReloads)
{
    writeDataFile ("rulebooks/eng.json", R"({"name": "Eng", "genre_variants": {"pop": {"gain": {"headroom_db": 4}}}})");
    auto& p = add ("Lead Vocals");
    ASSERT_TRUE (p.setStyle ("eng", false));
    int tickIndex = 0;
    p.phaseProbe = [&p, &tickIndex] (const tandel::tick::Phase& phase)
    {
        if (phase.number == 23)
            decideWanderingPan (p, tickIndex);
    };
    auto& hubMutex = harness->hub.get().hubMutex;
    const auto locksBefore = hubMutex.audioThreadLocks();

    qvtest::NoiseAudioThread audio (p, 11, TickHarness::kBlock);

    // Ticks that decide, switch genre (the working book is rebuilt) and pick up saved books.
    for (; tickIndex < 40; ++tickIndex)
    {
        if (tickIndex % 10 == 5)
            TickHarness::set (p, "genre", tickIndex % 20 == 5 ? 7.0f : 0.0f);
        if (tickIndex % 10 == 8)
            writeDataFile ("rulebooks/eng.json", R"({"name": "Eng", "gain": {"headroom_db": )" + std::to_string (tickIndex) + "}}");
        harness->tick (p);
        while (audio.blocks() < (tickIndex + 1) * 4 && ! HasFatalFailure())
            std::this_thread::yield();
    }
    audio.stop();

    EXPECT_GE (audio.blocks(), 160);
    if (qvtest::allocationCountingAvailable())
    {
        EXPECT_EQ (audio.allocations(), 0);
    }
    EXPECT_EQ (hubMutex.audioThreadLocks(), locksBefore);
    EXPECT_EQ (p.tickFaults.load(), 0);
}

} // namespace
