// The pre-mix page and the rulebook builder timed: the listening pass over 16 stereo 24-bit
// stems of QUORVEN_PREMIX_BENCH_SECONDS (default 30; 180 for the quoted 3-minute figures, 0.8 GB
// of audio) with the process's peak memory growth; the comp of 4 sung takes of the same length;
// one paint of each page at 1280 x 860, at scale 1 and 2.
//
// Run it on one core as the figures are quoted: taskset -c 2 build/bench/quorven_bench
// --benchmark_filter=Premix.

#include "support/TempHome.h"
#include "support/Voices.h"
#include "support/WavFiles.h"

#include "pages/BookBuilderPanel.h"
#include "pages/CompBuilder.h"
#include "pages/PremixAnalysis.h"
#include "pages/PremixPanel.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>

#include <sys/resource.h>

namespace
{

double benchSeconds()
{
    const char* s = std::getenv ("QUORVEN_PREMIX_BENCH_SECONDS");
    return s != nullptr && std::atof (s) > 0.0 ? std::atof (s) : 30.0;
}

long peakKb()
{
    rusage u {};
    ::getrusage (RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

/** 16 stereo stems written once per run: noise bursts and tones, so every stage has work. */
juce::Array<juce::File> benchStems (const std::string& dir, double seconds)
{
    juce::Array<juce::File> files;
    const char* names[] = { "Kick", "Snare", "Hi-Hat", "Overheads", "Bass", "Keys", "Piano", "Pad",
                            "Guitar", "Strings", "Lead Vocal", "Backing Vocals", "Shaker", "Congas", "Synth", "Brass" };
    const double rate = 48000.0;
    const auto n = (size_t) (seconds * rate);
    for (int s = 0; s < 16; ++s)
    {
        std::vector<std::vector<float>> ch (2, std::vector<float> (n));
        const double hz = 55.0 * std::pow (2.0, s / 4.0);
        std::uint32_t seed = 1234u + (std::uint32_t) s;
        for (size_t i = 0; i < n; ++i)
        {
            seed = seed * 1664525u + 1013904223u;
            const double beat = std::fmod ((double) i / rate, 0.5) < 0.1 ? 1.0 : 0.2;
            const double v = beat * (0.2 * std::sin (2.0 * 3.14159265358979 * hz * (double) i / rate)
                                     + 0.05 * ((double) (seed >> 8) / 8388608.0 - 1.0));
            ch[0][i] = (float) v;
            ch[1][i] = (float) (0.9 * v);
        }
        const auto path = dir + "/" + names[s] + ".wav";
        qvtest::writeWav (path, ch, rate, 24);
        files.add (juce::File (path));
    }
    return files;
}

void BM_PremixListeningPass (benchmark::State& state)
{
    const auto dir = qvtest::makeTempDir ("premix-bench");
    const auto files = benchStems (dir, benchSeconds());
    const long before = peakKb();
    for (auto _ : state)
    {
        const auto song = tandel::premix::analyseStems (files);
        benchmark::DoNotOptimize (song.stems.size());
    }
    state.counters["song_s"] = benchSeconds();
    state.counters["peak_growth_MB"] = (double) (peakKb() - before) / 1024.0;
    qvtest::removeTree (dir);
}
BENCHMARK (BM_PremixListeningPass)->Unit (benchmark::kSecond)->Iterations (1);

void BM_PremixComp (benchmark::State& state)
{
    const double rate = 48000.0, seconds = benchSeconds();
    // Phrases of 4 s with 1 s between, each take with its own steadiness per phrase.
    std::vector<tandel::comp::Take> takes (4);
    for (int t = 0; t < 4; ++t)
    {
        std::vector<float> x;
        for (int p = 0; (double) x.size() < seconds * rate; ++p)
        {
            const auto phrase = qvtest::sungLine ({ { 57.0 + (p % 5), 4.0 } }, rate, 0.05, 0.0, 5.0 + 20.0 * ((p + t) % 3), 0.4);
            x.insert (x.end(), phrase.begin(), phrase.end());
            x.resize (x.size() + (size_t) rate, 0.0f);
        }
        x.resize ((size_t) (seconds * rate) - (size_t) t * 100);
        takes[(size_t) t].rate = rate;
        takes[(size_t) t].mono = x;
        takes[(size_t) t].audio.setSize (1, (int) x.size());
        takes[(size_t) t].audio.copyFrom (0, 0, x.data(), (int) x.size());
    }
    for (auto _ : state)
    {
        auto copy = takes;
        const auto result = tandel::comp::buildComp (copy);
        benchmark::DoNotOptimize (result.swaps);
        state.counters["phrases"] = result.phrases;
    }
    state.counters["take_s"] = seconds;
}
BENCHMARK (BM_PremixComp)->Unit (benchmark::kMillisecond)->Iterations (3);

template <typename Page>
void paintPage (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI gui;
    Page page;
    page.setSize (1280, 860);
    const float scale = (float) state.range (0);
    for (auto _ : state)
    {
        auto image = page.createComponentSnapshot (page.getLocalBounds(), true, scale);
        benchmark::DoNotOptimize (image.getWidth());
    }
}

void BM_PremixPagePaint (benchmark::State& state) { paintPage<tandel::PremixPanel> (state); }
void BM_BookBuilderPaint (benchmark::State& state) { paintPage<tandel::BookBuilderPanel> (state); }
BENCHMARK (BM_PremixPagePaint)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_BookBuilderPaint)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond);

} // namespace
