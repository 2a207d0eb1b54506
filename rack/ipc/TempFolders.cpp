#include "rack/ipc/TempFolders.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tandel::rackipc
{

namespace
{
    std::string tempRoot()
    {
        const char* root = std::getenv ("TMPDIR");
        return root != nullptr && root[0] == '/' ? std::string (root) : std::string ("/tmp");
    }

    std::string prefixOf (const char* tag)
    {
        return std::string ("quorven-") + tag + ".";
    }

    /** The main program's pid in a folder name of `tag`, 0 when the name is not one. */
    unsigned long ownerPid (const char* name, const char* tag)
    {
        const std::string prefix = prefixOf (tag);
        if (std::strncmp (name, prefix.c_str(), prefix.size()) != 0)
            return 0;
        char* end = nullptr;
        const unsigned long pid = std::strtoul (name + prefix.size(), &end, 10);
        return end != nullptr && *end == '.' && std::strlen (end + 1) == 6 ? pid : 0;
    }

    /** Set by openUp when a pass met a folder it could not read. */
    thread_local bool closedFolderMet = false;

    /** Gives the owner every right on each folder (a guest may leave read-only or closed
        folders behind: their entries could not be removed or even listed). */
    int openUp (const char* path, const struct stat* info, int kind, FTW*)
    {
        if ((kind == FTW_D || kind == FTW_DNR) && (info->st_mode & S_IRWXU) != S_IRWXU)
            ::chmod (path, (info->st_mode & 07777) | S_IRWXU);
        closedFolderMet = closedFolderMet || kind == FTW_DNR;
        return 0;
    }

    int removeOne (const char* path, const struct stat*, int kind, FTW*)
    {
        if (kind == FTW_DP || kind == FTW_D)
            ::rmdir (path);
        else
            ::unlink (path);
        return 0;   // go on whatever one entry did
    }
}

std::string makePrivateTempFolder (const char* tag)
{
    std::string pattern = tempRoot() + "/" + prefixOf (tag) + std::to_string ((unsigned long) ::getpid()) + ".XXXXXX";
    std::vector<char> buffer (pattern.begin(), pattern.end());
    buffer.push_back ('\0');
    if (::mkdtemp (buffer.data()) == nullptr)
        return {};
    return std::string (buffer.data());
}

void removeTree (const std::string& path) noexcept
{
    if (path.empty() || path == "/")
        return;
    // Folders opened up first, one more level of closed ones per pass (a closed folder is
    // only read in the pass after the one that opened it), within a bound.
    for (int pass = 0; pass < 64; ++pass)
    {
        closedFolderMet = false;
        ::nftw (path.c_str(), openUp, 16, FTW_PHYS | FTW_MOUNT);
        if (! closedFolderMet)
            break;
    }
    // Depth first, physical: a symbolic link is removed as a link, never followed.
    ::nftw (path.c_str(), removeOne, 16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
}

bool isPrivateTempFolder (const std::string& path, const char* tag)
{
    const auto slash = path.find_last_of ('/');
    const std::string name = slash == std::string::npos ? path : path.substr (slash + 1);
    return ownerPid (name.c_str(), tag) != 0;
}

int sweepStaleTempFolders (const char* tag)
{
    const std::string root = tempRoot();
    DIR* dir = ::opendir (root.c_str());
    if (dir == nullptr)
        return 0;

    std::vector<std::string> stale;
    while (const dirent* entry = ::readdir (dir))
    {
        const unsigned long pid = ownerPid (entry->d_name, tag);
        if (pid == 0 || pid == (unsigned long) ::getpid() || pid > (unsigned long) INT_MAX)
            continue;
        struct stat info {};
        if (::fstatat (::dirfd (dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0
            || ! S_ISDIR (info.st_mode) || info.st_uid != ::geteuid())
            continue;
        // Only a main program that is certainly gone lets its folders go.
        if (::kill ((pid_t) pid, 0) == 0 || errno != ESRCH)
            continue;
        stale.push_back (root + "/" + entry->d_name);
    }
    ::closedir (dir);

    for (const auto& path : stale)
        removeTree (path);
    return (int) stale.size();
}

} // namespace tandel::rackipc
