#include "services/WebLink.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tandel
{

namespace
{
    bool isAlnum (char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
    bool isHex (char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

    /** RFC 3986's characters of a path, query or fragment: unreserved, sub-delimiters, ":"
        and "@", "/" and "?", and "%" escapes (checked apart). */
    bool isPathCharacter (char c)
    {
        return isAlnum (c) || std::strchr ("-._~!$&'()*+,;=:@/?%", c) != nullptr;
    }

    /** URL characters only (no NUL), every "%" a whole escape, at most `fragments` "#". */
    bool isUrlTail (std::string_view tail, int fragments)
    {
        for (std::size_t i = 0; i < tail.size(); ++i)
        {
            const char c = tail[i];
            if (c == '#')
            {
                if (--fragments < 0)
                    return false;
                continue;
            }
            if (c == '\0' || ! isPathCharacter (c))
                return false;
            if (c == '%' && (i + 2 >= tail.size() || ! isHex (tail[i + 1]) || ! isHex (tail[i + 2])))
                return false;
        }
        return true;
    }

    bool isHostName (std::string_view host)
    {
        if (host.empty() || host.front() == '.' || host.front() == '-' || host.back() == '-'
            || host.find ("..") != std::string_view::npos)
            return false;
        for (char c : host)
            if (! isAlnum (c) && c != '-' && c != '.')
                return false;
        return true;
    }

    bool isPort (std::string_view port)
    {
        if (port.empty() || port.size() > 5)
            return false;
        long value = 0;
        for (char c : port)
        {
            if (c < '0' || c > '9')
                return false;
            value = value * 10 + (c - '0');
        }
        return value <= 65535;
    }

    /** The opener on PATH ("" when none). */
    std::string findOpener()
    {
        const char* path = std::getenv ("PATH");
        std::string_view dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
        while (! dirs.empty())
        {
            const auto colon = dirs.find (':');
            const auto dir = dirs.substr (0, colon);
            dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr (colon + 1);
            if (dir.empty() || dir.front() != '/')
                continue;   // never a relative folder: the current folder is no place to find programs
            const auto candidate = std::string (dir) + "/xdg-open";
            if (::access (candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        return {};
    }
}

bool WebLink::isSafe (const std::string& url)
{
    if (url.size() > maxLength || url.size() < 9)
        return false;
    for (std::size_t i = 0; i < 8; ++i)
        if (std::tolower ((unsigned char) url[i]) != "https://"[i])
            return false;

    const std::string_view rest (url.data() + 8, url.size() - 8);
    const auto authorityEnd = rest.find_first_of ("/?#");
    const auto authority = rest.substr (0, authorityEnd);
    if (authority.find ('@') != std::string_view::npos)
        return false;

    // The host: a bracketed IPv6 address or a name (an IPv4 address is a name of digits and dots).
    std::string_view port;
    if (! authority.empty() && authority.front() == '[')
    {
        const auto close = authority.find (']');
        if (close == std::string_view::npos || close < 3)
            return false;
        for (char c : authority.substr (1, close - 1))
            if (! isHex (c) && c != ':' && c != '.')
                return false;
        const auto after = authority.substr (close + 1);
        if (! after.empty() && (after.front() != ':' || ! isPort (after.substr (1))))
            return false;
    }
    else
    {
        const auto colon = authority.find (':');
        if (! isHostName (authority.substr (0, colon)))
            return false;
        if (colon != std::string_view::npos && ! isPort (authority.substr (colon + 1)))
            return false;
    }

    // Path, query and fragment: URL characters only, whole escapes, one "#" at most.
    return isUrlTail (authorityEnd == std::string_view::npos ? std::string_view() : rest.substr (authorityEnd), 1);
}

bool WebLink::open (const std::string& url, std::string& error)
{
    if (! isSafe (url))
    {
        error = "not a link that may be opened";
        return false;
    }
    return launch (url, error);
}

bool WebLink::isSafeMail (const std::string& address)
{
    if (address.size() > maxLength || address.size() < 10)
        return false;
    for (std::size_t i = 0; i < 7; ++i)
        if (std::tolower ((unsigned char) address[i]) != "mailto:"[i])
            return false;

    // One mailbox: local part, "@", a host name; then an optional query of URL characters.
    const std::string_view rest (address.data() + 7, address.size() - 7);
    const auto queryStart = rest.find ('?');
    const auto mailbox = rest.substr (0, queryStart);
    const auto at = mailbox.find ('@');
    if (at == 0 || at == std::string_view::npos || mailbox.find ('@', at + 1) != std::string_view::npos)
        return false;
    for (char c : mailbox.substr (0, at))
        if (! (isAlnum (c) || c == '.' || c == '-' || c == '_' || c == '+'))
            return false;
    if (! isHostName (mailbox.substr (at + 1)))
        return false;
    if (queryStart == std::string_view::npos)
        return true;
    return isUrlTail (rest.substr (queryStart + 1), 0);
}

bool WebLink::openMail (const std::string& address, std::string& error)
{
    if (! isSafeMail (address))
    {
        error = "not a mail address that may be opened";
        return false;
    }
    return launch (address, error);
}

bool WebLink::launch (const std::string& url, std::string& error)
{
    const auto opener = findOpener();
    if (opener.empty())
    {
        error = "no program to open links with (xdg-open)";
        return false;
    }

    // Everything the children use is made here: between fork and exec only calls that are
    // safe after a fork in a threaded process run. The opener is a grandchild, so it is
    // never left as this process's zombie and never waited for.
    std::vector<char> program (opener.begin(), opener.end());
    program.push_back ('\0');
    std::vector<char> link (url.begin(), url.end());
    link.push_back ('\0');
    char name[] = "xdg-open";
    char* argv[] = { name, link.data(), nullptr };

    const pid_t child = ::fork();
    if (child < 0)
    {
        error = "could not start the link's opener";
        return false;
    }
    if (child == 0)
    {
        const pid_t grandchild = ::fork();
        if (grandchild == 0)
        {
            ::setsid();
            ::syscall (SYS_close_range, 3u, ~0u, 0u);   // none of this process's descriptors
            ::execve (program.data(), argv, environ);
            ::_exit (127);
        }
        ::_exit (grandchild < 0 ? 1 : 0);
    }
    int status = 0;
    while (::waitpid (child, &status, 0) < 0 && errno == EINTR) {}
    if (! WIFEXITED (status) || WEXITSTATUS (status) != 0)
    {
        error = "could not start the link's opener";
        return false;
    }
    error.clear();
    return true;
}

} // namespace tandel
