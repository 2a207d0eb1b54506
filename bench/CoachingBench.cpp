// The coaching panels' costs on the message thread: each panel painted whole at 800 x 560 at
// scale 1 and 2 (goals 4 ms and 12 ms), one tick of the moves panel's timer (16 cells read and
// repainted; at 6 Hz under 2 % of a core means under 3.3 ms), the coaching sheet planned from
// gathered inputs (goal 0.5 ms) and gathered from a processor (goal 5 ms), the processor's
// readout with 64 tracks in the roster (the coach reads it at 4 Hz; goal 1 ms), and a 3-minute
// 48 kHz stereo reference measured (goal 2 s on one core); the heap each open panel holds at
// 800 x 560, painted at scale 1 or 2.

#include "editor/CoachInputs.h"
#include "EditorBenchKit.h"
#include "editor/PluginEditor.h"
#include "support/Material.h"
#include "support/WavFiles.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{

using qvbench::paintOnce;

/** Every one of the sixteen moves, as a track of no kind yet and a master would list them. */
juce::Array<tandel::MoveRow> allMoves (TandelAudioProcessor& p)
{
    // The editor exists only to supply its rows. They are returned by value, so the editor is gone
    // before a caller builds a panel from them.
    TandelAudioProcessorEditor editor (p);
    auto rows = editor.buildMoveRows();
    rows.add (tandel::MoveRow { "Master", "Glue it tighter (master)", "glueAmt", false, "grips the whole mix harder", "sessionGlue" });
    rows.add (tandel::MoveRow { "Drums", "Parallel comp (New York)", "advParallel", true, "New York compression under the kit", "" });
    return rows;
}

// The argument is the paint scale, 1 or 2. The panel is built and sized before the loop, so the
// timed part is painting alone.
void BM_MovesPanelPaint (benchmark::State& state)
{
    auto& p = qvbench::sharedEditorProcessor();
    tandel::MovesPanel panel (p, allMoves (p));
    panel.setSize (800, 560);
    const float scale = (float) state.range (0);
    for (auto _ : state)
        paintOnce (panel, scale);
}
BENCHMARK (BM_MovesPanelPaint)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond);

void BM_MovesPanelTick (benchmark::State& state)
{
    auto& p = qvbench::sharedEditorProcessor();
    tandel::MovesPanel panel (p, allMoves (p));
    panel.setSize (800, 560);
    // With the timer stopped, ticks come from the direct calls in the loop, so each iteration is
    // exactly one callback.
    panel.stopTimer();
    for (auto _ : state)
        panel.timerCallback();
    // Reports how many cells one tick covered, so the time can be read per cell and compared with
    // the count the goal assumes.
    state.counters["cells"] = panel.cells.size();
}
BENCHMARK (BM_MovesPanelTick)->Unit (benchmark::kMicrosecond);

void BM_CoachPanelPaint (benchmark::State& state)
{
    auto& p = qvbench::sharedEditorProcessor();
    {
        // juce::SpinLock is not re-entrant: a thread that takes it again while holding it spins
        // forever. This block therefore ends, releasing the lock, before the panel is built. The
        // values written here are not restored afterwards and stay on the processor.
        const juce::SpinLock::ScopedLockType hold (p.decisionLock);
        p.shownComp.active = true;
        p.shownComp.ratio = 4.0f;
    }
    tandel::CoachPanel panel (p, juce::Array<tandel::coach::ShelfItem> (tandel::coach::ShelfItem { "Vintage Opto", "bench:opto" }));
    panel.setSize (800, 560);
    panel.stopTimer();
    // The step is chosen before timing starts, so every paint draws the same step.
    // BM_CoachingPanelsHeap picks the same one, which keeps its heap figure comparable with this
    // time.
    panel.showStep (2);
    const float scale = (float) state.range (0);
    for (auto _ : state)
        paintOnce (panel, scale);
}
BENCHMARK (BM_CoachPanelPaint)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond);

void BM_MatchPanelPaint (benchmark::State& state)
{
    auto& p = qvbench::sharedEditorProcessor();
    tandel::MatchPanel panel (p);
    panel.setSize (800, 560);
    panel.stopTimer();
    // The report is filled in by hand, after the timer is stopped, in place of a real listen. The
    // measured crest of 11 dB is set apart from the target's 8 dB, so the two differ by 3 dB.
    panel.report.targetPresent = panel.report.enoughListening = true;
    panel.report.targetName = "Night Drive";
    panel.report.targetLowDb = 2.0;
    panel.report.targetLufs = -9.0;
    panel.report.targetCrest = 8.0;
    panel.report.measuredCrestDb = 11.0;
    const float scale = (float) state.range (0);
    for (auto _ : state)
        paintOnce (panel, scale);
}
BENCHMARK (BM_MatchPanelPaint)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond);

void BM_SheetFromInputs (benchmark::State& state)
{
    tandel::coach::Inputs in;
    // Every flag named here is switched on together, and no processor takes part, so this times
    // the planning apart from the gathering that BM_GatherInputs measures.
    in.heard = in.isVocal = in.compActive = in.lowCut = in.airLift = in.roomWanted = in.thickWanted = in.duckWanted = true;
    in.engineerName = "Ixomar";
    in.compTool = "Vintage Opto";
    in.eqTool = "Channel Strip";
    in.roomType = "plate";
    in.airMaxDb = 3.0;
    in.evenTaste = { true, 1.5, false };
    for (auto _ : state)
        benchmark::DoNotOptimize (tandel::coach::buildSheetFromInputs (in));
}
BENCHMARK (BM_SheetFromInputs)->Unit (benchmark::kMicrosecond);

void BM_GatherInputs (benchmark::State& state)
{
    auto& p = qvbench::sharedEditorProcessor();
    // The shelf is filled once outside the loop, so building its strings is not timed.
    juce::Array<tandel::coach::ShelfItem> shelf;
    shelf.add (tandel::coach::ShelfItem { "Compander", "a" });
    shelf.add (tandel::coach::ShelfItem { "Vintage Opto", "bench:opto" });
    shelf.add (tandel::coach::ShelfItem { "Pro-Q 3", "bench:proq" });
    for (auto _ : state)
        benchmark::DoNotOptimize (tandel::coach::gatherInputs (p, shelf));
}
BENCHMARK (BM_GatherInputs)->Unit (benchmark::kMicrosecond);

// 63 further processors plus the one being read make 64. The vector owns them until the function
// returns, so all stay alive while the loop runs.
void BM_ReadoutWith64Tracks (benchmark::State& state)
{
    auto& p = qvbench::sharedEditorProcessor();
    std::vector<std::unique_ptr<TandelAudioProcessor>> others;
    for (int i = 0; i < 63; ++i)
    {
        others.push_back (std::make_unique<TandelAudioProcessor>());
        others.back()->hubRecord->level.store (-20.0f);
    }
    for (auto _ : state)
        benchmark::DoNotOptimize (p.getReadout());
}
BENCHMARK (BM_ReadoutWith64Tracks)->Unit (benchmark::kMicrosecond);

void BM_AnalyseThreeMinuteReference (benchmark::State& state)
{
    // The file has a fixed name and is left in place, so later runs reuse it and skip rendering.
    // After a change to the material or its length, delete it, or the old audio is still measured.
    const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("qv-coach-bench-reference.wav");
    if (! file.existsAsFile())
        qvtest::writeWav (file.getFullPathName().toStdString(), qvtest::material::song (48000.0, 180.0), 48000.0);
    for (auto _ : state)
    {
        // A new profile for each pass keeps one analysis from starting with the previous one's
        // results.
        tandel::analysis::ReferenceProfile profile;
        benchmark::DoNotOptimize (tandel::analysis::analyseFile (file, profile));
    }
}
BENCHMARK (BM_AnalyseThreeMinuteReference)->Unit (benchmark::kMillisecond)->Iterations (2);

void BM_CoachingPanelsHeap (benchmark::State& state)
{
    auto& p = qvbench::sharedEditorProcessor();
    // Built once, outside the measured factories, so the temporary editor behind the rows is not
    // created inside them.
    const auto moves = allMoves (p);
    const float scale = (float) state.range (0);
    // Each pass overwrites these, so the counters show the last iteration's figures, not an
    // average.
    double movesKb = 0.0, coachKb = 0.0, matchKb = 0.0;
    for (auto _ : state)
    {
        movesKb = qvbench::openHeapKb ([&] { return std::make_unique<tandel::MovesPanel> (p, moves); }, 800, 560, scale);
        coachKb = qvbench::openHeapKb ([&]
        {
            // The factory moves the panel to step 2 before handing it over, so it is measured with
            // that step open.
            auto c = std::make_unique<tandel::CoachPanel> (p, juce::Array<tandel::coach::ShelfItem> (tandel::coach::ShelfItem { "Vintage Opto", "bench:opto" }));
            c->showStep (2);
            return c;
        }, 800, 560, scale);
        matchKb = qvbench::openHeapKb ([&] { return std::make_unique<tandel::MatchPanel> (p); }, 800, 560, scale);
    }
    state.counters["moves_kB"] = movesKb;
    state.counters["coach_kB"] = coachKb;
    state.counters["match_kB"] = matchKb;
}
BENCHMARK (BM_CoachingPanelsHeap)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond)->Iterations (3);

} // namespace
