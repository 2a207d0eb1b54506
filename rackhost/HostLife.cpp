#include "rackhost/HostLife.h"

#include "rack/ipc/RackPages.h"
#include "rack/ipc/TempFolders.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rackhost::life
{

namespace
{
    constexpr unsigned kWatchdogSeconds = 3;   ///< after a leave request the program is gone within this
    constexpr int kSlots = kMainPageSlot + 1;
    constexpr int kPathBytes = 192;

    static_assert (std::atomic<int>::is_always_lock_free, "flags touched by signal handlers must be lock-free");

    pid_t parent = 0;
    std::atomic<int> leaveAsked { 0 };

    // Written by the serving threads, read by the SIGHUP handler: plain characters guarded by
    // a lock-free flag, so the handler needs nothing but unlink(), which is async-signal-safe.
    char paths[kSlots][kPathBytes];
    std::atomic<int> pathInUse[kSlots];

    void unlinkRemembered() noexcept
    {
        for (int i = 0; i < kSlots; ++i)
            if (pathInUse[i].load (std::memory_order_acquire) != 0)
                ::unlink (paths[i]);
    }

    extern "C" void onHangUp (int)
    {
        // The kernel sends this when the parent ends, and also when only the thread that
        // started us ends; the parent's process id tells the two apart.
        if (::getppid() == parent)
            return;
        unlinkRemembered();
        leaveAsked.store (1);
        ::alarm (kWatchdogSeconds);
    }

    extern "C" void onTerminate (int)
    {
        leaveAsked.store (1);
        ::alarm (kWatchdogSeconds);
    }

    std::atomic<int> forkedCopy { 0 };

    extern "C" void onForkedChild()
    {
        // A guest forked: this process is a copy (or a helper to be). It dies with the thread
        // that forked it, so nothing a guest starts outlives the rack host.
        forkedCopy.store (1);
        ::prctl (PR_SET_PDEATHSIG, SIGKILL);
    }

    /** A guarded descriptor and what it was opened on. */
    struct Guarded
    {
        int fd;
        dev_t device;
        ino_t inode;
    };
    std::vector<Guarded> guarded;
    std::vector<int> placeholders;
    int canary = -1;
    constexpr int kCanaryAt = kDescriptorFloor + 512;

    bool sameObject (const Guarded& g)
    {
        struct stat info {};
        return ::fstat (g.fd, &info) == 0 && info.st_dev == g.device && info.st_ino == g.inode;
    }

    std::vector<int> openDescriptors()
    {
        std::vector<int> fds;
        if (DIR* dir = ::opendir ("/proc/self/fd"))
        {
            const int own = ::dirfd (dir);
            while (const dirent* entry = ::readdir (dir))
            {
                const int fd = std::atoi (entry->d_name);
                if (entry->d_name[0] >= '0' && entry->d_name[0] <= '9' && fd != own)
                    fds.push_back (fd);
            }
            ::closedir (dir);
        }
        return fds;
    }

    /** The watcher: the parent's death, whatever the guests did to signals or the loops. */
    void watchParent()
    {
        while (::getppid() == parent)
            std::this_thread::sleep_for (std::chrono::milliseconds (kWatchMs));
        unlinkRemembered();
        leaveAsked.store (1);
        std::this_thread::sleep_for (std::chrono::milliseconds (kLeaveMs));
        // Still here: a guest holds the loops. Nothing of the main program's is left to touch.
        removeOwnTempFolder();
        ::_exit (0);
    }

    void install (int signal, void (*handler) (int))
    {
        struct sigaction action {};
        action.sa_handler = handler;
        sigemptyset (&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction (signal, &action, nullptr);
    }
}

bool begin()
{
    parent = ::getppid();
    std::signal (SIGPIPE, SIG_IGN);
    std::signal (SIGALRM, SIG_DFL);
    install (SIGHUP, onHangUp);
    install (SIGTERM, onTerminate);
    install (SIGINT, onTerminate);
    ::prctl (PR_SET_PDEATHSIG, SIGHUP);
    ::pthread_atfork (nullptr, nullptr, onForkedChild);
    // The parent may have gone before the request above took effect.
    if (::getppid() != parent)
        return false;
    std::thread (watchParent).detach();
    return true;
}

void removeOwnTempFolder()
{
    const char* folder = std::getenv ("TMPDIR");
    if (folder != nullptr && tandel::rackipc::isPrivateTempFolder (folder, "rackhost") && ::getppid() != parent)
        tandel::rackipc::removeTree (folder);
}

bool isForkedCopy()
{
    return forkedCopy.load (std::memory_order_relaxed) != 0;
}

void leaveIfForkedCopy()
{
    if (isForkedCopy())
        ::_exit (0);
}

void raiseDescriptorFloor()
{
    for (;;)
    {
        const int fd = ::open ("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            break;
        if (fd >= kDescriptorFloor)
        {
            ::close (fd);
            break;
        }
        placeholders.push_back (fd);
    }
}

void guardDescriptors()
{
    for (const int fd : placeholders)
        ::close (fd);
    placeholders.clear();

    const int devNull = ::open ("/dev/null", O_RDONLY | O_CLOEXEC);
    if (devNull >= 0)
    {
        canary = ::fcntl (devNull, F_DUPFD_CLOEXEC, kCanaryAt);
        ::close (devNull);
    }
    for (const int fd : openDescriptors())
    {
        struct stat info {};
        if (fd >= kDescriptorFloor && ::fstat (fd, &info) == 0)
            guarded.push_back ({ fd, info.st_dev, info.st_ino });
    }
}

bool descriptorsIntact()
{
    for (const auto& g : guarded)
        if (! sameObject (g))
            return false;
    return true;
}


bool leaving()
{
    return leaveAsked.load() != 0 || parentGone();
}

bool parentGone()
{
    if (::getppid() == parent)
        return false;
    // Noticed by polling (the death signal goes to us only once, and may already have been
    // spent on the starting thread's end): leave as the signal handler would, watchdog included,
    // so a guest stuck in its processing cannot keep this program alive.
    if (leaveAsked.exchange (1) == 0)
    {
        unlinkRemembered();
        ::alarm (kWatchdogSeconds);
    }
    return true;
}

void rememberPage (int slot, const std::string& name)
{
    if (slot < 0 || slot >= kSlots)
        return;
    pathInUse[slot].store (0, std::memory_order_release);
    tandel::rackipc::putText (paths[slot], kPathBytes, tandel::rackipc::shmFilePath (name));
    pathInUse[slot].store (1, std::memory_order_release);
}

void forgetPage (int slot)
{
    if (slot >= 0 && slot < kSlots)
        pathInUse[slot].store (0, std::memory_order_release);
}

void removeRememberedPages()
{
    unlinkRemembered();
}

} // namespace rackhost::life
