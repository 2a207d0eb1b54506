// The house settings' and the live page's costs on the message thread: reading the rulebook
// cards with 20 and 200 books (at start-up and after each own-book change; goal 50 ms at 200),
// one meter tick over 64 live files (floor about 64 small reads and parses, roughly 1 ms; goal
// 1.5 ms, about 2 % of a core at 15 Hz), a tick over a crowded folder (thousands of sources,
// or a hundred thousand files that never parse), the meters' paint with 64 lanes at scales 1 and 2
// (goal 2 ms at 1) whole and as a 15 Hz frame repaints it, and writing "session.json" with its flush (every room-slider step saves).

#include "support/TempHome.h"

#include "app/LiveMetersPanel.h"
#include "app/RulebookCards.h"
#include "app/TandelAppComponent.h"
#include "look/MetalLnF.h"
#include "rules/DataFiles.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace
{

struct HouseHome
{
    std::string folder = qvtest::makeTempDir ("qv-house-bench");

    HouseHome()
    {
        ::setenv ("TANDEL_HOME", folder.c_str(), 1);
        ::setenv ("QUORVEN_SILENT_RIG", "1", 1);
    }
    ~HouseHome()
    {
        ::unsetenv ("TANDEL_HOME");
        qvtest::removeTree (folder);
    }
    juce::File data() const { return juce::File (folder).getChildFile (".tandel"); }
};

/** range: number of books. */
void BM_CollectCards (benchmark::State& state)
{
    HouseHome home;
    const auto books = home.data().getChildFile ("rulebooks");
    books.createDirectory();
    // Books of a realistic size: a rulebook is a few kilobytes of sections.
    juce::String body;
    for (int k = 0; k < 60; ++k)
        body << ", \"section_" << k << "\": {\"gain_db\": -3.5, \"ratio\": 2.5, \"attack_ms\": 12, \"on\": true}";
    for (int i = 0; i < state.range (0); ++i)
        books.getChildFile ("eng_" + juce::String (i) + ".json")
            .replaceWithText ("{\"engineer\": \"Engineer " + juce::String (i) + "\", \"stars\": " + juce::String (i % 6) + body + "}");
    for (auto _ : state)
        benchmark::DoNotOptimize (tandel::appshell::collectCards (books, home.data().getChildFile ("created")));
}
BENCHMARK (BM_CollectCards)->Arg (20)->Arg (200)->Unit (benchmark::kMillisecond);

/** `n` live files of lead vocals, each at `rms` dB. */
void writeLiveFiles (const juce::File& folder, int n, juce::uint32 now, float rms = -18.2f)
{
    folder.createDirectory();
    for (int i = 0; i < n; ++i)
        folder.getChildFile ("0000" + juce::String (i) + "-aaaa-bbbb-cccc-dddddddddddd.json")
            .replaceWithText ("{\"inst\": \"lead vocal\", \"master\": 0, \"mic\": 1, \"room\": 0, \"rms\": " + juce::String (rms, 1)
                              + ", \"peak\": -6.1, "
                              "\"floor\": -30.0, \"ceil\": -12.0, \"learned\": -20.0, \"gate\": 0.0, \"darken\": 0.0, \"air\": 0.0, "
                              "\"ts\": "
                              + juce::String (now) + "}");
}

void BM_MeterTick64 (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI gui;
    HouseHome home;
    const juce::uint32 now = 1'000'000;
    writeLiveFiles (home.data().getChildFile ("live"), 64, now);
    tandel::appshell::LiveMetersPanel panel;
    for (auto _ : state)
        panel.poll (now);
    state.counters["sources"] = (double) panel.sources.size();
}
BENCHMARK (BM_MeterTick64)->Unit (benchmark::kMicrosecond);

/** A crowded "live" folder, steady state (every source already has its row): range 0 fresh
    files, range 1 files that never parse (planted, never deleted). */
void BM_MeterTickCrowded (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI gui;
    HouseHome home;
    const juce::uint32 now = 1'000'000;
    const auto folder = home.data().getChildFile ("live");
    writeLiveFiles (folder, (int) state.range (0), now);
    for (int i = 0; i < state.range (1); ++i)
        folder.getChildFile ("junk" + juce::String (i) + ".json").replaceWithText ("{");
    tandel::appshell::LiveMetersPanel panel;
    for (int i = 0; i < (state.range (0) + state.range (1)) / 256 + 1; ++i)
        panel.poll (now);
    for (auto _ : state)
        panel.poll (now);
    state.counters["sources"] = (double) panel.sources.size();
}
BENCHMARK (BM_MeterTickCrowded)->Args ({ 2000, 0 })->Args ({ 10000, 0 })->Args ({ 64, 100000 })->Unit (benchmark::kMillisecond);

/** range: scale x 10. */
void BM_MeterPaint64 (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI gui;
    tandel::look::MetalLnF::makeDefault();
    {
        HouseHome home;
        const juce::uint32 now = 1'000'000;
        writeLiveFiles (home.data().getChildFile ("live"), 64, now);
        tandel::appshell::LiveMetersPanel panel;
        panel.live = true;
        panel.poll (now);
        panel.setBounds (0, 0, 1180, 2200);   // 64 lanes of 34
        const float scale = (float) state.range (0) / 10.0f;
        juce::Image canvas (juce::Image::ARGB, juce::roundToInt (1180 * scale), juce::roundToInt (2200 * scale), true, juce::SoftwareImageType());
        {
            // The first frame also loads the kit's faces and caches their glyphs: not timed.
            juce::Graphics g (canvas);
            g.addTransform (juce::AffineTransform::scale (scale));
            panel.paint (g);
        }
        for (auto _ : state)
        {
            juce::Graphics g (canvas);
            g.addTransform (juce::AffineTransform::scale (scale));
            panel.paint (g);
        }
    }
    tandel::look::MetalLnF::releaseDefault();
}
BENCHMARK (BM_MeterPaint64)->Arg (10)->Arg (20)->Unit (benchmark::kMillisecond);

/** range: scale x 10. A 15 Hz frame of the 64-lane panel as the window paints it: every lane's
    level stepped by 3 dB since the last tick (the files rewritten and polled, not timed), then
    the panel painted within what the poll marked for repainting. */
void BM_MeterFrame64 (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI gui;
    tandel::look::MetalLnF::makeDefault();
    {
        HouseHome home;
        const juce::uint32 now = 1'000'000;
        const auto folder = home.data().getChildFile ("live");
        writeLiveFiles (folder, 64, now);
        tandel::appshell::LiveMetersPanel panel;
        panel.live = true;
        panel.setBounds (0, 0, 1180, 2200);
        panel.poll (now);
        const float scale = (float) state.range (0) / 10.0f;
        juce::Image canvas (juce::Image::ARGB, juce::roundToInt (1180 * scale), juce::roundToInt (2200 * scale), true, juce::SoftwareImageType());
        const auto frame = [&] (bool clipped) {
            juce::Graphics g (canvas);
            g.addTransform (juce::AffineTransform::scale (scale));
            if (clipped)
                g.reduceClipRegion (panel.lastDamage());
            panel.paint (g);
        };
        frame (false);   // the kept layer and the faces: not timed
        bool up = false;
        double pixels = 0.0;
        for (auto _ : state)
        {
            state.PauseTiming();
            up = ! up;
            writeLiveFiles (folder, 64, now, up ? -15.2f : -18.2f);
            panel.poll (now);
            for (const auto& r : panel.lastDamage())
                pixels += (double) r.getWidth() * r.getHeight();
            state.ResumeTiming();
            frame (true);
        }
        state.counters["repainted_px"] = pixels / (double) juce::jmax ((benchmark::IterationCount) 1, state.iterations());
    }
    tandel::look::MetalLnF::releaseDefault();
}
BENCHMARK (BM_MeterFrame64)->Arg (10)->Arg (20)->Unit (benchmark::kMillisecond);

void BM_SessionSave (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI gui;
    tandel::look::MetalLnF::makeDefault();
    {
        HouseHome home;
        tandel::TandelAppComponent app;
        int step = 0;
        for (auto _ : state)
        {
            app.roomTrackAmt = (float) (++step % 100) / 100.0f;
            app.save();
        }
    }
    tandel::look::MetalLnF::releaseDefault();
}
BENCHMARK (BM_SessionSave)->Unit (benchmark::kMicrosecond);

} // namespace
