// The channel stages on strips ticked by the test, read from the engines they steer: the
// rider's one-time switch and its ranges under the knob, the vocal catch, the doubler and its
// bloom with and without a real hand, the harmonic duck, mid/side, the clean-up's table and
// switches, the transient shaper, the tempo source, the latency's steadiness and the kick duck.

#include "tests/processor/TickFixture.h"

#include "support/NoiseAudioThread.h"
#include "support/SongRenderer.h"
#include "support/Voices.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

namespace
{
using qvtest::TickHarness;
using P = TandelAudioProcessor;

class TickChannel : public qvtest::TickTest
{
protected:
    /** A strip carrying `instrument` on engineer "eng" whose book is `json`, settled and
        sounding at -20 dBFS (the analysis lets every later phase run). */
    P& strip (const char* instrument, const std::string& json = R"({"name":"eng"})", const char* name = "Track")
    {
        writeDataFile ("rulebooks/eng.json", json);
        auto& p = add (name);
        EXPECT_TRUE (p.setStyle ("eng", false));
        TickHarness::set (p, "instrument", (float) TickHarness::instrumentChoice (instrument));
        sounding (p);
        return p;
    }

    static void sounding (P& p)
    {
        p.tickSeams.settled = true;
        p.tickSeams.firstSettledPassed = true;
        p.stripRmsDb.store (-20.0f);
        p.stripPeakDb.store (-6.0f);
    }

    static double onePole (double hz) { return 1.0 - std::exp (-2.0 * M_PI * hz / TickHarness::kRate); }

    /** Mains hum under espeak-ng speech through a strip with the hum remover: the hum lines in
        `mustDrop` (harmonic numbers of 50 Hz) fall by at least 20 dB, the voice band stays. */
    void humUnderSpeech (const std::vector<int>& mustDrop);
};

//==============================================================================
TEST_F (TickChannel, LoneLeadVocalGetsTheRiderOnceTheUsersChoiceStands)
{
    auto& p = strip ("lead vocals");
    TickHarness::set (p, "rider", 0.0f);
    p.riderTouched.store (false);
    tick (p, 2);
    EXPECT_GT (TickHarness::value (p, "rider"), 0.5f);
    EXPECT_TRUE (p.riderAutoDone);
    // Book without rider keys: the 4/3 defaults ride around the average level.
    EXPECT_TRUE (p.levelRider.enabled.load());
    EXPECT_FLOAT_EQ (p.levelRider.maxUpDb.load(), 4.0f);
    EXPECT_FLOAT_EQ (p.levelRider.maxDownDb.load(), 3.0f);

    // Once switched, the tick never switches it again: the user's off stays.
    TickHarness::set (p, "rider", 0.0f);
    tick (p, 3);
    EXPECT_LT (TickHarness::value (p, "rider"), 0.5f);
    EXPECT_FALSE (p.levelRider.enabled.load());
}

TEST_F (TickChannel, FourthOfAStackOfFourGetsTheRiderOff)
{
    auto& p = strip ("backing vocals");
    TickHarness::set (p, "rider", 1.0f);
    p.riderTouched.store (false);
    // The hub counts stacks on every publish: the test's stack of four is held past it.
    TickHarness::holdBeforePhases (p, 0, [&p]
    {
        p.hubRecord->stackSize.store (4);
        p.hubRecord->stackIndex.store (3);
    });
    tick (p);
    EXPECT_LT (TickHarness::value (p, "rider"), 0.5f);
}

TEST_F (TickChannel, AUserWhoToggledFirstKeepsTheirChoice)
{
    auto& p = strip ("lead vocals");
    TickHarness::set (p, "rider", 0.0f);
    p.riderTouched.store (true);
    tick (p, 2);
    EXPECT_LT (TickHarness::value (p, "rider"), 0.5f);
    EXPECT_TRUE (p.riderAutoDone);
}

struct AmountRow
{
    float knob;
    float up, down;
};
class RiderAmount : public TickChannel, public ::testing::WithParamInterface<AmountRow> {};

TEST_P (RiderAmount, HeldKnobSetsTheUpRangeDownKeepsItsRatio)
{
    auto& p = strip ("lead vocals");
    TickHarness::set (p, "rider", 1.0f);
    p.riderTouched.store (true);
    p.held[P::grabRider].store (true);
    TickHarness::set (p, "riderAmt", GetParam().knob);
    tick (p);
    EXPECT_NEAR (p.levelRider.maxUpDb.load(), GetParam().up, 1e-4);
    EXPECT_NEAR (p.levelRider.maxDownDb.load(), GetParam().down, 1e-4);
}

INSTANTIATE_TEST_SUITE_P (Table, RiderAmount, ::testing::Values (AmountRow { 100.0f, 4.0f, 3.0f }, AmountRow { 200.0f, 8.0f, 6.0f }));

TEST_F (TickChannel, UpZeroAloneRidesNothing)
{
    auto& p = strip ("lead vocals", R"({"name":"eng","gain":{"rider_up_db":0}})");
    TickHarness::set (p, "rider", 1.0f);
    p.riderTouched.store (true);
    tick (p);
    EXPECT_FALSE (p.levelRider.enabled.load());
    EXPECT_FALSE (p.levelRider.riding.load());
}

TEST_F (TickChannel, HandOnTheLevelStandsTheRiderDown)
{
    auto& p = strip ("lead vocals");
    TickHarness::set (p, "rider", 1.0f);
    p.riderTouched.store (true);
    p.realHand[P::grabVol].store (true);
    p.held[P::grabVol].store (true);
    tick (p);
    EXPECT_TRUE (p.riderStoodDown.load());
    EXPECT_FALSE (p.levelRider.enabled.load());
}

//==============================================================================
TEST_F (TickChannel, VocalCatchDefaultsAndTheCrushWaitsForItsSwitch)
{
    auto& p = strip ("lead vocals", R"({"name":"eng","compression":{"vocal_parallel_crush":1},"seld_moves_for_plugin":{"vocal_multistage_comp":true}})");
    TickHarness::set (p, "advParallel", 0.0f);
    tick (p);
    EXPECT_TRUE (p.catchActive.load());
    EXPECT_FALSE (p.parallelComp.active.load());
    TickHarness::set (p, "advParallel", 1.0f);
    tick (p);
    EXPECT_TRUE (p.parallelComp.active.load());
}

TEST_F (TickChannel, NoCompressionSectionNoCatch)
{
    auto& p = strip ("lead vocals", R"({"name":"eng","seld_moves_for_plugin":{"vocal_multistage_comp":true}})");
    tick (p);
    EXPECT_FALSE (p.catchActive.load());
}

//==============================================================================
TEST_F (TickChannel, LeadDoublerDefaults)
{
    auto& p = strip ("lead vocals");
    TickHarness::set (p, "doubler", 1.0f);
    tick (p);
    EXPECT_TRUE (p.doubler.enabled.load());
    EXPECT_FLOAT_EQ (p.doubler.amount.load(), 0.22f);
    EXPECT_FLOAT_EQ (p.doubler.baseDelayLeft.load(), 12.0f * 48.0f);
    EXPECT_FLOAT_EQ (p.doubler.baseDelayRight.load(), 19.0f * 48.0f);
    EXPECT_NEAR (p.doubler.depthSamples.load(), 1.8f * 48.0f, 1e-3);
    EXPECT_FLOAT_EQ (p.doubler.rateHz.load(), 1.5f);
    EXPECT_NEAR (p.doubler.hpfCoeff.load(), onePole (200.0), 1e-6);
    // The knob shows 0.22 of 0.6.
    EXPECT_NEAR (TickHarness::value (p, "doublerAmt"), 0.22f / 0.6f * 200.0f, 0.5f);
}

TEST_F (TickChannel, HostAutomationOnTheDoublerKnobMarksTheHandButLeavesTheWet)
{
    auto& p = strip ("lead vocals");
    TickHarness::set (p, "doubler", 1.0f);
    tick (p);
    TickHarness::set (p, "doublerAmt", 180.0f);   // the host, not the user's hand
    tick (p);
    EXPECT_TRUE (p.held[P::grabDoubler].load());
    EXPECT_FLOAT_EQ (p.doubler.amount.load(), 0.22f);
    p.realHand[P::grabDoubler].store (true);
    tick (p);
    EXPECT_NEAR (p.doubler.amount.load(), 180.0f / 200.0f * 0.6f, 1e-4);
}

struct BloomRow
{
    float energy;
    float wet;
};
class ChorusBloom : public TickChannel, public ::testing::WithParamInterface<BloomRow> {};

TEST_P (ChorusBloom, QuietSectionsBloomMore)
{
    auto& p = strip ("backing vocals", R"({"name":"eng","automation":{"bv_chorus":{}}})");
    for (const char* id : { "doubler", "advFx", "fxChorusOn" })
        TickHarness::set (p, id, 1.0f);
    p.sectionEnergy.store (GetParam().energy);
    tick (p);
    EXPECT_NEAR (p.doubler.amount.load(), GetParam().wet, 1e-5);
    EXPECT_NEAR (p.doubler.depthSamples.load(), 4.0f * 48.0f, 1e-3);
}

// 0.35 backing + 0.048 in a loud section, + 0.12 in a quiet one.
INSTANTIATE_TEST_SUITE_P (Table, ChorusBloom, ::testing::Values (BloomRow { 1.0f, 0.398f }, BloomRow { 0.0f, 0.47f }));

//==============================================================================
TEST_F (TickChannel, HarmonicDuckDropsTheSignAndRaisesHi)
{
    auto& p = strip ("piano", R"({"name":"eng","harmonic_duck":{"dip_db":3,"lo":0.1,"hi":0.1}})");
    tick (p);
    EXPECT_TRUE (p.harmonicDuck.enabled.load());
    EXPECT_FLOAT_EQ (p.harmonicDuck.gainDb.load(), -3.0f);
    EXPECT_NEAR (p.harmonicDuck.hi.load(), 0.12f, 1e-6);
}

TEST_F (TickChannel, PianoWithoutTheObjectNeverDucksButTheKnobShowsTwoAndAHalf)
{
    auto& p = strip ("piano");
    tick (p);
    EXPECT_FALSE (p.harmonicDuck.enabled.load());
    EXPECT_NEAR (TickHarness::value (p, "vocalDuckAmt"), 2.5f / 9.0f * 200.0f, 0.5f);
}

TEST_F (TickChannel, PanSweepFlagFollowsItsSwitch)
{
    auto& p = strip ("guitar");
    TickHarness::set (p, "panSweep", 1.0f);
    tick (p);
    EXPECT_TRUE (p.panSweepOn.load());
    TickHarness::set (p, "panSweep", 0.0f);
    tick (p);
    EXPECT_FALSE (p.panSweepOn.load());
}

//==============================================================================
TEST_F (TickChannel, MidSideFoldsAWidenedTrackAtFortyAndLeavesAHundredPercentAlone)
{
    auto& p = strip ("guitar", R"({"name":"eng","stereo":{"mono_low_below_hz":20}})");
    // The width phase decides the side width before the mid/side stage reads it: held here.
    float width = 130.0f;
    TickHarness::holdBeforePhases (p, 40, [&p, &width] { p.sideWidthPct.store (width); });
    tick (p);
    EXPECT_TRUE (p.midSide.monoBelow.load());
    EXPECT_FLOAT_EQ (p.midSide.monoHzSetting(), 40.0f);
    EXPECT_FLOAT_EQ (p.midSide.width.load(), 1.3f);
    EXPECT_TRUE (p.midSide.widthOn.load());
    width = 100.0f;
    tick (p);
    EXPECT_FALSE (p.midSide.monoBelow.load());
    EXPECT_FALSE (p.midSide.widthOn.load());
}

//==============================================================================
struct CleanRow
{
    const char* instrument;
    double harshHz;
};
class CleanupHarsh : public TickChannel, public ::testing::WithParamInterface<CleanRow> {};

TEST_P (CleanupHarsh, InstrumentTableReachesTheEngine)
{
    auto& p = strip (GetParam().instrument, R"({"name":"eng","vocal_cleanup":{"deharsh_hz":5100}})");
    TickHarness::set (p, "cleanTrack", 1.0f);
    tick (p);
    EXPECT_NEAR (p.vocalCleanup.deharshCoeff.load(), onePole (GetParam().harshHz), 1e-6);
    EXPECT_TRUE (p.cleanupWanted.load());
    EXPECT_TRUE (p.cleanActive.load());
}

INSTANTIATE_TEST_SUITE_P (Table, CleanupHarsh, ::testing::Values (CleanRow { "hi-hat", 9000.0 }, CleanRow { "toms", 5100.0 },
                                                                  CleanRow { "shaker", 7000.0 }, CleanRow { "piano", 5100.0 }));

TEST_F (TickChannel, CleanAmountZeroSwitchesTheStageOff)
{
    auto& p = strip ("lead vocals", R"({"name":"eng","vocal_cleanup":{"deharsh_threshold_db":-40}})");
    TickHarness::set (p, "cleanVocal", 1.0f);
    tick (p);
    EXPECT_TRUE (p.cleanupWanted.load());
    EXPECT_NEAR (p.vocalCleanup.deharshThreshold.load(), std::pow (10.0, -24.0 / 20.0), 1e-6);
    p.amountHand[5].store (true);   // "cleanAmt"
    TickHarness::set (p, "cleanAmt", 0.0f);
    tick (p);
    EXPECT_FALSE (p.cleanupWanted.load());
    EXPECT_FALSE (p.cleanActive.load());
}

TEST_F (TickChannel, LatencyHoldsOverTwentyTicksAndAStageLiveSwitch)
{
    auto& p = strip ("lead vocals");
    TickHarness::set (p, "cleanVocal", 1.0f);
    tick (p);
    const int reported = p.getLatencySamples();
    const int cleanup = p.vocalCleanup.getLatencySamples();
    for (int i = 0; i < 20; ++i)
    {
        tick (p);
        ASSERT_EQ (p.getLatencySamples(), reported) << i;
    }
    // A live stage forbids the look-ahead from the next prepare on; no tick moves the figure.
    writeDataFile ("session.json", R"({"stageLive":true})");
    tick (p, 3);
    ASSERT_TRUE (p.stageLive.load());
    EXPECT_FALSE (p.vocalCleanup.lookAheadAllowed.load());
    EXPECT_EQ (p.vocalCleanup.getLatencySamples(), cleanup);
    EXPECT_TRUE (p.latencyFirstReported.load());
}

//==============================================================================
TEST_F (TickChannel, AVocalWithCleanVocalIsSharpenedByEightAtLeast)
{
    auto& p = strip ("lead vocals", R"({"name":"eng","transient":{"enabled":false}})");
    TickHarness::set (p, "transient", 1.0f);
    TickHarness::set (p, "cleanVocal", 1.0f);
    tick (p);
    EXPECT_TRUE (p.transientOn.load());
    EXPECT_TRUE (p.transientOnShown.load());
    EXPECT_GE (p.transientAmount.load(), 8.0f);
    TickHarness::set (p, "transient", 0.0f);
    tick (p);
    EXPECT_FALSE (p.transientOn.load());
}

struct TempoRow
{
    int source;
    double host;
    float detected;
    float expected;
};
class TempoSource : public TickChannel, public ::testing::WithParamInterface<TempoRow> {};

TEST_P (TempoSource, ActiveTempo)
{
    auto& p = strip ("guitar");
    TickHarness::set (p, "tempoSrc", (float) GetParam().source);
    TickHarness::set (p, "tempoManual", 90.0f);
    p.hostBpm.store ((float) GetParam().host);
    p.tempoBpm.store (GetParam().detected);
    tick (p);
    // The detected tempo is the tick's own (its analysis writes it): a negative row reads it.
    const float expected = GetParam().expected < 0.0f ? p.tempoBpm.load() : GetParam().expected;
    EXPECT_NEAR (p.activeTempoBpm.load(), expected, 0.05f);
}

INSTANTIATE_TEST_SUITE_P (Table, TempoSource, ::testing::Values (TempoRow { 0, 0.0, 100.0f, -1.0f }, TempoRow { 0, 128.0, 100.0f, 128.0f },
                                                                  TempoRow { 2, 128.0, 0.0f, 128.0f }, TempoRow { 1, 0.0, 100.0f, 0.0f }, TempoRow { 2, 0.0, 0.0f, -1.0f },
                                                                  TempoRow { 3, 128.0, 100.0f, 90.0f }));

//==============================================================================
struct DuckRow
{
    double hostBpm;
    double releaseMs;
};
class KickDuck : public TickChannel, public ::testing::WithParamInterface<DuckRow> {};

TEST_P (KickDuck, RecoversOverHalfABeat)
{
    auto& p = strip ("bass", R"({"name":"eng","sidechain":{}})");
    p.hostBpm.store ((float) GetParam().hostBpm);
    tick (p, 2);
    EXPECT_TRUE (p.duck.enabled.load());
    EXPECT_NEAR (p.duck.depth.load(), 1.0 - std::pow (10.0, -6.0 / 20.0), 1e-6);
    EXPECT_NEAR (p.duck.releaseCoeff.load(), std::exp (-1.0 / (GetParam().releaseMs / 1000.0 * TickHarness::kRate)), 1e-7);
}

INSTANTIATE_TEST_SUITE_P (Table, KickDuck, ::testing::Values (DuckRow { 120.0, 250.0 }, DuckRow { 0.0, 750.0 }));

TEST_F (TickChannel, LiveStageHalvesTheDuck)
{
    // The calm scale of a live stage, from the book as the gate phase reads it.
    auto& p = strip ("bass", R"({"name":"eng","sidechain":{},"situation_modes":{"stage_live":{"calm":{"duck_scale":0.5}}}})");
    writeDataFile ("session.json", R"({"stageLive":true})");
    tick (p);
    ASSERT_TRUE (p.stageLive.load());
    ASSERT_FLOAT_EQ (p.calmDuckScale.load(), 0.5f);
    EXPECT_NEAR (p.duck.depth.load(), 1.0 - std::pow (10.0, -3.0 / 20.0), 1e-6);
}

TEST_F (TickChannel, ABassOnABookWithoutSidechainNeverDucks)
{
    auto& p = strip ("bass");
    TickHarness::set (p, "duckAmt", 200.0f);
    tick (p, 2);
    EXPECT_FALSE (p.duck.enabled.load());
}

//==============================================================================
/** A second-order Butterworth low-pass (the test's own, bilinear), run over `x`. */
std::vector<float> lowPass (const std::vector<float>& x, double hz, double rate)
{
    const double w = 2.0 * M_PI * hz / rate, cw = std::cos (w), alpha = std::sin (w) / std::sqrt (2.0);
    const double a0 = 1.0 + alpha;
    const double b0 = (1.0 - cw) / 2.0 / a0, b1 = (1.0 - cw) / a0, b2 = b0, a1 = -2.0 * cw / a0, a2 = (1.0 - alpha) / a0;
    std::vector<float> y (x.size());
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (size_t i = 0; i < x.size(); ++i)
    {
        const double v = b0 * x[i] + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1; x1 = x[i]; y2 = y1; y1 = v;
        y[i] = (float) v;
    }
    return y;
}

/** The group delay, in samples, of `stages` of that low-pass in a row at `hz`: the phase's
    slope of its response, taken over a small step either side. */
double lowPassDelaySamples (double hz, double cornerHz, double rate, int stages)
{
    const double w = 2.0 * M_PI * cornerHz / rate, cw = std::cos (w), alpha = std::sin (w) / std::sqrt (2.0);
    const double a0 = 1.0 + alpha;
    const double b0 = (1.0 - cw) / 2.0 / a0, b1 = (1.0 - cw) / a0, b2 = b0, a1 = -2.0 * cw / a0, a2 = (1.0 - alpha) / a0;
    const auto phaseAt = [&] (double f)
    {
        const auto z = std::polar (1.0, -2.0 * M_PI * f / rate);
        return std::arg ((b0 + b1 * z + b2 * z * z) / (1.0 + a1 * z + a2 * z * z));
    };
    const double step = 0.01;
    const double radiansPerHz = (phaseAt (hz + step) - phaseAt (hz - step)) / (2.0 * step);
    return -stages * radiansPerHz / (2.0 * M_PI) * rate;
}

double rmsOf (const std::vector<float>& x, size_t from, size_t n)
{
    double sum = 0.0;
    for (size_t i = from; i < from + n && i < x.size(); ++i)
        sum += (double) x[i] * x[i];
    return std::sqrt (sum / (double) n);
}

TEST_F (TickChannel, ABassOnARenderedSongDucksUnderTheKickByTheDecidedDepthAndRecoversOverHalfABeat)
{
    qvtest::SongSpec spec;
    spec.bpm = 120.0;
    spec.seconds = 12.0;
    spec.style = qvtest::DrumStyle::rock;
    std::string error;
    const auto song = qvtest::renderSong (spec, error);
    if (song.empty())
        GTEST_SKIP() << error;

    // Two bass strips alike but for the book's sidechain; the host gives the song's tempo.
    auto& ducked = strip ("bass", R"({"name":"eng","sidechain":{"gr_db":6}})", "Bass");
    writeDataFile ("rulebooks/plain.json", R"({"name":"plain"})");
    auto& plain = add ("Bass");
    ASSERT_TRUE (plain.setStyle ("plain", false));
    TickHarness::set (plain, "instrument", (float) TickHarness::instrumentChoice ("bass"));
    sounding (plain);
    ducked.hostBpm.store ((float) spec.bpm);
    plain.hostBpm.store ((float) spec.bpm);
    tick (ducked, 2);
    tick (plain, 2);
    ASSERT_TRUE (ducked.duck.enabled.load());
    ASSERT_FALSE (plain.duck.enabled.load());

    // The kick's key as the hub carries it: full for 40 ms from each hit the kick microphone
    // shows (its peak above half the loudest), else nothing.
    const int block = TickHarness::kBlock;
    const int blocks = (int) song.kick.size() / block;
    float loudest = 0.0f;
    for (const float v : song.kick)
        loudest = std::max (loudest, std::abs (v));
    std::vector<float> key ((size_t) blocks, 0.0f);
    std::vector<int> hitEnds;   // the sample where each hit's key falls
    for (int b = 0, hold = 0; b < blocks; ++b)
    {
        float peak = 0.0f;
        for (int i = 0; i < block; ++i)
            peak = std::max (peak, std::abs (song.kick[(size_t) (b * block + i)]));
        if (peak > 0.5f * loudest && hold == 0)
            hold = 4;   // 4 blocks: 42.7 ms
        if (hold > 0)
        {
            key[(size_t) b] = 1.0f;
            if (--hold == 0)
                hitEnds.push_back ((b + 1) * block);
        }
    }
    ASSERT_GE (hitEnds.size(), 8u);

    auto& hub = tandel::TandelHub::get();
    const auto run = [&] (P& p)
    {
        return TickHarness::play (p, song.bass, [&] (int b) { hub.kickDuck.live.store (b < blocks ? key[(size_t) b] : 0.0f); });
    };
    // The test's own low-pass, fourth order at 60 Hz: the bass's fundamentals, where the
    // ducker's 120 Hz split hands the low band whole (nearer the split, its high band is heard
    // undipped beside it).
    const auto lowDucked = lowPass (lowPass (run (ducked), 60.0, TickHarness::kRate), 60.0, TickHarness::kRate);
    const auto lowPlain = lowPass (lowPass (run (plain), 60.0, TickHarness::kRate), 60.0, TickHarness::kRate);
    const int latency = ducked.getLatencySamples();
    ASSERT_EQ (latency, plain.getLatencySamples());

    // The gain the duck left on the low band: window RMS ratio (25 ms, one period of E1),
    // centred on output sample `at`.
    const size_t win = 1200;
    const auto gainAt = [&] (int at)
    {
        const size_t from = (size_t) juce::jmax (0, at - (int) win / 2);
        const double ref = rmsOf (lowPlain, from, win);
        return ref > 1.0e-4 ? rmsOf (lowDucked, from, win) / ref : std::nan ("");
    };
    const int ms = (int) (TickHarness::kRate / 1000.0);
    const int upstream = ducked.deHum.getLatencySamples() + ducked.vocalCleanup.getLatencySamples()
                         + ducked.levelRider.getLatencySamples() + ducked.pitchEngine.getLatencySamples();

    const double decidedDb = 6.0, halfBeatMs = 60000.0 / spec.bpm * 0.5;
    const double filterDelay = lowPassDelaySamples (41.2, 60.0, TickHarness::kRate, 2);   // E1, the bass's lowest
    std::vector<double> dips, taus;
    for (size_t h = 0; h < hitEnds.size(); ++h)
    {
        const int end = hitEnds[h];
        const int next = h + 1 < hitEnds.size() ? hitEnds[h + 1] : (int) song.bass.size();
        if (next - end < 600 * ms || end < 500 * ms)
            continue;
        // Where the held key lets go, on the output: the stages before the ducker delay what
        // it hears by their latencies, the final pad brings every path to the reported one.
        const int deepest = end + latency - upstream;
        // The held depth is read over the last 33 ms of the hold (the first 8 ms are the
        // attack), as the test's own low-pass shows it: that filter pair delays the bass's
        // envelope by its group delay (about 9 ms at 41 Hz), so its window starts that much later.
        const size_t held = 33 * (size_t) ms;
        const size_t heldFrom = (size_t) (deepest - 35 * ms + (int) std::lround (filterDelay));
        const double ref = rmsOf (lowPlain, heldFrom, held);
        if (ref < 1.0e-4)
            continue;
        dips.push_back (-20.0 * std::log10 (rmsOf (lowDucked, heldFrom, held) / ref));
        // The deficit 1 - g falls as exp(-t / tau): fit its log from 40 to 400 ms after it.
        double st = 0, sy = 0, stt = 0, sty = 0;
        int n = 0;
        for (int t = 40; t <= 400; t += 10)
        {
            const double g = gainAt (deepest + t * ms);
            if (! std::isfinite (g) || g >= 0.999)
                continue;
            const double y = std::log (1.0 - g);
            st += t; sy += y; stt += (double) t * t; sty += t * y;
            ++n;
        }
        if (n >= 10)
            taus.push_back (-1.0 / ((n * sty - st * sy) / (n * stt - st * st)));
    }
    ASSERT_GE (dips.size(), 4u);
    ASSERT_GE (taus.size(), 4u);
    std::sort (dips.begin(), dips.end());
    std::sort (taus.begin(), taus.end());
    const double dipDb = dips[dips.size() / 2], tauMs = taus[taus.size() / 2];
    EXPECT_NEAR (dipDb, decidedDb, 1.0) << "median dip over " << dips.size() << " hits";
    EXPECT_NEAR (tauMs, halfBeatMs, 0.2 * halfBeatMs) << "median recovery over " << taus.size() << " hits";
    std::printf ("[kick duck] %s (latency %d, before the ducker %d): dip %.2f dB (decided %.1f), recovery %.1f ms (half a beat %.1f ms)\n",
                 spec.label().c_str(), latency, upstream, dipDb, decidedDb, tauMs, halfBeatMs);
}

TEST_F (TickChannel, AMelodyQuieterInItsSecondHalfIsRiddenUpByTheDecidedUpRange)
{
    qvtest::SongSpec spec;
    spec.seconds = 16.0;
    std::string error;
    const auto song = qvtest::renderSong (spec, error);
    if (song.empty())
        GTEST_SKIP() << error;

    const auto levelDb = [] (const std::vector<float>& x, size_t from, size_t to)
    {
        double sum = 0.0;
        for (size_t i = from; i < to; ++i)
            sum += (double) x[i] * x[i];
        return 10.0 * std::log10 (sum / (double) (to - from) + 1.0e-30);
    };
    // The melody played evenly (each sounding 100 ms brought to -30 dBFS, the gain gliding
    // between blocks; its own phrases swing by 6 dB, which the rider would rightly ride), then
    // its second half 6 dB down.
    auto melody = song.melody;
    {
        const size_t step = 4800;
        std::vector<double> gains;
        for (size_t at = 0; at + step <= melody.size(); at += step)
        {
            const double l = levelDb (melody, at, at + step);
            gains.push_back (l > -45.0 ? std::pow (10.0, (-30.0 - l) / 20.0) : 1.0);
        }
        for (size_t i = 0; i < melody.size(); ++i)
        {
            const double pos = std::clamp (((double) i - step / 2.0) / step, 0.0, (double) gains.size() - 1.0);
            const size_t k = (size_t) pos;
            const double f = pos - (double) k, g = k + 1 < gains.size() ? gains[k] + f * (gains[k + 1] - gains[k]) : gains[k];
            melody[i] = (float) (melody[i] * g);
        }
    }
    const size_t half = melody.size() / 2;
    for (size_t i = half; i < melody.size(); ++i)
        melody[i] *= 0.5011872f;

    // The rider rides around the song map's average level: the first half's.
    auto& p = strip ("lead vocals", R"({"name":"eng","gain":{"rider_up_db":4,"rider_down_db":3}})", "Lead Vox");
    TickHarness::set (p, "rider", 1.0f);
    p.riderTouched.store (true);
    // The song map's average is the level of its loud blocks: the first half's sounding 100 ms
    // blocks (above -45 dBFS), their mean square.
    {
        double sum = 0.0;
        int n = 0;
        for (size_t at = 0; at + 4800 <= half; at += 4800)
            if (const double l = levelDb (melody, at, at + 4800); l > -45.0)
            {
                sum += std::pow (10.0, l / 10.0);
                ++n;
            }
        ASSERT_GT (n, 10);
        p.mapAvgDb.store ((float) (10.0 * std::log10 (sum / n)));
    }
    tick (p, 2);
    ASSERT_TRUE (p.levelRider.enabled.load());
    ASSERT_FLOAT_EQ (p.levelRider.maxUpDb.load(), 4.0f);

    // The same strip with the rider off: what the rest of the chain does to the melody.
    auto& still = strip ("lead vocals", R"({"name":"eng","gain":{"rider_up_db":4,"rider_down_db":3}})", "Lead Vox 2");
    TickHarness::set (still, "rider", 0.0f);
    still.riderTouched.store (true);
    still.mapAvgDb.store (p.mapAvgDb.load());
    tick (still, 2);
    ASSERT_FALSE (still.levelRider.enabled.load());

    const auto run = [&] (P& proc) { return TickHarness::play (proc, melody); };
    const auto ridden = run (p), unridden = run (still);
    ASSERT_EQ (p.getLatencySamples(), still.getLatencySamples());
    // The quiet half's last 6 s (after the rider found it), from the outputs' RMS.
    const size_t from = half + (size_t) (2.0 * TickHarness::kRate), to = ridden.size();
    const double rodeDb = levelDb (ridden, from, to) - levelDb (unridden, from, to);
    EXPECT_NEAR (rodeDb, 4.0, 0.5);
    std::printf ("[rider] quiet half ridden up %.2f dB (decided up range 4)\n", rodeDb);
}

//==============================================================================
/** The amplitude of the tone at `hz` in `x` (a DFT at that one frequency). */
double toneAmplitude (const std::vector<float>& x, size_t from, size_t to, double hz, double rate)
{
    double re = 0.0, im = 0.0;
    for (size_t i = from; i < to; ++i)
    {
        const double ph = 2.0 * M_PI * hz * (double) (i - from) / rate;
        re += x[i] * std::cos (ph);
        im += x[i] * std::sin (ph);
    }
    return 2.0 * std::hypot (re, im) / (double) (to - from);
}

void TickChannel::humUnderSpeech (const std::vector<int>& mustDrop)
{
    const double rate = TickHarness::kRate;
    const auto voice = qvtest::spokenVoice ("The quick brown fox jumps over the lazy dog, and then it runs away.", rate, 0.0, 0.0);
    if (voice.empty())
        GTEST_SKIP() << "espeak-ng or sox missing";
    // Mains hum with six harmonics at -30 dBFS each, alone for 3 s (learning), then under the voice.
    const size_t learn = (size_t) (3.0 * rate), total = learn + voice.size();
    std::vector<float> hum (total), mixed (total), voiceOnly (total, 0.0f);
    for (size_t i = 0; i < total; ++i)
    {
        double h = 0.0;
        for (int k = 1; k <= 6; ++k)
            h += 0.0316 * std::sin (2.0 * M_PI * 50.0 * k * (double) i / rate + 0.7 * k);
        hum[i] = (float) h;
        voiceOnly[i] = i >= learn ? voice[i - learn] : 0.0f;
        mixed[i] = hum[i] + voiceOnly[i];
    }

    auto& p = strip ("lead vocals", R"({"name":"eng","dehum":{"strength":1}})", "Vox");
    TickHarness::set (p, "deHum", 1.0f);
    tick (p, 2);
    ASSERT_TRUE (p.deHum.enabled.load());
    ASSERT_FLOAT_EQ (p.deHum.amount.load(), 1.0f);

    // The same strip with the hum remover off hears the same chain: the reference.
    auto& ref = strip ("lead vocals", R"({"name":"eng","dehum":{"strength":1}})", "Vox 2");
    TickHarness::set (ref, "deHum", 0.0f);
    tick (ref, 2);
    ASSERT_FALSE (ref.deHum.enabled.load());

    const auto run = [] (P& proc, const std::vector<float>& x) { return TickHarness::play (proc, x); };
    // The remover is linear once its cuts stand: run the take twice, the hum's polarity
    // turned the second time; half the difference is the hum as heard, half the sum the voice.
    std::vector<float> flipped (total);
    for (size_t i = 0; i < total; ++i)
        flipped[i] = voiceOnly[i] - hum[i];
    auto& q = strip ("lead vocals", R"({"name":"eng","dehum":{"strength":1}})", "Vox 3");
    TickHarness::set (q, "deHum", 1.0f);
    tick (q, 2);
    const auto a = run (p, mixed), b = run (q, flipped), kept = run (ref, mixed);
    ASSERT_EQ (p.getLatencySamples(), ref.getLatencySamples());
    std::vector<float> humOut (a.size()), cleaned (a.size()), humKept (a.size());
    auto& ref2 = strip ("lead vocals", R"({"name":"eng","dehum":{"strength":1}})", "Vox 4");
    TickHarness::set (ref2, "deHum", 0.0f);
    tick (ref2, 2);
    const auto keptFlipped = run (ref2, flipped);
    for (size_t i = 0; i < a.size(); ++i)
    {
        humOut[i] = 0.5f * (a[i] - b[i]);
        cleaned[i] = 0.5f * (a[i] + b[i]);
        humKept[i] = 0.5f * (kept[i] - keptFlipped[i]);
    }

    // The last 1.5 s of speech: each hum line against the strip without the remover.
    const size_t to = cleaned.size(), from = to - (size_t) (1.5 * rate);
    for (int k = 1; k <= 6; ++k)
    {
        const double drop = 20.0 * std::log10 (toneAmplitude (humOut, from, to, 50.0 * k, rate)
                                               / toneAmplitude (humKept, from, to, 50.0 * k, rate));
        if (std::find (mustDrop.begin(), mustDrop.end(), k) != mustDrop.end())
            EXPECT_LT (drop, -20.0) << "line " << 50 * k << " Hz";
        std::printf ("[dehum] line %d Hz: %.1f dB\n", 50 * k, drop);
    }
    std::vector<float> voiceKept (a.size());
    for (size_t i = 0; i < a.size(); ++i)
        voiceKept[i] = 0.5f * (kept[i] + keptFlipped[i]);
    // The voice band (the test's own 400 Hz high-pass and 3.4 kHz low-pass, each twice).
    const auto band = [&] (const std::vector<float>& x)
    {
        auto y = x;
        for (int pass = 0; pass < 2; ++pass)
        {
            std::vector<float> neg (y.size());
            const auto low = lowPass (y, 400.0, rate);
            for (size_t i = 0; i < y.size(); ++i)
                neg[i] = y[i] - low[i];
            y = lowPass (neg, 3400.0, rate);
        }
        return y;
    };
    const auto bandClean = band (cleaned), bandKept = band (voiceKept);
    const double voiceDb = 20.0 * std::log10 (rmsOf (bandClean, from, to - from) / rmsOf (bandKept, from, to - from));
    EXPECT_NEAR (voiceDb, 0.0, 1.0);
    std::printf ("[dehum] voice band %.2f dB\n", voiceDb);
}

TEST_F (TickChannel, HumUnderSpeechLosesItsLinesAndTheVoiceBandStays)
{
    humUnderSpeech ({ 1, 2, 3, 5 });
}

// The whole row: every line at least 20 dB down under speech, those among the speech's
// partials (a pitch of 100 to 150 Hz crosses 200 and 300 Hz) too.
TEST_F (TickChannel, HumUnderSpeechLosesEveryLine)
{
    humUnderSpeech ({ 1, 2, 3, 4, 5, 6 });
}

//==============================================================================
TEST_F (TickChannel, HostileBookAndReadingsReachTheEnginesInRange)
{
    // Numbers far out of range and of the wrong type in every key these phases read; readings
    // that are not numbers; a stack index far past any stack; doors with amounts that are not
    // numbers.
    auto& p = strip ("backing vocals",
                     R"({"name":"eng","gain":{"rider_up_db":1e300,"rider_down_db":-1e300,"target_rms_dbfs":"loud","rider_gate_db":1e308},
                         "vocal_width":{"backing":{"wet_pct":1e300,"depth_ms":-1e300,"rate_hz":1e300,"dry_comp":"x","delay_l_ms":1e300,"hpf_hz":1e300}},
                         "automation":{"bv_chorus":{"wet_ceiling":1e300,"wet_add_pct":1e300},"delay_throw":{"boost_db":1e300,"hold_ms":-1e300},"fx_send_db":1e300},
                         "harmonic_duck":{"dip_db":-1e300,"hz":-5,"lo":-1,"hi":"x"},
                         "stereo":{"mono_low_below_hz":1e300,"pad_side_air":{"frequency_hz":-1e300,"gain_db":1e300}},
                         "vocal_cleanup":{"denoise":{"reduction_db":1e300,"sensitivity":-1e300},"edit_fade_ms":1e300,"deharsh_hz":1e300,"deharsh_threshold_db":1e300},
                         "dehum":{"strength":-1e300},"sidechain":{"gr_db":1e300,"freq_below_hz":-1e300},
                         "sends":{"send_map":{"backing vocals":{"plate":1e300,"hall":-1e300,"slap":1e300}},"wet_trim_db":1e300,"stack_fan_db":1e300,
                                  "predelay_ms":1e300,"predelay_ms_2":-1e300,"reverb_tail_hpf_hz":-1e300,"duck_attack_ms":-1e300,"duck_release_ms":1e300,
                                  "delay_sync":"1/4","slap_l_ms":1e300,"slap_r_ms":-1e300,"slap_feedback_pct":1e300,
                                  "reverb_character":{"hall":{"size":1e300,"damping":-1e300,"width":"x"}}}})",
                     "BV");
    for (const char* id : { "doubler", "advFx", "fxChorusOn", "fxThrowOn", "fxBloomOn", "advDepth", "deHum", "rider" })
        TickHarness::set (p, id, 1.0f);
    p.sideWidthPct.store (std::numeric_limits<float>::quiet_NaN());
    p.sectionEnergy.store (std::numeric_limits<float>::infinity());
    p.hostBpm.store ((float) std::numeric_limits<double>::quiet_NaN());
    p.mapAvgDb.store ((float) (std::numeric_limits<double>::infinity()));
    p.hubRecord->stackSize.store (1 << 30);
    p.hubRecord->stackIndex.store ((1 << 30) + 1);
    p.hubRecord->inReverbDoor.store (true);
    p.hubRecord->reverbSend.store (std::numeric_limits<float>::quiet_NaN());
    p.hubRecord->reverbSize.store (std::numeric_limits<float>::infinity());
    p.hubRecord->inSlapDoor.store (true);
    p.hubRecord->slapSend.store (-1.0e30f);
    tick (p, 3);

    const auto in = [] (double v, double lo, double hi) { return std::isfinite (v) && v >= lo && v <= hi; };
    EXPECT_TRUE (in (p.levelRider.maxUpDb.load(), 0, 36) && in (p.levelRider.maxDownDb.load(), 0, 36));
    EXPECT_TRUE (in (p.doubler.amount.load(), 0, 1.5) && in (p.doubler.rateHz.load(), 0.02, 20) && in (p.doubler.dryDuck.load(), 0, 1));
    EXPECT_TRUE (in (p.doubler.baseDelayLeft.load(), 48, 60 * 48) && in (p.doubler.depthSamples.load(), 0, 40 * 48));
    EXPECT_TRUE (in (p.harmonicDuck.gainDb.load(), -36, 0) && in (p.harmonicDuck.frequencyHz.load(), 300, 8000));
    EXPECT_TRUE (in (p.midSide.width.load(), 0, 4) && in (p.midSide.monoHzSetting(), 40, 200));
    EXPECT_TRUE (in (p.vocalCleanup.deharshThreshold.load(), 0, 1) && in (p.vocalCleanup.deharshCoeff.load(), 0, 1));
    EXPECT_TRUE (in (p.vocalCleanup.fadeSamples.load(), 0, 1e7));
    EXPECT_TRUE (in (p.deHum.amount.load(), 0, 1));
    EXPECT_TRUE (in (p.duck.depth.load(), 0, 1) && in (p.duck.releaseCoeff.load(), 0, 1));
    EXPECT_TRUE (in (p.activeTempoBpm.load(), 0, 300));
    for (const double level : { p.spaceDecision.reverbSendDb, p.spaceDecision.reverb2SendDb, p.spaceDecision.delaySendDb })
        EXPECT_TRUE (in (level, -120, 12)) << level;
    EXPECT_TRUE (in (p.spaceDecision.delayMs, 0, 1e6));
    EXPECT_TRUE (in (p.sends.reverbGain.load(), 0, 4) && in (p.sends.delayGain.load(), 0, 4));
    EXPECT_TRUE (in (p.sends.preDelayMs[0].load(), 0, 45) && in (p.sends.preDelayMs[1].load(), 0, 45));
    EXPECT_TRUE (in (p.sends.tailHpfHz.load(), 20, 1000));
    EXPECT_TRUE (in (p.throwDb.load(), -120, 12) && in (p.throwHoldMs.load(), 0, 60000));
    EXPECT_TRUE (in (p.depthAmount.load(), -2, 2) && in (p.dryCutDb.load(), 0, 1e6));

    // And the audio through it stays finite.
    std::vector<float> noise (48000);
    juce::Random rng (3);
    for (auto& v : noise)
        v = 0.2f * (rng.nextFloat() - 0.5f);
    for (const float v : TickHarness::play (p, noise))
        ASSERT_TRUE (std::isfinite (v));
}

//==============================================================================
/** Counts the parameter writes a host would hear. */
struct HostWrites : juce::AudioProcessorListener
{
    std::atomic<int> count { 0 };
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override { ++count; }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
};

TEST_F (TickChannel, SettledTicksWriteNothingToTheHostAndTheAudioThreadNeverAllocates)
{
    auto& p = strip ("backing vocals",
                     R"({"name":"eng","harmonic_duck":{},"sidechain":{},"automation":{"bv_chorus":{},"delay_throw":{}},
                         "compression":{"vocal_parallel_crush":1},"seld_moves_for_plugin":{"vocal_multistage_comp":1},
                         "sends":{"send_map":{"backing vocals":{"plate":-18,"hall":-24,"slap":-20}},"delay_sync":"1/8",
                                  "reverb_character":{"hall":{"size":0.9}},"slap_l_ms":80,"slap_r_ms":120}})",
                     "BV 1");
    for (const char* id : { "doubler", "advFx", "fxChorusOn", "fxThrowOn", "fxBloomOn", "cleanVocal", "transient", "deHum", "advParallel" })
        TickHarness::set (p, id, 1.0f);
    p.hostBpm.store ((float) 120.0);
    qvtest::NoiseAudioThread audio (p, 7, TickHarness::kBlock);
    // The ticks take milliseconds: on a loaded machine they could all pass before the audio
    // thread played its first block.
    for (int i = 0; i < 1000 && audio.blocks() == 0; ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    tick (p, 6);
    HostWrites writes;
    p.addListener (&writes);
    const long allocationsBefore = audio.allocations();
    tick (p, 20);
    p.removeListener (&writes);
    audio.stop();
    EXPECT_EQ (writes.count.load(), 0);
    EXPECT_EQ (audio.allocations() - allocationsBefore, 0);
    EXPECT_GT (audio.blocks(), 0);
    EXPECT_TRUE (p.doubler.enabled.load());
    EXPECT_TRUE (p.spaceDecision.reverbOn);
}

} // namespace
