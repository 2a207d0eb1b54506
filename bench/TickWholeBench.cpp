// The whole decision tick with its last phases, timed: a vocal strip whose book asks for every
// late stage (multiband, dynamic EQ, bass enhance, pitch, a set key), deciding and settled; a
// master following a reference target; 64 such strips and the master at 2 Hz as a share of one
// core; and 60 s of that song steady (for strace: the files a steady tick opens).

#include "TickBenchKit.h"
#include "support/TickHarness.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <vector>

namespace
{
using qvbench::timeEachTick;

const char* kLateBook = R"({"name":"Late",
    "multiband":{"jobs":{"lead vocals":{"lo_hz":200,"hi_hz":2000},"bass":{"lo_hz":40,"hi_hz":200}}},
    "dynamic_eq":{"enabled":true,"bands":[{"freq_hz":3000},{"freq_hz":6000},{"freq_hz":250}]},
    "bass_enhance":{"enabled":true,"only_for":["bass"]},
    "pitch_correction":{"lead_amount_pct":60,"backing_amount_pct":30}})";

const char* kTarget = R"({"enabled":true,"ts":100,"name":"Ref","lufs":-10,"width":0.4,
    "bands":{"sub":0.1,"low":0.2,"low_mid":0.1,"mid":0.3,"high_mid":0.1,"high":0.3,"air":0.2}})";

using qvbench::fillScope;

TandelAudioProcessor& lateStrip (qvtest::TickHarness& h, const juce::String& name, const char* instrument, bool settled)
{
    auto& p = h.add (name);
    p.setStyle ("late", false);
    auto* choice = p.parameters.getParameter ("instrument");
    choice->setValueNotifyingHost (choice->convertTo0to1 ((float) qvtest::TickHarness::instrumentChoice (instrument)));
    auto* key = p.parameters.getParameter ("key");
    key->setValueNotifyingHost (key->convertTo0to1 (9.0f));
    p.tickSeams.settled = settled;
    p.tickSeams.speechWorkerDryRun = true;
    fillScope (p, 1);
    return p;
}

void strip (benchmark::State& state, bool settled, const char* label)
{
    qvbench::TickBenchHome home;
    home.book ("late").replaceWithText (kLateBook);
    qvtest::TickHarness h;
    auto& p = lateStrip (h, "Lead Vox", "lead vocals", settled);
    for (int i = 0; i < 12; ++i)   // past the first ticks' mirrors
        h.tick (p);
    int salt = 0;
    timeEachTick (state, h, p, [&] { fillScope (p, ++salt % 5); });
    state.SetLabel (label);
}

void TickWholeStripDeciding (benchmark::State& state)
{
    strip (state, false, "every phase, deciding (spectrum and key feed every tick); goal p50 <= 0.5 ms, p99 <= 2 ms");
}
BENCHMARK (TickWholeStripDeciding)->Unit (benchmark::kMicrosecond)->Iterations (1000);

void TickWholeStripSteady (benchmark::State& state)
{
    strip (state, true, "every phase, settled; goal p50 <= 0.5 ms, p99 <= 2 ms");
}
BENCHMARK (TickWholeStripSteady)->Unit (benchmark::kMicrosecond)->Iterations (1000);

void TickWholeMasterMatching (benchmark::State& state)
{
    qvbench::TickBenchHome home;
    home.folder.getChildFile (".tandel/match_target.json").replaceWithText (kTarget);
    qvtest::TickHarness h;
    auto& p = h.add ("Stereo Out");
    p.masterListenSeconds = 30.0;
    fillScope (p, 1);
    for (int i = 0; i < 12; ++i)
        h.tick (p);
    int salt = 0;
    timeEachTick (state, h, p, [&] { fillScope (p, ++salt % 5); });
    state.counters["match_on"] = p.match.on ? 1 : 0;
    state.SetLabel ("a master's tick with the reference match polled and slewing");
}
BENCHMARK (TickWholeMasterMatching)->Unit (benchmark::kMicrosecond)->Iterations (1000);

/** 64 late strips (half settled, eight instruments) and a master following a target, their
    book and target in a fresh data folder, past their first ticks. */
struct LateSong
{
    LateSong()
    {
        home.book ("late").replaceWithText (kLateBook);
        home.folder.getChildFile (".tandel/match_target.json").replaceWithText (kTarget);
        static const char* instruments[] = { "lead vocals", "backing vocals", "bass", "piano", "electric guitar", "pad", "drums", "kick" };
        for (int i = 0; i < 64; ++i)
            lateStrip (h, "Track " + juce::String (i), instruments[i % 8], i % 2 == 0);
        auto& master = h.add ("Stereo Out");
        master.masterListenSeconds = 30.0;
        fillScope (master, 1);
        for (int i = 0; i < 6; ++i)
            h.tickAll();
    }

    qvbench::TickBenchHome home;
    qvtest::TickHarness h;
};

void TickWholeSixtyFourStripsAndAMaster (benchmark::State& state)
{
    LateSong song;
    int salt = 0;
    qvbench::timeRounds (state, song.h, [&]
    {
        for (auto& p : song.h.processors)
            fillScope (*p, ++salt % 5);
    });
    state.SetLabel ("64 strips (half settled) and a matching master, a round = every one ticks; goal <= 10 % of a core");
}
BENCHMARK (TickWholeSixtyFourStripsAndAMaster)->Unit (benchmark::kMillisecond)->Iterations (60);

void TickWholeSteadySixtySeconds (benchmark::State& state)
{
    LateSong song;
    for (auto _ : state)
        for (int i = 0; i < 120; ++i)
            song.h.tickAll();
    state.SetLabel ("60 s of 64 strips and a matching master; strace -f -e trace=openat,rename for the files opened");
}
BENCHMARK (TickWholeSteadySixtySeconds)->Unit (benchmark::kMillisecond)->Iterations (1);

} // namespace
