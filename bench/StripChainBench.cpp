// The track processor's real-time path at 48 kHz in blocks of 512: a strip standing (nothing
// decided: the processor's own work, the always-running delays and the safety limiter), a
// typical strip (two EQs, three compressors, saturation, sends, limiter, pad) and a full vocal
// strip (every stage a lead vocal runs, PSOLA pitch), as shares of one core; the typical strip
// block for block beside a chain of Debian LV2 peers doing the same jobs (the ratio); the time
// `prepareToPlay` takes, the memory a prepared processor holds at 44.1 and 96 kHz, and one
// poll of the hosted jobs (what each decision tick spends on them); the longest block of a strip
// hosting 13 guests out of process, one of them stalled.

#include "EngineTiming.h"
#include "support/PeerHarness.h"
#include "support/Signals.h"
#include "support/StripSetups.h"

#include "processor/PluginProcessor.h"
#include "rack/RackFarmHost.h"
#include "tests/support/AudioPathKit.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;
constexpr double kSeconds = 10.0;

/** TANDEL_HOME on a fresh folder for one benchmark. */
struct StripBenchHome
{
    StripBenchHome() : folder (juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("quorven-strip-bench", ""))
    {
        folder.createDirectory();
        ::setenv ("TANDEL_HOME", folder.getFullPathName().toRawUTF8(), 1);
    }
    ~StripBenchHome() { ::unsetenv ("TANDEL_HOME"); folder.deleteRecursively(); }
    juce::File folder;
};

juce::AudioBuffer<float> program()
{
    const int n = (int) (kRate * kSeconds);
    juce::AudioBuffer<float> b (2, n);
    for (int c = 0; c < 2; ++c)
    {
        auto x = qvtest::whiteNoise ((size_t) n, 0.2, 7u + (std::uint32_t) c);
        const auto tone = qvtest::sine (220.0 * (c + 1), kRate, (size_t) n, 0.2);
        for (int i = 0; i < n; ++i)
            x[(size_t) i] += tone[(size_t) i];
        b.copyFrom (c, 0, x.data(), n);
    }
    return b;
}

enum Strip
{
    standing, typical, fullVocal
};

void StripChain (benchmark::State& state)
{
    StripBenchHome home;
    juce::ScopedJuceInitialiser_GUI framework;
    const auto which = (Strip) state.range (0);
    TandelAudioProcessor p;
    p.setPlayConfigDetails (2, 2, kRate, kBlock);
    p.prepareToPlay (kRate, kBlock);
    if (which == typical)
        qvtest::strips::typical (p);
    if (which == fullVocal)
        qvtest::strips::fullVocal (p);
    const double target = which == fullVocal ? 5.0 : 1.5;
    const auto music = program();
    juce::MidiBuffer midi;
    qvbench::timeAlone (state, music, kBlock, kSeconds, target,
                        [&] (juce::AudioBuffer<float>& block) { p.processBlock (block, midi); });
    state.counters["latency_samples"] = p.reportedLatency();
    state.SetLabel (which == standing ? "standing" : which == typical ? "typical strip" : "full vocal strip");
}
BENCHMARK (StripChain)->Arg (standing)->Arg (typical)->Arg (fullVocal)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (3);

void StripPrepare (benchmark::State& state)
{
    StripBenchHome home;
    juce::ScopedJuceInitialiser_GUI framework;
    const double rate = (double) state.range (0);
    std::size_t heldBytes = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        auto p = std::make_unique<TandelAudioProcessor>();
        p->setPlayConfigDetails (2, 2, rate, kBlock);
        const auto constructed = mallinfo2().uordblks;
        state.ResumeTiming();
        p->prepareToPlay (rate, kBlock);
        state.PauseTiming();
        heldBytes = mallinfo2().uordblks - constructed;
        p.reset();
        state.ResumeTiming();
    }
    state.counters["prepared_MiB"] = (double) heldBytes / (1024.0 * 1024.0);
}
BENCHMARK (StripPrepare)->Arg (44100)->Arg (96000)->Unit (benchmark::kMillisecond)->Iterations (5);

/** The typical strip beside a chain of Debian LV2 plug-ins doing its jobs, each at its own
    defaults: LSP Parametric Equalizer x16, LSP Compressor, Calf Deesser, Dragonfly Room as a
    send (its wet output added at a quarter), x42 dpl. Both see the same blocks in the same
    run, so the ratio holds on a busy machine where the times alone do not. */
void StripChainVsPeerChain (benchmark::State& state)
{
    StripBenchHome home;
    juce::ScopedJuceInitialiser_GUI framework;
    const auto peers = qvbench::loadPeerChainOrSkip (state, {
        "http://lsp-plug.in/plugins/lv2/para_equalizer_x16_stereo",
        "http://lsp-plug.in/plugins/lv2/compressor_stereo",
        "http://calf.sourceforge.net/plugins/Deesser",
        "urn:dragonfly:room",
        "http://gareus.org/oss/lv2/dpl#stereo",
    }, kRate, kBlock);
    if (peers.empty())
        return;
    constexpr int sendAt = 3;
    TandelAudioProcessor p;
    p.setPlayConfigDetails (2, 2, kRate, kBlock);
    p.prepareToPlay (kRate, kBlock);
    qvtest::strips::typical (p);
    const auto music = program();
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> send (2, kBlock);
    qvbench::timeSideBySide (state, music, kBlock,
                             [&] (juce::AudioBuffer<float>& block) { p.processBlock (block, midi); },
                             [&] (juce::AudioBuffer<float>& block)
    {
        for (size_t k = 0; k < peers.size(); ++k)
        {
            if ((int) k != sendAt)
            {
                peers[k]->process (block);
                continue;
            }
            const int n = block.getNumSamples();
            send.setSize (2, n, false, false, true);
            for (int c = 0; c < 2; ++c)
                send.copyFrom (c, 0, block, c, 0, n);
            peers[k]->process (send);
            for (int c = 0; c < 2; ++c)
                block.addFrom (c, 0, send, c, 0, n, 0.25f);
        }
    });
    state.SetLabel ("typical strip vs LSP EQ x16 + LSP compressor + Calf Deesser + Dragonfly Room send + x42 dpl");
}
BENCHMARK (StripChainVsPeerChain)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (3);

/** One poll of the hosted jobs with nothing hosted: the file stamps looked at, the job table
    compared, latency compared (what the decision tick spends on them every tick). */
void StripPollHostedJobs (benchmark::State& state)
{
    StripBenchHome home;
    juce::ScopedJuceInitialiser_GUI framework;
    TandelAudioProcessor p;
    p.setPlayConfigDetails (2, 2, kRate, kBlock);
    p.prepareToPlay (kRate, kBlock);
    p.pollMyPlugins();   // the first poll makes the format manager
    for (auto _ : state)
        p.pollMyPlugins();
}
BENCHMARK (StripPollHostedJobs)->Unit (benchmark::kMicrosecond);

/** A strip with every job that is not a send hosted out of process (13 guests), one of which
    stops answering after 20 blocks: the longest block over 10 s of audio against the block's
    period (10.7 ms). The out-of-process switch is read once per process: run this benchmark
    alone (--benchmark_filter=StripThirteenGuestsOutOfProcess). */
void StripThirteenGuestsOutOfProcess (benchmark::State& state)
{
   #if defined(QUORVEN_RACKHOST_PATH) && defined(QUORVEN_TEST_LV2_PATH)
    ::setenv ("QUORVEN_RACK_OUTOFPROCESS", "1", 1);
    ::setenv ("QUORVEN_RACK_LV2_PATH", QUORVEN_TEST_LV2_PATH, 1);
    StripBenchHome home;
    juce::ScopedJuceInitialiser_GUI framework;
    tandel::RackFarmHost::setHelperPath (QUORVEN_RACKHOST_PATH);
    if (! RackEngine::outOfProcessDefault())
    {
        state.SkipWithError ("the rack was already set in process: run this benchmark alone");
        return;
    }
    TandelAudioProcessor p;
    p.setPlayConfigDetails (2, 2, kRate, kBlock);
    p.prepareToPlay (kRate, kBlock);
    p.pitchRunning.store (true); // the pitch job is in use (and its guest loaded) only while pitch runs
    int hosted = 0;
    for (int job = 0; job < TandelAudioProcessor::kNumJobs; ++job)
    {
        if (job == tandel::jobs::reverb || job == tandel::jobs::delay)
            continue;   // send jobs stay in process
        const bool stalled = job == tandel::jobs::extra1;
        if (! qvtest::strip::loadGuest (p, job, stalled ? qvtest::guests::kHangUri : qvtest::guests::kPassUri))
        {
            state.SkipWithError (("the guest of job " + std::to_string (job) + " did not load").c_str());
            return;
        }
        if (p.slots[(size_t) job].hostsOutOfProcess())
            ++hosted;
    }
    const auto music = program();
    juce::MidiBuffer midi;
    double longestMs = 0.0;
    std::vector<double> blockMs;
    for (auto _ : state)
    {
        auto work = music;
        blockMs.clear();
        for (int at = 0; at + kBlock <= work.getNumSamples(); at += kBlock)
        {
            juce::AudioBuffer<float> block (work.getArrayOfWritePointers(), 2, at, kBlock);
            const auto start = std::chrono::steady_clock::now();
            p.processBlock (block, midi);
            const double ms = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
            longestMs = std::max (longestMs, ms);
            blockMs.push_back (ms);
            if ((at / kBlock) % 50 == 0)
                p.pollMyPlugins();
        }
        state.SetIterationTime (longestMs / 1000.0);
    }
    state.counters["guests_out_of_process"] = hosted;
    state.counters["longest_block_ms"] = longestMs;
    state.counters["block_period_ms"] = 1000.0 * kBlock / kRate;
    // On a shared machine the longest block is mostly the scheduler's: the spread says how
    // often a block came near its period.
    std::sort (blockMs.begin(), blockMs.end());
    if (! blockMs.empty())
    {
        state.counters["median_block_ms"] = blockMs[blockMs.size() / 2];
        state.counters["p99_block_ms"] = blockMs[blockMs.size() * 99 / 100];
        state.counters["blocks_over_period"] = (double) std::count_if (blockMs.begin(), blockMs.end(),
                                                                     [] (double ms) { return ms > 1000.0 * kBlock / kRate; });
        state.counters["blocks"] = (double) blockMs.size();
    }
    state.SetLabel ("every job but the sends hosted, one guest stalled after 20 blocks");
   #else
    state.SkipWithError ("no rack host or test guests in this build");
   #endif
}
BENCHMARK (StripThirteenGuestsOutOfProcess)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (1);

} // namespace
