// The decision-server client against a local server: how many requests a key allows, which
// replies are adopted, what happens when the key, the address or the server changes, a stalled
// server, and a client destroyed with its request in flight.
#include "services/BrainClient.h"

#include "support/ServiceTest.h"
#include "support/HttpFixture.h"
#include "support/SilentResolver.h"
#include "support/Subprocess.h"

#include "rules/BusChainRules.h"
#include "rules/DataFiles.h"
#include "rules/DecisionReply.h"
#include "rules/EqRules.h"
#include "rules/SendRules.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace tandel;
using Clock = std::chrono::steady_clock;

namespace
{
    // The cut at 310 Hz is the mark by which tests recognise this reply in use. It leaves out the
    // compressor's attack and several sections, so defaults can be seen beside sent values.
    const std::string kGoodReply = R"({"gain":{"faderDb":-3.5},"comp":{"ratio":3},"eq":[{"kind":"cut","freqHz":310,"gainDb":-2.5,"q":1.4}],
                                       "sends":{"reverbOn":true,"reverbSendDb":-14,"reverbType":"plate"}})";
    // Gain, comp and eq are enough for adoption, even with the first two empty. Its cut at 4000 Hz
    // tells it from the reply above.
    const std::string kOtherReply = R"({"gain":{},"comp":{},"eq":[{"kind":"cut","freqHz":4000,"gainDb":-1,"q":2}]})";

    // Exact comparison of the numbers is right here, as both lists come from the same rules on the
    // same input. Order counts too.
    bool sameBands (const std::vector<rules::EqBand>& a, const std::vector<rules::EqBand>& b)
    {
        if (a.size() != b.size())
            return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (a[i].kind != b[i].kind || a[i].freqHz != b[i].freqHz || a[i].gainDb != b[i].gainDb || a[i].q != b[i].q)
                return false;
        return true;
    }
}

// Gives each test its own server, so request counts start at zero. A client made inside a test
// body is destroyed before the server, which is a member of the fixture.
class BrainClientTest : public qvtest::ServiceTest
{
protected:
    // The base class runs first. The variable is removed because the client falls back on it when
    // brain.json has no address, and a value from the developer's shell would then send requests
    // elsewhere.
    void SetUp() override
    {
        ServiceTest::SetUp();
        ::unsetenv ("QUORVEN_BRAIN_URL");
        features.detectedInstrument = "lead vocals";
        features.rmsDbfs = -18.0;
        features.frequencyBands = { { "low", 0.2 }, { "air", 0.05 } };
    }

    // Only writes the file. A client notices at its next reloadConfig, or when its ticks come
    // round to reading the configuration again.
    void pointAt (const std::string& url) { writeDataFile ("brain.json", nlohmann::json { { "url", url } }.dump()); }

    /** One decision tick, then the message loop for `ms`. */
    void tickThenPump (BrainClient& c, const std::string& instrument = "lead vocals", int ms = 30)
    {
        // A tick only starts a request and returns. The answer comes back through the message loop
        // and a later tick adopts it, so without the pumping no reply would ever be seen.
        c.tick (features, "pop", instrument, "Vox 1.wav", 0);
        pumpFor (ms);
    }

    /** Ticks until the client serves (or `ticks` pass). */
    bool tickUntilServed (BrainClient& c, const std::string& instrument = "lead vocals", int ticks = 40)
    {
        // Stops at the first tick that serves. With the default values it gives up after 40 rounds
        // of 30 ms, about 1.2 s of pumping.
        for (int i = 0; i < ticks && ! c.serves(); ++i)
            tickThenPump (c, instrument);
        return c.serves();
    }

    tandel::Features features;
    tandel::Rulebook book;
    qvtest::HttpFixture server;
};

//==============================================================================
TEST_F (BrainClientTest, WithoutAnAddressNothingIsSentAndTheLocalRulesAnswer)
{
    BrainClient c;
    c.reloadConfig();
    // Twenty ticks also pass the point where the configuration is read again, so that reading must
    // not switch the client on either.
    for (int i = 0; i < 20; ++i)
        tickThenPump (c, "lead vocals", 5);
    EXPECT_FALSE (c.enabled);
    EXPECT_TRUE (server.requests().empty());
    // With no reply in use the client must give exactly what the local rules give for the same
    // features and book.
    EXPECT_TRUE (sameBands (c.eqRules (features, book), rules::eqRules (features, book)));
    EXPECT_EQ (c.sendRules (features, book).reverbSendDb, rules::sendRules (features, book).reverbSendDb);
    EXPECT_EQ (c.vocalChain (book).warmth, rules::vocalChain (book).warmth);
}

TEST_F (BrainClientTest, TheAddressIsTrimmedAndRequestsGoToDecide)
{
    server.reply ("/decide", 200, kGoodReply);
    // Spaces on both sides and both trailing slashes have to go, otherwise the path would be
    // joined as ///decide.
    pointAt ("  " + server.base() + "//  ");
    BrainClient c;
    // Sent along as installId. Left empty, the key is absent from the request, as the key list in
    // the next test shows.
    c.installIdentifier = "abc123";
    c.reloadConfig();
    EXPECT_EQ (c.baseUrl.toStdString(), server.base());
    ASSERT_TRUE (tickUntilServed (c));

    const auto sent = server.requestsTo ("/decide");
    ASSERT_GE (sent.size(), 1u);   // the tick that adopts the reply may already ask again
    EXPECT_EQ (sent[0]["method"], "POST");
    EXPECT_EQ (sent[0]["headers"]["content-type"], "application/json");
    const auto body = nlohmann::ordered_json::parse (sent[0]["body"].get<std::string>());
    EXPECT_EQ (body["instrument"], "lead vocals");
    EXPECT_EQ (body["installId"], "abc123");
    // The bands are a list of name and value pairs in the features and become an object keyed by
    // name in the request.
    EXPECT_EQ (body["features"]["frequencyBands"]["low"], 0.2);

    // The reply's decisions now answer, with the other sections at their defaults.
    const auto eq = c.eqRules (features, book);
    ASSERT_EQ (eq.size(), 1u);
    EXPECT_EQ (eq[0].freqHz, 310.0);
    EXPECT_EQ (c.sendRules (features, book).reverbSendDb, -14.0);
    EXPECT_EQ (c.currentReply()->comp.ratio, 3.0);
    // The reply gives a ratio but no attack, so this is the default standing beside a sent value
    // of the same section.
    EXPECT_EQ (c.currentReply()->comp.attackMs, 20.0);
}

TEST_F (BrainClientTest, TheRequestIsOneLineWithItsKeysInOrder)
{
    const auto text = BrainClient::buildRequest (features, "pop", "lead vocals", "Vox.wav", 3, "");
    EXPECT_EQ (text.find ('\n'), std::string::npos);
    // Parsed as ordered_json because the plain type sorts keys by name, and the order under test
    // would be lost.
    const auto j = nlohmann::ordered_json::parse (text);
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it)
        keys.push_back (it.key());
    EXPECT_EQ (keys, (std::vector<std::string> { "style", "instrument", "filename", "instrumentIndex", "features" }));
    std::vector<std::string> featureKeys;
    for (auto it = j["features"].begin(); it != j["features"].end(); ++it)
        featureKeys.push_back (it.key());
    EXPECT_EQ (featureKeys, (std::vector<std::string> { "detectedInstrument", "rmsDbfs", "peakDbfs", "crestFactorDb",
                                                        "lufsIntegrated", "dynamicRangeDb", "spectralCentroidHz",
                                                        "spectralRolloffHz", "transientDensity", "stereoWidth",
                                                        "stereoCorrelation", "frequencyBands" }));
    EXPECT_EQ (j["instrumentIndex"], 3);

    features.rmsDbfs = std::numeric_limits<double>::quiet_NaN();   // JSON has no NaN: sent as null
    EXPECT_TRUE (nlohmann::json::parse (BrainClient::buildRequest (features, "pop", "x", "y", 0, ""))["features"]["rmsDbfs"].is_null());
}

//==============================================================================
TEST_F (BrainClientTest, SixRequestsPerKeyAndSixMoreForANewInstrument)
{
    // The body would be adopted with status 200, so the status alone keeps the client asking.
    server.reply ("/decide", 500, kGoodReply);   // fails fast, and is never adopted
    pointAt (server.base());
    BrainClient c;
    c.reloadConfig();
    // Thirty ticks offer many more chances than the six requests allowed, so the count shows a
    // limit and not a shortage of time.
    for (int i = 0; i < 30; ++i)
        tickThenPump (c);
    EXPECT_EQ (server.requestsTo ("/decide").size(), 6u);
    EXPECT_FALSE (c.serves());

    for (int i = 0; i < 30; ++i)
        tickThenPump (c, "bass");
    // The server's count runs on: six for the vocals plus six for the bass. The allowance belongs
    // to the key, and the instrument is part of the key.
    EXPECT_EQ (server.requestsTo ("/decide").size(), 12u);
}

// A server answer and whether it may replace the one already in use.
struct ReplyCase
{
    const char* name;
    int status;
    std::string body;
    bool adopted;
};

// Adds the parameter through the interface alone, since TestWithParam would bring in a second
// ::testing::Test base beside the one of the fixture.
class BrainReplies : public BrainClientTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P (BrainReplies, OnlyAWholeGoodReplyReplacesTheOneInUse)
{
    // Starting from an adopted reply makes both outcomes visible: 4000 Hz means the new answer was
    // refused, 310 Hz that it took over.
    server.reply ("/decide", 200, kOtherReply);
    pointAt (server.base());
    BrainClient c;
    c.reloadConfig();
    ASSERT_TRUE (tickUntilServed (c));
    ASSERT_EQ (c.eqRules (features, book)[0].freqHz, 4000.0);

    const auto& rc = GetParam();
    server.reply ("/decide", rc.status, rc.body);
    // The client goes on asking after it has begun to serve, so the new answer reaches it without
    // a change of key.
    for (int i = 0; i < 12; ++i)
        tickThenPump (c);
    // A refused answer must not cost the client the good one it holds.
    ASSERT_TRUE (c.serves());
    EXPECT_EQ (c.eqRules (features, book)[0].freqHz, rc.adopted ? 310.0 : 4000.0);
}

// The two rows with a good body differ from the first in status alone, and a redirect counts as a
// failure like a server error. The error row carries all three needed sections and is still
// refused because of its error member.
INSTANTIATE_TEST_SUITE_P (Server, BrainReplies, ::testing::Values (
    ReplyCase { "good", 200, kGoodReply, true },
    ReplyCase { "goodBodyWithStatus500", 500, kGoodReply, false },
    ReplyCase { "goodBodyWithStatus302", 302, kGoodReply, false },
    ReplyCase { "error", 200, R"({"error":"overloaded","gain":{},"comp":{},"eq":[]})", false },
    ReplyCase { "noEq", 200, R"({"gain":{},"comp":{}})", false },
    ReplyCase { "noGain", 200, R"({"comp":{},"eq":[]})", false },
    ReplyCase { "notJson", 200, "<html>gateway</html>", false },
    ReplyCase { "truncatedJson", 200, kGoodReply.substr (0, 40), false },
    ReplyCase { "array", 200, "[1,2,3]", false },
    ReplyCase { "empty", 200, "", false }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST_F (BrainClientTest, AReplyWithOnlyGainCompAndEqGivesTheSectionDefaults)
{
    BrainClient::Blob blob;
    // Parses straight into a blob, without server or client, so the defaults can be read section
    // by section.
    BrainClient::parseInto (R"({"gain":{},"comp":{},"eq":[]})", blob);
    ASSERT_TRUE (blob.valid);
    EXPECT_FALSE (blob.sends.reverbOn);
    // At -120 dB a send has a gain of 0.000001, so a send the reply does not mention is as good as
    // silent.
    EXPECT_EQ (blob.sends.reverbSendDb, -120.0);
    EXPECT_EQ (blob.sends.reverb2SendDb, -120.0);
    EXPECT_EQ (blob.sends.delaySendDb, -120.0);
    // Off, yet with complete settings, so the values below are defined even when no reply has set
    // them.
    EXPECT_FALSE (blob.deess.active);
    EXPECT_EQ (blob.deess.frequencyHz, 7000.0);
    EXPECT_EQ (blob.deess.thresholdDb, -22.0);
    EXPECT_EQ (blob.deess.ratio, 4.0);
    EXPECT_EQ (blob.deess.rangeDb, 6.0);
    EXPECT_TRUE (blob.comp.active);
    EXPECT_EQ (blob.comp.releaseMs, 150.0);
    EXPECT_EQ (blob.transient.attack, -20.0);
    EXPECT_EQ (blob.pitch.retuneSpeedMs, 20.0);
    EXPECT_FALSE (blob.master.comp.active);
}

TEST_F (BrainClientTest, ReplyNumbersAreHeldToWhatTheEnginesTake)
{
    std::string bands;
    // The comma goes before every band but the first, which keeps the array valid JSON.
    for (int i = 0; i < 40; ++i)
        bands += std::string (i ? "," : "") + R"({"kind":"cut","freqHz":1e9,"gainDb":-400,"q":0})";
    BrainClient::Blob blob;
    BrainClient::parseInto (R"({"gain":{"faderDb":90},"comp":{"ratio":0.2,"thresholdDb":900,"attackMs":-5,"mixPct":250},"eq":[)"
                            + bands + R"(],"deess":{"frequencyHz":10,"ratio":-3},"sends":{"reverbSendDb":60}})", blob);
    ASSERT_TRUE (blob.valid);
    // Bands beyond the maximum are dropped; the reply as a whole stays valid.
    ASSERT_EQ ((int) blob.eq.size(), rules::replyLimits::eqBandsMax);
    // Each number outside its range moves to the nearer end: 1e9 Hz becomes the highest frequency,
    // -400 dB the lowest gain, and a q of 0 the smallest q. The bounds come from replyLimits, so
    // the test follows a change made there.
    EXPECT_EQ (blob.eq[0].freqHz, rules::replyLimits::eqFreqHz.hi);
    EXPECT_EQ (blob.eq[0].gainDb, rules::replyLimits::eqGainDb.lo);
    EXPECT_EQ (blob.eq[0].q, rules::replyLimits::eqQ.lo);
    EXPECT_EQ (blob.comp.ratio, 1.0);
    EXPECT_EQ (blob.comp.thresholdDb, rules::replyLimits::compThresholdDb.hi);
    EXPECT_EQ (blob.comp.attackMs, rules::replyLimits::compAttackMs.lo);
    EXPECT_EQ (blob.comp.mixPct, 100.0);
    EXPECT_EQ (blob.gain.faderDb, rules::replyLimits::faderDb.hi);
    EXPECT_EQ (blob.deess.frequencyHz, rules::replyLimits::deessFreqHz.lo);
    EXPECT_EQ (blob.deess.ratio, 1.0);
    EXPECT_EQ (blob.sends.reverbSendDb, rules::replyLimits::sendDb.hi);
}

//==============================================================================
TEST_F (BrainClientTest, ANewKeyDropsTheReplyInUseAtOnce)
{
    server.reply ("/decide", 200, kGoodReply);
    pointAt (server.base());
    BrainClient c;
    c.reloadConfig();
    ASSERT_TRUE (tickUntilServed (c));

    // The server goes away; the track is re-resolved as bass: the vocal EQ must not stay.
    server.route ({ { "route", "/decide" }, { "mode", "stall" } });
    // No pumping follows, so the old reply has to go within this very tick and not when the next
    // answer arrives.
    c.tick (features, "pop", "bass", "Vox 1.wav", 0);
    EXPECT_FALSE (c.serves());
    EXPECT_TRUE (sameBands (c.eqRules (features, book), rules::eqRules (features, book)));
}

TEST_F (BrainClientTest, AReplyAskedForAnOldKeyIsNeverAdopted)
{
    // A good reply that takes about a second to arrive.
    server.route ({ { "route", "/decide" }, { "mode", "trickle" }, { "body", kGoodReply } });
    pointAt (server.base());
    BrainClient c;
    c.reloadConfig();
    // 100 ms is well short of the second the reply needs, so the vocal request is still in flight
    // when the key changes.
    tickThenPump (c, "lead vocals", 100);           // asks for the vocal key
    server.reply ("/decide", 500, kGoodReply);      // every later answer is refused
    // Forty rounds of 50 ms last 2 s, long enough for the vocal reply to have arrived. Since later
    // requests get status 500, only that late reply could make the client serve.
    for (int i = 0; i < 40; ++i)
        tickThenPump (c, "bass", 50);
    EXPECT_FALSE (c.serves());
}

TEST_F (BrainClientTest, ANewAddressOrDisablingDropsTheReplies)
{
    server.reply ("/decide", 200, kGoodReply);
    pointAt (server.base());
    BrainClient c;
    c.reloadConfig();
    ASSERT_TRUE (tickUntilServed (c));

    pointAt (server.base (1));   // nothing answers there
    c.reloadConfig();
    // Checked before any tick: reloadConfig itself drops the replies of the old address.
    EXPECT_FALSE (c.serves());

    pointAt (server.base());
    c.reloadConfig();
    ASSERT_TRUE (tickUntilServed (c));
    juce::File (dataDir() + "/brain.json").deleteFile();
    // Eight ticks in a row include an 8th one wherever the counter stands, and no reloadConfig is
    // called here.
    for (int i = 0; i < 8; ++i)   // the configuration is read again every 8th tick
        tickThenPump (c, "lead vocals", 1);
    EXPECT_FALSE (c.enabled);
    EXPECT_FALSE (c.serves());
}

TEST_F (BrainClientTest, BrainJsonIsParsedOnlyWhenItsStampChanges)
{
    // Two addresses of the same length, so the file keeps its size: a rewrite in place with
    // the old modification time put back is the same file to the stamp and is not read again;
    // any change of time (or size, or a new file moved into place) is.
    pointAt ("http://127.0.0.1:1");
    const auto path = dataDir() + "/brain.json";
    BrainClient c;
    c.reloadConfig();
    EXPECT_EQ (c.baseUrl, "http://127.0.0.1:1");

    struct stat before {};
    ASSERT_EQ (::stat (path.c_str(), &before), 0);
    {
        // Opened with r+ to overwrite without truncating or replacing, so the file stays the same
        // one with the same size.
        std::FILE* f = std::fopen (path.c_str(), "r+");
        ASSERT_NE (f, nullptr);
        const std::string same = nlohmann::json { { "url", "http://127.0.0.1:2" } }.dump();
        std::fwrite (same.data(), 1, same.size(), f);
        std::fclose (f);
    }
    // utimensat takes the access time first and the modification time second.
    const timespec times[2] = { before.st_atim, before.st_mtim };
    // The system still records a new change time (ctime) for the write and for this call, so the
    // stamp cannot depend on it if the next check is to hold.
    ASSERT_EQ (::utimensat (AT_FDCWD, path.c_str(), times, 0), 0);
    c.reloadConfig();
    EXPECT_EQ (c.baseUrl, "http://127.0.0.1:1") << "an unchanged stamp: not parsed again";

    // Same bytes and size as before, with only the modification time two seconds on, so time alone
    // must cause the new reading.
    const timespec later[2] = { before.st_atim, { before.st_mtim.tv_sec + 2, before.st_mtim.tv_nsec } };
    ASSERT_EQ (::utimensat (AT_FDCWD, path.c_str(), later, 0), 0);
    c.reloadConfig();
    EXPECT_EQ (c.baseUrl, "http://127.0.0.1:2");

    juce::File (path).deleteFile();
    c.reloadConfig();
    EXPECT_TRUE (c.baseUrl.isEmpty()) << "gone: no address";
    EXPECT_FALSE (c.enabled);
}

TEST_F (BrainClientTest, TheEnvironmentAddressServesWhenBrainJsonHasNone)
{
    server.reply ("/decide", 200, kGoodReply);
    // A file that does not parse counts as one without an address, so the variable gets its turn.
    writeDataFile ("brain.json", "{ not json");
    ::setenv ("QUORVEN_BRAIN_URL", (server.base() + "/").c_str(), 1);
    BrainClient c;
    c.reloadConfig();
    ::unsetenv ("QUORVEN_BRAIN_URL");
    // The variable is already gone at this point, so the client works from its own copy, taken by
    // reloadConfig and without the trailing slash.
    EXPECT_EQ (c.baseUrl.toStdString(), server.base());
    EXPECT_TRUE (tickUntilServed (c));
}

//==============================================================================
TEST_F (BrainClientTest, AStalledServerIsGivenUpAfterFourSecondsAndTheTickNeverWaits)
{
    server.route ({ { "route", "/decide" }, { "mode", "stall" } });
    pointAt (server.base());
    BrainClient c;
    c.reloadConfig();
    std::vector<double> ticks;
    const auto t0 = Clock::now();
    size_t asked = 0;
    // Ends when the server has seen a second request. The 8 s only keep a client that never gives
    // up from hanging the test.
    while (asked < 2 && secondsSince (t0) < 8)
    {
        const auto t = Clock::now();
        c.tick (features, "pop", "lead vocals", "Vox 1.wav", 0);
        ticks.push_back (secondsSince (t));
        pumpFor (20);
        asked = server.requestsTo ("/decide").size();
    }
    // The second request starts only when the first has been given up.
    EXPECT_EQ (asked, 2u);
    // Slightly under 4 s to allow for the rounding of timers; the clock starts before the first
    // tick, so the wait cannot be measured short.
    EXPECT_GE (secondsSince (t0), 3.9);
    EXPECT_LE (secondsSince (t0), 5.0);
    // Waiting shows in the ticks' times the way a busy machine does not: a tick that waited
    // for the stalled server would last until the give-up (4 s), and ticks taking a lock the
    // worker holds through its waits on the network (up to 100 ms each) would be slow nearly
    // every time; the scheduler of a loaded machine delays a call now and then (58 ms seen at
    // load 24), not the typical one.
    ASSERT_FALSE (ticks.empty());
    const double slowestTick = *std::max_element (ticks.begin(), ticks.end());
    // Puts the median in the middle without sorting the rest. With an even count it is the upper
    // of the two middle values: for 10 ticks, the sixth smallest.
    std::nth_element (ticks.begin(), ticks.begin() + (std::ptrdiff_t) ticks.size() / 2, ticks.end());
    const double typicalTick = ticks[ticks.size() / 2];
    EXPECT_LT (slowestTick, 1.0) << "a tick waited for the server";
    EXPECT_LT (typicalTick, 0.01) << "ticks wait on the request in flight";
    std::printf ("[ measured ] ticks beside a stalled request: median %.3f ms, slowest %.1f ms (%zu ticks)\n",
                 typicalTick * 1000.0, slowestTick * 1000.0, ticks.size());
}

TEST_F (BrainClientTest, AClientDestroyedWithItsRequestInFlightIsNeverTouched)
{
    server.reply ("/decide", 200, kGoodReply);
    pointAt (server.base());
    // Even rounds destroy the client straight after the request starts, odd ones 5 ms later, so
    // destruction meets the request at different stages.
    for (int round = 0; round < 20; ++round)
    {
        auto c = std::make_unique<BrainClient>();
        c->reloadConfig();
        c->tick (features, "pop", "lead vocals", "Vox 1.wav", 0);
        if (round % 2 == 1)
            juce::Thread::sleep (5);   // sometimes the reply is already on its way to the message queue
        c.reset();
    }
    // The requests outlive their clients, so the test waits for them here; otherwise they could
    // finish during a later test and escape notice. The 5 s exceed the client's give-up time of 4
    // s.
    pumpUntil ([] { return tandel::HttpClient::inFlight() == 0; }, 5000);
    pumpFor (100);   // every hand-back has run against a dead client: nothing crashed (ASan)
    EXPECT_EQ (tandel::HttpClient::inFlight(), 0);
}

//==============================================================================
TEST_F (BrainClientTest, TheInstallationIdentifierIsMadeOnceAndKept)
{
    const auto id = BrainClient::installId();
    // 32 hexadecimal digits hold 128 bits.
    EXPECT_EQ (id.length(), 32);
    EXPECT_TRUE (id.containsOnly ("0123456789abcdef"));
    EXPECT_EQ (BrainClient::installId(), id);
    const auto text = qvtest::readFile (dataDir() + "/install.json");
    EXPECT_NE (text.find ("\r\n"), std::string::npos);
    EXPECT_EQ (nlohmann::json::parse (text)["installId"], id.toStdString());

    // An empty stored identifier counts as none and a new one is made. It also shows that the file
    // is read at each call, since a remembered value would come back unchanged.
    writeDataFile ("install.json", R"({"installId": ""})");
    EXPECT_NE (BrainClient::installId(), id);
}

TEST_F (BrainClientTest, AnAddressThatIsNoWebAddressIsNeverFollowed)
{
    // If a file address were followed, the client would find a good reply here and serve, and the
    // test would fail.
    writeDataFile ("decide", kGoodReply);   // what file://<data folder>/decide would read
    for (const auto& url : { "file://" + dataDir(), std::string ("ftp://127.0.0.1"), std::string ("127.0.0.1:80") })
    {
        pointAt (url);
        BrainClient c;
        c.reloadConfig();
        // Enabled says only that an address is set. What makes it unusable shows later, in that no
        // request ever brings a reply.
        EXPECT_TRUE (c.enabled);
        for (int i = 0; i < 10; ++i)
            tickThenPump (c, "lead vocals", 5);
        EXPECT_FALSE (c.serves()) << url;
    }
}

//==============================================================================
// A server whose name never resolves (the silent name server of tests/support): the tick that
// changes the instrument gives up the fetch in flight and returns at once (it waited 8.8 s).
QVTEST_CHILD (brainTickWhileTheLookupStalls)
{
    // Done before JUCE starts, because on Linux a thread inherits the namespaces of the one that
    // creates it: threads already running would keep the normal name server.
    if (const auto why = qvtest::enterSilentNameServer(); ! why.empty())
    {
        std::fprintf (stderr, "silent name server: %s\n", why.c_str());
        // Exit codes for the parent: kNoNamespaces makes it skip, 2 is a failed set-up, 1 a slow
        // tick and 0 success.
        return why.rfind ("unshare", 0) == 0 ? qvtest::kNoNamespaces : 2;
    }
    juce::ScopedJuceInitialiser_GUI gui;
    const auto brain = files::dataFolderCreated().getChildFile ("brain.json");
    brain.replaceWithText (nlohmann::json { { "url", std::string ("http://") + qvtest::swallowedHost() } }.dump());
    tandel::Features f;
    double slowest = 0;
    {
        // The inner scope destroys the client before HttpClient::shutdown and before JUCE's own
        // clean-up at the end of the function.
        BrainClient c;
        c.reloadConfig();
        c.tick (f, "pop", "lead vocals", "Vox", 0);
        juce::Thread::sleep (1200);   // the fetch is waiting for its name
        // Each instrument differs from the one before, the first from the lead vocals asked for
        // above, so all three ticks change the key while a fetch is under way.
        for (const char* instrument : { "bass", "drums", "lead vocals" })
        {
            const auto t0 = Clock::now();
            c.tick (f, "pop", instrument, "Vox", 0);
            slowest = std::max (slowest, std::chrono::duration<double, std::milli> (Clock::now() - t0).count());
            // Gives the new fetch time to reach its own lookup before the next tick has to abandon
            // it.
            juce::Thread::sleep (300);
        }
    }   // the client dies with its fetch in flight
    // Runs while a lookup may still be waiting. If it never returned, the parent's time limit
    // would end the child and fail the test.
    HttpClient::shutdown();
    std::fprintf (stderr, "slowest tick: %.1f ms\n", slowest);
    return slowest <= 100.0 ? 0 : 1;
}

TEST_F (BrainClientTest, ATickNeverWaitsForANameThatDoesNotResolve)
{
    // Run in a child process so that the silent name server stays out of the other tests. The 60 s
    // cover the whole child, its clean-up included.
    const auto outcome = qvtest::runChildWithin ("brainTickWhileTheLookupStalls", 60000, {}, { "QUORVEN_BRAIN_URL" });
    if (outcome.exited && outcome.code == qvtest::kNoNamespaces)
        GTEST_SKIP() << "network and mount namespaces are not allowed here (unshare needs CAP_SYS_ADMIN)";
    EXPECT_TRUE (outcome.ok()) << qvtest::describe (outcome);
}
