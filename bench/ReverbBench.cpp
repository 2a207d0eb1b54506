// The space engines' cost and tails. The send engine with both reverb returns and the echo per
// second of 48 kHz stereo (target 1.5 % of one core) and beside a Dragonfly reverb; the lush
// reverb per stereo sample (target 60 ns) and, character by character, beside Dragonfly Plate,
// Hall and Room set to the same decay: time, T30 by Schroeder integration and echo density,
// all in one run.

#include "support/PeerHarness.h"
#include "EngineTiming.h"

#include "dsp/LushVerb.h"
#include "dsp/SendEngine.h"
#include "tests/support/ReverbMeasures.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <string>

namespace
{
constexpr double kSampleRate = 48000.0;
constexpr int kBlockSize = 512;
constexpr double kAudioSeconds = 1.0;
constexpr double kSendTargetCorePct = 1.5;
constexpr double kLushTargetNsPerSample = 60.0;

/** The send engine as a vocal uses it: plate and hall returns, a 110 ms echo, a light duck. */
void prepareSends (SendEngine& engine)
{
    tandel::rules::SendDecision d;
    d.reverbOn = true;
    d.reverbSendDb = -14.0;
    d.reverbType = "plate";
    d.reverb2On = true;
    d.reverb2SendDb = -20.0;
    d.reverb2Type = "hall";
    d.delayOn = true;
    d.delaySendDb = -18.0;
    d.delayMs = 110.0;
    d.duckAmount = 0.3;
    engine.prepare ({ kSampleRate, (juce::uint32) kBlockSize, 2 });
    engine.setDecision (d);
    engine.setTailHighPassHz (300.0f);
    engine.setPreDelayMs (22.0f, 22.0f);
    engine.reset();
}

void processSends (SendEngine& engine, juce::AudioBuffer<float>& block)
{
    juce::dsp::AudioBlock<float> b (block);
    engine.process (b);
}

void processLush (LushVerb& verb, juce::AudioBuffer<float>& block)
{
    juce::dsp::AudioBlock<float> b (block);
    verb.process (juce::dsp::ProcessContextReplacing<float> (b));
}

/** Channel 0 of a processor's answer to a unit impulse on both channels, `seconds` long. */
std::vector<float> impulseResponse (double seconds, const std::function<void (juce::AudioBuffer<float>&)>& processBlock)
{
    juce::AudioBuffer<float> b (2, (int) (seconds * kSampleRate));
    b.clear();
    b.setSample (0, 0, 1.0f);
    b.setSample (1, 0, 1.0f);
    qvbench::processInBlocks (b, kBlockSize, processBlock);
    return std::vector<float> (b.getReadPointer (0), b.getReadPointer (0) + b.getNumSamples());
}

//==============================================================================
/** One second of stereo through both returns and the echo; target 1.5 % of one core. */
void BM_SendEngine (benchmark::State& state)
{
    const auto program = qvbench::makeProgramBuffer (kSampleRate, kAudioSeconds);
    SendEngine engine;
    prepareSends (engine);
    const auto run = [&engine] (juce::AudioBuffer<float>& block) { processSends (engine, block); };
    const double addedDb = qvbench::rmsDb (qvbench::settledOutput (program, kBlockSize, run)) - qvbench::rmsDb (program);
    qvbench::timeAlone (state, program, kBlockSize, kAudioSeconds, kSendTargetCorePct, run);
    state.counters["level_change_db"] = addedDb;
}
BENCHMARK (BM_SendEngine)->UseManualTime()->Unit (benchmark::kMillisecond);

//==============================================================================
/** The peer reverbs, each set fully wet at a given decay. */
struct PeerCase
{
    const char* label;
    const char* uri;
    LushVerb::Type character;
};

const PeerCase peerCases[] = {
    { "Dragonfly Plate", "urn:dragonfly:plate", LushVerb::plate },
    { "Dragonfly Hall", "https://github.com/michaelwillis/dragonfly-reverb", LushVerb::hall },
    { "Dragonfly Room", "urn:dragonfly:room", LushVerb::room },
};

constexpr double kPeerLongestDecaySec = 10.0; // the Dragonfly reverbs' largest "Decay"

/** Fully wet, no early reflections, no pre-delay, open filters, the given decay (seconds). */
bool setUpPeer (qvbench::Lv2Peer& peer, double decaySec)
{
    bool ok = peer.setParameterText ("Dry Level", "0")
           && peer.setParameterText ("Decay", juce::String (std::min (decaySec, kPeerLongestDecaySec), 2).toStdString())
           && peer.setParameterText ("Predelay", "0")
           && peer.setParameterText ("Low Cut", "0")
           && peer.setParameterText ("High Cut", "16000");
    // The plate has a single "Wet Level"; the hall and the room mix early and late sound.
    if (peer.setParameterText ("Late Level", "100"))
        ok = ok && peer.setParameterText ("Early Level", "0");
    else
        ok = ok && peer.setParameterText ("Wet Level", "100");
    return ok;
}

void BM_SendEngineVsPeer (benchmark::State& state)
{
    const auto& peerCase = peerCases[state.range (0)];
    state.SetLabel (std::string ("send engine (2 returns + echo) vs ") + peerCase.label);
    qvbench::Lv2Peer peer;
    if (! qvbench::loadPeerOrSkip (state, peer, peerCase.uri, kSampleRate, kBlockSize))
        return;
    if (! setUpPeer (peer, 2.0))
    {
        state.SkipWithError ("peer lacks a parameter the comparison sets");
        return;
    }
    const auto program = qvbench::makeProgramBuffer (kSampleRate, kAudioSeconds);
    SendEngine engine;
    prepareSends (engine);
    qvbench::timeSideBySide (state, program, kBlockSize,
                             [&engine] (juce::AudioBuffer<float>& block) { processSends (engine, block); },
                             [&peer] (juce::AudioBuffer<float>& block) { peer.process (block); });
}
BENCHMARK (BM_SendEngineVsPeer)->DenseRange (0, 2)->UseManualTime()->Unit (benchmark::kMillisecond);

//==============================================================================
/** One second of stereo through the lush reverb per character; target 60 ns per stereo sample. */
void BM_LushVerb (benchmark::State& state)
{
    const auto character = (LushVerb::Type) state.range (0);
    state.SetLabel (character == LushVerb::hall ? "hall" : character == LushVerb::room ? "room" : "plate");
    const auto program = qvbench::makeProgramBuffer (kSampleRate, kAudioSeconds);
    LushVerb verb;
    verb.prepare ({ kSampleRate, (juce::uint32) kBlockSize, 2 });
    verb.setCharacter (character);
    qvbench::timeAlone (state, program, kBlockSize, kAudioSeconds,
                        [&verb] (juce::AudioBuffer<float>& block) { processLush (verb, block); });
    // ms per audio second over 48000 samples, in ns.
    state.counters["ns_per_stereo_sample"] = benchmark::Counter (state.counters["ms_per_audio_s"].value * 1.0e6 / kSampleRate,
                                                                 benchmark::Counter::kAvgIterations);
    state.counters["target_ns"] = kLushTargetNsPerSample;
}
BENCHMARK (BM_LushVerb)->DenseRange (0, 2)->UseManualTime()->Unit (benchmark::kMillisecond);

/** Ours and the Dragonfly reverb of the same kind, the peer set to our measured decay (capped at
    its 10 s), alternately over the same second; then both tails measured from impulse
    responses: T30 and the normalised echo density at 50 and 200 ms. */
void BM_LushVerbVsPeer (benchmark::State& state)
{
    const auto& peerCase = peerCases[state.range (0)];
    state.SetLabel (std::string ("lush ") + (peerCase.character == LushVerb::hall ? "hall" : peerCase.character == LushVerb::room ? "room" : "plate")
                    + " vs " + peerCase.label);

    LushVerb verb;
    verb.prepare ({ kSampleRate, (juce::uint32) kBlockSize, 2 });
    verb.setCharacter (peerCase.character);
    const auto ours = [&verb] (juce::AudioBuffer<float>& block) { processLush (verb, block); };
    const auto ourIr = impulseResponse (30.0, ours);
    verb.reset();
    const double ourT30 = qvtest::reverb::decayTimeSec (ourIr, kSampleRate);

    qvbench::Lv2Peer peer;
    if (! qvbench::loadPeerOrSkip (state, peer, peerCase.uri, kSampleRate, kBlockSize))
        return;
    if (! setUpPeer (peer, ourT30))
    {
        state.SkipWithError ("peer lacks a parameter the comparison sets");
        return;
    }
    const auto theirs = [&peer] (juce::AudioBuffer<float>& block) { peer.process (block); };
    const auto peerIr = impulseResponse (30.0, theirs);
    const double peerT30 = qvtest::reverb::decayTimeSec (peerIr, kSampleRate);

    const auto program = qvbench::makeProgramBuffer (kSampleRate, kAudioSeconds);
    qvbench::timeSideBySide (state, program, kBlockSize, ours, theirs);
    state.counters["ours_t30_s"] = ourT30;
    state.counters["peer_t30_s"] = peerT30;
    state.counters["ours_density_50ms"] = qvtest::reverb::echoDensity (ourIr, kSampleRate, 0.05);
    state.counters["peer_density_50ms"] = qvtest::reverb::echoDensity (peerIr, kSampleRate, 0.05);
    state.counters["ours_density_200ms"] = qvtest::reverb::echoDensity (ourIr, kSampleRate, 0.2);
    state.counters["peer_density_200ms"] = qvtest::reverb::echoDensity (peerIr, kSampleRate, 0.2);
}
BENCHMARK (BM_LushVerbVsPeer)->DenseRange (0, 2)->UseManualTime()->Unit (benchmark::kMillisecond);

} // namespace
