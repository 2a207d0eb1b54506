// The live and gain phases of the decision tick: one strip ticked through phase 35 (the later
// phases as they stand), listening, settled with its servo at work, and on a live stage with
// its gates; and 64 strips with a master, one round of ticks (2 Hz: the share of a core is
// the round's time / 500 ms).

#include "TickBenchKit.h"

#include "support/TickHarness.h"

using qvbench::TickBenchHome;
using qvbench::timeEachTick;

namespace
{
const char* kBook = R"({"name":"Eng","gain":{"auto_loudness_match":true,"auto_polarity":true,
  "instrument_targets":{"v":{"sources":["lead vocals"],"target":-16},"k":{"sources":["keys"],"target":-22}}},
  "noise_gate":{"enabled":true,"bleed_kick_db":6,"bleed_snare_db":3},
  "automation":{"volume_ride_db":3},"situation_modes":{"stage_live":{"calm":{"servo_freeze":true}}}})";

TandelAudioProcessor& benchStrip (TickBenchHome& home, qvtest::TickHarness& h, const juce::String& name, const char* instrument)
{
    home.book ("eng").replaceWithText (kBook);
    auto& p = h.add (name);
    p.setStyle ("eng", false);
    qvtest::TickHarness::set (p, "instrument", (float) qvtest::TickHarness::instrumentChoice (instrument));
    p.stripRmsDb.store (-20.0f);
    p.stripPeakDb.store (-8.0f);
    p.tickSeams.mapLoudDb = -24.0;
    p.tickSeams.mapPeakDb = -10.0;
    p.slowLevelDb.store (-22.0f);
    p.mapCovSec.store (30.0f);
    p.lastAudioMs.store (1);   // a block has run
    return p;
}

/** One strip's ticks, timed one by one: `setUp` runs once before, `beforeEach` ahead of each
    tick (outside the timing). */
template <typename SetUp, typename BeforeEach>
void tickOneStrip (benchmark::State& state, const char* instrument, SetUp&& setUp, BeforeEach&& beforeEach, const char* label)
{
    TickBenchHome home;
    setUp (home);
    qvtest::TickHarness h;
    auto& p = benchStrip (home, h, "Strip", instrument);
    timeEachTick (state, h, p, [&] { beforeEach (p); });
    state.SetLabel (label);
}
} // namespace

void TickLiveGainListening (benchmark::State& state)
{
    tickOneStrip (state, "lead vocals", [] (TickBenchHome&) {}, [] (TandelAudioProcessor&) {},
                  "listening strip through phase 35; goal p50 <= 0.5 ms, p99 <= 2 ms");
}
BENCHMARK (TickLiveGainListening)->Unit (benchmark::kMicrosecond)->Iterations (2000);

void TickLiveGainSettledServo (benchmark::State& state)
{
    int n = 0;
    tickOneStrip (state, "lead vocals", [] (TickBenchHome&) {}, [&n] (TandelAudioProcessor& p)
    {
        // A level wandering in and out of range keeps the servo working every other tick.
        p.tickSeams.settled = true;
        p.servoLoudness.store ((n++ / 2) % 2 == 0 ? -19.0f : -14.0f);
        p.servoDone = false;
    }, "settled strip, correction done, servo at work; goal p50 <= 0.5 ms, p99 <= 2 ms");
}
BENCHMARK (TickLiveGainSettledServo)->Unit (benchmark::kMicrosecond)->Iterations (2000);

void TickLiveGainStage (benchmark::State& state)
{
    tickOneStrip (state, "overheads", [] (TickBenchHome& home)
    {
        home.folder.getChildFile (".tandel/session.json")
            .replaceWithText (R"({"stageLive":true,"liveSpace":"small","livePerf":"band","genre":"Rock"})");
    }, [] (TandelAudioProcessor&) {}, "stage-live overheads: the live gate, bleed gate and ducks, calm; goal p50 <= 0.5 ms, p99 <= 2 ms");
}
BENCHMARK (TickLiveGainStage)->Unit (benchmark::kMicrosecond)->Iterations (2000);

void TickLiveGainSixtyFourAndMaster (benchmark::State& state)
{
    TickBenchHome home;
    qvtest::TickHarness h;
    auto& m = h.add ("Master");
    m.parameters.getParameter ("mode")->setValueNotifyingHost (1.0f);
    for (int i = 0; i < 64; ++i)
    {
        auto& s = benchStrip (home, h, "Track " + juce::String (i), i % 2 == 0 ? "lead vocals" : "keys");
        s.tickSeams.settled = i % 3 != 0;
    }
    qvbench::timeRounds (state, h, [] {});
    state.SetLabel ("64 strips (two thirds settled) and a master, a round = every one ticks; goal <= 10 % of a core");
}
BENCHMARK (TickLiveGainSixtyFourAndMaster)->Unit (benchmark::kMillisecond)->Iterations (60);
