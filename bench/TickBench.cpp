// The decision tick: its frame (the floor under the whole tick's budget) and the phases built so far.
// One strip's tick (p50 and p99), 64 strips ticking together at 2 Hz (share of one core), a
// 200 KB book's parse, one save of a book 64 strips follow, and the steady state's file work
// (files parsed per tick: none while nobody saves).

#include "TickBenchKit.h"
#include "rules/RulebookFiles.h"
#include "support/TickHarness.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace
{
using qvbench::TickBenchHome;
using qvbench::timeEachTick;

/** A book of about `kilobytes` KB: the house book's shape, with a send map and level targets
    for many made-up instruments (what a user's grown book looks like). */
std::string bigBook (int kilobytes, int salt)
{
    std::string s = R"({"name": "Big", "salt": )" + std::to_string (salt) + R"(, "sends": {"send_map": {)";
    int i = 0;
    while ((int) s.size() < kilobytes * 1024 / 2)
    {
        s += (i > 0 ? "," : "") + std::string ("\"instrument ") + std::to_string (i)
             + R"(": {"plate": -18.5, "hall": null, "room": -24.25, "slap": -30})";
        ++i;
    }
    s += R"(}}, "gain": {"instrument_targets": {)";
    for (int j = 0; (int) s.size() < kilobytes * 1024; ++j)
        s += (j > 0 ? "," : "") + std::string ("\"seat ") + std::to_string (j)
             + R"(": {"target": -18, "sources": ["instrument )" + std::to_string (j) + R"(", "vocals"]})";
    s += "}}}";
    return s;
}

void writeText (const juce::File& f, const std::string& text)
{
    std::ofstream (f.getFullPathName().toStdString(), std::ios::binary | std::ios::trunc) << text;
}

/** One round of ticks (every processor of `h` once) per iteration: the share of one core the
    rounds take at two a second, and the mean time of one tick. */
void timeRounds (benchmark::State& state, qvtest::TickHarness& h)
{
    double total = 0.0;
    for (auto _ : state)
    {
        const auto t0 = std::chrono::steady_clock::now();
        h.tickAll();
        total += std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count();
    }
    const double rounds = (double) std::max<benchmark::IterationCount> (1, state.iterations());
    state.counters["core_pct_at_2Hz"] = 100.0 * 2.0 * total / rounds;
    state.counters["us_per_tick"] = 1.0e6 * total / rounds / (double) std::max<size_t> (1, h.processors.size());
}

void TickFrameOneStrip (benchmark::State& state)
{
    TickBenchHome home;
    qvtest::TickHarness h;
    auto& p = h.add ("Lead Vox");
    p.stripRmsDb.store (-20.0f);   // a sounding track: every phase runs
    timeEachTick (state, h, p);
    state.SetLabel ("frame, empty phases; goal p50 <= 0.5 ms, p99 <= 2 ms");
}
BENCHMARK (TickFrameOneStrip)->Unit (benchmark::kMicrosecond)->Iterations (2000);

void TickFrameSixtyFourStrips (benchmark::State& state)
{
    TickBenchHome home;
    qvtest::TickHarness h;
    for (int i = 0; i < 64; ++i)
        h.add ("Track " + juce::String (i)).stripRmsDb.store (-20.0f);
    timeRounds (state, h);
    state.SetLabel ("one round = every strip ticks once; goal <= 10 % of a core");
}
BENCHMARK (TickFrameSixtyFourStrips)->Unit (benchmark::kMillisecond)->Iterations (120);

/** Sixty-four idle strips in one host: made and prepared, no audio since, nothing moved,
    nobody saving. One iteration is one round of their ticks, what half a second of an idle
    host costs in ticks. The wall time swings on a shared machine; callgrind's count of
    instructions per call of `TandelAudioProcessor::timerCallback` (scripts/bench-instructions.sh)
    is the steady figure. Target for the whole idle host: at most 0.5 % of a core. */
void TickIdleSixtyFourStrips (benchmark::State& state)
{
    TickBenchHome home;
    qvtest::TickHarness h;
    for (int i = 0; i < 64; ++i)
        h.add ("Track " + juce::String (i));
    for (int i = 0; i < 8; ++i)
        h.tickAll();   // past the first ticks (clients, book, the first census)
    timeRounds (state, h);
    state.SetLabel ("idle strips, one round of ticks; goal (whole idle host) <= 0.5 % of a core");
}
BENCHMARK (TickIdleSixtyFourStrips)->Unit (benchmark::kMillisecond)->Iterations (200);

void TickBookParse200KB (benchmark::State& state)
{
    TickBenchHome home;
    const auto file = home.book ("big");
    writeText (file, bigBook (200, 0));
    const auto path = file.getFullPathName().toStdString();
    for (auto _ : state)
    {
        auto r = tandel::rulebookfiles::read (path);
        benchmark::DoNotOptimize (r.book.get());
        if (r.book == nullptr)
            state.SkipWithError (r.problem.c_str());
    }
    state.counters["KB"] = (double) file.getSize() / 1024.0;
}
BENCHMARK (TickBookParse200KB)->Unit (benchmark::kMillisecond)->Iterations (50);

void TickBookSaveWithSixtyFourStrips (benchmark::State& state)
{
    TickBenchHome home;
    const auto file = home.book ("big");
    writeText (file, bigBook (200, 0));
    qvtest::TickHarness h;
    for (int i = 0; i < 64; ++i)
    {
        auto& p = h.add ("Track " + juce::String (i));
        p.stripRmsDb.store (-20.0f);
        p.setStyle ("big", false);
    }
    h.tickAll();
    int salt = 1;
    const auto parsesBefore = tandel::rulebookfiles::parseCount();
    for (auto _ : state)
    {
        state.PauseTiming();
        writeText (file, bigBook (200, salt++));   // a save: new bytes, a new stamp
        state.ResumeTiming();
        h.tickAll();                                // every strip takes the new book
    }
    state.counters["parses_per_save"] = (double) (tandel::rulebookfiles::parseCount() - parsesBefore) / (double) state.iterations();
    state.SetLabel ("the round of ticks after a save: one parse, 64 strips take it");
}
BENCHMARK (TickBookSaveWithSixtyFourStrips)->Unit (benchmark::kMillisecond)->Iterations (10);

void TickSteadyStateSixtyFourStrips (benchmark::State& state)
{
    // 60 s of a song: 120 rounds of 64 ticks, nobody saving anything.
    TickBenchHome home;
    qvtest::TickHarness h;
    for (int i = 0; i < 64; ++i)
        h.add ("Track " + juce::String (i)).stripRmsDb.store (-20.0f);
    h.tickAll();
    const auto parsesBefore = tandel::rulebookfiles::parseCount();
    std::int64_t rounds = 0;
    for (auto _ : state)
    {
        for (int i = 0; i < 120; ++i)
            h.tickAll();
        rounds += 120;
    }
    state.counters["book_parses"] = (double) (tandel::rulebookfiles::parseCount() - parsesBefore);
    state.counters["rounds"] = (double) rounds;
    state.SetLabel ("60 s steady; files opened and stats per tick: strace it (notes)");
}
BENCHMARK (TickSteadyStateSixtyFourStrips)->Unit (benchmark::kMillisecond)->Iterations (1);

//==============================================================================
// Who owns what and when a track is done, timed: one settled strip's tick with its hands,
// settling, book readings, finishing, lock and placement phases in (p50, p99); the master's
// finishing over 64 sounding records (its census, lifts and wait); and the hand-off of a
// stopped reference capture (the copy of 60 s of stereo at 48 kHz on the message thread).

void FinishingSettledStrip (benchmark::State& state)
{
    TickBenchHome home;
    qvtest::TickHarness h;
    auto& p = h.add ("Keys");
    p.stripRmsDb.store (-20.0f);
    p.tickSeams.settled = true;
    p.hubRecord->level.store (-20.0);
    timeEachTick (state, h, p);
    state.SetLabel ("settled strip, phases 1-23 built, the rest empty; goal p50 <= 0.5 ms, p99 <= 2 ms");
}
BENCHMARK (FinishingSettledStrip)->Unit (benchmark::kMicrosecond)->Iterations (2000);

void FinishingMasterOverSixtyFour (benchmark::State& state)
{
    TickBenchHome home;
    qvtest::TickHarness h;
    auto& m = h.add ("Master");
    m.parameters.getParameter ("mode")->setValueNotifyingHost (1.0f);
    m.tickSeams.settled = true;
    for (int i = 0; i < 64; ++i)
    {
        auto& s = h.add ("Track " + juce::String (i));
        s.hubRecord->level.store (-18.0 - (i % 20));
        s.hubRecord->instrument = i % 3 == 0 ? "lead vocals" : i % 3 == 1 ? "kick" : "piano";
    }
    timeEachTick (state, h, m);
    state.SetLabel ("the master's tick: census, lifts and wait over 64 sounding records");
}
BENCHMARK (FinishingMasterOverSixtyFour)->Unit (benchmark::kMicrosecond)->Iterations (1000);

void CaptureHandOffSixtySeconds (benchmark::State& state)
{
    tandel::ReferenceCapture capture;
    std::atomic<int> st { 0 };
    const int samples = 60 * 48000;
    capture.begin (st, 2, samples);
    juce::AudioBuffer<float> block (2, 4800);
    block.clear();
    for (int at = 0; at < samples; at += 4800)
        capture.append (st, block.getArrayOfReadPointers(), 2, 4800);
    st.store (2);
    for (auto _ : state)
    {
        auto copy = capture.copyRecorded();
        benchmark::DoNotOptimize (copy.getReadPointer (0));
    }
    state.SetLabel ("the tick's copy of 60 s of stereo at 48 kHz");
}
BENCHMARK (CaptureHandOffSixtySeconds)->Unit (benchmark::kMillisecond)->Iterations (20);
} // namespace
