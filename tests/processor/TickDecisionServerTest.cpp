// A strip's gain staging with a decision server on the loopback: a good reply is the gain in
// force, a malformed one, one with numbers out of every range, a status 500 and a reply the
// server holds back are not, or only within the limits the engines take; the strip's ticks keep
// running through all of them and never wait for the server. The reference for "not taken" is
// the strip's own decision on its first tick, before any reply can have arrived (its state does
// not change afterwards): the book's rules.

#include "tests/processor/TickFixture.h"

#include "support/HttpFixture.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>

namespace
{
using qvtest::TickHarness;
using Clock = std::chrono::steady_clock;

struct ServerCase
{
    const char* name;
    int status;
    std::string body;
    bool held;              ///< the server holds the reply until the test releases it
    bool taken;             ///< the reply's gain becomes the gain in force
    double fileGainDb;      ///< the gain in force once taken
    double faderDb;
};

const std::string kGood = R"({"gain":{"fileGainDb":4.5,"faderDb":-3.5},"comp":{"ratio":2},"eq":[]})";

class TickDecisionServer : public qvtest::TickTest, public ::testing::WithParamInterface<ServerCase>
{
protected:
    void SetUp() override
    {
        TickTest::SetUp();
        ::unsetenv ("QUORVEN_BRAIN_URL");
        writeDataFile ("rulebooks/eng.json", R"({"name":"Eng","gain":{"auto_loudness_match":false,"target_rms_dbfs":-18,
            "instrument_targets":{"v":{"sources":["lead vocals"],"target":-16}}}})");
    }

    /** A settled lead vocal that has heard its song at -24 dBFS (peak -10). */
    TandelAudioProcessor& strip (const juce::String& name)
    {
        auto& p = add (name);
        EXPECT_TRUE (p.setStyle ("eng", false));
        TickHarness::set (p, "instrument", (float) TickHarness::instrumentChoice ("lead vocals"));
        p.stripRmsDb.store (-20.0f);
        p.stripPeakDb.store (-8.0f);
        p.tickSeams.soundedOnce = true;
        p.tickSeams.settled = true;
        p.tickSeams.mapLoudDb = -24.0;
        p.tickSeams.mapPeakDb = -10.0;
        p.slowLevelDb.store (-24.0f);
        p.mapCovSec.store (30.0f);
        p.lastAudioMs.store (1);   // a block has run
        return p;
    }

    /** One tick of `p`; returns how long it took, in seconds. Then the message loop runs,
        where the client's replies arrive. */
    double timedTick (TandelAudioProcessor& p)
    {
        harness->clock.advance (500);
        const auto t0 = Clock::now();
        p.tickNow();
        const double took = std::chrono::duration<double> (Clock::now() - t0).count();
        pump (30);
        return took;
    }

    qvtest::HttpFixture server;
};

TEST_P (TickDecisionServer, TheGainInForceStaysWithinLimitsAndTheTicksKeepRunning)
{
    const auto& c = GetParam();
    if (c.held)
        server.route ({ { "route", "/decide" }, { "status", c.status }, { "body", c.body }, { "mode", "held" } });
    else
        server.reply ("/decide", c.status, c.body);

    writeDataFile ("brain.json", nlohmann::json { { "url", server.base() } }.dump());
    auto& served = strip ("Vox");
    double slowest = 0.0;
    int ticks = 0;
    auto run = [&] (int count)
    {
        for (int i = 0; i < count; ++i, ++ticks)
        {
            const double took = timedTick (served);
            if (ticks > 0)   // the first tick reads the book and starts the clients
                slowest = std::max (slowest, took);
            EXPECT_TRUE (std::isfinite (served.fileGainDb) && std::isfinite (served.faderDb)) << "tick " << ticks;
            EXPECT_GE (served.fileGainDb, -48.0f) << "tick " << ticks;
            EXPECT_LE (served.fileGainDb, 24.0f) << "tick " << ticks;
            EXPECT_GE (served.faderDb, -100.0f) << "tick " << ticks;
            EXPECT_LE (served.faderDb, 24.0f) << "tick " << ticks;
        }
    };
    run (1);
    const float rulesFileGainDb = served.fileGainDb, rulesFaderDb = served.faderDb;
    ASSERT_NE (rulesFileGainDb, (float) c.fileGainDb) << "the rules must decide otherwise than the server for the test to tell them apart";
    run (11);
    // The request leaves from the client's own thread: on a loaded machine (sanitizer builds
    // beside other builds) it may not have gone after twelve ticks; the ticks go on meanwhile.
    for (int i = 0; i < 200 && server.requestsTo ("/decide").empty(); ++i)
        run (1);
    ASSERT_FALSE (server.requestsTo ("/decide").empty()) << "the strip never asked the server";
    if (! c.held)
    {
        // Let the reply arrive and be judged before the verdict.
        for (int i = 0; i < 200 && c.taken && served.fileGainDb == rulesFileGainDb; ++i)
            run (1);
        run (4);
    }

    if (c.held)
    {
        // Asked and waiting: the strip decides by its rules meanwhile.
        EXPECT_EQ (served.fileGainDb, rulesFileGainDb);
        EXPECT_EQ (served.faderDb, rulesFaderDb);
        server.release ("/decide");
        for (int i = 0; i < 100 && served.fileGainDb == rulesFileGainDb; ++i)
            run (1);
        run (2);
    }

    if (c.taken)
    {
        EXPECT_FLOAT_EQ (served.fileGainDb, (float) c.fileGainDb);
        EXPECT_FLOAT_EQ (served.faderDb, (float) c.faderDb);
    }
    else
    {
        EXPECT_EQ (served.fileGainDb, rulesFileGainDb);
        EXPECT_EQ (served.faderDb, rulesFaderDb);
    }
    // No tick waited for the network: one that did would last until the request's 4 s time-out
    // (or, held, for ever). A loaded machine or a race detector makes a tick take up to about
    // a second now and then.
    EXPECT_LT (slowest, 2.0) << "a tick waited for the server";
    std::printf ("[ measured ] %s: %d ticks, slowest after the first %.1f ms, gain in force %+.1f / %+.1f dB (rules %+.1f / %+.1f)\n", c.name, ticks,
                 slowest * 1000.0, (double) served.fileGainDb, (double) served.faderDb, (double) rulesFileGainDb, (double) rulesFaderDb);
}

INSTANTIATE_TEST_SUITE_P (Replies, TickDecisionServer, ::testing::Values (
    ServerCase { "good", 200, kGood, false, true, 4.5, -3.5 },
    ServerCase { "malformed", 200, kGood.substr (0, 30), false, false, 0.0, 0.0 },
    ServerCase { "notJson", 200, "<html>bad gateway</html>", false, false, 0.0, 0.0 },
    ServerCase { "outOfRange", 200, R"({"gain":{"fileGainDb":1e300,"faderDb":-1e300},"comp":{},"eq":[]})", false, true, 24.0, -100.0 },
    ServerCase { "outOfRangeTheOtherWay", 200, R"({"gain":{"fileGainDb":-1e6,"faderDb":1e6},"comp":{},"eq":[]})", false, true, -48.0, 24.0 },
    ServerCase { "wrongTypes", 200, R"({"gain":{"fileGainDb":"loud","faderDb":[1]},"comp":{},"eq":[]})", false, true, 0.0, 0.0 },
    ServerCase { "status500", 500, kGood, false, false, 0.0, 0.0 },
    ServerCase { "heldThenReleased", 200, kGood, true, true, 4.5, -3.5 }),
    [] (const auto& info) { return std::string (info.param.name); });

} // namespace
