// The rack slot: its load state machine against an in-test plug-in format that fails to
// resolve or to start on demand (exactly four counted tries, the status texts, a slot
// destroyed while loading), the audio path (pieces of the prepared size with each piece's own
// re-timed MIDI, too many channels refused, the send form, a mono guest run as a pair), the
// audio thread never blocking or allocating while the message thread loads, unloads and holds
// the lock, real Debian LV2 guests on seconds of noise, and the out-of-process path with a
// guest that crashes in the rack host.

#include "RackTestKit.h"

#include "rack/RackEngine.h"
#include "rack/RackHostLink.h"
#include "rack/GuestMap.h"
#include "rack/OfferTexts.h"
#include "support/AllocationCounter.h"
#include "support/Signals.h"
#include "support/Subprocess.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <ostream>
#include <thread>
#include <vector>

namespace
{

//==============================================================================
/** What the in-test guests saw: one record per processBlock call, kept without allocating. */
struct CallLog
{
    static constexpr int kMax = 64;
    struct Call
    {
        int samples = 0;
        int channels = 0;
        int events = 0;
        int firstEventAt = -1;
        int lastEventAt = -1;
        bool eventBeyondBlock = false;
    };
    Call calls[kMax];
    std::atomic<int> count { 0 };

    void note (const juce::AudioBuffer<float>& b, const juce::MidiBuffer& m)
    {
        const int n = count.load();
        if (n >= kMax)
            return;
        Call c;
        c.samples = b.getNumSamples();
        c.channels = b.getNumChannels();
        for (const auto e : m)
        {
            if (c.events == 0)
                c.firstEventAt = e.samplePosition;
            c.lastEventAt = e.samplePosition;
            c.eventBeyondBlock |= e.samplePosition >= b.getNumSamples() || e.samplePosition < 0;
            ++c.events;
        }
        calls[n] = c;
        count.store (n + 1);
    }
};

std::atomic<int> liveFakes { 0 };

/** A guest that multiplies its main channels by its "gain" parameter (0..4, default 1).
    A mono one takes one channel in and out only. Its prepareToPlay puts the parameter back at
    the value last carried by a processed block, as the framework's LV2 host does. */
class FakeGuest : public juce::AudioPluginInstance
{
public:
    FakeGuest (bool mono, CallLog* logTo)
        : juce::AudioPluginInstance (BusesProperties()
                                         .withInput ("In", mono ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo())
                                         .withOutput ("Out", mono ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo())),
          isMono (mono), log (logTo)
    {
        // Plug-in instances hide addParameter for hosted parameters; a plain one serves here.
        static_cast<juce::AudioProcessor&> (*this).addParameter (gain = new juce::AudioParameterFloat ("gain", "Gain", 0.0f, 4.0f, 1.0f));
        ++liveFakes;
    }
    ~FakeGuest() override { --liveFakes; }

    bool isBusesLayoutSupported (const BusesLayout& layout) const override
    {
        const int want = isMono ? 1 : 2;
        return layout.getMainInputChannels() == want && layout.getMainOutputChannels() == want;
    }

    const juce::String getName() const override { return isMono ? "Fake Mono" : "Fake"; }
    void prepareToPlay (double, int) override { *gain = carried; ++prepares; }
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>& b, juce::MidiBuffer& m) override
    {
        carried = gain->get();
        if (log != nullptr)
            log->note (b, m);
        b.applyGain (carried);
        const int held = holdMs.load();
        if (held > 0)
            std::this_thread::sleep_for (std::chrono::milliseconds (held));
    }
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    bool hasEditor() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock& d) override { d.append (&carried, sizeof (carried)); }
    void setStateInformation (const void* d, int size) override
    {
        if (size == (int) sizeof (float))
            *gain = carried = *static_cast<const float*> (d);
    }
    void fillInPluginDescription (juce::PluginDescription& d) const override
    {
        d.name = getName();
        d.pluginFormatName = "Fake";
        d.fileOrIdentifier = isMono ? "fake:mono" : "fake:stereo";
    }

    const bool isMono;
    CallLog* log;
    juce::AudioParameterFloat* gain = nullptr;
    float carried = 1.0f;
    int prepares = 0;
    static std::atomic<int> holdMs;
};

std::atomic<int> FakeGuest::holdMs { 0 };

/** An in-test format: resolves "fake:stereo" and "fake:mono" unless told to miss, and starts
    them unless told to refuse (with or without an error text). Counts both. */
class FakeFormat : public juce::AudioPluginFormat
{
public:
    int missesLeft = 0;            ///< resolutions that find nothing before one finds
    int refusalsLeft = 0;          ///< instantiations that fail before one succeeds
    juce::String refusalText = "the fake refused";
    int resolutions = 0;
    int creations = 0;
    CallLog* log = nullptr;

    juce::String getName() const override { return "Fake"; }
    void findAllTypesForFile (juce::OwnedArray<juce::PluginDescription>& results, const juce::String& id) override
    {
        ++resolutions;
        if (missesLeft > 0)
        {
            --missesLeft;
            return;
        }
        if (id != "fake:stereo" && id != "fake:mono")
            return;
        auto* d = results.add (new juce::PluginDescription());
        d->name = id;
        d->pluginFormatName = getName();
        d->fileOrIdentifier = id;
    }
    bool fileMightContainThisPluginType (const juce::String&) override { return true; }
    juce::String getNameOfPluginFromIdentifier (const juce::String& id) override { return id; }
    bool pluginNeedsRescanning (const juce::PluginDescription&) override { return false; }
    bool doesPluginStillExist (const juce::PluginDescription&) override { return true; }
    bool canScanForPlugins() const override { return false; }
    bool isTrivialToScan() const override { return true; }
    juce::StringArray searchPathsForPlugins (const juce::FileSearchPath&, bool, bool) override { return {}; }
    juce::FileSearchPath getDefaultLocationsToSearch() override { return {}; }

private:
    void createPluginInstance (const juce::PluginDescription& d, double, int, PluginCreationCallback callback) override
    {
        ++creations;
        if (refusalsLeft > 0)
        {
            --refusalsLeft;
            callback (nullptr, refusalText);
            return;
        }
        callback (std::make_unique<FakeGuest> (d.fileOrIdentifier == "fake:mono", log), {});
    }
    bool requiresUnblockedMessageThreadDuringCreation (const juce::PluginDescription&) const override { return false; }
};

//==============================================================================
void pump (int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

/** Services the slot (and the message loop) until `done` or `timeoutMs`. */
template <typename Done>
bool serviceUntil (RackEngine& slot, juce::AudioPluginFormatManager& formats, Done done, int timeoutMs = 5000)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    while (std::chrono::steady_clock::now() < until)
    {
        slot.serviceLoad (formats);
        pump (2);
        if (done())
            return true;
    }
    return false;
}

class RackEngineTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { framework = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
    static void TearDownTestSuite() { framework.reset(); }

    void SetUp() override
    {
        format = new FakeFormat();
        format->log = &log;
        formats.addFormat (format);
        FakeGuest::holdMs = 0;
    }

    static std::unique_ptr<juce::ScopedJuceInitialiser_GUI> framework;
    juce::AudioPluginFormatManager formats;
    FakeFormat* format = nullptr;   // owned by `formats`
    CallLog log;
};

std::unique_ptr<juce::ScopedJuceInitialiser_GUI> RackEngineTest::framework;

juce::AudioBuffer<float> noiseBlock (int channels, int samples, std::uint32_t seed)
{
    juce::AudioBuffer<float> b (channels, samples);
    for (int ch = 0; ch < channels; ++ch)
    {
        const auto n = qvtest::whiteNoise ((std::size_t) samples, 0.5, seed + (std::uint32_t) ch);
        b.copyFrom (ch, 0, n.data(), samples);
    }
    return b;
}

bool sameSamples (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        for (int i = 0; i < a.getNumSamples(); ++i)
            if (a.getSample (ch, i) != b.getSample (ch, i))
                return false;
    return true;
}

} // namespace

//==============================================================================
TEST_F (RackEngineTest, APluginThatCannotBeFoundIsGivenUpAfterExactlyFourResolutions)
{
    RackEngine slot;
    format->missesLeft = 1000;
    slot.request ("Fake", "fake:stereo");
    for (int i = 0; i < 20; ++i)
        slot.serviceLoad (formats);

    EXPECT_EQ (format->resolutions, 4);
    EXPECT_EQ (slot.attempts, 4);
    EXPECT_TRUE (slot.failed.load());
    EXPECT_FALSE (slot.loadWanted);
    EXPECT_EQ (slot.status, "QUORVEN cannot find that plugin on this machine any more (moved, uninstalled, or a different format)");

    // Asking again for the same pair changes nothing; another pair starts afresh.
    slot.request ("Fake", "fake:stereo");
    slot.serviceLoad (formats);
    EXPECT_EQ (format->resolutions, 4);
    EXPECT_TRUE (slot.failed.load());
    format->missesLeft = 0;
    slot.request ("Fake", "fake:mono");
    EXPECT_FALSE (slot.failed.load());
    EXPECT_TRUE (slot.status.isEmpty());
    EXPECT_TRUE (serviceUntil (slot, formats, [&] { return slot.loaded.load(); }));
}

struct RefusalCase
{
    const char* formatText;
    const char* status;
};

class RackEngineRefusal : public RackEngineTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P (RackEngineRefusal, AGuestThatRefusesToStartIsTriedFourTimesWithTheFormatsWords)
{
    RackEngine slot;
    format->refusalsLeft = 1000;
    format->refusalText = GetParam().formatText;
    slot.request ("Fake", "fake:stereo");
    serviceUntil (slot, formats, [&] { return slot.failed.load(); }, 3000);

    EXPECT_TRUE (slot.failed.load());
    EXPECT_EQ (format->creations, 4);
    EXPECT_EQ (slot.attempts, 4);
    EXPECT_EQ (slot.status, GetParam().status);
    EXPECT_FALSE (slot.loaded.load());
    EXPECT_EQ (slot.guest(), nullptr);
}

INSTANTIATE_TEST_SUITE_P (Texts, RackEngineRefusal, ::testing::Values (RefusalCase { "the fake refused", "the fake refused" },
                                                                        RefusalCase { "", "the plugin refused to start" }));

TEST_F (RackEngineTest, MissesAndRefusalsCountTogetherAndAFourthTryCanStillSucceed)
{
    RackEngine slot;
    format->missesLeft = 2;
    format->refusalsLeft = 1;
    slot.request ("Fake", "fake:stereo");
    ASSERT_TRUE (serviceUntil (slot, formats, [&] { return slot.loaded.load() || slot.failed.load(); }));
    EXPECT_TRUE (slot.loaded.load());
    EXPECT_EQ (slot.attempts, 4);
    EXPECT_TRUE (slot.status.isEmpty());

    RackEngine other;
    format->missesLeft = 2;
    format->refusalsLeft = 2;
    other.request ("Fake", "fake:stereo");
    serviceUntil (other, formats, [&] { return other.loaded.load() || other.failed.load(); });
    EXPECT_TRUE (other.failed.load());
    EXPECT_EQ (other.status, "the fake refused");
}

TEST_F (RackEngineTest, AHostWithoutFormatsKeepsTheRequestWithoutCountingATry)
{
    RackEngine slot;
    juce::AudioPluginFormatManager empty;
    slot.request ("Fake", "fake:stereo");
    slot.serviceLoad (empty);
    slot.serviceLoad (empty);
    EXPECT_EQ (slot.status, "the plugin host is not ready yet");
    EXPECT_EQ (slot.attempts, 0);
    EXPECT_TRUE (slot.loadWanted);
    EXPECT_TRUE (serviceUntil (slot, formats, [&] { return slot.loaded.load(); }));
}

// Whatever a slot held, wanted or remembered, unload leaves it as a slot that was never used,
// and the same guest asked for again loads afresh. (An unload of a slot that is already empty
// returns at once: the tick asks every empty job's slot to unload twice a second.)
enum class BeforeUnload { neverUsed, unloadedBefore, loaded, givenUp, askedNotServiced, hostNotReady, blockRun };

class RackEngineUnload : public RackEngineTest, public ::testing::WithParamInterface<BeforeUnload> {};

TEST_P (RackEngineUnload, LeavesTheSlotAsANewOneAndTheSameGuestLoadsAgain)
{
    RackEngine slot;
    slot.prepare (48000.0, 64, 2);
    juce::AudioPluginFormatManager none;
    switch (GetParam())
    {
        case BeforeUnload::neverUsed:
            break;
        case BeforeUnload::unloadedBefore:
            slot.request ("Fake", "fake:stereo");
            ASSERT_TRUE (serviceUntil (slot, formats, [&] { return slot.loaded.load(); }));
            slot.unload();
            break;
        case BeforeUnload::loaded:
            slot.request ("Fake", "fake:stereo");
            ASSERT_TRUE (serviceUntil (slot, formats, [&] { return slot.loaded.load(); }));
            break;
        case BeforeUnload::givenUp:
            format->missesLeft = 1000;
            slot.request ("Fake", "fake:stereo");
            for (int i = 0; i < 20; ++i)
                slot.serviceLoad (formats);
            ASSERT_TRUE (slot.failed.load());
            format->missesLeft = 0;
            break;
        case BeforeUnload::askedNotServiced:
            slot.request ("Fake", "fake:stereo");
            break;
        case BeforeUnload::hostNotReady:
            slot.request ("Fake", "fake:stereo");
            slot.serviceLoad (none);
            ASSERT_FALSE (slot.status.isEmpty());
            break;
        case BeforeUnload::blockRun:
        {
            slot.request ("Fake", "fake:stereo");
            ASSERT_TRUE (serviceUntil (slot, formats, [&] { return slot.loaded.load(); }));
            auto block = noiseBlock (2, 64, 3);
            juce::MidiBuffer midi;
            ASSERT_TRUE (slot.process (block, midi));
            ASSERT_GT (slot.blocksRun.load(), 0u);
            break;
        }
    }

    for (int twice = 0; twice < 2; ++twice)
    {
        slot.unload();
        EXPECT_FALSE (slot.loaded.load());
        EXPECT_FALSE (slot.failed.load());
        EXPECT_FALSE (slot.loadWanted);
        EXPECT_EQ (slot.guest(), nullptr);
        EXPECT_EQ (slot.attempts, 0);
        EXPECT_TRUE (slot.status.isEmpty()) << slot.status;
        EXPECT_TRUE (slot.lastId.isEmpty());
        EXPECT_EQ (slot.blocksRun.load(), 0u);
        EXPECT_EQ (slot.latencySamples.load(), 0);
        EXPECT_EQ (slot.calState.load(), 0);
    }

    const int resolutionsBefore = format->resolutions;
    slot.request ("Fake", "fake:stereo");
    EXPECT_TRUE (slot.loadWanted);
    ASSERT_TRUE (serviceUntil (slot, formats, [&] { return slot.loaded.load(); }));
    EXPECT_GT (format->resolutions, resolutionsBefore);
    EXPECT_NE (slot.guest(), nullptr);
}

std::string beforeUnloadName (const ::testing::TestParamInfo<BeforeUnload>& info)
{
    static const char* const names[] = { "neverUsed", "unloadedBefore", "loaded", "givenUp", "askedNotServiced", "hostNotReady", "blockRun" };
    return names[(int) info.param];
}

INSTANTIATE_TEST_SUITE_P (States, RackEngineUnload,
                          ::testing::Values (BeforeUnload::neverUsed, BeforeUnload::unloadedBefore, BeforeUnload::loaded,
                                             BeforeUnload::givenUp, BeforeUnload::askedNotServiced,
                                             BeforeUnload::hostNotReady, BeforeUnload::blockRun),
                          beforeUnloadName);

TEST_F (RackEngineTest, AVst3FileThatIsGoneIsResolvedOnTheWorkerAndGivenUpAfterFour)
{
    RackEngine slot;
    juce::AudioPluginFormatManager vst3;
    vst3.addFormat (new juce::VST3PluginFormat());
    slot.request ("VST3", "/nonexistent/Gone.vst3");
    serviceUntil (slot, vst3, [&] { return slot.failed.load(); });
    EXPECT_TRUE (slot.failed.load());
    EXPECT_EQ (slot.attempts, 4);
    EXPECT_FALSE (slot.resolving.load());
    EXPECT_EQ (slot.status, "QUORVEN cannot find that plugin on this machine any more (moved, uninstalled, or a different format)");
}

TEST_F (RackEngineTest, ASlotDestroyedWhileItsGuestIsBeingCreatedLeavesNothingBehind)
{
    {
        auto slot = std::make_unique<RackEngine>();
        slot->request ("Fake", "fake:stereo");
        slot->serviceLoad (formats);       // resolved and creation posted
        EXPECT_TRUE (slot->creating.load());
        slot.reset();
    }
    pump (50);                             // the creation runs and finds the slot gone
    EXPECT_EQ (format->creations, 1);
    EXPECT_EQ (liveFakes.load(), 0);

    // The same with a VST3 worker still resolving: destruction waits for it.
    juce::AudioPluginFormatManager vst3;
    vst3.addFormat (new juce::VST3PluginFormat());
    auto slot = std::make_unique<RackEngine>();
    slot->request ("VST3", "/nonexistent/Gone.vst3");
    slot->serviceLoad (vst3);
    EXPECT_TRUE (slot->resolving.load());
    slot.reset();
    pump (20);
}

TEST_F (RackEngineTest, TheOldGuestIsNotRunWhileANewRequestIsBeingLoaded)
{
    RackEngine slot;
    slot.prepare (48000.0, 64, 2);
    slot.request ("Fake", "fake:stereo");
    ASSERT_TRUE (serviceUntil (slot, formats, [&] { return slot.loaded.load(); }));
    auto block = noiseBlock (2, 64, 1);
    juce::MidiBuffer midi;
    EXPECT_TRUE (slot.process (block, midi));

    format->missesLeft = 1;
    slot.request ("Fake", "fake:mono");
    slot.serviceLoad (formats);            // a miss is counted; the old guest stays in place
    EXPECT_NE (slot.guest(), nullptr);
    const auto before = block;
    EXPECT_FALSE (slot.process (block, midi));
    EXPECT_TRUE (sameSamples (block, before));
    EXPECT_TRUE (serviceUntil (slot, formats, [&] { return slot.loaded.load(); }));
    EXPECT_TRUE (slot.runsMonoPair());
}

//==============================================================================
TEST_F (RackEngineTest, BlocksAreCutIntoPiecesOfThePreparedSizeEachWithItsOwnEvents)
{
    RackEngine slot;
    slot.prepare (48000.0, 64, 2);
    slot.request ("Fake", "fake:stereo");
    ASSERT_TRUE (serviceUntil (slot, formats, [&] { return slot.loaded.load(); }));
    static_cast<FakeGuest*> (slot.guest())->gain->setValueNotifyingHost (0.5f);   // x2

    struct Case { int samples; std::vector<int> pieces; };
    for (const auto& c : { Case { 64, { 64 } }, Case { 65, { 64, 1 } }, Case { 131, { 64, 64, 3 } } })
    {
        juce::MidiBuffer midi;
        int inBlock = 0;
        for (const int at : { 3, 63, 64, 130 })
            if (at < c.samples)
            {
                midi.addEvent (juce::MidiMessage::noteOn (1, 60 + at % 12, 0.5f), at);
                ++inBlock;
            }
        log.count = 0;
        auto block = noiseBlock (2, c.samples, 7);
        const auto input = block;
        ASSERT_TRUE (slot.process (block, midi));
        ASSERT_EQ (log.count.load(), (int) c.pieces.size()) << c.samples;
        int eventsSeen = 0;
        for (size_t i = 0; i < c.pieces.size(); ++i)
        {
            EXPECT_EQ (log.calls[i].samples, c.pieces[i]);
            EXPECT_FALSE (log.calls[i].eventBeyondBlock) << "piece " << i << " of " << c.samples;
            eventsSeen += log.calls[i].events;
        }
        // Every event of the block reaches the guest once, in its own piece, re-timed to it.
        EXPECT_EQ (eventsSeen, inBlock) << c.samples;
        if (c.samples == 131)
        {
            EXPECT_EQ (log.calls[0].firstEventAt, 3);
            EXPECT_EQ (log.calls[0].lastEventAt, 63);
            EXPECT_EQ (log.calls[1].firstEventAt, 0);    // 64, re-timed
            EXPECT_EQ (log.calls[2].firstEventAt, 2);    // 130, re-timed
        }
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < c.samples; ++i)
                ASSERT_FLOAT_EQ (block.getSample (ch, i), 2.0f * input.getSample (ch, i));
    }

    // A block of more channels than the slot was prepared for is refused and left alone.
    juce::MidiBuffer midi;
    auto wide = noiseBlock (3, 64, 3);
    const auto wideBefore = wide;
    log.count = 0;
    EXPECT_FALSE (slot.process (wide, midi));
    EXPECT_TRUE (sameSamples (wide, wideBefore));
    EXPECT_EQ (log.count.load(), 0);
}

TEST_F (RackEngineTest, TheSendFormAddsTheGuestAtTheWetLevelToTheDryInput)
{
    RackEngine slot;
    slot.jobName = "reverb";
    slot.prepare (48000.0, 64, 2);
    slot.request ("Fake", "fake:stereo");
    ASSERT_TRUE (serviceUntil (slot, formats, [&] { return slot.loaded.load(); }));
    static_cast<FakeGuest*> (slot.guest())->gain->setValueNotifyingHost (0.5f);   // x2

    juce::MidiBuffer midi;
    for (const float wet : { 0.0f, 0.25f, 1.5f })
    {
        auto block = noiseBlock (2, 100, 11);   // longer than the prepared size
        const auto dry = block;
        ASSERT_TRUE (slot.processSend (block, midi, wet));
        const float expected = 1.0f + 2.0f * juce::jlimit (0.0f, 1.0f, wet);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 100; ++i)
                ASSERT_NEAR (block.getSample (ch, i), expected * dry.getSample (ch, i), 1e-6f) << "wet " << wet;
    }
}

TEST_F (RackEngineTest, AMonoGuestOnAStereoSlotRunsAsAPairThatMovesTogether)
{
    RackEngine slot;
    slot.prepare (48000.0, 64, 2);
    slot.request ("Fake", "fake:mono");
    ASSERT_TRUE (serviceUntil (slot, formats, [&] { return slot.loaded.load(); }));
    ASSERT_TRUE (slot.runsMonoPair());
    EXPECT_EQ (liveFakes.load(), 2);

    // A knob moved on the guest the owner sees reaches the right channel's instance too.
    static_cast<FakeGuest*> (slot.guest())->gain->setValueNotifyingHost (0.75f);   // x3
    auto block = noiseBlock (2, 64, 5);
    const auto input = block;
    juce::MidiBuffer midi;
    ASSERT_TRUE (slot.process (block, midi));
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 64; ++i)
            ASSERT_FLOAT_EQ (block.getSample (ch, i), 3.0f * input.getSample (ch, i)) << "channel " << ch;

    // A state reaches both.
    const float half = 0.5f;
    slot.setGuestState (&half, sizeof (half));
    block = input;
    ASSERT_TRUE (slot.process (block, midi));
    EXPECT_FLOAT_EQ (block.getSample (0, 10), 0.5f * input.getSample (0, 10));
    EXPECT_FLOAT_EQ (block.getSample (1, 10), 0.5f * input.getSample (1, 10));

    slot.unload();
    EXPECT_EQ (liveFakes.load(), 0);
}

TEST_F (RackEngineTest, ReParingKeepsAParameterSetThatNoBlockHasCarriedYet)
{
    RackEngine slot;
    slot.prepare (48000.0, 64, 2);
    slot.request ("Fake", "fake:stereo");
    ASSERT_TRUE (serviceUntil (slot, formats, [&] { return slot.loaded.load(); }));
    auto* fake = static_cast<FakeGuest*> (slot.guest());
    fake->gain->setValueNotifyingHost (0.5f);   // x2, not carried by any block yet
    slot.prepare (44100.0, 128, 2);
    EXPECT_FLOAT_EQ (fake->gain->get(), 2.0f);
    auto block = noiseBlock (2, 128, 9);
    const auto input = block;
    juce::MidiBuffer midi;
    ASSERT_TRUE (slot.process (block, midi));
    EXPECT_FLOAT_EQ (block.getSample (1, 100), 2.0f * input.getSample (1, 100));
}

TEST_F (RackEngineTest, TheGuestsWindowIsClosedBeforeTheGuestGoes)
{
    RackEngine slot;
    slot.request ("Fake", "fake:stereo");
    ASSERT_TRUE (serviceUntil (slot, formats, [&] { return slot.loaded.load(); }));
    int closes = 0;
    bool guestStillThere = true;
    slot.onGuestLeaving = [&] { ++closes; guestStillThere &= slot.guest() != nullptr; };

    slot.request ("Fake", "fake:mono");     // replaced
    ASSERT_TRUE (serviceUntil (slot, formats, [&] { return slot.loaded.load(); }));
    EXPECT_EQ (closes, 1);
    slot.onGuestLeaving = [&] { ++closes; guestStillThere &= slot.guest() != nullptr; };
    slot.request ("Fake", "");              // unloaded
    EXPECT_EQ (closes, 2);
    EXPECT_TRUE (guestStillThere);
    EXPECT_EQ (slot.guest(), nullptr);
}

TEST_F (RackEngineTest, CostStartsAtTheFirstBlocksRatioAndThenMovesTwoPercent)
{
    RackEngine slot;
    slot.sampleRate = 48000.0;
    const auto start = std::chrono::steady_clock::now() - std::chrono::microseconds (5333);   // half a 512 block
    slot.noteCost (start, 512);
    EXPECT_NEAR (slot.cost, 0.5f, 0.05f);
    const float first = slot.cost;
    slot.noteCost (std::chrono::steady_clock::now() - std::chrono::microseconds (10667), 512);   // a whole block
    EXPECT_NEAR (slot.cost, first + 0.02f * (1.0f - first), 0.01f);
}

//==============================================================================
TEST_F (RackEngineTest, TheAudioThreadNeverWaitsNorAllocatesWhileTheMessageThreadSwapsGuests)
{
    RackEngine slot;
    slot.prepare (48000.0, 256, 2);
    slot.request ("Fake", "fake:stereo");
    ASSERT_TRUE (serviceUntil (slot, formats, [&] { return slot.loaded.load(); }));

    std::atomic<bool> stop { false };
    std::atomic<long> allocations { 0 };
    std::atomic<long> longestUs { 0 };
    std::atomic<int> ran { 0 }, passed { 0 };
    // Calls that began and ended while the message thread held the lock: each must have come
    // back, passed over. A call that waited for the lock could not end inside the hold.
    std::atomic<bool> held { false };
    std::atomic<int> ranInsideHold { 0 }, passedInsideHold { 0 };
    std::thread audio ([&]
    {
        auto block = noiseBlock (2, 512, 1);   // two pieces per call
        juce::MidiBuffer midi;
        midi.ensureSize (256);
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.5f), 300);
        const qvtest::AllocationGuard guard;
        while (! stop.load())
        {
            const bool heldBefore = held.load();
            const auto t0 = std::chrono::steady_clock::now();
            const bool ok = slot.process (block, midi);
            const auto us = std::chrono::duration_cast<std::chrono::microseconds> (std::chrono::steady_clock::now() - t0).count();
            if (heldBefore && held.load())
                (ok ? ranInsideHold : passedInsideHold)++;
            longestUs = std::max (longestUs.load(), (long) us);
            (ok ? ran : passed)++;
            block.applyGain (0.0f);
            block.setSample (0, 0, 0.1f);
        }
        allocations = guard.count();
    });

    // The message thread: replace, unload, reload and hold the lock for at least 30 ms at a
    // time, until three calls have come back inside the hold. Wall time would not tell a wait
    // from a thread the scheduler left aside on a busy machine; calls coming back while the
    // lock is held do (a waiting audio thread never does, and the hold then ends after 10 s).
    int holdsWithoutAnswer = 0;
    for (int round = 0; round < 6; ++round)
    {
        slot.request ("Fake", round % 2 == 0 ? "fake:mono" : "fake:stereo");
        ASSERT_TRUE (serviceUntil (slot, formats, [&] { return slot.loaded.load(); }));
        {
            const std::lock_guard<std::mutex> taken (slot.lock);
            held = true;
            const int before = passedInsideHold.load();
            const auto start = std::chrono::steady_clock::now();
            auto heldFor = [&] { return std::chrono::steady_clock::now() - start; };
            while ((heldFor() < std::chrono::milliseconds (30) || passedInsideHold.load() < before + 3)
                   && heldFor() < std::chrono::seconds (10))
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            if (passedInsideHold.load() < before + 3)
                ++holdsWithoutAnswer;
            held = false;
        }
        pump (10);
        slot.unload();
        slot.request ("Fake", "fake:stereo");
        ASSERT_TRUE (serviceUntil (slot, formats, [&] { return slot.loaded.load(); }));
        pump (10);
    }
    stop = true;
    audio.join();

    EXPECT_GT (ran.load(), 0);
    EXPECT_GT (passed.load(), 0);
    EXPECT_EQ (holdsWithoutAnswer, 0) << "the audio thread waited for the lock";
    EXPECT_EQ (ranInsideHold.load(), 0) << "the guest ran while the message thread held the lock";
    if (qvtest::allocationCountingAvailable())
    {
        EXPECT_EQ (allocations.load(), 0);
    }
    std::printf ("[ measured ] longest process call while swapping guests: %ld us (%d run, %d passed over, %d inside the holds)\n",
                 longestUs.load(), ran.load(), passed.load(), passedInsideHold.load());
}

//==============================================================================
// Real LV2 guests of Debian packages, in process.

namespace
{

float paramByName (juce::AudioPluginInstance& guest, const juce::String& name, const juce::String& text)
{
    for (auto* p : guest.getParameters())
        if (p->getName (64) == name)
        {
            const float v = p->getValueForText (text);
            p->setValueNotifyingHost (v);
            return v;
        }
    return -1.0f;
}

double rmsDb (const juce::AudioBuffer<float>& b, int ch, int from)
{
    double sum = 0.0;
    for (int i = from; i < b.getNumSamples(); ++i)
        sum += (double) b.getSample (ch, i) * b.getSample (ch, i);
    return 10.0 * std::log10 (sum / (double) (b.getNumSamples() - from) + 1e-30);
}

/** Runs `seconds` of noise (independent per channel) through the slot in blocks of `block`;
    returns input and output. */
void runNoise (RackEngine& slot, double seconds, int block, juce::AudioBuffer<float>& in, juce::AudioBuffer<float>& out,
               bool sameOnBothChannels = false)
{
    const int total = (int) (seconds * 48000.0);
    in = noiseBlock (2, total, 21);
    if (sameOnBothChannels)
        in.copyFrom (1, 0, in, 0, 0, total);
    out = in;
    juce::MidiBuffer midi;
    for (int at = 0; at < total; at += block)
    {
        const int n = std::min (block, total - at);
        float* ptrs[2] = { out.getWritePointer (0) + at, out.getWritePointer (1) + at };
        juce::AudioBuffer<float> view (ptrs, 2, n);
        ASSERT_TRUE (slot.process (view, midi));
    }
}

/** Loads an installed LV2 guest in process through the process's format manager, prepared
    for 48 kHz, 512 samples, stereo. */
bool loadDebianGuest (RackEngine& slot, const char* uri)
{
    auto& shared = RackEngine::sharedFormats();
    slot.prepare (48000.0, 512, 2);
    slot.request ("LV2", uri);
    serviceUntil (slot, shared, [&] { return slot.loaded.load() || slot.failed.load(); }, 20000);
    return slot.loaded.load();
}

} // namespace

TEST_F (RackEngineTest, RealLv2EqInProcessCutsSecondsOfNoiseByItsGainOnBothChannels)
{
    RackEngine slot;
    ASSERT_TRUE (loadDebianGuest (slot, racktest::kEqUri)) << slot.status;
    EXPECT_FALSE (slot.runsMonoPair());
    ASSERT_GE (paramByName (*slot.guest(), "Gain", "-12"), 0.0f);

    juce::AudioBuffer<float> in, out;
    runNoise (slot, 3.0, 700, in, out);   // blocks longer than the prepared size too
    for (int ch = 0; ch < 2; ++ch)
        EXPECT_NEAR (rmsDb (out, ch, 4800) - rmsDb (in, ch, 4800), -12.0, 0.1) << "channel " << ch;
    EXPECT_EQ (slot.blocksRun.load(), (std::uint64_t) ((3 * 48000 + 699) / 700));
    EXPECT_GT (slot.cost, 0.0f);
    EXPECT_TRUE (slot.canOpenEditor());
}

TEST_F (RackEngineTest, RealMonoLv2CompressorRunsOnBothChannelsAsAPair)
{
    RackEngine slot;
    ASSERT_TRUE (loadDebianGuest (slot, racktest::kCompUri)) << slot.status;
    ASSERT_TRUE (slot.runsMonoPair()) << "ZamComp is mono with a side-chain input";

    // A deep threshold so the compressor audibly works; the pair must agree sample for sample
    // when both channels carry the same noise, and both must differ from the dry input.
    ASSERT_GE (paramByName (*slot.guest(), "Threshold", "-40"), 0.0f);
    juce::AudioBuffer<float> in, out;
    runNoise (slot, 2.0, 512, in, out, true);
    double diff = 0.0;
    for (int i = 0; i < out.getNumSamples(); ++i)
        diff = std::max (diff, (double) std::abs (out.getSample (0, i) - out.getSample (1, i)));
    EXPECT_LT (diff, 1e-6) << "the right channel did not go through an instance set like the left";
    const double changeL = rmsDb (out, 0, 48000) - rmsDb (in, 0, 48000);
    const double changeR = rmsDb (out, 1, 48000) - rmsDb (in, 1, 48000);
    EXPECT_LT (changeL, -1.0);
    EXPECT_NEAR (changeR, changeL, 1e-3);
}

/** Runs `in` through a rack host chair in blocks of 512, with a budget no busy machine
    misses; false when a block did not come back. */
bool runThroughHost (tandel::RackHostLink& link, const juce::AudioBuffer<float>& in, juce::AudioBuffer<float>& out)
{
    out = in;
    for (int at = 0; at < out.getNumSamples(); at += 512)
    {
        const int n = std::min (512, out.getNumSamples() - at);
        float* ptrs[2] = { out.getWritePointer (0) + at, out.getWritePointer (1) + at };
        juce::AudioBuffer<float> view (ptrs, 2, n);
        if (! link.process (view, 200000))
            return false;
    }
    return true;
}

TEST_F (RackEngineTest, AMonoGuestSoundsTheSameInTheRackHostAsInProcess)
{
    // Calf's mono compressor at its defaults compresses noise on both channels of a stereo slot
    // in process (a pair of instances); the rack host must do the same, not leave one side dry.
    RackEngine inProcess;
    if (! loadDebianGuest (inProcess, racktest::kCalfMonoCompUri))
        GTEST_SKIP() << "calf-plugins is not installed";
    ASSERT_TRUE (inProcess.runsMonoPair());
    juce::AudioBuffer<float> in, local;
    runNoise (inProcess, 2.0, 512, in, local);

    racktest::useBuiltHost();
    tandel::RackHostLink link;
    juce::String error;
    ASSERT_TRUE (link.start (48000.0, 512, 2, error)) << error;
    ASSERT_TRUE (link.requestLoad ("LV2", racktest::kCalfMonoCompUri));
    ASSERT_TRUE (racktest::waitUntil ([&] { return link.running() || link.pageState() == tandel::rackipc::stateFailed; }, 20000));
    ASSERT_TRUE (link.running()) << link.failureReason();
    juce::AudioBuffer<float> hosted;
    ASSERT_TRUE (runThroughHost (link, in, hosted));

    for (int ch = 0; ch < 2; ++ch)
    {
        const double changeLocal = rmsDb (local, ch, 48000) - rmsDb (in, ch, 48000);
        const double changeHosted = rmsDb (hosted, ch, 48000) - rmsDb (in, ch, 48000);
        EXPECT_LT (changeLocal, -1.0) << "channel " << ch << " is compressed in process";
        EXPECT_NEAR (changeHosted, changeLocal, 0.05) << "channel " << ch << " hosted " << changeHosted << " local " << changeLocal;
    }
    link.stop();
}

//==============================================================================
// Out of process: the switch is read once per process, so these run in a child.

QVTEST_CHILD (slotShowsACrashingGuestsReason)
{
    juce::ScopedJuceInitialiser_GUI framework;
    racktest::useBuiltHost();
    if (! RackEngine::outOfProcessDefault())
        return 10;

    RackEngine slot;
    slot.jobName = "compressor";
    slot.prepare (48000.0, 256, 2);
    slot.request ("LV2", racktest::kCrashFirstUri);
    slot.serviceLoadOutOfProcess (48000.0, 256, 2);
    if (! racktest::waitUntil ([&] { return slot.running() || slot.link.pageState() == tandel::rackipc::stateFailed; }, 20000))
        return 11;

    // Blocks go to the guest, which crashes; the farm replaces its host and blames it.
    juce::MidiBuffer midi;
    auto block = noiseBlock (2, 600, 3);   // longer than the prepared size: two pieces
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds (20);
    while (std::chrono::steady_clock::now() < until)
    {
        slot.process (block, midi);
        slot.serviceLoadOutOfProcess (48000.0, 256, 2);
        if (slot.failed.load())
            break;
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    std::printf ("status: %s\n", slot.status.toRawUTF8());
    if (! slot.failed.load() || ! slot.status.contains ("crashed"))
        return 12;
    if (slot.running() || slot.canOpenEditor())
        return 13;

    // A well-behaved guest in the same slot: runs, and says that it has no window here.
    slot.request ("LV2", racktest::kPassUri);
    slot.serviceLoadOutOfProcess (48000.0, 256, 2);
    if (! racktest::waitUntil ([&] { return slot.running(); }, 20000))
        return 14;
    slot.serviceLoadOutOfProcess (48000.0, 256, 2);
    if (slot.status != "running in the plugin helper, so its own window cannot be opened here")
        return 15;
    auto pass = noiseBlock (2, 600, 4);
    const auto passIn = pass;
    bool through = false;
    for (int i = 0; i < 50 && ! through; ++i)
        through = slot.process (pass, midi);
    if (! through || ! sameSamples (pass, passIn))
        return 16;
    auto wide = noiseBlock (3, 64, 4);
    if (slot.process (wide, midi))
        return 17;

    // Knob targets cannot reach a guest in the helper: the slot says so instead of letting it
    // play at its own settings without a word.
    slot.setTargets ({ { { "gain" }, "0.5" } });
    slot.serviceLoadOutOfProcess (48000.0, 256, 2);
    std::printf ("status: %s\nmissed: %s\n", slot.status.toRawUTF8(), slot.targetsMissed.toRawUTF8());
    if (! slot.status.contains ("cannot set its knobs") || slot.targetsMissed.isEmpty() || slot.targetsSet.isNotEmpty())
        return 22;

    // A send job stays in process even here: its guest must be mixed with the dry signal.
    RackEngine send;
    send.jobName = "reverb";
    send.prepare (48000.0, 256, 2);
    send.request ("LV2", racktest::kPassUri);
    const auto sendUntil = std::chrono::steady_clock::now() + std::chrono::seconds (20);
    while (! send.loaded.load() && ! send.failed.load() && std::chrono::steady_clock::now() < sendUntil)
    {
        send.serviceLoadOutOfProcess (48000.0, 256, 2);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }
    if (! send.loaded.load() || send.hostsOutOfProcess() || send.link.isJoined() || ! send.running())
        return 18;
    auto sent = noiseBlock (2, 256, 6);
    const auto sentIn = sent;
    if (! send.processSend (sent, midi, 1.0f))
        return 19;
    if (std::abs (sent.getSample (0, 50) - 2.0f * sentIn.getSample (0, 50)) > 1e-6f)
        return 20;

    slot.unload();
    return slot.link.sharedPage() == nullptr ? 0 : 21;
}

TEST (RackEngineOutOfProcess, ACrashingGuestShowsItsReasonAndAWellBehavedOneRuns)
{
    EXPECT_EQ (qvtest::runChild ("slotShowsACrashingGuestsReason", { { "QUORVEN_RACK_OUTOFPROCESS", "1" } }), 0);
}

//==============================================================================
// Knob targets and the calibration service, on the in-test guest (a gain of 0..4 whose
// preparation falls back to the value the last processed block carried, as an LV2 guest's
// does) with a fresh data folder for maps and answers.
namespace
{
class RackCalibrationTest : public RackEngineTest
{
protected:
    void SetUp() override
    {
        RackEngineTest::SetUp();
        home = qvtest::makeTempDir ("quorven-cal");
        if (const char* was = std::getenv ("TANDEL_HOME"))
            previous = was, hadPrevious = true;
        setenv ("TANDEL_HOME", home.c_str(), 1);
    }
    void TearDown() override
    {
        if (hadPrevious)
            setenv ("TANDEL_HOME", previous.c_str(), 1);
        else
            unsetenv ("TANDEL_HOME");
        qvtest::removeTree (home);
        RackEngineTest::TearDown();
    }

    bool load (RackEngine& slot, const char* job = "compressor")
    {
        slot.jobName = job;
        slot.prepare (48000.0, 512, 2);
        slot.request ("Fake", "fake:stereo");
        return serviceUntil (slot, formats, [&] { return slot.loaded.load(); });
    }

    /** Services the slot in 8 ms slices until it is done; the number of slices. Meanwhile a
        block handed to the slot is refused and left as it was whenever it is calibrating. */
    int calibrate (RackEngine& slot)
    {
        int slices = 0;
        juce::MidiBuffer midi;
        while ((slot.calState.load() != 3 || slot.dialPending.load()) && slices < 5000)
        {
            slot.serviceCalibration (8.0);
            ++slices;
            if (slot.calibrating.load())
            {
                auto block = noiseBlock (2, 256, 3);
                const auto before = block;
                EXPECT_FALSE (slot.process (block, midi));
                EXPECT_TRUE (sameSamples (block, before));
                ++refusedWhileCalibrating;
            }
        }
        return slices;
    }

    /** Gain of the slot on noise, dB (independent of the measurement kit). */
    double gainDb (RackEngine& slot)
    {
        auto block = noiseBlock (2, 4096, 5);
        const auto in = block;
        juce::MidiBuffer midi;
        EXPECT_TRUE (slot.process (block, midi));
        return rmsDb (block, 0, 0) - rmsDb (in, 0, 0);
    }

    static tandel::cal::Goal makeupGoal (double db)
    {
        tandel::cal::Goal g;
        g.key = "gain:" + juce::String (db, 2);
        g.gainOn = true;
        g.gainDb = db;
        return g;
    }

    std::string home, previous;
    bool hadPrevious = false;
    int refusedWhileCalibrating = 0;
};
} // namespace

TEST_F (RackCalibrationTest, LearnsThenDialsTheMakeupAndTheGuestPlaysWhatWasDialled)
{
    RackEngine slot;
    ASSERT_TRUE (load (slot));
    slot.requestBehaviour (makeupGoal (3.0));
    calibrate (slot);
    EXPECT_GT (refusedWhileCalibrating, 0);
    EXPECT_FALSE (slot.calibrating.load());
    EXPECT_TRUE (slot.mapReady);
    EXPECT_GT (slot.sweeper.steps, 0);
    EXPECT_TRUE (tandel::cal::cacheFileFor ("fake:stereo", "Fake").existsAsFile());
    EXPECT_TRUE (slot.reachedTarget());
    EXPECT_TRUE (slot.everDrove());
    EXPECT_FALSE (slot.standDown.load());
    EXPECT_NEAR (gainDb (slot), slot.result.gainGot, 0.1);
    EXPECT_NEAR (gainDb (slot), 3.0, 1.0);
}

// Preparing a guest again rebuilds it, which holds the message thread for as long as the guest
// takes to start (Calf's reverse delay: 1.1-2.1 s, the longest service call of the goal
// matrix). Learning and dialling end by rendering the guest quiet in their own slices instead.
TEST_F (RackCalibrationTest, LearningAndDiallingNeverPrepareTheGuestAgain)
{
    RackEngine slot;
    ASSERT_TRUE (load (slot));
    auto* fake = static_cast<FakeGuest*> (slot.guest());
    const int before = fake->prepares;
    slot.requestBehaviour (makeupGoal (3.0));
    calibrate (slot);
    EXPECT_TRUE (slot.reachedTarget());
    EXPECT_EQ (fake->prepares, before);
    slot.requestBehaviour (makeupGoal (-4.0));   // a second dial with the learned map
    calibrate (slot);
    EXPECT_EQ (fake->prepares, before);
    EXPECT_NEAR (gainDb (slot), -4.0, 1.0);
}

TEST_F (RackCalibrationTest, AValuePutBackAfterTheLastProbeSurvivesFinishing)
{
    // +20 dB is beyond the knob's reach (+12 dB at its top): the dial probes the top last and
    // then puts the knob back where it found it (x1.5), which no block has carried when the
    // guest is prepared again.
    RackEngine slot;
    ASSERT_TRUE (load (slot));
    auto* fake = static_cast<FakeGuest*> (slot.guest());
    fake->gain->setValueNotifyingHost (1.5f / 4.0f);
    slot.requestBehaviour (makeupGoal (20.0));
    calibrate (slot);
    EXPECT_FALSE (slot.reachedTarget());
    EXPECT_NEAR (fake->gain->get(), 1.5f, 1e-4f);
    EXPECT_NEAR (gainDb (slot), 20.0 * std::log10 (1.5), 0.05);
}

TEST_F (RackCalibrationTest, ASecondSlotLoadsTheMapAndSweepsNothing)
{
    {
        RackEngine first;
        ASSERT_TRUE (load (first));
        first.requestBehaviour (makeupGoal (3.0));
        calibrate (first);
        ASSERT_TRUE (first.mapReady);
    }
    RackEngine second;
    ASSERT_TRUE (load (second));
    second.requestBehaviour (makeupGoal (-6.0));
    // The saved map is read on the calibration run's own thread, a slice or more, and the slot
    // reads as learning until then; it then goes on to dialling without a single sweep step.
    second.serviceCalibration (8.0);
    for (int calls = 0; second.calState.load() == 1 && calls < 100; ++calls)
        second.serviceCalibration (8.0);
    EXPECT_NE (second.calState.load(), 1);
    EXPECT_EQ (second.sweeper.steps, 0);
    calibrate (second);
    EXPECT_EQ (second.sweeper.steps, 0);
    EXPECT_TRUE (second.reachedTarget());
    EXPECT_NEAR (gainDb (second), -6.0, 1.0);
}

TEST_F (RackCalibrationTest, AGoalTheMapCannotServeSendsTheSlotBackToLearning)
{
    RackEngine slot;
    ASSERT_TRUE (load (slot));
    slot.requestBehaviour (makeupGoal (3.0));
    calibrate (slot);
    ASSERT_EQ (slot.calState.load(), 3);
    ASSERT_EQ (slot.map.measured & tandel::cal::Harm, 0);

    tandel::cal::Goal colour;
    colour.key = "sat:1";
    colour.harmOn = true;
    colour.harmDb = -30.0;
    slot.requestBehaviour (colour);
    EXPECT_EQ (slot.calState.load(), 0);
    EXPECT_NE (slot.extraNeeded & tandel::cal::Harm, 0);
    const int stepsBefore = slot.sweeper.steps;
    calibrate (slot);
    EXPECT_GT (slot.sweeper.steps, 0);
    EXPECT_NE (stepsBefore, 0);
    EXPECT_NE (slot.map.measured & tandel::cal::Harm, 0);
    EXPECT_NE (slot.map.measured & tandel::cal::Tone, 0);
    // A pure gain adds no colour: that is said, and nothing achieved means it stands down.
    EXPECT_FALSE (slot.result.harmMet);
    EXPECT_TRUE (slot.standDown.load());
}

TEST_F (RackCalibrationTest, StandDownFollowsTheAnswerAndTheAnswerIsRemembered)
{
    tandel::cal::Goal squash;
    squash.key = "comp:6.00:4.00";
    squash.grOn = true;
    squash.grDb = 6.0;
    const auto key = tandel::cal::answerKey ("compressor", "fake:stereo");
    {
        RackEngine slot;
        ASSERT_TRUE (load (slot));
        slot.requestBehaviour (squash);
        calibrate (slot);
        ASSERT_FALSE (slot.result.shortfalls.isEmpty());
        ASSERT_TRUE (slot.result.achieved.isEmpty());
        EXPECT_TRUE (slot.standDown.load());            // nothing achieved, no answer yet
        slot.answerOffer (false);
        EXPECT_FALSE (slot.standDown.load());           // keep the guest
        EXPECT_GT (gainDb (slot), -1.0);                // and it runs again
        slot.answerOffer (true);
        EXPECT_TRUE (slot.standDown.load());            // our own engine takes it
        bool yes = false;
        ASSERT_TRUE (tandel::cal::recallAnswer (key, yes));
        EXPECT_TRUE (yes);
    }

    // Another slot with the same guest in the same job finds the answer after its dial.
    RackEngine again;
    ASSERT_TRUE (load (again));
    again.requestBehaviour (squash);
    calibrate (again);
    EXPECT_TRUE (again.offerAnswered.load());
    EXPECT_TRUE (again.answerOwn.load());
    EXPECT_TRUE (again.standDown.load());

    // A later dial that meets everything clears the choice of our own engine.
    again.requestBehaviour (makeupGoal (3.0));
    calibrate (again);
    EXPECT_TRUE (again.reachedTarget()) << again.result.shortfalls.joinIntoString ("|") << " got " << again.result.gainGot;
    EXPECT_FALSE (again.standDown.load());
    EXPECT_FALSE (again.offerAnswered.load());
    bool yes = false;
    EXPECT_FALSE (tandel::cal::recallAnswer (key, yes));
}

TEST_F (RackCalibrationTest, AGoalWithoutAKeyIsDialledOnceUntilItsContentChanges)
{
    RackEngine slot;
    ASSERT_TRUE (load (slot, "reverb"));
    tandel::cal::Goal space;   // as the tick builds a reverb goal: no key
    space.tailOn = true;
    space.tailSec = 1.0;
    space.label = "reverb";

    int dials = 0;
    auto tick = [&]
    {
        const bool was = slot.dialPending.load();
        slot.requestBehaviour (space);
        if (! was && slot.dialPending.load())
            ++dials;
        calibrate (slot);
    };
    for (int i = 0; i < 20; ++i)
        tick();
    EXPECT_EQ (dials, 1);
    space.tailSec = 2.5;
    tick();
    tick();
    EXPECT_EQ (dials, 2);
}

//==============================================================================
namespace
{

/** One field of a goal changed by a step the key must see (its third decimal or more). */
struct GoalChange
{
    const char* field;
    std::function<void (tandel::cal::Goal&)> change;

    friend std::ostream& operator<< (std::ostream& os, const GoalChange& c) { return os << c.field; }
};

/** A goal with every field set away from its default, as the tick builds one without a key. */
tandel::cal::Goal everyFieldGoal()
{
    tandel::cal::Goal g;
    g.grOn = true;      g.grDb = 4.0;     g.grRatio = 3.0;
    g.toneOn = true;    g.toneHz = 2500;  g.toneDb = -2.0;
    g.bandWishes = { { 120.0, -3.0 }, { 4000.0, 1.5 } };
    g.gainOn = true;    g.gainDb = 1.0;
    g.deessOn = true;   g.deessDb = 5.0;  g.deessHz = 6500;
    g.harmOn = true;    g.harmDb = -40.0;
    g.tailOn = true;    g.tailSec = 1.2;
    g.wetOn = true;     g.wetDb = -18.0;
    g.echoOn = true;    g.echoMs = 250.0;
    g.pitchOn = true;   g.pitchPct = 60.0;
    g.hpfOn = true;     g.hpfHz = 80.0;
    g.label = "compressor";
    return g;
}

} // namespace

class GoalKeyTest : public ::testing::TestWithParam<GoalChange> {};

TEST_P (GoalKeyTest, AGoalWithoutAKeyIsKeyedByEveryFieldOfItsContent)
{
    // The key decides whether a goal is dialled again: a content change it misses is never
    // dialled, and a key that changes with nothing changed dials every tick.
    const auto base = everyFieldGoal();
    EXPECT_EQ (RackEngine::keyOf (base), RackEngine::keyOf (everyFieldGoal())) << "the same content built twice";
    auto changed = everyFieldGoal();
    GetParam().change (changed);
    EXPECT_NE (RackEngine::keyOf (changed), RackEngine::keyOf (base));
}

INSTANTIATE_TEST_SUITE_P (EveryField, GoalKeyTest, ::testing::Values (
    GoalChange { "grOn", [] (tandel::cal::Goal& g) { g.grOn = false; } },
    GoalChange { "grDb", [] (tandel::cal::Goal& g) { g.grDb += 0.001; } },
    GoalChange { "grRatio", [] (tandel::cal::Goal& g) { g.grRatio = 4.0; } },
    GoalChange { "toneOn", [] (tandel::cal::Goal& g) { g.toneOn = false; } },
    GoalChange { "toneHz", [] (tandel::cal::Goal& g) { g.toneHz = 2600; } },
    GoalChange { "toneDb", [] (tandel::cal::Goal& g) { g.toneDb = -2.5; } },
    GoalChange { "a wish's frequency", [] (tandel::cal::Goal& g) { g.bandWishes[1].hz = 5000.0; } },
    GoalChange { "a wish's gain", [] (tandel::cal::Goal& g) { g.bandWishes[0].db = -2.0; } },
    GoalChange { "one wish fewer", [] (tandel::cal::Goal& g) { g.bandWishes.pop_back(); } },
    GoalChange { "gainOn", [] (tandel::cal::Goal& g) { g.gainOn = false; } },
    GoalChange { "gainDb", [] (tandel::cal::Goal& g) { g.gainDb = -1.0; } },
    GoalChange { "deessOn", [] (tandel::cal::Goal& g) { g.deessOn = false; } },
    GoalChange { "deessDb", [] (tandel::cal::Goal& g) { g.deessDb = 6.0; } },
    GoalChange { "deessHz", [] (tandel::cal::Goal& g) { g.deessHz = 7000; } },
    GoalChange { "harmOn", [] (tandel::cal::Goal& g) { g.harmOn = false; } },
    GoalChange { "harmDb", [] (tandel::cal::Goal& g) { g.harmDb = -30.0; } },
    GoalChange { "tailOn", [] (tandel::cal::Goal& g) { g.tailOn = false; } },
    GoalChange { "tailSec", [] (tandel::cal::Goal& g) { g.tailSec = 2.5; } },
    GoalChange { "wetOn", [] (tandel::cal::Goal& g) { g.wetOn = false; } },
    GoalChange { "wetDb", [] (tandel::cal::Goal& g) { g.wetDb = -12.0; } },
    GoalChange { "echoOn", [] (tandel::cal::Goal& g) { g.echoOn = false; } },
    GoalChange { "echoMs", [] (tandel::cal::Goal& g) { g.echoMs = 375.0; } },
    GoalChange { "pitchOn", [] (tandel::cal::Goal& g) { g.pitchOn = false; } },
    GoalChange { "pitchPct", [] (tandel::cal::Goal& g) { g.pitchPct = 80.0; } },
    GoalChange { "hpfOn", [] (tandel::cal::Goal& g) { g.hpfOn = false; } },
    GoalChange { "hpfHz", [] (tandel::cal::Goal& g) { g.hpfHz = 100.0; } },
    GoalChange { "label", [] (tandel::cal::Goal& g) { g.label = "reverb"; } }));

TEST (GoalKey, AGoalsOwnKeyIsTakenAsItIs)
{
    auto g = everyFieldGoal();
    g.key = "comp:job0:v2";
    EXPECT_EQ (RackEngine::keyOf (g), "comp:job0:v2");
    g.grDb = 9.0;
    EXPECT_EQ (RackEngine::keyOf (g), "comp:job0:v2") << "the owner's key stands for the content";
}

TEST_F (RackCalibrationTest, KnobTargetsAreAppliedOnceByTheKnobsOwnTextAndTheBottomEndCounts)
{
    RackEngine slot;
    ASSERT_TRUE (load (slot));
    auto* fake = static_cast<FakeGuest*> (slot.guest());

    slot.setTargets ({ { { "mix", "gain" }, "2" }, { { "drive" }, "1" } });
    EXPECT_FLOAT_EQ (fake->gain->get(), 2.0f);
    EXPECT_EQ (slot.targetsSet, juce::String ("Gain 2"));
    EXPECT_EQ (slot.targetsMissed, juce::String ("drive (no such knob)"));

    // The same targets are not applied again; a changed text re-applies them all.
    fake->gain->setValueNotifyingHost (0.75f);
    slot.setTargets ({ { { "mix", "gain" }, "2" }, { { "drive" }, "1" } });
    EXPECT_FLOAT_EQ (fake->gain->get(), 3.0f);

    // The knob's bottom end is a value like any other.
    slot.setTargets ({ { { "gain" }, "0" } });
    EXPECT_FLOAT_EQ (fake->gain->get(), 0.0f);
    EXPECT_EQ (slot.targetsMissed, juce::String());
    // A text the knob cannot read is not taken for its bottom end.
    fake->gain->setValueNotifyingHost (0.25f);
    slot.setTargets ({ { { "gain" }, "loud" } });
    EXPECT_FLOAT_EQ (fake->gain->get(), 1.0f);
    EXPECT_EQ (slot.targetsMissed, juce::String ("Gain (wanted loud)"));

    // A value set just before the slot is prepared again is kept.
    slot.setTargets ({ { { "gain" }, "0.5" } });
    slot.prepare (44100.0, 256, 2);
    EXPECT_NEAR (gainDb (slot), 20.0 * std::log10 (0.5), 0.01);
}

TEST_F (RackCalibrationTest, TargetsOnARealGuestLeaveOutputKnobsAloneAndTakeOneKnobEach)
{
    RackEngine slot;
    if (! loadDebianGuest (slot, "http://calf.sourceforge.net/plugins/VintageDelay"))
        GTEST_SKIP() << "Calf Vintage Delay is not installed";
    auto* guest = slot.guest();
    auto valueOf = [guest] (const char* name)
    {
        for (auto* p : guest->getParameters())
            if (p->getName (64) == name)
                return p->getValue();
        return -1.0f;
    };
    const float outputBefore = valueOf ("Output Gain");
    ASSERT_GE (outputBefore, 0.0f);

    // "out" first meets Output Gain: it is left alone, and no other knob is looked for.
    // Both later targets name "wet"; the first takes Wet, the second goes on to Dry.
    slot.setTargets ({ { { "out" }, "2" }, { { "wet" }, "1" }, { { "wet", "dry" }, "0.5" } });
    EXPECT_FLOAT_EQ (valueOf ("Output Gain"), outputBefore);
    EXPECT_EQ (slot.targetsSet, juce::String (juce::CharPointer_UTF8 ("Wet 1 \xc2\xb7 Dry 0.5")));
    EXPECT_EQ (slot.targetsMissed, juce::String());
    for (auto* p : guest->getParameters())
        if (p->getName (64) == "Dry")
            EXPECT_FLOAT_EQ (p->getValue(), p->getValueForText ("0.5"));
}
