#pragma once

#include <string>

/** How long the rack host lives: the parent it serves, the signals that end it, and the pages
    it removes when its parent dies without doing so.

    The parent is watched two ways: the serving loops compare getppid() with the parent seen at
    start on every pass, and the kernel sends SIGHUP when the parent goes (PR_SET_PDEATHSIG),
    which also reaches a host whose loop is stuck inside a guest. On parent death the
    remembered pages are unlinked at once (the parent can no longer do it) and a watchdog alarm
    ends the program if it has not left by itself within a few seconds. SIGTERM and SIGINT ask
    the loops to leave, with the same watchdog. SIGPIPE is ignored. */
namespace rackhost::life
{

/** Index of the farm page (or the single page) among the remembered pages; chairs use 0..127. */
constexpr int kMainPageSlot = 128;

/** Records the parent, installs the signal handlers and asks for SIGHUP on parent death.
    False when the parent is already gone. Call once, first thing, from the main thread. */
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

} // namespace rackhost::life
