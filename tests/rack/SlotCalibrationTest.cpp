// The rack slot's calibration on real LV2 guests from the test bundle (tests/rack/guests):
// both halves of a mono pair end every step of learning, dialling, finishing and re-preparing
// in the same state, measured on each output channel against the exact gain the guest applies;
// the small equaliser's switches paired with the knobs they wake, its logarithmic frequency
// knobs searched end to end, and tone and low-cut goals met with the right filter in the right
// place, judged by the benchmark's own measures on both channels.

#include "RackTestKit.h"
#include "support/RunQueueWait.h"

#include "rack/KnobScale.h"
#include "rack/MapFileWatch.h"
#include "rack/PluginFormats.h"
#include "rack/RackEngine.h"
#include "rack/ipc/ChairText.h"
#include "support/DialMatrix.h"
#include "support/Signals.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <thread>

#include <unistd.h>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 256;
constexpr const char* kMonoGainUri = "urn:quorven:test:monogain";
/** Pass-through times its "Gain" control; one block held for as long as a test likes (the
    file QUORVEN_TEST_HOLD_GATE names: see the guest's source). */
constexpr const char* kHoldUri = "urn:quorven:test:hold";

class SlotCalibration : public qvtest::TempHome
{
protected:
    static void SetUpTestSuite()
    {
        framework = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
        racktest::useBuiltHost();   // the test bundle's folder for the format manager below
        formats = tandel::makePluginFormats();
    }
    static void TearDownTestSuite()
    {
        formats.reset();
        framework.reset();
    }

    bool load (RackEngine& slot, const char* uri, int channels = 2)
    {
        slot.prepare (kRate, kBlock, channels);
        slot.request ("LV2", uri);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds (20);
        while (! slot.loaded.load() && ! slot.failed.load() && std::chrono::steady_clock::now() < until)
        {
            slot.serviceLoad (*formats);
            juce::MessageManager::getInstance()->runDispatchLoopUntil (2);
        }
        return slot.loaded.load();
    }

    /** The gain (dB) each output channel applies to the same noise on both inputs, over the
        last of `rounds` blocks through `run` (so a value set since is carried, also by a guest
        that glides to it); -240 on both when a block did not run. */
    static std::vector<double> gainsThrough (const std::function<bool (juce::AudioBuffer<float>&)>& run, int rounds = 4)
    {
        std::vector<double> gains (2, -240.0);
        for (int round = 0; round < rounds; ++round)
        {
            juce::AudioBuffer<float> block (2, kBlock);
            const auto noise = qvtest::whiteNoise ((size_t) kBlock, 0.3, 11u + (unsigned) round);
            for (int ch = 0; ch < 2; ++ch)
                block.copyFrom (ch, 0, noise.data(), kBlock);
            if (! run (block))
                return { -240.0, -240.0 };
            for (int ch = 0; ch < 2; ++ch)
            {
                double in = 0.0, out = 0.0;
                for (int i = 0; i < kBlock; ++i)
                {
                    in += (double) noise[(size_t) i] * noise[(size_t) i];
                    out += (double) block.getSample (ch, i) * block.getSample (ch, i);
                }
                gains[(size_t) ch] = 10.0 * std::log10 (out / in + 1e-30);
            }
        }
        return gains;
    }

    /** Through the slot's audio path. */
    static std::vector<double> channelGainsDb (RackEngine& slot, int rounds = 4)
    {
        juce::MidiBuffer midi;
        return gainsThrough ([&] (juce::AudioBuffer<float>& b) { return slot.process (b, midi); }, rounds);
    }

    /** Through the calibration's own render callback (what learning and dialling hear). */
    static std::vector<double> renderedGainsDb (const tandel::cal::RenderFn& render, int rounds = 4)
    {
        return gainsThrough ([&] (juce::AudioBuffer<float>& b) { render (b); return true; }, rounds);
    }

    static std::unique_ptr<juce::ScopedJuceInitialiser_GUI> framework;
    static std::unique_ptr<juce::AudioPluginFormatManager> formats;
};

std::unique_ptr<juce::ScopedJuceInitialiser_GUI> SlotCalibration::framework;
std::unique_ptr<juce::AudioPluginFormatManager> SlotCalibration::formats;

/** A mono guest and the knob a test turns: its name and its gain in dB for a normalised value. */
struct MonoGuest
{
    const char* label;
    const char* uri;
    const char* knob;
    double (*gainDb) (float);
    bool installedBySetUp;   ///< a Debian guest: skipped when it is not installed
    int rounds;              ///< blocks of 256 samples played before a gain is read (the guest's glide)
};

/** monogain: "Gain" 0..2 (linear); bandeq: "Output" -20..20 dB, with a designated enable port
    (the framework's LV2 host makes it the bypass parameter); x42 fil4's mono form: "Gain"
    -18..18 dB beside its own enable port, a Debian guest whose right half once stayed
    bypassed (+9.00 dB left, +0.00 right). */
const MonoGuest kMonoGuests[] = {
    { "monogain", kMonoGainUri, "Gain", [] (float v) { return 20.0 * std::log10 (2.0 * v); }, false, 4 },
    { "bandeq", "urn:quorven:test:bandeq", "Output", [] (float v) { return -20.0 + 40.0 * v; }, false, 4 },
};
const MonoGuest kDebianMonoGuests[] = {
    { "x42_fil4_mono", "http://gareus.org/oss/lv2/fil4#mono", "Gain", [] (float v) { return -18.0 + 36.0 * v; }, true, 200 },
};

int indexOfName (juce::AudioProcessor& guest, const char* name)
{
    const auto& params = guest.getParameters();
    for (int i = 0; i < params.size(); ++i)
        if (params[i]->getName (64) == name)
            return i;
    return -1;
}

class MonoPair : public SlotCalibration, public ::testing::WithParamInterface<MonoGuest>
{
};
} // namespace

TEST_P (MonoPair, BothHalvesEndEveryCalibrationStepAlike)
{
    const auto guest = GetParam();
    RackEngine slot;
    slot.jobName = "extra1";
    if (! load (slot, guest.uri))
    {
        if (guest.installedBySetUp)
            GTEST_SKIP() << guest.uri << " is not installed: " << slot.status;
        FAIL() << slot.status;
    }
    ASSERT_TRUE (slot.runsMonoPair());
    const int knob = indexOfName (*slot.guest(), guest.knob);
    ASSERT_GE (knob, 0) << guest.knob;

    // A knob set through the calibration's accessors, then the calibration finished: both halves.
    {
        const std::lock_guard<std::mutex> guard (slot.lock);
        slot.calibrating = true;
        auto access = slot.makeAccessLocked();
        const auto render = slot.makeProcessLocked();
        access.set (knob, 0.25f);
        const auto heard = renderedGainsDb (render, guest.rounds);
        EXPECT_NEAR (heard[0], guest.gainDb (0.25f), 0.01);
        EXPECT_NEAR (heard[1], guest.gainDb (0.25f), 0.01) << "the right half renders the old value while calibrating";
        access.set (knob, 0.6f);   // never carried by a block before finishing
        slot.finishCalibrationLocked();
    }
    auto gains = channelGainsDb (slot, guest.rounds);
    EXPECT_NEAR (gains[0], guest.gainDb (0.6f), 0.01);
    EXPECT_NEAR (gains[1], guest.gainDb (0.6f), 0.01) << "the right half plays another state after finishing";

    // Re-prepared for another rate and block size: the same state on both.
    slot.prepare (44100.0, 512, 2);
    gains = channelGainsDb (slot, guest.rounds);
    EXPECT_NEAR (gains[0], guest.gainDb (0.6f), 0.01);
    EXPECT_NEAR (gains[1], guest.gainDb (0.6f), 0.01) << "after re-preparing";

    // A state given to the slot reaches both halves alike.
    juce::MemoryBlock state;
    slot.guest()->getStateInformation (state);
    slot.setGuestState (state.getData(), (int) state.getSize());
    gains = channelGainsDb (slot, guest.rounds);
    EXPECT_NEAR (gains[1], gains[0], 0.01) << "after a state";

    // A whole dial through the calibration service (learning, then dialling): an output level.
    tandel::cal::Goal goal;
    goal.gainOn = true;
    goal.gainDb = -6.0;
    goal.label = "your own box";
    slot.requestBehaviour (goal);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds (60);
    while ((slot.calState.load() != 3 || slot.dialPending.load()) && std::chrono::steady_clock::now() < until)
        slot.serviceCalibration (8.0);
    ASSERT_EQ (slot.calState.load(), 3);
    EXPECT_TRUE (slot.result.gainMet) << slot.result.gainGot;
    gains = channelGainsDb (slot, guest.rounds);
    EXPECT_NEAR (gains[0], -6.0, 1.0);
    EXPECT_NEAR (gains[1], gains[0], 0.01) << "the halves differ after dialling";
}

INSTANTIATE_TEST_SUITE_P (TestBundle, MonoPair, ::testing::ValuesIn (kMonoGuests),
                          [] (const auto& info) { return std::string (info.param.label); });
INSTANTIATE_TEST_SUITE_P (Debian, MonoPair, ::testing::ValuesIn (kDebianMonoGuests),
                          [] (const auto& info) { return std::string (info.param.label); });

TEST_F (SlotCalibration, NoServiceCallHoldsTheMessageThreadMuchLongerThanItsBudgetAndTheSilenceIsToldFirst)
{
    // The slow guest takes 3.8 ms over every block: its rest tail measure alone renders about
    // 2.5 s of signal, some 900 ms of work. Every call must come back one block after 8 ms.
    RackEngine slot;
    slot.jobName = "extra1";
    ASSERT_TRUE (load (slot, racktest::kSlowUri)) << slot.status;
    tandel::cal::Goal space;
    space.tailOn = true;
    space.tailSec = 1.0;
    space.label = "reverb";
    slot.requestBehaviour (space);
    // A call's length here is its wall time less the time this thread stood waiting for a core
    // meanwhile (a busy machine's share, not the call's): at load 16 on 8 cores one call's wall
    // time reached 485.6 ms while it held the thread no longer than the others.
    double longest = 0.0, longestWall = 0.0;
    float told = -1.0f, lastProgress = 0.0f;
    bool progressFell = false, midway = false;
    int calls = 0;
    const bool toldWaits = qvtest::runQueueWaitNs() >= 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds (120);
    while ((slot.calState.load() != 3 || slot.dialPending.load()) && std::chrono::steady_clock::now() < until)
    {
        const auto waited0 = qvtest::runQueueWaitNs();
        const auto t0 = std::chrono::steady_clock::now();
        slot.serviceCalibration (8.0);
        const double wall = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - t0).count();
        const double waited = toldWaits ? (double) (qvtest::runQueueWaitNs() - waited0) / 1.0e6 : 0.0;
        longest = std::max (longest, wall - waited);
        longestWall = std::max (longestWall, wall);
        // Told by the run itself once it has read that no saved map will do, before its first
        // measure (the map's reading and the estimate's timed block are off this thread too).
        if (told <= 0.0f && slot.calState.load() == 1)
            told = slot.learningSilenceSec.load();
        // The learning's progress as a view reads it: it only grows, and shows a share on the way.
        const float progress = slot.learnProgress.load();
        progressFell = progressFell || progress < lastProgress;
        midway = midway || (progress > 0.0f && progress < 1.0f);
        lastProgress = progress;
        ++calls;
    }
    ASSERT_EQ (slot.calState.load(), 3);
    std::printf ("[slices] %d calls, longest %.1f ms held (%.1f ms wall), silence told %.2f s\n", calls, longest, longestWall, told);
    EXPECT_LT (longest, 150.0);   // 8 ms and one 3.8 ms block, with room for a loaded machine
    EXPECT_LT (longestWall, 10000.0);   // a bound on a hang only
    EXPECT_GT (calls, 50);
    EXPECT_GT (told, 0.5f);       // about 900 ms of work was ahead
    EXPECT_EQ (slot.learningSilenceSec.load(), 0.0f);
    EXPECT_FALSE (progressFell);
    EXPECT_TRUE (midway);
    EXPECT_EQ (slot.learnProgress.load(), 1.0f);
}

TEST_F (SlotCalibration, TheCallThatEndsLearningOrReadsAMapLeavesTheDialToTheNextCall)
{
    // Ending a learning run (the map taken and saved) or reading a saved map is a call's work
    // of its own: the dial's first slice is the next call's, so no call holds the thread for a
    // slice of learning and one of dialling (39 ms of processor time on LSP's slap delay).
    tandel::cal::Goal level;
    level.gainOn = true;
    level.gainDb = -6.0;
    level.label = "level";
    for (const bool saved : { false, true })
    {
        SCOPED_TRACE (saved ? "map read from its file" : "learned");
        RackEngine slot;
        slot.jobName = "extra1";
        ASSERT_TRUE (load (slot, kMonoGainUri)) << slot.status;
        slot.requestBehaviour (level);
        int transitions = 0, calls = 0;
        while ((slot.calState.load() != 3 || slot.dialPending.load()) && ++calls < 100000)
        {
            const int before = slot.calState.load();
            slot.serviceCalibration (8.0);
            if (before != 2 && slot.calState.load() == 2)
            {
                ++transitions;
                EXPECT_FALSE (slot.dialStarted) << "the dial began in the call that " << (saved ? "read the map" : "ended learning");
            }
        }
        ASSERT_EQ (slot.calState.load(), 3);
        EXPECT_EQ (transitions, 1);
        EXPECT_TRUE (slot.result.gainMet) << slot.result.shortfalls.joinIntoString (" | ");
    }
}

namespace
{
bool exists (const std::string& path) { return ::access (path.c_str(), F_OK) == 0; }

/** Waits (at most 10 s) for `done`. */
bool waitFor (const std::function<bool()>& done)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds (10);
    while (! done() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    return done();
}
} // namespace

TEST_F (SlotCalibration, AServiceCallIsNotHeldByAGuestBlockItCannotSplitNorByTheLockTheBlockHolds)
{
    // One guest block after a parameter change took up to 134 ms of work (LSP's multiband
    // compressor) with the service call waiting for it against an 8 ms slice; the block the
    // learning's silence estimate times ran on the calling thread too (11 ms there). The test
    // guest holds one block for as long as the test likes; calls made meanwhile must come back,
    // and find the block still held (no clock: the guest's own gate is the observer).
    const auto gate = home() + "/hold-gate";
    const auto held = gate + ".held", timedOut = gate + ".timedout";
    setenv ("QUORVEN_TEST_HOLD_GATE", gate.c_str(), 1);
    tandel::cal::Goal level;
    level.gainOn = true;
    level.gainDb = -6.0;
    level.label = "level";
    for (const bool atTheStart : { true, false })
    {
        SCOPED_TRACE (atTheStart ? "the block the silence estimate times" : "a block of a learning measure");
        RackEngine slot;
        slot.jobName = "extra1";
        ASSERT_TRUE (load (slot, kHoldUri)) << slot.status;
        slot.requestBehaviour (level);
        if (! atTheStart)
        {
            for (int calls = 0; slot.calState.load() != 1 && calls < 100; ++calls)
                slot.serviceCalibration (8.0);
            ASSERT_EQ (slot.calState.load(), 1);
            slot.serviceCalibration (8.0);   // a slice of learning
        }

        juce::File (gate).create();
        // The next block the guest runs claims the gate and is held.
        for (int calls = 0; ! exists (held) && ! exists (timedOut) && calls < 2000; ++calls)
            slot.serviceCalibration (8.0);
        ASSERT_TRUE (waitFor ([&] { return exists (held); }))
            << "no block was held while the call was away: the call waited for it"
            << (exists (timedOut) ? " until the guest gave up" : "");
        for (int k = 0; k < 3; ++k)
        {
            slot.serviceCalibration (8.0);
            EXPECT_TRUE (exists (held)) << "call " << k << " came back only once the held block had ended";
            slot.requestBehaviour (level);   // asked again every tick: must not wait for the lock
            slot.setTargets ({});
            EXPECT_TRUE (exists (held)) << "asking the same goal again waited for the held block";
            EXPECT_EQ (slot.calState.load(), 1);
        }
        ::unlink (held.c_str());

        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds (60);
        while ((slot.calState.load() != 3 || slot.dialPending.load()) && std::chrono::steady_clock::now() < until)
            slot.serviceCalibration (8.0);
        ASSERT_EQ (slot.calState.load(), 3);
        EXPECT_FALSE (exists (timedOut));
        EXPECT_TRUE (slot.result.gainMet) << slot.result.shortfalls.joinIntoString (" | ");
        const auto gains = channelGainsDb (slot);
        EXPECT_NEAR (gains[0], -6.0, 1.0);
        EXPECT_NEAR (gains[1], gains[0], 0.01);
        // The next case learns afresh.
        tandel::cal::cacheFileFor (slot.loadedId, slot.loadedName.isNotEmpty() ? slot.loadedName : tandel::cal::shortName (slot.loadedId))
            .deleteFile();
    }
    unsetenv ("QUORVEN_TEST_HOLD_GATE");
}

TEST_F (SlotCalibration, ASavedMapIsReadOffTheCallingThread)
{
    // Parsing a large saved map took 12-15 ms of the calling thread (LSP's slap delay).
    tandel::cal::Goal level;
    level.gainOn = true;
    level.gainDb = -6.0;
    level.label = "level";
    auto dialToTheEnd = [&] (RackEngine& slot)
    {
        slot.requestBehaviour (level);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds (60);
        while ((slot.calState.load() != 3 || slot.dialPending.load()) && std::chrono::steady_clock::now() < until)
            slot.serviceCalibration (8.0);
    };
    {
        RackEngine learner;
        learner.jobName = "extra1";
        ASSERT_TRUE (load (learner, kMonoGainUri)) << learner.status;
        dialToTheEnd (learner);   // learns and saves the map
        ASSERT_EQ (learner.calState.load(), 3);
    }

    const auto caller = std::this_thread::get_id();
    std::atomic<int> reads { 0 }, readsOnCaller { 0 };
    tandel::cal::setMapReadWatch ([&] (const juce::File&)
    {
        ++reads;
        if (std::this_thread::get_id() == caller)
            ++readsOnCaller;
    });
    struct Unwatch
    {
        ~Unwatch() { tandel::cal::setMapReadWatch ({}); }
    } unwatch;
    RackEngine slot;
    slot.jobName = "extra1";
    ASSERT_TRUE (load (slot, kMonoGainUri)) << slot.status;
    dialToTheEnd (slot);
    ASSERT_EQ (slot.calState.load(), 3);
    EXPECT_GE (reads.load(), 1);
    EXPECT_EQ (readsOnCaller.load(), 0) << "the saved map was read on the calling thread";
    EXPECT_EQ (slot.learningSilenceSec.load(), 0.0f);
    EXPECT_TRUE (slot.result.gainMet) << slot.result.shortfalls.joinIntoString (" | ");
}

TEST_F (SlotCalibration, TheLearnedMapIsSavedOffTheCallingThreadWholeEvenWhenTheSlotGoesMidWrite)
{
    // Saving the learned map (JSON, a temporary sibling synced and renamed into place) took
    // 28 ms of the calling thread. The save is watched and held; calls made meanwhile must come
    // back, the slot destroyed meanwhile must wait for the write, and the file be whole after.
    const auto caller = std::this_thread::get_id();
    std::atomic<bool> savedOnCaller { false }, saving { false }, letGo { false };
    std::atomic<int> saves { 0 };
    tandel::cal::setMapSaveWatch ([&] (const juce::File&)
    {
        ++saves;
        if (std::this_thread::get_id() == caller)
        {
            savedOnCaller = true;
            return;
        }
        saving = true;
        waitFor ([&] { return letGo.load(); });
    });
    struct Unwatch
    {
        ~Unwatch() { tandel::cal::setMapSaveWatch ({}); }
    } unwatch;

    auto slot = std::make_unique<RackEngine>();
    slot->jobName = "extra1";
    ASSERT_TRUE (load (*slot, kMonoGainUri)) << slot->status;
    const auto id = slot->loadedId;
    const auto name = slot->loadedName.isNotEmpty() ? slot->loadedName : tandel::cal::shortName (id);
    tandel::cal::Goal level;
    level.gainOn = true;
    level.gainDb = -6.0;
    level.label = "level";
    slot->requestBehaviour (level);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds (60);
    while (! saving.load() && ! savedOnCaller.load() && slot->calState.load() != 3 && std::chrono::steady_clock::now() < until)
        slot->serviceCalibration (8.0);
    ASSERT_FALSE (savedOnCaller.load()) << "the map was saved on the calling thread";
    ASSERT_TRUE (saving.load()) << "the map was never saved";

    for (int k = 0; k < 3; ++k)
    {
        slot->serviceCalibration (8.0);
        EXPECT_EQ (slot->calState.load(), 1) << "the learning ended before its map was written";
    }
    tandel::cal::GuestMap read;
    EXPECT_FALSE (tandel::cal::loadMap (id, name, read)) << "a map was found before it was written";

    // The slot goes away while the write is held: its end waits for the write.
    std::thread releaser ([&]
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
        letGo = true;
    });
    slot.reset();
    releaser.join();
    EXPECT_EQ (saves.load(), 1);
    ASSERT_TRUE (tandel::cal::loadMap (id, name, read)) << "the map written while the slot went away is not whole";
    EXPECT_TRUE (read.valid);
    EXPECT_FALSE (read.roles.empty());
}

//==============================================================================
// The small equaliser of the test bundle: three bands, each silent until its own switch is on
// (switches named apart from their knobs), a high-pass, a bell and a high shelf at rest,
// frequency knobs over 20..20000 Hz that the framework maps linearly.

namespace
{
constexpr const char* kBandEqUri = "urn:quorven:test:bandeq";

int indexOf (juce::AudioProcessor& guest, const char* name)
{
    const auto& params = guest.getParameters();
    for (int i = 0; i < params.size(); ++i)
        if (params[i]->getName (64) == juce::String (name))
            return i;
    return -1;
}
} // namespace

TEST_F (SlotCalibration, EachBandsKnobsArePairedWithTheSwitchThatWakesThemByWhatSwitchingDoes)
{
    RackEngine slot;
    slot.jobName = "extra1";
    ASSERT_TRUE (load (slot, kBandEqUri)) << slot.status;
    tandel::cal::Goal goal;
    goal.toneOn = true;
    goal.toneHz = 1000.0;
    goal.toneDb = 6.0;
    goal.label = "EQ";
    slot.requestBehaviour (goal);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds (120);
    while ((slot.calState.load() != 3 || slot.dialPending.load()) && std::chrono::steady_clock::now() < until)
        slot.serviceCalibration (8.0);
    ASSERT_EQ (slot.calState.load(), 3);

    auto& guest = *slot.guest();
    // Band 1 is a high-pass at rest (its gain does nothing even when on), whose frequency its
    // switch wakes; band 2 a bell and band 3 a high shelf, whose gains their own band's switch
    // wakes, not another's. (Their frequencies move nothing while their gains stand at 0 dB:
    // the dial finds them beside the gains.)
    const std::pair<const char*, const char*> pairs[] = { { "Frequency 1", "Band 1 on" }, { "Gain 2", "Band 2 on" },
                                                          { "Gain 3", "Band 3 on" } };
    for (const auto& [knob, enabler] : pairs)
    {
        const int k = indexOf (guest, knob), e = indexOf (guest, enabler);
        ASSERT_GE (k, 0) << knob;
        ASSERT_GE (e, 0) << enabler;
        const auto role = std::find_if (slot.map.roles.begin(), slot.map.roles.end(), [k] (const auto& r) { return r.i == k; });
        ASSERT_NE (role, slot.map.roles.end()) << knob;
        EXPECT_EQ (role->needs, e) << knob << " is paired with " << (role->needs >= 0 ? guest.getParameters()[role->needs]->getName (64) : "nothing");
        EXPECT_GT (role->shapeAuth, 0.75) << knob << " bends the response once its band is on";
    }
    // A switch never takes a role that is bisected, and the level knob is the makeup.
    EXPECT_EQ (slot.map.bestGain, (int) std::distance (slot.map.roles.begin(), std::find_if (slot.map.roles.begin(), slot.map.roles.end(),
                                                       [&] (const auto& r) { return r.i == indexOf (guest, "Output"); })));
}

TEST_F (SlotCalibration, TheFrequencyKnobsScaleRunsItsWholeRangeInOctaves)
{
    // 20..20000 Hz mapped linearly by the host: 1 kHz sits at 5 % of the normalised range and
    // anything under 420 Hz below 2 %. Positions along the knob's own scale run evenly in
    // octaves from end to end.
    RackEngine slot;
    slot.jobName = "extra1";
    ASSERT_TRUE (load (slot, kBandEqUri)) << slot.status;
    const std::lock_guard<std::mutex> guard (slot.lock);
    auto access = slot.makeAccessLocked();
    const int k = indexOf (*slot.guest(), "Frequency 2");
    ASSERT_GE (k, 0);
    const auto scale = tandel::cal::scaleOf (access, k);
    ASSERT_TRUE (scale.logarithmic);
    EXPECT_FALSE (scale.mappedLog);
    EXPECT_FLOAT_EQ (scale.valueAt (0.0), 0.0f);
    EXPECT_FLOAT_EQ (scale.valueAt (1.0), 1.0f);
    for (double position : { 0.0, 0.1, 0.25, 0.5, 0.75, 1.0 })
    {
        const float value = scale.valueAt (position);
        const double hz = 20.0 * std::pow (1000.0, position);
        EXPECT_NEAR (20.0 + value * 19980.0, hz, 0.001 * hz) << position;
        EXPECT_NEAR (scale.positionOf (value), position, 1e-4);
        double shown = 0.0;
        ASSERT_TRUE (tandel::rackipc::numberIn (access.textAt (k, value).toStdString(), shown)) << access.textAt (k, value);
        EXPECT_NEAR (shown * (access.textAt (k, value).containsIgnoreCase ("khz") ? 1000.0 : 1.0), hz, 0.01 * hz + 0.5) << access.textAt (k, value);
    }
    // A switch and a level knob run linearly.
    EXPECT_FALSE (tandel::cal::scaleOf (access, indexOf (*slot.guest(), "Band 2 on")).logarithmic);
    EXPECT_FALSE (tandel::cal::scaleOf (access, indexOf (*slot.guest(), "Gain 2")).logarithmic);
}

namespace
{
/** A goal on the small equaliser, judged by the benchmark's own measures on both channels. */
struct BandEqGoal
{
    const char* name;
    qvtest::dial::Aspect aspect;
    double hz, db;
};

const BandEqGoal kBandEqGoals[] = {
    { "lift_1k", qvtest::dial::Aspect::Tone, 1000.0, 6.0 },
    { "cut_4k_beside_a_shelf", qvtest::dial::Aspect::Tone, 4000.0, -6.0 },
    { "lift_250", qvtest::dial::Aspect::Tone, 250.0, 6.0 },
    { "lift_100_below_two_percent", qvtest::dial::Aspect::Tone, 100.0, 6.0 },
    { "low_cut_80", qvtest::dial::Aspect::LowCut, 80.0, 0.0 },
    { "low_cut_200", qvtest::dial::Aspect::LowCut, 200.0, 0.0 },
};

class BandEqDial : public SlotCalibration, public ::testing::WithParamInterface<BandEqGoal>
{
};
} // namespace

TEST_P (BandEqDial, TheRightFilterLandsInTheRightPlaceOnBothChannels)
{
    const auto& g = GetParam();
    qvtest::dial::Case c;
    c.name = std::string ("bandeq ") + g.name;
    c.uri = kBandEqUri;
    c.kind = "eq";
    c.aspect = g.aspect;
    c.goal.label = "EQ";
    if (g.aspect == qvtest::dial::Aspect::Tone)
    {
        c.goal.toneOn = true;
        c.goal.toneHz = g.hz;
        c.goal.toneDb = g.db;
    }
    else
    {
        c.goal.hpfOn = true;
        c.goal.hpfHz = g.hz;
    }
    qvtest::dial::Options options;
    options.timeLimitSec = 120.0;
    const auto o = qvtest::dial::run (c, options);
    ASSERT_TRUE (o.loaded);
    std::printf ("[bandeq] %s\n", qvtest::dial::describe (c, o).c_str());
    ASSERT_TRUE (o.finished);
    EXPECT_TRUE (o.met) << o.why;
    EXPECT_TRUE (o.dialMet) << o.sentences;
    EXPECT_EQ (o.sentences.find ("switched on"), std::string::npos) << "a switch is no achievement: " << o.sentences;
}

INSTANTIATE_TEST_SUITE_P (TestBundle, BandEqDial, ::testing::ValuesIn (kBandEqGoals), [] (const auto& info) { return std::string (info.param.name); });
