#include "support/SilentResolver.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace qvtest
{

namespace
{
    std::string failed (const char* what)
    {
        return std::string (what) + ": " + std::strerror (errno);
    }

    /** Writes `text` to a fresh private file and mounts it over `target`. */
    std::string mountText (const std::string& text, const char* target)
    {
        char path[] = "/tmp/quorven-silent-XXXXXX";
        const int fd = ::mkstemp (path);
        if (fd < 0)
            return failed ("mkstemp");
        const bool written = ::write (fd, text.data(), text.size()) == (ssize_t) text.size();
        ::close (fd);
        if (! written)
            return failed ("write");
        ::chmod (path, 0644);
        const bool mounted = ::mount (path, target, nullptr, MS_BIND, nullptr) == 0;
        const auto why = mounted ? std::string() : failed ("bind mount");
        ::unlink (path);   // the mount keeps the file alive
        return why;
    }
}

std::string enterSilentNameServer (const std::string& options)
{
    if (::unshare (CLONE_NEWNET | CLONE_NEWNS) != 0)
        return failed ("unshare");
    // Nothing mounted here may reach the machine's own mount table.
    if (::mount (nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return failed ("private mounts");

    // The new namespace's loopback device starts down.
    const int s = ::socket (AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return failed ("socket");
    ifreq ifr {};
    std::strncpy (ifr.ifr_name, "lo", IFNAMSIZ - 1);
    const bool up = ::ioctl (s, SIOCGIFFLAGS, &ifr) == 0 && (ifr.ifr_flags |= IFF_UP, ::ioctl (s, SIOCSIFFLAGS, &ifr) == 0);
    ::close (s);
    if (! up)
        return failed ("loopback up");

    // The silent server: bound, never read, never answering. It lives as long as the process.
    const int dns = ::socket (AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in at {};
    at.sin_family = AF_INET;
    at.sin_port = htons (53);
    at.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    if (dns < 0 || ::bind (dns, reinterpret_cast<sockaddr*> (&at), sizeof (at)) != 0)
        return failed ("bind 127.0.0.1:53");

    if (auto why = mountText ("nameserver 127.0.0.1\n" + (options.empty() ? std::string() : "options " + options + "\n"),
                              "/etc/resolv.conf");
        ! why.empty())
        return why;
    return mountText ("hosts: files dns\n", "/etc/nsswitch.conf");
}

} // namespace qvtest
