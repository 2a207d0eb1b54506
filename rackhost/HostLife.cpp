#include "rackhost/HostLife.h"

#include "rack/ipc/RackPages.h"
#include "rack/ipc/TempFolders.h"

#include <algorithm>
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
#include <sys/resource.h>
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

    /** The crash mark of the guest this thread is in (markCrashesIn); read by the handler
        below, on the thread that received the signal. */
    thread_local std::int32_t* crashMark = nullptr;

    extern "C" void onFatalSignal (int signal)
    {
        if (std::int32_t* word = crashMark)
            __atomic_store_n (word, 1, __ATOMIC_SEQ_CST);
        // The disposition went back to the default on entry (SA_RESETHAND): the program ends
        // with this signal, as it would have without the handler.
        ::raise (signal);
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
    int floorInUse = kDescriptorFloor;         ///< lower under a low limit on open files
    int canaryAt = kDescriptorFloor + 512;

    /** The most descriptors this program raises its own soft limit to: from 1024 up, numbers
        no longer fit select(), which some guests still use. */
    constexpr rlim_t kRaisedLimit = 1024;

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
    // The main program that started us names itself. Adopted by another process (it died
    // while this program was still starting, before the lines below could ask for a signal),
    // there is nothing to serve: its pages and the temporary folder it made for us are
    // removed, as it can no longer do it, and the program leaves. Without this, the adoptive parent was taken for ours and the dead
    // program's farm served for ever.
    if (const char* named = std::getenv (tandel::rackipc::kParentVariable))
    {
        char* end = nullptr;
        const unsigned long expected = std::strtoul (named, &end, 10);
        if (end != named && *end == '\0' && expected > 0 && expected != (unsigned long) parent)
        {
            tandel::rackipc::removePagesOf (expected);
            const char* folder = std::getenv ("TMPDIR");
            if (folder != nullptr && tandel::rackipc::isPrivateTempFolder (folder, "rackhost"))
                tandel::rackipc::removeTree (folder);
            return false;
        }
    }
    std::signal (SIGPIPE, SIG_IGN);
    std::signal (SIGALRM, SIG_DFL);
    install (SIGHUP, onHangUp);
    install (SIGTERM, onTerminate);
    install (SIGINT, onTerminate);
    ::prctl (PR_SET_PDEATHSIG, SIGHUP);
    ::pthread_atfork (nullptr, nullptr, onForkedChild);
    for (const int fatal : { SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS, SIGTRAP })
    {
        struct sigaction action {};
        action.sa_handler = onFatalSignal;
        sigemptyset (&action.sa_mask);
        action.sa_flags = SA_RESETHAND | SA_NODEFER;
        ::sigaction (fatal, &action, nullptr);
    }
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

std::int32_t* markCrashesIn (std::int32_t* word) noexcept
{
    std::int32_t* const previous = crashMark;
    crashMark = word;
    return previous;
}

void raiseDescriptorFloor()
{
    // Under a low limit on open files (200, say) a floor of 256 left the framework nothing to
    // open: its LV2 world read no bundle and every load failed. The soft limit is raised where
    // the hard one allows, and the floor kept to a quarter of the limit.
    rlimit limit {};
    if (::getrlimit (RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
    {
        if (limit.rlim_cur < kRaisedLimit)
        {
            rlimit raised = limit;
            raised.rlim_cur = limit.rlim_max == RLIM_INFINITY ? kRaisedLimit : std::min (limit.rlim_max, kRaisedLimit);
            if (raised.rlim_cur > limit.rlim_cur && ::setrlimit (RLIMIT_NOFILE, &raised) == 0)
                limit = raised;
        }
        floorInUse = (int) std::min<rlim_t> ((rlim_t) kDescriptorFloor, limit.rlim_cur / 4);
        canaryAt = (int) std::min<rlim_t> ((rlim_t) (kDescriptorFloor + 512), limit.rlim_cur - 1);
    }
    for (;;)
    {
        const int fd = ::open ("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            break;
        if (fd >= floorInUse)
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
        canary = ::fcntl (devNull, F_DUPFD_CLOEXEC, canaryAt);
        ::close (devNull);
    }
    for (const int fd : openDescriptors())
    {
        struct stat info {};
        if (fd >= floorInUse && ::fstat (fd, &info) == 0)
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
