// The program shell's costs on the message thread at 1290 x 860: a frame of each page at scales 1
// and 2 with the metal and card kept (goal 4 ms at 1, 12 ms at 2, the pages' own panels
// included where they show), a first frame that makes the kept layer afresh (goal 25 ms), a page
// switch with its layout (goal 2 ms), and building the whole shell with every page on a fresh
// data folder and painting it once (part of the 1.5 s start goal).

#include "support/TempHome.h"

#include "app/TandelAppComponent.h"
#include "look/MetalLnF.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

namespace
{

using App = tandel::TandelAppComponent;

/** A fresh data folder (TANDEL_HOME) and the silent studio rig while it lives. */
struct ShellHome
{
    std::string folder = qvtest::makeTempDir ("qv-shell-bench");

    ShellHome()
    {
        ::setenv ("TANDEL_HOME", folder.c_str(), 1);
        ::setenv ("QUORVEN_SILENT_RIG", "1", 1);
        tandel::look::MetalLnF::makeDefault();
    }
    ~ShellHome()
    {
        tandel::look::MetalLnF::releaseDefault();
        ::unsetenv ("TANDEL_HOME");
        qvtest::removeTree (folder);
    }
};

juce::Image canvasFor (const juce::Component& c, float scale)
{
    return juce::Image (juce::Image::RGB, juce::roundToInt ((float) c.getWidth() * scale), juce::roundToInt ((float) c.getHeight() * scale),
                        true, juce::SoftwareImageType());
}

void paintInto (juce::Image& canvas, juce::Component& c, float scale)
{
    juce::Graphics g (canvas);
    g.addTransform (juce::AffineTransform::scale (scale));
    c.paintEntireComponent (g, true);
}

/** range: page, scale. A frame with the kept layer. */
void BM_ShellPaint (benchmark::State& state)
{
    ShellHome home;
    App app;
    app.setSize (1290, 860);
    app.showPage ((App::Page) state.range (0), true);
    const float scale = (float) state.range (1);
    auto canvas = canvasFor (app, scale);
    paintInto (canvas, app, scale);
    for (auto _ : state)
    {
        paintInto (canvas, app, scale);
        benchmark::ClobberMemory();
    }
}

/** range: page, scale. A frame that makes the kept layer afresh (a new size each time). */
void BM_ShellFirstPaint (benchmark::State& state)
{
    ShellHome home;
    App app;
    app.setSize (1290, 860);
    app.showPage ((App::Page) state.range (0), true);
    const float scale = (float) state.range (1);
    int width = 1290;
    for (auto _ : state)
    {
        state.PauseTiming();
        width = width == 1290 ? 1291 : 1290;
        app.setSize (width, 860);
        auto canvas = canvasFor (app, scale);
        state.ResumeTiming();
        paintInto (canvas, app, scale);
        benchmark::ClobberMemory();
    }
}

/** showPage with its layout, between home and the guide. */
void BM_ShellShowPage (benchmark::State& state)
{
    ShellHome home;
    App app;
    app.setSize (1290, 860);
    bool onHome = true;
    for (auto _ : state)
    {
        app.showPage (onHome ? App::guide : App::home, false);
        onHome = ! onHome;
    }
}

/** The whole shell built with every page and painted once, on a fresh data folder. */
void BM_ShellBuildAndFirstPaint (benchmark::State& state)
{
    for (auto _ : state)
    {
        ShellHome home;
        auto app = std::make_unique<App>();
        app->setSize (1290, 860);
        auto canvas = canvasFor (*app, 1.0f);
        paintInto (canvas, *app, 1.0f);
        benchmark::ClobberMemory();
    }
}

void shellPages (benchmark::internal::Benchmark* b)
{
    for (const int page : { App::home, App::guide, App::introSteps, App::premix, App::builder, App::studio })
        for (const int scale : { 1, 2 })
            b->Args ({ page, scale });
}

} // namespace

BENCHMARK (BM_ShellPaint)->Apply (shellPages)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_ShellFirstPaint)->Apply (shellPages)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_ShellShowPage)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_ShellBuildAndFirstPaint)->Unit (benchmark::kMillisecond)->Iterations (3);

namespace
{

/** range: scale. A switch between home and the guide and the frame after it. */
void BM_ShellSwitchAndPaint (benchmark::State& state)
{
    ShellHome home;
    App app;
    app.setSize (1290, 860);
    const float scale = (float) state.range (0);
    auto canvas = canvasFor (app, scale);
    for (const auto page : { App::guide, App::home })
    {
        app.showPage (page, false);
        paintInto (canvas, app, scale);
    }
    bool onHome = true;
    for (auto _ : state)
    {
        app.showPage (onHome ? App::guide : App::home, false);
        onHome = ! onHome;
        paintInto (canvas, app, scale);
        benchmark::ClobberMemory();
    }
}

} // namespace

BENCHMARK (BM_ShellSwitchAndPaint)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond);
