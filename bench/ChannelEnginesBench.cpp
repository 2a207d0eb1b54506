// The channel-shaping, ducking and live-guard engines timed per second of 48 kHz stereo in
// 512-sample blocks against their targets (share of one core); the feedback killer's worst
// block (the one that runs its FFT, eight notches active); the FFT that analysis runs on
// (our radix-2, the framework's, FFTW); and the safety limiter side by side with x42-dpl (true
// peak on), the LSP limiter and ZaMaximX2 at -1 dBFS on the same hot programme: overs, true
// peak (libebur128), THD at 6 dB of reduction, time.

#include "support/PeerHarness.h"
#include "EngineTiming.h"
#include "LimiterMeasures.h"

#include "analysis/Fft.h"
#include "dsp/AutoPanEngine.h"
#include "dsp/BassEnhancerEngine.h"
#include "dsp/BleedDuckEngine.h"
#include "dsp/BreathTamer.h"
#include "dsp/DoublerEngine.h"
#include "dsp/DuckEngine.h"
#include "dsp/DynHighDuckEngine.h"
#include "dsp/DynamicEqEngine.h"
#include "dsp/FeedbackKiller.h"
#include "dsp/HarmonicDuckEngine.h"
#include "dsp/LevelRiderEngine.h"
#include "dsp/LiveAirLift.h"
#include "dsp/LiveBleedGate.h"
#include "dsp/LiveLevelWindow.h"
#include "dsp/LiveRoomProbe.h"
#include "dsp/MidSideEngine.h"
#include "dsp/ResonanceTamer.h"
#include "dsp/SafetyLimiter.h"
#include "dsp/SampleGuard.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <memory>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;
constexpr double kSeconds = 1.0;
const juce::dsp::ProcessSpec kSpec { kRate, (juce::uint32) kBlock, 2 };

template <typename Engine>
std::function<void (juce::AudioBuffer<float>&)> runner (Engine& e)
{
    return [&e] (juce::AudioBuffer<float>& b) {
        juce::dsp::AudioBlock<float> block (b);
        e.process (block);
    };
}

/** One engine, set up busy on the programme, and its target share of one core. */
struct EngineCase
{
    const char* label;
    double targetPct;
    std::function<std::function<void (juce::AudioBuffer<float>&)>()> make;   ///< keeps its engine alive in the closure
};

template <typename Engine, typename SetUp>
std::function<void (juce::AudioBuffer<float>&)> made (SetUp setUp)
{
    auto e = std::make_shared<Engine>();
    e->prepare (kSpec);
    setUp (*e);
    return [e] (juce::AudioBuffer<float>& b) {
        juce::dsp::AudioBlock<float> block (b);
        e->process (block);
    };
}

template <typename Engine, typename SetUp>
std::function<void (juce::AudioBuffer<float>&)> madeKeyed (SetUp setUp, float key)
{
    auto e = std::make_shared<Engine>();
    e->prepare (kSpec);
    setUp (*e);
    return [e, key] (juce::AudioBuffer<float>& b) {
        juce::dsp::AudioBlock<float> block (b);
        e->process (block, key);
    };
}

const EngineCase engineCases[] = {
    { "DuckEngine", 0.3, [] { return madeKeyed<DuckEngine> ([] (DuckEngine& e) { e.enabled = true; e.depth = 0.5f; }, 0.3f); } },
    { "BleedDuckEngine", 0.3, [] { return madeKeyed<BleedDuckEngine> ([] (BleedDuckEngine& e) {
          e.enabled = true; e.depth = 0.5f; e.bleedRef = 0.5f; }, 0.4f); } },
    { "HarmonicDuckEngine", 0.3, [] { return made<HarmonicDuckEngine> ([] (HarmonicDuckEngine& e) {
          e.enabled = true; e.gainDb = -6.0f; e.updateCoeffs(); e.key = 0.5f; }); } },
    { "DoublerEngine", 0.3, [] { return made<DoublerEngine> ([] (DoublerEngine& e) {
          e.enabled = true; e.amount = 0.35f; e.baseDelayLeft = 576.0f; e.baseDelayRight = 912.0f;
          e.depthSamples = 86.0f; e.hpfCoeff = 0.026f; }); } },
    { "MidSideEngine (all stages)", 0.3, [] { return made<MidSideEngine> ([] (MidSideEngine& e) {
          e.setMonoBelow (true, 120.0f); e.sideShelfOn = true; e.updateSide(); e.width = 1.4f; e.widthOn = true; }); } },
    { "DynamicEqEngine (6 bands)", 1.0, [] { return made<DynamicEqEngine> ([] (DynamicEqEngine& e) {
          DynamicEqEngine::Band bands[6];
          const float freqs[] = { 120.0f, 300.0f, 700.0f, 1500.0f, 3500.0f, 8000.0f };
          for (int i = 0; i < 6; ++i) { bands[i].on = true; bands[i].freqHz = freqs[i]; bands[i].thresholdDb = 8.0f; bands[i].maxCutDb = 6.0f; }
          e.setBands (bands, 6, -50.0f); }); } },
    { "ResonanceTamer (10 slots)", 1.5, [] { return made<ResonanceTamer> ([] (ResonanceTamer& e) {
          e.count = 10;
          for (int i = 0; i < 10; ++i) e.freqs[(size_t) i] = 300.0f * (float) (i + 1);
          e.depth = 0.7f; }); } },
    { "LevelRiderEngine", 0.3, [] { return made<LevelRiderEngine> ([] (LevelRiderEngine& e) { e.enabled = true; }); } },
    { "BreathTamer", 0.3, [] { return made<BreathTamer> ([] (BreathTamer& e) {
          e.enabled = true; e.voiceDb = 20.0f; e.floorDb = -60.0f; }); } },
    { "BassEnhancerEngine", 0.3, [] { return made<BassEnhancerEngine> ([] (BassEnhancerEngine& e) {
          e.enabled = true; e.setSourceBand (40.0f, 120.0f); e.amount = 0.3f; }); } },
    { "AutoPanEngine", 0.3, [] { return made<AutoPanEngine> ([] (AutoPanEngine& e) { e.enabled = true; e.depth = 0.6f; }); } },
    { "DynHighDuckEngine", 0.3, [] { return made<DynHighDuckEngine> ([] (DynHighDuckEngine& e) { e.enabled = true; e.reset(); }); } },
    { "LiveBleedGate (two stages)", 0.3, [] { return made<LiveBleedGate> ([] (LiveBleedGate& e) {
          e.enabled = true; e.thresholdDb = -10.0f; e.secondOn = true; }); } },
    { "LiveLevelWindow", 0.3, [] { return made<LiveLevelWindow> ([] (LiveLevelWindow& e) { e.enabled = true; }); } },
    { "LiveRoomProbe", 0.3, [] { return made<LiveRoomProbe> ([] (LiveRoomProbe& e) { e.enabled = true; }); } },
    { "LiveAirLift", 0.3, [] { return made<LiveAirLift> ([] (LiveAirLift& e) { e.enabled = true; e.targetDb = 4.0f; }); } },
    { "SafetyLimiter", 0.3, [] { return made<SafetyLimiter> ([] (SafetyLimiter& e) { e.ceiling = tandel::guard::dbToGain (-6.0f); }); } },
    { "FeedbackKiller (no notch)", 0.3, [] { return made<FeedbackKiller> ([] (FeedbackKiller& e) { e.enabled = true; }); } },
};

void BM_ChannelEngine (benchmark::State& state)
{
    const auto& c = engineCases[state.range (0)];
    state.SetLabel (c.label);
    const auto program = qvbench::makeProgramBuffer (kRate, kSeconds);
    const auto run = c.make();
    qvbench::timeAlone (state, program, kBlock, kSeconds, c.targetPct, run);
}
BENCHMARK (BM_ChannelEngine)
    ->DenseRange (0, (int) std::size (engineCases) - 1)
    ->UseManualTime()
    ->Unit (benchmark::kMillisecond);

//==============================================================================
/** Eight growing howls, one after another, so that all eight notches are active. */
void lockEightNotches (FeedbackKiller& k)
{
    const double freqs[] = { 700.0, 900.0, 1100.0, 1300.0, 1700.0, 1900.0, 2300.0, 2900.0 };
    const int frame = FeedbackKiller::fftSize;
    juce::AudioBuffer<float> b (2, 10 * frame);
    for (double f : freqs)
    {
        for (int i = 0; i < b.getNumSamples(); ++i)
        {
            // 3 dB per 2048 samples from -50 dBFS: a howl the killer catches.
            const float v = (float) (0.003 * std::pow (10.0, 3.0 * i / frame / 20.0) * std::sin (2.0 * M_PI * f * i / kRate));
            b.setSample (0, i, v);
            b.setSample (1, i, v);
        }
        juce::dsp::AudioBlock<float> block (b);
        k.process (block);
    }
}

/** Calls of 128 samples with 8 notches active on the programme: one in four runs an analysis.
    The median, 99th percentile and worst of the calls that ran one and of those that did not,
    in microseconds (the worst of either includes whatever the scheduler did meanwhile). Target
    60 us for a call with an analysis. */
void BM_FeedbackKillerWorstBlock (benchmark::State& state)
{
    FeedbackKiller k;
    k.prepare (kSpec);
    k.enabled = true;
    const auto program = qvbench::makeProgramBuffer (kRate, kSeconds);
    constexpr int call = 128;
    std::vector<double> withAnalysis, without;
    int notches = 0;
    for (auto _ : state)
    {
        // Untimed: the eight notches placed afresh (a long run would let them go).
        k.prepare (kSpec);
        lockEightNotches (k);
        notches = std::min (notches == 0 ? 99 : notches, k.activeNotches());
        auto copy = program;
        double total = 0.0;
        for (int pos = 0; pos + call <= copy.getNumSamples(); pos += call)
        {
            juce::dsp::AudioBlock<float> block (copy.getArrayOfWritePointers(), 2, (size_t) pos, (size_t) call);
            const auto before = k.analysisCount();
            const auto t0 = std::chrono::steady_clock::now();
            k.process (block);
            const double us = std::chrono::duration<double, std::micro> (std::chrono::steady_clock::now() - t0).count();
            total += us;
            (k.analysisCount() != before ? withAnalysis : without).push_back (us);
        }
        state.SetIterationTime (total * 1e-6);
    }
    auto report = [&state] (std::vector<double>& v, const std::string& name) {
        std::sort (v.begin(), v.end());
        state.counters[name + "_median_us"] = v.empty() ? 0.0 : v[v.size() / 2];
        state.counters[name + "_p99_us"] = v.empty() ? 0.0 : v[v.size() * 99 / 100];
        state.counters[name + "_worst_us"] = v.empty() ? 0.0 : v.back();
    };
    report (withAnalysis, "analysis");
    report (without, "plain");
    state.counters["active_notches"] = notches;
    state.counters["target_us"] = 60.0;
}
BENCHMARK (BM_FeedbackKillerWorstBlock)->UseManualTime()->Unit (benchmark::kMillisecond);

//==============================================================================
// The transforms: a real 2048-point forward transform as the feedback killer needs it and the
// 4096-point one the resonance finder takes, three ways.

void BM_FftRadix2 (benchmark::State& state)
{
    const size_t n = (size_t) state.range (0);
    std::vector<std::complex<double>> data (n);
    const auto x = qvbench::makeProgramBuffer (kRate, 0.1);
    for (auto _ : state)
    {
        for (size_t i = 0; i < n; ++i)
            data[i] = { x.getSample (0, (int) i), 0.0 };
        tandel::analysis::fftRadix2 (data);
        benchmark::DoNotOptimize (data.data());
    }
}
BENCHMARK (BM_FftRadix2)->Arg (2048)->Arg (4096)->Unit (benchmark::kMicrosecond);

void BM_FftFramework (benchmark::State& state)
{
    const int n = (int) state.range (0);
    juce::dsp::FFT fft ((int) std::log2 (n));
    std::vector<float> data ((size_t) (2 * n));
    const auto x = qvbench::makeProgramBuffer (kRate, 0.1);
    for (auto _ : state)
    {
        std::copy (x.getReadPointer (0), x.getReadPointer (0) + n, data.begin());
        fft.performRealOnlyForwardTransform (data.data(), true);
        benchmark::DoNotOptimize (data.data());
    }
}
BENCHMARK (BM_FftFramework)->Arg (2048)->Arg (4096)->Unit (benchmark::kMicrosecond);

void BM_FftFftw (benchmark::State& state)
{
    const int n = (int) state.range (0);
    float* in = fftwf_alloc_real ((size_t) n);
    fftwf_complex* out = fftwf_alloc_complex ((size_t) (n / 2 + 1));
    fftwf_plan plan = fftwf_plan_dft_r2c_1d (n, in, out, FFTW_MEASURE);
    const auto x = qvbench::makeProgramBuffer (kRate, 0.1);
    for (auto _ : state)
    {
        std::copy (x.getReadPointer (0), x.getReadPointer (0) + n, in);
        fftwf_execute (plan);
        benchmark::DoNotOptimize (out);
    }
    fftwf_destroy_plan (plan);
    fftwf_free (in);
    fftwf_free (out);
}
BENCHMARK (BM_FftFftw)->Arg (2048)->Arg (4096)->Unit (benchmark::kMicrosecond);

//==============================================================================
/** The safety limiter and a peer on the same programme pushed 10 dB hot, both at -1 dBFS:
    overs and true peak of both, THD of both on a 1 kHz sine 6 dB over the ceiling, time side
    by side (ratio ours / peer). */
void BM_SafetyLimiterVsPeer (benchmark::State& state)
{
    const auto& peerCase = qvbench::limiterPeers()[(size_t) state.range (0)];
    state.SetLabel (peerCase.label);
    qvbench::Lv2Peer peer;
    if (! qvbench::loadLimiterPeer (state, peer, peerCase, kRate, kBlock))
        return;

    SafetyLimiter lim;
    lim.prepare (kSpec);
    lim.ceiling = tandel::guard::dbToGain (-1.0f);
    const auto ours = runner (lim);
    const auto theirs = [&peer] (juce::AudioBuffer<float>& b) { peer.process (b); };

    const auto hot = qvbench::scaled (qvbench::makeProgramBuffer (kRate, 4.0), 3.16228f);
    const int skip = (int) (0.05 * kRate);
    const auto oursOut = qvbench::settledOutput (hot, kBlock, ours);
    const auto peerOut = qvbench::settledOutput (hot, kBlock, theirs);
    const auto oursOvers = qvbench::oversOf (oursOut, skip, qvbench::kPeerCeiling, kRate);
    const auto peerOvers = qvbench::oversOf (peerOut, skip, qvbench::kPeerCeiling, kRate);
    const auto sine = qvbench::sineProbe (2.0f * qvbench::kPeerCeiling, kRate);   // 6 dB over
    const double oursThd = qvbench::thdPct (qvbench::settledOutput (sine, kBlock, ours), skip, kRate);
    const double peerThd = qvbench::thdPct (qvbench::settledOutput (sine, kBlock, theirs), skip, kRate);

    qvbench::timeSideBySide (state, hot, kBlock, ours, theirs);
    qvbench::reportAgainstPeer (state, oursOvers, peerOvers, oursThd, peerThd, oursOut, peerOut);
}
BENCHMARK (BM_SafetyLimiterVsPeer)->DenseRange (0, (int) qvbench::limiterPeers().size() - 1)->UseManualTime()->Unit (benchmark::kMillisecond);

} // namespace
