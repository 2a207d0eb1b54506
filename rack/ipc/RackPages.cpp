#include "rack/ipc/RackPages.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <dirent.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tandel::rackipc
{

//==============================================================================
void futexWait (const std::uint32_t* word, std::uint32_t expected, int timeoutUs) noexcept
{
    timespec timeout {};
    timeout.tv_sec = timeoutUs / 1000000;
    timeout.tv_nsec = (long) (timeoutUs % 1000000) * 1000L;
    // EAGAIN (the word already differs), EINTR and ETIMEDOUT all simply return: callers re-check.
    ::syscall (SYS_futex, word, FUTEX_WAIT, expected, &timeout, nullptr, 0);
}

void futexWake (const std::uint32_t* word) noexcept
{
    ::syscall (SYS_futex, word, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

//==============================================================================
void putText (char* field, std::size_t width, std::string_view text) noexcept
{
    if (width == 0)
        return;
    std::size_t n = std::min (text.size(), width - 1);
    // Back off to the start of a UTF-8 character when the cut would split one.
    if (n < text.size())
        while (n > 0 && (static_cast<unsigned char> (text[n]) & 0xC0) == 0x80)
            --n;
    std::memcpy (field, text.data(), n);
    std::memset (field + n, 0, width - n);
}

std::string getText (const char* field, std::size_t width)
{
    return std::string (field, ::strnlen (field, width));
}

//==============================================================================
int loadAllowanceMs()
{
    constexpr int kDefaultSeconds = 30;
    const char* text = std::getenv ("QUORVEN_RACK_LOAD_SECONDS");
    if (text == nullptr || *text == '\0')
        return kDefaultSeconds * 1000;
    char* end = nullptr;
    const double seconds = std::strtod (text, &end);
    if (end == text || ! std::isfinite (seconds))
        return kDefaultSeconds * 1000;
    return (int) (std::min (600.0, std::max (1.0, seconds)) * 1000.0);
}

bool usableSampleRate (double hz) noexcept
{
    return std::isfinite (hz) && hz > 0.0 && hz <= 768000.0;
}

//==============================================================================
std::string farmPageName (unsigned long mainPid, int attempt)
{
    char name[64];
    if (attempt > 0)
        std::snprintf (name, sizeof (name), "/quorven.farm.%lu.%d", mainPid, attempt);
    else
        std::snprintf (name, sizeof (name), "/quorven.farm.%lu", mainPid);
    return name;
}

std::string chairPageName (unsigned long mainPid, int chair)
{
    char name[64];
    std::snprintf (name, sizeof (name), "/quorven.rack.%lu.%d", mainPid, chair);
    return name;
}

void removePagesOf (unsigned long mainPid)
{
    for (int attempt = 0; attempt < kFarmNameAttempts; ++attempt)
        ::shm_unlink (farmPageName (mainPid, attempt).c_str());
    for (int chair = 0; chair < kFarmChairs; ++chair)
        ::shm_unlink (chairPageName (mainPid, chair).c_str());
}

std::string shmFilePath (const std::string& name)
{
    return "/dev/shm/" + (name.empty() || name[0] != '/' ? name : name.substr (1));
}

//==============================================================================
namespace
{
    /** Whether an existing object of this name may be unlinked as our own stale page. */
    enum class Existing { none, ours, foreign };

    Existing probeExisting (const std::string& name)
    {
        // Non-blocking: opening a FIFO planted under the name would otherwise wait for a writer
        // forever. Only a regular object of our own is a stale page of ours.
        const int fd = ::shm_open (name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK, 0);
        if (fd < 0)
            return errno == ENOENT ? Existing::none : Existing::foreign;

        struct stat info {};
        const bool ours = ::fstat (fd, &info) == 0 && S_ISREG (info.st_mode) && info.st_uid == ::geteuid();
        ::close (fd);
        return ours ? Existing::ours : Existing::foreign;
    }
}

CreateResult createPage (const std::string& name, std::size_t bytes, int& fd, void*& mapped)
{
    fd = -1;
    mapped = nullptr;

    // A stale page of ours (a crashed earlier run) is replaced, never reused; a name held by
    // another user is left alone: unlinking it would pull a page out from under its owner.
    switch (probeExisting (name))
    {
        case Existing::foreign: return CreateResult::heldByOtherUser;
        case Existing::ours:    ::shm_unlink (name.c_str()); break;
        case Existing::none:    break;
    }

    const int created = ::shm_open (name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (created < 0)
        return errno == EEXIST && probeExisting (name) == Existing::foreign ? CreateResult::heldByOtherUser
                                                                             : CreateResult::cannotCreate;

    auto fail = [&] (CreateResult why)
    {
        ::close (created);
        ::shm_unlink (name.c_str());
        return why;
    };

    // The umask may have removed bits from 0600; the rack host needs exactly owner read-write.
    // tmpfs reserves nothing on ftruncate: with /dev/shm full the first touch of the page would
    // raise SIGBUS. posix_fallocate takes the memory now or fails here.
    if (::fchmod (created, 0600) != 0 || ::posix_fallocate (created, 0, (off_t) bytes) != 0)
        return fail (CreateResult::cannotSize);

    void* m = ::mmap (nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, created, 0);
    if (m == MAP_FAILED)
        return fail (CreateResult::cannotMap);

    // Zeroing also touches every page now, so the audio thread takes no page faults later.
    std::memset (m, 0, bytes);
    fd = created;
    mapped = m;
    return CreateResult::created;
}

OpenResult openPage (const std::string& name, std::size_t bytes, int& fd, void*& mapped)
{
    fd = -1;
    mapped = nullptr;

    const int opened = ::shm_open (name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (opened < 0)
        return OpenResult::cannotOpen;

    struct stat info {};
    if (::fstat (opened, &info) != 0
        || ! S_ISREG (info.st_mode)
        || info.st_uid != ::geteuid()
        || (info.st_mode & 077) != 0
        || info.st_size < (off_t) bytes)
    {
        ::close (opened);
        return OpenResult::notOurs;
    }

    void* m = ::mmap (nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, opened, 0);
    if (m == MAP_FAILED)
    {
        ::close (opened);
        return OpenResult::cannotMap;
    }

    fd = opened;
    mapped = m;
    return OpenResult::opened;
}

void closePage (int& fd, void*& mapped, std::size_t bytes) noexcept
{
    if (mapped != nullptr)
        ::munmap (mapped, bytes);
    if (fd >= 0)
        ::close (fd);
    mapped = nullptr;
    fd = -1;
}

void removePage (int& fd, void*& mapped, std::size_t bytes, char* name) noexcept
{
    closePage (fd, mapped, bytes);
    if (name[0] != '\0')
        ::shm_unlink (name);
    name[0] = '\0';
}

//==============================================================================
namespace
{
    /** The owner pid of a page file name "quorven.farm.<pid>" or "quorven.rack.<pid>.<n>",
        0 when the name is not one of ours. */
    unsigned long pageOwnerPid (const char* fileName)
    {
        const char* rest = nullptr;
        bool chair = false;
        if (std::strncmp (fileName, "quorven.farm.", 13) == 0)
            rest = fileName + 13;
        else if (std::strncmp (fileName, "quorven.rack.", 13) == 0)
            rest = fileName + 13, chair = true;
        else
            return 0;

        char* end = nullptr;
        errno = 0;
        const unsigned long pid = std::strtoul (rest, &end, 10);
        if (errno != 0 || end == rest || pid == 0)
            return 0;

        // A farm page is "<pid>" or "<pid>.<attempt>", a chair page "<pid>.<chair>".
        if (! chair && *end == '\0')
            return pid;

        if (*end != '.' || end[1] == '\0')
            return 0;
        for (const char* c = end + 1; *c != '\0'; ++c)
            if (*c < '0' || *c > '9')
                return 0;
        return pid;
    }
}

int sweepStalePages()
{
    DIR* dir = ::opendir ("/dev/shm");
    if (dir == nullptr)
        return 0;

    int removed = 0;
    const unsigned long self = (unsigned long) ::getpid();
    while (const dirent* entry = ::readdir (dir))
    {
        const unsigned long pid = pageOwnerPid (entry->d_name);
        if (pid == 0 || pid == self || pid > (unsigned long) INT_MAX)
            continue;

        struct stat info {};
        if (::fstatat (::dirfd (dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0
            || ! S_ISREG (info.st_mode) || info.st_uid != ::geteuid())
            continue;

        // Only a process that is certainly gone (ESRCH) lets its pages go; EPERM means it
        // lives under another user.
        if (::kill ((pid_t) pid, 0) == 0 || errno != ESRCH)
            continue;

        if (::shm_unlink ((std::string ("/") + entry->d_name).c_str()) == 0)
            ++removed;
    }
    ::closedir (dir);
    return removed;
}

} // namespace tandel::rackipc
