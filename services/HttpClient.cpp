#include "services/HttpClient.h"

#include "services/InFlightWorkers.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace tandel
{

namespace
{
    using Clock = std::chrono::steady_clock;

    /** Added to the time-out for the overall deadline of one exchange. */
    constexpr int kDeadlineExtraMs = 2000;
    /** The overall deadline of one exchange in ms: 64-bit, so a time-out near INT_MAX does not
        wrap into a negative deadline. A reply deadline never ends the exchange before the
        connection's own time-out could. */
    std::int64_t deadlineMs (const HttpRequest& r)
    {
        if (r.replyDeadlineMs > 0)
            return std::max<std::int64_t> (r.replyDeadlineMs, r.timeoutMs);
        return (std::int64_t) r.timeoutMs + kDeadlineExtraMs;
    }

    /** Redirects followed at most by a GET that carries nothing confidential. */
    constexpr long kMaxRedirects = 3;

    std::string lower (std::string s)
    {
        std::transform (s.begin(), s.end(), s.begin(), [] (unsigned char c) { return (char) std::tolower (c); });
        return s;
    }

    bool startsWith (const std::string& s, const char* prefix)
    {
        return s.rfind (prefix, 0) == 0;
    }

    bool hasControlCharacter (const std::string& s)
    {
        return std::any_of (s.begin(), s.end(), [] (unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7f; });
    }

    bool isTokenName (const std::string& s)
    {
        static const std::string extra = "!#$%&'*+-.^_`|~";
        return ! s.empty() && std::all_of (s.begin(), s.end(), [] (unsigned char c)
               { return std::isalnum (c) || extra.find ((char) c) != std::string::npos; });
    }

    /** The host part of an http(s) address, lower-cased, without port or brackets. */
    std::string hostOf (const std::string& url)
    {
        const auto l = lower (url);
        const auto schemeEnd = l.find ("://");
        if (schemeEnd == std::string::npos)
            return {};
        auto rest = l.substr (schemeEnd + 3);
        rest = rest.substr (0, rest.find_first_of ("/?#"));
        if (const auto at = rest.rfind ('@'); at != std::string::npos)
            rest = rest.substr (at + 1);
        if (startsWith (rest, "["))
            return rest.substr (1, rest.find (']') == std::string::npos ? std::string::npos : rest.find (']') - 1);
        return rest.substr (0, rest.find (':'));
    }

    //==============================================================================
    /** One request on the worker. */
    struct Transfer
    {
        HttpClient::Id id = 0;
        HttpRequest request;
        HttpClient::Done onDone;
        CURL* easy = nullptr;
        curl_slist* headerList = nullptr;
        HttpResponse response;
        Clock::time_point started, lastByte, deadline;
        bool tooLarge = false;
        /** The connection is open (TLS included) and the request is about to go: from here a
            request with a reply deadline may wait in silence. Written by libcurl's callback on
            the worker, read there. */
        bool connected = false;

        /** Whether silence longer than timeoutMs ends the transfer now. */
        bool silenceEnds() const { return request.replyDeadlineMs <= 0 || ! connected; }
    };

    int onConnected (void* user, char*, char*, int, int)
    {
        static_cast<Transfer*> (user)->connected = true;
        return CURL_PREREQFUNC_OK;
    }

    std::size_t onBody (char* data, std::size_t size, std::size_t count, void* user)
    {
        auto& t = *static_cast<Transfer*> (user);
        const auto bytes = size * count;
        t.lastByte = Clock::now();
        if (t.response.body.size() + bytes > t.request.maxBytes)
        {
            t.tooLarge = true;
            return 0;   // aborts the transfer with a write error
        }
        t.response.body.append (data, bytes);
        return bytes;
    }

    std::size_t onHeader (char*, std::size_t size, std::size_t count, void* user)
    {
        static_cast<Transfer*> (user)->lastByte = Clock::now();
        return size * count;
    }

    //==============================================================================
    /** One worker thread with its own multi handle, from the first request after start-up or
        shutdown until the next shutdown. Shared by the thread and the Worker, so a run whose
        thread could not be joined in time lives on safely until that thread ends.

        Every call into libcurl is made by the run's thread alone and never under `mutex`: other
        threads only queue work under the mutex and wake the thread (curl_multi_wakeup is safe
        from any thread). libcurl may still take its time in a call (it used to wait there for
        a resolver thread), and no start, cancel or shutdown may ever wait for that. */
    struct Run
    {
        std::mutex mutex;                                   // over queued, cancels, stopping, ended
        CURLM* multi = curl_multi_init();
        std::vector<std::unique_ptr<Transfer>> queued;
        std::vector<HttpClient::Id> cancels;
        bool stopping = false;
        bool ended = false;
        std::condition_variable endedCv;
        std::atomic<int> unfinished { 0 };                  // queued or running, callback not yet run

        ~Run() { curl_multi_cleanup (multi); }
    };

    using Active = std::map<HttpClient::Id, std::unique_ptr<Transfer>>;
    using Finished = std::vector<std::unique_ptr<Transfer>>;

    class Worker
    {
    public:
        /** How long shutdown waits for the worker before leaving it to end by itself. */
        static constexpr int kShutdownWaitMs = 1000;

        Worker() { curl_global_init (CURL_GLOBAL_DEFAULT); }

        HttpClient::Id start (HttpRequest request, HttpClient::Done onDone)
        {
            if (auto why = HttpClient::refusal (request); ! why.empty())
                return failNow (std::move (onDone), std::move (why));

            std::unique_lock<std::mutex> lock (mutex);
            if (finalShutdown || InFlightWorkers::stopping())
            {
                lock.unlock();
                return failNow (std::move (onDone), "the network is shut down");
            }
            bool newRun = false;
            if (run == nullptr)
            {
                run = std::make_shared<Run>();
                std::thread ([r = run] { loop (*r); }).detach();   // ended and awaited through Run::ended
                newRun = true;
            }
            auto t = std::make_unique<Transfer>();
            t->id = ++lastId;
            t->request = std::move (request);
            t->onDone = std::move (onDone);
            const auto id = t->id;
            {
                std::lock_guard<std::mutex> rl (run->mutex);
                run->queued.push_back (std::move (t));
                run->unfinished.fetch_add (1);
            }
            curl_multi_wakeup (run->multi);
            lock.unlock();
            // The services' one shutdown (InFlightWorkers) ends the requests too.
            if (newRun)
                InFlightWorkers::adopt ([] { HttpClient::shutdown(); });
            return id;
        }

        void cancel (HttpClient::Id id)
        {
            std::lock_guard<std::mutex> lock (mutex);
            if (run == nullptr)
                return;
            {
                std::lock_guard<std::mutex> rl (run->mutex);
                run->cancels.push_back (id);
            }
            curl_multi_wakeup (run->multi);
        }

        void shutdown (bool final)
        {
            std::shared_ptr<Run> ending;
            {
                std::lock_guard<std::mutex> lock (mutex);
                finalShutdown = finalShutdown || final;
                ending = std::exchange (run, nullptr);
            }
            if (ending == nullptr)
                return;
            std::unique_lock<std::mutex> rl (ending->mutex);
            ending->stopping = true;
            curl_multi_wakeup (ending->multi);
            ending->endedCv.wait_for (rl, std::chrono::milliseconds (kShutdownWaitMs), [&] { return ending->ended; });
        }

        int inFlight()
        {
            std::lock_guard<std::mutex> lock (mutex);
            return run == nullptr ? 0 : run->unfinished.load();
        }

    private:
        static HttpClient::Id failNow (HttpClient::Done onDone, std::string why)
        {
            HttpResponse r;
            r.error = std::move (why);
            if (onDone)
                onDone (std::move (r));
            return 0;
        }

        static void loop (Run& run)
        {
            Active active;   // this thread's alone
            for (;;)
            {
                std::vector<std::unique_ptr<Transfer>> arrived;
                std::vector<HttpClient::Id> cancels;
                bool leave = false;
                {
                    std::lock_guard<std::mutex> lock (run.mutex);
                    arrived.swap (run.queued);
                    cancels.swap (run.cancels);
                    leave = run.stopping;
                }

                Finished finished;
                for (auto& t : arrived)
                    begin (run, active, std::move (t), finished);
                for (auto id : cancels)
                    if (auto it = active.find (id); it != active.end())
                        finish (run, active, it, "cancelled", true, finished);
                if (leave)
                {
                    while (! active.empty())
                        finish (run, active, active.begin(), "cancelled: shutting down", true, finished);
                }
                else
                {
                    int running = 0;
                    curl_multi_perform (run.multi, &running);
                    int left = 0;
                    while (auto* msg = curl_multi_info_read (run.multi, &left))
                        if (msg->msg == CURLMSG_DONE)
                            complete (run, active, msg->easy_handle, msg->data.result, finished);
                    checkTimes (run, active, finished);
                }

                for (auto& t : finished)
                {
                    if (t->onDone)
                        t->onDone (std::move (t->response));
                    run.unfinished.fetch_sub (1);
                }
                finished.clear();

                if (leave)
                {
                    std::lock_guard<std::mutex> lock (run.mutex);
                    // Requests queued while the run was ending are refused now, not lost.
                    for (auto& t : run.queued)
                    {
                        t->response.error = "cancelled: shutting down";
                        t->response.cancelled = true;
                        if (t->onDone)
                            t->onDone (std::move (t->response));
                        run.unfinished.fetch_sub (1);
                    }
                    run.queued.clear();
                    run.ended = true;
                    run.endedCv.notify_all();
                    return;
                }
                curl_multi_poll (run.multi, nullptr, 0, pollWaitMs (active), nullptr);
            }
        }

        /** Until the nearest stall or deadline, at most 100 ms. */
        static int pollWaitMs (const Active& active)
        {
            auto wait = std::chrono::milliseconds (100);
            const auto now = Clock::now();
            for (auto& [id, t] : active)
            {
                const auto stall = t->lastByte + std::chrono::milliseconds (t->request.timeoutMs);
                if (t->silenceEnds())
                    wait = std::min (wait, std::chrono::duration_cast<std::chrono::milliseconds> (stall - now));
                wait = std::min (wait, std::chrono::duration_cast<std::chrono::milliseconds> (t->deadline - now));
            }
            return (int) std::max<std::int64_t> (1, wait.count() + 1);
        }

        static void begin (Run& run, Active& active, std::unique_ptr<Transfer> t, Finished& finished)
        {
            auto* e = curl_easy_init();
            if (e == nullptr)
            {
                t->response.error = "could not start the request";
                finished.push_back (std::move (t));
                return;
            }
            const auto& rq = t->request;
            t->easy = e;
            t->started = t->lastByte = Clock::now();
            t->deadline = t->started + std::chrono::milliseconds (deadlineMs (rq));

            curl_easy_setopt (e, CURLOPT_URL, rq.url.c_str());
            curl_easy_setopt (e, CURLOPT_PROTOCOLS_STR, "http,https");
            curl_easy_setopt (e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
            const bool follow = rq.method == "GET" && ! rq.confidential;
            curl_easy_setopt (e, CURLOPT_FOLLOWLOCATION, follow ? 1L : 0L);
            curl_easy_setopt (e, CURLOPT_MAXREDIRS, follow ? kMaxRedirects : 0L);
            curl_easy_setopt (e, CURLOPT_NOSIGNAL, 1L);
            // Ending a transfer whose name is still being looked up must not wait for the
            // resolver thread (a silent name server holds it for the resolver's whole time-out,
            // 10 s with glibc's defaults): the thread is left to end by itself.
            curl_easy_setopt (e, CURLOPT_QUICK_EXIT, 1L);
            curl_easy_setopt (e, CURLOPT_CONNECTTIMEOUT_MS, (long) rq.timeoutMs);
            curl_easy_setopt (e, CURLOPT_TIMEOUT_MS, (long) deadlineMs (rq));
            curl_easy_setopt (e, CURLOPT_MAXFILESIZE_LARGE, (curl_off_t) rq.maxBytes);
            curl_easy_setopt (e, CURLOPT_WRITEFUNCTION, onBody);
            curl_easy_setopt (e, CURLOPT_WRITEDATA, t.get());
            curl_easy_setopt (e, CURLOPT_HEADERFUNCTION, onHeader);
            curl_easy_setopt (e, CURLOPT_HEADERDATA, t.get());
            curl_easy_setopt (e, CURLOPT_PREREQFUNCTION, onConnected);
            curl_easy_setopt (e, CURLOPT_PREREQDATA, t.get());
            curl_easy_setopt (e, CURLOPT_PRIVATE, t.get());
            if (rq.method == "POST")
            {
                curl_easy_setopt (e, CURLOPT_POST, 1L);
                curl_easy_setopt (e, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t) rq.body.size());
                curl_easy_setopt (e, CURLOPT_POSTFIELDS, rq.body.c_str());
            }
            // No "Expect: 100-continue" round trip for our small bodies.
            t->headerList = curl_slist_append (t->headerList, "Expect:");
            // libcurl drops a header whose value is empty ("name:"); "name;" sends it empty.
            for (const auto& [name, value] : rq.headers)
                t->headerList = curl_slist_append (t->headerList, (value.empty() ? name + ";" : name + ": " + value).c_str());
            curl_easy_setopt (e, CURLOPT_HTTPHEADER, t->headerList);

            curl_multi_add_handle (run.multi, e);
            const auto id = t->id;
            active.emplace (id, std::move (t));
        }

        static void finish (Run& run, Active& active, Active::iterator it, std::string error, bool cancelled, Finished& finished)
        {
            auto t = std::move (it->second);
            active.erase (it);
            curl_multi_remove_handle (run.multi, t->easy);
            curl_easy_cleanup (t->easy);
            curl_slist_free_all (t->headerList);
            t->easy = nullptr;
            t->headerList = nullptr;
            t->response.error = std::move (error);
            t->response.cancelled = cancelled;
            t->response.ok = t->response.error.empty();
            t->response.tooLarge = t->tooLarge;
            if (! t->response.ok && t->tooLarge)
                t->response.body.clear();
            finished.push_back (std::move (t));
        }

        static void complete (Run& run, Active& active, CURL* easy, CURLcode result, Finished& finished)
        {
            Transfer* raw = nullptr;
            curl_easy_getinfo (easy, CURLINFO_PRIVATE, &raw);
            if (raw == nullptr)
                return;
            const auto it = active.find (raw->id);
            if (it == active.end())
                return;

            long status = 0;
            curl_easy_getinfo (easy, CURLINFO_RESPONSE_CODE, &status);
            raw->response.status = status;

            std::string error;
            if (raw->tooLarge || result == CURLE_FILESIZE_EXCEEDED)
            {
                raw->tooLarge = true;
                error = "the reply is larger than " + std::to_string (raw->request.maxBytes) + " bytes";
            }
            else if (result == CURLE_OPERATION_TIMEDOUT)
                error = "timed out";
            else if (result == CURLE_COULDNT_CONNECT || result == CURLE_COULDNT_RESOLVE_HOST
                     || result == CURLE_COULDNT_RESOLVE_PROXY)
                error = std::string ("could not reach the server (") + curl_easy_strerror (result) + ")";
            else if (result != CURLE_OK)
                error = std::string ("the exchange failed (") + curl_easy_strerror (result) + ")";
            else if (status < 200 || status > 299)
                error = "the server answered with status " + std::to_string (status);
            finish (run, active, it, std::move (error), false, finished);
        }

        static void checkTimes (Run& run, Active& active, Finished& finished)
        {
            const auto now = Clock::now();
            for (auto it = active.begin(); it != active.end();)
            {
                auto next = std::next (it);
                const auto& t = *it->second;
                if (now >= t.deadline)
                    finish (run, active, it, "timed out (the whole exchange took longer than "
                                             + std::to_string (deadlineMs (t.request)) + " ms)", false, finished);
                else if (t.silenceEnds() && now - t.lastByte >= std::chrono::milliseconds (t.request.timeoutMs))
                    finish (run, active, it, "timed out (nothing arrived for " + std::to_string (t.request.timeoutMs) + " ms)",
                            false, finished);
                it = next;
            }
        }

        std::mutex mutex;              // over run, lastId and finalShutdown
        std::shared_ptr<Run> run;
        HttpClient::Id lastId = 0;
        bool finalShutdown = false;
    };

    Worker& worker()
    {
        // Never destroyed: a run left to end by itself may still reach it. At exit the guard
        // cancels whatever is in flight and waits (bounded) for the worker.
        static Worker* w = new Worker();
        static struct ExitGuard { ~ExitGuard() { w->shutdown (true); } } guard;
        return *w;
    }
}

//==============================================================================
HttpClient::Id HttpClient::start (HttpRequest request, Done onDone)
{
    return worker().start (std::move (request), std::move (onDone));
}

void HttpClient::cancel (Id id)
{
    if (id != 0)
        worker().cancel (id);
}

void HttpClient::shutdown()
{
    worker().shutdown (false);
}

int HttpClient::inFlight()
{
    return worker().inFlight();
}

bool HttpClient::isLoopback (const std::string& url)
{
    const auto host = hostOf (url);
    return host == "127.0.0.1" || host == "::1" || host == "localhost";
}

std::string HttpClient::trimBase (const std::string& url)
{
    auto s = juce::String (url).trim().toStdString();
    while (! s.empty() && s.back() == '/')
        s.pop_back();
    return s;
}

std::string HttpClient::refusal (const HttpRequest& r)
{
    const auto scheme = lower (r.url.substr (0, r.url.find (':')));
    if (scheme != "http" && scheme != "https")
        return "only http and https addresses are allowed";
    if (! startsWith (lower (r.url), (scheme + "://").c_str()) || hostOf (r.url).empty())
        return "not a web address";
    if (hasControlCharacter (r.url) || r.url.find (' ') != std::string::npos)
        return "the address holds a space or a control character";
    if (r.timeoutMs <= 0)
        return "a request needs a time-out";
    if (r.method != "GET" && r.method != "POST")
        return "only GET and POST are sent";
    for (const auto& [name, value] : r.headers)
        if (! isTokenName (name) || hasControlCharacter (value))
            return "a header holds a control character or a bad name";
    if (r.confidential && scheme == "http" && ! isLoopback (r.url))
        return "confidential requests go over https only";
    return {};
}

} // namespace tandel
