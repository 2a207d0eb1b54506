// Service costs against a local server (tests/support/HttpFixture): the decision-server
// client's tick while the server stalls (target: p99 at most 0.2 ms); the time from a reply's
// arrival on the HTTP worker to its hand-over on the message thread; and shutdown with 16 stalled
// requests in flight (target: at most 100 ms), beside the framework's own web stream cancelled
// and joined from 16 threads, in the same run.

#include "services/BrainClient.h"
#include "services/HttpClient.h"
#include "tests/support/HttpFixture.h"

#include <juce_events/juce_events.h>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

/** Declared after the message loop's initialiser: ends the requests in flight before it goes. */
struct StopRequestsFirst
{
    ~StopRequestsFirst() { tandel::HttpClient::shutdown(); }
};

double usSince (Clock::time_point t)
{
    return std::chrono::duration<double, std::micro> (Clock::now() - t).count();
}

/** A temporary data folder whose brain.json points at `url`, for one benchmark. */
struct BrainHome
{
    explicit BrainHome (const std::string& url)
    {
        dir = (std::filesystem::temp_directory_path() / ("bench-home-" + std::to_string (::getpid()))).string();
        ::setenv ("TANDEL_HOME", dir.c_str(), 1);
        ::unsetenv ("QUORVEN_BRAIN_URL");
        std::filesystem::create_directories (dir + "/.tandel");
        std::ofstream (dir + "/.tandel/brain.json") << nlohmann::json { { "url", url } }.dump();
    }
    ~BrainHome()
    {
        ::unsetenv ("TANDEL_HOME");
        std::error_code ec;
        std::filesystem::remove_all (dir, ec);
    }
    std::string dir;
};

tandel::Features someFeatures()
{
    tandel::Features f;
    f.detectedInstrument = "lead vocals";
    f.frequencyBands = { { "sub", 0.01 }, { "low", 0.2 }, { "low_mid", 0.2 }, { "mid", 0.3 },
                         { "high_mid", 0.15 }, { "high", 0.1 }, { "air", 0.04 } };
    return f;
}

/** Every tick with a stalled server: the first starts a request, the rest find it in flight. A new
    key every 6 ticks makes some ticks cancel and start a fetch, the tick's most expensive path. */
void BM_BrainTickWhileServerStalls (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    StopRequestsFirst stopRequestsFirst;
    qvtest::HttpFixture server;
    server.route ({ { "route", "/decide" }, { "mode", "stall" } });
    BrainHome home (server.base());
    tandel::BrainClient client;
    client.reloadConfig();
    const auto features = someFeatures();
    const std::string instruments[] = { "lead vocals", "bass", "kick", "piano" };

    std::vector<double> us;
    us.reserve (100000);
    int n = 0;
    for (auto _ : state)
    {
        const auto& instrument = instruments[(n++ / 6) % 4];
        const auto t = Clock::now();
        client.tick (features, "pop", instrument, "Vox 1.wav", 0);
        us.push_back (usSince (t));
    }
    std::sort (us.begin(), us.end());
    state.counters["median_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[std::min (us.size() - 1, us.size() * 99 / 100)];
    state.counters["max_us"] = us.back();
    state.counters["target_p99_us"] = 200.0;
}
BENCHMARK (BM_BrainTickWhileServerStalls)->Iterations (3000)->Unit (benchmark::kMicrosecond);

/** From the moment the HTTP worker holds a parsed reply to its hand-over on the message thread. */
void BM_ReplyArrivalToHandOver (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    StopRequestsFirst stopRequestsFirst;
    qvtest::HttpFixture server;
    server.reply ("/decide", 200, R"({"gain":{},"comp":{},"eq":[{"kind":"cut","freqHz":300,"gainDb":-2,"q":1}]})");
    auto owner = tandel::makeLiveness();

    std::vector<double> us;
    for (auto _ : state)
    {
        std::atomic<bool> done { false };
        tandel::HttpRequest r;
        r.url = server.base() + "/decide";
        r.method = "POST";
        r.body = "{}";
        tandel::HttpClient::send<std::pair<Clock::time_point, std::shared_ptr<tandel::BrainClient::Blob>>> (
            std::move (r), owner,
            [] (tandel::HttpResponse&& resp)
            {
                auto blob = std::make_shared<tandel::BrainClient::Blob>();
                tandel::BrainClient::parseInto (resp.body, *blob);
                return std::make_pair (Clock::now(), blob);
            },
            [&] (std::pair<Clock::time_point, std::shared_ptr<tandel::BrainClient::Blob>> arrived)
            {
                us.push_back (usSince (arrived.first));
                done = true;
            });
        while (! done)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    }
    std::sort (us.begin(), us.end());
    state.counters["median_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[std::min (us.size() - 1, us.size() * 99 / 100)];
}
BENCHMARK (BM_ReplyArrivalToHandOver)->Iterations (200)->Unit (benchmark::kMillisecond);

/** 16 stalled requests in flight, then shutdown: every one cancelled and the worker joined. */
void BM_ShutdownWith16StalledRequests (benchmark::State& state)
{
    qvtest::HttpFixture server;
    server.route ({ { "route", "/s" }, { "mode", "stall" } });
    for (auto _ : state)
    {
        state.PauseTiming();
        for (int i = 0; i < 16; ++i)
        {
            tandel::HttpRequest r;
            r.url = server.base() + "/s";
            r.timeoutMs = 30000;
            tandel::HttpClient::start (std::move (r), nullptr);
        }
        while (tandel::HttpClient::inFlight() < 16)
            std::this_thread::yield();
        std::this_thread::sleep_for (std::chrono::milliseconds (200));   // all connected and waiting
        state.ResumeTiming();
        tandel::HttpClient::shutdown();
    }
    state.counters["target_ms"] = 100.0;
}
BENCHMARK (BM_ShutdownWith16StalledRequests)->Iterations (5)->Unit (benchmark::kMillisecond)->UseRealTime();

/** The peer: the framework's web stream on 16 threads against the same stalled server, then
    cancel() on each and join. */
void BM_FrameworkStreamCancelWith16Stalled (benchmark::State& state)
{
    qvtest::HttpFixture server;
    server.route ({ { "route", "/s" }, { "mode", "stall" } });
    for (auto _ : state)
    {
        state.PauseTiming();
        std::vector<std::unique_ptr<juce::WebInputStream>> streams;
        std::vector<std::thread> threads;
        for (int i = 0; i < 16; ++i)
        {
            streams.push_back (std::make_unique<juce::WebInputStream> (juce::URL (server.base() + "/s"), false));
            streams.back()->withConnectionTimeout (30000);
        }
        for (auto& s : streams)
            threads.emplace_back ([stream = s.get()] { stream->connect (nullptr); });
        std::this_thread::sleep_for (std::chrono::milliseconds (200));
        state.ResumeTiming();
        for (auto& s : streams)
            s->cancel();
        for (auto& t : threads)
            t.join();
    }
}
BENCHMARK (BM_FrameworkStreamCancelWith16Stalled)->Iterations (5)->Unit (benchmark::kMillisecond)->UseRealTime();
}
