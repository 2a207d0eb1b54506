#pragma once

#include <juce_events/juce_events.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tandel
{

/** One HTTP request, built whole on the caller's thread and handed over by value. */
struct HttpRequest
{
    std::string url;                 ///< http:// or https:// only
    std::string method = "GET";      ///< "GET" or "POST"
    std::string body;                ///< sent with POST
    std::vector<std::pair<std::string, std::string>> headers;
    int timeoutMs = 4000;            ///< connect time-out and longest silence; never 0 (see HttpClient); any positive int
    /** 0: the exchange ends timeoutMs + 2 s after it began (the default). Above 0: a reply that
        takes long to write, sent whole at the end (a language model's answer): the connection
        must still open within timeoutMs, but once it is open the peer may stay silent, and the
        whole exchange may last, until this many ms after the start. */
    int replyDeadlineMs = 0;
    std::size_t maxBytes = 1u << 20; ///< largest reply body accepted
    /** The request carries a key, a token or the user's words: it is never redirected and never
        sent over plain http except to this machine. */
    bool confidential = false;
};

/** What came back. `ok` only for a whole reply with a 2xx status. */
struct HttpResponse
{
    bool ok = false;
    long status = 0;                 ///< HTTP status, 0 when no reply arrived
    std::string body;                ///< the reply body (kept for a non-2xx status too)
    std::string error;               ///< why it failed, for people ("" when ok); never holds a header value
    bool cancelled = false;
    bool tooLarge = false;           ///< the reply passed maxBytes (its body is then dropped)
};

/** Largest bodies the services accept: JSON replies and downloaded rulebooks. */
inline constexpr std::size_t kJsonReplyMaxBytes = 1u << 20;
inline constexpr std::size_t kRecipeMaxBytes = 8u << 20;

/** The owner's liveness flag: true from the owner's construction until its destructor clears
    it. Results are handed to the message thread and dropped there when the flag is false. */
using Liveness = std::shared_ptr<std::atomic<bool>>;
inline Liveness makeLiveness() { return std::make_shared<std::atomic<bool>> (true); }

//==============================================================================
/** The one HTTP client of the services: a process-wide worker thread that runs every request in
    flight on libcurl's multi interface, so that a stalled peer costs nothing but its own slot,
    cancelling takes effect at once, and shutdown joins one thread within milliseconds.

    Every request, whatever its caller asks:
      - http and https only, for the address and for any redirect (no file://, no other scheme);
      - a time-out that is never 0: the connection must open, and bytes must keep arriving,
        within timeoutMs (a peer silent for that long has stalled); the whole exchange ends
        by an overall deadline of timeoutMs + 2 s (a trickling peer cannot hold it longer),
        or, for a request with a reply deadline, at that deadline, with silence allowed until
        it once the connection is open;
      - a reply body cap (maxBytes): a longer reply fails as soon as it passes the cap;
      - no redirect for a POST or a confidential request, at most 3 otherwise;
      - only a 2xx status is a reply; status 0, a stream error or a cut connection is a failure;
      - header names and values with control characters are refused before anything is sent
        (a token read from a file must not be able to add a header line);
      - a confidential request goes over https, or over http only to this machine;
      - TLS peers and host names are always verified (libcurl's defaults, never switched off).

    A name that never resolves costs only its own request: a transfer ends at its time-out
    without waiting for libcurl's resolver thread (CURLOPT_QUICK_EXIT), every call into libcurl
    is made by the worker alone and never under a lock that start, cancel or shutdown take, so
    none of them, and no other request, ever waits for a lookup.

    Threads: start/cancel from any thread; `onDone` runs on the worker thread and must be short
    (hand the result on with deliver()). shutdown() runs at the end of the process (or of a
    test binary) by itself, and as part of InFlightWorkers::shutdown(), which the application
    calls before it leaves, so that no request outlives `main`. It must run before the message
    manager is deleted: a result handed over while the message manager is being torn down races
    its teardown (the framework's queue cannot take messages safely then). */
class HttpClient
{
public:
    using Id = std::uint64_t;
    using Done = std::function<void (HttpResponse&&)>;

    /** Queues the request and returns at once with its id. A request that breaks a rule above,
        or one made after shutdown, fails at once: `onDone` then runs on the calling thread. */
    static Id start (HttpRequest request, Done onDone);

    /** Stops the request: its `onDone` runs (on the worker) with `cancelled` set, unless it had
        already finished. Any thread; returns at once. */
    static void cancel (Id id);

    /** Cancels every request and waits for the worker to end: within milliseconds, since no
        call into libcurl waits for a name lookup (a lookup still running is left to its own
        resolver thread). The wait is bounded at 1 s all the same; a worker that took longer
        ends by itself later and touches nothing of its callers' but their callbacks. A later
        start() starts a new worker. Any thread but the worker's. */
    static void shutdown();

    /** Requests queued or running. */
    static int inFlight();

    /** Why the request may not be sent ("" when it may): the scheme, the time-out, header
        names and values, a confidential request over plain http to another machine. Pure. */
    static std::string refusal (const HttpRequest& request);

    /** True for http(s)://127.0.0.1, [::1] and localhost addresses. */
    static bool isLoopback (const std::string& url);

    /** The base address with white space and every trailing "/" removed. */
    static std::string trimBase (const std::string& url);

    //==============================================================================
    /** Sends the request; on the worker `onWorker` turns the response into a T (parse there, not
        on the message thread), and `onMessage` receives it on the message thread, only while
        `owner` is still true (tested on the message thread itself, where the owner dies, so no
        check can race the owner's destructor). A null `owner` always delivers. */
    template <typename T>
    static Id send (HttpRequest request, Liveness owner,
                    std::function<T (HttpResponse&&)> onWorker,
                    std::function<void (T)> onMessage)
    {
        std::weak_ptr<std::atomic<bool>> weak = owner;
        const bool guarded = owner != nullptr;
        return start (std::move (request),
                      [weak, guarded, work = std::move (onWorker), done = std::move (onMessage)] (HttpResponse&& r) mutable
                      {
                          deliver (weak, guarded, [value = work (std::move (r)), done = std::move (done)]() mutable
                                                  { if (done) done (std::move (value)); });
                      });
    }

    /** Runs `fn` on the message thread if the owner is still alive there (any thread). */
    static void deliver (std::weak_ptr<std::atomic<bool>> owner, bool guarded, std::function<void()> fn)
    {
        juce::MessageManager::callAsync ([owner = std::move (owner), guarded, fn = std::move (fn)]
        {
            if (guarded)
            {
                const auto flag = owner.lock();
                if (flag == nullptr || ! flag->load())
                    return;
            }
            fn();
        });
    }
};

} // namespace tandel
