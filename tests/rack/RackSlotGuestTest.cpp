// The rack slot as its owner's audio path leans on it: the guest's latency as the slot keeps it
// (after every block, in process and through the rack host, with a guest whose latency a knob
// moves), the guest's own state kept and handed back out of process through the chair
// (commands 6 and 7, a state too large for the page refused with words), a block sent with no
// time left in the owner's budget, and the slot's words read a thousand times a second while
// a guest plays without the audio side ever passing a block over.

#include "RackTestKit.h"

#include "rack/RackEngine.h"
#include "rack/RackHostLink.h"
#include "support/Subprocess.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

namespace
{

void pump (int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

/** An impulse at sample 0 of `samples`, on both channels. */
juce::AudioBuffer<float> impulse (int samples)
{
    juce::AudioBuffer<float> b (2, samples);
    b.clear();
    b.setSample (0, 0, 1.0f);
    b.setSample (1, 0, 1.0f);
    return b;
}

/** Where the single impulse of `b`'s channel `ch` landed; -1 when there is none. */
int impulseAt (const juce::AudioBuffer<float>& b, int ch)
{
    for (int i = 0; i < b.getNumSamples(); ++i)
        if (std::abs (b.getSample (ch, i) - 1.0f) < 1.0e-6f)
            return i;
    return -1;
}

/** Sets the delay guest's "Delay" knob to `samples` on the local instance. */
bool setDelayKnob (RackEngine& slot, int samples)
{
    auto* g = slot.guest();
    if (g == nullptr)
        return false;
    for (auto* p : g->getParameters())
        if (p->getName (64) == "Delay")
        {
            p->setValueNotifyingHost ((float) samples / 16384.0f);
            return true;
        }
    return false;
}

/** Loads `uri` in process through the process's format manager (48 kHz, `block`, stereo). */
bool loadInProcess (RackEngine& slot, const char* uri, int block)
{
    auto& formats = RackEngine::sharedFormats();
    slot.prepare (48000.0, block, 2);
    slot.request ("LV2", uri);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds (20);
    while (! slot.loaded.load() && ! slot.failed.load() && std::chrono::steady_clock::now() < until)
    {
        slot.serviceLoad (formats);
        pump (2);
    }
    return slot.loaded.load();
}

/** Loads `uri` in the rack host (the process runs with out-of-process hosting on). */
bool loadOutOfProcess (RackEngine& slot, const char* uri, int block)
{
    slot.prepare (48000.0, block, 2);
    slot.request ("LV2", uri);
    slot.serviceLoadOutOfProcess (48000.0, block, 2);
    return racktest::waitUntil ([&] { return slot.running() || slot.link.pageState() == tandel::rackipc::stateFailed; }, 20000)
           && slot.running();
}

/** Runs one impulse block through the slot; the impulse's place on channel 0 (-1 when the
    block did not run or carried no impulse back). */
int runImpulse (RackEngine& slot, int samples)
{
    auto block = impulse (samples);
    juce::MidiBuffer midi;
    if (! slot.process (block, midi))
        return -1;
    return impulseAt (block, 0);
}

} // namespace

//==============================================================================
// In process. The process's format manager reads the guests' folder once, so these run in a
// child with the folder named from the start.

QVTEST_CHILD (slotFollowsAGuestsLatencyInProcess)
{
    juce::ScopedJuceInitialiser_GUI framework;
    RackEngine slot;
    slot.jobName = "extra1";
    if (! loadInProcess (slot, racktest::kDelayUri, 2048))
        return 10;
    if (slot.latencySamples.load() != 0)
        return 11;

    // The knob moves the latency; the slot knows it after the next block, and that block
    // comes out as late as the slot now says.
    for (const int wanted : { 300, 1000, 17 })
    {
        if (! setDelayKnob (slot, wanted))
            return 12;
        const int at = runImpulse (slot, 2048);
        std::printf ("delay %d: impulse at %d, slot says %d\n", wanted, at, slot.latencySamples.load());
        if (at != wanted || slot.latencySamples.load() != wanted)
            return 13;
    }

    // The guest's own state in and out of the local instance.
    juce::MemoryBlock state;
    if (! slot.getGuestState (state) || state.getSize() == 0)
        return 14;
    setDelayKnob (slot, 5);
    runImpulse (slot, 2048);
    if (slot.latencySamples.load() != 5 || ! slot.setGuestState (state.getData(), (int) state.getSize()))
        return 15;
    runImpulse (slot, 2048);
    if (slot.latencySamples.load() != 17)
        return 16;

    slot.unload();
    return slot.latencySamples.load() == 0 ? 0 : 17;
}

TEST (RackSlotGuest, InProcessTheSlotKnowsTheGuestsLatencyAfterEveryBlockAndHandsItsStateBack)
{
    EXPECT_EQ (qvtest::runChild ("slotFollowsAGuestsLatencyInProcess",
                                 { { "QUORVEN_RACK_LV2_PATH", racktest::testGuestFolder() } }), 0);
}

QVTEST_CHILD (slotWordsNeverHoldTheAudioSide)
{
    juce::ScopedJuceInitialiser_GUI framework;
    RackEngine slot;
    slot.jobName = "extra2";
    if (! loadInProcess (slot, racktest::kPassUri, 256))
        return 10;
    slot.setTargets ({ { { "gain" }, "1.0" } });

    std::atomic<bool> playing { true };
    std::atomic<long> reads { 0 };
    std::thread view ([&]
    {
        // A view on a thread of its own (the mixer room draws on its render thread).
        while (playing.load())
        {
            const auto words = slot.texts();
            if (words.targetsSet.isNotEmpty() || words.status.isEmpty())
                ++reads;
            std::this_thread::sleep_for (std::chrono::microseconds (1000));
        }
    });

    juce::MidiBuffer midi;
    juce::AudioBuffer<float> block (2, 256);
    int refused = 0;
    const int blocks = 1500;
    for (int n = 0; n < blocks; ++n)
    {
        block.clear();
        if (! slot.process (block, midi))
            ++refused;
        std::this_thread::sleep_for (std::chrono::microseconds (500));
    }
    playing = false;
    view.join();
    std::printf ("blocks %d, run %llu, refused %d, words read %ld\n", blocks, (unsigned long long) slot.blocksRun.load(),
                 refused, reads.load());
    if (refused != 0 || slot.blocksRun.load() != (std::uint64_t) blocks)
        return 11;
    return reads.load() > 100 ? 0 : 12;
}

TEST (RackSlotGuest, WordsReadAThousandTimesASecondNeverMakeTheAudioSidePassABlockOver)
{
    EXPECT_EQ (qvtest::runChild ("slotWordsNeverHoldTheAudioSide",
                                 { { "QUORVEN_RACK_LV2_PATH", racktest::testGuestFolder() } }), 0);
}

//==============================================================================
// Out of process: the switch is read once per process, so these run in a child.

QVTEST_CHILD (slotFollowsAGuestOutOfProcess)
{
    juce::ScopedJuceInitialiser_GUI framework;
    racktest::useBuiltHost();
    if (! RackEngine::outOfProcessDefault())
        return 10;

    RackEngine slot;
    slot.jobName = "extra1";
    if (! loadOutOfProcess (slot, racktest::kDelayUri, 2048))
        return 11;
    auto* page = slot.link.sharedPage();
    if (page == nullptr || slot.latencySamples.load() != 0)
        return 12;

    // The knob is moved in the rack host; the page says the new latency after the next block,
    // and the slot takes it from there.
    for (const int wanted : { 300, 1200 })
    {
        if (! racktest::setParamAndWait (*page, "Delay", (float) wanted / 16384.0f))
            return 13;
        int at = -1;
        for (int tries = 0; tries < 20 && at < 0; ++tries)
            at = runImpulse (slot, 2048);
        std::printf ("delay %d: impulse at %d, slot says %d\n", wanted, at, slot.latencySamples.load());
        if (at != wanted || slot.latencySamples.load() != wanted)
            return 14;
    }

    // The guest's own state through the chair: kept, the knob moved away, handed back.
    juce::MemoryBlock state;
    if (! slot.getGuestState (state) || state.getSize() == 0)
        return 15;
    racktest::setParamAndWait (*page, "Delay", 40.0f / 16384.0f);
    runImpulse (slot, 2048);
    if (slot.latencySamples.load() != 40)
        return 16;
    if (! slot.setGuestState (state.getData(), (int) state.getSize()))
        return 17;
    runImpulse (slot, 2048);
    std::printf ("after the restore the slot says %d\n", slot.latencySamples.load());
    if (slot.latencySamples.load() != 1200)
        return 18;

    // A state larger than the chair carries is refused, and the slot says why.
    juce::MemoryBlock huge (tandel::rackipc::kBlobBytes + 1, true);
    if (slot.setGuestState (huge.getData(), (int) huge.getSize()))
        return 19;
    std::printf ("status: %s\n", slot.status.toRawUTF8());
    if (! slot.texts().status.contains ("512 KiB"))
        return 20;

    // No time left in the owner's budget: the block is not sent, nothing counts as late.
    auto block = impulse (2048);
    const auto before = block;
    juce::MidiBuffer midi;
    if (slot.process (block, midi, 0) || slot.link.consecutiveTimeouts() != 0)
        return 21;
    for (int i = 0; i < 2048; ++i)
        if (block.getSample (0, i) != before.getSample (0, i))
            return 22;

    slot.unload();
    return slot.latencySamples.load() == 0 ? 0 : 23;
}

TEST (RackSlotGuest, OutOfProcessTheSlotKnowsTheGuestsLatencyAndKeepsItsStateThroughTheChair)
{
    EXPECT_EQ (qvtest::runChild ("slotFollowsAGuestOutOfProcess", { { "QUORVEN_RACK_OUTOFPROCESS", "1" } }), 0);
}
