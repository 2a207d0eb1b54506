#include "rack/RackFarmHost.h"

#include "rack/ipc/ChildSpawn.h"
#include "rack/ipc/TempFolders.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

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

    constexpr const char* kTempTag = "rackhost";

    std::mutex helperOverrideMutex;
    juce::String helperOverride;
    std::atomic<int> startAllowanceMs { RackFarmHost::kStartSilentMs };

    /** Signals that end a process because something inside it went wrong (as opposed to being
        ended from outside). */
    bool isCrashSignal (int signal)
    {
        switch (signal)
        {
            case SIGSEGV: case SIGBUS: case SIGILL: case SIGFPE: case SIGABRT: case SIGSYS: case SIGTRAP:
                return true;
            default:
                return false;
        }
    }

    /** True when process `pid` is stopped (by SIGSTOP or a debugger), read from /proc. */
    bool isStopped (pid_t pid)
    {
        std::ifstream stat ("/proc/" + std::to_string (pid) + "/stat");
        const std::string text ((std::istreambuf_iterator<char> (stat)), std::istreambuf_iterator<char>());
        const auto close = text.rfind (')');
        return close != std::string::npos && close + 2 < text.size() && (text[close + 2] == 'T' || text[close + 2] == 't');
    }

    /** This process's environment with TMPDIR set to `tempFolder` (unchanged when empty). */
    std::vector<std::string> environmentWith (const std::string& tempFolder)
    {
        std::vector<std::string> entries;
        const std::string parentEntry = std::string (rackipc::kParentVariable) + "=";
        for (char** e = environ; e != nullptr && *e != nullptr; ++e)
            if ((tempFolder.empty() || std::strncmp (*e, "TMPDIR=", 7) != 0) && std::strncmp (*e, parentEntry.c_str(), parentEntry.size()) != 0)
                entries.emplace_back (*e);
        if (! tempFolder.empty())
            entries.push_back ("TMPDIR=" + tempFolder);
        // The child compares its parent with this when it starts (it may be adopted by another
        // process if this one dies first).
        entries.push_back (parentEntry + std::to_string ((unsigned long) ::getpid()));
        return entries;
    }
}

void RackFarmHost::setStartAllowanceMs (int ms)
{
    startAllowanceMs.store (ms > 0 ? ms : kStartSilentMs);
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
        gaveUp = false;   // a farm that gave up may be tried again by the next request
        startFailures = 0;
        quiet = 0;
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
    if (gaveUp)
    {
        error = gaveUpWhy;
        return false;
    }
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
    rackipc::sweepStaleTempFolders (kTempTag);
    lastStartTry = Clock::now();

    // The plain name first; a name another user holds (a page or a FIFO planted there) is
    // skipped, so nobody can keep this process from hosting by guessing its page name.
    int newFd = -1;
    void* mapped = nullptr;
    std::string name;
    auto made = rackipc::CreateResult::heldByOtherUser;
    for (int attempt = 0; attempt < rackipc::kFarmNameAttempts && made == rackipc::CreateResult::heldByOtherUser; ++attempt)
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
    // loads their guests again unless they were marked failed (replaceLocked). A guest must run
    // its time again in the new child before it counts as good there.
    for (int n = 0; n < rackipc::kFarmChairs; ++n)
    {
        chairs[n].seenGuest.clear();
        if (chairs[n].held && chairs[n].published)
            publishLocked (n);
    }

    const juce::String helper = helperPath();
    if (helper.isEmpty())
    {
        error = "the helper program is not inside this install";
        removeFarmPage();
        return false;
    }

    const std::string helperText = helper.toStdString();
    char* const argv[] = { const_cast<char*> (helperText.c_str()), farmName, nullptr };

    // A temporary folder of its own: what the framework (and its guests) leave there when the
    // child dies is removed with it.
    const std::string childTemp = rackipc::makePrivateTempFolder (kTempTag);
    const auto environment = environmentWith (childTemp);
    std::vector<char*> envp;
    for (const auto& e : environment)
        envp.push_back (const_cast<char*> (e.c_str()));
    envp.push_back (nullptr);

    // The child keeps only standard input (from /dev/null), output and error, default signal
    // handling and a process group of its own, so that copies and helpers a guest forks end
    // with it.
    pid_t child = 0;
    const int spawned = [&]
    {
        const rackipc::ChildSpawn spawn (false);
        return ::posix_spawn (&child, helperText.c_str(), &spawn.actions, &spawn.attributes, argv, envp.data());
    }();

    if (spawned != 0)
    {
        error = "the system refused to start the helper";
        pid = 0;
        rackipc::removeTree (childTemp);
        removeFarmPage();
        return false;
    }

    tempFolder = childTemp;
    endKnown = false;
    pid = child;
    lastBeat = 0;
    lastBeatAt = Clock::now();
    startedAt = lastBeatAt;
    startSupervisor();
    return true;
}

bool RackFarmHost::collect (pid_t child, const std::string& folder, int* status, bool wait)
{
    // Seen ended but not yet reaped, so its process id (the group's id) cannot have been
    // given to anyone else: what is left of its group is ended first, then it is reaped.
    siginfo_t info {};
    const int options = WEXITED | WNOWAIT | (wait ? 0 : WNOHANG);
    const int looked = ::waitid (P_PID, (id_t) child, &info, options);
    if (looked != 0)
    {
        if (errno != ECHILD)
            return false;
        // Collected elsewhere (SIGCHLD ignored by the program): nothing of it can be reaped.
        ::kill (-child, SIGKILL);
        if (status != nullptr)
            *status = 0;
        rackipc::removeTree (folder);
        return true;
    }
    if (info.si_pid != child)
        return false;

    ::kill (-child, SIGKILL);
    int ended = 0;
    ::waitpid (child, &ended, 0);
    if (status != nullptr)
        *status = ended;
    rackipc::removeTree (folder);
    return true;
}

bool RackFarmHost::childHasEnded()
{
    if (pid <= 0)
        return true;

    int status = 0;
    if (! collect (pid, tempFolder, &status, false))
        return false;
    endStatus = status;
    endKnown = true;
    pid = 0;
    tempFolder.clear();
    return true;
}

void RackFarmHost::killAndReap()
{
    if (pid > 0 && ! childHasEnded())
    {
        ::kill (-pid, SIGKILL);   // its group: the child and whatever its guests forked
        ::kill (pid, SIGKILL);
        for (int waited = 0; waited < kKillReapMs && ! childHasEnded(); ++waited)
            ::usleep (1000);
        endKnown = false;         // ended here, not by itself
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
            leaving.push_back ({ pid, Clock::now(), tempFolder });
            pid = 0;
            tempFolder.clear();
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
        bool gone = collect (it->pid, it->tempFolder, nullptr, false);
        const bool overdue = Clock::now() - it->since > std::chrono::milliseconds (kLeavingMs);
        if (! gone && (wait || overdue))
        {
            // It has had its time (or this process is ending): ended now, by force if need be.
            if (wait && ! overdue)
                for (int waited = 0; waited < kLeavingMs && ! gone; ++waited)
                {
                    ::usleep (1000);
                    gone = collect (it->pid, it->tempFolder, nullptr, false);
                }
            if (! gone)
            {
                ::kill (-it->pid, SIGKILL);
                ::kill (it->pid, SIGKILL);
                gone = collect (it->pid, it->tempFolder, nullptr, true);
            }
        }
        if (gone)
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

void RackFarmHost::replaceLocked (Cause cause)
{
    // Whether the child ended by itself (else it fell silent and is killed below), and how
    // (`endStatus`, kept by whoever collected it).
    const bool died = childHasEnded();
    const int status = endKnown ? endStatus : 0;
    const bool statusKnown = endKnown;
    killAndReap();
    const bool signalled = died && statusKnown && WIFSIGNALED (status);
    const bool crashed = signalled && isCrashSignal (WTERMSIG (status));
    // SIGKILL or SIGTERM from outside (this object never sends them to a living child it
    // still counts on): the out-of-memory killer or a user, not a guest's fault.
    const bool killedFromOutside = signalled && ! crashed;
    // The rack host named the guest at fault in its page itself before it left (a guest could
    // call exit with the same code: a named chair must be there too).
    bool namedInAPage = false;
    for (const auto& record : chairs)
        if (record.held && record.published && record.watch != nullptr && record.watch->page != nullptr
            && rackipc::loadAcquire (record.watch->page->state) == rackipc::stateFailed
            && rackipc::getText (record.watch->page->error).rfind (rackipc::kClosedOurFilesText, 0) == 0)
            namedInAPage = true;
    const bool hostBlamed = died && statusKnown && WIFEXITED (status) && WEXITSTATUS (status) == rackipc::kExitGuestBlamed
                         && namedInAPage;
    // Threads caught by a stop, by a kill from outside or by the rack host's own leaving were
    // wherever they happened to be.
    const bool hostLeft = died && statusKnown && WIFEXITED (status)
                       && (WEXITSTATUS (status) == rackipc::kExitGuestBlamed || WEXITSTATUS (status) == rackipc::kExitDamaged);
    const bool busyMeansBlame = ! killedFromOutside && ! hostLeft && cause == Cause::endedOrSilent;

    auto watched = [this] (int n) -> bool
    {
        const auto& record = chairs[n];
        return record.held && record.published && record.watch != nullptr && record.watch->page != nullptr;
    };

    // The chairs the dead child held. Blame goes to a guest that held one of its threads (or
    // whose link had given up). A crash with nobody in the guests' code (on a thread of a
    // guest's own) is not pinned on the guests that merely had a block in flight: it counts
    // towards the replacements with nobody to blame below.
    // A dead link counts against its guest only when it died alone: when every loaded chair's
    // link gave up together, the whole rack host was held (stopped, or starved of the
    // processor) and no guest is to blame for that.
    int loaded = 0, deadLinks = 0;
    for (int n = 0; n < rackipc::kFarmChairs; ++n)
        if (watched (n) && rackipc::loadAcquire (chairs[n].watch->page->state) == rackipc::stateLoaded)
        {
            ++loaded;
            deadLinks += chairs[n].watch->dead.load() ? 1 : 0;
        }
    const bool deadLinksBlamed = deadLinks < loaded;

    // A crash the rack host could pin on a guest (the thread that took the signal was inside
    // it) is that guest's alone: other guests with a block in them at that moment (a late
    // block, on a loaded machine) are innocent. The marks are cleared for the next rack host.
    bool crashMarked[rackipc::kFarmChairs] {};
    bool anyCrashMarked = false;
    for (int n = 0; n < rackipc::kFarmChairs; ++n)
        if (watched (n))
        {
            auto& p = *chairs[n].watch->page;
            crashMarked[n] = crashed && rackipc::loadAcquire (p.crashedIn) != 0;
            anyCrashMarked = anyCrashMarked || crashMarked[n];
            rackipc::storeRelease (p.crashedIn, 0);
        }

    bool anyBlamed = false;
    bool blamed[rackipc::kFarmChairs] {};
    const char* reasons[rackipc::kFarmChairs] {};
    if (cause != Cause::neverStarted)
    {
        for (int n = 0; n < rackipc::kFarmChairs; ++n)
        {
            if (! watched (n))
                continue;
            const auto& p = *chairs[n].watch->page;
            const bool inItsGuest = anyCrashMarked ? crashMarked[n] : busyMeansBlame && rackipc::loadAcquire (p.busy) != 0;
            blamed[n] = inItsGuest || (deadLinksBlamed && chairs[n].watch->dead.load());
            anyBlamed = anyBlamed || blamed[n];
        }
    }

    // Nobody to blame (killed from outside, stopped, a crash on a thread of a guest's own):
    // replaced with every guest loaded again, a few times. The kQuietTries-th such replacement
    // since the last good state fails the guests loaded since then; when none of them was
    // good, or all are suspects, every guest goes, so that the farm settles in any case.
    if (! anyBlamed && ! hostBlamed && cause != Cause::neverStarted && ++quiet >= kQuietTries)
    {
        quiet = 0;
        int withGuest = 0, suspects = 0;
        bool suspect[rackipc::kFarmChairs] {};
        for (int n = 0; n < rackipc::kFarmChairs; ++n)
        {
            if (! watched (n))
                continue;
            const auto& p = *chairs[n].watch->page;
            const auto state = rackipc::loadAcquire (p.state);
            if (state != rackipc::stateLoading && state != rackipc::stateLoaded)
                continue;
            ++withGuest;
            suspect[n] = chairs[n].goodGuest.empty() || chairs[n].goodGuest != rackipc::getText (p.identifier);
            suspects += suspect[n] ? 1 : 0;
        }
        const bool everyGuest = suspects == 0 || suspects == withGuest;
        for (int n = 0; n < rackipc::kFarmChairs; ++n)
        {
            if (! watched (n))
                continue;
            const auto state = rackipc::loadAcquire (chairs[n].watch->page->state);
            if (state != rackipc::stateLoading && state != rackipc::stateLoaded)
                continue;
            if (everyGuest || suspect[n])
            {
                blamed[n] = true;
                reasons[n] = everyGuest ? "the plugin helper kept stopping after a restart, with no plugin to tell; every plugin in it was switched off"
                                        : "the plugin helper kept stopping after this plugin was loaded, with no plugin to tell; it was switched off";
            }
        }
    }

    for (int n = 0; n < rackipc::kFarmChairs; ++n)
    {
        if (! watched (n))
            continue;
        auto& watch = *chairs[n].watch;
        auto& p = *watch.page;
        const auto state = rackipc::loadAcquire (p.state);
        const bool hadGuest = state == rackipc::stateLoading || state == rackipc::stateLoaded;

        // No rack host writes this page now: the main program sets the state (first, so a
        // block in flight is not copied back) and hands back the block left in it.
        if (blamed[n])
        {
            rackipc::putText (p.error, reasons[n] != nullptr ? reasons[n] : blameFor (rackipc::loadAcquire (p.busy), watch.dead.load(), died));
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
        else if (state == rackipc::stateFailed && watch.recovery.load() == (int) Recovery::none)
        {
            // Failed by the rack host itself (it named this guest before it left).
            watch.recovery.store ((int) Recovery::failed);
        }
        rackipc::storeRelease (p.busy, 0u);
        rackipc::storeRelease (p.renderDone, rackipc::loadAcquire (p.renderRequest));
        rackipc::futexWake (rackipc::lowHalf (p.renderDone));
        watch.replacements.fetch_add (1);
    }

    ++replaced;
    removeFarmPage();
    startFarm();
}

void RackFarmHost::noteGoodState()
{
    // A guest is good once it has run for kGoodMs in this child, and the count of
    // replacements with nobody to blame starts again once every guest loaded here is.
    const auto now = Clock::now();
    bool allGood = now - startedAt >= std::chrono::milliseconds (kGoodMs);
    for (auto& record : chairs)
    {
        if (! record.held || ! record.published || record.watch == nullptr || record.watch->page == nullptr)
            continue;
        const auto state = rackipc::loadAcquire (record.watch->page->state);
        if (state == rackipc::stateLoading)
            allGood = false;   // still coming up
        if (state != rackipc::stateLoaded)
            continue;
        const auto guest = rackipc::getText (record.watch->page->identifier);
        if (guest != record.seenGuest)
        {
            record.seenGuest = guest;
            record.seenSince = now;
        }
        if (now - record.seenSince >= std::chrono::milliseconds (kGoodMs))
            record.goodGuest = guest;
        else
            allGood = false;
    }
    if (allGood)
        quiet = 0;
}

void RackFarmHost::giveUpLocked (const juce::String& why)
{
    for (auto& record : chairs)
    {
        if (! record.held || ! record.published || record.watch == nullptr || record.watch->page == nullptr)
            continue;
        auto& p = *record.watch->page;
        rackipc::putText (p.error, why.toStdString());
        rackipc::storeRelease (p.state, (std::int32_t) rackipc::stateFailed);
        rackipc::storeRelease (p.commandAck, rackipc::loadAcquire (p.commandSeq));
        rackipc::storeRelease (p.renderDone, rackipc::loadAcquire (p.renderRequest));
        rackipc::futexWake (rackipc::lowHalf (p.renderDone));
        record.watch->recovery.store ((int) Recovery::failed);
    }
    killAndReap();
    removeFarmPage();
    gaveUp = true;
    gaveUpWhy = why;
}

void RackFarmHost::superviseLocked()
{
    reapLeaving (false);
    const auto now = Clock::now();
    if (gaveUp)
        return;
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
        if (lastBeat == 0)
            startFailures = 0;
        lastBeat = beat;
        lastBeatAt = now;
        if (now - lastGoodNote >= std::chrono::milliseconds (100))
        {
            lastGoodNote = now;
            noteGoodState();
        }
        return;
    }
    const auto silentFor = std::chrono::duration_cast<std::chrono::milliseconds> (now - lastBeatAt).count();
    if (beat == 0)
    {
        const int allowance = startAllowanceMs.load();
        if (silentFor <= allowance)
            return;
        if (++startFailures >= kStartTries)
        {
            giveUpLocked ("the plugin helper could not start within " + juce::String (allowance / 1000.0, 1)
                          + " s, " + juce::String (kStartTries) + " times (a plugin folder it reads may not be answering); every plugin in it was switched off");
            return;
        }
        replaceLocked (Cause::neverStarted);
        return;
    }
    if (silentFor > kSilentMs)
        replaceLocked (isStopped (pid) ? Cause::foundStopped : Cause::endedOrSilent);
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
