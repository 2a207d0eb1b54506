// The decision tick's tone and dynamics phases (36-39: the book's plug-in jobs, the gain readouts
// and the hub record, the EQ with its ring cuts and ceilings, compression, saturation, de-essing
// and breath control), timed inside whole ticks of a lead vocal strip without guests: the tick
// from its start to the end of phase 39, the EQ phase (38) alone and phase 39 alone, p50 and p99,
// deciding and settled; the worst tick, one that also renders a saturation reference (what a
// hosted saturation's goal costs when its amount or colours change); and 64 such strips at 2 Hz.

#include "TickBenchKit.h"
#include "support/TickHarness.h"

#include "rack/ReferenceMeasures.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

namespace
{
using qvbench::fillScope;
using qvbench::percentile;
using qvbench::TickBenchHome;
using Clock = std::chrono::steady_clock;

const char* kToneBook = R"({"name":"Tone",
    "compression":{"profile_for":{"lead vocals":"p","bass":"p"},"profiles":{"p":{"ratio":"3:1"}}},
    "saturation":{"console_warmth_enabled":true,"console_always":true},
    "deesser":{"targets":{"lead vocals":{"frequency_hz":6500,"range_db":4}}},
    "breath_control":{"enabled":true},"parallel_sat":{"amount_pct":30},
    "eq":{"instrument_hpf":{"lead vocals":100,"bass":30},
          "instrument_boosts":{"lead vocals":[{"hz":3000,"db":-2,"q":1.5}],"bass":[{"hz":80,"db":2,"q":1}]}}})";

/** Where the probe stood in one tick: the tick's start and the starts of phases 38, 39 and 40. */
struct PhaseClock
{
    Clock::time_point start {}, at38 {}, at39 {}, at40 {};
    bool seen40 = false;

    void attach (TandelAudioProcessor& p)
    {
        p.phaseProbe = [this] (const tandel::tick::Phase& ph)
        {
            const auto now = Clock::now();
            if (ph.number == 38 && ph.step == 0)
                at38 = now;
            else if (ph.number == 39 && ph.step == 0)
                at39 = now;
            else if (ph.number >= 40 && ! seen40)
            {
                at40 = now;
                seen40 = true;
            }
        };
    }
    static double ms (Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli> (b - a).count(); }
};

TandelAudioProcessor& toneStrip (qvtest::TickHarness& h, const juce::String& name, const char* instrument, bool settled)
{
    auto& p = h.add (name);
    p.setStyle ("tone", false);
    qvtest::TickHarness::set (p, "instrument", (float) qvtest::TickHarness::instrumentChoice (instrument));
    p.tickSeams.settled = settled;
    p.tickSeams.firstSettledPassed = settled;
    p.stripPeakDb.store (-8.0f);
    fillScope (p, 1);
    return p;
}

void timeThroughPhase39 (benchmark::State& state, bool settled, const char* label)
{
    TickBenchHome home;
    home.book ("tone").replaceWithText (kToneBook);
    qvtest::TickHarness h;
    auto& p = toneStrip (h, "Lead Vox", "lead vocals", settled);
    for (int i = 0; i < 12; ++i)   // past the first ticks' mirrors
        h.tick (p);
    PhaseClock clock;
    clock.attach (p);
    std::vector<double> through, eq, dynamics;
    int salt = 0;
    for (auto _ : state)
    {
        fillScope (p, ++salt % 5);
        h.clock.advance (500);
        clock.seen40 = false;
        clock.start = Clock::now();
        p.tickNow();
        if (! clock.seen40)   // a tick that ended early (none should here)
            continue;
        through.push_back (PhaseClock::ms (clock.start, clock.at40));
        eq.push_back (PhaseClock::ms (clock.at38, clock.at39));
        dynamics.push_back (PhaseClock::ms (clock.at39, clock.at40));
    }
    state.counters["p50_ms"] = percentile (through, 0.5);
    state.counters["p99_ms"] = percentile (through, 0.99);
    state.counters["eq_p50_ms"] = percentile (eq, 0.5);
    state.counters["eq_p99_ms"] = percentile (eq, 0.99);
    state.counters["dyn_p50_ms"] = percentile (dynamics, 0.5);
    state.counters["dyn_p99_ms"] = percentile (dynamics, 0.99);
    state.counters["ticks_timed"] = (double) through.size();
    state.SetLabel (label);
}

void TickToneStripDeciding (benchmark::State& state)
{
    timeThroughPhase39 (state, false, "lead vocal, start of tick to end of phase 39, deciding; goal p50 <= 0.5 ms, p99 <= 2 ms");
}
BENCHMARK (TickToneStripDeciding)->Unit (benchmark::kMicrosecond)->Iterations (1000);

void TickToneStripSteady (benchmark::State& state)
{
    timeThroughPhase39 (state, true, "lead vocal, start of tick to end of phase 39, settled; goal p50 <= 0.5 ms, p99 <= 2 ms");
}
BENCHMARK (TickToneStripSteady)->Unit (benchmark::kMicrosecond)->Iterations (1000);

/** The worst tick: a settled tick and, in it, the one saturation reference render a hosted
    saturation's goal asks for when the held amount or the colours change (the strip has no
    guest here, so the render is made beside the tick with the decision the tick holds). */
void TickToneWorstWithReferenceRender (benchmark::State& state)
{
    TickBenchHome home;
    home.book ("tone").replaceWithText (kToneBook);
    qvtest::TickHarness h;
    auto& p = toneStrip (h, "Lead Vox", "lead vocals", true);
    for (int i = 0; i < 12; ++i)
        h.tick (p);
    std::vector<double> ms;
    int salt = 0;
    for (auto _ : state)
    {
        fillScope (p, ++salt % 5);
        h.clock.advance (500);
        const auto t0 = Clock::now();
        p.tickNow();
        const double thd = tandel::cal::referenceThdDb (p.rememberedSat, p.sat.drive.load() + 0.02f * (float) (salt % 3),
                                                        48000.0, 512);
        benchmark::DoNotOptimize (thd);
        ms.push_back (PhaseClock::ms (t0, Clock::now()));
    }
    state.counters["p50_ms"] = percentile (ms, 0.5);
    state.counters["p99_ms"] = percentile (ms, 0.99);
    state.SetLabel ("settled lead vocal tick plus one saturation reference render (48 kHz, 512)");
}
BENCHMARK (TickToneWorstWithReferenceRender)->Unit (benchmark::kMillisecond)->Iterations (200);

/** 64 strips (eight instruments, half settled) ticking at 2 Hz: the share of one core their
    phases 36-39 take, and the whole rounds' share beside it. */
void TickToneSixtyFourStrips (benchmark::State& state)
{
    TickBenchHome home;
    home.book ("tone").replaceWithText (kToneBook);
    qvtest::TickHarness h;
    static const char* instruments[] = { "lead vocals", "backing vocals", "bass", "piano", "electric guitar", "pad", "drums", "kick" };
    for (int i = 0; i < 64; ++i)
        toneStrip (h, "Track " + juce::String (i), instruments[i % 8], i % 2 == 0);
    for (int i = 0; i < 6; ++i)
        h.tickAll();
    // Phase 36's start to phase 40's start, per strip.
    std::vector<Clock::time_point> at36 (64);
    double toneSeconds = 0.0, roundSeconds = 0.0;
    for (int i = 0; i < 64; ++i)
    {
        auto& p = *h.processors[(size_t) i];
        p.phaseProbe = [&, i] (const tandel::tick::Phase& ph)
        {
            const auto now = Clock::now();
            if (ph.number == 36 && ph.step == 0)
                at36[(size_t) i] = now;
            else if (ph.number == 40 && ph.step == 0)
                toneSeconds += std::chrono::duration<double> (now - at36[(size_t) i]).count();
        };
    }
    int salt = 0;
    for (auto _ : state)
    {
        for (auto& p : h.processors)
            fillScope (*p, ++salt % 5);
        const auto t0 = Clock::now();
        h.tickAll();
        roundSeconds += std::chrono::duration<double> (Clock::now() - t0).count();
    }
    const double rounds = (double) state.iterations();
    state.counters["tone_core_pct_at_2Hz"] = 100.0 * 2.0 * toneSeconds / rounds;
    state.counters["round_core_pct_at_2Hz"] = 100.0 * 2.0 * roundSeconds / rounds;
    state.SetLabel ("64 strips, phases 36-39 and whole rounds as a share of one core at 2 Hz; goal <= 10 %");
}
BENCHMARK (TickToneSixtyFourStrips)->Unit (benchmark::kMillisecond)->Iterations (60);

} // namespace
