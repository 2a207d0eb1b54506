/*
 * Drives audio through block callbacks and turns the time taken into benchmark counters. The
 * timing functions pass the whole program to timeBlocks on each iteration and hand its seconds to
 * SetIterationTime, so their benchmarks must be registered with UseManualTime. Peers are loaded
 * before timing, and a failed load marks the run as skipped.
 */
#include "EngineTiming.h"

#include "support/PeerHarness.h"

#include <algorithm>
#include <cmath>

namespace qvbench
{

// Averages the power of all channels together. A constant 0.5 gives 10 * log10 (0.25), about -6
// dB. Empty or silent buffers give -120, which is no floor: a fainter signal can read lower.
double rmsDb (const juce::AudioBuffer<float>& buffer)
{
    double sum = 0.0;
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            sum += (double) buffer.getSample (c, i) * buffer.getSample (c, i);
    const double n = (double) buffer.getNumChannels() * buffer.getNumSamples();
    return n > 0.0 && sum > 0.0 ? 10.0 * std::log10 (sum / n) : -120.0;
}

void processInBlocks (juce::AudioBuffer<float>& buffer, int blockSize,
                      const std::function<void (juce::AudioBuffer<float>&)>& processBlock)
{
    // A step of zero would never advance pos.
    if (blockSize <= 0)
        return;
    for (int pos = 0; pos < buffer.getNumSamples(); pos += blockSize)
    {
        // This buffer refers to the caller's samples, so processBlock works in place. The last
        // block may be shorter: 1000 samples at 512 run as 512 and 488.
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), pos,
                                        std::min (blockSize, buffer.getNumSamples() - pos));
        processBlock (block);
    }
}

juce::AudioBuffer<float> settledOutput (const juce::AudioBuffer<float>& program, int blockSize,
                                        const std::function<void (juce::AudioBuffer<float>&)>& processBlock)
{
    juce::AudioBuffer<float> out (program);
    for (int pass = 0; pass < 2; ++pass)
    {
        // Restoring the program makes the second pass hear the input again, not the first pass's
        // output, while the processor keeps the state it built up.
        out.makeCopyOf (program, true);
        processInBlocks (out, blockSize, processBlock);
    }
    return out;
}

bool loadPeerOrSkip (benchmark::State& state, Lv2Peer& peer, const std::string& uri, double sampleRate, int blockSize)
{
    if (peer.load (uri, sampleRate, blockSize))
        return true;
    state.SkipWithError (peer.error.c_str());
    return false;
}

std::vector<std::unique_ptr<Lv2Peer>> loadPeerChainOrSkip (benchmark::State& state, const std::vector<std::string>& uris,
                                                           double sampleRate, int blockSize)
{
    std::vector<std::unique_ptr<Lv2Peer>> peers;
    for (const auto& uri : uris)
    {
        peers.push_back (std::make_unique<Lv2Peer>());
        // Returning here frees the peers already loaded. An empty uris list also returns empty,
        // but without an error.
        if (! loadPeerOrSkip (state, *peers.back(), uri, sampleRate, blockSize))
            return {};
    }
    return peers;
}

void timeAlone (benchmark::State& state, const juce::AudioBuffer<float>& program, int blockSize,
                double audioSeconds, const std::function<void (juce::AudioBuffer<float>&)>& run)
{
    double seconds = 0.0;
    for (auto _ : state)
    {
        const double elapsed = timeBlocks (program, blockSize, run);
        state.SetIterationTime (elapsed);
        seconds += elapsed;
    }

    using benchmark::Counter;
    // kAvgIterations divides by the iteration count: 0.05 s per iteration for 10 s of audio reads
    // 5 ms and 0.5 %.
    state.counters["ms_per_audio_s"] = Counter (seconds * 1e3 / audioSeconds, Counter::kAvgIterations);
    state.counters["core_pct"] = Counter (seconds * 100.0 / audioSeconds, Counter::kAvgIterations);
}

void timeAlone (benchmark::State& state, const juce::AudioBuffer<float>& program, int blockSize,
                double audioSeconds, double targetCorePct,
                const std::function<void (juce::AudioBuffer<float>&)>& run)
{
    timeAlone (state, program, blockSize, audioSeconds, run);
    state.counters["target_pct"] = targetCorePct;
}

void timeSideBySide (benchmark::State& state, const juce::AudioBuffer<float>& program, int blockSize,
                     const std::function<void (juce::AudioBuffer<float>&)>& ours,
                     const std::function<void (juce::AudioBuffer<float>&)>& theirs)
{
    double oursSeconds = 0.0, peerSeconds = 0.0;
    for (auto _ : state)
    {
        // Both sides run within each iteration, so slow drifts in machine speed touch both.
        const double a = timeBlocks (program, blockSize, ours);
        const double b = timeBlocks (program, blockSize, theirs);
        oursSeconds += a;
        peerSeconds += b;
        state.SetIterationTime (a + b);
    }

    using benchmark::Counter;
    state.counters["ours_ms"] = Counter (oursSeconds * 1e3, Counter::kAvgIterations);
    state.counters["peer_ms"] = Counter (peerSeconds * 1e3, Counter::kAvgIterations);
    // A ratio of totals, so it needs no averaging; below 1 means ours took less time.
    state.counters["ratio_ours_peer"] = peerSeconds > 0.0 ? oursSeconds / peerSeconds : 0.0;
}

} // namespace qvbench
