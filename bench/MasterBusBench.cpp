// The master bus: the mastering engine, the multiband compressor and the glue timed per second
// of 48 kHz stereo in 512-sample blocks; the mastering limiter side by side with three LV2
// limiters fed the pre-gain our ride settles at, at the same -1 dB ceiling (overs, true peak
// by libebur128, THD on a sine pushed 6 dB into the ceiling, and time); the multiband side by
// side with LSP's multiband compressor; how loud each of those limiters can make a drum bus and
// speech under the same ceiling; and the reference analysis of a 90 s stereo file.

#include "support/PeerHarness.h"
#include "EngineTiming.h"
#include "LimiterMeasures.h"

#include "analysis/ReferenceProfile.h"
#include "dsp/MasterGlueEngine.h"
#include "dsp/MasteringEngine.h"
#include "dsp/MultibandCompEngine.h"

#include "tests/support/GainMotion.h"
#include "tests/support/ReferenceLoudness.h"
#include "tests/support/SongRenderer.h"
#include "tests/support/TruePeak.h"
#include "tests/support/Voices.h"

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
void prepareLimiter (MasteringEngine& e, float preGain, float maxGain = 15.848933f)
{
    e.prepare ({ kRate, (juce::uint32) kBlock, 2 });
    e.enabled = true;
    e.ceiling = kCeiling;
    e.maxGain = maxGain;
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
/** The three loud masters that land under their aim: a drum bus from -23 to -14 LUFS, speech
    from -23 to -9 and the drum bus from -16 to -9 (aim = target - 0.5), as the landing tests
    make them: the drum stem of the first test song twice over, or four spoken phrases with
    half-second pauses repeated to 24 s, both channels alike, at 48 kHz. */
struct LoudCase
{
    const char* label;
    bool drums;
    double inputLufs, aimLufs;
};

constexpr LoudCase kLoudCases[] = {
    { "drums -23 to -14.5", true, -23.0, -14.5 },
    { "speech -23 to -9.5", false, -23.0, -9.5 },
    { "drums -16 to -9.5", true, -16.0, -9.5 },
};

juce::AudioBuffer<float> loudMaterial (const LoudCase& c)
{
    std::vector<float> mono;
    if (c.drums)
    {
        std::string error;
        const auto stems = qvtest::renderSong (qvtest::songsForTests()[0], error);
        mono = stems.drums;
        mono.insert (mono.end(), stems.drums.begin(), stems.drums.end());
    }
    else
    {
        const auto v = qvtest::spokenTake ({ "Good evening and welcome to the show.", "Tonight we have three bands for you.",
                                             "Please keep the aisles clear, and enjoy the music.", "The first band is on in ten minutes." },
                                           kRate, 0.5);
        while (! v.empty() && mono.size() < (std::size_t) (24.0 * kRate))
            mono.insert (mono.end(), v.begin(), v.end());
    }
    if (mono.empty())
        return {};
    const double gain = std::pow (10.0, (c.inputLufs - qvtest::referenceLufs ({ mono, mono }, kRate)) / 20.0);
    juce::AudioBuffer<float> b (2, (int) mono.size());
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < b.getNumSamples(); ++i)
            b.setSample (ch, i, (float) (mono[(size_t) i] * gain));
    return b;
}

/** `input` pushed by `pushDb` through our limiter (the engine with that make-up held) or through
    the peer (its own input gain at 0 dB; a second of silence first, so it starts at rest). */
juce::AudioBuffer<float> pushedThrough (bool ours, qvbench::Lv2Peer& peer, const juce::AudioBuffer<float>& input, double pushDb)
{
    const float preGain = (float) std::pow (10.0, pushDb / 20.0);
    auto out = ours ? input : qvbench::scaled (input, preGain);
    if (ours)
    {
        MasteringEngine e;
        prepareLimiter (e, preGain, 1000.0f);
        qvbench::processInBlocks (out, kBlock, [&e] (juce::AudioBuffer<float>& b) { processWith (e, b); });
        return out;
    }
    juce::AudioBuffer<float> quiet (2, (int) kRate);
    quiet.clear();
    qvbench::processInBlocks (quiet, kBlock, [&peer] (juce::AudioBuffer<float>& b) { peer.process (b); });
    qvbench::processInBlocks (out, kBlock, [&peer] (juce::AudioBuffer<float>& b) { peer.process (b); });
    return out;
}

/** THD of the limiter (ours held at unity make-up, or the peer) on a 50 Hz sine 6 dB into the
    ceiling, read after 0.3 s: what a fast release costs a bass line. */
double bassThdPct (bool ours, qvbench::Lv2Peer& peer)
{
    const auto bass = qvbench::sineProbe (2.0f * kCeiling, kRate, 50.0);
    MasteringEngine held;
    prepareLimiter (held, 1.0f);
    const auto bassOut = ours ? outputOf (bass, [&held] (juce::AudioBuffer<float>& b) { processWith (held, b); })
                              : outputOf (bass, [&peer] (juce::AudioBuffer<float>& b) { peer.process (b); });
    return qvbench::thdPct (bassOut, (int) (0.3 * kRate), kRate, 50.0);
}

/** Loudness (libebur128, after the first 2 s) and true peak (32 points per sample) of a stereo
    output. */
std::pair<double, double> loudnessAndTruePeak (const juce::AudioBuffer<float>& out)
{
    const int skip = (int) (2.0 * kRate);
    std::vector<std::vector<float>> ch (2);
    for (int c = 0; c < 2; ++c)
        ch[(size_t) c].assign (out.getReadPointer (c) + skip, out.getReadPointer (c) + out.getNumSamples());
    return { qvtest::referenceLufs (ch, kRate), qvtest::truePeakDb (ch) };
}

/** How loud each limiter can make the three masters at the same -1 dB ceiling: the material
    pushed by the plain loudness match (aim - input loudness) and by 3 to 20 dB more, through
    the peer at its own release, through our limiter (the engine with that make-up held), and
    through our whole engine riding to the target with its default and a 20 dB crush allowance.
    Counters: landed LUFS and true peak at each push; "reach_db" is the least push over the plain
    match (of those tried) that lands within 0.5 LU of the aim (-1: none does); "thd_50hz_pct" what
    the limiter does to a 50 Hz sine 6 dB into the ceiling (the price of a fast release). Range 0:
    the peer (limiterPeers order, 3 = ours); range 1: the case. */
void BM_MasteringLoudnessVsPeer (benchmark::State& state)
{
    const bool ours = state.range (0) == (int) qvbench::limiterPeers().size();
    const auto& c = kLoudCases[(size_t) state.range (1)];
    const auto input = loudMaterial (c);
    state.SetLabel (std::string (ours ? "ours" : qvbench::limiterPeers()[(size_t) state.range (0)].label) + ", " + c.label);
    if (input.getNumSamples() == 0)
    {
        state.SkipWithError ("material could not be made (fluidsynth or espeak-ng missing)");
        return;
    }
    qvbench::Lv2Peer peer;
    if (! ours && ! qvbench::loadLimiterPeer (state, peer, qvbench::limiterPeers()[(size_t) state.range (0)], kRate, kBlock))
        return;
    const double plain = c.aimLufs - c.inputLufs;
    double reach = -1.0;
    for (auto _ : state)
    {
        for (double extra : { 0.0, 3.0, 6.0, 10.0, 15.0, 20.0 })
        {
            const auto [lufs, tp] = loudnessAndTruePeak (pushedThrough (ours, peer, input, plain + extra));
            const std::string at = "+" + std::to_string ((int) extra);
            state.counters["lufs_" + at] = lufs;
            state.counters["tp_" + at] = tp;
            if (reach < 0.0 && lufs >= c.aimLufs - 0.5)
                reach = extra;
        }
        if (ours)
            for (float allowance : { 0.0f, 20.0f })
            {
                MasteringEngine e;
                e.prepare ({ kRate, (juce::uint32) kBlock, 2 });
                e.enabled = true;
                e.targetLufs = (float) (c.aimLufs + 0.5);
                e.targetOffsetDb = 0.5f;
                e.crushExtraDb = allowance;
                e.ceiling = kCeiling;
                e.maxGain = 15.848933f;
                e.crestLoDb = -100.0f;
                e.crestHiDb = -99.0f;
                auto out = input;
                qvbench::processInBlocks (out, kBlock, [&e] (juce::AudioBuffer<float>& b) { processWith (e, b); });
                const auto [lufs, tp] = loudnessAndTruePeak (out);
                state.counters[allowance == 0.0f ? "engine_lufs" : "engine_lufs_squeeze20"] = lufs;
                state.counters[allowance == 0.0f ? "engine_tp" : "engine_tp_squeeze20"] = tp;
            }
    }
    state.counters["reach_db"] = reach;

    state.counters["thd_50hz_pct"] = bassThdPct (ours, peer);
}
BENCHMARK (BM_MasteringLoudnessVsPeer)->ArgsProduct ({ benchmark::CreateDenseRange (0, (int) qvbench::limiterPeers().size(), 1),
                                                      benchmark::CreateDenseRange (0, (int) std::size (kLoudCases) - 1, 1) })
    ->Iterations (1)->Unit (benchmark::kSecond);

//==============================================================================
std::vector<std::vector<float>> channelsOf (const juce::AudioBuffer<float>& b)
{
    std::vector<std::vector<float>> ch ((std::size_t) b.getNumChannels());
    for (int c = 0; c < b.getNumChannels(); ++c)
        ch[(size_t) c].assign (b.getReadPointer (c), b.getReadPointer (c) + b.getNumSamples());
    return ch;
}

/** How each limiter sounds on full mixes made loud: the six test songs (stereo mixes of the
    rendered stems, at 48 kHz), each brought to -14 LUFS and pushed until the limiter's output
    lands at -9 LUFS (libebur128 after 2 s, within 0.05 LU; the push found by a few secant
    steps), through the peer at its own release or through our limiter (the engine with that
    make-up held). Counters, averaged over the songs: the push needed, pumping and crunch of the
    gain trace (see GainMotion), mean reduction, true peak (32 points per sample); and
    "thd_50hz_pct" on a 50 Hz sine 6 dB into the ceiling. Range 0: the peer (limiterPeers order,
    3 = ours). */
void BM_MasteringPumpingVsPeer (benchmark::State& state)
{
    const bool ours = state.range (0) == (int) qvbench::limiterPeers().size();
    state.SetLabel (ours ? "ours" : qvbench::limiterPeers()[(size_t) state.range (0)].label);
    std::vector<juce::AudioBuffer<float>> mixes;
    for (const auto& spec : qvtest::songsForTests())
    {
        if (spec.sampleRateHz != kRate)
            continue;
        std::string error;
        const auto stems = qvtest::renderSong (spec, error);
        if (stems.empty())
            continue;
        const auto mix = stems.stereoMix();
        const double gain = std::pow (10.0, (-14.0 - qvtest::referenceLufs (mix, kRate)) / 20.0);
        juce::AudioBuffer<float> b (2, (int) mix[0].size());
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < b.getNumSamples(); ++i)
                b.setSample (c, i, (float) (mix[(size_t) c][(size_t) i] * gain));
        mixes.push_back (std::move (b));
    }
    if (mixes.empty())
    {
        state.SkipWithError ("no song could be rendered (fluidsynth missing)");
        return;
    }
    qvbench::Lv2Peer peer;
    if (! ours && ! qvbench::loadLimiterPeer (state, peer, qvbench::limiterPeers()[(size_t) state.range (0)], kRate, kBlock))
        return;
    double push = 0.0, pump = 0.0, crunch = 0.0, reduction = 0.0, tp = -120.0, worstMiss = 0.0;
    for (auto _ : state)
    {
        for (const auto& mix : mixes)
        {
            double lb = 0.0;
            const double b = qvtest::pushToLand ([&] (double p) { return loudnessAndTruePeak (pushedThrough (ours, peer, mix, p)).first; }, -9.0, &lb);
            const auto out = pushedThrough (ours, peer, mix, b);
            const auto pushed = qvbench::scaled (mix, (float) std::pow (10.0, b / 20.0));
            const auto m = qvtest::gainMotion (qvtest::gainTraceDb (channelsOf (pushed), channelsOf (out), kRate));
            push += b;
            pump += m.pumpingDb;
            crunch += m.crunchDb;
            reduction += m.meanReductionDb;
            tp = std::max (tp, loudnessAndTruePeak (out).second);
            worstMiss = std::max (worstMiss, std::abs (lb + 9.0));
        }
    }
    const double songs = (double) mixes.size();
    state.counters["songs"] = songs;
    state.counters["push_db"] = push / songs;
    state.counters["pumping_db"] = pump / songs;
    state.counters["crunch_db"] = crunch / songs;
    state.counters["mean_reduction_db"] = reduction / songs;
    state.counters["tp_dbtp"] = tp;
    state.counters["worst_miss_lu"] = worstMiss;

    state.counters["thd_50hz_pct"] = bassThdPct (ours, peer);
}
BENCHMARK (BM_MasteringPumpingVsPeer)->DenseRange (0, (int) qvbench::limiterPeers().size(), 1)->Iterations (1)->Unit (benchmark::kSecond);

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
