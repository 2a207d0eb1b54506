#pragma once

#include <string>

/** A name server that never answers, for checks of time bounds: the calling process moves into
    a network and mount namespace of its own, brings its loopback device up, binds a UDP socket
    on 127.0.0.1:53 that takes every query and answers none, and bind-mounts over
    /etc/resolv.conf a file naming it ("nameserver 127.0.0.1" and `options`, glibc's defaults
    when empty: 5 s per try, 2 tries) and over /etc/nsswitch.conf one that asks files, then DNS.
    A lookup of any name not in /etc/hosts then stalls for the resolver's whole time-out.

    Only for a child process (see Subprocess.h): the namespaces are never left. Needs
    CAP_SYS_ADMIN (tests run as root in CI); where namespaces are not allowed the child should
    report that and the test skip. */
namespace qvtest
{

/** Exit code a child returns when namespaces are not allowed here (the test skips on it). */
constexpr int kNoNamespaces = 77;

/** Sets the namespace up in the calling process; "" on success, else why it could not be. */
std::string enterSilentNameServer (const std::string& options = {});

/** A host name that only the silent name server is ever asked about. */
inline const char* swallowedHost() { return "quorven-stalls.example"; }

} // namespace qvtest
