#include "rack/RackFarmHost.h"

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tandel
{

namespace
{
    constexpr int kStopPolls = 50;        ///< waits for the child to leave after the stop word...
    constexpr int kStopPollMs = 4;        ///< ...each this long: 200 ms in all before SIGKILL
    constexpr int kKillReapMs = 1000;     ///< how long to wait for a killed child to be collected

    std::mutex helperOverrideMutex;
    juce::String helperOverride;

    /** Waits up to `timeoutMs` for `pid` to end, without reaping it. Uses a process file
        descriptor so the wait ends the moment the child does; false when the kernel has none
        (then the caller polls). */
    bool waitForExit (pid_t pid, int timeoutMs, bool& ended)
    {
#ifdef SYS_pidfd_open
        const int pidFd = (int) ::syscall (SYS_pidfd_open, pid, 0);
        if (pidFd < 0)
            return false;
        pollfd p { pidFd, POLLIN, 0 };
        int r = 0;
        do { r = ::poll (&p, 1, timeoutMs); } while (r < 0 && errno == EINTR);
        ::close (pidFd);
        ended = r > 0;
        return true;
#else
        juce::ignoreUnused (pid, timeoutMs, ended);
        return false;
#endif
    }
}

RackFarmHost& RackFarmHost::get()
{
    static RackFarmHost instance;
    return instance;
}

RackFarmHost::~RackFarmHost()
{
    const std::lock_guard<std::mutex> hold (mutex);
    stopLocked();
    for (auto& c : chairs)
        c = ChairRecord {};
    claimed = 0;
}

//==============================================================================
int RackFarmHost::reserveChair (juce::String& errorOut)
{
    const std::lock_guard<std::mutex> hold (mutex);
    if (! ensureStarted())
    {
        errorOut = error.isNotEmpty() ? error : juce::String ("could not reach the plugin carrier");
        // A farm started for nobody would run until the next release; there is none to come.
        if (claimed == 0)
            stopLocked();
        return -1;
    }

    for (int n = 0; n < rackipc::kFarmChairs; ++n)
    {
        if (chairs[n].held)
            continue;
        chairs[n] = ChairRecord {};
        chairs[n].held = true;
        ++claimed;
        return n;
    }

    errorOut = "every chair is taken";
    return -1;
}

juce::String RackFarmHost::claim (int chair, const juce::String& pageName)
{
    const std::lock_guard<std::mutex> hold (mutex);
    if (chair < 0 || chair >= rackipc::kFarmChairs || ! chairs[chair].held || page == nullptr)
        return {};

    auto& record = chairs[chair];
    rackipc::putText (record.pageName, pageName.toStdString());
    record.published = true;
    publishLocked (chair);
    return juce::String::fromUTF8 (record.pageName);
}

void RackFarmHost::release (int chair)
{
    const std::lock_guard<std::mutex> hold (mutex);
    if (chair < 0 || chair >= rackipc::kFarmChairs || ! chairs[chair].held)
        return;

    if (chairs[chair].published && page != nullptr)
        rackipc::exchange (page->slots[chair].state, (std::int32_t) 0);

    chairs[chair] = ChairRecord {};
    if (--claimed <= 0)
    {
        claimed = 0;
        stopLocked();
    }
}

void RackFarmHost::publishLocked (int chair)
{
    auto& slot = page->slots[chair];
    rackipc::putText (slot.pageName, chairs[chair].pageName);
    // The name is in place before the new generation, the generation before the claim.
    rackipc::fetchAdd (slot.generation, (std::uint64_t) 1);
    rackipc::storeRelease (slot.state, (std::int32_t) 1);
}

//==============================================================================
bool RackFarmHost::ensureStarted()
{
    if (page != nullptr && pid > 0 && ! childHasEnded())
        return true;

    // A farm whose child died (crashed, or killed) is collected and started afresh.
    if (pid > 0)
        stopLocked();
    removeFarmPage();

    error.clear();
    rackipc::sweepStalePages();

    const std::string name = rackipc::farmPageName ((unsigned long) ::getpid());
    int newFd = -1;
    void* mapped = nullptr;
    switch (rackipc::createPage (name, sizeof (rackipc::Farm), newFd, mapped))
    {
        case rackipc::CreateResult::created:         break;
        case rackipc::CreateResult::heldByOtherUser: error = "another user holds the shared page name " + juce::String (name); return false;
        case rackipc::CreateResult::cannotCreate:    error = "the system refused shared memory"; return false;
        case rackipc::CreateResult::cannotSize:      error = "the system refused to size the shared page"; return false;
        case rackipc::CreateResult::cannotMap:       error = "the system refused to map the shared page"; return false;
    }

    page = static_cast<rackipc::Farm*> (mapped);
    fd = newFd;
    rackipc::putText (farmName, name);
    page->version = rackipc::kFarmVersion;
    rackipc::storeRelease (page->magic, rackipc::kFarmMagic);

    // Chairs that were claimed in a farm that died are published again: the new child
    // opens them and marks them empty, so their slots see that the guest is gone.
    for (int n = 0; n < rackipc::kFarmChairs; ++n)
        if (chairs[n].held && chairs[n].published)
            publishLocked (n);

    const juce::String helper = helperPath();
    if (helper.isEmpty())
    {
        error = "the helper program is not inside this install";
        removeFarmPage();
        return false;
    }

    const std::string helperText = helper.toStdString();
    char* const argv[] = { const_cast<char*> (helperText.c_str()), farmName, nullptr };

    // The child keeps only standard input (from /dev/null), output and error: audio devices,
    // sockets and files this process has open are none of its business. It starts with no
    // blocked signals and default dispositions whatever this thread has set.
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    ::posix_spawn_file_actions_init (&actions);
    ::posix_spawn_file_actions_addopen (&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addclosefrom_np (&actions, STDERR_FILENO + 1);
    ::posix_spawnattr_init (&attributes);
    sigset_t none, defaults;
    sigemptyset (&none);
    sigemptyset (&defaults);
    for (const int s : { SIGHUP, SIGINT, SIGTERM, SIGPIPE, SIGCHLD, SIGALRM, SIGUSR1, SIGUSR2 })
        sigaddset (&defaults, s);
    ::posix_spawnattr_setsigmask (&attributes, &none);
    ::posix_spawnattr_setsigdefault (&attributes, &defaults);
    ::posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t child = 0;
    const int spawned = ::posix_spawn (&child, helperText.c_str(), &actions, &attributes, argv, environ);
    ::posix_spawn_file_actions_destroy (&actions);
    ::posix_spawnattr_destroy (&attributes);

    if (spawned != 0)
    {
        error = "the system refused to start the helper";
        pid = 0;
        removeFarmPage();
        return false;
    }

    pid = child;
    return true;
}

bool RackFarmHost::childHasEnded()
{
    if (pid <= 0)
        return true;

    int status = 0;
    const pid_t r = ::waitpid (pid, &status, WNOHANG);
    if (r == pid || (r < 0 && errno == ECHILD))   // ECHILD: collected elsewhere (SIGCHLD ignored)
    {
        pid = 0;
        return true;
    }
    return false;
}

void RackFarmHost::stopLocked()
{
    if (page != nullptr)
    {
        rackipc::storeRelease (page->stop, (std::uint32_t) 1);
        rackipc::futexWake (&page->stop);
    }

    if (pid > 0)
    {
        bool ended = false;
        if (waitForExit (pid, kStopPolls * kStopPollMs, ended))
        {
            childHasEnded();
        }
        else
        {
            for (int i = 0; i < kStopPolls && ! childHasEnded(); ++i)
                ::usleep (kStopPollMs * 1000);
        }

        if (pid > 0 && ! childHasEnded())
        {
            ::kill (pid, SIGKILL);
            for (int waited = 0; waited < kKillReapMs && ! childHasEnded(); ++waited)
                ::usleep (1000);
        }
        pid = 0;
    }

    removeFarmPage();
}

void RackFarmHost::removeFarmPage()
{
    void* mapped = page;
    rackipc::removePage (fd, mapped, sizeof (rackipc::Farm), farmName);
    page = nullptr;
}

//==============================================================================
juce::String RackFarmHost::helperPath()
{
    {
        const std::lock_guard<std::mutex> hold (helperOverrideMutex);
        if (helperOverride.isNotEmpty())
            return juce::File (helperOverride).existsAsFile() ? helperOverride : juce::String();
    }

    const auto sibling = juce::File::getSpecialLocation (juce::File::currentExecutableFile)
                             .getSiblingFile ("QuorvenRackHost");
    return sibling.existsAsFile() ? sibling.getFullPathName() : juce::String();
}

void RackFarmHost::setHelperPath (const juce::String& path)
{
    const std::lock_guard<std::mutex> hold (helperOverrideMutex);
    helperOverride = path;
}

pid_t RackFarmHost::childPid() const
{
    const std::lock_guard<std::mutex> hold (mutex);
    return pid;
}

int RackFarmHost::claimedCount() const
{
    const std::lock_guard<std::mutex> hold (mutex);
    return claimed;
}

juce::String RackFarmHost::farmPageName() const
{
    const std::lock_guard<std::mutex> hold (mutex);
    return juce::String::fromUTF8 (farmName);
}

} // namespace tandel
