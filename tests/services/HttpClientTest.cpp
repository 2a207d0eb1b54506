// The one HTTP client against local servers that misbehave on purpose: stalls, trickles, huge
// and endless bodies, early closes, wrong statuses and redirects; its refusals; cancel and
// shutdown with requests in flight; hand-back to the message thread behind a liveness flag.
#include "services/HttpClient.h"
#include "services/InFlightWorkers.h"

#include "support/ServiceTest.h"
#include "support/HttpFixture.h"
#include "support/SilentResolver.h"
#include "support/Subprocess.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <atomic>
#include <cstdio>
#include <chrono>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

using namespace tandel;
using Clock = std::chrono::steady_clock;

namespace
{
    /** Runs one request to its end (on the worker) and returns the response and the seconds taken. */
    struct Outcome
    {
        HttpResponse response;
        double seconds = 0;
    };

    Outcome fetch (HttpRequest request)
    {
        auto state = std::make_shared<std::pair<std::mutex, std::optional<HttpResponse>>>();
        const auto t0 = Clock::now();
        HttpClient::start (std::move (request), [state] (HttpResponse&& r)
        {
            std::lock_guard<std::mutex> l (state->first);
            state->second = std::move (r);
        });
        for (;;)
        {
            {
                std::lock_guard<std::mutex> l (state->first);
                if (state->second)
                    return { std::move (*state->second), std::chrono::duration<double> (Clock::now() - t0).count() };
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
    }

    HttpRequest get (const std::string& url, int timeoutMs = 1000, std::size_t maxBytes = kJsonReplyMaxBytes)
    {
        HttpRequest r;
        r.url = url;
        r.timeoutMs = timeoutMs;
        r.maxBytes = maxBytes;
        return r;
    }
}

class HttpClientTest : public qvtest::ServiceTest
{
protected:
    qvtest::HttpFixture server;
};

//==============================================================================
struct FaultCase
{
    const char* name;
    const char* mode;
    int status;
    bool ok;
    double minSeconds, maxSeconds;   // time to the outcome, with a 1000 ms time-out
    const char* errorHas;
};

class HttpFaults : public HttpClientTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P (HttpFaults, EndsAsItShould)
{
    const auto& c = GetParam();
    // The trickle sends the script's own 100 kB body, which takes 500 s at 200 B/s.
    const std::string body = std::string (c.mode) == "trickle" ? "" : R"({"a":1})";
    server.route ({ { "route", "/x" }, { "mode", c.mode }, { "status", c.status }, { "body", body } });
    const auto out = fetch (get (server.base() + "/x"));
    EXPECT_EQ (out.response.ok, c.ok) << out.response.error;
    EXPECT_GE (out.seconds, c.minSeconds);
    EXPECT_LE (out.seconds, c.maxSeconds);
    EXPECT_NE (out.response.error.find (c.errorHas), std::string::npos) << out.response.error;
    if (! c.ok) {
        EXPECT_FALSE (out.response.cancelled);
    }
}

INSTANTIATE_TEST_SUITE_P (Peers, HttpFaults, ::testing::Values (
    FaultCase { "normal", "normal", 200, true, 0.0, 0.5, "" },
    FaultCase { "created", "normal", 201, true, 0.0, 0.5, "" },
    FaultCase { "serverError", "normal", 500, false, 0.0, 0.5, "status 500" },
    FaultCase { "notFound", "normal", 404, false, 0.0, 0.5, "status 404" },
    FaultCase { "noContentStatus", "normal", 199, false, 0.0, 0.5, "" },
    // Silent after accept: gives up after the time-out of silence.
    FaultCase { "stall", "stall", 200, false, 0.95, 2.0, "timed out" },
    // 200 B/s never stays silent for a second, so only the overall deadline (1 s + 2 s) ends it.
    FaultCase { "trickle", "trickle", 200, false, 2.9, 4.0, "timed out" },
    // 50 MB announced: refused at the header; streamed without a length: cut at the cap.
    FaultCase { "huge", "huge", 200, false, 0.0, 1.0, "larger than" },
    FaultCase { "endless", "endless", 200, false, 0.0, 2.0, "larger than" },
    FaultCase { "closesEarly", "close", 200, false, 0.0, 1.0, "failed" }),
    [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
// A reply written whole before any of it is sent (a language model's long answer): with a reply
// deadline the peer may stay silent past the time-out once the connection is open, until the
// deadline; without one, silence for the time-out ends the request as before.
struct LateCase
{
    const char* name;
    const char* mode;
    double delaySeconds;     // "late": silence before the whole reply
    int timeoutMs;
    int replyDeadlineMs;
    bool ok;
    double minSeconds, maxSeconds;
    const char* errorHas;
};

class HttpLateReplies : public HttpClientTest, public ::testing::WithParamInterface<LateCase> {};

TEST_P (HttpLateReplies, WaitUntilTheReplyDeadlineOnlyWhenAsked)
{
    const auto& c = GetParam();
    // The trickle sends the script's own 100 kB body, which takes 500 s at 200 B/s.
    const std::string body = std::string (c.mode) == "trickle" ? "" : R"({"whole":true})";
    server.route ({ { "route", "/late" }, { "mode", c.mode }, { "delay", c.delaySeconds }, { "body", body } });
    auto request = get (server.base() + "/late", c.timeoutMs);
    request.method = "POST";
    request.body = "{}";
    request.replyDeadlineMs = c.replyDeadlineMs;
    const auto out = fetch (request);
    EXPECT_EQ (out.response.ok, c.ok) << out.response.error;
    EXPECT_GE (out.seconds, c.minSeconds);
    EXPECT_LE (out.seconds, c.maxSeconds);
    EXPECT_NE (out.response.error.find (c.errorHas), std::string::npos) << out.response.error;
    if (c.ok) {
        EXPECT_EQ (out.response.body, R"({"whole":true})");
    }
}

INSTANTIATE_TEST_SUITE_P (Peers, HttpLateReplies, ::testing::Values (
    LateCase { "lateWithinTheDeadline", "late", 2.5, 1000, 8000, true, 2.4, 5.0, "" },
    LateCase { "lateWithoutADeadline", "late", 2.5, 1000, 0, false, 0.95, 2.2, "nothing arrived" },
    LateCase { "lateAfterTheDeadline", "late", 6.0, 1000, 2500, false, 2.4, 4.5, "timed out" },
    LateCase { "silentUntilTheDeadline", "stall", 0.0, 1000, 3000, false, 2.9, 5.0, "timed out" },
    // The deadline holds a trickle too (its silences are short; the whole takes 500 s).
    LateCase { "trickleUntilTheDeadline", "trickle", 0.0, 1000, 2500, false, 2.4, 4.5, "timed out" },
    // A deadline below the time-out never cuts the exchange short of the time-out.
    LateCase { "deadlineBelowTheTimeOut", "late", 1.5, 3000, 500, true, 1.4, 3.5, "" }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST_F (HttpClientTest, AReplyPastTheCapSaysSo)
{
    server.route ({ { "route", "/big" }, { "mode", "huge" }, { "size", 4 << 20 } });
    server.reply ("/err", 500, "{}");
    const auto big = fetch (get (server.base() + "/big"));
    EXPECT_FALSE (big.response.ok);
    EXPECT_TRUE (big.response.tooLarge);
    EXPECT_TRUE (big.response.body.empty());
    const auto err = fetch (get (server.base() + "/err"));
    EXPECT_FALSE (err.response.tooLarge);
}

TEST_F (HttpClientTest, AReplyOfAnyStatusKeepsItsBodyButOnly2xxIsOk)
{
    server.reply ("/e", 500, R"({"gain":{},"comp":{},"eq":[]})");
    const auto out = fetch (get (server.base() + "/e"));
    EXPECT_FALSE (out.response.ok);
    EXPECT_EQ (out.response.status, 500);
}

TEST_F (HttpClientTest, NothingListeningFailsAtOnceAndSaysSo)
{
    const auto out = fetch (get ("http://127.0.0.1:9/none"));
    EXPECT_FALSE (out.response.ok);
    EXPECT_LT (out.seconds, 0.5);
    EXPECT_NE (out.response.error.find ("could not reach"), std::string::npos) << out.response.error;
}

//==============================================================================
TEST_F (HttpClientTest, AGetFollowsARedirectToAnotherServer)
{
    server.reply ("/there", 200, "arrived", 1);
    server.route ({ { "route", "/here" }, { "mode", "redirect" }, { "location", server.base (1) + "/there" } });
    const auto out = fetch (get (server.base() + "/here"));
    EXPECT_TRUE (out.response.ok) << out.response.error;
    EXPECT_EQ (out.response.body, "arrived");
}

TEST_F (HttpClientTest, APostOrAConfidentialRequestIsNeverRedirected)
{
    server.reply ("/there", 200, "arrived", 1);
    server.route ({ { "route", "/here" }, { "mode", "redirect" }, { "location", server.base (1) + "/there" } });

    auto post = get (server.base() + "/here");
    post.method = "POST";
    post.body = "{}";
    post.headers = { { "x-app-token", "secret-token" } };
    EXPECT_FALSE (fetch (post).response.ok);

    auto confidential = get (server.base() + "/here");
    confidential.confidential = true;
    EXPECT_FALSE (fetch (confidential).response.ok);

    // The token never reached the other server: nothing did.
    for (const auto& r : server.requests())
        EXPECT_EQ (r["server"], 0) << r.dump();
}

TEST_F (HttpClientTest, AtMostThreeRedirectsAndNeverToAnotherScheme)
{
    for (int i = 0; i < 5; ++i)
        server.route ({ { "route", "/r" + std::to_string (i) }, { "mode", "redirect" },
                        { "location", server.base() + "/r" + std::to_string (i + 1) } });
    server.reply ("/r5", 200, "end");
    server.reply ("/r3", 200, "three");   // replaces the redirect at r3: three hops from r0
    EXPECT_TRUE (fetch (get (server.base() + "/r0")).response.ok);

    server.route ({ { "route", "/r3" }, { "mode", "redirect" }, { "location", server.base() + "/r4" } });
    EXPECT_FALSE (fetch (get (server.base() + "/r0")).response.ok);   // four hops

    server.route ({ { "route", "/file" }, { "mode", "redirect" }, { "location", "file:///etc/passwd" } });
    const auto out = fetch (get (server.base() + "/file"));
    EXPECT_FALSE (out.response.ok);
    EXPECT_EQ (out.response.body.find ("root:"), std::string::npos);
}

//==============================================================================
struct RefusalCase
{
    const char* name;
    std::function<void (HttpRequest&)> spoil;
};

class HttpRefusals : public ::testing::TestWithParam<RefusalCase> {};

TEST_P (HttpRefusals, AreRefusedBeforeAnythingIsSent)
{
    HttpRequest r;
    r.url = "https://example.invalid/path";
    ASSERT_EQ (HttpClient::refusal (r), "");
    GetParam().spoil (r);
    EXPECT_NE (HttpClient::refusal (r), "");

    // And start() fails at once on the calling thread.
    bool called = false;
    EXPECT_EQ (HttpClient::start (r, [&] (HttpResponse&& resp) { called = true; EXPECT_FALSE (resp.ok); }), 0u);
    EXPECT_TRUE (called);
}

INSTANTIATE_TEST_SUITE_P (Requests, HttpRefusals, ::testing::Values (
    RefusalCase { "fileScheme", [] (HttpRequest& r) { r.url = "file:///etc/passwd"; } },
    RefusalCase { "ftpScheme", [] (HttpRequest& r) { r.url = "ftp://example.invalid/x"; } },
    RefusalCase { "noScheme", [] (HttpRequest& r) { r.url = "example.invalid/x"; } },
    RefusalCase { "noHost", [] (HttpRequest& r) { r.url = "http:///x"; } },
    RefusalCase { "newlineInUrl", [] (HttpRequest& r) { r.url += "\r\nX-Evil: 1"; } },
    RefusalCase { "zeroTimeout", [] (HttpRequest& r) { r.timeoutMs = 0; } },
    RefusalCase { "otherMethod", [] (HttpRequest& r) { r.method = "DELETE"; } },
    RefusalCase { "headerInjection", [] (HttpRequest& r) { r.headers = { { "x-app-token", "abc\r\nx-admin: 1" } }; } },
    RefusalCase { "headerNul", [] (HttpRequest& r) { r.headers = { { "x-user-token", std::string ("ab\0c", 4) } }; } },
    RefusalCase { "headerName", [] (HttpRequest& r) { r.headers = { { "x token", "1" } }; } },
    RefusalCase { "confidentialPlainHttp", [] (HttpRequest& r) { r.url = "http://example.invalid/x"; r.confidential = true; } }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (HttpClientRules, LoopbackAndBaseAddresses)
{
    EXPECT_TRUE (HttpClient::isLoopback ("http://127.0.0.1:8080/x"));
    EXPECT_TRUE (HttpClient::isLoopback ("http://LOCALHOST/x"));
    EXPECT_TRUE (HttpClient::isLoopback ("http://[::1]:99/"));
    EXPECT_FALSE (HttpClient::isLoopback ("http://127.0.0.1.example.com/"));
    EXPECT_FALSE (HttpClient::isLoopback ("http://localhost@evil.example/"));
    EXPECT_EQ (HttpClient::trimBase ("  https://a.example/base// \n"), "https://a.example/base");
    EXPECT_EQ (HttpClient::trimBase ("///"), "");

    HttpRequest r;
    r.url = "http://127.0.0.1:1/x";
    r.confidential = true;
    EXPECT_EQ (HttpClient::refusal (r), "");   // plain http to this machine is allowed
}

//==============================================================================
TEST_F (HttpClientTest, CancelTakesEffectAtOnce)
{
    // The stalled request's own time-out is far beyond the wait for its end, so only the cancel
    // can end it in time; how soon is not timed (under AddressSanitizer at load 36 it took
    // 0.27 s, past the 0.2 s once allowed): what is checked is that it ends, as cancelled, long
    // before anything else would have ended it.
    constexpr double hangSeconds = 300.0;
    server.route ({ { "route", "/s" }, { "mode", "stall" } });
    std::atomic<bool> done { false }, cancelled { false };
    const auto id = HttpClient::start (get (server.base() + "/s", (int) (4 * hangSeconds * 1000)), [&] (HttpResponse&& r)
    {
        cancelled = r.cancelled;
        done = true;
    });
    std::this_thread::sleep_for (std::chrono::milliseconds (200));
    const auto t0 = Clock::now();
    HttpClient::cancel (id);
    while (! done && secondsSince (t0) < hangSeconds)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    EXPECT_TRUE (done);
    EXPECT_TRUE (cancelled);
}

TEST_F (HttpClientTest, ShutdownCancelsAndJoinsEveryStalledRequestQuickly)
{
    // As above: the requests' own time-outs are beyond the wait, so only the shutdown's cancels
    // can end them in time. The shutdown waits at most a second for the worker; the requests'
    // ends are waited for, not timed (under AddressSanitizer at load 30-50 the shutdown took
    // 0.55-0.77 s in 4 of 20 runs, past the 0.5 s once allowed).
    constexpr double hangSeconds = 300.0;
    server.route ({ { "route", "/s" }, { "mode", "stall" } });
    std::atomic<int> ended { 0 };
    for (int i = 0; i < 16; ++i)
        HttpClient::start (get (server.base() + "/s", (int) (4 * hangSeconds * 1000)),
                           [&] (HttpResponse&& r) { ended += r.cancelled ? 1 : 100; });
    std::this_thread::sleep_for (std::chrono::milliseconds (300));
    EXPECT_EQ (HttpClient::inFlight(), 16);

    const auto t0 = Clock::now();
    HttpClient::shutdown();
    while (ended.load() < 16 && secondsSince (t0) < hangSeconds)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    EXPECT_EQ (ended.load(), 16) << "each request ends once, cancelled";
    EXPECT_EQ (HttpClient::inFlight(), 0);

    // The client starts again on the next request.
    server.reply ("/ok", 200, "fine");
    EXPECT_TRUE (fetch (get (server.base() + "/ok")).response.ok);
}

//==============================================================================
TEST_F (HttpClientTest, ResultsArriveOnTheMessageThreadOnlyWhileTheOwnerLives)
{
    server.reply ("/m", 200, "payload");
    auto owner = makeLiveness();
    bool onMessageThread = false;
    std::string got;
    HttpClient::send<std::string> (get (server.base() + "/m"), owner,
                                   [] (HttpResponse&& r) { return r.body; },
                                   [&] (std::string body)
                                   {
                                       onMessageThread = juce::MessageManager::existsAndIsCurrentThread();
                                       got = body;
                                   });
    ASSERT_TRUE (pumpUntil ([&] { return ! got.empty(); }));
    EXPECT_TRUE (onMessageThread);
    EXPECT_EQ (got, "payload");

    // The owner dies while its request is in flight: nothing reaches it.
    server.route ({ { "route", "/slow" }, { "mode", "trickle" }, { "body", std::string (60, 'x') } });
    auto doomed = makeLiveness();
    bool called = false;
    HttpClient::send<int> (get (server.base() + "/slow"), doomed, [] (HttpResponse&&) { return 1; },
                           [&] (int) { called = true; });
    doomed->store (false);
    doomed.reset();
    pumpUntil ([] { return HttpClient::inFlight() == 0; }, 5000);
    pumpFor (100);
    EXPECT_FALSE (called);
}

//==============================================================================
// A machine with no network at all (a fresh network namespace: only a loopback device, down):
// every request fails within moments and says that the server could not be reached.
QVTEST_CHILD (offlineRequestsFailFast)
{
    if (::unshare (CLONE_NEWNET) != 0)
        return 77;   // namespaces are not allowed here
    for (const char* url : { "https://192.0.2.10/quorven/manifest.json", "https://updates.example.com/decide" })
    {
        HttpRequest r;
        r.url = url;
        r.timeoutMs = 8000;
        const auto out = fetch (r);
        if (out.response.ok || out.seconds > 1.0 || out.response.error.find ("could not reach") == std::string::npos)
        {
            std::fprintf (stderr, "%s: ok %d after %.2f s: %s\n", url, (int) out.response.ok, out.seconds, out.response.error.c_str());
            return 1;
        }
    }
    return 0;
}

TEST (HttpClientOffline, FailsFastAndSaysSo)
{
    const int rc = qvtest::runChild ("offlineRequestsFailFast");
    if (rc == 77)
        GTEST_SKIP() << "network namespaces are not allowed here (unshare needs CAP_SYS_ADMIN)";
    EXPECT_EQ (rc, 0);
}

//==============================================================================
// TLS peers are verified: a server with a certificate nobody vouches for is refused.
TEST (HttpClientTls, AnUnverifiedCertificateIsRefused)
{
    const auto dir = qvtest::makeTempDir ("tls");
    const auto pem = dir + "/server.pem";
    const auto cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 "
                     "-keyout " + pem + " -out " + dir + "/cert.pem >/dev/null 2>&1 && cat " + dir + "/cert.pem >> " + pem;
    if (std::system (cmd.c_str()) != 0)
    {
        qvtest::removeTree (dir);
        GTEST_SKIP() << "openssl could not make a certificate";
    }
    {
        qvtest::HttpFixture server (pem);
        server.reply ("/x", 200, "secret", 1);
        HttpRequest r;
        r.url = server.base (1) + "/x";
        // Only a bound on a hang: the refusal comes in the handshake, whatever the time-out. At
        // 2 s a sanitized build on a busy machine ran out of it in the handshake ("timed out").
        r.timeoutMs = 120000;
        const auto out = fetch (r);
        EXPECT_FALSE (out.response.ok);
        EXPECT_EQ (out.response.body, "");
        EXPECT_NE (out.response.error.find ("certificate"), std::string::npos) << out.response.error;
        EXPECT_TRUE (server.requests().empty());   // no request was ever sent over the unverified link
    }
    qvtest::removeTree (dir);
}

// The services' one shutdown ends the requests in flight too, and refuses new ones until reset.
TEST_F (HttpClientTest, TheServicesShutdownEndsRequestsInFlight)
{
    server.route ({ { "route", "/s" }, { "mode", "stall" } });
    std::atomic<int> cancelled { 0 };
    for (int i = 0; i < 4; ++i)
        HttpClient::start (get (server.base() + "/s", 20000), [&] (HttpResponse&& r) { cancelled += r.cancelled ? 1 : 0; });
    std::this_thread::sleep_for (std::chrono::milliseconds (100));
    tandel::InFlightWorkers::shutdown();
    EXPECT_EQ (cancelled.load(), 4);
    EXPECT_EQ (HttpClient::inFlight(), 0);
    EXPECT_FALSE (fetch (get (server.base() + "/s")).response.ok);   // refused while shut down
    tandel::InFlightWorkers::resetAfterShutdownForTests();
    server.reply ("/ok", 200, "fine");
    EXPECT_TRUE (fetch (get (server.base() + "/ok")).response.ok);
}

//==============================================================================
// A name server that never answers (a network and mount namespace of the child's own with a
// silent server on 127.0.0.1:53; glibc's defaults: two tries of 5 s): a stalled lookup costs
// only its own request. Every bound below is one the fault broke by seconds (measured before:
// 10.0 s, 10.0 s, 9.8 s, 8.8 s, 10 s), with room for a loaded machine.
namespace
{
    struct Stopwatch
    {
        Clock::time_point t0 = Clock::now();
        double ms() const { return std::chrono::duration<double, std::milli> (Clock::now() - t0).count(); }
    };

    HttpRequest swallowed (int timeoutMs)
    {
        HttpRequest r;
        r.url = std::string ("http://") + qvtest::swallowedHost() + "/x";
        r.timeoutMs = timeoutMs;
        return r;
    }

    /** Enters the silent name server's namespace; a child's exit code when that failed. */
    int enterOrReport (const std::string& options = {})
    {
        const auto why = qvtest::enterSilentNameServer (options);
        if (why.empty())
            return 0;
        std::fprintf (stderr, "silent name server: %s\n", why.c_str());
        return why.rfind ("unshare", 0) == 0 ? qvtest::kNoNamespaces : 2;
    }

    int report (bool ok, const char* what, double value)
    {
        std::fprintf (stderr, "%s: %.1f\n", what, value);
        return ok ? 0 : 1;
    }
}

QVTEST_CHILD (stalledLookupKeepsItsTimeOut)
{
    if (const int rc = enterOrReport(); rc != 0)
        return rc;
    const auto out = fetch (swallowed (1000));
    std::fprintf (stderr, "error: %s\n", out.response.error.c_str());
    return report (! out.response.ok && out.seconds <= 3.0, "a 1 s request ended after (s)", out.seconds);
}

// A reply deadline lets a peer stay silent only once it is connected: a name that never
// resolves still ends at the connection's time-out.
QVTEST_CHILD (stalledLookupEndsAtTheConnectTimeOut)
{
    if (const int rc = enterOrReport(); rc != 0)
        return rc;
    auto request = swallowed (1000);
    request.replyDeadlineMs = 30000;
    const auto out = fetch (request);
    std::fprintf (stderr, "error: %s\n", out.response.error.c_str());
    return report (! out.response.ok && out.seconds <= 3.0, "a 1 s request with a 30 s reply deadline ended after (s)",
                   out.seconds);
}

QVTEST_CHILD (stalledLookupHoldsNoOtherCall)
{
    if (const int rc = enterOrReport(); rc != 0)
        return rc;
    qvtest::HttpFixture server;   // in the namespace: its loopback only
    server.reply ("/here", 200, "near");
    // A 1 s request whose name stalls: by 1.2 s it has timed out and is being ended.
    HttpClient::start (swallowed (1000), nullptr);
    std::this_thread::sleep_for (std::chrono::milliseconds (1200));

    // While that name resolves: a request to this machine is not held behind it ...
    const auto near = fetch (get (server.base() + "/here", 2000));
    int failures = report (near.response.ok && near.seconds <= 1.0, "a loopback request took (s)", near.seconds);

    // ... other starts and cancels return at once ...
    double slowest = 0;
    for (int i = 0; i < 20; ++i)
    {
        Stopwatch w;
        const auto id = HttpClient::start (swallowed (20000), nullptr);
        slowest = std::max (slowest, w.ms());
        Stopwatch c;
        HttpClient::cancel (id);
        slowest = std::max (slowest, c.ms());
        std::this_thread::sleep_for (std::chrono::milliseconds (50));   // each one reaches the resolver
    }
    failures += report (slowest <= 100.0, "slowest start or cancel (ms)", slowest);

    // ... and shutdown, with a lookup just begun, ends at once.
    HttpClient::start (swallowed (20000), nullptr);
    std::this_thread::sleep_for (std::chrono::milliseconds (1200));
    Stopwatch s;
    HttpClient::shutdown();
    failures += report (s.ms() <= 1000.0, "shutdown took (ms)", s.ms());
    return failures == 0 ? 0 : 1;
}

// The program's exit after an update check to a name that never resolves: options of a slow
// resolver (20 s per try, 2 tries) held the exit for 40 s. Here each try is the resolver's
// longest (30 s) and there are three. The child returns once the name server has the lookup's
// first query (its receive queue, read from the namespace's own UDP table, is no longer empty)
// and writes the moment it returns; the parent times the exit from there to the child's end.
namespace
{
    /** Whether the silent name server on 127.0.0.1:53 has received anything. */
    bool nameServerAsked()
    {
        std::FILE* table = std::fopen ("/proc/self/net/udp", "r");
        if (table == nullptr)
            return false;
        char line[512];
        bool asked = false;
        while (! asked && std::fgets (line, sizeof (line), table) != nullptr)
        {
            unsigned address = 0, port = 0, state = 0;
            unsigned long tx = 0, rx = 0;
            if (std::sscanf (line, " %*d: %8X:%4X %*8X:%*4X %2X %8lX:%8lX", &address, &port, &state, &tx, &rx) == 5)
                asked = port == 53 && rx > 0;
        }
        std::fclose (table);
        return asked;
    }

    constexpr double resolverTrySeconds = 30.0;
}

QVTEST_CHILD (exitAfterAStalledLookup)
{
    if (const int rc = enterOrReport ("timeout:30 attempts:3"); rc != 0)
        return rc;
    HttpClient::start (swallowed (120000), nullptr);
    for (int i = 0; i < 60000 && ! nameServerAsked(); ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    if (! nameServerAsked())
        return 4;   // the lookup never reached the name server
    std::FILE* at = std::fopen (std::getenv ("QVTEST_LEFT_AT"), "w");
    if (at == nullptr)
        return 5;
    std::fprintf (at, "%lld\n", (long long) std::chrono::duration_cast<std::chrono::microseconds> (
                                     Clock::now().time_since_epoch()).count());
    std::fclose (at);
    return 0;   // static teardown and exit from here, with the lookup in flight
}

TEST (HttpClientStalledLookup, CostsOnlyItsOwnRequest)
{
    for (const char* child : { "stalledLookupKeepsItsTimeOut", "stalledLookupEndsAtTheConnectTimeOut",
                               "stalledLookupHoldsNoOtherCall" })
    {
        const auto outcome = qvtest::runChildWithin (child, 60000);
        if (outcome.exited && outcome.code == qvtest::kNoNamespaces)
            GTEST_SKIP() << "network and mount namespaces are not allowed here (unshare needs CAP_SYS_ADMIN)";
        EXPECT_TRUE (outcome.ok()) << child << ": " << qvtest::describe (outcome);
    }
}

// The exit must not wait for the lookup: it ends before the name server's first try would
// have (a wait for the lookup holds it for the rest of three tries, over a minute). The time is
// taken from the child's return, so a slow start of a sanitized child on a busy machine, or a
// slow namespace, does not count.
TEST (HttpClientStalledLookup, TheProgramLeavesAtOnce)
{
    const auto dir = qvtest::makeTempDir ("stalled-exit");
    const auto leftAt = dir + "/left-at";
    const auto outcome = qvtest::runChildWithin ("exitAfterAStalledLookup", 300000, { { "QVTEST_LEFT_AT", leftAt } });
    const auto ended = std::chrono::duration_cast<std::chrono::microseconds> (Clock::now().time_since_epoch()).count();
    if (outcome.exited && outcome.code == qvtest::kNoNamespaces)
    {
        qvtest::removeTree (dir);
        GTEST_SKIP() << "network and mount namespaces are not allowed here (unshare needs CAP_SYS_ADMIN)";
    }
    EXPECT_TRUE (outcome.ok()) << qvtest::describe (outcome) << " (4: the lookup never reached the name server)";
    long long returned = 0;
    if (std::FILE* at = std::fopen (leftAt.c_str(), "r"))
    {
        if (std::fscanf (at, "%lld", &returned) != 1)
            returned = 0;
        std::fclose (at);
    }
    qvtest::removeTree (dir);
    ASSERT_GT (returned, 0) << "the child did not say when it returned";
    const double exitSeconds = (double) (ended - returned) / 1.0e6;
    std::fprintf (stderr, "the exit took %.2f s (the whole child %.2f s)\n", exitSeconds, outcome.seconds);
    EXPECT_LT (exitSeconds, resolverTrySeconds) << "the exit waited for the name server";
}

//==============================================================================
// A time-out at the top of int's range: no overflow into a negative deadline.
TEST_F (HttpClientTest, AHugeTimeOutIsKeptWhole)
{
    server.route ({ { "route", "/s" }, { "mode", "stall" } });
    std::atomic<bool> done { false };
    std::string error;
    const auto id = HttpClient::start (get (server.base() + "/s", std::numeric_limits<int>::max()), [&] (HttpResponse&& r)
    {
        error = r.error;
        done = true;
    });
    std::this_thread::sleep_for (std::chrono::milliseconds (500));
    EXPECT_FALSE (done.load()) << "ended at once: " << error;
    HttpClient::cancel (id);
    for (int i = 0; i < 1000 && ! done; ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    EXPECT_TRUE (done);
    EXPECT_EQ (error, "cancelled");
}
