// The compressor engine's cost per second of 48 kHz stereo in 512-sample blocks, alone for each
// of its gain computers and side by side with two LV2 compressors on the same buffer with
// comparable settings: threshold -20 dB, ratio 4:1, attack 10 ms, release 80 ms, 6 dB knee,
// no makeup, fully wet.

#include "support/PeerHarness.h"
#include "EngineTiming.h"

#include "dsp/CompEngine.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <string>

namespace
{
constexpr double kSampleRate = 48000.0;
constexpr int kBlockSize = 512;
constexpr double kAudioSeconds = 1.0;
constexpr double kTargetCorePct = 0.2;   // of one core, per second of stereo audio

/** The shared settings in the engine's terms; `kneeDb` 0 and no automatic release select the
    hard knee. */
tandel::rules::CompDecision benchDecision (double kneeDb, bool releaseAuto, double mixPct)
{
    tandel::rules::CompDecision d;
    d.active = true;
    d.ratio = 4.0;
    d.thresholdDb = -20.0;
    d.attackMs = 10.0;
    d.releaseMs = 80.0;
    d.kneeDb = kneeDb;
    d.releaseAuto = releaseAuto;
    d.mixPct = mixPct;
    d.targetGrDb = 0.0;
    return d;
}

/** An engine prepared for the benchmark's block size and stereo, at rest at `d`. */
void prepareAt (CompEngine& engine, const tandel::rules::CompDecision& d)
{
    engine.prepare ({ kSampleRate, (juce::uint32) kBlockSize, 2 });
    engine.setDecision (d);
    engine.reset();
}

void processWith (CompEngine& engine, juce::AudioBuffer<float>& block)
{
    juce::dsp::AudioBlock<float> b (block);
    engine.process (b);
}

/** Output minus input RMS once settled. */
double settledGainDb (const juce::AudioBuffer<float>& program, const std::function<void (juce::AudioBuffer<float>&)>& processBlock)
{
    return qvbench::rmsDb (qvbench::settledOutput (program, kBlockSize, processBlock)) - qvbench::rmsDb (program);
}

//==============================================================================
struct EngineCase
{
    const char* label;
    double kneeDb;
    bool releaseAuto;
    double mixPct;
};

const EngineCase engineCases[] = {
    { "soft knee 6 dB", 6.0, false, 100.0 },
    { "hard knee", 0.0, false, 100.0 },
    { "automatic release", 0.0, true, 100.0 },
    { "soft knee, 50 % parallel", 6.0, false, 50.0 },
};

/** One second of stereo through the engine; target 0.2 % of one core. */
void BM_CompEngine (benchmark::State& state)
{
    const auto& c = engineCases[state.range (0)];
    state.SetLabel (c.label);
    const auto program = qvbench::makeProgramBuffer (kSampleRate, kAudioSeconds);

    CompEngine engine;
    prepareAt (engine, benchDecision (c.kneeDb, c.releaseAuto, c.mixPct));
    const auto run = [&engine] (juce::AudioBuffer<float>& block) { processWith (engine, block); };
    const double gainDb = settledGainDb (program, run);

    qvbench::timeAlone (state, program, kBlockSize, kAudioSeconds, kTargetCorePct, run);
    state.counters["gain_db"] = gainDb;
}
BENCHMARK (BM_CompEngine)
    ->DenseRange (0, (int) std::size (engineCases) - 1)
    ->UseManualTime()
    ->Unit (benchmark::kMillisecond);

//==============================================================================
/** A peer compressor and how to give it the shared settings. Values are set by their displayed
    text (the ports' own units); enumerations without labels by normalised value. */
struct PeerSetting
{
    const char* nameContains;
    const char* valueText;   ///< by text when not null
    float normalised;        ///< otherwise
};

struct PeerCase
{
    const char* label;
    const char* uri;
    PeerSetting settings[8];
    PeerSetting hardKnee;   ///< replaces the knee setting when ours runs its hard-knee path
};

const PeerCase peerCases[] = {
    // LSP takes its threshold and knee as linear gains: -20 dB = 0.1, a 6 dB knee = 0.501.
    { "LSP Compressor Stereo", "http://lsp-plug.in/plugins/lv2/compressor_stereo",
      { { "Attack threshold", "0.1", 0 }, { "Attack time", "10", 0 }, { "Release time", "80", 0 },
        { "Ratio", "4", 0 }, { "Knee", "0.501187", 0 }, { "Sidechain mode", nullptr, 0.0f /* peak */ },
        { nullptr, nullptr, 0 }, { nullptr, nullptr, 0 } },
      { "Knee", "1", 0 } },   // 0 dB
    // The stereo ZamComp.
    { "ZamCompX2", "urn:zamaudio:ZamCompX2",
      { { "Threshold", "-20", 0 }, { "Attack", "10", 0 }, { "Release", "80", 0 }, { "Ratio", "4", 0 },
        { "Knee", "6", 0 }, { "Makeup", "0", 0 }, { nullptr, nullptr, 0 }, { nullptr, nullptr, 0 } },
      { "Knee", "0", 0 } },
};

bool apply (qvbench::Lv2Peer& peer, const PeerSetting& s)
{
    return s.valueText != nullptr ? peer.setParameterText (s.nameContains, s.valueText)
                                  : peer.setParameter (s.nameContains, s.normalised);
}

bool applySettings (qvbench::Lv2Peer& peer, const PeerCase& peerCase, bool hardKnee)
{
    for (const auto& s : peerCase.settings)
    {
        if (s.nameContains == nullptr)
            break;
        if (! apply (peer, s))
            return false;
    }
    return ! hardKnee || apply (peer, peerCase.hardKnee);
}

/** Ours and the peer alternately over the same second of audio, so both see the machine in the
    same state; the counters split the time and give ours / peer (target <= 1). Second argument:
    0 = 6 dB knee on both sides, 1 = hard knee on both sides. */
void BM_CompEngineVsPeer (benchmark::State& state)
{
    const auto& peerCase = peerCases[state.range (0)];
    const bool hardKnee = state.range (1) == 1;
    state.SetLabel (std::string (peerCase.label) + (hardKnee ? ", hard knee" : ", 6 dB knee"));

    qvbench::Lv2Peer peer;
    if (! qvbench::loadPeerOrSkip (state, peer, peerCase.uri, kSampleRate, kBlockSize))
        return;
    if (! applySettings (peer, peerCase, hardKnee))
    {
        state.SkipWithError ("peer lacks a parameter the comparison sets");
        return;
    }

    const auto program = qvbench::makeProgramBuffer (kSampleRate, kAudioSeconds);
    CompEngine engine;
    prepareAt (engine, benchDecision (hardKnee ? 0.0 : 6.0, false, 100.0));
    const auto ours = [&engine] (juce::AudioBuffer<float>& block) { processWith (engine, block); };
    const auto theirs = [&peer] (juce::AudioBuffer<float>& block) { peer.process (block); };

    // Both must actually compress this material, or the comparison is not like for like.
    const double oursGainDb = settledGainDb (program, ours);
    const double peerGainDb = settledGainDb (program, theirs);
    if (! (oursGainDb < -1.0 && peerGainDb < -1.0))
    {
        state.SkipWithError ("ours or the peer does not compress the test buffer: settings did not reach it");
        return;
    }

    qvbench::timeSideBySide (state, program, kBlockSize, ours, theirs);
    state.counters["ours_gain_db"] = oursGainDb;
    state.counters["peer_gain_db"] = peerGainDb;
    state.counters["peer_channels"] = peer.numChannels();
}
BENCHMARK (BM_CompEngineVsPeer)
    ->ArgsProduct ({ benchmark::CreateDenseRange (0, (int) std::size (peerCases) - 1, 1), { 0, 1 } })
    ->UseManualTime()
    ->Unit (benchmark::kMillisecond);

} // namespace
