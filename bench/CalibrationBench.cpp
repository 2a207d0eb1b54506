// Calibration: what measuring and learning a guest costs the thread that runs it.
//
//   BM_MeasureSet/<what>       one measure set at 48 kHz, 512-sample blocks, on a pass-through
//                              device (the kit's own cost; a guest adds its rendering): all six
//                              measures (63), and the pitch measure alone (32), whose search
//                              over 601 candidate pitches is the heaviest analysis.
//   BM_LearnGuest/<guest>      a whole learning run of a Debian LV2 guest hosted through JUCE,
//                              with the measures its job needs, driven as the calibration
//                              service drives it: slices of 8 ms (one per decision tick), each
//                              taking steps while time is left, a guest whose single step
//                              overran getting exactly one step per slice. Counters: ticks
//                              (slices), steps, wall seconds, the longest single step (the
//                              longest the calling thread is held), and the longest time one
//                              parameter's two measure sets took together (what one call
//                              would hold the thread for if a step swept a whole parameter),
//                              and the seconds spent sweeping, trying switches on dead knobs
//                              and in the later passes.
//   BM_DialMatrix/<half>       every goal of the real-guest matrix (support/DialMatrix.h) on one
//                              half of the guests (0 development, 1 held-out), dialled through
//                              the rack slot's calibration service in 8 ms slices, each final
//                              state judged independently on both channels, and a goal the
//                              guest does not do searched for over the guest's knobs (not set:
//                              QUORVEN_DIAL_NO_SEARCH); prints one row per goal. Counters: goals
//                              run, met (the guest does it), reachable (met, or found by the
//                              search), met of reachable, goals the dial called met and those of
//                              them the guest does not do, the longest service call (on the wall
//                              clock, and the most processor time one call used on the calling
//                              thread: its work, apart from what a busy machine adds), the longest
//                              time a guest was kept silent.
//   BM_Reference/<which>       one reference measurement of our own engines, as the decision
//                              tick makes it: saturation (tape, drive 1.5), reverb (hall),
//                              tuner (soft, 20 ms); CPU time of the calling thread.

#include "support/DialMatrix.h"
#include "support/PeerHarness.h"

#include "rack/GuestMap.h"
#include "rack/MeasurementKit.h"
#include "rack/ParamAccess.h"
#include "rack/ReferenceMeasures.h"
#include "rack/Sweeper.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>

using namespace tandel::cal;

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;

void BM_MeasureSet (benchmark::State& state)
{
    const int what = (int) state.range (0);
    const RenderFn passThrough = [] (juce::AudioBuffer<float>&) {};
    for (auto _ : state)
    {
        auto b = measure (passThrough, kRate, kBlock, 2, what, {}, kLearnBandHz);
        benchmark::DoNotOptimize (b);
    }
    state.SetLabel (what == 63 ? "all six measures" : "pitch measure");
}
BENCHMARK (BM_MeasureSet)->Arg (63)->Arg (Pitch)->Unit (benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_Reference (benchmark::State& state)
{
    const int which = (int) state.range (0);
    tandel::rules::SatDecision tape;
    tape.tape = true;
    for (auto _ : state)
    {
        double v = 0.0;
        if (which == 0)
            v = referenceThdDb (tape, 1.5f, kRate, kBlock);
        else if (which == 1)
            v = referenceTailSec ("hall", kRate, kBlock);
        else
            v = referencePitchPull ({ false, 20.0f, 0.0f }, kRate, kBlock);
        benchmark::DoNotOptimize (v);
    }
    state.SetLabel (which == 0 ? "saturation thd" : which == 1 ? "reverb tail" : "tuner pull");
}
/** Whether `name` contains one of the texts of `only`, separated by '|'. */
bool namedIn (const std::string& name, const std::string& only)
{
    for (size_t from = 0;;)
    {
        const size_t bar = only.find ('|', from);
        const auto part = only.substr (from, bar == std::string::npos ? std::string::npos : bar - from);
        if (! part.empty() && name.find (part) != std::string::npos)
            return true;
        if (bar == std::string::npos)
            return false;
        from = bar + 1;
    }
}

void BM_DialMatrix (benchmark::State& state)
{
    // Maps and answers go to a folder of their own; the first goal of each guest learns it.
    // QUORVEN_DIAL_ONLY (texts separated by '|', one of which a case's name must contain)
    // narrows the run, or splits a half into parts run apart.
    const auto half = state.range (0) == 0 ? qvtest::dial::Half::Development : qvtest::dial::Half::HeldOut;
    const char* only = std::getenv ("QUORVEN_DIAL_ONLY");
    auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("quorven-dial", {});
    folder.createDirectory();
    const auto home = folder.getFullPathName().toStdString();
    const char* was = std::getenv ("TANDEL_HOME");
    const std::string previous = was != nullptr ? was : "";
    setenv ("TANDEL_HOME", home.c_str(), 1);
    int run = 0, does = 0, reachable = 0, dialSaid = 0, dialSaidWrongly = 0;
    double longestCall = 0.0, longestCallCpu = 0.0, longestSilent = 0.0;
    qvtest::dial::Options options;
    options.search = std::getenv ("QUORVEN_DIAL_NO_SEARCH") == nullptr;
    for (auto _ : state)
        for (const auto& c : qvtest::dial::matrix())
        {
            if (c.half != half || (only != nullptr && ! namedIn (c.name, only)))
                continue;
            const auto o = qvtest::dial::run (c, options);
            if (! o.loaded)
                continue;
            ++run;
            std::printf ("%s\n", qvtest::dial::describe (c, o).c_str());
            std::fflush (stdout);
            does += o.met ? 1 : 0;
            reachable += o.reachable ? 1 : 0;
            dialSaid += o.dialMet ? 1 : 0;
            dialSaidWrongly += (o.dialMet && ! o.met) ? 1 : 0;
            longestCall = std::max (longestCall, o.longestCallMs);
            longestCallCpu = std::max (longestCallCpu, o.longestCallCpuMs);
            longestSilent = std::max (longestSilent, o.silentMs);
        }
    if (was != nullptr)
        setenv ("TANDEL_HOME", previous.c_str(), 1);
    else
        unsetenv ("TANDEL_HOME");
    folder.deleteRecursively();
    state.SetLabel (half == qvtest::dial::Half::Development ? "development half" : "held-out half");
    state.counters["goals"] = run;
    state.counters["met"] = does;
    state.counters["reachable"] = reachable;
    state.counters["met_of_reachable_pct"] = reachable > 0 ? 100.0 * does / reachable : 0.0;
    state.counters["dial_said_met"] = dialSaid;
    state.counters["dial_said_met_wrongly"] = dialSaidWrongly;
    state.counters["longest_call_ms"] = longestCall;
    state.counters["longest_call_cpu_ms"] = longestCallCpu;
    state.counters["longest_silent_s"] = longestSilent / 1000.0;
}
BENCHMARK (BM_DialMatrix)->Arg (0)->Arg (1)->Iterations (1)->Unit (benchmark::kSecond);

BENCHMARK (BM_Reference)->DenseRange (0, 2)->Unit (benchmark::kMillisecond);

struct GuestCase
{
    const char* uri;
    int what;
};

const GuestCase kGuests[] = {
    { "urn:zamaudio:ZamComp", Tone | Dyn },
    { "http://lsp-plug.in/plugins/lv2/compressor_stereo", Tone | Dyn },
    { "http://calf.sourceforge.net/plugins/Saturator", Tone | Harm },
    { "http://gareus.org/oss/lv2/fil4#stereo", Tone },
    { "http://gareus.org/oss/lv2/fat1", Tone | Pitch },
    { "urn:dragonfly:room", Tone | Tail },
    { "urn:zamaudio:ZamComp", Tone | Dyn | BandDyn | Harm | Tail | Pitch },   // every measure
    { "http://lsp-plug.in/plugins/lv2/slap_delay_mono", Tone | Tail },   // some 330 knobs, 16 taps off at rest
};

void BM_LearnGuest (benchmark::State& state)
{
    const auto& guest = kGuests[state.range (0)];
    qvbench::Lv2Peer peer;
    if (! peer.load (guest.uri, kRate, kBlock))
    {
        state.SkipWithError (peer.error.c_str());
        return;
    }
    using Clock = std::chrono::steady_clock;
    constexpr double budgetMs = 8.0;
    int ticks = 0, steps = 0;
    double wallSec = 0.0, longestMs = 0.0, longestParamMs = 0.0;
    double stageSec[6] = {};
    for (auto _ : state)
    {
        auto* p = &peer;
        Sweeper sweeper;
        sweeper.begin (makeParamAccess (*p->instance()), [p] (juce::AudioBuffer<float>& b) { p->process (b); },
                       guest.uri, shortName (guest.uri), kRate, kBlock, 2, bypassParameters (*p->instance()), guest.what);
        bool slowStep = false;
        ticks = 0;
        longestMs = longestParamMs = 0.0;
        std::fill (std::begin (stageSec), std::end (stageSec), 0.0);
        double paramMs = 0.0;
        size_t rolesBefore = 0;
        const auto start = Clock::now();
        while (! sweeper.done)
        {
            ++ticks;
            const auto t0 = Clock::now();
            for (bool first = true; ! sweeper.done; first = false)
            {
                const auto s0 = Clock::now();
                const auto stage = sweeper.stage;
                sweeper.step();
                const double ms = std::chrono::duration<double, std::milli> (Clock::now() - s0).count();
                stageSec[(int) stage] += ms / 1000.0;
                longestMs = std::max (longestMs, ms);
                if (sweeper.stage == Sweeper::Stage::Sweep || sweeper.map.roles.size() != rolesBefore)
                    paramMs += ms;
                if (sweeper.map.roles.size() != rolesBefore)
                {
                    longestParamMs = std::max (longestParamMs, paramMs);
                    paramMs = 0.0;
                    rolesBefore = sweeper.map.roles.size();
                }
                if (first && ms > budgetMs)
                    slowStep = true;
                if (slowStep || std::chrono::duration<double, std::milli> (Clock::now() - t0).count() >= budgetMs)
                    break;
            }
        }
        wallSec = std::chrono::duration<double> (Clock::now() - start).count();
        steps = sweeper.steps;
        state.SetLabel (std::string (shortName (guest.uri).toRawUTF8()) + " (measures " + std::to_string (guest.what)
                        + "): " + sweeper.map.summary().toStdString());
    }
    state.counters["ticks"] = ticks;
    state.counters["steps"] = steps;
    state.counters["wall_s"] = wallSec;
    state.counters["longest_step_ms"] = longestMs;
    state.counters["whole_param_ms"] = longestParamMs;
    // Where the time went: the rest and the sweep of every knob, the switches tried on dead
    // knobs, and the later passes (the tone knob's band, the tail with the wet knob open, the echo).
    state.counters["sweep_s"] = stageSec[(int) Sweeper::Stage::Rest] + stageSec[(int) Sweeper::Stage::Sweep];
    state.counters["enablers_s"] = stageSec[(int) Sweeper::Stage::Enablers];
    state.counters["later_s"] = stageSec[(int) Sweeper::Stage::Frequency] + stageSec[(int) Sweeper::Stage::Tail]
                              + stageSec[(int) Sweeper::Stage::Echo];
}
BENCHMARK (BM_LearnGuest)->DenseRange (0, (int) std::size (kGuests) - 1)->Iterations (1)->Unit (benchmark::kMillisecond);
} // namespace
