// What the engine panels cost on the message thread: the EQ panel's paint at 720 x 320 with 12
// bands at display scale 1 and 2 (goals 1.5 ms and 4 ms; the bound is about 700 columns x 12
// bands of |H| plus one path), the compressor, space and tools paints (goal 1 ms each), each
// panel's refresh (goal 50 us) and the decision-lock hold of the EQ's copy (goal 10 us), and the
// four panels open on one processor at their own timer rates, as a share of one core (goal 0.5 %;
// painted when they ask, idle and playing, and as if everything changed on every tick); the heap
// each open panel holds, painted at scale 1 or 2 (its kept plate and grid layers included).

#include "EditorBenchKit.h"
#include "TickBenchKit.h"

#include "support/RepaintCount.h"
#include "support/TickHarness.h"
#include "views/CompPanel.h"
#include "views/EqPanel.h"
#include "views/SpacePanel.h"
#include "views/ToolsPanel.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>

using qvbench::percentile;
using qvbench::TickBenchHome;

namespace
{

/** Twelve decided bands of every kind drawn, the first 10 main. */
void twelveBands (TandelAudioProcessor& p)
{
    std::vector<tandel::rules::EqBand> bands;
    bands.push_back (tandel::rules::makeEqBand ("hpf", 60.0, 0.0));
    const char* kinds[] { "cut", "air", "low", "pultec" };
    for (int i = 0; i < 11; ++i)
    {
        auto b = tandel::rules::makeEqBand (kinds[i % 4], 80.0 * std::pow (1.6, i), i % 2 == 0 ? -3.0 : 2.5, 1.2);
        b.boostDb = 2.0;
        bands.push_back (b);
    }
    const juce::SpinLock::ScopedLockType hold (p.decisionLock);
    p.shownEq = bands;
    p.shownMainCount = 10;
    p.shownBandOwners.assign (bands.size(), -1);
    p.shownBandFlags.assign (bands.size(), 1);
}

/** A processor with twelve bands on a test hub in a data folder of its own, and a panel on it
    whose timer stands still. */
template <typename Panel>
struct OpenPanel
{
    OpenPanel (int w, int h) : processor (harness.add ("Bench"))
    {
        twelveBands (processor);
        panel = std::make_unique<Panel> (processor);
        panel->stopTimer();
        panel->setSize (w, h);
    }
    TickBenchHome home;
    qvtest::TickHarness harness;
    TandelAudioProcessor& processor;
    std::unique_ptr<Panel> panel;
};

template <typename Panel>
void paintPanel (benchmark::State& state, int w, int h)
{
    OpenPanel<Panel> open (w, h);
    auto& panel = *open.panel;
    panel.refresh();
    const float scale = (float) state.range (0);
    juce::Image canvas (juce::Image::ARGB, (int) std::ceil ((float) w * scale), (int) std::ceil ((float) h * scale), true,
                        juce::SoftwareImageType());
    std::vector<double> us;
    for (auto _ : state)
    {
        juce::Graphics g (canvas);
        g.addTransform (juce::AffineTransform::scale (scale));
        const auto t0 = std::chrono::steady_clock::now();
        panel.paintEntireComponent (g, true);
        us.push_back (std::chrono::duration<double, std::micro> (std::chrono::steady_clock::now() - t0).count());
    }
    state.counters["p50_ms"] = percentile (us, 0.5) / 1000.0;
    state.counters["p99_ms"] = percentile (us, 0.99) / 1000.0;
}

template <typename Panel>
void refreshPanel (benchmark::State& state)
{
    OpenPanel<Panel> open (720, 420);
    auto& panel = *open.panel;
    std::vector<double> us;
    for (auto _ : state)
    {
        const auto t0 = std::chrono::steady_clock::now();
        panel.refresh();
        us.push_back (std::chrono::duration<double, std::micro> (std::chrono::steady_clock::now() - t0).count());
    }
    state.counters["p50_us"] = percentile (us, 0.5);
    state.counters["p99_us"] = percentile (us, 0.99);
}

} // namespace

void EqPanelPaint (benchmark::State& state) { paintPanel<tandel::EqPanel> (state, 720, 320); }
void CompPanelPaint (benchmark::State& state) { paintPanel<tandel::CompPanel> (state, 600, 240); }
void SpacePanelPaint (benchmark::State& state) { paintPanel<tandel::SpacePanel> (state, 600, 360); }
void ToolsPanelPaint (benchmark::State& state) { paintPanel<tandel::ToolsPanel> (state, 600, 380); }
BENCHMARK (EqPanelPaint)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond);
BENCHMARK (CompPanelPaint)->Arg (1)->Unit (benchmark::kMillisecond);
BENCHMARK (SpacePanelPaint)->Arg (1)->Unit (benchmark::kMillisecond);
BENCHMARK (ToolsPanelPaint)->Arg (1)->Unit (benchmark::kMillisecond);

void EqPanelRefresh (benchmark::State& state) { refreshPanel<tandel::EqPanel> (state); }
void CompPanelRefresh (benchmark::State& state) { refreshPanel<tandel::CompPanel> (state); }
void SpacePanelRefresh (benchmark::State& state) { refreshPanel<tandel::SpacePanel> (state); }
void ToolsPanelRefresh (benchmark::State& state) { refreshPanel<tandel::ToolsPanel> (state); }
BENCHMARK (EqPanelRefresh)->Unit (benchmark::kMicrosecond);
BENCHMARK (CompPanelRefresh)->Unit (benchmark::kMicrosecond);
BENCHMARK (SpacePanelRefresh)->Unit (benchmark::kMicrosecond);
BENCHMARK (ToolsPanelRefresh)->Unit (benchmark::kMicrosecond);

/** How long the EQ's copy holds the decision lock: the copy taken under it, timed inside. */
void EqPanelDecisionLockHold (benchmark::State& state)
{
    TickBenchHome home;
    qvtest::TickHarness harness;
    auto& p = harness.add ("Bench");
    twelveBands (p);
    std::vector<double> us;
    for (auto _ : state)
    {
        TandelAudioProcessor::ShownEqOwners copy;
        const auto t0 = std::chrono::steady_clock::now();
        {
            const juce::SpinLock::ScopedLockType hold (p.decisionLock);
            copy.bands = p.shownEq;
            copy.owners = p.shownBandOwners;
            copy.built = p.shownBandFlags;
            copy.mainCount = p.shownMainCount;
        }
        us.push_back (std::chrono::duration<double, std::micro> (std::chrono::steady_clock::now() - t0).count());
        benchmark::DoNotOptimize (copy);
    }
    state.counters["p50_us"] = percentile (us, 0.5);
    state.counters["p99_us"] = percentile (us, 0.99);
}
BENCHMARK (EqPanelDecisionLockHold)->Unit (benchmark::kMicrosecond);

/** The four panels open on one processor with twelve bands (on a test hub in a data folder of
    its own), sized as they open, their timers left to the benchmark. */
struct FourPanels
{
    FourPanels() : processor (harness.add ("Bench")), eq (withBands (processor)), comp (processor), space (processor), tools (processor)
    {
        eq.setSize (720, 320);
        comp.setSize (600, 240);
        space.setSize (600, 360);
        tools.setSize (600, 380);
        for (auto* t : std::initializer_list<juce::Timer*> { &eq, &comp, &space, &tools })
            t->stopTimer();
    }
    static TandelAudioProcessor& withBands (TandelAudioProcessor& p)
    {
        twelveBands (p);
        return p;
    }
    TickBenchHome home;
    qvtest::TickHarness harness;
    TandelAudioProcessor& processor;
    tandel::EqPanel eq;
    tandel::CompPanel comp;
    tandel::SpacePanel space;
    tandel::ToolsPanel tools;
};

/** The four panels open on one processor for one simulated second, each refreshed as often as
    its timer asks (EQ 8, compressor 15, space 4, tools 6 times) and painted, clipped to what it
    asked for, each time it asked, as a share of a core. Arg 0: nothing changes (a stopped song,
    a settled mix); arg 1: playing, the decision moving on each of the tick's two runs a second (an EQ
    band's gain) and the compressor's meter on every one of its refreshes. */
void FourPanelsOpenOneSecond (benchmark::State& state)
{
    FourPanels four;
    auto& p = four.processor;
    const bool playing = state.range (0) != 0;
    juce::Image canvas (juce::Image::ARGB, 720, 420, true, juce::SoftwareImageType());
    std::vector<double> share;
    int painted = 0, step = 0;
    std::vector<double> eqMs, compMs;
    const auto run = [&] (juce::Component& panel, int times, const std::function<void (int)>& beforeRefresh)
    {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < times; ++i)
        {
            qvtest::RepaintAsked asked;
            panel.setVisible (true);
            panel.setCachedComponentImage (new qvtest::RepaintCount (panel, asked));
            asked.clear();   // putting the counter on asks for a paint of its own
            beforeRefresh (i);
            dynamic_cast<juce::Timer&> (panel).timerCallback();
            panel.setCachedComponentImage (nullptr);
            if (asked.count > 0)
            {
                // As the window paints it: only the area asked for.
                juce::Graphics g (canvas);
                g.reduceClipRegion (asked.area);
                panel.paintEntireComponent (g, true);
                ++painted;
            }
        }
        return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
    };
    const auto none = [] (int) {};
    for (auto _ : state)
    {
        painted = 0;
        const auto t0 = std::chrono::steady_clock::now();
        eqMs.push_back (run (four.eq, 8, [&] (int i)
        {
            if (playing && i % 4 == 0)   // the tick runs twice a second
            {
                const juce::SpinLock::ScopedLockType hold (p.decisionLock);
                p.shownEq[1].gainDb = -3.0 + 0.1 * (double) (++step % 20);
            }
        }));
        compMs.push_back (run (four.comp, 15, [&] (int i)
        {
            if (playing)
                p.comp.blockGrDb.store (2.0f + 0.1f * (float) ((step + i) % 30));
        }));
        run (four.space, 4, none);
        run (four.tools, 6, none);
        share.push_back (std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count() * 100.0);
    }
    state.counters["core_pct_p50"] = percentile (share, 0.5);
    state.counters["paints"] = painted;
    state.counters["eq_ms_p50"] = percentile (eqMs, 0.5);
    state.counters["comp_ms_p50"] = percentile (compMs, 0.5);
}
BENCHMARK (FourPanelsOpenOneSecond)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond)->Iterations (20);

/** The same second with every refresh followed by a whole paint of its panel: what the four cost
    when everything they show changes on every one of their timer ticks. */
void FourPanelsEveryTickRepainted (benchmark::State& state)
{
    FourPanels four;
    juce::Image canvas (juce::Image::ARGB, 720, 420, true, juce::SoftwareImageType());
    std::vector<double> share;
    for (auto _ : state)
    {
        const auto t0 = std::chrono::steady_clock::now();
        const auto run = [&canvas] (auto& panel, int times)
        {
            for (int i = 0; i < times; ++i)
            {
                panel.refresh();
                juce::Graphics g (canvas);
                panel.paintEntireComponent (g, true);
            }
        };
        run (four.eq, 8);
        run (four.comp, 15);
        run (four.space, 4);
        run (four.tools, 6);
        share.push_back (std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count() * 100.0);
    }
    state.counters["core_pct_p50"] = percentile (share, 0.5);
}
BENCHMARK (FourPanelsEveryTickRepainted)->Unit (benchmark::kMillisecond)->Iterations (20);

/** The heap one open panel holds on a processor with twelve bands, painted at the scale given. */
template <typename Panel>
void panelHeap (benchmark::State& state, int w, int h)
{
    TickBenchHome home;
    qvtest::TickHarness harness;
    auto& p = harness.add ("Bench");
    twelveBands (p);
    double kb = 0.0;
    for (auto _ : state)
        kb = qvbench::openHeapKb ([&p] { return std::make_unique<Panel> (p); }, w, h, (float) state.range (0));
    state.counters["heap_kB"] = kb;
}

void EqPanelHeap (benchmark::State& state) { panelHeap<tandel::EqPanel> (state, 720, 320); }
void CompPanelHeap (benchmark::State& state) { panelHeap<tandel::CompPanel> (state, 600, 240); }
void SpacePanelHeap (benchmark::State& state) { panelHeap<tandel::SpacePanel> (state, 600, 360); }
void ToolsPanelHeap (benchmark::State& state) { panelHeap<tandel::ToolsPanel> (state, 600, 380); }
BENCHMARK (EqPanelHeap)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK (CompPanelHeap)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK (SpacePanelHeap)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK (ToolsPanelHeap)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond)->Iterations (3);
