// The decision tick's channel stages and space (phases 40 and 41): their share of a settled
// strip's tick and the whole tick (p50, p99), and 64 such strips ticking at 2 Hz (share of one
// core). The strip is a backing vocal whose book switches on every stage these phases steer.

#include "TickBenchKit.h"
#include "support/TickHarness.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

namespace
{
using qvbench::TickBenchHome;

constexpr const char* kBook =
    R"({"name":"eng","harmonic_duck":{},"sidechain":{},"automation":{"bv_chorus":{},"delay_throw":{}},
        "compression":{"vocal_parallel_crush":1},"seld_moves_for_plugin":{"vocal_multistage_comp":1},
        "sends":{"send_map":{"backing vocals":{"plate":-18,"hall":-24,"slap":-20}},"delay_sync":"1/8",
                 "reverb_character":{"hall":{"size":0.9}},"slap_l_ms":80,"slap_r_ms":120}})";

TandelAudioProcessor& backingVocal (qvtest::TickHarness& h, const TickBenchHome& home, const juce::String& name)
{
    std::ofstream (home.book ("eng").getFullPathName().toStdString(), std::ios::trunc) << kBook;
    auto& p = h.add (name);
    p.setStyle ("eng", false);
    qvtest::TickHarness::set (p, "instrument", (float) qvtest::TickHarness::instrumentChoice ("backing vocals"));
    for (const char* id : { "doubler", "advFx", "fxChorusOn", "fxThrowOn", "fxBloomOn", "cleanVocal", "transient", "deHum", "advParallel" })
        qvtest::TickHarness::set (p, id, 1.0f);
    p.tickSeams.settled = p.tickSeams.firstSettledPassed = true;
    p.hostBpm.store (120.0f);
    p.stripRmsDb.store (-20.0f);
    p.stripPeakDb.store (-6.0f);
    return p;
}

void ChannelSpaceStripTick (benchmark::State& state)
{
    TickBenchHome home;
    qvtest::TickHarness h;
    auto& p = backingVocal (h, home, "BV 1");
    h.tick (p, 4);

    // The phases' own time: from the probe before phase 40 to the probe before the next row,
    // and from the probe before phase 41 (step 0) to the probe after it; medians over the ticks.
    using Clock = std::chrono::steady_clock;
    Clock::time_point at40 {}, at41 {};
    std::vector<double> phases, space;
    int lastNumber = -1, lastStep = -1;
    p.phaseProbe = [&] (const tandel::tick::Phase& ph)
    {
        const auto now = Clock::now();
        if (lastNumber == 40 && ph.number == 41)
            phases.push_back (std::chrono::duration<double, std::milli> (now - at40).count());
        if (lastNumber == 41 && lastStep == 0 && ph.number == 41 && ph.step == 1)
            space.push_back (std::chrono::duration<double, std::milli> (now - at41).count());
        if (ph.number == 40)
            at40 = now;
        if (ph.number == 41 && ph.step == 0)
            at41 = now;
        lastNumber = ph.number;
        lastStep = ph.step;
    };
    qvbench::timeEachTick (state, h, p);
    p.phaseProbe = nullptr;
    state.counters["phase40_p50_ms"] = qvbench::percentile (phases, 0.5);
    state.counters["phase41_p50_ms"] = qvbench::percentile (space, 0.5);
    state.counters["phase40_runs"] = (double) phases.size();
    state.SetLabel ("settled backing vocal, every channel stage and send on; goal p50 <= 0.5 ms, p99 <= 2 ms");
}
BENCHMARK (ChannelSpaceStripTick)->Unit (benchmark::kMicrosecond)->Iterations (1000);

void ChannelSpaceSixtyFourStrips (benchmark::State& state)
{
    TickBenchHome home;
    qvtest::TickHarness h;
    for (int i = 0; i < 64; ++i)
        backingVocal (h, home, "BV " + juce::String (i));
    h.tickAll();
    double total = 0.0;
    for (auto _ : state)
    {
        const auto t0 = std::chrono::steady_clock::now();
        h.tickAll();
        total += std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count();
    }
    state.counters["core_pct_at_2Hz"] = 100.0 * 2.0 * total / (double) state.iterations();
    state.SetLabel ("64 settled backing vocals, one round = each ticks once; goal <= 10 % of a core");
}
BENCHMARK (ChannelSpaceSixtyFourStrips)->Unit (benchmark::kMillisecond)->Iterations (60);

} // namespace
