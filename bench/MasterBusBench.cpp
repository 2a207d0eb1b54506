// The master bus: the mastering engine, the multiband compressor and the glue timed per second
// of 48 kHz stereo in 512-sample blocks; the mastering limiter side by side with three LV2
// limiters fed the pre-gain our ride settles at, at the same -1 dB ceiling (overs, true peak
// by libebur128, THD on a sine pushed 6 dB into the ceiling, and time); the multiband side by
// side with LSP's multiband compressor; and the reference analysis of a 90 s stereo file.

#include "support/PeerHarness.h"
#include "EngineTiming.h"
#include "LimiterMeasures.h"

#include "analysis/ReferenceProfile.h"
#include "dsp/MasterGlueEngine.h"
#include "dsp/MasteringEngine.h"
#include "dsp/MultibandCompEngine.h"

#include <benchmark/benchmark.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include <chrono>
#include <cmath>
#include <complex>
#include <filesystem>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;
constexpr double kSeconds = 4.0;
constexpr float kCeiling = qvbench::kPeerCeiling;   // -1 dB, as the peers are set

void processWith (MasteringEngine& e, juce::AudioBuffer<float>& b)
{
    juce::dsp::AudioBlock<float> block (b);
    e.process (block);
}

/** The pre-gain our ride settles at on the programme for a -9 LUFS target (loud enough that the
    limiter works). */
float settledPreGain (const juce::AudioBuffer<float>& program)
{
    MasteringEngine e;
    e.prepare ({ kRate, (juce::uint32) kBlock, 2 });
    e.enabled = true;
    e.targetLufs = -9.0f;
    e.maxGain = 15.848933f;
    e.ceiling = kCeiling;
    e.crushAllowanceDb = 24.0f;   // let it push: this is a limiter comparison
    auto copy = program;
    for (int pass = 0; pass < 3; ++pass)
    {
        copy = program;
        qvbench::processInBlocks (copy, kBlock, [&e] (juce::AudioBuffer<float>& b) { processWith (e, b); });
    }
    return e.preGainNow.load();
}

/** Our limiter alone: the engine with its pre-gain preset and held. */
void prepareLimiter (MasteringEngine& e, float preGain)
{
    e.prepare ({ kRate, (juce::uint32) kBlock, 2 });
    e.enabled = true;
    e.ceiling = kCeiling;
    e.maxGain = 15.848933f;
    e.presetPreGain (preGain);
    e.holdGain = true;
}

/** Runs `run` over a copy of `in` (after one warm-up pass over it) and returns the output. */
juce::AudioBuffer<float> outputOf (const juce::AudioBuffer<float>& in, const std::function<void (juce::AudioBuffer<float>&)>& run)
{
    return qvbench::settledOutput (in, kBlock, run);
}

//==============================================================================
void BM_MasteringEngine (benchmark::State& state)
{
    const auto program = qvbench::makeProgramBuffer (kRate, kSeconds);
    MasteringEngine e;
    e.prepare ({ kRate, (juce::uint32) kBlock, 2 });
    e.enabled = true;
    e.targetLufs = -9.0f;
    e.maxGain = 15.848933f;
    e.ceiling = kCeiling;
    qvbench::timeAlone (state, program, kBlock, kSeconds, 0.5, [&e] (juce::AudioBuffer<float>& b) { processWith (e, b); });
    state.counters["pre_gain_db"] = 20.0 * std::log10 (e.preGainNow.load());
}
BENCHMARK (BM_MasteringEngine)->UseManualTime()->Unit (benchmark::kMillisecond);

/** White-noise bursts (150 ms in every 500 ms, starting abruptly) peaking at -1 dBFS. */
juce::AudioBuffer<float> whiteBursts (double rate, double seconds)
{
    juce::AudioBuffer<float> b (2, (int) (seconds * rate));
    juce::Random random (17);
    const int period = (int) (0.5 * rate), on = (int) (0.15 * rate);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < b.getNumSamples(); ++i)
            b.setSample (c, i, i % period < on ? 0.891251f * (2.0f * random.nextFloat() - 1.0f) : 0.0f);
    return b;
}

/** Ours and a peer on a material pushed into the ceiling (the peers get our make-up applied to
    their input, having no loudness target): time side by side, overs and true peak of both
    (libebur128 and 32 points per sample), and THD of both on a 1 kHz sine pushed 6 dB into the
    ceiling. Material 0: the programme 10 dB down (about -20 LUFS) with the make-up our ride
    settles at for -9 LUFS (about +11 dB); material 1: white-noise bursts at -1 dBFS pushed
    +18 dB. */
void BM_MasteringLimiterVsPeer (benchmark::State& state)
{
    const auto& peerCase = qvbench::limiterPeers()[(size_t) state.range (0)];
    const bool bursts = state.range (1) == 1;
    state.SetLabel (std::string (peerCase.label) + (bursts ? ", white bursts +18 dB" : ", programme to -9 LUFS"));
    qvbench::Lv2Peer peer;
    if (! qvbench::loadLimiterPeer (state, peer, peerCase, kRate, kBlock))
        return;

    const auto program = bursts ? whiteBursts (kRate, kSeconds) : qvbench::scaled (qvbench::makeProgramBuffer (kRate, kSeconds), 0.316228f);
    const float preGain = bursts ? 7.943282f : settledPreGain (program);
    const auto pushed = qvbench::scaled (program, preGain);

    MasteringEngine engine;
    prepareLimiter (engine, preGain);
    const auto ours = [&engine] (juce::AudioBuffer<float>& b) { processWith (engine, b); };
    const auto theirs = [&peer] (juce::AudioBuffer<float>& b) { peer.process (b); };

    const int skip = (int) (0.05 * kRate);
    const auto oursOut = outputOf (program, ours);
    const auto peerOut = outputOf (pushed, theirs);
    const auto oursOvers = qvbench::oversOf (oursOut, skip, kCeiling, kRate);
    const auto peerOvers = qvbench::oversOf (peerOut, skip, kCeiling, kRate);

    const float sineAmp = kCeiling * 2.0f / preGain;   // 6 dB over the ceiling after the pre-gain
    const double oursThd = qvbench::thdPct (outputOf (qvbench::sineProbe (sineAmp, kRate), ours), skip, kRate);
    const double peerThd = qvbench::thdPct (outputOf (qvbench::scaled (qvbench::sineProbe (sineAmp, kRate), preGain), theirs), skip, kRate);

    // Timing: both on the pushed buffer (ours then with a pre-gain of 1, the peer's own input
    // gain left at 0 dB), so both limit the same signal.
    MasteringEngine timed;
    prepareLimiter (timed, 1.0f);
    qvbench::timeSideBySide (state, pushed, kBlock, [&timed] (juce::AudioBuffer<float>& b) { processWith (timed, b); }, theirs);
    state.counters["pre_gain_db"] = 20.0 * std::log10 (preGain);
    qvbench::reportAgainstPeer (state, oursOvers, peerOvers, oursThd, peerThd, oursOut, peerOut);
}
BENCHMARK (BM_MasteringLimiterVsPeer)->ArgsProduct ({ benchmark::CreateDenseRange (0, (int) qvbench::limiterPeers().size() - 1, 1), { 0, 1 } })
    ->UseManualTime()->Unit (benchmark::kMillisecond);

//==============================================================================
MultibandCompEngine::BandSet masterBands (bool tiled = false)
{
    // The master's three bands as the tick sets them by default, plus two more, all engaged
    // (overlapping: applied one after another); or four that tile the spectrum (split as a tree).
    MultibandCompEngine::BandSet bands {};
    const float edges[5][2] = { { 0, 150 }, { 150, 800 }, { 800, 5000 }, { 5000, 20000 }, { 7000, 20000 } };
    for (int b = 0; b < (tiled ? 4 : 5); ++b)
    {
        auto& band = bands[(size_t) b];
        band.on = true;
        band.loHz = edges[b][0];
        band.hiHz = edges[b][1];
        band.overAverage = 1.0f;    // always over its own average: compressing all the time
        band.rangeDb = 3.0f;
        band.bandGainDb = 1.0f;
        band.ratio = 2.0f;
    }
    return bands;
}

void BM_MultibandCompEngine (benchmark::State& state)
{
    const auto program = qvbench::makeProgramBuffer (kRate, kSeconds);
    const bool tiled = state.range (0) == 1;
    state.SetLabel (tiled ? "four bands that tile (tree)" : "five overlapping bands (in series)");
    MultibandCompEngine e;
    e.setBands (masterBands (tiled));
    e.prepare ({ kRate, (juce::uint32) kBlock, 2 });
    qvbench::timeAlone (state, program, kBlock, kSeconds, 0.5, [&e] (juce::AudioBuffer<float>& b) {
        juce::dsp::AudioBlock<float> block (b);
        e.process (block);
    });
}
BENCHMARK (BM_MultibandCompEngine)->DenseRange (0, 1)->UseManualTime()->Unit (benchmark::kMillisecond);

/** Ours with five bands beside LSP's stereo multiband compressor at its defaults (four bands,
    split automatically); both compress the programme. */
void BM_MultibandVsLsp (benchmark::State& state)
{
    state.SetLabel ("LSP Multiband Compressor Stereo");
    qvbench::Lv2Peer peer;
    if (! qvbench::loadPeerOrSkip (state, peer, "http://lsp-plug.in/plugins/lv2/mb_compressor_stereo", kRate, kBlock))
        return;
    const auto program = qvbench::makeProgramBuffer (kRate, kSeconds);
    MultibandCompEngine e;
    e.setBands (masterBands());
    e.prepare ({ kRate, (juce::uint32) kBlock, 2 });
    qvbench::timeSideBySide (state, program, kBlock,
                             [&e] (juce::AudioBuffer<float>& b) { juce::dsp::AudioBlock<float> block (b); e.process (block); },
                             [&peer] (juce::AudioBuffer<float>& b) { peer.process (b); });
}
BENCHMARK (BM_MultibandVsLsp)->UseManualTime()->Unit (benchmark::kMillisecond);

void BM_MasterGlueEngine (benchmark::State& state)
{
    const auto program = qvbench::makeProgramBuffer (kRate, kSeconds);
    MasterGlueEngine e;
    e.prepare (kRate, kBlock);
    e.enabled = true;
    e.amount = 0.08f;
    e.highPassCoeff = MasterGlueEngine::highPassCoeffFor (200.0, kRate);
    qvbench::timeAlone (state, program, kBlock, kSeconds, 0.7, [&e] (juce::AudioBuffer<float>& b) { e.process (b); });
}
BENCHMARK (BM_MasterGlueEngine)->UseManualTime()->Unit (benchmark::kMillisecond);

//==============================================================================
/** A 90 s stereo reference read and measured from a file (0 = WAV, 1 = FLAC, both 16-bit
    44.1 kHz); target 1 s. */
void BM_ReferenceAnalysis (benchmark::State& state)
{
    const bool flac = state.range (0) == 1;
    state.SetLabel (flac ? "90 s stereo FLAC" : "90 s stereo WAV");
    const auto dir = std::filesystem::temp_directory_path() / "quorven-bench-reference";
    std::filesystem::create_directories (dir);
    const juce::File file ((dir / (flac ? "ref.flac" : "ref.wav")).string());
    if (! file.existsAsFile())
    {
        const auto program = qvbench::makeProgramBuffer (44100.0, 90.0);
        std::unique_ptr<juce::AudioFormat> format (flac ? (juce::AudioFormat*) new juce::FlacAudioFormat() : new juce::WavAudioFormat());
        auto stream = file.createOutputStream();
        std::unique_ptr<juce::AudioFormatWriter> writer (format->createWriterFor (stream.release(), 44100.0, 2, 16, {}, 0));
        if (writer == nullptr)
        {
            state.SkipWithError ("cannot write the reference file");
            return;
        }
        writer->writeFromAudioSampleBuffer (program, 0, program.getNumSamples());
    }
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        tandel::analysis::ReferenceProfile p;
        const bool ok = tandel::analysis::analyseFile (file, p);
        state.SetIterationTime (std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count());
        if (! ok)
            state.SkipWithError ("analysis failed");
        benchmark::DoNotOptimize (p);
    }
    state.counters["target_ms"] = 1000.0;
}
BENCHMARK (BM_ReferenceAnalysis)->DenseRange (0, 1)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (3);

} // namespace
