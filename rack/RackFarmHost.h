#pragma once

#include "rack/ipc/RackPages.h"

#include <juce_core/juce_core.h>

#include <mutex>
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
    output and error; standard input from /dev/null; default signal mask and dispositions),
    reaped with waitpid when it is stopped, and restarted on the next reservation when it has
    died meanwhile (its claimed chairs are published again in the new farm page, where the new
    child finds them empty). It ends itself when this process goes away.

    Threads: message thread (or any one long-lived thread: the child is told to end when the
    thread that started it ends, so never start the farm from a short-lived worker). Every
    member runs under `mutex`. Destroyed at process exit, which stops the child. */
class RackFarmHost
{
public:
    /** The process's instance (a function-local static). */
    static RackFarmHost& get();

    //==============================================================================
    /** Starts the farm when it is not running (or has died) and reserves the lowest free
        chair for the caller. Returns the chair, or -1 with `error` set (the farm's start
        error, or "every chair is taken" when all 128 are in use). */
    int reserveChair (juce::String& error);

    /** Publishes the page of a chair reserved by this caller: writes `pageName` (cut to 127
        characters), increments the slot's generation and marks it claimed. Returns the name,
        or an empty String when the chair is not reserved or the farm is not running. */
    juce::String claim (int chair, const juce::String& pageName);

    /** Gives a reserved or claimed chair back (the rack host closes it within a pass); when no
        chair is left, stops the child and removes the farm page. Unknown chairs are ignored. */
    void release (int chair);

    //==============================================================================
    /** Where QuorvenRackHost lives: the override when set and present, else the sibling
        "QuorvenRackHost" of the running executable; empty when not found. */
    static juce::String helperPath();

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

    ~RackFarmHost();

private:
    RackFarmHost() = default;
    RackFarmHost (const RackFarmHost&) = delete;
    RackFarmHost& operator= (const RackFarmHost&) = delete;

    /** Makes sure the farm page exists and a living child serves it. `mutex` held. */
    bool ensureStarted();

    /** Stops the child (stop word, up to 50 polls 4 ms apart, then SIGKILL), reaps it and
        removes the farm page. `mutex` held. */
    void stopLocked();

    /** Collects the child when it has ended by itself; true when it is gone. `mutex` held. */
    bool childHasEnded();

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

    struct ChairRecord
    {
        bool held = false;                ///< reserved by a link (claimed or about to be)
        bool published = false;           ///< its page name is in the farm slot
        char pageName[128] {};
    };
    ChairRecord chairs[rackipc::kFarmChairs];
};

} // namespace tandel
