#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <benchmark/benchmark.h>

#include <utility>
#include <vector>

/** What the limiter benchmarks measure on ours and on the LV2 limiters beside it: the peers
    with their settings for a -1 dBFS ceiling, overs and true peak (libebur128 and the tests'
    32-point reconstruction), THD on a 1 kHz tone pushed into the ceiling. */
namespace qvbench
{

/** A peer limiter and its settings (by displayed text) for a -1 dBFS ceiling. */
struct LimiterPeer
{
    const char* label;
    const char* uri;
    std::vector<std::pair<const char*, const char*>> settings;
};

/** x42-dpl (true peak on), LSP Limiter Stereo and ZaMaximX2, all at -1 dBFS. */
const std::vector<LimiterPeer>& limiterPeers();

class Lv2Peer;

/** Loads the peer and gives it its settings; skips the benchmark (false) when either fails. */
bool loadLimiterPeer (benchmark::State& state, Lv2Peer& peer, const LimiterPeer& peerCase, double sampleRate, int blockSize);

/** The ceiling those settings give: -1 dBFS, linear. */
constexpr float kPeerCeiling = 0.891251f;

struct Overs
{
    int samplesOver = 0;        ///< samples above ceiling · 1.0001 on either channel
    double truePeakDb = -120.0; ///< largest true peak, dBTP (libebur128)
    double truePeak32Db = -120.0; ///< largest true peak read at 32 points per sample (tests/support/TruePeak)
};

/** Overs of a stereo output from sample `skip` on. */
Overs oversOf (const juce::AudioBuffer<float>& out, int skip, float ceiling, double sampleRate);

/** THD (harmonics 2..9 over the fundamental, %) of channel 0 from `skip` on, for a tone of `hz`
    (Blackman-Harris window: a pure tone reads under 1e-4 %). */
double thdPct (const juce::AudioBuffer<float>& out, int skip, double sampleRate, double hz = 1000.0);

/** One second of a sine of `amplitude` at `hz` on both channels. */
juce::AudioBuffer<float> sineProbe (float amplitude, double sampleRate, double hz = 1000.0);

/** A copy of `in` times `gain`. */
juce::AudioBuffer<float> scaled (const juce::AudioBuffer<float>& in, float gain);

/** The side-by-side figures of a limiter against its peer, as benchmark counters: overs, true
    peaks, THD and output levels of both. */
void reportAgainstPeer (benchmark::State& state, const Overs& ours, const Overs& peer, double oursThdPct,
                        double peerThdPct, const juce::AudioBuffer<float>& oursOut, const juce::AudioBuffer<float>& peerOut);

} // namespace qvbench
