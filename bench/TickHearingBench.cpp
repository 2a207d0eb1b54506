// What the tick hears and how the master decides, timed: an analysed strip's tick (phases
// 28-30 with the 4096-point spectrum, the 16 Goertzel passes and the tempo estimate, each also
// timed apart), a settled strip whose spectrum runs one tick in four, an unnamed strip still
// guessing its family by sound, a master's tick, and 64 analysed strips with a master at 2 Hz as
// a share of one core.

#include "TickBenchKit.h"
#include "analysis/Goertzel.h"
#include "analysis/LevelAnalysis.h"
#include "analysis/TempoEstimator.h"
#include "support/DecisionTickModel.h"
#include "support/SongRenderer.h"
#include "support/TickHarness.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <time.h>

namespace
{
using HearingBenchHome = qvbench::TickBenchHome;
using qvbench::timeEachTick;

/** A sounding strip's rings as the real-time path leaves them after half a second: a chord
    with noise in the scope, a beat in the onset ring (47 new hops), the level readings. */
void fillRings (TandelAudioProcessor& p, int salt)
{
    using P = TandelAudioProcessor;
    qvbench::fillScope (p, salt);
    const auto onsets = p.onsetCount.load();
    for (int i = 0; i < 47; ++i)
        p.onsetRing[(size_t) ((onsets + (std::uint64_t) i) % P::kOnsetValues)].store (i % 23 == 0 ? 1.0f : 0.1f);
    p.onsetCount.store (onsets + 47, std::memory_order_release);
}

/** The calling thread's processor time in ms. */
double threadCpuMs()
{
    timespec t {};
    ::clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec * 1000.0 + (double) t.tv_nsec / 1.0e6;
}

/** Times `name`'s ticks (a fresh harness): the whole tick's p50 and p99 in ms, and apart the
    stretch from the start of phase 28 (the analysis) to the start of the first phase after 30
    (instrument resolution), or to the tick's end when it ends sooner (a master ends after 29):
    `hearing_p50_ms`, `hearing_p99_ms`; and the same stretch in the thread's processor time
    (`hearing_cpu_p50_ms`, `hearing_cpu_p99_ms`), which leaves out the waits for a core that
    inflate the wall time's tail on a loaded machine. The rest of a strip's tick is its
    decision phases and the end-of-tick duties (the key frame among them). */
void timeTicks (benchmark::State& state, const char* name, bool settledWithEq, const char* label)
{
    HearingBenchHome home;
    qvtest::TickHarness h;
    auto& p = h.add (name);
    p.tickSeams.settled = settledWithEq;
    p.eqMoves = settledWithEq ? 4 : 0;
    using Clock = std::chrono::steady_clock;
    Clock::time_point from, to;
    double cpuFrom = 0.0, cpuTo = 0.0;
    bool started = false, ended = false;
    p.phaseProbe = [&] (const tandel::tick::Phase& phase)
    {
        if (phase.number == 28 && ! started)
        {
            started = true;
            from = Clock::now();
            cpuFrom = threadCpuMs();
        }
        else if (phase.number > 30 && started && ! ended)
        {
            ended = true;
            to = Clock::now();
            cpuTo = threadCpuMs();
        }
    };
    std::vector<double> hearing, hearingCpu;
    int salt = 0;
    timeEachTick (state, h, p, [&]
    {
        if (started)
        {
            hearing.push_back (std::chrono::duration<double, std::milli> ((ended ? to : Clock::now()) - from).count());
            hearingCpu.push_back ((ended ? cpuTo : threadCpuMs()) - cpuFrom);
        }
        started = ended = false;
        fillRings (p, ++salt % 5);
    });
    state.counters["hearing_p50_ms"] = qvbench::percentile (hearing, 0.5);
    state.counters["hearing_p99_ms"] = qvbench::percentile (hearing, 0.99);
    state.counters["hearing_cpu_p50_ms"] = qvbench::percentile (hearingCpu, 0.5);
    state.counters["hearing_cpu_p99_ms"] = qvbench::percentile (hearingCpu, 0.99);
    state.SetLabel (label);
}

void TickHearingAnalysedStrip (benchmark::State& state)
{
    timeTicks (state, "Bass DI", false, "the whole tick, and phases 28-30 apart, with the spectrum every tick; goal for the analysis p50 <= 0.5 ms, p99 <= 2 ms");
}
BENCHMARK (TickHearingAnalysedStrip)->Unit (benchmark::kMicrosecond)->Iterations (1000);

void TickHearingSettledStrip (benchmark::State& state)
{
    timeTicks (state, "Bass DI", true, "settled with its EQ standing: the spectrum one tick in four");
}
BENCHMARK (TickHearingSettledStrip)->Unit (benchmark::kMicrosecond)->Iterations (1000);

void TickHearingUnnamedStrip (benchmark::State& state)
{
    timeTicks (state, "Audio 1", false, "an unnamed strip guessing its family by sound: a guess from the newest 4096 samples checked over the whole ring (four spectra)");
}
BENCHMARK (TickHearingUnnamedStrip)->Unit (benchmark::kMicrosecond)->Iterations (1000);

void TickHearingMaster (benchmark::State& state)
{
    timeTicks (state, "Stereo Out", false, "a master's tick (28, 29); goal p50 <= 0.5 ms, p99 <= 2 ms");
}
BENCHMARK (TickHearingMaster)->Unit (benchmark::kMicrosecond)->Iterations (1000);

void TickHearingSpectrumAlone (benchmark::State& state)
{
    std::vector<float> frame (4096);
    for (int i = 0; i < 4096; ++i)
        frame[(size_t) i] = (float) std::sin (0.031 * i);
    for (auto _ : state)
        benchmark::DoNotOptimize (tandel::analysis::analyzeFrequency (frame.data(), 4096, 48000.0, 4096));
    state.SetLabel ("one 4096-point spectrum with its shares");
}
BENCHMARK (TickHearingSpectrumAlone)->Unit (benchmark::kMicrosecond);

void TickHearingGoertzelSixteen (benchmark::State& state)
{
    std::vector<float> frame (4096);
    for (int i = 0; i < 4096; ++i)
        frame[(size_t) i] = (float) std::sin (0.031 * i);
    // As the tick runs them: the twelve hum lines in one call, the four noise references in another.
    const double hum[] = { 50, 100, 150, 200, 250, 300, 350, 60, 120, 180, 240, 360 }, noise[] = { 77, 133, 217, 283 };
    double levels[12];
    for (auto _ : state)
    {
        tandel::analysis::goertzelLevelsDb (frame.data(), 4096, hum, levels, 12, 48000.0);
        tandel::analysis::goertzelLevelsDb (frame.data(), 4096, noise, levels, 4, 48000.0);
        benchmark::DoNotOptimize (levels);
    }
    state.SetLabel ("the 16 hum and noise references over 4096 samples, four recurrences side by side");
}
BENCHMARK (TickHearingGoertzelSixteen)->Unit (benchmark::kMicrosecond);

void TickHearingTempoEstimate (benchmark::State& state)
{
    tandel::analysis::TempoEstimator t;
    t.hopSec = 512.0 / 48000.0;
    for (int i = 0; i < 600; ++i)
        t.push (i % 23 == 0 ? 1.0f : 0.1f);
    for (auto _ : state)
        benchmark::DoNotOptimize (t.estimate());
    state.SetLabel ("one tempo estimate over 512 onset values");
}
BENCHMARK (TickHearingTempoEstimate)->Unit (benchmark::kMicrosecond);

void TickHearingSixtyFourStripsAndAMaster (benchmark::State& state)
{
    HearingBenchHome home;
    qvtest::TickHarness h;
    for (int i = 0; i < 64; ++i)
        h.add ("Track " + juce::String (i));
    h.add ("Stereo Out");
    int salt = 0;
    qvbench::timeRounds (state, h, [&]
    {
        for (auto& p : h.processors)
            fillRings (*p, ++salt % 5);
    });
    state.SetLabel ("64 analysed strips and a master, one round = every one ticks; goal <= 10 % of a core");
}
BENCHMARK (TickHearingSixtyFourStripsAndAMaster)->Unit (benchmark::kMillisecond)->Iterations (60);

/** The kick stem of each 48 kHz song in every key, on a strip named "Kick" with a hub of its
    own, played and ticked for 15 s through the processor's own tick: how many locked their
    tempo within 15 s at the song's tempo or an octave of it (within 2 BPM), octave errors
    counted apart, and the latest lock. With QUORVEN_BENCH_DETAIL set, one line per song on
    standard error. */
void TickHearingKickLocksTwentyFourSongs (benchmark::State& state)
{
    if (! qvtest::songRendererAvailable())
    {
        state.SkipWithError ("fluidsynth or the General MIDI sound font is missing");
        return;
    }
    HearingBenchHome home;
    const bool detail = std::getenv ("QUORVEN_BENCH_DETAIL") != nullptr;
    constexpr int half = (int) (qvtest::TickHarness::kRate / 2);
    for (auto _ : state)
    {
        int songs = 0, right = 0, octave = 0, wrong = 0, unlocked = 0;
        double latestLockSec = 0.0;
        for (const auto& spec : qvtest::songsInEveryKey())
        {
            if (spec.sampleRateHz != qvtest::TickHarness::kRate)
                continue;
            std::string error;
            const auto song = qvtest::renderSong (spec, error);
            if (song.empty())
            {
                state.SkipWithError (error.c_str());
                return;
            }
            auto h = std::make_unique<qvtest::TickHarness>();
            auto& p = h->add ("Kick");
            double lockSec = -1.0;
            for (int t = 0; t < 30 && (t + 1) * half <= (int) song.kick.size(); ++t)
            {
                auto chunk = qvtest::TickHarness::chunkOf (song.kick, t * half, half);
                h->play (p, chunk, t * half);
                h->tick (p);
                if (lockSec < 0.0 && p.tempo.locked > 0.0f)
                    lockSec = (t + 1) * 0.5;
            }
            ++songs;
            const auto m = qvtest::matchTempo (p.tempo.locked, spec.bpm, 2.0);
            unlocked += lockSec < 0.0 ? 1 : 0;
            right += lockSec >= 0.0 && m == qvtest::TempoMatch::right ? 1 : 0;
            octave += lockSec >= 0.0 && m == qvtest::TempoMatch::octave ? 1 : 0;
            wrong += lockSec >= 0.0 && m == qvtest::TempoMatch::wrong ? 1 : 0;
            latestLockSec = std::max (latestLockSec, lockSec);
            if (detail)
                std::fprintf (stderr, "%-50s kick locked %.2f BPM at %.1f s (%d of %d ticks past the analysis gate)\n", spec.label().c_str(),
                              (double) p.tempo.locked, lockSec, p.spectrumRuns, std::min (30, (int) song.kick.size() / half));
        }
        state.counters["songs"] = songs;
        state.counters["locked_right"] = right;
        state.counters["locked_octave"] = octave;
        state.counters["locked_wrong"] = wrong;
        state.counters["unlocked_at_15s"] = unlocked;
        state.counters["latest_lock_s"] = latestLockSec;
    }
    state.SetLabel ("the kick of the 24 songs through the processor's tick: locked within 15 s, right or an octave off");
}
BENCHMARK (TickHearingKickLocksTwentyFourSongs)->Unit (benchmark::kMillisecond)->Iterations (1);

} // namespace
