// The live output over JACK, on a dummy server with no system ports, where the test's own
// clients are the only devices: the cable found by its exact name, the speakers as the first
// physical playback client that is neither the cable nor one of the program's own, the
// failures that build nothing, and audio played into the live output arriving sample for sample
// at both the speakers and the cable.
#include "support/CaseNames.h"
#include "support/DummyJack.h"
#include "support/JackTestClient.h"
#include "support/Signals.h"
#include "support/Subprocess.h"

#include "pages/LiveOutput.h"

#include <jack/jack.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace
{

bool waitFor (const std::function<bool()>& done, int boundMs)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds (boundMs);
    while (! done())
    {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
    return true;
}

/** True when port `from` is connected to port `to`, asked of the server by a client of its own. */
bool connected (const std::string& from, const std::string& to)
{
    jack_status_t status {};
    auto* probe = jack_client_open ("qv-connections", JackNoStartServer, &status);
    if (probe == nullptr)
        return false;
    auto* port = jack_port_by_name (probe, from.c_str());
    const bool yes = port != nullptr && jack_port_connected_to (port, to.c_str()) != 0;
    jack_client_close (probe);
    return yes;
}

/** The index in `recording` where `signal` starts (its first sample above 0.5), or -1. */
long onsetOf (const std::vector<float>& recording)
{
    for (size_t i = 0; i < recording.size(); ++i)
        if (std::abs (recording[i]) > 0.5f)
            return (long) i;
    return -1;
}

} // namespace

// Exit codes name the step that failed.
QVTEST_CHILD (liveOutputCases)
{
    namespace live = tandel::live;
    const std::string which = std::getenv ("QV_LIVE_CASE") != nullptr ? std::getenv ("QV_LIVE_CASE") : "";

    if (which == "no cable")
    {
        qvtest::JackTestClient speakers ("Speakers", 2, 0, true);
        if (! speakers.activate())
            return 2;
        if (live::cableInstalled() || live::liveOutputExists())
            return 10;
        const auto r = live::createLiveOutput();
        std::fprintf (stderr, "%s\n", r.message.toRawUTF8());
        return ! r.ok && r.deviceId == 0 && r.message.startsWith ("QUORVEN Audio is not installed yet") && ! live::liveOutputExists() ? 0 : 11;
    }
    if (which == "cable differing in case")
    {
        qvtest::JackTestClient cable ("quorven audio", 2, 0, true);
        qvtest::JackTestClient speakers ("Speakers", 2, 0, true);
        if (! cable.activate() || ! speakers.activate())
            return 2;
        return ! live::cableInstalled() && ! live::createLiveOutput().ok ? 0 : 10;
    }
    if (which == "no speakers but our own")
    {
        // The only other playback client begins with QUORVEN (the program's, never the speakers).
        qvtest::JackTestClient cable (live::kCableName, 2, 0, true);
        qvtest::JackTestClient own ("QUORVEN Monitor", 2, 0, true);
        if (! cable.activate() || ! own.activate())
            return 2;
        const auto r = live::createLiveOutput();
        std::fprintf (stderr, "%s\n", r.message.toRawUTF8());
        return ! r.ok && r.message.startsWith ("I could not find your speakers") && ! live::liveOutputExists() ? 0 : 10;
    }
    if (which == "built" || which == "only the earlier live output left")
    {
        // The cable is listed first (as when it is the default output): the speakers are the
        // next physical playback client.
        qvtest::JackTestClient cable (live::kCableName, 2, 0, true, 48000);
        qvtest::JackTestClient speakers ("Studio Phones", 2, 0, true, 48000);
        qvtest::JackTestClient player ("Player", 0, 2, false);
        std::vector<float> burst (48000, 0.0f);
        for (size_t i = 0; i < burst.size(); ++i)
            burst[i] = i < 9000 ? 0.0f : (float) std::sin (0.01 * (double) i) * 0.4f + (i == 9000 ? 0.55f : 0.0f);
        player.setFeed (0, burst);
        player.setFeed (1, burst);
        if (! cable.activate() || ! speakers.activate())
            return 2;
        if (! live::cableInstalled() || live::liveOutputExists())
        {
            std::fprintf (stderr, "cable %d, live output %d, devices %d\n", (int) live::cableInstalled(), (int) live::liveOutputExists(),
                          (int) live::allDevices().size());
            return 10;
        }

        const auto r = live::createLiveOutput();
        std::fprintf (stderr, "%s\n", r.message.toRawUTF8());
        if (! r.ok || r.deviceId == 0)
            return 11;
        if (r.message != "Ready. In your DAW choose \"QUORVEN Live Output\" as the output - you will still hear everything through "
                         "Studio Phones. In your streaming app choose \"QUORVEN Audio\" as the microphone.")
            return 12;
        if (! live::liveOutputExists() || live::deviceName (r.deviceId) != live::kLiveOutputName
            || live::deviceUID (r.deviceId) != live::kLiveOutputName)
            return 13;
        for (int c = 0; c < 2; ++c)
        {
            const std::string out = std::string (live::kLiveOutputName) + ":out_" + std::to_string (c + 1);
            if (! connected (out, speakers.inputName (c)) || ! connected (out, cable.inputName (c)))
                return 14;
        }

        if (which == "only the earlier live output left")
        {
            speakers.close();
            const auto again = live::createLiveOutput();
            std::fprintf (stderr, "%s\n", again.message.toRawUTF8());
            return ! again.ok && again.message.startsWith ("I could not find your speakers") && live::liveOutputExists() ? 0 : 20;
        }

        // Played into the live output, heard on both, sample for sample.
        if (! player.activate())
            return 3;
        for (int c = 0; c < 2; ++c)
            if (jack_status_t s {}; auto* probe = jack_client_open ("qv-wire", JackNoStartServer, &s))
            {
                jack_connect (probe, player.outputName (c).c_str(), (std::string (live::kLiveOutputName) + ":in_" + std::to_string (c + 1)).c_str());
                jack_client_close (probe);
            }
        if (! waitFor ([&] { return cable.recorded() >= 48000 && speakers.recorded() >= 48000; }, 60000))
            return 30;
        for (auto* sink : { &cable, &speakers })
            for (int c = 0; c < 2; ++c)
            {
                const auto got = sink->recording (c);
                const long onset = onsetOf (got);
                if (onset < 0)
                    return 31;
                // The feed's onset (sample 9000, 0.55 over the sine) lines the two up.
                const long shift = onset - 9000;
                long differing = 0;
                for (long i = std::max (0l, shift); i < (long) got.size() && i - shift < (long) burst.size(); ++i)
                    differing += got[(size_t) i] != burst[(size_t) (i - shift)];
                if (differing != 0)
                {
                    std::fprintf (stderr, "%ld samples differ on channel %d\n", differing, c);
                    return 32;
                }
            }
        return 0;
    }
    return 99;
}

class LiveOutput : public ::testing::TestWithParam<const char*>
{
};

TEST_P (LiveOutput, OnADummyServer)
{
    qvtest::DummyJack jack ("qv-live-output", true, { "-C", "0", "-P", "0" });
    if (! jack.available())
        GTEST_SKIP() << "jackd or the JACK example tools are missing";
    ASSERT_TRUE (jack.start()) << jack.log();
    auto env = jack.clientEnvironment();
    env["QV_LIVE_CASE"] = GetParam();
    const auto outcome = qvtest::runChildWithin ("liveOutputCases", 120000, env);
    EXPECT_TRUE (outcome.ok()) << GetParam() << ": " << qvtest::describe (outcome);
}

INSTANTIATE_TEST_SUITE_P (Cases, LiveOutput,
                          ::testing::Values ("no cable", "cable differing in case", "no speakers but our own", "built",
                                             "only the earlier live output left"),
                          [] (const auto& info) { return qvtest::caseName (info.param); });
