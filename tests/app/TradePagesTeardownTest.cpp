// The program's window closed while the pages that make and trade rulebooks still wait on
// others: the store's catalogue, the engineer service's status and the language model held by
// the test server, a plug-in scan whose helper never answers, and a song's analysis reading.
// Each moment of the close runs in a child that shuts down as the program does and must end
// with 0 (under AddressSanitizer, any answer reaching the freed component ends it otherwise),
// within a bound, leaving no scan helper behind.

#include "rules/DataFiles.h"
#include "services/HttpClient.h"
#include "services/InFlightWorkers.h"
#include "services/ServiceConfig.h"
#include "support/AppPageFixture.h"
#include "support/HttpFixture.h"
#include "support/Material.h"
#include "support/Subprocess.h"
#include "support/WavFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sys/stat.h>
#include <thread>

namespace
{

constexpr const char* kHeldRoutes[] = { "/store/catalog", "/engineer/status", "/v1/messages" };

std::string env (const char* name)
{
    const char* v = std::getenv (name);
    return v != nullptr ? v : "";
}

/** Processes whose command line holds `text` (this process and zombies not counted). */
int processesRunning (const std::string& text)
{
    int found = 0;
    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
    {
        const auto pid = entry.getFile().getFileName();
        if (! pid.containsOnly ("0123456789") || pid.getIntValue() == (int) ::getpid())
            continue;
        const auto status = entry.getFile().getChildFile ("status").loadFileAsString();
        if (status.contains ("State:\tZ"))
            continue;
        juce::MemoryBlock bytes;
        entry.getFile().getChildFile ("cmdline").loadFileAsData (bytes);
        std::string cmdline ((const char*) bytes.getData(), bytes.getSize());   // arguments apart by NULs
        std::replace (cmdline.begin(), cmdline.end(), '\0', ' ');
        if (cmdline.find (text) != std::string::npos)
            ++found;
    }
    return found;
}

bool pumpUntil (const std::function<bool()>& done, int timeoutMs)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    while (! done())
    {
        if (std::chrono::steady_clock::now() > until)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    }
    return true;
}

// One close. QV_CLOSE_AT names the moment: "atOnce" (right after everything started),
// "waiting" (every request at the server and the helper running; the analysis under way or
// done, as the machine's speed has it),
// "answered" (then every answer released and left queued for the message loop), "quit" (the
// program's shutdown at once after the close, the requests still held). QV_HELPER is the scan
// helper, QV_SONG the song, QV_SERVER the test server's base.
QVTEST_CHILD (tradePagesClosed)
{
    const auto moment = env ("QV_CLOSE_AT");
    juce::ScopedJuceInitialiser_GUI gui;
    tandel::look::MetalLnF::makeDefault();
    qvtest::HttpFixture server;
    for (const char* route : kHeldRoutes)
        server.route ({ { "route", route }, { "status", 200 }, { "body", R"({"status":"approved","products":[]})" }, { "mode", "held" } });
    tandel::ServiceConfig::write (tandel::ServiceConfig::profileUrl, server.base());
    tandel::ServiceConfig::write (tandel::ServiceConfig::profileToken, "app-token");
    tandel::ServiceConfig::write ("user_email", "ana@example.com");
    tandel::ServiceConfig::write (tandel::ServiceConfig::llmUrl, server.base());
    tandel::ServiceConfig::write (tandel::ServiceConfig::relayUrl, server.base());
    tandel::ServiceConfig::write (tandel::ServiceConfig::anthropicKey, "test-key");

    auto app = std::make_unique<tandel::TandelAppComponent>();
    app->setSize (1290, 860);
    app->storeButton.onClick();
    app->showPage (tandel::TandelAppComponent::home, false);
    app->engineersButton.onClick();
    app->startOwnRulebook();
    app->recipeWords.setText ("warm and wide");
    app->buildWithAi();
    app->showPage (tandel::TandelAppComponent::sounds, false);
    app->analyseRefFile (juce::File (env ("QV_SONG")));
    tandel::PluginScan::Settings settings;
    settings.helper = juce::String (env ("QV_HELPER"));
    settings.onlyFormats = { "LV2" };
    app->pluginScan = std::make_unique<tandel::PluginScan> (*app, settings);
    app->rescanButton.onClick();
    if (! app->pluginScan->isScanning())
        return 10;

    if (moment != "atOnce")
    {
        const bool waiting = pumpUntil (
            [&] {
                for (const char* route : kHeldRoutes)
                    if (server.requestsTo (route).empty())
                        return false;
                return processesRunning (env ("QV_HELPER")) > 0;
            },
            60000);
        if (! waiting)
            return 11;
        std::printf ("closing with the match at \"%s\"\n", app->matchStatus.getText().toRawUTF8());
        std::fflush (stdout);
    }
    if (moment == "answered")
    {
        for (const char* route : kHeldRoutes)
            server.release (route);
        std::this_thread::sleep_for (std::chrono::milliseconds (500));   // the answers queue up unread
    }

    app.reset();   // the window closed
    if (moment == "quit")
    {
        tandel::HttpClient::shutdown();
        tandel::InFlightWorkers::shutdown();
    }
    for (const char* route : kHeldRoutes)
        server.release (route);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (500);
    tandel::HttpClient::shutdown();
    tandel::InFlightWorkers::shutdown();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
    tandel::look::MetalLnF::releaseDefault();
    return 0;
}

class TradePagesTeardown : public qvtest::TempHome, public ::testing::WithParamInterface<const char*>
{
};

TEST_P (TradePagesTeardown, TheChildEndsCleanlyAndNoScanHelperIsLeft)
{
    // A scan helper that never answers, with a path no other process has.
    const auto helper = home() + "/scan-helper-never-answers.sh";
    {
        std::ofstream out (helper);
        out << "#!/bin/sh\nwhile :; do sleep 1; done\n";
    }
    ASSERT_EQ (::chmod (helper.c_str(), 0755), 0);
    // Two minutes of a song: still being read when the window closes at once.
    const auto song = home() + "/song.wav";
    ASSERT_TRUE (qvtest::writeWav (song, qvtest::material::song (44100.0, 120.0), 44100.0));

    const auto outcome = qvtest::runChildWithin ("tradePagesClosed", 180000,
                                                 { { "QV_CLOSE_AT", GetParam() }, { "QV_HELPER", helper }, { "QV_SONG", song },
                                                   { "QUORVEN_SILENT_RIG", "1" } });
    EXPECT_TRUE (outcome.ok()) << qvtest::describe (outcome);
    std::printf ("[ measured ] closed %s: the child ended after %.2f s\n", GetParam(), outcome.seconds);
    EXPECT_EQ (processesRunning (helper), 0) << "a scan helper is left running";
}

INSTANTIATE_TEST_SUITE_P (Moments, TradePagesTeardown, ::testing::Values ("atOnce", "waiting", "answered", "quit"),
                          [] (const auto& info) { return std::string (info.param); });

} // namespace
