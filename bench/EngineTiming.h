#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <benchmark/benchmark.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

/** Helpers for benchmarks that time one of our engines alone or beside a peer on the same buffer. */
namespace qvbench
{
class Lv2Peer;

/** RMS level of every channel and sample together, dBFS (-120 for silence or an empty buffer). */
double rmsDb (const juce::AudioBuffer<float>& buffer);

/** Runs `processBlock` over `buffer` in place, in consecutive blocks of `blockSize` (the last
    one shorter), untimed; nothing when `blockSize` is not positive. */
void processInBlocks (juce::AudioBuffer<float>& buffer, int blockSize,
                      const std::function<void (juce::AudioBuffer<float>&)>& processBlock);

/** The output of `processBlock` over `program` in blocks of `blockSize`, on the second of two
    passes (so smoothing and envelopes have settled), for checking that settings took effect. */
juce::AudioBuffer<float> settledOutput (const juce::AudioBuffer<float>& program, int blockSize,
                                        const std::function<void (juce::AudioBuffer<float>&)>& processBlock);

/** Loads `peer` for `sampleRate` and `blockSize`; when it will not load, skips the benchmark with
    the harness's error and returns false. */
bool loadPeerOrSkip (benchmark::State& state, Lv2Peer& peer, const std::string& uri, double sampleRate, int blockSize);

/** Loads one peer per URI, in order; when one will not load, skips the benchmark with the
    harness's error and returns an empty list. */
std::vector<std::unique_ptr<Lv2Peer>> loadPeerChainOrSkip (benchmark::State& state, const std::vector<std::string>& uris,
                                                           double sampleRate, int blockSize);

/** Runs the benchmark loop: each iteration times `run` over `program` (which holds
    `audioSeconds` of audio) in blocks of `blockSize` and reports it as the manual time. Then sets
    the counters ms_per_audio_s and core_pct (share of one core). */
void timeAlone (benchmark::State& state, const juce::AudioBuffer<float>& program, int blockSize,
                double audioSeconds, const std::function<void (juce::AudioBuffer<float>&)>& run);

/** As above, and sets the counter target_pct to `targetCorePct` (share of one core). */
void timeAlone (benchmark::State& state, const juce::AudioBuffer<float>& program, int blockSize,
                double audioSeconds, double targetCorePct,
                const std::function<void (juce::AudioBuffer<float>&)>& run);

/** Runs the benchmark loop: each iteration times `ours` and then `theirs` over `program` in
    blocks of `blockSize` (so both see the machine in the same state) and reports their sum as the
    iteration's manual time. Then sets the counters ours_ms, peer_ms (per pass over the program)
    and ratio_ours_peer. */
void timeSideBySide (benchmark::State& state, const juce::AudioBuffer<float>& program, int blockSize,
                     const std::function<void (juce::AudioBuffer<float>&)>& ours,
                     const std::function<void (juce::AudioBuffer<float>&)>& theirs);

} // namespace qvbench
