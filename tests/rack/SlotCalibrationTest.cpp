// The rack slot's calibration on real LV2 guests from the test bundle (tests/rack/guests):
// both halves of a mono pair end every step of learning, dialling, finishing and re-preparing
// in the same state, measured on each output channel against the exact gain the guest applies.

#include "RackTestKit.h"

#include "rack/PluginFormats.h"
#include "rack/RackEngine.h"
#include "support/Signals.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 256;
constexpr const char* kMonoGainUri = "urn:quorven:test:monogain";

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
        last of a few blocks through `run` (so a value set since is carried); -240 on both when
        a block did not run. */
    static std::vector<double> gainsThrough (const std::function<bool (juce::AudioBuffer<float>&)>& run)
    {
        std::vector<double> gains (2, -240.0);
        for (int round = 0; round < 4; ++round)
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
    static std::vector<double> channelGainsDb (RackEngine& slot)
    {
        juce::MidiBuffer midi;
        return gainsThrough ([&] (juce::AudioBuffer<float>& b) { return slot.process (b, midi); });
    }

    /** Through the calibration's own render callback (what learning and dialling hear). */
    static std::vector<double> renderedGainsDb (const tandel::cal::RenderFn& render)
    {
        return gainsThrough ([&] (juce::AudioBuffer<float>& b) { render (b); return true; });
    }

    static std::unique_ptr<juce::ScopedJuceInitialiser_GUI> framework;
    static std::unique_ptr<juce::AudioPluginFormatManager> formats;
};

std::unique_ptr<juce::ScopedJuceInitialiser_GUI> SlotCalibration::framework;
std::unique_ptr<juce::AudioPluginFormatManager> SlotCalibration::formats;

/** A mono guest from the test bundle and the knob a test turns: its index and its gain in dB
    for a normalised value. */
struct MonoGuest
{
    const char* uri;
    int knob;
    double (*gainDb) (float);
};

/** monogain: "Gain" 0..2 (linear); bandeq: "Output" -20..20 dB, with a designated enable port
    (the framework's LV2 host makes it the bypass parameter). */
const MonoGuest kMonoGuests[] = {
    { kMonoGainUri, 0, [] (float v) { return 20.0 * std::log10 (2.0 * v); } },
    { "urn:quorven:test:bandeq", 1, [] (float v) { return -20.0 + 40.0 * v; } },
};

class MonoPair : public SlotCalibration, public ::testing::WithParamInterface<MonoGuest>
{
};
} // namespace

TEST_P (MonoPair, BothHalvesEndEveryCalibrationStepAlike)
{
    const auto guest = GetParam();
    RackEngine slot;
    slot.jobName = "extra1";
    ASSERT_TRUE (load (slot, guest.uri)) << slot.status;
    ASSERT_TRUE (slot.runsMonoPair());
    ASSERT_EQ (slot.guest()->getParameters()[guest.knob]->getName (64), juce::String (guest.knob == 0 ? "Gain" : "Output"));

    // A knob set through the calibration's accessors, then the calibration finished: both halves.
    {
        const std::lock_guard<std::mutex> guard (slot.lock);
        slot.calibrating = true;
        auto access = slot.makeAccessLocked();
        const auto render = slot.makeProcessLocked();
        access.set (guest.knob, 0.25f);
        const auto heard = renderedGainsDb (render);
        EXPECT_NEAR (heard[0], guest.gainDb (0.25f), 0.01);
        EXPECT_NEAR (heard[1], guest.gainDb (0.25f), 0.01) << "the right half renders the old value while calibrating";
        access.set (guest.knob, 0.6f);   // never carried by a block before finishing
        slot.finishCalibrationLocked();
    }
    auto gains = channelGainsDb (slot);
    EXPECT_NEAR (gains[0], guest.gainDb (0.6f), 0.01);
    EXPECT_NEAR (gains[1], guest.gainDb (0.6f), 0.01) << "the right half plays another state after finishing";

    // Re-prepared for another rate and block size: the same state on both.
    slot.prepare (44100.0, 512, 2);
    gains = channelGainsDb (slot);
    EXPECT_NEAR (gains[0], guest.gainDb (0.6f), 0.01);
    EXPECT_NEAR (gains[1], guest.gainDb (0.6f), 0.01) << "after re-preparing";

    // A state given to the slot reaches both halves alike.
    juce::MemoryBlock state;
    slot.guest()->getStateInformation (state);
    slot.setGuestState (state.getData(), (int) state.getSize());
    gains = channelGainsDb (slot);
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
    gains = channelGainsDb (slot);
    EXPECT_NEAR (gains[0], -6.0, 1.0);
    EXPECT_NEAR (gains[1], gains[0], 0.01) << "the halves differ after dialling";
}

INSTANTIATE_TEST_SUITE_P (TestBundle, MonoPair, ::testing::ValuesIn (kMonoGuests),
                          [] (const auto& info) { return info.index == 0 ? std::string ("monogain") : std::string ("bandeq"); });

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
    double longest = 0.0;
    float told = -1.0f;
    int calls = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds (120);
    while ((slot.calState.load() != 3 || slot.dialPending.load()) && std::chrono::steady_clock::now() < until)
    {
        const auto t0 = std::chrono::steady_clock::now();
        slot.serviceCalibration (8.0);
        longest = std::max (longest, std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - t0).count());
        if (told < 0.0f && slot.calState.load() == 1)
            told = slot.learningSilenceSec.load();
        ++calls;
    }
    ASSERT_EQ (slot.calState.load(), 3);
    std::printf ("[slices] %d calls, longest %.1f ms, silence told %.2f s\n", calls, longest, told);
    EXPECT_LT (longest, 150.0);   // 8 ms and one 3.8 ms block, with room for a loaded machine
    EXPECT_GT (calls, 50);
    EXPECT_GT (told, 0.5f);       // about 900 ms of work was ahead
    EXPECT_EQ (slot.learningSilenceSec.load(), 0.0f);
}
