// The mixer room's costs on the message thread: one CPU frame of the whole room at 1280 x 800
// with 16 and 64 tracks at display scale 1 and 2 (goals: 8 ms with 16 balls, 16 ms with 64, at
// scale 2 no more than 2.5 times that), the same frame with the sky drawn afresh as every paint
// did before it was kept, and the 60 Hz rebuild with 64 tracks (goal: 0.1 ms a tick). And on a
// display of its own with the shader forced (software GL here): the share of wall time the
// render thread holds the message-manager lock for its frames at 60 Hz with 16 balls (goal:
// 25 %).

#include "support/MixerViewProbe.h"
#include "support/Subprocess.h"
#include "support/XvfbServer.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>

namespace
{

/** `count` named tracks spread over the room, sounding at -20 dB (a few too loud, one muted). */
template <typename View>
struct BenchRoomOf
{
    qvtest::RoomTracks tracks;
    View view;

    explicit BenchRoomOf (int count)
    {
        for (int i = 0; i < count; ++i)
        {
            auto& p = tracks.add ("Track " + juce::String (i + 1));
            qvtest::RoomTracks::set (p, "trimPan", (float) ((i * 37) % 100) / 100.0f);
            qvtest::RoomTracks::set (p, "trimVerb", (float) ((i * 53) % 100) / 100.0f);
            qvtest::RoomTracks::set (p, "outTrim", 0.3f + 0.4f * (float) ((i * 17) % 10) / 10.0f);
            if (i == 3)
                qvtest::RoomTracks::set (p, "mute", 1.0f);
        }
        int i = 0;
        for (auto& inst : tracks.hub().snapshot())
            inst->displayLevel.store (i++ % 7 == 0 ? -1.0f : -20.0f);
        view.setSize (1280, 800);
        view.rebuild();
    }
};

using BenchRoom = BenchRoomOf<tandel::MixerView>;

void roomFrame (benchmark::State& state, bool redrawSky)
{
    const int count = (int) state.range (0);
    const float scale = (float) state.range (1);
    BenchRoom room (count);
    juce::Image canvas (juce::Image::RGB, juce::roundToInt (1280 * scale), juce::roundToInt (800 * scale), true, juce::SoftwareImageType());
    const auto frame = [&]
    {
        juce::Graphics g (canvas);
        g.addTransform (juce::AffineTransform::scale (scale));
        room.view.paintEntireComponent (g, true);
    };
    frame();
    for (auto _ : state)
    {
        if (redrawSky)
        {
            state.PauseTiming();
            tandel::MixerViewProbe { room.view }.forgetSky();
            state.ResumeTiming();
        }
        frame();
        benchmark::ClobberMemory();
    }
    state.counters["balls"] = (double) count;
}

void BM_RoomCpuFrame (benchmark::State& state) { roomFrame (state, false); }
void BM_RoomCpuFrameSkyRedrawn (benchmark::State& state) { roomFrame (state, true); }

void BM_RoomRebuild (benchmark::State& state)
{
    BenchRoom room ((int) state.range (0));
    for (auto _ : state)
        room.view.rebuild();
}

using Clock = std::chrono::steady_clock;

double secondsSince (Clock::time_point t) { return std::chrono::duration<double> (Clock::now() - t).count(); }

/** The room timing its frames on the render thread. With the room painting its 2-D layer, a
    frame that repaints takes the message-manager lock before the shader's pass and lets it go
    after the layer is painted and uploaded; from the pass's start to the end of the layer's
    paint (the upload apart) is timed here. */
struct TimedRoom : tandel::MixerView
{
    std::atomic<double> held { 0.0 }, inShaderPass { 0.0 };
    std::atomic<int> frames { 0 };
    Clock::time_point passStart {};
    double passSeconds = 0.0;
    bool inPass = false;

    void renderOpenGL() override
    {
        passStart = Clock::now();
        inPass = true;
        tandel::MixerView::renderOpenGL();
        passSeconds = secondsSince (passStart);
    }
    void paintOverChildren (juce::Graphics& g) override
    {
        tandel::MixerView::paintOverChildren (g);
        if (inPass && ! juce::MessageManager::existsAndIsCurrentThread())
        {
            held.store (held.load() + secondsSince (passStart));
            inShaderPass.store (inShaderPass.load() + passSeconds);
            frames.fetch_add (1);
        }
        inPass = false;
    }
};

/** On the display in DISPLAY with the shader forced: 16 balls at 1280 x 800 for `ROOM_SECONDS`
    after a second's warm-up, the figures written to `ROOM_FIGURES` (frames, held seconds, of
    them in the shader's pass, wall seconds). */
int roomGlLockShare()
{
    // No application object: X errors are not fatal on a display without a window manager.
    juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };
    juce::ScopedJuceInitialiser_GUI framework;
    BenchRoomOf<TimedRoom> room (16);
    room.view.setTopLeftPosition (0, 0);
    room.view.addToDesktop (0);
    room.view.setVisible (true);
    auto* mm = juce::MessageManager::getInstance();
    mm->runDispatchLoopUntil (1000);
    if (! room.view.isGlReady())
        return 3;

    const double seconds = std::atof (std::getenv ("ROOM_SECONDS") != nullptr ? std::getenv ("ROOM_SECONDS") : "3");
    room.view.held.store (0.0);
    room.view.inShaderPass.store (0.0);
    room.view.frames.store (0);
    const auto start = Clock::now();
    while (secondsSince (start) < seconds)
        mm->runDispatchLoopUntil (50);
    const double wall = secondsSince (start);
    const int frames = room.view.frames.load();
    const double held = room.view.held.load(), pass = room.view.inShaderPass.load();
    mm->runDispatchLoopUntil (50);
    room.view.removeFromDesktop();
    std::ofstream (std::getenv ("ROOM_FIGURES")) << frames << ' ' << held << ' ' << pass << ' ' << wall << '\n';
    return 0;
}

// Software GL (llvmpipe) on a private Xvfb: the CI's only GL. One run of a few seconds.
void BM_RoomGlLockShare (benchmark::State& state)
{
    qvtest::XvfbServer xvfb (1600, 1000, {});
    if (! xvfb.running())
    {
        state.SkipWithError ("no Xvfb");
        return;
    }
    const auto home = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("room-gl-bench", "");
    home.createDirectory();
    const auto figures = home.getChildFile ("figures.txt");
    for (auto _ : state)
    {
        const auto outcome = qvtest::runChildWithin ("roomGlLockShareCase", 120000,
                                                     { { "DISPLAY", xvfb.display() }, { "QUORVEN_ROOM_GL", "force" },
                                                       { "TANDEL_HOME", home.getFullPathName().toStdString() },
                                                       { "ROOM_FIGURES", figures.getFullPathName().toStdString() } });
        if (! outcome.ok())
        {
            state.SkipWithError (("the room's child: " + qvtest::describe (outcome) + " (3 no shader)").c_str());
            break;
        }
    }
    int frames = 0;
    double held = 0, pass = 0, wall = 1;
    std::ifstream (figures.getFullPathName().toStdString()) >> frames >> held >> pass >> wall;
    state.counters["frames_per_s"] = frames / wall;
    state.counters["lock_held_pct"] = 100.0 * held / wall;
    state.counters["held_ms_per_frame"] = frames > 0 ? 1000.0 * held / frames : 0.0;
    state.counters["shader_pass_ms_per_frame"] = frames > 0 ? 1000.0 * pass / frames : 0.0;
    // What the hold would take of the wall time if frames came at the timer's 60 Hz.
    state.counters["lock_pct_at_60Hz"] = frames > 0 ? 100.0 * 60.0 * held / frames : 0.0;
    home.deleteRecursively();
}

} // namespace

QVTEST_CHILD (roomGlLockShareCase)
{
    return roomGlLockShare();
}

BENCHMARK (BM_RoomGlLockShare)->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_RoomCpuFrame)->Args ({ 0, 1 })->Args ({ 16, 1 })->Args ({ 64, 1 })->Args ({ 16, 2 })->Args ({ 64, 2 })->Unit (benchmark::kMillisecond);
BENCHMARK (BM_RoomCpuFrameSkyRedrawn)->Args ({ 16, 1 })->Args ({ 64, 1 })->Args ({ 16, 2 })->Unit (benchmark::kMillisecond);
BENCHMARK (BM_RoomRebuild)->Arg (16)->Arg (64)->Unit (benchmark::kMicrosecond);
