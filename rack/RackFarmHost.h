#pragma once

#include "rack/ipc/RackPages.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>
#include <sys/types.h>

namespace tandel
{

/** The process's one farm: owns the farm page and the one QuorvenRackHost child that serves
    every out-of-process chair of this process, and hands out chair numbers.

    Chairs: `reserveChair` gives the caller the lowest free chair (0..127) and `release` takes
    it back, so chair numbers are reused and never collide between slots. A reserved chair
    keeps the farm up; `claim` then publishes the chair page's name in the farm slot so the
    rack host opens it.

    The child: started with posix_spawn (no inherited descriptors beyond standard input,
    output and error; standard input from /dev/null; default signal mask and dispositions) as
    the leader of a process group of its own, with a private temporary folder as its TMPDIR,
    and watched by a supervisor thread of this object that polls it every few milliseconds:
    a child that has ended is reaped at once (waitpid on that one pid: no SIGCHLD handler, so
    the statuses of the process's other children stay theirs; its exit status is kept for the
    blame below), and a child whose farm page stopped beating for kSilentMs is killed and
    reaped. Whatever ends a child, the rest of its process group goes with it (copies and
    helpers a guest forked) and its temporary folder is removed. The farm is started again at
    once, and each claimed chair is looked at first:
    - a chair whose guest held one of the dead child's threads (the page's `busy` word: it
      crashed or hung there; when the child died of a crash on a thread it could name, the
      page's `crashedIn` mark, only that guest: another with a late block in it is innocent),
      or whose link had gone dead while others still ran (when all
      died together the whole child was held, and nobody is blamed), is marked failed with the reason
      in its page's `error`, and its outstanding command and block are dropped: its guest is
      not loaded again. The busy word is not trusted when the child was killed from outside
      (SIGKILL or SIGTERM that this object did not send: the out-of-memory killer, a user) or
      was found stopped (SIGSTOP catches its threads wherever they are);
    - every other chair whose guest was loaded is loaded again by the new child with the
      state the old one kept in the page (its `kept` area) (or at its defaults when there was none), and its
      link is told which (`ChairWatch::recovery`).
    No block left by the dead child is rendered again.

    Replacements with nobody to blame (killed from outside, stopped, a crash on a thread of a
    guest's own) are counted; the count is cleared once a child has beaten for kGoodMs, which
    also marks the guests then loaded as good. The kQuietTries-th in a row fails the guests
    loaded since the last good state, with a reason (every guest when none was good or all are
    suspects), so that no such fault brings the farm down for ever. A child that never beats
    within its start allowance is replaced kStartTries times; then every chair fails with a
    reason and the farm is not started again until every chair has been released.

    Threads: message thread (or any one long-lived thread: the child is told to end when the
    thread that started it ends, so never start the farm from a short-lived worker) and the
    supervisor. Every member runs under `mutex`. Destroyed at process exit, which stops the
    child. */
class RackFarmHost
{
public:
    /** The process's instance (a function-local static). */
    static RackFarmHost& get();

    /** What became of a chair when its rack host was replaced. */
    enum class Recovery : int
    {
        none = 0,          ///< never replaced
        restoredState,     ///< loaded again in the new rack host with its saved state
        resetToDefaults,   ///< loaded again, at its defaults (no saved state to give back)
        failed             ///< its guest brought the old rack host down: not loaded again
    };

    /** The part of a link the farm looks at when it replaces its rack host. Owned by the link;
        registered with `claim` and dropped with `release`. */
    struct ChairWatch
    {
        rackipc::Shared* page = nullptr;        ///< the chair page (mapped while claimed)
        std::atomic<bool> dead { false };        ///< the link gave up on late blocks (audio thread)
        std::atomic<int> recovery { 0 };         ///< a Recovery, the latest replacement's (written by the farm)
        std::atomic<int> replacements { 0 };     ///< how often the rack host was replaced under this chair
    };

    //==============================================================================
    /** Starts the farm when it is not running (or has died) and reserves the lowest free
        chair for the caller. Returns the chair, or -1 with `error` set (the farm's start
        error, or "every chair is taken" when all 128 are in use). */
    int reserveChair (juce::String& error);

    /** Publishes the page of a chair reserved by this caller: writes `pageName` (cut to 127
        characters), increments the slot's generation and marks it claimed. `watch` (may be
        null) is looked at when the rack host is replaced. Returns the name, or an empty String
        when the chair is not reserved or the farm is not running. */
    juce::String claim (int chair, const juce::String& pageName, ChairWatch* watch = nullptr);

    /** Gives a reserved or claimed chair back (the rack host closes it within a pass); when no
        chair is left, stops the child and removes the farm page. Unknown chairs are ignored. */
    void release (int chair);

    //==============================================================================
    /** Where QuorvenRackHost lives: the override when set and present, else
        helperPathFor (the binary running this code: the program, or the plug-in library
        inside its bundle); empty when not found. */
    static juce::String helperPath();

    /** The first of these that exists as a file, else empty, for a running `binary`:
        1. "QuorvenRackHost" beside it (beside the standalone program, in the LV2 bundle beside
           its library, in the VST3 bundle's Contents/x86_64-linux beside its library);
        2. "Resources/QuorvenRackHost" in its folder's parent (a bundle's Contents folder);
        3. inside the bundle it lies in (the nearest folder above it named *.vst3 or *.lv2):
           the VST3 bundle's Contents/<arch>-linux, the LV2 bundle's own folder;
        4. "QuorvenRackHost" beside that bundle. */
    static juce::String helperPathFor (const juce::File& binary);

    /** Uses `path` instead of looking beside the running executable (tests and benchmarks run
        from a build tree where the helper is elsewhere). Empty restores the normal search. */
    static void setHelperPath (const juce::String& path);

    //==============================================================================
    /** The rack host child's process id, 0 when none (for tests and measurements). */
    pid_t childPid() const;

    /** Chairs reserved or claimed now. */
    int claimedCount() const;

    /** The farm page's name while it exists, else empty. */
    juce::String farmPageName() const;

    /** How often the rack host was replaced because it died or fell silent. */
    int replacements() const;

    /** A farm page that has not beaten for this long (its thread stuck in a guest, or the
        child stopped) gets its child replaced. A guest that takes longer to load than the
        rack host's load allowance (it beats on that long; rackipc::loadAllowanceMs) plus this
        counts as hung. */
    static constexpr int kSilentMs = 2000;

    /** Before its first beat (the child reads every installed plug-in bundle at start) the
        farm is given this long (settable for tests). */
    static constexpr int kStartSilentMs = 30000;

    /** Children that never beat within the start allowance this many times in a row: the
        farm gives up. */
    static constexpr int kStartTries = 3;

    /** A guest that has run this long in a beating child is good; once every guest is, the
        count of replacements with nobody to blame is cleared. */
    static constexpr int kGoodMs = 3000;

    /** The replacement with nobody to blame, counted since the last good state, at which the
        guests loaded since then are failed. */
    static constexpr int kQuietTries = 3;

    /** The start allowance instead of kStartSilentMs (tests); 0 restores it. */
    static void setStartAllowanceMs (int ms);

    /** How often the supervisor looks at the child, milliseconds. */
    static constexpr int kSuperviseMs = 5;

    ~RackFarmHost();

private:
    RackFarmHost() = default;
    RackFarmHost (const RackFarmHost&) = delete;
    RackFarmHost& operator= (const RackFarmHost&) = delete;

    using Clock = std::chrono::steady_clock;

    /** Makes sure the farm page exists and a living child serves it. `mutex` held. */
    bool ensureStarted();

    /** Creates the farm page and starts a child for it. `mutex` held. */
    bool startFarm();

    /** Stops the child (stop word, then up to 50 waits of 4 ms for it to end or to say it
        has closed every chair, else SIGKILL), and removes the farm page. A child that closed
        its chairs but is still tearing down is collected later by the supervisor. `mutex`
        held. */
    void stopLocked();

    /** Collects children that were stopped and are finishing their own teardown; with
        `wait`, waits for each (at most kLeavingMs) and kills what is left. `mutex` held. */
    void reapLeaving (bool wait);

    /** Kills the child if it still runs and reaps it, within a bound. `mutex` held. */
    void killAndReap();

    /** Collects the child when it has ended by itself, keeping its exit status in
        `endStatus`; true when it is gone. `mutex` held. */
    bool childHasEnded();

    /** Ends what is left of an ended child's process group, reaps the child and removes its
        temporary folder; false when `child` has not ended (with `wait`, waits for it). */
    static bool collect (pid_t child, const std::string& tempFolder, int* status, bool wait);

    /** Why a child is being replaced. */
    enum class Cause { endedOrSilent, foundStopped, neverStarted };

    /** The child died or fell silent: blame, keep or reset each chair, start a new child. */
    void replaceLocked (Cause cause = Cause::endedOrSilent);

    /** Marks the guests loaded now as good (the child has beaten for kGoodMs). `mutex` held. */
    void noteGoodState();

    /** Every chair fails with `why` and the farm stops for good (until all are released). */
    void giveUpLocked (const juce::String& why);

    /** One look at the child (supervisor thread). `mutex` held. */
    void superviseLocked();

    void supervise();
    void startSupervisor();

    /** Unmaps, closes and unlinks the farm page. `mutex` held. */
    void removeFarmPage();

    /** Writes one chair's slot in the farm page (name, generation + 1, claimed). `mutex` held. */
    void publishLocked (int chair);

    mutable std::mutex mutex;
    rackipc::Farm* page = nullptr;
    int fd = -1;
    pid_t pid = 0;
    int claimed = 0;                      ///< chairs reserved or claimed
    char farmName[128] {};
    juce::String error;                   ///< why starting the farm failed
    int replaced = 0;

    // Heartbeat watch (supervisor thread, under `mutex`).
    std::uint64_t lastBeat = 0;
    Clock::time_point lastBeatAt {};
    Clock::time_point lastStartTry {};
    Clock::time_point startedAt {};         ///< when the present child was started
    Clock::time_point lastGoodNote {};
    std::string tempFolder;                 ///< the present child's TMPDIR
    int endStatus = 0;                      ///< how the last child that ended ended (waitpid status)
    bool endKnown = false;                  ///< ...when it was collected here
    int quiet = 0;                          ///< replacements with nobody to blame since the last good state
    int startFailures = 0;                  ///< children in a row that never beat
    bool gaveUp = false;                    ///< the farm is not started again until every chair is released
    juce::String gaveUpWhy;

    /** Children that closed every chair after the stop word and are still tearing down
        (collected by the supervisor, killed after kLeavingMs). */
    struct Leaving
    {
        pid_t pid;
        Clock::time_point since;
        std::string tempFolder;
    };
    std::vector<Leaving> leaving;
    static constexpr int kLeavingMs = 2000;

    std::thread supervisor;
    std::condition_variable wake;         ///< wakes the supervisor early (with `mutex`)
    bool supervisorQuit = false;

    struct ChairRecord
    {
        bool held = false;                ///< reserved by a link (claimed or about to be)
        bool published = false;           ///< its page name is in the farm slot
        char pageName[128] {};
        ChairWatch* watch = nullptr;
        std::string goodGuest;            ///< the identifier of the guest it ran at the last good state
        std::string seenGuest;            ///< the guest seen loaded in the present child...
        Clock::time_point seenSince {};   ///< ...since then
    };
    ChairRecord chairs[rackipc::kFarmChairs];
};

} // namespace tandel
