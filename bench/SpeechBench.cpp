// The speech engines' costs: pushAudio on the audio thread (target: at most 2 us per 512
// samples); one speech-rate cycle (5 s of speech transcribed) in CPU and wall time, as a share of
// its 2.5 s period, with the generated model at the real models' 30 s encoder window (so the
// figures measure the plumbing and the encoder's shape, not a real decoder); and the time from
// stop() to the worker's exit while a transcription runs (at most one encoder pass). With a
// real model at $QUORVEN_SPEECH_MODEL or ~/.tandel/models/ggml-tiny.en.bin, the same cycle runs
// on it too.

#include "services/WhisperEngine.h"
#include "services/WhisperModel.h"
#include "support/SpeechModel.h"
#include "support/Voices.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>

namespace
{
using Clock = std::chrono::steady_clock;

const std::string& fixtureModel()
{
    static const std::string path = []
    {
        const std::string p = "/tmp/quorven-bench-speech-model.bin";
        qvtest::TinySpeechModelShape shape;
        shape.audioCtx = 1500;   // the real models' 30 s window
        qvtest::writeTinySpeechModel (p, shape);
        return p;
    }();
    return path;
}

const std::vector<float>& speech48k()
{
    static const std::vector<float> voice = []
    {
        std::vector<float> v, x = qvtest::spokenVoice ("six sizzling sausages sit in a sunny kitchen", 48000.0);
        while (v.size() < 48000u * 6 && ! x.empty())
            v.insert (v.end(), x.begin(), x.end());
        return v;
    }();
    return voice;
}

double cpuSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_PROCESS_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1.0e-9 * (double) t.tv_nsec;
}

void BM_WhisperPushAudio512 (benchmark::State& state)
{
    tandel::WhisperEngine engine;
    engine.start ("/nonexistent/model.bin", 48000.0);   // the ring without a worker's cost
    const auto& x = speech48k();
    std::size_t i = 0;
    for (auto _ : state)
    {
        engine.pushAudio (x.data() + i, 512);
        i = (i + 512) % (x.size() - 512);
    }
    engine.stop();
    state.SetItemsProcessed (state.iterations() * 512);
}
BENCHMARK (BM_WhisperPushAudio512);

// One cycle's work: resample 5 s at 48 kHz and transcribe it.
void speechRateCycle (benchmark::State& state, const std::string& model)
{
    if (model.empty())
    {
        state.SkipWithError ("no real speech model installed");
        return;
    }
    std::string error;
    auto loaded = tandel::WhisperModel::acquire (model, error);
    if (loaded == nullptr)
    {
        state.SkipWithError (error.c_str());
        return;
    }
    tandel::WhisperModel::Session session (loaded);
    tandel::WhisperModel::Session::Options options;
    options.threads = (int) state.range (0);
    options.language = nullptr;
    options.noContext = true;
    const auto& x = speech48k();
    double cpu = 0.0, wall = 0.0;
    for (auto _ : state)
    {
        const double c0 = cpuSeconds();
        const auto t0 = Clock::now();
        auto in16k = tandel::WhisperModel::resampleTo16k (x.data(), 48000u * 5, 48000.0);
        std::string text;
        session.transcribe (in16k, options, nullptr, text);
        wall += std::chrono::duration<double> (Clock::now() - t0).count();
        cpu += cpuSeconds() - c0;
    }
    const double n = (double) state.iterations();
    state.counters["wall_ms"] = 1000.0 * wall / n;
    state.counters["cpu_ms"] = 1000.0 * cpu / n;
    state.counters["cpu_share_of_2.5s_pct"] = 100.0 * (cpu / n) / 2.5;
}

void BM_SpeechRateCycleFixture (benchmark::State& state) { speechRateCycle (state, fixtureModel()); }
BENCHMARK (BM_SpeechRateCycleFixture)->Arg (1)->Arg (tandel::WhisperEngine::threadsForCpus ((int) std::thread::hardware_concurrency()))
    ->Iterations (5)->UseRealTime()->Unit (benchmark::kMillisecond);

void BM_SpeechRateCycleRealModel (benchmark::State& state) { speechRateCycle (state, qvtest::realSpeechModelPath()); }
BENCHMARK (BM_SpeechRateCycleRealModel)->Arg (tandel::WhisperEngine::threadsForCpus ((int) std::thread::hardware_concurrency()))
    ->Iterations (3)->UseRealTime()->Unit (benchmark::kMillisecond);

// stop() while the worker transcribes: the time until the worker has left.
void BM_WhisperStopDuringTranscription (benchmark::State& state)
{
    double stopMs = 0.0, worst = 0.0;
    for (auto _ : state)
    {
        state.PauseTiming();
        tandel::WhisperEngine engine;
        engine.setPeriodMs (10);
        engine.setThreads ((int) state.range (0));
        engine.start (fixtureModel(), 48000.0);
        const auto& x = speech48k();
        for (std::size_t i = 0; i + 512 <= x.size(); i += 512)
            engine.pushAudio (x.data() + i, 512);
        const auto deadline = Clock::now() + std::chrono::seconds (20);
        while (tandel::WhisperModel::running() == 0 && Clock::now() < deadline)
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        // Land somewhere inside the run, not at its start.
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
        state.ResumeTiming();
        const auto t0 = Clock::now();
        engine.stop();
        const double ms = std::chrono::duration<double, std::milli> (Clock::now() - t0).count();
        stopMs += ms;
        worst = std::max (worst, ms);
    }
    state.counters["stop_ms_mean"] = stopMs / (double) state.iterations();
    state.counters["stop_ms_worst"] = worst;
}
BENCHMARK (BM_WhisperStopDuringTranscription)->Arg (1)->Iterations (5)->UseRealTime()->Unit (benchmark::kMillisecond);

} // namespace
