// The track editor's costs on the message thread of a host: building an editor and painting it
// once into a software image (cold: the first of the process, plates decoding; warm after),
// one layout pass (applyLayout, which ends in resized) at 960 x 738 and 1600 x 922, the meter
// rail (212 x 200) and spectrum (700 x 200) painting at scale 1 and 2 (goal: each under 1 ms at
// scale 1, since they repaint 24 and 30 times a second), one tick of each of their timers, and
// the resident memory one more open editor takes with its hidden mixer room (no display here,
// so the room's OpenGL context is never made: its memory is not in this figure).

#include "EditorBenchKit.h"
#include "editor/PluginEditor.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <unistd.h>
#include <vector>

namespace
{

using qvbench::paintOnce;

void BM_EditorBuildAndFirstPaint (benchmark::State& state)
{
    auto& p = qvbench::sharedEditorProcessor();
    for (auto _ : state)
    {
        TandelAudioProcessorEditor editor (p);
        paintOnce (editor, 1.0f);
    }
}
BENCHMARK (BM_EditorBuildAndFirstPaint)->Unit (benchmark::kMillisecond)->Iterations (1)->Name ("EditorBuildAndFirstPaint/cold");
BENCHMARK (BM_EditorBuildAndFirstPaint)->Unit (benchmark::kMillisecond)->Name ("EditorBuildAndFirstPaint/warm");

void BM_EditorLayout (benchmark::State& state)
{
    auto& p = qvbench::sharedEditorProcessor();
    TandelAudioProcessorEditor editor (p);
    editor.stopTimer();
    editor.setSize ((int) state.range (0), (int) state.range (1));
    editor.animHeight = (float) state.range (1);
    for (auto _ : state)
        editor.applyLayout();
}
BENCHMARK (BM_EditorLayout)->Args ({ 960, 738 })->Args ({ 1600, 922 })->Unit (benchmark::kMicrosecond);

/** A whole paint of an open editor (its own painting and every child) at 960 x 738: what a
    repaint of the whole window costs once its still layer exists (goal: 3 ms at scale 1, 8 ms
    at scale 2). */
void BM_EditorPaint (benchmark::State& state)
{
    auto& p = qvbench::sharedEditorProcessor();
    TandelAudioProcessorEditor editor (p);
    editor.stopTimer();
    editor.setSize (960, 738);
    const float scale = (float) state.range (0);
    paintOnce (editor, scale);
    for (auto _ : state)
        paintOnce (editor, scale);
}
BENCHMARK (BM_EditorPaint)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond)->Name ("EditorPaint/warm");

/** The same with the still layer drawn again each time (the window resized by a pixel): the
    cost of a size change, and of every repaint had the brushed surfaces no layer. */
void BM_EditorPaintNewSize (benchmark::State& state)
{
    auto& p = qvbench::sharedEditorProcessor();
    TandelAudioProcessorEditor editor (p);
    editor.stopTimer();
    const float scale = (float) state.range (0);
    int w = 960;
    for (auto _ : state)
    {
        w = w == 960 ? 961 : 960;
        editor.setSize (w, 738);
        paintOnce (editor, scale);
    }
}
BENCHMARK (BM_EditorPaintNewSize)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond)->Name ("EditorPaint/newSize");

/** One refresh tick with 64 tracks in the roster (the readout, the quiet tooltips, the roster
    snapshots, the badge): goal 1 ms. */
void BM_EditorTick64 (benchmark::State& state)
{
    auto& p = qvbench::sharedEditorProcessor();
    std::vector<std::unique_ptr<TandelAudioProcessor>> others;
    for (int i = 0; i < 63; ++i)
    {
        others.push_back (std::make_unique<TandelAudioProcessor>());
        others.back()->trackName = "Track " + juce::String (i + 1);
        others.back()->hubRecord->level.store (-20.0);
    }
    TandelAudioProcessorEditor editor (p);
    editor.stopTimer();
    editor.setSize (960, 738);
    editor.timerCallback();
    for (auto _ : state)
        editor.timerCallback();
}
BENCHMARK (BM_EditorTick64)->Unit (benchmark::kMicrosecond)->Name ("EditorTick/64tracks");

template <typename View>
void BM_ViewPaint (benchmark::State& state)
{
    auto& p = qvbench::sharedEditorProcessor();
    View view (p);
    view.stopTimer();
    view.setSize ((int) state.range (0), 200);
    const float scale = (float) state.range (1);
    juce::Image canvas (juce::Image::RGB, (int) std::ceil ((float) view.getWidth() * scale), (int) std::ceil (200.0f * scale), true,
                        juce::SoftwareImageType());
    juce::Graphics g (canvas);
    g.addTransform (juce::AffineTransform::scale (scale));
    if constexpr (std::is_same_v<View, SpectrumView>)
        for (int i = 0; i < 200; ++i)
            view.step (-12.0f, 0.3f, 0.2f);   // a playing track: tall columns and sparks
    for (auto _ : state)
        view.paint (g);
}
BENCHMARK (BM_ViewPaint<MeterRail>)->Args ({ 212, 1 })->Args ({ 212, 2 })->Unit (benchmark::kMicrosecond)->Name ("MeterRailPaint");
BENCHMARK (BM_ViewPaint<SpectrumView>)->Args ({ 700, 1 })->Args ({ 700, 2 })->Unit (benchmark::kMicrosecond)->Name ("SpectrumViewPaint");

template <typename View>
void BM_ViewTick (benchmark::State& state)
{
    auto& p = qvbench::sharedEditorProcessor();
    View view (p);
    view.stopTimer();
    view.setSize (view.getWidth() > 0 ? view.getWidth() : 300, 200);
    for (auto _ : state)
        view.timerCallback();
}
BENCHMARK (BM_ViewTick<MeterRail>)->Unit (benchmark::kMicrosecond)->Name ("MeterRailTick");
BENCHMARK (BM_ViewTick<SpectrumView>)->Unit (benchmark::kMicrosecond)->Name ("SpectrumViewTick");

/** This process's resident memory, bytes (Linux). */
double residentBytes()
{
    std::ifstream statm ("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return (double) resident * (double) sysconf (_SC_PAGESIZE);
}

void BM_EditorMemory (benchmark::State& state)
{
    auto& p = qvbench::sharedEditorProcessor();
    { TandelAudioProcessorEditor warm (p); }   // fonts, plates and the kit's caches made once
    double perEditor = 0.0;
    for (auto _ : state)
    {
        std::vector<std::unique_ptr<TandelAudioProcessorEditor>> open;
        const double before = residentBytes();
        for (int i = 0; i < 8; ++i)
            open.push_back (std::make_unique<TandelAudioProcessorEditor> (p));
        perEditor = (residentBytes() - before) / 8.0;
    }
    state.counters["bytesPerEditor"] = perEditor;
}
BENCHMARK (BM_EditorMemory)->Iterations (1)->Unit (benchmark::kMillisecond);

} // namespace
