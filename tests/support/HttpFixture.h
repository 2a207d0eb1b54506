#pragma once

#include <nlohmann/json.hpp>

#include <sys/types.h>

#include <cstdio>
#include <string>

namespace qvtest
{

/** Three local HTTP servers (Python's http.server: two on 127.0.0.1, one on ::1 when this
    machine has an IPv6 loopback; ports picked by the system) whose
    routes a test sets: canned replies with any status, a stall after accept, a trickle at
    200 B/s, a huge body, a connection closed early, a redirect to the second server. Every
    request is logged for the assertions. The servers end with the fixture (or after 300 s at
    most); NO_PROXY is set so that a configured proxy does not take loopback traffic.
    See tests/support/http_fixture.py for the modes. */
class HttpFixture
{
public:
    /** With `tlsPem` (a PEM file holding a certificate and its key), server 1 speaks https. */
    explicit HttpFixture (const std::string& tlsPem = {});
    ~HttpFixture();
    HttpFixture (const HttpFixture&) = delete;
    HttpFixture& operator= (const HttpFixture&) = delete;

    /** "http://127.0.0.1:<port>" of server 0 or 1 ("https://" for a TLS server 1), or
        "http://[::1]:<port>" of server 2. */
    std::string base (int server = 0) const;

    /** Server 2 runs (this machine has an IPv6 loopback). */
    bool hasIpv6() const { return ports[2] != 0; }

    /** Sets a route: {"route": path, ...} as the script takes it. */
    void route (nlohmann::json command);

    /** A canned reply. */
    void reply (const std::string& path, int status, const std::string& body, int server = 0);

    /** Lets the requests a "held" route keeps waiting (and any later ones) answer. */
    void release (const std::string& path, int server = 0);

    /** Every request so far (method, path, headers lower-cased, body, server). */
    nlohmann::json requests();

    /** The requests to `path`. */
    nlohmann::json requestsTo (const std::string& path);

    /** Forgets the requests. */
    void clear();

    /** Forgets the requests and every route (as freshly started, with the same ports). */
    void reset();

private:
    std::string command (const nlohmann::json& c);

    pid_t pid = -1;
    std::FILE* toServer = nullptr;
    std::FILE* fromServer = nullptr;
    int ports[3] {};
    bool tls = false;
};

} // namespace qvtest
