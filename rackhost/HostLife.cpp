#include "rackhost/HostLife.h"

#include "rack/ipc/RackPages.h"

#include <atomic>
#include <csignal>
#include <cstring>

#include <sys/prctl.h>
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
    // The parent may have gone before the request above took effect.
    return ::getppid() == parent;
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
