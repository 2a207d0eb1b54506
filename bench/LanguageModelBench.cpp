// The language-model clients' own costs: building a request (prompt and reach block included;
// target at most 1 ms), reading the largest reply the HTTP client lets through (1 MiB of moves,
// on the worker; target at most 10 ms) beside the JSON library's plain parse of the same bytes,
// and the message thread's time per delivered reply (target at most 0.2 ms), measured on
// replies from a local relay (tests/support/HttpFixture).

#include "services/AnthropicClient.h"
#include "services/HttpClient.h"
#include "services/PluginMicClient.h"
#include "services/ServiceConfig.h"
#include "tests/support/HttpFixture.h"
#include "tests/support/ModelReplies.h"

#include <juce_events/juce_events.h>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

/** The largest persona reply under the HTTP client's cap, all moves. */
std::string megabyteReply()
{
    int count = 1024;
    std::string reply;
    while ((reply = qvtest::messagesReply (qvtest::manyMovesAnswer (count * 2))).size() < (1u << 20))
        count *= 2;
    while ((reply = qvtest::messagesReply (qvtest::manyMovesAnswer (count))).size() < (1u << 20) - 4096)
        count += count / 16;
    while (reply.size() >= (1u << 20))
        reply = qvtest::messagesReply (qvtest::manyMovesAnswer (count -= 64));
    return reply;
}

/** The first request of a process pays for the prompts once (both prompts and the reach
    block): timed on the first run of this benchmark only, which is registered before any other
    benchmark that reads a prompt. */
void BM_FirstPromptBuild (benchmark::State& state)
{
    static const double firstUs = []
    {
        const auto t = Clock::now();
        benchmark::DoNotOptimize (PluginMicClient::systemPrompt().size() + PluginMicClient::sessionSystemPrompt().size());
        return std::chrono::duration<double, std::micro> (Clock::now() - t).count();
    }();
    for (auto _ : state)
        benchmark::DoNotOptimize (PluginMicClient::fullReachBlock().size());
    state.counters["first_call_us"] = firstUs;
}
BENCHMARK (BM_FirstPromptBuild)->Iterations (1)->Unit (benchmark::kMicrosecond);

void BM_BuildTrackBody (benchmark::State& state)
{
    PluginMicClient::systemPrompt();   // built once per process, not per request
    const juce::String values = "outTrim=-1.5 dB macBright=100 macWarmth=120 trimVerb=20 level -14.2 LUFS (target -14)";
    for (auto _ : state)
        benchmark::DoNotOptimize (PluginMicClient::buildBody ("make the vocal a bit warmer and closer", "lead vocals", values, true));
    state.counters["target_us"] = 1000.0;
}
BENCHMARK (BM_BuildTrackBody)->Unit (benchmark::kMicrosecond);

void BM_BuildSessionBody (benchmark::State& state)
{
    PluginMicClient::sessionSystemPrompt();
    juce::String roster;
    for (int i = 1; i <= 48; ++i)
        roster << i << ". Track " << i << " - backing vocals\n";
    for (auto _ : state)
        benchmark::DoNotOptimize (PluginMicClient::buildSessionBody ("the backing vocals, all of them, wider", roster, true));
    state.counters["target_us"] = 1000.0;
}
BENCHMARK (BM_BuildSessionBody)->Unit (benchmark::kMicrosecond);

void BM_BuildRulebookBody (benchmark::State& state)
{
    const juce::String current (std::string (20000, ' ') + R"({"name":"Late Night"})");
    for (auto _ : state)
        benchmark::DoNotOptimize (AnthropicClient::buildRequestBody ("Late Night", "drier snare, brighter vocals", current));
    state.counters["target_us"] = 1000.0;
}
BENCHMARK (BM_BuildRulebookBody)->Unit (benchmark::kMicrosecond);

void BM_ParseMegabyteReply (benchmark::State& state)
{
    const auto reply = megabyteReply();
    int moves = 0;
    for (auto _ : state)
    {
        PluginMicClient::Result r;
        juce::String error;
        PluginMicClient::parseReply (reply, r, error);
        moves = r.moves.size();
    }
    state.counters["bytes"] = (double) reply.size();
    state.counters["moves"] = moves;
    state.counters["target_ms"] = 10.0;
}
BENCHMARK (BM_ParseMegabyteReply)->Unit (benchmark::kMillisecond);

/** The floor: the JSON library parsing the same bytes twice (reply, then its text), no checks. */
void BM_ParseMegabyteReplyLibraryOnly (benchmark::State& state)
{
    const auto reply = megabyteReply();
    for (auto _ : state)
    {
        const auto outer = nlohmann::json::parse (reply);
        benchmark::DoNotOptimize (nlohmann::json::parse (outer["content"][0]["text"].get<std::string>()).size());
    }
}
BENCHMARK (BM_ParseMegabyteReplyLibraryOnly)->Unit (benchmark::kMillisecond);

/** A temporary data folder whose config.json names the relay, for one benchmark. */
struct RelayHome
{
    explicit RelayHome (const std::string& relay)
    {
        dir = (std::filesystem::temp_directory_path() / ("bench-llm-" + std::to_string (::getpid()))).string();
        ::setenv ("TANDEL_HOME", dir.c_str(), 1);
        std::filesystem::create_directories (dir + "/.tandel");
        tandel::ServiceConfig::write (tandel::ServiceConfig::relayUrl, relay);
    }
    ~RelayHome()
    {
        ::unsetenv ("TANDEL_HOME");
        std::error_code ec;
        std::filesystem::remove_all (dir, ec);
    }
    std::string dir;
};

/** Message-thread time per delivered reply: `calls` replies are waiting in the message queue
    (every request has ended on the worker), then the loop runs until every callback has run.
    Args: moves per reply; 1 when the callback keeps each result (its texts are then freed
    after the timing, as a caller that applies the moves later would), 0 when the result ends
    with the callback (the freeing of its texts is counted). */
void BM_MessageThreadPerReply (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    qvtest::HttpFixture server;
    server.reply ("/quorven/ixo", 200, qvtest::messagesReply (qvtest::manyMovesAnswer ((int) state.range (0))));
    RelayHome home (server.base());
    constexpr int calls = 50;
    const bool keep = state.range (1) != 0;
    std::vector<double> perReplyUs;
    std::vector<PluginMicClient::Result> kept;
    kept.reserve (calls);
    for (auto _ : state)
    {
        state.PauseTiming();
        kept.clear();
        int delivered = 0;
        Clock::time_point last;
        for (int i = 0; i < calls; ++i)
            PluginMicClient().interpret ("brighter", "lead vocals", "", true, [&] (bool, PluginMicClient::Result r)
            {
                benchmark::DoNotOptimize (r.moves.size());
                if (keep)
                    kept.push_back (std::move (r));
                ++delivered;
                last = Clock::now();
            });
        while (tandel::HttpClient::inFlight() > 0)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        state.ResumeTiming();
        // Every reply waits in the queue: the loop runs them back to back, and the last
        // callback marks the end (no idle wait of the loop is counted).
        const auto t = Clock::now();
        while (delivered < calls)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
        perReplyUs.push_back (std::chrono::duration<double, std::micro> (last - t).count() / calls);
    }
    std::sort (perReplyUs.begin(), perReplyUs.end());
    state.counters["median_us_per_reply"] = perReplyUs[perReplyUs.size() / 2];
    state.counters["max_us_per_reply"] = perReplyUs.back();
    state.counters["target_us"] = 200.0;
    tandel::HttpClient::shutdown();
}
BENCHMARK (BM_MessageThreadPerReply)->ArgsProduct ({ { 3, 100, 2000 }, { 0, 1 } })->Iterations (20)->Unit (benchmark::kMillisecond)->UseRealTime();
}
