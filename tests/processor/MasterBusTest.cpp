// The Master Bus chain through the whole processor: its tap writes nothing while a block runs
// and its lines come out at the next drain, one per period; the mid and side energies against
// the closed form of the signal's mid and side; the learned make-up copied only from a settled
// listen in real time, and not while the glue-only switch is on; and render support: the delay a bounce skips is the measured lag in
// every state, two bounces after a reset are identical and hold nothing of an earlier render,
// the self-audit's pan, the decided bands' copy.

#include "tests/support/AudioPathKit.h"
#include "tests/processor/ProcessorFixture.h"
#include "tests/processor/TickFixture.h"

#include "support/Correlation.h"
#include "support/ReferenceLoudness.h"
#include "support/SongRenderer.h"
#include "support/Subprocess.h"

#include "analysis/LoudnessMeter.h"
#include "dsp/SpinHold.h"
#include "hub/TandelHub.h"

#include <cmath>
#include <cstdio>

namespace
{
using MasterBus = qvtest::ProcessorTest;
using RenderSupport = qvtest::ProcessorTest;

std::unique_ptr<TandelAudioProcessor> preparedMaster (double rate, int block)
{
    auto p = std::make_unique<TandelAudioProcessor>();
    p->parameters.getParameter ("mode")->setValueNotifyingHost (1.0f);
    p->setPlayConfigDetails (2, 2, rate, block);
    p->prepareToPlay (rate, block);
    return p;
}

//==============================================================================
/** Child: a master runs nine blocks with QUORVEN_MASTER_TAP set, says so on standard error,
    then lets the message thread's drain print what the blocks queued. */
QVTEST_CHILD (masterTapNineBlocks)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    auto p = preparedMaster (48000.0, 512);
    auto in = qvtest::strip::noise (2, 512 * 9, 5, 0.1);
    qvtest::strip::render (*p, in, { 512 });
    std::fputs ("BLOCKS-DONE\n", stderr);
    std::fflush (stderr);
    p->diagnostics.drain ([] (const char* line) { std::fputs (line, stderr); });
    return 0;
}

struct TapCase
{
    const char* value;
    int lines;
};

class MasterTap : public qvtest::ProcessorTest, public ::testing::WithParamInterface<TapCase>
{
};

TEST_P (MasterTap, PrintsEveryNthBlockAtTheNextDrainAndNothingWhileBlocksRun)
{
    const auto c = GetParam();
    const auto run = qvtest::runChildBounded ("masterTapNineBlocks", 60000, { { "QUORVEN_MASTER_TAP", c.value } });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    const auto done = run.err.find ("BLOCKS-DONE");
    ASSERT_NE (done, std::string::npos);
    EXPECT_EQ (run.err.find ("[mastertap]"), run.err.find ("[mastertap]", done)) << "a line was written during the blocks";
    int lines = 0;
    for (auto at = run.err.find ("[mastertap] seat "); at != std::string::npos; at = run.err.find ("[mastertap] seat ", at + 1))
        ++lines;
    EXPECT_EQ (lines, c.lines) << run.err;
    EXPECT_NE (run.err.find ("| in "), std::string::npos) << run.err;
    for (const char* stage : { "seat ", "comp ", "eq ", "sat ", "hduck ", "ms ", "glue ", "multi ", "mastr ", "safety " })
        EXPECT_NE (run.err.find (std::string ("  ") + stage), std::string::npos) << stage << "\n" << run.err;
}

INSTANTIATE_TEST_SUITE_P (Rows, MasterTap, ::testing::Values (
    TapCase { "0", 9 }, TapCase { "1", 9 }, TapCase { "3", 3 }, TapCase { "4", 3 }),
    [] (const auto& info) { return "period" + std::string (info.param.value); });

TEST_F (MasterBus, WithoutTheVariableNothingIsQueued)
{
    auto p = preparedMaster (48000.0, 512);
    auto in = qvtest::strip::noise (2, 512 * 9, 5, 0.1);
    qvtest::strip::render (*p, in, { 512 });
    int lines = 0;
    p->diagnostics.drain ([&] (const char*) { ++lines; });
    EXPECT_EQ (lines, 0);
}

//==============================================================================
TEST_F (MasterBus, MidAndSideEnergiesFollowTheSignalsMidAndSide)
{
    for (double rho : { -0.6, 0.0, 0.8 })
    {
        auto p = preparedMaster (48000.0, 512);
        p->hasMastering.store (false);   // nothing decided and no loudness stage: the chain is level
        const int n = 48000 * 6;
        const auto a = qvtest::strip::noise (1, n, 11, 0.05), b = qvtest::strip::noise (1, n, 12, 0.05);
        juce::AudioBuffer<float> in (2, n);
        double mid = 0.0, side = 0.0;
        for (int i = 0; i < n; ++i)
        {
            const float l = a.getSample (0, i);
            const float r = (float) (rho * l + std::sqrt (1.0 - rho * rho) * b.getSample (0, i));
            in.setSample (0, i, l);
            in.setSample (1, i, r);
            mid += 0.25 * (double) (l + r) * (l + r);
            side += 0.25 * (double) (l - r) * (l - r);
        }
        qvtest::strip::render (*p, in, { 512 });
        // Per 512-sample block, as the master measures them (nothing decided: the chain is level).
        const double perBlock = 512.0 / n;
        EXPECT_NEAR (p->matchMidEnergy.load(), mid * perBlock, 0.08 * mid * perBlock + 1e-6) << rho;
        EXPECT_NEAR (p->matchSideEnergy.load(), side * perBlock, 0.08 * side * perBlock + 1e-6) << rho;
    }
}

struct MakeupCase
{
    const char* name;
    bool settled, nonRealtime, advGlue;
    bool settledCopy;   ///< settledMakeupDb takes the make-up
    bool published;     ///< masterMakeupDb moves
};

class Makeup : public qvtest::ProcessorTest, public ::testing::WithParamInterface<MakeupCase>
{
};

TEST_P (Makeup, TheLearnedMakeupIsKeptOnlyFromASettledListenInRealTime)
{
    const auto c = GetParam();
    auto p = preparedMaster (48000.0, 512);
    p->hasMastering.store (true);
    p->parameters.getParameter ("advGlue")->setValueNotifyingHost (c.advGlue ? 1.0f : 0.0f);
    p->mapSettled.store (c.settled);
    p->setNonRealtime (c.nonRealtime);
    p->settledMakeupDb.store (-55.0f);
    p->masterMakeupDb.store (-55.0f);
    p->mastering.targetLufs.store (-10.0f);
    auto in = qvtest::strip::noise (2, 48000 * 4, 21, 0.01);   // far under the target: a make-up
    qvtest::strip::render (*p, in, { 512 });
    EXPECT_EQ (p->masterMakeupDb.load() != -55.0f, c.published);
    EXPECT_EQ (p->settledMakeupDb.load() != -55.0f, c.settledCopy);
    if (c.settledCopy)
        EXPECT_EQ (p->settledMakeupDb.load(), p->masterMakeupDb.load());
}

INSTANTIATE_TEST_SUITE_P (Rows, Makeup, ::testing::Values (
    MakeupCase { "settledRealtime", true, false, false, true, true },
    MakeupCase { "listening", false, false, false, false, true },
    MakeupCase { "settledOffline", true, true, false, false, true },
    MakeupCase { "glueOnly", true, false, true, false, false }),
    [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
struct DelayCase
{
    const char* name;
    bool master, live, advGlue, engageOff;
};

class RenderDelay : public qvtest::ProcessorTest, public ::testing::WithParamInterface<DelayCase>
{
};

TEST_P (RenderDelay, ABounceSkipsExactlyTheDelayItHears)
{
    const auto c = GetParam();
    auto p = c.master ? preparedMaster (48000.0, 512) : qvtest::strip::prepared (48000.0, 512);
    if (c.live)
    {
        p->stageLive.store (true);
        p->refreshLatency();
    }
    if (c.advGlue)
        p->parameters.getParameter ("advGlue")->setValueNotifyingHost (1.0f);
    if (c.engageOff)
        p->parameters.getParameter ("engage")->setValueNotifyingHost (0.0f);
    p->hasMastering.store (true);
    const int delay = p->renderDelaySamples();
    EXPECT_EQ (delay, p->reportedLatency());
    const int maxLag = delay + 2048, length = maxLag + 16384;
    const auto in = qvtest::strip::noise (2, length, 31, 0.05);
    const auto out = qvtest::strip::render (*p, in, { 512 });
    for (int ch = 0; ch < 2; ++ch)
        EXPECT_EQ (qvtest::bestLag (in.getReadPointer (ch), out.getReadPointer (ch), (size_t) length, maxLag), delay) << ch;
}

INSTANTIATE_TEST_SUITE_P (Rows, RenderDelay, ::testing::Values (
    DelayCase { "strip", false, false, false, false }, DelayCase { "stripLive", false, true, false, false },
    DelayCase { "stripOff", false, false, false, true }, DelayCase { "master", true, false, false, false },
    DelayCase { "masterGlueOnly", true, false, true, false }, DelayCase { "masterOff", true, false, false, true }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST_F (RenderSupport, TwoBouncesAfterAResetAreIdenticalAndHoldNoEarlierTail)
{
    for (bool master : { false, true })
    {
        auto p = master ? preparedMaster (48000.0, 512) : qvtest::strip::prepared (48000.0, 512);
        p->sends.enabled.store (true);
        const auto loud = qvtest::strip::noise (2, 48000, 41, 0.5);
        const auto take = qvtest::strip::noise (2, 48000, 42, 0.1);
        const auto bounce = [&] (const juce::AudioBuffer<float>& in)
        {
            p->prepareToPlay (48000.0, 512);
            p->resetTailsForRender();
            return qvtest::strip::render (*p, in, { 512 });
        };
        qvtest::strip::render (*p, loud, { 512 });   // something to leave a tail
        juce::AudioBuffer<float> silence (2, 48000);
        silence.clear();
        const auto quiet = bounce (silence);
        EXPECT_LT (quiet.getMagnitude (0, 48000), 1.0e-6f) << "master " << master;   // under -120 dBFS
        const auto first = bounce (take);
        const auto second = bounce (take);
        EXPECT_EQ (qvtest::strip::largestDifference (first, second, 0, 48000), 0.0) << "master " << master;
    }
}

TEST_F (RenderSupport, TheSelfAuditPutsTheDecidedPanOnTheDialUnlessTheHandHoldsIt)
{
    auto p = qvtest::strip::prepared (48000.0, 512);
    set (*p, "autoPan", 1.0f);
    set (*p, "trimPan", 0.0f);
    p->panValue.store (0.5f);
    p->sideWidthPct.store (80.0f);
    EXPECT_TRUE (p->auditReflectPanNow());
    EXPECT_NEAR (value (*p, "trimPan"), 40.0f, 0.51f);
    EXPECT_EQ (p->inTick.load(), 0);
    EXPECT_FALSE (p->held[TandelAudioProcessor::grabPan].load()) << "the processor's move is no hand's";
    EXPECT_FALSE (p->auditReflectPanNow()) << "already there (within 1)";

    p->panValue.store (-0.5f);
    p->held[TandelAudioProcessor::grabPan].store (true);
    EXPECT_FALSE (p->auditReflectPanNow());
    p->held[TandelAudioProcessor::grabPan].store (false);
    set (*p, "autoPan", 0.0f);
    EXPECT_FALSE (p->auditReflectPanNow());
    EXPECT_NEAR (value (*p, "trimPan"), 40.0f, 0.51f);
}

TEST_F (RenderSupport, DecidedBandsAreACopyTakenUnderTheDecisionLock)
{
    auto p = qvtest::strip::prepared (48000.0, 512);
    std::atomic<bool> stop { false };
    std::thread tick ([&]
    {
        for (int k = 0; ! stop.load(); ++k)
        {
            std::vector<tandel::rules::EqBand> bands ((size_t) (1 + k % 5));
            for (auto& b : bands)
                b.freqHz = 100.0 * (double) bands.size();
            const tandel::SpinHold lock (p->decisionLock);
            p->shownEq = std::move (bands);
        }
    });
    for (int i = 0; i < 2000; ++i)
    {
        const auto copy = p->decidedEqBands();
        for (const auto& b : copy)
            ASSERT_EQ (b.freqHz, 100.0 * (double) copy.size()) << "a torn copy";
    }
    stop.store (true);
    tick.join();
}

//==============================================================================
/** The master's loudness through the whole processor: a rendered song mixed at -30 LUFS, far
    under every target, played through a master whose book asks for -14 LUFS, on the club and
    radio platforms and with a genre that nudges the target; with no tick (the processor's own
    prepare sets the chain) and as in a DAW, the decision tick running every half second on
    what the processor hears. After 40 s the last 20 s of what the host hears land on the
    target less the book's offset, by the project's meter and by libebur128. */
struct LoudnessCase
{
    const char* name;
    int platform;   ///< 0 none, 1 club, 2 radio
    int genre;      ///< the "genre" choice
    bool ticked;    ///< the decision tick runs
    double target;  ///< what the master should reach, LUFS
};

class MasterChainLoudness : public qvtest::TickTest, public ::testing::WithParamInterface<LoudnessCase>
{
};

TEST_P (MasterChainLoudness, TheRenderedMasterLandsOnItsTarget)
{
    if (! qvtest::songRendererAvailable())
        GTEST_SKIP() << "fluidsynth or the General MIDI sound font is missing";
    const auto c = GetParam();
    constexpr double rate = qvtest::TickHarness::kRate;
    constexpr int block = 512;
    auto spec = qvtest::songsForTests().front();
    spec.seconds = 60.0;
    std::string error;
    const auto song = qvtest::renderSong (spec, error);
    ASSERT_FALSE (song.empty()) << error;
    const auto mix = song.stereoMix();
    const int total = (int) mix[0].size();

    const double mixLufs = qvtest::referenceLufs (mix, rate);
    ASSERT_TRUE (std::isfinite (mixLufs));
    const float scale = (float) std::pow (10.0, (-30.0 - mixLufs) / 20.0);
    juce::AudioBuffer<float> out (2, total);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < total; ++i)
            out.setSample (ch, i, mix[(size_t) ch][(size_t) i] * scale);

    writeDataFile ("rulebooks/eng.json", R"({"name":"Eng","mastering":{"target_lufs":-14,"ceiling_db":-1,"target_offset_db":0.5}})");
    auto& hub = tandel::TandelHub::get();
    const int platformBefore = hub.platform.load(), targetBefore = hub.loudnessTarget.load();
    hub.platform.store (c.platform);
    hub.loudnessTarget.store (c.platform);
    auto& p = add ("Stereo Out");
    set (p, "mode", 1.0f);
    set (p, "genre", (float) c.genre);
    ASSERT_TRUE (p.setStyle ("eng", false));
    p.prepareToPlay (rate, block);
    ASSERT_TRUE (p.hasMastering.load());
    juce::MidiBuffer midi;
    const int half = (int) (rate / 2);
    for (int at = 0; at < total; at += block)
    {
        if (c.ticked && at / half != (at + block) / half)
            tick (p);
        juce::AudioBuffer<float> view (out.getArrayOfWritePointers(), 2, at, juce::jmin (block, total - at));
        p.processBlock (view, midi);
    }
    hub.platform.store (platformBefore);
    hub.loudnessTarget.store (targetBefore);

    const int from = total - (int) (20.0 * rate);
    std::vector<std::vector<float>> tail (2);
    for (int ch = 0; ch < 2; ++ch)
        tail[(size_t) ch].assign (out.getReadPointer (ch) + from, out.getReadPointer (ch) + total);
    const float* chans[2] = { tail[0].data(), tail[1].data() };
    const double ours = tandel::analysis::integratedLoudness (chans, 2, (std::uint64_t) tail[0].size(), rate);
    double truePeak = 0.0;
    const double reference = qvtest::referenceLufs (tail, rate, &truePeak);
    std::printf ("[master-loudness] %s: target %.1f, ours %.2f, libebur128 %.2f LUFS, true peak %.2f dBTP, make-up %.1f dB, "
                 "seat %.1f dB, back-off %.1f dB\n",
                 c.name, c.target, ours, reference, truePeak, (double) p.masterMakeupDb.load(), (double) p.masterSeatDb.load(),
                 (double) p.mastering.backoffDbNow.load());
    EXPECT_NEAR (ours, c.target, 0.5);
    EXPECT_NEAR (reference, c.target, 0.5);
    EXPECT_LE (truePeak, -1.0 + 0.3);
}

INSTANTIATE_TEST_SUITE_P (Targets, MasterChainLoudness, ::testing::Values (
    LoudnessCase { "book", 0, 0, false, -14.5 },
    LoudnessCase { "club", 1, 0, false, -9.5 },
    LoudnessCase { "radio", 2, 0, false, -16.5 },
    LoudnessCase { "afrobeatsGenre", 0, 3, false, -13.5 },
    LoudnessCase { "bookTicked", 0, 0, true, -14.5 },
    LoudnessCase { "clubTicked", 1, 0, true, -9.5 },
    LoudnessCase { "radioTicked", 2, 0, true, -16.5 },
    LoudnessCase { "afrobeatsGenreTicked", 0, 3, true, -13.5 }),
    [] (const auto& info) { return std::string (info.param.name); });

} // namespace
