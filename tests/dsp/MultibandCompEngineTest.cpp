// The multiband compressor measured from outside: a null at unity on noise and music, each
// band's static gain against the analytic response of its one-pole edges, steady gain
// reduction after a level step against the static curve, torn-free hand-over of whole band
// sets from another thread, and the engine contract.

#include "dsp/MultibandCompEngine.h"
#include "EngineContract.h"
#include "EngineTestKit.h"
#include "support/Material.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <complex>
#include <chrono>
#include <iostream>
#include <thread>
#include <vector>

namespace
{
    constexpr double kRate = 48000.0;

    void run (MultibandCompEngine& e, std::vector<std::vector<float>>& x, int block = 256)
    {
        const std::size_t n = x[0].size();
        for (std::size_t start = 0; start < n; start += (std::size_t) block)
        {
            const std::size_t len = std::min<std::size_t> ((std::size_t) block, n - start);
            float* ptrs[2] = { x[0].data() + start, nullptr };
            if (x.size() > 1)
                ptrs[1] = x[1].data() + start;
            juce::dsp::AudioBlock<float> b (ptrs, x.size(), len);
            e.process (b);
        }
    }

    /** A band with no compression range unless asked (a fresh band's 3 s average starts at 0,
        so for its first seconds everything counts as above it). */
    MultibandCompEngine::Band band (float lo, float hi, float gainDb = 0.0f, float overAverage = 1000.0f, float rangeDb = 0.0f)
    {
        MultibandCompEngine::Band b;
        b.on = true;
        b.rangeDb = rangeDb;
        b.loHz = lo;
        b.hiHz = hi;
        b.bandGainDb = gainDb;
        b.overAverage = overAverage;
        return b;
    }

    /** The band's transfer function from the textbook one-pole sections: high-pass
        1 - a/(1 - (1-a) z^-1) and low-pass a/(1 - (1-a) z^-1), a = 1 - exp(-2 pi f/fs). */
    std::complex<double> bandResponse (double lo, double hi, double f, double fs)
    {
        const std::complex<double> z1 = std::polar (1.0, -2.0 * M_PI * f / fs);
        std::complex<double> h = 1.0;
        if (lo > 20.0)
        {
            const double a = 1.0 - std::exp (-2.0 * M_PI * std::clamp (lo, 10.0, 0.45 * fs) / fs);
            h *= 1.0 - a / (1.0 - (1.0 - a) * z1);
        }
        if (hi < 19000.0)
        {
            const double a = 1.0 - std::exp (-2.0 * M_PI * std::clamp (hi, 10.0, 0.45 * fs) / fs);
            h *= a / (1.0 - (1.0 - a) * z1);
        }
        return h;
    }

    /** The engine's gain at f, dB: a tone of 24000 samples through it (as prepared by the
        caller), projected on the tone over its second half. */
    double steadyToneGainDb (MultibandCompEngine& e, double f)
    {
        std::vector<std::vector<float>> x { qvtest::sine (f, kRate, 24000, 0.5) };
        const auto in = x[0];
        run (e, x);
        std::complex<double> pin = 0.0, pout = 0.0;
        for (std::size_t i = 12000; i < 24000; ++i)
        {
            const auto w = std::polar (1.0, -2.0 * M_PI * f * (double) i / kRate);
            pin += (double) in[i] * w;
            pout += (double) x[0][i] * w;
        }
        return 20.0 * std::log10 (std::abs (pout / pin));
    }
}

TEST (MultibandCompEngine, FiveBandsAtUnityNullTheInput)
{
    MultibandCompEngine e;
    e.setBands ({ band (0, 150), band (150, 800), band (800, 5000), band (5000, 20000), band (30, 18000) });
    e.prepare ({ kRate, 256, 2 });
    auto song = qvtest::material::song (kRate, 6.0, 1.0);
    auto noise = std::vector<std::vector<float>> { qvtest::whiteNoise (96000, 1.0, 3), qvtest::whiteNoise (96000, 1.0, 4) };
    for (auto* x : { &song, &noise })
    {
        auto y = *x;
        e.reset();
        run (e, y);
        double worst = 0.0;
        for (int c = 0; c < 2; ++c)
            for (std::size_t i = 0; i < y[0].size(); ++i)
                worst = std::max (worst, (double) std::abs (y[(size_t) c][i] - (*x)[(size_t) c][i]));
        EXPECT_LE (20.0 * std::log10 (std::max (worst, 1e-30)), -120.0);
        EXPECT_FLOAT_EQ (e.bandGain (0, 0), 1.0f);
    }
}

namespace
{
    struct GainCase
    {
        const char* label;
        float lo, hi, gainDb;
    };
    std::ostream& operator<< (std::ostream& os, const GainCase& c) { return os << c.label; }
    class MultibandStaticGain : public ::testing::TestWithParam<GainCase> {};
}

TEST_P (MultibandStaticGain, ResponseMatchesTheOnePoleShapes)
{
    const auto& c = GetParam();
    for (double f : { 40.0, 100.0, 300.0, 1000.0, 3000.0, 8000.0, 15000.0 })
    {
        MultibandCompEngine e;
        e.setBands ({ band (c.lo, c.hi, c.gainDb) });
        e.prepare ({ kRate, 256, 1 });
        const double measuredDb = steadyToneGainDb (e, f);
        const double g = std::pow (10.0, c.gainDb / 20.0);
        const double expectedDb = 20.0 * std::log10 (std::abs (1.0 + (g - 1.0) * bandResponse (c.lo, c.hi, f, kRate)));
        EXPECT_NEAR (measuredDb, expectedDb, 0.02) << f << " Hz";
    }
}

INSTANTIATE_TEST_SUITE_P (Bands, MultibandStaticGain, ::testing::Values (
    GainCase { "fullRangePlus2", 0, 20000, 2.0f },
    GainCase { "lowMinus4", 0, 150, -4.0f },
    GainCase { "presencePlus3", 800, 5000, 3.0f },
    GainCase { "highPlus2", 7000, 20000, 2.0f }));

namespace
{
    struct ReductionCase
    {
        const char* label;
        float overAverage, ratio, rangeDb, stepDb;
    };
    std::ostream& operator<< (std::ostream& os, const ReductionCase& c) { return os << c.label; }
    class MultibandReduction : public ::testing::TestWithParam<ReductionCase> {};
}

TEST_P (MultibandReduction, StepAboveTheAverageFollowsTheStaticCurve)
{
    // A full-range band (b = x), a 1 kHz tone held 15 s (the 3 s average has caught up), then
    // stepDb louder. 100 ms later the reduction is min ((step - overAverage dB)(1 - 1/ratio),
    // range): the long-term average has moved only ~3 % toward the new level by then, which
    // lowers the reduction by up to 0.4 dB.
    const auto& c = GetParam();
    MultibandCompEngine::Band b = band (0, 20000, 0.0f, c.overAverage);
    b.ratio = c.ratio;
    b.rangeDb = c.rangeDb;
    b.attackMs = 5.0f;
    b.releaseMs = 50.0f;
    MultibandCompEngine e;
    e.setBands ({ b });
    e.prepare ({ kRate, 256, 1 });
    const std::size_t pre = (std::size_t) (15 * kRate), post = (std::size_t) (0.1 * kRate), win = 480;
    auto tone = qvtest::sine (1000.0, kRate, pre + post + win, 0.05);
    const double step = std::pow (10.0, c.stepDb / 20.0);
    for (std::size_t i = pre; i < tone.size(); ++i)
        tone[i] = (float) (tone[i] * step);
    std::vector<std::vector<float>> x { tone };
    run (e, x);
    double ein = 0.0, eout = 0.0;
    for (std::size_t i = pre + post; i < pre + post + win; ++i)
    {
        ein += (double) tone[i] * tone[i];
        eout += (double) x[0][i] * x[0][i];
    }
    const double reductionDb = -10.0 * std::log10 (eout / ein);
    const double expected = std::clamp ((c.stepDb - 20.0 * std::log10 (c.overAverage)) * (1.0 - 1.0 / std::max (c.ratio, 1.1f)), 0.0, (double) c.rangeDb);
    EXPECT_NEAR (reductionDb, expected, 0.45) << "expected " << expected;
    EXPECT_LE (reductionDb, expected + 0.05);
}

INSTANTIATE_TEST_SUITE_P (Curve, MultibandReduction, ::testing::Values (
    ReductionCase { "ratio2Step12", 1.41f, 2.0f, 20.0f, 12.0f },
    ReductionCase { "ratio4Step12", 1.41f, 4.0f, 20.0f, 12.0f },
    ReductionCase { "rangeLimited", 1.41f, 4.0f, 3.0f, 12.0f },
    ReductionCase { "engageAt6Db", 2.0f, 2.0f, 20.0f, 10.0f },
    ReductionCase { "belowEngageNothing", 2.0f, 2.0f, 20.0f, 4.0f },
    ReductionCase { "ratioFloor", 1.41f, 1.0f, 20.0f, 12.0f }));

TEST (MultibandCompEngine, ContiguousBandsAtOneGainAreThatGainEverywhere)
{
    // Five bands that tile the spectrum, each at -3 dB and never compressing: the whole is
    // -3 dB at every frequency, crossovers included (bands applied one after another on the
    // previous one's output compounded to -2.84 .. -3.42 dB).
    MultibandCompEngine e;
    e.setBands ({ band (0, 120, -3.0f), band (120, 600, -3.0f), band (600, 2500, -3.0f), band (2500, 7000, -3.0f), band (7000, 20000, -3.0f) });
    double lowest = 0.0, highest = -100.0;
    for (double f : { 30.0, 80.0, 120.0, 200.0, 400.0, 600.0, 1000.0, 2500.0, 4000.0, 7000.0, 10000.0, 16000.0 })
    {
        e.prepare ({ kRate, 256, 1 });
        const double db = steadyToneGainDb (e, f);
        lowest = std::min (lowest, db);
        highest = std::max (highest, db);
        EXPECT_NEAR (db, -3.0, 0.05) << f << " Hz";
    }
    std::cout << "[multiband] five bands at -3 dB: " << lowest << " .. " << highest << " dB\n";
}

TEST (MultibandCompEngine, AFreshBandDoesNotCompressItsFirstSeconds)
{
    // A compressing band (over 1.41 x its own 3 s average, ratio 4, up to 6 dB) on steady pink
    // noise from the first sample: with its average starting at zero it took everything for
    // loud and held the master 3.8 dB down for a second and a half. From the first measured
    // level on, steady programme is steady.
    MultibandCompEngine::Band b = band (0, 20000, 0.0f, 1.41f, 6.0f);
    b.ratio = 4.0f;
    MultibandCompEngine e;
    e.setBands ({ b });
    e.prepare ({ kRate, 256, 2 });
    auto x = qvtest::material::pinkNoise (kRate, 3.0, 5, 0.5);
    const auto in = x;
    run (e, x);
    const std::size_t window = (std::size_t) (0.1 * kRate);
    double worst = 0.0;
    for (std::size_t from = 0; from + window <= in[0].size(); from += window)
    {
        double ein = 0.0, eout = 0.0;
        for (int c = 0; c < 2; ++c)
            for (std::size_t i = from; i < from + window; ++i)
            {
                ein += (double) in[(size_t) c][i] * in[(size_t) c][i];
                eout += (double) x[(size_t) c][i] * x[(size_t) c][i];
            }
        worst = std::min (worst, 10.0 * std::log10 (eout / ein));
    }
    std::cout << "[multiband] fresh band on steady pink noise: lowest 100 ms at " << worst << " dB\n";
    EXPECT_GT (worst, -1.0);
}

TEST (MultibandCompEngine, WholeSetsOnlyWhileAnotherThreadPublishes)
{
    // Two band sets whose every field differs; the audio side must only ever work with one of
    // them, never a mixture.
    MultibandCompEngine::BandSet a {}, b {};
    for (int i = 0; i < MultibandCompEngine::numBands; ++i)
    {
        a[(size_t) i] = band (100.0f * (float) i, 1000.0f + (float) i, 1.0f, 1.5f);
        b[(size_t) i] = band (50.0f + (float) i, 2000.0f + (float) i, -1.0f, 2.5f);
        b[(size_t) i].attackMs = 7.0f; b[(size_t) i].releaseMs = 70.0f; b[(size_t) i].ratio = 3.0f; b[(size_t) i].rangeDb = 5.0f;
        b[(size_t) i].on = i % 2 == 0;
    }
    MultibandCompEngine e;
    e.setBands (a);
    e.prepare ({ kRate, 64, 2 });
    std::atomic<bool> stop { false };
    std::thread writer ([&] {
        for (int k = 0; ! stop.load(); ++k)
            e.setBands (k % 2 ? a : b);
    });
    juce::AudioBuffer<float> buf (2, 64);
    int torn = 0, taken = 0, last = -1;
    // At least 20000 blocks; on a loaded machine the writer may get little time, so go on
    // (up to 10 s) until it has been heard often enough.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds (10);
    for (int blocks = 0; blocks < 20000 || (taken <= 10 && std::chrono::steady_clock::now() < giveUp); ++blocks)
    {
        buf.clear();
        juce::dsp::AudioBlock<float> block (buf);
        e.process (block);
        const auto& w = e.appliedBands();
        if (! (w == a) && ! (w == b))
            ++torn;
        const int now = w == a ? 0 : 1;
        taken += now != last;
        last = now;
    }
    stop = true;
    writer.join();
    EXPECT_EQ (torn, 0);
    EXPECT_GT (taken, 1) << "new sets kept arriving";
}

TEST (MultibandCompEngine, SwitchingABandOffGlidesBackWithoutAClick)
{
    MultibandCompEngine e;
    e.setBands ({ band (0, 20000, -6.0f, 1.41f, 2.0f) });
    e.prepare ({ kRate, 256, 1 });
    std::vector<std::vector<float>> x { qvtest::sine (200.0, kRate, 48000, 0.5) };
    const std::size_t n = x[0].size();
    for (std::size_t start = 0; start < n; start += 256)
    {
        if (start == 24064)
            e.setBands ({});
        float* ptr = x[0].data() + start;
        juce::dsp::AudioBlock<float> b (&ptr, 1, std::min<std::size_t> (256, n - start));
        e.process (b);
    }
    juce::AudioBuffer<float> out (std::vector<float*> { x[0].data() }.data(), 1, (int) n);
    const double steadyAfter = qvtest::largestStep (out, 0, 40000, 48000);
    EXPECT_LE (qvtest::largestStep (out, 0, 23000, 40000), steadyAfter * 1.01);
    EXPECT_NEAR (x[0][47000], qvtest::sine (200.0, kRate, 48000, 0.5)[47000], 1e-5f) << "back at unity " << e.bandGain (0, 0) << " " << e.bandGain (0, 1);
}

//==============================================================================
// Moving an edge so that the bands stop (or start) tiling the spectrum, or switching off a band
// of a tiled set (once its gain is back at unity the rest no longer tile), changes how they are
// split; the output must not click whatever the block size.
struct PathSwitchCase
{
    const char* name;
    bool switchOff;   ///< band 2 switched off instead of its bottom edge moved
    int block;
};

class MultibandPathSwitch : public ::testing::TestWithParam<PathSwitchCase> {};

TEST_P (MultibandPathSwitch, BandsThatStopAndStartTilingDoNotClick)
{
    const auto& p = GetParam();
    // Compressing bands (over 1.2 x their average, ratio 3, up to 4 dB) at different gains.
    MultibandCompEngine::BandSet tiled { band (0, 120, -6.0f, 1.2f, 4.0f), band (120, 600, -2.0f, 1.2f, 4.0f),
                                         band (600, 2500, -8.0f, 1.2f, 4.0f), band (2500, 7000, -4.0f, 1.2f, 4.0f),
                                         band (7000, 20000, -6.0f, 1.2f, 4.0f) };
    for (auto& b : tiled)
        b.ratio = 3.0f;
    auto other = tiled;
    if (p.switchOff)
        other[2].on = false;
    else
        other[2].loHz = 700.0f;
    MultibandCompEngine e;
    e.setBands (tiled);
    e.prepare ({ kRate, (juce::uint32) p.block, 1 });
    const std::size_t n = (std::size_t) (2.0 * kRate);
    // Two tones in bands 1 and 2, the lower one pulsing so the bands keep compressing.
    const auto low = qvtest::sine (200.0, kRate, (int) n, 0.3), mid = qvtest::sine (1500.0, kRate, (int) n, 0.3);
    std::vector<float> x (n);
    for (std::size_t i = 0; i < n; ++i)
        x[i] = low[i] * (float) (0.75 + 0.25 * std::sin (2.0 * M_PI * 3.0 * (double) i / kRate)) + mid[i];
    for (std::size_t start = 0; start < n; start += (std::size_t) p.block)
    {
        const auto at = [&] (double seconds) { return start <= (std::size_t) (seconds * kRate) && (std::size_t) (seconds * kRate) < start + (std::size_t) p.block; };
        if (at (0.5))
            e.setBands (other);
        if (at (1.2))
            e.setBands (tiled);
        float* ptr = x.data() + start;
        juce::dsp::AudioBlock<float> b (&ptr, 1, std::min<std::size_t> ((std::size_t) p.block, n - start));
        e.process (b);
    }
    const double floor = qvtest::peakAboveDb (x, 14000.0, kRate, (size_t) (0.2 * kRate), (size_t) (0.45 * kRate));
    const double atSwitch = qvtest::peakAboveDb (x, 14000.0, kRate, (size_t) (0.45 * kRate), n);
    std::cout << "[multiband] " << p.name << " in blocks of " << p.block << ": " << atSwitch << " dBFS above 14 kHz (steady " << floor << ")\n";
    EXPECT_LT (atSwitch, -90.0);
}

INSTANTIATE_TEST_SUITE_P (EveryBlockSize, MultibandPathSwitch, ::testing::Values (
    PathSwitchCase { "edgeMoved1", false, 1 }, PathSwitchCase { "edgeMoved2", false, 2 }, PathSwitchCase { "edgeMoved16", false, 16 },
    PathSwitchCase { "edgeMoved64", false, 64 }, PathSwitchCase { "edgeMoved256", false, 256 }, PathSwitchCase { "edgeMoved1024", false, 1024 },
    PathSwitchCase { "bandOff1", true, 1 }, PathSwitchCase { "bandOff16", true, 16 }, PathSwitchCase { "bandOff256", true, 256 },
    PathSwitchCase { "bandOff1024", true, 1024 }),
    [] (const ::testing::TestParamInfo<PathSwitchCase>& info) { return std::string (info.param.name); });

//==============================================================================
// The engine contract, once per path: the changed decision moves a compressing presence band's
// makeup and ratio; switches the band off (its gain glides back to unity before it stops);
// switches it on (it starts from unity).
namespace
{
    enum class MultibandPath { compressing, bandOff, bandOn };

    template <MultibandPath path>
    struct MultibandUnderContract final : qvtest::ContractEngine
    {
        MultibandCompEngine engine;
        void prepare (const juce::dsp::ProcessSpec& spec) override { engine.prepare (spec); }
        void decide (qvtest::ContractDecision d) override
        {
            const bool busy = d == qvtest::ContractDecision::busy;
            MultibandCompEngine::Band low = band (0, 150, 2.0f, 1.2f, 1.0f);
            MultibandCompEngine::Band presence = band (800, 5000, 3.0f, 1.1f, 1.0f);
            if (path == MultibandPath::compressing)
            {
                presence.bandGainDb = busy ? 3.0f : -3.0f;
                presence.ratio = busy ? 2.0f : 4.0f;
            }
            else
            {
                presence.on = (path == MultibandPath::bandOff) == busy;
            }
            engine.setBands ({ low, presence });
        }
        void settle() override { engine.reset(); }
        void process (juce::dsp::AudioBlock<float>& block) noexcept override { engine.process (block); }
        int reportedLatencySamples() const override { return engine.getLatencySamples(); }
    };
}

INSTANTIATE_TEST_SUITE_P (MultibandCompEngine, EngineContract,
                          ::testing::Values (qvtest::contractFor<MultibandUnderContract<MultibandPath::compressing>> ("Multiband"),
                                             qvtest::contractFor<MultibandUnderContract<MultibandPath::bandOff>> ("MultibandBandOff"),
                                             qvtest::contractFor<MultibandUnderContract<MultibandPath::bandOn>> ("MultibandBandOn")),
                          qvtest::contractName);
