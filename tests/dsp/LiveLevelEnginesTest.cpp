#include "dsp/LiveAirLift.h"
#include "dsp/LiveBleedGate.h"
#include "dsp/LiveLevelWindow.h"
#include "dsp/LiveRoomProbe.h"

#include "EngineContract.h"
#include "EngineTestKit.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>

namespace
{
constexpr double kRate = 48000.0;
using qvtest::engineSpec;
using qvtest::processThrough;

/** A square wave of constant |x| at `levelDb` (so a mean-square detector reads exactly that). */
std::vector<float> square (double levelDb, int n, int halfPeriod = 24)
{
    std::vector<float> x ((size_t) n);
    const float a = (float) std::pow (10.0, levelDb / 20.0);
    for (int i = 0; i < n; ++i)
        x[(size_t) i] = (i / halfPeriod) % 2 == 0 ? a : -a;
    return x;
}

/** Runs sample by sample and returns the gain read after each sample. */
template <typename Engine>
std::vector<float> gainsOf (Engine& e, const std::vector<float>& x)
{
    std::vector<float> g;
    juce::AudioBuffer<float> one (1, 1);
    for (float v : x)
    {
        one.setSample (0, 0, v);
        juce::dsp::AudioBlock<float> b (one);
        e.process (b);
        g.push_back (e.gain.load());
    }
    return g;
}

//==============================================================================
TEST (LiveLevelWindow, LiftsOnlyAfterTheHoldAndNeverAtTheFloor)
{
    LiveLevelWindow w;
    w.prepare (engineSpec (1));
    w.enabled = true;
    const auto g = gainsOf (w, square (-26.0, 192000));
    // The detector passes the floor (−46 dB) once the sound has lasted (its sustained level
    // shows after 32 ms, the follower then rises past the floor within a few ms); the lift
    // begins 250 ms after that.
    int firstLift = -1;
    for (size_t i = 0; i < g.size() && firstLift < 0; ++i)
        if (g[i] > 1.0f)
            firstLift = (int) i;
    EXPECT_GE (firstLift, 12000);
    EXPECT_LE (firstLift, 12000 + (int) (0.04 * kRate));
    EXPECT_NEAR (20.0 * std::log10 (g.back()), 6.0, 0.05);

    LiveLevelWindow quiet;
    quiet.prepare (engineSpec (1));
    quiet.enabled = true;
    for (float v : gainsOf (quiet, square (-50.0, 48000)))
        ASSERT_EQ (v, 1.0f);
}

TEST (LiveLevelWindow, CutsAboveTheWindowToItsTop)
{
    LiveLevelWindow w;
    w.prepare (engineSpec (1));
    w.enabled = true;
    const auto g = gainsOf (w, square (-3.0, 48000));
    EXPECT_NEAR (20.0 * std::log10 (g.back()), -6.0, 0.01);
}

//==============================================================================
struct GateFixture
{
    LiveBleedGate gate;
    GateFixture()
    {
        gate.prepare (engineSpec (1));
        gate.enabled = true;
        gate.sidechainHighPassHz = 0.0f;   // the timing below is the plain detector's
    }
};

/** First sample (from `from`) at which a power follower falling from p0 toward p1 with
    coefficient `c` is at or under `threshold`. */
int crossing (double p0, double p1, double c, double threshold, int from)
{
    double p = p0;
    for (int i = from;; ++i)
    {
        p += (p1 - p) * (1.0 - c);
        if (p <= threshold)
            return i;
    }
}

TEST (LiveBleedGate, HoldsOpenForItsHoldToTheSample)
{
    GateFixture f;
    const int loud = 24000;
    auto x = square (-20.0, loud);
    const auto soft = square (-40.0, 24000);
    x.insert (x.end(), soft.begin(), soft.end());
    const auto gains = gainsOf (f.gate, x);
    // The detector falls within 20 ms (the gate's 110 ms release shapes the gain alone).
    const double close = std::min (std::exp (-1.0 / (0.11 * kRate)), std::exp (-1.0 / (0.020 * kRate)));
    const int crossed = crossing (std::pow (10.0, -2.0), std::pow (10.0, -4.0), close, std::pow (10.0, -2.8), loud);
    int falls = -1;
    for (int i = loud; i < (int) gains.size() && falls < 0; ++i)
        if (gains[(size_t) i] < gains[(size_t) i - 1])
            falls = i;
    EXPECT_NEAR (falls - crossed, (int) (0.06 * kRate), 1);
}

TEST (LiveBleedGate, HysteresisCeilingAndSecondStage)
{
    // Open at −20, close only under −40: a level of −30 after a loud passage keeps it open.
    GateFixture f;
    f.gate.thresholdDb = -20.0f;
    f.gate.closeThresholdDb = -40.0f;
    auto x = square (-10.0, 9600);
    const auto mid = square (-30.0, 48000);
    x.insert (x.end(), mid.begin(), mid.end());
    EXPECT_NEAR (gainsOf (f.gate, x).back(), 1.0f, 1e-5f);

    // A threshold above the window's ceiling opens at ceiling − 1.
    GateFixture c;
    c.gate.thresholdDb = 0.0f;
    c.gate.ceilingDb = -12.0f;
    EXPECT_NEAR (gainsOf (c.gate, square (-12.5, 9600)).back(), 1.0f, 1e-5f);

    // Below both stages the gains multiply.
    GateFixture s;
    s.gate.secondOn = true;
    s.gate.secondThresholdDb = -30.0f;
    s.gate.secondRange = 0.25f;
    EXPECT_NEAR (gainsOf (s.gate, square (-50.0, 96000)).back(), 0.13f * 0.25f, 1e-4f);
}

//==============================================================================
/** Seeded noise, optionally through a one-pole low-pass at `lowPassHz` (a darker room). */
std::vector<float> roomNoise (int n, double lowPassHz, std::uint32_t seed)
{
    auto x = qvtest::whiteNoise ((size_t) n, 0.3, seed);
    if (lowPassHz > 0.0)
    {
        const float c = (float) (1.0 - std::exp (-2.0 * M_PI * lowPassHz / kRate));
        float y = 0.0f;
        for (auto& v : x)
            v = (y += (v - y) * c);
    }
    return x;
}

TEST (LiveRoomProbe, ReportsNothingBeforeTwelveSecondsThenTheDarkening)
{
    LiveRoomProbe p;
    p.prepare (engineSpec (1));
    p.enabled = true;
    const int block = 480;
    auto feed = [&] (const std::vector<float>& x) {
        auto buf = qvtest::bufferOf (x, 1);
        qvtest::runInBlocks (buf, block, [&] (juce::AudioBuffer<float>& b) {
            const juce::dsp::AudioBlock<float> blk (b);
            p.process (blk);
        });
    };
    feed (std::vector<float> ((size_t) (5 * kRate), 0.0f)); // silence does not count
    EXPECT_EQ (p.secondsHeard(), 0.0);
    feed (roomNoise ((int) (11.9 * kRate), 0.0, 1));
    EXPECT_FALSE (p.hasBaseline());
    EXPECT_EQ (p.darkeningDb(), 0.0f);
    feed (roomNoise ((int) (0.2 * kRate), 0.0, 2));
    EXPECT_TRUE (p.hasBaseline());
    feed (roomNoise ((int) (30 * kRate), 2000.0, 3));
    EXPECT_GT (p.darkeningDb(), 3.0f);
    EXPECT_LE (p.darkeningDb(), 6.0f);
    p.clear();
    feed (roomNoise (block, 0.0, 4));
    EXPECT_FALSE (p.hasBaseline());
    EXPECT_EQ (p.darkeningDb(), 0.0f);
}

//==============================================================================
/** |H| of the cookbook high shelf (4 kHz, Q 0.5, A = 10^(dB/40)) at f, from its analogue form
    through the bilinear transform. */
double shelfDb (double db, double f)
{
    const double A = std::pow (10.0, db / 40.0), w0 = 2.0 * M_PI * 4000.0 / kRate, alpha = std::sin (w0) / (2.0 * 0.5);
    const double cw = std::cos (w0), sq = 2.0 * std::sqrt (A) * alpha;
    const double b0 = A * ((A + 1) + (A - 1) * cw + sq), b1 = -2 * A * ((A - 1) + (A + 1) * cw), b2 = A * ((A + 1) + (A - 1) * cw - sq);
    const double a0 = (A + 1) - (A - 1) * cw + sq, a1 = 2 * ((A - 1) - (A + 1) * cw), a2 = (A + 1) - (A - 1) * cw - sq;
    const auto z = std::polar (1.0, -2.0 * M_PI * f / kRate);
    return 20.0 * std::log10 (std::abs ((b0 + b1 * z + b2 * z * z) / (a0 + a1 * z + a2 * z * z)));
}

TEST (LiveAirLift, ReachesItsTargetIn300MsAndMatchesTheShelf)
{
    LiveAirLift a;
    a.prepare (engineSpec());
    a.enabled = true;
    a.targetDb = 4.0f;
    const int n = (int) (0.6 * kRate);
    auto tone = qvtest::bufferOf (qvtest::sine (12000.0, kRate, (size_t) n, 0.25));
    int k = 0;
    float atHalf = 0.0f, atEnd = 0.0f;
    auto out = qvtest::runInBlocks (tone, 480, [&] (juce::AudioBuffer<float>& b) {
        juce::dsp::AudioBlock<float> blk (b);
        a.process (blk);
        ++k;
        if (k == 15) atHalf = a.currentLiftDb();
        if (k == 30) atEnd = a.currentLiftDb();
    });
    EXPECT_NEAR (atHalf, 2.0f, 1e-3f);
    EXPECT_EQ (atEnd, 4.0f);
    const auto tail = qvtest::channelOf (out, 0, n - 9600);
    EXPECT_NEAR (20.0 * std::log10 (qvtest::toneAmplitude (tail, 12000.0, kRate) / 0.25), shelfDb (4.0, 12000.0), 0.02);
}

TEST (LiveAirLift, FlatAndAtRestLeavesTheBlockUntouched)
{
    LiveAirLift a;
    a.prepare (engineSpec());
    auto x = qvtest::bufferOf (qvtest::whiteNoise (9600, 0.3));
    auto out = processThrough (a, x);
    for (int i = 0; i < 9600; ++i)
        ASSERT_EQ (out.getSample (0, i), x.getSample (0, i));
}

//==============================================================================
// Engine contract registrations (the room probe writes no audio: it has no contract to keep).

struct GateUnderContract final : qvtest::ContractEngine
{
    LiveBleedGate engine;
    void prepare (const juce::dsp::ProcessSpec& s) override { engine.prepare (s); }
    void decide (qvtest::ContractDecision d) override
    {
        engine.enabled = true;
        engine.thresholdDb = 0.0f; // over the programme: the gate is closed on it
        engine.closedGain = d == qvtest::ContractDecision::busy ? 0.13f : 0.3f;
    }
    void settle() override { engine.reset(); }
    void process (juce::dsp::AudioBlock<float>& block) noexcept override { engine.process (block); }
    int reportedLatencySamples() const override { return engine.getLatencySamples(); }
};

struct WindowUnderContract final : qvtest::ContractEngine
{
    LiveLevelWindow engine;
    void prepare (const juce::dsp::ProcessSpec& s) override { engine.prepare (s); }
    void decide (qvtest::ContractDecision d) override
    {
        engine.enabled = true;
        engine.lowDb = -30.0f;
        engine.highDb = d == qvtest::ContractDecision::busy ? -20.0f : -26.0f;
    }
    void settle() override { engine.reset(); }
    void process (juce::dsp::AudioBlock<float>& block) noexcept override { engine.process (block); }
    int reportedLatencySamples() const override { return engine.getLatencySamples(); }
};

struct AirUnderContract final : qvtest::ContractEngine
{
    LiveAirLift engine;
    void prepare (const juce::dsp::ProcessSpec& s) override { engine.prepare (s); }
    void decide (qvtest::ContractDecision d) override
    {
        engine.enabled = true;
        engine.targetDb = d == qvtest::ContractDecision::busy ? 3.0f : 6.0f;
    }
    void settle() override { engine.reset(); }
    void process (juce::dsp::AudioBlock<float>& block) noexcept override { engine.process (block); }
    int reportedLatencySamples() const override { return engine.getLatencySamples(); }
};

} // namespace

// The gate and the window give every channel of the block their gain (the prepared channels'
// mean is detected): extra channels are processed. The air lift is heard above 4 kHz.
INSTANTIATE_TEST_SUITE_P (LiveLevelEngines, EngineContract,
                          ::testing::Values (qvtest::contractFor<GateUnderContract> ("LiveBleedGate").withExtraChannels (qvtest::ExtraChannels::processed),
                                             qvtest::contractFor<WindowUnderContract> ("LiveLevelWindow").withExtraChannels (qvtest::ExtraChannels::processed),
                                             qvtest::contractFor<AirUnderContract> ("LiveAirLift").withProbe (10000.0, 0.5)),
                          qvtest::contractName);
