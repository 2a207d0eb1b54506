#include "rack/RackFarmHost.h"

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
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
}

RackFarmHost& RackFarmHost::get()
{
    static RackFarmHost instance;
    return instance;
}

RackFarmHost::~RackFarmHost()
{
    {
        const std::lock_guard<std::mutex> hold (mutex);
        stopLocked();
        reapLeaving (true);
        for (auto& c : chairs)
            c = ChairRecord {};
        claimed = 0;
        supervisorQuit = true;
        wake.notify_all();
    }
    if (supervisor.joinable())
        supervisor.join();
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

juce::String RackFarmHost::claim (int chair, const juce::String& pageName, ChairWatch* watch)
{
    const std::lock_guard<std::mutex> hold (mutex);
    if (chair < 0 || chair >= rackipc::kFarmChairs || ! chairs[chair].held || page == nullptr)
        return {};

    auto& record = chairs[chair];
    rackipc::putText (record.pageName, pageName.toStdString());
    record.published = true;
    record.watch = watch;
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
    if (page != nullptr && pid > 0)
    {
        if (! childHasEnded())
            return true;
        // Died since the supervisor last looked: replaced here and now.
        replaceLocked();
        return page != nullptr && pid > 0;
    }

    if (pid > 0)
        stopLocked();
    removeFarmPage();
    return startFarm();
}

bool RackFarmHost::startFarm()
{
    error.clear();
    rackipc::sweepStalePages();
    lastStartTry = Clock::now();

    // The plain name first; a name another user holds (a page or a FIFO planted there) is
    // skipped, so nobody can keep this process from hosting by guessing its page name.
    int newFd = -1;
    void* mapped = nullptr;
    std::string name;
    auto made = rackipc::CreateResult::heldByOtherUser;
    for (int attempt = 0; attempt < 8 && made == rackipc::CreateResult::heldByOtherUser; ++attempt)
    {
        name = rackipc::farmPageName ((unsigned long) ::getpid(), attempt);
        made = rackipc::createPage (name, sizeof (rackipc::Farm), newFd, mapped);
    }
    switch (made)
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

    // Chairs that were claimed in a farm that died are published again; the new child
    // loads their guests again unless they were marked failed (replaceLocked).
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
    lastBeat = 0;
    lastBeatAt = Clock::now();
    startedAt = lastBeatAt;
    startedByReplacement = false;   // replaceLocked sets it after this returns
    startSupervisor();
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

void RackFarmHost::killAndReap()
{
    if (pid > 0 && ! childHasEnded())
    {
        ::kill (pid, SIGKILL);
        for (int waited = 0; waited < kKillReapMs && ! childHasEnded(); ++waited)
            ::usleep (1000);
    }
    pid = 0;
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
        // Up to 50 waits of 4 ms for the child to end, or to say it has closed every chair
        // (then it is collected by the supervisor once its own teardown is over); else killed.
        bool closed = false;
        for (int i = 0; i < kStopPolls && ! closed && ! childHasEnded(); ++i)
        {
            if (page != nullptr)
            {
                rackipc::futexWait (&page->stopped, 0, kStopPollMs * 1000);
                closed = rackipc::loadAcquire (page->stopped) != 0;
            }
            else
            {
                ::usleep (kStopPollMs * 1000);
            }
        }
        if (closed && ! childHasEnded())
        {
            leaving.push_back ({ pid, Clock::now() });
            pid = 0;
            wake.notify_all();
        }
        killAndReap();
    }

    removeFarmPage();
}

void RackFarmHost::reapLeaving (bool wait)
{
    for (auto it = leaving.begin(); it != leaving.end();)
    {
        int status = 0;
        pid_t r = ::waitpid (it->pid, &status, WNOHANG);
        const bool overdue = Clock::now() - it->since > std::chrono::milliseconds (kLeavingMs);
        if (r == 0 && (wait || overdue))
        {
            // It has had its time (or this process is ending): ended now, by force if need be.
            if (wait && ! overdue)
                for (int waited = 0; waited < kLeavingMs && r == 0; ++waited)
                {
                    ::usleep (1000);
                    r = ::waitpid (it->pid, &status, WNOHANG);
                }
            if (r == 0)
            {
                ::kill (it->pid, SIGKILL);
                r = ::waitpid (it->pid, &status, 0);
            }
        }
        if (r != 0)   // collected (or not ours to collect any more)
            it = leaving.erase (it);
        else
            ++it;
    }
}

//==============================================================================
namespace
{
    const char* blameFor (std::uint32_t busy, bool linkDead, bool died)
    {
        if ((busy & rackipc::busyRendering) != 0)
            return died ? "the plugin crashed while processing audio and was switched off"
                        : "the plugin stopped answering while processing audio and was switched off";
        if ((busy & rackipc::busyCommand) != 0)
            return died ? "the plugin crashed while it was loaded or set and was switched off"
                        : "the plugin stopped answering while it was loaded or set and was switched off";
        if (linkDead)
            return "the plugin stopped answering in time and was switched off when its helper was restarted";
        return "the helper crashed while this plugin had audio in it; the plugin was switched off";
    }
}

void RackFarmHost::replaceLocked()
{
    // Whether the child ended by itself (else it fell silent and is killed below), and
    // whether it died of a crash rather than being killed from outside.
    const pid_t old = pid;
    int status = 0;
    bool died = pid <= 0;
    if (pid > 0)
    {
        const pid_t r = ::waitpid (pid, &status, WNOHANG);
        died = r == pid || (r < 0 && errno == ECHILD);
        if (died)
            pid = 0;
    }
    killAndReap();
    juce::ignoreUnused (old);
    const bool crashed = died && WIFSIGNALED (status)
                      && WTERMSIG (status) != SIGKILL && WTERMSIG (status) != SIGTERM;

    // The chairs the dead child held. Blame goes to a guest that held one of its threads (or
    // whose link had given up); only when none did, a crash is blamed on the guests that had
    // a block in flight, so that no crash can come back on every restart.
    // A dead link counts against its guest only when it died alone: when every loaded chair's
    // link gave up together, the whole rack host was held (stopped, or starved of the
    // processor) and no guest is to blame for that.
    int loaded = 0, deadLinks = 0;
    for (const auto& record : chairs)
        if (record.held && record.published && record.watch != nullptr && record.watch->page != nullptr
            && rackipc::loadAcquire (record.watch->page->state) == rackipc::stateLoaded)
        {
            ++loaded;
            deadLinks += record.watch->dead.load() ? 1 : 0;
        }
    const bool deadLinksBlamed = deadLinks < loaded;

    bool anyBlamed = false;
    bool blamed[rackipc::kFarmChairs] {};
    for (int n = 0; n < rackipc::kFarmChairs; ++n)
    {
        const auto& record = chairs[n];
        if (! record.held || ! record.published || record.watch == nullptr || record.watch->page == nullptr)
            continue;
        const auto& p = *record.watch->page;
        blamed[n] = rackipc::loadAcquire (p.busy) != 0 || (deadLinksBlamed && record.watch->dead.load());
        anyBlamed = anyBlamed || blamed[n];
    }
    if (! anyBlamed && crashed)
        for (int n = 0; n < rackipc::kFarmChairs; ++n)
            if (chairs[n].held && chairs[n].published && chairs[n].watch != nullptr && chairs[n].watch->page != nullptr)
            {
                const auto& p = *chairs[n].watch->page;
                blamed[n] = rackipc::loadAcquire (p.state) == rackipc::stateLoaded
                         && rackipc::loadAcquire (p.renderDone) != rackipc::loadAcquire (p.renderRequest);
                anyBlamed = anyBlamed || blamed[n];
            }

    // A child that dies again soon after a replacement, with nobody to blame (a guest that
    // crashes on a thread of its own), would otherwise be replaced over and over: then every
    // guest it was running goes, rather than the whole farm looping.
    const auto now = Clock::now();
    const bool endedByItself = died && ! (WIFSIGNALED (status) && (WTERMSIG (status) == SIGKILL || WTERMSIG (status) == SIGTERM));
    const bool diedSoonAgain = endedByItself && startedByReplacement
                            && now - startedAt < std::chrono::milliseconds (kSoonAgainMs);
    bool everyGuest = false;
    if (! anyBlamed && diedSoonAgain)
    {
        everyGuest = true;
        for (int n = 0; n < rackipc::kFarmChairs; ++n)
            if (chairs[n].held && chairs[n].published && chairs[n].watch != nullptr && chairs[n].watch->page != nullptr)
            {
                const auto state = rackipc::loadAcquire (chairs[n].watch->page->state);
                blamed[n] = state == rackipc::stateLoading || state == rackipc::stateLoaded;
            }
    }

    for (int n = 0; n < rackipc::kFarmChairs; ++n)
    {
        auto& record = chairs[n];
        if (! record.held || ! record.published || record.watch == nullptr || record.watch->page == nullptr)
            continue;
        auto& watch = *record.watch;
        auto& p = *watch.page;
        const auto state = rackipc::loadAcquire (p.state);
        const bool hadGuest = state == rackipc::stateLoading || state == rackipc::stateLoaded;

        // No rack host writes this page now: the main program sets the state (first, so a
        // block in flight is not copied back) and hands back the block left in it.
        if (blamed[n])
        {
            rackipc::putText (p.error, everyGuest ? "the plugin helper kept stopping after a restart, with no plugin to tell; every plugin in it was switched off"
                                                  : blameFor (rackipc::loadAcquire (p.busy), watch.dead.load(), died));
            rackipc::storeRelease (p.state, (std::int32_t) rackipc::stateFailed);
            // The command in the guest when it went down is not carried out again.
            rackipc::storeRelease (p.commandAck, rackipc::loadAcquire (p.commandSeq));
            watch.recovery.store ((int) Recovery::failed);
        }
        else if (hadGuest)
        {
            rackipc::storeRelease (p.state, (std::int32_t) rackipc::stateLoading);
            watch.recovery.store ((int) (rackipc::loadAcquire (p.keptValid) == 1 ? Recovery::restoredState
                                                                                 : Recovery::resetToDefaults));
        }
        rackipc::storeRelease (p.busy, 0u);
        rackipc::storeRelease (p.renderDone, rackipc::loadAcquire (p.renderRequest));
        rackipc::futexWake (rackipc::lowHalf (p.renderDone));
        watch.replacements.fetch_add (1);
    }

    ++replaced;
    removeFarmPage();
    startFarm();
    startedByReplacement = true;
}

void RackFarmHost::superviseLocked()
{
    reapLeaving (false);
    const auto now = Clock::now();
    if (pid <= 0 || page == nullptr)
    {
        // A replacement that could not start: try again now and then while chairs wait.
        if (claimed > 0 && now - lastStartTry >= std::chrono::seconds (1))
        {
            removeFarmPage();
            startFarm();
        }
        return;
    }

    if (childHasEnded())
    {
        replaceLocked();
        return;
    }

    const std::uint64_t beat = rackipc::loadAcquire (page->heartbeat);
    if (beat != lastBeat)
    {
        lastBeat = beat;
        lastBeatAt = now;
        return;
    }
    const auto silentFor = std::chrono::duration_cast<std::chrono::milliseconds> (now - lastBeatAt).count();
    if (silentFor > (beat == 0 ? kStartSilentMs : kSilentMs))
        replaceLocked();
}

void RackFarmHost::supervise()
{
    std::unique_lock<std::mutex> hold (mutex);
    while (! supervisorQuit)
    {
        const bool watching = pid > 0 || claimed > 0 || ! leaving.empty();
        wake.wait_for (hold, watching ? std::chrono::milliseconds (kSuperviseMs) : std::chrono::milliseconds (1000));
        if (! supervisorQuit)
            superviseLocked();
    }
}

void RackFarmHost::startSupervisor()
{
    if (! supervisor.joinable())
        supervisor = std::thread ([this] { supervise(); });
    wake.notify_all();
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

    // Inside a plug-in this is the plug-in's library (the framework asks the loader which
    // file holds its own code), not the host program.
    return helperPathFor (juce::File::getSpecialLocation (juce::File::currentExecutableFile));
}

juce::String RackFarmHost::helperPathFor (const juce::File& binary)
{
    static constexpr const char* name = "QuorvenRackHost";
   #if defined (__aarch64__)
    static constexpr const char* archFolder = "aarch64-linux";
   #else
    static constexpr const char* archFolder = "x86_64-linux";
   #endif

    const auto folder = binary.getParentDirectory();
    juce::Array<juce::File> places { folder.getChildFile (name),
                                     folder.getParentDirectory().getChildFile ("Resources").getChildFile (name) };
    for (auto up = folder; up != up.getParentDirectory(); up = up.getParentDirectory())
    {
        if (up.hasFileExtension ("vst3"))
            places.add (up.getChildFile ("Contents").getChildFile (archFolder).getChildFile (name));
        else if (up.hasFileExtension ("lv2"))
            places.add (up.getChildFile (name));
        else
            continue;
        places.add (up.getSiblingFile (name));
        break;
    }
    for (const auto& place : places)
        if (place.existsAsFile())
            return place.getFullPathName();
    return {};
}

void RackFarmHost::setHelperPath (const juce::String& path)
{
    const std::lock_guard<std::mutex> hold (helperOverrideMutex);
    helperOverride = path;
}

int RackFarmHost::replacements() const
{
    const std::lock_guard<std::mutex> hold (mutex);
    return replaced;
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
