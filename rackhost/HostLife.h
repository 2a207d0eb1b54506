#pragma once

#include <cstdint>
#include <string>

/** How long the rack host lives: the parent it serves, the signals that end it, and the pages
    it removes when its parent dies without doing so.

    The parent is watched three ways: the serving loops compare getppid() with the parent seen
    at start on every pass, the kernel sends SIGHUP when the parent goes (PR_SET_PDEATHSIG),
    and a watcher thread of its own polls getppid() every kWatchMs, which no guest can undo (a
    guest may ignore SIGHUP and SIGALRM, or hang the loops). On parent death the remembered
    pages are unlinked at once (the parent can no longer do it); the program leaves by itself
    or, after kLeaveMs, the watcher removes its private temporary folder and ends it with
    _exit. SIGTERM and SIGINT ask the loops to leave, with a watchdog alarm. SIGPIPE is
    ignored.

    Guests that fork: every process forked inside this program (a guest's copy or helper) is
    marked as a copy (`isForkedCopy`) and dies with the thread that forked it
    (PR_SET_PDEATHSIG SIGKILL); the serving code that finds itself running in a copy leaves it
    at once with _exit, after naming it in the page it was about to write.

    Own descriptors: before the framework starts, descriptors below kDescriptorFloor are taken
    by placeholders, so the framework's own (its message queue) lie above the floor and pages
    and guests' files opened later never take their numbers; `descriptorsIntact` tells
    whether a guest has closed them (closing every descriptor is a thing guests do). */
namespace rackhost::life
{

/** Index of the farm page (or the single page) among the remembered pages; chairs use 0..127. */
constexpr int kMainPageSlot = 128;

/** Records the parent, installs the signal handlers and asks for SIGHUP on parent death.
    False when the parent is already gone: when the parent is not the main program named in
    the environment (rackipc::kParentVariable), that program's pages and this program's
    private temporary folder are removed too. Call
    once, first thing, from the main thread. */
bool begin();

/** True once a signal asked the program to leave or the parent has gone. */
bool leaving();

/** True when the parent process has gone (this process was handed to another parent). */
bool parentGone();

/** Remembers page `name` under `slot` so it can be removed if the parent dies. */
void rememberPage (int slot, const std::string& name);

/** Forgets the page under `slot` (it was closed normally). */
void forgetPage (int slot);

/** Unlinks every remembered page now (only when the parent is gone). */
void removeRememberedPages();

/** Removes this program's private temporary folder (its TMPDIR, when the main program made it
    for this program) after the parent has gone. */
void removeOwnTempFolder();

/** True in a process forked inside this program (not the rack host itself). Any thread. */
bool isForkedCopy();

/** In a forked copy: leaves at once (_exit), never returning. Does nothing in the rack host. */
void leaveIfForkedCopy();

/** Names the word this thread marks if it dies of a fatal signal (SIGSEGV, SIGBUS, SIGILL,
    SIGFPE, SIGABRT, SIGSYS, SIGTRAP) while inside a guest: the chair page's crash mark, set to
    1 before the program ends with that signal, so the main program blames the guest that
    crashed and not every guest that merely had a block in it. Null when the thread leaves the
    guest. Returns the word named before. Any thread; no system call. */
std::int32_t* markCrashesIn (std::int32_t* word) noexcept;

/** The lowest descriptor number the framework's own descriptors get, under a limit on open
    files of 1024 or more (raiseDescriptorFloor raises the program's own limit toward 1024
    where it may; under a lower one the floor is a quarter of it). */
constexpr int kDescriptorFloor = 256;

/** Takes the descriptors below the floor with placeholders; call before the framework
    starts. */
void raiseDescriptorFloor();

/** Records the descriptors the framework opened since raiseDescriptorFloor (with one of its
    own above the floor, so even a framework that opened none is watched), then frees the
    placeholders. */
void guardDescriptors();

/** True while every guarded descriptor is still open on what it was opened on. A few system
    calls; serving threads call it after a guest has run. */
bool descriptorsIntact();

/** How often the watcher looks at the parent, milliseconds. */
constexpr int kWatchMs = 20;

/** After the parent has gone, how long the program may take to leave by itself. */
constexpr int kLeaveMs = 1000;

} // namespace rackhost::life
