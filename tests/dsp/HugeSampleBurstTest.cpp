// The master-bus and live-guard engines fed a short burst of samples far beyond full scale but
// still finite (a stream gone wrong upstream: an unstable filter, a wrong sample format): 1e38
// and the float maximum are no infinity, so the engines' non-finite guards let them in. Every
// engine must come back: finite output, and after the burst the level of an engine that never
// heard it; the limiters must also hold their ceiling between the samples, as an independent
// 32-point reconstruction reads it.

#include "dsp/BleedDuckEngine.h"
#include "dsp/DuckEngine.h"
#include "dsp/DynHighDuckEngine.h"
#include "dsp/LiveBleedGate.h"
#include "dsp/LiveLevelWindow.h"
#include "dsp/MasteringEngine.h"
#include "dsp/MultibandCompEngine.h"
#include "dsp/SafetyLimiter.h"
#include "support/TruePeak.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace
{
constexpr double kBurstAt = 1.0;       // s
constexpr double kSignalEnd = 4.5;     // s; then 0.2 s of silence
constexpr double kCeilingDb = -1.0;    // the mastering engine's; the safety limiter keeps its -3 dB default
constexpr int kBlock = 257;

/** One engine as the table drives it. */
struct Engine
{
    std::function<void (const juce::dsp::ProcessSpec&)> prepare;
    std::function<void (juce::dsp::AudioBlock<float>&)> process;
    double ceilingDb = 0.0;   ///< a limiter's ceiling (dBTP), or 0 when it holds none
};

struct EngineCase
{
    const char* name;
    std::function<std::shared_ptr<Engine>()> make;
};

template <typename E>
std::shared_ptr<Engine> engineOf (std::function<void (E&)> setUp, std::function<void (E&, juce::dsp::AudioBlock<float>&)> run,
                                  double ceilingDb = 0.0)
{
    auto e = std::make_shared<E>();
    auto out = std::make_shared<Engine>();
    out->prepare = [e, setUp] (const juce::dsp::ProcessSpec& spec) { e->prepare (spec); setUp (*e); };
    out->process = [e, run] (juce::dsp::AudioBlock<float>& b) { run (*e, b); };
    out->ceilingDb = ceilingDb;
    return out;
}

template <typename E>
void plain (E& e, juce::dsp::AudioBlock<float>& b) { e.process (b); }

const std::vector<EngineCase>& engines()
{
    static const std::vector<EngineCase> list {
        { "Duck", [] { return engineOf<DuckEngine> ([] (DuckEngine& e) { e.enabled = true; e.depth = 0.7f; e.reset(); },
                                                    [] (DuckEngine& e, juce::dsp::AudioBlock<float>& b) { e.process (b, 0.5f); }); } },
        { "BleedDuck", [] { return engineOf<BleedDuckEngine> ([] (BleedDuckEngine& e) { e.enabled = true; e.depth = 0.7f; e.bleedRef = 0.01f; e.reset(); },
                                                              [] (BleedDuckEngine& e, juce::dsp::AudioBlock<float>& b) { e.process (b, 0.5f); }); } },
        { "HighDuck", [] { return engineOf<DynHighDuckEngine> ([] (DynHighDuckEngine& e) { e.enabled = true; e.setTimes (5.0, 120.0); e.reset(); },
                                                               plain<DynHighDuckEngine>); } },
        { "BleedGate", [] { return engineOf<LiveBleedGate> ([] (LiveBleedGate& e) { e.enabled = true; }, plain<LiveBleedGate>); } },
        { "LevelWindow", [] { return engineOf<LiveLevelWindow> ([] (LiveLevelWindow& e) { e.enabled = true; }, plain<LiveLevelWindow>); } },
        { "Multiband", [] { return engineOf<MultibandCompEngine> ([] (MultibandCompEngine& e) {
                                MultibandCompEngine::BandSet s;
                                const float edges[] = { 0.0f, 120.0f, 500.0f, 2000.0f, 8000.0f, 20000.0f };
                                for (size_t i = 0; i < s.size(); ++i)
                                {
                                    s[i].on = true;
                                    s[i].loHz = edges[i];
                                    s[i].hiHz = edges[i + 1];
                                    s[i].bandGainDb = -3.0f;
                                    s[i].rangeDb = 6.0f;
                                }
                                e.setBands (s);
                            }, plain<MultibandCompEngine>); } },
        { "SafetyLimiter", [] { return engineOf<SafetyLimiter> ([] (SafetyLimiter&) {}, plain<SafetyLimiter>, -3.0); } },
        { "Mastering", [] { return engineOf<MasteringEngine> ([] (MasteringEngine& e) {
                                e.enabled = true;
                                e.targetLufs = -14.0f;
                                e.ceiling = (float) std::pow (10.0, kCeilingDb / 20.0);
                                e.maxGain = (float) std::pow (10.0, 24.0 / 20.0);
                            }, plain<MasteringEngine>, kCeilingDb); } },
    };
    return list;
}

struct Burst
{
    const char* name;
    double seconds;        ///< 0: 37 samples
    float value;
    bool alternating;
};

const Burst kBursts[] = {
    { "Alternating1e38", 0.0, 1.0e38f, true },
    { "FloatMax", 0.0, FLT_MAX, false },
    { "Alternating3e38For50ms", 0.05, 3.0e38f, true },
};

/** Programme-like material: a bass note, a mid tone and a bright one, over seeded noise. */
float programme (long i, double rate, int channel)
{
    const double t = (double) i / rate;
    const double noise = (double) ((std::uint32_t) (i * 2654435761u + (unsigned) channel * 40503u) >> 8) / 16777216.0 - 0.5;
    return (float) (0.25 * std::sin (2.0 * M_PI * 110.0 * t + channel) + 0.1 * std::sin (2.0 * M_PI * 1100.0 * t)
                    + 0.06 * std::sin (2.0 * M_PI * 0.3 * rate * t) + 0.02 * noise);
}

using Output = std::vector<std::vector<float>>;

Output runThrough (Engine& engine, double rate, const Burst* burst)
{
    engine.prepare ({ rate, (juce::uint32) kBlock, 2 });
    const long signalEnd = (long) (kSignalEnd * rate), total = signalEnd + (long) (0.2 * rate);
    const long from = (long) (kBurstAt * rate);
    const long to = from + (burst != nullptr ? (burst->seconds > 0.0 ? (long) (burst->seconds * rate) : 37) : 0);
    Output out (2, std::vector<float> ((size_t) total));
    for (int c = 0; c < 2; ++c)
        for (long i = 0; i < signalEnd; ++i)
            out[(size_t) c][(size_t) i] = i >= from && i < to ? (burst->alternating && (i & 1) ? -burst->value : burst->value)
                                                              : programme (i, rate, c);
    for (long pos = 0; pos < total; pos += kBlock)
    {
        const long n = std::min<long> (kBlock, total - pos);
        float* ptrs[2] = { out[0].data() + pos, out[1].data() + pos };
        juce::dsp::AudioBlock<float> block (ptrs, 2, (size_t) n);
        engine.process (block);
    }
    return out;
}

double levelDb (const Output& x, double rate, double fromS, double toS)
{
    double e = 0.0;
    const auto from = (std::size_t) (fromS * rate), to = (std::size_t) (toS * rate);
    for (const auto& ch : x)
        for (std::size_t i = from; i < to; ++i)
            e += (double) ch[i] * ch[i];
    return 10.0 * std::log10 (std::max (e / (double) (2 * (to - from)), 1e-30));
}

struct BurstCase
{
    std::size_t engine, burst;
    double rate;
};

void PrintTo (const BurstCase& c, std::ostream* os)
{
    *os << engines()[c.engine].name << ", " << kBursts[c.burst].name << ", " << c.rate << " Hz";
}

std::string caseName (const ::testing::TestParamInfo<BurstCase>& info)
{
    std::string rate = std::to_string ((long) std::lround (info.param.rate * 10.0));
    return std::string (engines()[info.param.engine].name) + "_" + kBursts[info.param.burst].name + "_" + rate;
}

std::vector<BurstCase> allCases()
{
    std::vector<BurstCase> cases;
    for (std::size_t e = 0; e < engines().size(); ++e)
        for (std::size_t b = 0; b < std::size (kBursts); ++b)
            for (double rate : { 8000.0, 47999.7, 96000.0 })
                cases.push_back ({ e, b, rate });
    return cases;
}

class HugeSampleBurst : public ::testing::TestWithParam<BurstCase> {};
} // namespace

TEST_P (HugeSampleBurst, EngineComesBackAndHoldsItsCeiling)
{
    const auto& c = GetParam();
    const auto& burst = kBursts[c.burst];
    auto clean = engines()[c.engine].make();
    auto hit = engines()[c.engine].make();
    const Output reference = runThrough (*clean, c.rate, nullptr);
    const Output out = runThrough (*hit, c.rate, &burst);

    // Finite from 100 ms after the burst on.
    const auto settled = (std::size_t) ((kBurstAt + burst.seconds + 0.1) * c.rate);
    std::size_t bad = 0;
    for (const auto& ch : out)
        for (std::size_t i = settled; i < ch.size(); ++i)
            bad += std::isfinite (ch[i]) ? 0 : 1;
    EXPECT_EQ (bad, 0u) << "non-finite samples after the burst";

    // Three seconds later, as loud as the engine that never heard it.
    const double was = levelDb (reference, c.rate, kSignalEnd - 0.5, kSignalEnd);
    const double now = levelDb (out, c.rate, kSignalEnd - 0.5, kSignalEnd);
    EXPECT_NEAR (now, was, 0.5) << "the last 0.5 s before the end";

    // A limiter holds its ceiling between the samples, the burst included (within the 0.1 dB
    // an oversampled reading of broadband material allows).
    if (const double ceiling = hit->ceilingDb; ceiling != 0.0 && bad == 0)
    {
        std::size_t nonFinite = 0;
        for (const auto& ch : out)
            for (float v : ch)
                nonFinite += std::isfinite (v) ? 0 : 1;
        ASSERT_EQ (nonFinite, 0u);
        EXPECT_LE (qvtest::truePeakDb (out), ceiling + 0.1);
    }
}

INSTANTIATE_TEST_SUITE_P (Engines, HugeSampleBurst, ::testing::ValuesIn (allCases()), caseName);

TEST (LiveLevelWindowSettings, AWindowEdgeBeyondAnyLevelLiftsNoFurtherThanAMicrophoneCanShow)
{
    // A window whose bottom is set to 1e30 dB (a broken book) asked a lift of 10^(1e30/20):
    // infinite, and the output NaN from the first quiet sample on. Levels are held to -150..+24 dB.
    LiveLevelWindow w;
    w.prepare ({ 48000.0, 256, 2 });
    w.enabled = true;
    w.lowDb = 1.0e30f;
    w.highDb = 1.0e30f;
    juce::AudioBuffer<float> buffer (2, 256);
    bool finite = true;
    for (long pos = 0; pos < 48000; pos += 256)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 256; ++i)
                buffer.setSample (c, i, 0.1f * programme (pos + i, 48000.0, c));
        juce::dsp::AudioBlock<float> block (buffer);
        w.process (block);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 256; ++i)
                finite = finite && std::isfinite (buffer.getSample (c, i));
    }
    EXPECT_TRUE (finite);
    EXPECT_TRUE (std::isfinite (w.gain.load()));
    EXPECT_LE (w.gain.load(), std::pow (10.0f, (24.0f + 150.0f) / 20.0f));
}
