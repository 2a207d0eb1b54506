// What the editor's and the studio's timers pay for a processor's words: `getReadout` on a
// master with 64 records in the roster and all 15 jobs asked, `whyQuiet` over the listened
// knobs, and `rememberByEar` writing a 1 MB state (its guests' states make it that large).

#include "TickBenchKit.h"

#include "processor/EarMemory.h"
#include "support/TickHarness.h"

using qvbench::percentile;
using qvbench::TickBenchHome;

namespace
{

void fillRoster (tandel::TandelHub& hub, int records)
{
    for (int i = 0; i < records; ++i)
    {
        auto rec = hub.add();
        rec->name = "Track " + std::to_string (i);
        rec->instrument = i % 3 == 0 ? "bass" : "piano";
        rec->level.store (-20.0 - i % 10);
        rec->unidentified.store (i % 7 == 0);
        if (i % 5 == 0)
        {
            rec->carveYieldsTo = "lead vocals";
            rec->carveHz.store (800.0f + (float) i);
            rec->clashHz.store (800.0f + (float) i);
        }
    }
}

} // namespace

void ReadoutMasterWith64Records (benchmark::State& state)
{
    TickBenchHome home;
    home.book ("eng").replaceWithText (R"({"name":"Eng","mastering":{"target_lufs":-12},"master_glue":{"enabled":true}})");
    qvtest::TickHarness h;
    auto& p = h.add ("Mix");
    p.setStyle ("eng", false);
    qvtest::TickHarness::set (p, "mode", 1.0f);
    fillRoster (h.hub.get(), 64);
    for (int job = 0; job < TandelAudioProcessor::kNumJobs; ++job)
        p.setPerTrackRack (job, 2, "urn:bench:guest" + juce::String (job), "LV2");
    p.mapCovSec.store (60.0f);
    p.masterListenSeconds = 60.0;
    p.masterBandAvg = { 0.1, 0.2, 0.3, 0.2, 0.2 };
    p.songFinished.store (true);
    std::vector<double> us;
    for (auto _ : state)
    {
        const auto t0 = std::chrono::steady_clock::now();
        auto r = p.getReadout();
        us.push_back (std::chrono::duration<double, std::micro> (std::chrono::steady_clock::now() - t0).count());
        benchmark::DoNotOptimize (r);
    }
    state.counters["p50_us"] = percentile (us, 0.5);
    state.counters["p99_us"] = percentile (us, 0.99);
    state.SetLabel ("master, 64 roster records, 15 jobs asked; goal p99 <= 50 us");
}
BENCHMARK (ReadoutMasterWith64Records)->Unit (benchmark::kMicrosecond)->Iterations (3000);

void WhyQuietEveryKnob (benchmark::State& state)
{
    TickBenchHome home;
    qvtest::TickHarness h;
    auto& p = h.add ("Vox");
    qvtest::TickHarness::set (p, "instrument", (float) qvtest::TickHarness::instrumentChoice ("piano"));
    std::vector<double> us;
    size_t k = 0;
    for (auto _ : state)
    {
        const juce::String id (tandel::params::kQuietParams[k++ % tandel::params::kQuietParams.size()]);
        const auto t0 = std::chrono::steady_clock::now();
        auto text = p.whyQuiet (id);
        us.push_back (std::chrono::duration<double, std::micro> (std::chrono::steady_clock::now() - t0).count());
        benchmark::DoNotOptimize (text);
    }
    state.counters["p50_us"] = percentile (us, 0.5);
    state.counters["p99_us"] = percentile (us, 0.99);
    state.SetLabel ("the 29 listened knobs in turn; goal <= 20 us");
}
BENCHMARK (WhyQuietEveryKnob)->Unit (benchmark::kMicrosecond)->Iterations (5800);

void RememberByEarOneMegabyte (benchmark::State& state)
{
    TickBenchHome home;
    qvtest::TickHarness h;
    auto& p = h.add ("Lead Vox");
    // Two heavy guests' states saved with the processor's (each under the rack page's cap):
    // about 1 MB of state once written as text.
    juce::MemoryBlock guest (384 * 1024);
    for (size_t i = 0; i < guest.getSize(); ++i)
        static_cast<char*> (guest.getData())[i] = (char) ('a' + i % 26);
    for (int job : { 7, 8 })
    {
        p.jobs[(size_t) job].mode = 2;
        p.jobs[(size_t) job].ownId = "urn:bench:heavy";
        p.jobs[(size_t) job].pendingState = guest;
        p.jobs[(size_t) job].stateToApply = true;
    }
    p.fingerprint.store (0xbe9c4);
    p.fingerprintComplete.store (true);
    p.mapSettled.store (true);
    juce::MemoryBlock whole;
    p.getStateInformation (whole);
    for (auto _ : state)
    {
        p.earRemembered = false;
        p.rememberByEar();
    }
    state.counters["state_bytes"] = (double) whole.getSize();
    state.SetLabel ("state through a fresh sibling, fsync, read back, rename");
}
BENCHMARK (RememberByEarOneMegabyte)->Unit (benchmark::kMillisecond)->Iterations (20);
