// The live desk: its device callback for 16 channels at 128 samples with the house engineer's
// decisions (a 2.67 ms block at 48 kHz), the 12 Hz decision pass for 16 channels, the timer's
// servicing of the 64 idle plug-in slots, the page's paint at 1280 x 900 (scale 1 and 2; the
// meter strips alone), the memory the desk holds, and the xruns a dummy JACK server counts
// with the desk running 16 channels at 64 and 128 frames.

#include "support/DummyJack.h"
#include "support/FakeAudioDevice.h"
#include "support/JackTestClient.h"
#include "support/ProcStatus.h"
#include "support/Signals.h"
#include "support/TempHome.h"

#include "pages/StreamPanel.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

namespace
{

/** A desk in a data folder of its own with the house books, started on a 16-input device that
    only answers questions, roles mixed, running, its decisions settled over two seconds. */
struct BenchDesk
{
    std::string home = qvtest::makeTempDir ("qv-desk-bench");
    std::unique_ptr<tandel::StreamPanel> desk;
    qvtest::FakeAudioDevice device { 48000.0, 128, qvtest::FakeAudioDevice::firstChannels (16), qvtest::FakeAudioDevice::firstChannels (2) };
    std::vector<std::vector<float>> inputs;
    std::vector<const float*> in = std::vector<const float*> (16);
    std::vector<float> left = std::vector<float> (128), right = std::vector<float> (128);
    int at = 0;

    BenchDesk()
    {
        ::setenv ("TANDEL_HOME", home.c_str(), 1);
        ::setenv ("JACK_DEFAULT_SERVER", ("quorven-none-" + std::to_string (::getpid())).c_str(), 1);
        ::setenv ("JACK_NO_START_SERVER", "1", 1);
        desk = std::make_unique<tandel::StreamPanel> ("ALSA");
        desk->audioDeviceAboutToStart (&device);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        desk->running = true;
        for (int i = 0; i < 16; ++i)
        {
            desk->roleBoxes[(size_t) i].setSelectedId (1 + i % 6, juce::sendNotificationSync);
            inputs.push_back (qvtest::sine (110.0 * (i + 1), 48000.0, 48000, 0.05 + 0.02 * (i % 8)));
        }
        for (int block = 0; block < 750; ++block)
        {
            play();
            if (block % 31 == 0)
                desk->timerCallback();
        }
    }

    ~BenchDesk()
    {
        desk.reset();
        qvtest::removeTree (home);
    }

    void play()
    {
        for (size_t k = 0; k < 16; ++k)
            in[k] = inputs[k].data() + at;
        float* out[2] = { left.data(), right.data() };
        desk->audioDeviceIOCallbackWithContext (in.data(), 16, out, 2, 128, {});
        at = (at + 128) % (48000 - 128);
    }
};

} // namespace

void LiveDeskCallback16 (benchmark::State& state)
{
    BenchDesk bench;
    for (auto _ : state)
        bench.play();
    state.SetLabel ("16 channels, 128 samples (2.67 ms), house engineer; goal <= 500 us");
}
BENCHMARK (LiveDeskCallback16)->Unit (benchmark::kMicrosecond)->MinTime (2.0);

void LiveDeskDecisionPass16 (benchmark::State& state)
{
    BenchDesk bench;
    for (auto _ : state)
    {
        state.PauseTiming();
        for (int i = 0; i < 32; ++i)   // the audio between two ticks (1/12 s)
            bench.play();
        state.ResumeTiming();
        bench.desk->timerCallback();
    }
    state.SetLabel ("12 Hz pass, 16 channels; goal <= 1 ms");
}
BENCHMARK (LiveDeskDecisionPass16)->Unit (benchmark::kMicrosecond)->Iterations (300);

void LiveDeskIdleSlots64 (benchmark::State& state)
{
    BenchDesk bench;
    bench.desk->running = false;
    for (auto _ : state)
        bench.desk->timerCallback();
    state.SetLabel ("a tick of a stopped desk: 64 idle slots serviced");
}
BENCHMARK (LiveDeskIdleSlots64)->Unit (benchmark::kMicrosecond);

void LiveDeskPaint (benchmark::State& state)
{
    const float scale = (float) state.range (0);
    const bool stripsAlone = state.range (1) != 0;
    BenchDesk bench;
    bench.desk->setSize (1280, 900);
    juce::Image image (juce::Image::ARGB, (int) (1280 * scale), (int) (900 * scale), true);
    for (auto _ : state)
    {
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (scale));
        if (stripsAlone)
            bench.desk->paint (g);
        else
            bench.desk->paintEntireComponent (g, true);
    }
    state.SetLabel ((juce::String ("1280 x 900 at scale ") + juce::String (scale, 0) + (stripsAlone ? ", meter strips alone" : ", whole page")).toStdString());
}
BENCHMARK (LiveDeskPaint)->Unit (benchmark::kMicrosecond)->Args ({ 1, 0 })->Args ({ 2, 0 })->Args ({ 1, 1 })->Args ({ 2, 1 });

void LiveDeskMemory (benchmark::State& state)
{
    for (auto _ : state)
    {
        const double before = qvtest::procStatusKb ("VmRSS");
        auto bench = std::make_unique<BenchDesk>();
        state.counters["resident_MiB"] = (qvtest::procStatusKb ("VmRSS") - before) / 1024.0;
    }
    state.SetLabel ("what one desk (16 channels, 64 empty slots) adds to the resident set");
}
BENCHMARK (LiveDeskMemory)->Iterations (1)->Unit (benchmark::kMillisecond);

/** 20 s on a dummy JACK server at `frames` with 16 inputs through the desk (or, as the
    baseline, the interface's first two straight into the monitor): xruns per minute as the
    server reports them to the monitor, on this machine as loaded as it is. */
void LiveDeskXruns (benchmark::State& state)
{
    const int frames = (int) state.range (0);
    const bool withDesk = state.range (1) != 0;
    for (auto _ : state)
    {
        qvtest::DummyJack jack ("qv-desk-xruns", false, { "-p", std::to_string (frames), "-C", "0", "-P", "0" });
        if (! jack.available() || ! jack.start())
        {
            state.SkipWithError ("jackd could not start");
            return;
        }
        ::setenv ("JACK_DEFAULT_SERVER", jack.name().c_str(), 1);
        const auto home = qvtest::makeTempDir ("qv-desk-xruns");
        ::setenv ("TANDEL_HOME", home.c_str(), 1);
        qvtest::JackTestClient band ("Band", 0, 16, true);
        qvtest::JackTestClient monitor ("Monitor", 2, 0, true);
        for (int i = 0; i < 16; ++i)
            band.setFeed (i, qvtest::sine (110.0 * (i + 1), 48000.0, 48000, 0.06), true);
        band.activate();
        monitor.activate();
        std::unique_ptr<tandel::StreamPanel> desk;
        if (withDesk)
        {
            desk = std::make_unique<tandel::StreamPanel> ("JACK");
            for (auto* box : { &desk->inputBox, &desk->outputBox })
                for (int i = 0; i < box->getNumItems(); ++i)
                    if (box->getItemText (i) == (box == &desk->inputBox ? "Band" : "Monitor"))
                        box->setSelectedItemIndex (i, juce::dontSendNotification);
            desk->restartAudio();
        }
        else
            for (int c = 0; c < 2; ++c)
                jack.tool ({ "jack_connect", band.outputName (c), monitor.inputName (c) });
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1000);
        const int before = monitor.xruns();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20000);
        state.counters["xruns_per_minute"] = (monitor.xruns() - before) * 3.0;
        desk.reset();
        qvtest::removeTree (home);
    }
    state.SetLabel (withDesk ? "16 channels through the desk, asynchronous server, 20 s" : "baseline: no desk, 20 s");
}
BENCHMARK (LiveDeskXruns)->Args ({ 64, 0 })->Args ({ 64, 1 })->Args ({ 128, 0 })->Args ({ 128, 1 })->Iterations (1)->Unit (benchmark::kMillisecond);
