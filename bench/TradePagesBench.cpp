// The rulebook trade pages' costs on the message thread at 1290 x 860: the store's tiles built
// from a catalogue of 100 and 2,000 products (goal 30 ms at 100), one search keystroke refilling
// the own plug-ins page's 15 boxes from 500 scanned plug-ins (goal 16 ms, one frame), and a frame
// of the store, my rulebook, become an engineer, sounds and live pages at scales 1 and 2, and a
// song matched from its file as the sounds page does it (a 3-minute WAV).

#include "support/Material.h"
#include "support/TempHome.h"
#include "support/WavFiles.h"

#include "app/TandelAppComponent.h"
#include "look/MetalLnF.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>

namespace
{

using App = tandel::TandelAppComponent;

/** A fresh data folder (TANDEL_HOME), the silent studio rig and the metal look while it lives. */
struct TradeHome
{
    std::string folder = qvtest::makeTempDir ("qv-trade-bench");

    TradeHome()
    {
        ::setenv ("TANDEL_HOME", folder.c_str(), 1);
        ::setenv ("QUORVEN_SILENT_RIG", "1", 1);
        tandel::look::MetalLnF::makeDefault();
    }
    ~TradeHome()
    {
        tandel::look::MetalLnF::releaseDefault();
        ::unsetenv ("TANDEL_HOME");
        qvtest::removeTree (folder);
    }
};

juce::Array<tandel::StoreClient::Product> products (int n)
{
    juce::Array<tandel::StoreClient::Product> list;
    for (int i = 0; i < n; ++i)
        list.add ({ "book_" + juce::String (i), "Book " + juce::String (i), "Tape warmth and a wide top end, number " + juce::String (i),
                    i % 2 == 0 ? "Soul" : "EDM", "Engineer " + juce::String (i % 37) });
    return list;
}

/** range: products. */
void BM_StoreCards (benchmark::State& state)
{
    TradeHome home;
    App app;
    app.setSize (1290, 860);
    app.catalog = products ((int) state.range (0));
    app.showPage (App::store, true);
    for (auto _ : state)
        app.buildStoreCards();
    state.counters["tiles"] = (double) app.storeTiles.size();
}
BENCHMARK (BM_StoreCards)->Arg (100)->Arg (2000)->Unit (benchmark::kMillisecond);

/** One keystroke in the own plug-ins page's search: every box refilled from 500 plug-ins. */
void BM_SearchKeystroke500 (benchmark::State& state)
{
    TradeHome home;
    App app;
    app.setSize (1290, 860);
    juce::Array<tandel::PluginRef> list;
    const char* kinds[] = { "Comp", "EQ", "Reverb", "Delay", "Saturator", "Limiter", "Gate", "Chorus" };
    for (int i = 0; i < 500; ++i)
        list.add ({ juce::String (kinds[i % 8]) + " " + juce::String (i), i % 3 == 0 ? "VST3" : "LV2", "urn:bench:" + juce::String (i) });
    app.pluginScan->onScanned (list);
    app.extraShown = App::kExtraSlots;   // 7 job rows and 8 extra slots: 15 boxes
    bool longer = false;
    for (auto _ : state)
    {
        app.fillAllBoxes (longer ? "compr" : "comp");
        longer = ! longer;
    }
}
BENCHMARK (BM_SearchKeystroke500)->Unit (benchmark::kMillisecond);

/** range: page, scale. A frame of a trade page (the store with 100 products). */
void BM_TradePagePaint (benchmark::State& state)
{
    TradeHome home;
    App app;
    app.setSize (1290, 860);
    app.catalog = products (100);
    app.buildStoreCards();
    const auto page = (App::Page) state.range (0);
    app.showPage (page, true);
    if (page == App::live)
    {
        app.liveView = 2;
        app.showPage (App::live, false);
    }
    const float scale = (float) state.range (1);
    juce::Image canvas (juce::Image::RGB, juce::roundToInt (1290 * scale), juce::roundToInt (860 * scale), true, juce::SoftwareImageType());
    const auto frame = [&] {
        juce::Graphics g (canvas);
        g.addTransform (juce::AffineTransform::scale (scale));
        app.paintEntireComponent (g, true);
    };
    frame();   // the first frame makes the kept metal layer at this scale and loads the faces: not timed
    for (auto _ : state)
    {
        frame();
        benchmark::ClobberMemory();
    }
}
BENCHMARK (BM_TradePagePaint)
    ->ArgsProduct ({ { App::store, App::myRulebook, App::becomeEngineer, App::sounds, App::live }, { 1, 2 } })
    ->Unit (benchmark::kMillisecond);

/** A 3-minute stereo song (44.1 kHz, 16-bit WAV) matched as a file dropped on the sounds page:
    from analyseRefFile until the status says the master is matching it (the analysis on a
    worker, its progress lines and the target written on this thread), wall time. Counted: the
    progress lines the page showed. */
void BM_MatchThreeMinuteSong (benchmark::State& state)
{
    const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("qv-trade-bench-song.wav");
    if (! file.existsAsFile())
        qvtest::writeWav (file.getFullPathName().toStdString(), qvtest::material::song (44100.0, 180.0), 44100.0);
    TradeHome home;
    App app;
    app.setSize (1290, 860);
    app.showPage (App::sounds, true);
    int progressLines = 0, runs = 0;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        app.analyseRefFile (file);
        juce::String last;
        const auto until = start + std::chrono::minutes (2);
        while (! app.matchStatus.getText().contains ("Matching") && std::chrono::steady_clock::now() < until)
        {
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
            const auto now = app.matchStatus.getText();
            if (now != last && now.startsWith ("analysing"))
                ++progressLines;
            last = now;
        }
        state.SetIterationTime (std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count());
        if (! app.matchStatus.getText().contains ("Matching"))
        {
            state.SkipWithError (app.matchStatus.getText().toRawUTF8());
            break;
        }
        app.matchStatus.setText ({}, juce::dontSendNotification);
        ++runs;
    }
    state.counters["progress_lines"] = runs > 0 ? (double) progressLines / runs : 0.0;
}
BENCHMARK (BM_MatchThreeMinuteSong)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (3);

} // namespace
