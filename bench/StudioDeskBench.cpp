// The studio desk's costs on the message thread, with 16 and 64 lanes: a full paint of the desk
// at 1290 x 820 and 1920 x 1080, scale 1 and 2, with the lane images made afresh (cold) and
// kept (warm); one timer tick's work without painting (goal 1 ms); the regions a tick repaints
// (goal 8 ms at scale 1, 16 ms at scale 2); a resize; building the thumbnails and measuring the
// lanes' peaks of 64 three-minute stems; reading the song's sections of 64 lanes x 30 minutes
// (goal 250 ms); the memory the lane images take; the device rescan. The panels over the desk:
// the strip door opened on the master with its real track editor (goal 150 ms), an engine
// panel (goal 50 ms), the track panel opened and its 4 Hz summary tick (goal 0.2 ms), the keys
// card's paint; a folder of 16 and 64 stems opened on real strips, to the first paint; and the
// message thread during a quick listen on real strips: each 60 Hz pump step (a decision tick of
// every strip) and each desk paint at 12 Hz (goal: no frame over 50 ms).

#include "support/StudioDeskKit.h"
#include "support/TempHome.h"
#include "support/WavFiles.h"

#include "editor/TrackEditorEntry.h"
#include "look/MetalLnF.h"
#include "studio/window/KeysPanel.h"
#include "studio/window/TrackPanel.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <cmath>
#include <map>
#include <memory>

namespace
{

constexpr double kRate = 8000.0;

/** A stems folder of `lanes` mono stems of `seconds`, made once per shape and kept for the run. */
juce::File stemsFolder (int lanes, double seconds)
{
    static std::map<std::pair<int, int>, std::string> made;
    auto& path = made[{ lanes, (int) seconds }];
    if (path.empty())
    {
        path = qvtest::makeTempDir ("qv-desk-bench");
        for (int i = 0; i < lanes; ++i)
        {
            std::vector<float> v ((size_t) (seconds * kRate));
            for (size_t k = 0; k < v.size(); ++k)
            {
                const double t = (double) k / kRate;
                const bool on = ((int) (t / 8.0) + i) % 3 != 0;
                v[k] = on ? 0.4f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * (80.0 + 17.0 * i) * t) : 0.0f;
            }
            qvtest::writeWav (path + "/lane " + std::to_string (i + 1) + ".wav", { v }, kRate, 16);
        }
    }
    return juce::File (path);
}

struct BenchDesk
{
    std::unique_ptr<tandel::StudioWindow> desk;

    BenchDesk (int lanes, int width, int height, double seconds = 30.0)
    {
        desk = qvtest::deskOver (stemsFolder (lanes, seconds));
        desk->setSize (width, height);
        using Kind = tandel::StemTrack::Edit::Kind;
        for (int i = 0; i < lanes; i += 4)
            desk->engine.addEdit (i, 4.0, 6.0, Kind::soften, 0.35f, {});
        desk->selectProc (0);
        desk->lanes.selectSpan (0, 2.0, 8.0);
        desk->engine.pendingSeek.store ((std::int64_t) (12.0 * desk->engine.sampleRate));
    }
    ~BenchDesk()
    {
        desk.reset();
        tandel::look::MetalLnF::releaseDefault();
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

/** range: lanes, width, scale, cold (1: the lane images made afresh for every paint). */
void BM_DeskFullPaint (benchmark::State& state)
{
    const int lanes = (int) state.range (0), width = (int) state.range (1);
    const float scale = (float) state.range (2);
    const bool cold = state.range (3) != 0;
    BenchDesk bench (lanes, width, width == 1290 ? 820 : 1080);
    auto canvas = canvasFor (*bench.desk, scale);
    paintInto (canvas, *bench.desk, scale);
    for (auto _ : state)
    {
        if (cold)
            bench.desk->lanes.cache.clear();
        paintInto (canvas, *bench.desk, scale);
        benchmark::ClobberMemory();
    }
    size_t bytes = 0;
    for (auto& c : bench.desk->lanes.cache)
        if (c.valid)
            bytes += (size_t) c.image.getWidth() * (size_t) c.image.getHeight() * 4;
    state.counters["cacheMB"] = (double) bytes / 1.0e6;
}

/** What one tick repaints: the lanes, the master column, the time line and the readout. */
void BM_DeskTickRepaint (benchmark::State& state)
{
    const int lanes = (int) state.range (0);
    const float scale = (float) state.range (1);
    BenchDesk bench (lanes, 1290, 820);
    auto& desk = *bench.desk;
    auto canvas = canvasFor (desk, scale);
    paintInto (canvas, desk, scale);
    const juce::Rectangle<int> regions[] = { desk.laneView.getBounds(), desk.masterArea, desk.clockArea.expanded (2, 10), desk.readoutArea };
    std::int64_t seek = 0;
    for (auto _ : state)
    {
        desk.engine.pendingSeek.store (seek += 4000);
        juce::Graphics g (canvas);
        g.addTransform (juce::AffineTransform::scale (scale));
        for (auto r : regions)
        {
            juce::Graphics::ScopedSaveState save (g);
            g.reduceClipRegion (r);
            desk.paintEntireComponent (g, true);
        }
        benchmark::ClobberMemory();
    }
}

/** The timer's own work, painting apart: 64 lanes, 12 buses and the master. */
void BM_DeskTickWork (benchmark::State& state)
{
    BenchDesk bench ((int) state.range (0), 1290, 820);
    auto& desk = *bench.desk;
    for (int b = 0; b < 12; ++b)
        desk.engine.createBus ("Bus " + juce::String (b + 1), 1 + b % 4);
    desk.playing.store (true);
    for (auto _ : state)
        desk.timerCallback();
    desk.playing.store (false);
}

void BM_DeskResize (benchmark::State& state)
{
    BenchDesk bench ((int) state.range (0), 1290, 820);
    int step = 0;
    for (auto _ : state)
    {
        bench.desk->setSize (1290 + (step & 1) * 40, 820 + (step & 1) * 30);
        ++step;
    }
}

/** 64 three-minute stems: thumbnails made and read to their end, then every lane's peak. */
void BM_DeskThumbsAndPeaks (benchmark::State& state)
{
    BenchDesk bench (64, 1290, 820, 180.0);
    auto& desk = *bench.desk;
    for (auto _ : state)
    {
        desk.buildThumbs();
        qvtest::pumpUntil ([&desk]
        {
            for (auto& t : desk.thumbs)
                if (! t->isFullyLoaded() || t->getTotalLength() <= 0.0)
                    return false;
            return true;
        });
        float sum = 0.0f;
        for (int i = 0; i < desk.laneCount(); ++i)
            sum += desk.lanePeak (i);
        benchmark::DoNotOptimize (sum);
    }
}

/** Sections of 64 lanes of 30 minutes at 48 kHz: one overview made in memory, handed to every
    lane through its saved form. */
void BM_DeskComputeSections (benchmark::State& state)
{
    BenchDesk bench (64, 1290, 820);
    auto& desk = *bench.desk;
    const double rate = 48000.0, seconds = 1800.0;
    juce::MemoryOutputStream saved;
    {
        juce::AudioThumbnail thumb (512, desk.formatManager, desk.thumbCache);
        const auto total = (juce::int64) (rate * seconds);
        thumb.reset (1, rate, total);
        juce::AudioBuffer<float> block (1, 65536);
        for (juce::int64 at = 0; at < total; at += block.getNumSamples())
        {
            const int n = (int) std::min<juce::int64> (block.getNumSamples(), total - at);
            for (int k = 0; k < n; ++k)
            {
                const double t = (double) (at + k) / rate;
                block.setSample (0, k, (((int) (t / 16.0)) % 3 == 0 ? 0.2f : 0.6f) * (float) std::sin (0.07 * (double) (at + k)));
            }
            thumb.addBlock (at, block, 0, n);
        }
        thumb.saveTo (saved);
    }
    for (auto& t : desk.thumbs)
    {
        juce::MemoryInputStream in (saved.getData(), saved.getDataSize(), false);
        t->loadFrom (in);
    }
    desk.lanePeaks.assign (desk.thumbs.size(), -1.0f);
    desk.engine.songSeconds = seconds;
    for (auto _ : state)
    {
        desk.computeSections();
        benchmark::DoNotOptimize (desk.sections.size());
    }
    state.counters["sections"] = (double) desk.sections.size();
}

/** Every device type scanned again, as the desk does every 3 s while it shows. */
void BM_DeskDeviceRescan (benchmark::State& state)
{
    juce::AudioDeviceManager manager;
    for (auto _ : state)
        for (auto* type : manager.getAvailableDeviceTypes())
            type->scanForDevices();
}

/** The strip door opened on the master, its editor the real track editor, then closed. */
void BM_DeskDoorOpen (benchmark::State& state)
{
    tandel::installTrackEditor();
    BenchDesk bench (16, 1290, 820);
    auto& desk = *bench.desk;
    for (auto _ : state)
    {
        desk.engineGoMaster (true);
        desk.openStripDoor();
        benchmark::DoNotOptimize (desk.stripEditor.get());
        state.PauseTiming();
        desk.closeStripDoor();
        state.ResumeTiming();
    }
}

/** An engine panel (0 EQ .. 3 TOOLS) opened over the desk for lane 2, then closed. */
void BM_DeskEnginePanelOpen (benchmark::State& state)
{
    BenchDesk bench (16, 1290, 820);
    auto& desk = *bench.desk;
    desk.selectProc (2);
    const int kind = (int) state.range (0);
    for (auto _ : state)
    {
        desk.openEngine (kind);
        benchmark::DoNotOptimize (desk.enginePanel.get());
        state.PauseTiming();
        desk.enginePanel.reset();
        desk.enginePanelKind = -1;
        state.ResumeTiming();
    }
}

void BM_DeskTrackPanelOpen (benchmark::State& state)
{
    BenchDesk bench (16, 1290, 820);
    auto& desk = *bench.desk;
    for (auto _ : state)
    {
        desk.openTrackPanel (3);
        benchmark::DoNotOptimize (desk.trackPanel.get());
        state.PauseTiming();
        desk.trackPanel.reset();
        state.ResumeTiming();
    }
}

/** The track panel's 4 Hz summary tick, the processor's decisions unchanged between ticks. */
void BM_DeskTrackPanelTick (benchmark::State& state)
{
    BenchDesk bench (16, 1290, 820);
    auto& desk = *bench.desk;
    desk.openTrackPanel (3);
    auto* panel = static_cast<tandel::TrackPanel*> (desk.trackPanel.get());
    for (auto _ : state)
        panel->timerCallback();
}

/** The keys card painted whole at 644 x 344, scale 1 and 2. */
void BM_DeskKeysPaint (benchmark::State& state)
{
    const float scale = (float) state.range (0);
    tandel::StudioWindow::KeysPanel card;
    card.setSize (644, 344);
    auto canvas = canvasFor (card, scale);
    for (auto _ : state)
    {
        paintInto (canvas, card, scale);
        benchmark::ClobberMemory();
    }
    tandel::look::MetalLnF::releaseDefault();
}

/** A folder of `lanes` stems of 30 s opened fresh on real strips (the engine's read, the
    strips prepared, the thumbnails started, the desk's lanes) and its first whole paint. */
void BM_DeskOpenFolder (benchmark::State& state)
{
    const int lanes = (int) state.range (0);
    const auto folder = stemsFolder (lanes, 30.0);
    auto desk = std::make_unique<tandel::StudioWindow>();
    auto canvas = canvasFor (*desk, 1.0f);
    for (auto _ : state)
    {
        desk->openFolderFresh (folder);
        paintInto (canvas, *desk, 1.0f);
        benchmark::ClobberMemory();
    }
    state.counters["lanes"] = desk->laneCount();
    desk.reset();
    tandel::look::MetalLnF::releaseDefault();
}

/** CPU time of the calling thread so far, in milliseconds. */
double threadCpuMs()
{
    timespec ts {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &ts);
    return (double) ts.tv_sec * 1000.0 + (double) ts.tv_nsec / 1.0e6;
}

/** A quick listen of `lanes` 30 s stems on real strips with the desk painting at 12 Hz as its
    timer asks: the message thread's work per pump step (every strip's decision tick) and per
    paint, the steps over 50 ms, and how late the pump ran against its 60 Hz. */
void BM_DeskQuickListenFrames (benchmark::State& state)
{
    const int lanes = (int) state.range (0);
    const auto folder = stemsFolder (lanes, 30.0);
    std::vector<double> steps, stepsCpu, paints, gaps;
    double listenS = 0.0;
    for (auto _ : state)
    {
        auto desk = std::make_unique<tandel::StudioWindow>();
        desk->setSize (1290, 820);
        desk->openFolderFresh (folder);
        auto canvas = canvasFor (*desk, 1.0f);
        paintInto (canvas, *desk, 1.0f);
        desk->startQuickListen (desk->laneCount());
        auto step = desk->beatPump.fn;
        double lastCall = 0.0;
        desk->beatPump.fn = [&, step]
        {
            const double t0 = juce::Time::getMillisecondCounterHiRes();
            if (lastCall > 0.0)
                gaps.push_back (t0 - lastCall);
            lastCall = t0;
            const double c0 = threadCpuMs();
            step();
            steps.push_back (juce::Time::getMillisecondCounterHiRes() - t0);
            stepsCpu.push_back (threadCpuMs() - c0);
        };
        const double started = juce::Time::getMillisecondCounterHiRes();
        while (desk->quickListenJob != nullptr && juce::Time::getMillisecondCounterHiRes() - started < 600000.0)
        {
            qvtest::pumpFor (83);
            const double t0 = juce::Time::getMillisecondCounterHiRes();
            paintInto (canvas, *desk, 1.0f);
            paints.push_back (juce::Time::getMillisecondCounterHiRes() - t0);
        }
        listenS = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
        desk.reset();
    }
    auto largest = [] (const std::vector<double>& v) { return v.empty() ? 0.0 : *std::max_element (v.begin(), v.end()); };
    auto quantile = [] (std::vector<double> v, double q)
    {
        if (v.empty())
            return 0.0;
        std::sort (v.begin(), v.end());
        return v[(size_t) std::min ((double) v.size() - 1.0, q * (double) v.size())];
    };
    state.counters["listen_s"] = listenS;
    state.counters["pump_steps"] = (double) steps.size();
    state.counters["step_p50_ms"] = quantile (steps, 0.5);
    state.counters["step_max_ms"] = largest (steps);
    state.counters["step_cpu_max_ms"] = largest (stepsCpu);
    state.counters["steps_over_50ms"] = (double) std::count_if (steps.begin(), steps.end(), [] (double v) { return v > 50.0; });
    state.counters["paint_p50_ms"] = quantile (paints, 0.5);
    state.counters["paint_max_ms"] = largest (paints);
    state.counters["pump_gap_p99_ms"] = quantile (gaps, 0.99);
    tandel::look::MetalLnF::releaseDefault();
}

} // namespace

BENCHMARK (BM_DeskDoorOpen)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_DeskEnginePanelOpen)->DenseRange (0, 3)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_DeskTrackPanelOpen)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_DeskTrackPanelTick)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_DeskKeysPaint)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_DeskOpenFolder)->Arg (16)->Arg (64)->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK (BM_DeskQuickListenFrames)->Arg (16)->Arg (64)->Unit (benchmark::kSecond)->Iterations (1);
BENCHMARK (BM_DeskFullPaint)
    ->ArgsProduct ({ { 16, 64 }, { 1290, 1920 }, { 1, 2 }, { 1, 0 } })
    ->Unit (benchmark::kMillisecond);
BENCHMARK (BM_DeskTickRepaint)->ArgsProduct ({ { 16, 64 }, { 1, 2 } })->Unit (benchmark::kMillisecond);
BENCHMARK (BM_DeskTickWork)->Arg (64)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_DeskResize)->Arg (64)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_DeskThumbsAndPeaks)->Unit (benchmark::kMillisecond)->Iterations (2);
BENCHMARK (BM_DeskComputeSections)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_DeskDeviceRescan)->Unit (benchmark::kMillisecond);
