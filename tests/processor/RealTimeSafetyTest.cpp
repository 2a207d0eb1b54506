// The audio path never allocates, never takes the hub's lock and never races the message
// thread: a scripted run with every engine of the strip on, every switch toggled and guests
// loading meanwhile counts the allocations of every block; and a thread playing the tick
// (setting members, knobs and engine settings, polling the hosted jobs, re-deciding R) runs
// beside a thread playing the audio, for ThreadSanitizer to watch.

#include "tests/support/AudioPathKit.h"
#include "tests/processor/ProcessorFixture.h"

#include "support/AllocationCounter.h"
#include "support/StripSetups.h"

#include <atomic>
#include <cmath>
#include <thread>

namespace
{
using RealTimeSafety = qvtest::ProcessorTest;

/** The parameter switches a user or a host flips, and the members the tick flips. */
const char* const kSwitches[] = { "engage", "mute", "autoEq", "autoComp", "autoSat", "autoSends", "deEss", "cleanVocal",
                                  "gentleGate", "panSweep", "polarityFlip", "cleanFades", "autoRideOn", "fxFutzMega" };

void flipMembers (TandelAudioProcessor& p, int step)
{
    switch (step % 8)
    {
        case 0: p.isClick.store (! p.isClick.load()); break;
        case 1: p.unidentifiedStrip.store (! p.unidentifiedStrip.load()); break;
        case 2: p.stageLive.store (! p.stageLive.load()); p.refreshLatency(); break;
        case 3: p.transientOn.store (! p.transientOn.load()); break;
        case 4: p.pitchRunning.store (! p.pitchRunning.load()); break;
        case 5: p.monoLatch.store (! p.monoLatch.load()); break;
        case 6: p.sectionRideOn.store (! p.sectionRideOn.load()); p.sectionRideDb.store (-200.0f); break;
        case 7: p.throwDb.store (p.throwDb.load() > -39.0f ? -120.0f : -3.0f); break;
    }
}

TEST_F (RealTimeSafety, EveryBlockOfAScriptedRunAllocatesNothingAndLocksNoHub)
{
    auto p = qvtest::strip::prepared (48000.0, 512);
    qvtest::strips::everyEngine (*p);
    set (*p, "parallelSat", 120.0f);
    set (*p, "fxFutz", 0.5f);
    set (*p, "trimPan", 40.0f);
    p->sectionEnergy.store (0.7f);

    auto& hub = tandel::TandelHub::get();
    const auto hubLocksBefore = hub.hubMutex.audioThreadLocks();
    const auto music = qvtest::strip::noise (2, 48000 * 6, 5, 0.3);
    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;
    long allocations = 0, blocks = 0;
    bool finite = true;
    for (int at = 0, n = 0; at + 512 <= music.getNumSamples(); at += 512, ++n)
    {
        // The message thread's side, between blocks: switches, members, guests coming and going.
        if (n % 20 == 10)
            set (*p, kSwitches[(n / 20) % std::size (kSwitches)],
                 value (*p, kSwitches[(n / 20) % std::size (kSwitches)]) > 0.5f ? 0.0f : 1.0f);
        if (n % 20 == 15)
            flipMembers (*p, n / 20);
        if (n == 40)
        {
            p->setPerTrackRack (7, 2, qvtest::guests::kDelayUri, "LV2");
            p->setPerTrackRack (3, 2, qvtest::guests::kPassUri, "LV2");
            p->setPerTrackRack (4, 2, qvtest::guests::kPassUri, "LV2");
            p->verbGuestLevel.store (0.3f);
        }
        if (n == 300)
            p->setPerTrackRack (7, 1, {}, {});
        if (n % 5 == 0)
        {
            p->pollMyPlugins();
            pump (1);
        }

        for (int ch = 0; ch < 2; ++ch)
            block.copyFrom (ch, 0, music, ch, at, 512);
        {
            qvtest::AllocationGuard guard;
            if (n % 97 == 96)
                p->processBlockBypassed (block, midi);
            else
                p->processBlock (block, midi);
            allocations += guard.count();
        }
        ++blocks;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
                finite = finite && std::isfinite (block.getSample (ch, i));
    }
    EXPECT_TRUE (p->slots[3].running()) << "a guest loaded while the audio ran";
    EXPECT_TRUE (finite);
    if (qvtest::allocationCountingAvailable())
    {
        EXPECT_EQ (allocations, 0) << "over " << blocks << " blocks";
    }
    EXPECT_EQ (hub.hubMutex.audioThreadLocks(), hubLocksBefore);
}

// For ThreadSanitizer: the tick's writes on the message thread while a second thread plays the
// audio. Everything the audio thread reads of the tick's is an atomic, so the sanitizer sees
// no race; the test also holds that audio keeps coming out finite meanwhile.
TEST_F (RealTimeSafety, ATickOnTheMessageThreadAndAudioOnItsOwnThreadShareNothingUnguarded)
{
    auto p = qvtest::strip::prepared (48000.0, 256);
    qvtest::strips::fullVocal (*p);
    std::atomic<bool> playing { true };
    std::atomic<long> played { 0 };
    std::atomic<bool> finite { true };
    std::thread audio ([&]
    {
        const auto music = qvtest::strip::noise (2, 256, 3, 0.3);
        juce::AudioBuffer<float> block (2, 256);
        juce::MidiBuffer midi;
        while (playing.load())
        {
            block.makeCopyOf (music, true);
            p->processBlock (block, midi);
            for (int i = 0; i < 256; ++i)
                if (! std::isfinite (block.getSample (0, i)))
                    finite = false;
            ++played;
            std::this_thread::sleep_for (std::chrono::microseconds (500));
        }
    });

    // At least 1.5 s and at least 101 blocks played beside the writes: on a loaded machine (or
    // under the sanitizer) 1.5 s alone gave the audio thread as few as 71 blocks.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds (1500);
    for (int step = 0; std::chrono::steady_clock::now() < until || played.load() <= 100; ++step)
    {
        // Members and knobs.
        p->fileGainShown.store ((float) (step % 7) - 3.0f);
        p->faderShown.store ((float) (step % 5));
        p->throwDb.store (step % 2 ? -6.0f : -120.0f);
        p->verbGuestLevel.store (0.1f * (float) (step % 10));
        p->setKnob ("trimPan", (float) (step % 40) - 20.0f);
        p->setKnob ("parallelSat", (float) (step % 3) * 50.0f);
        flipMembers (*p, step);
        // Engine settings.
        p->comp.thresholdDb.store (-20.0f - (float) (step % 6));
        p->sat.drive.store (0.2f * (float) (step % 5));
        p->deHum.amount.store (0.1f * (float) (step % 8));
        // The hosted jobs and R.
        p->pollMyPlugins();
        pump (2);
    }
    playing = false;
    audio.join();
    EXPECT_GT (played.load(), 100);
    EXPECT_TRUE (finite.load());
}

} // namespace
