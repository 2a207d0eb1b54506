#pragma once

#include <sys/types.h>

#include <string>

namespace qvtest
{

/** The display name every test process gets when it was started without one (set by the test
    main): a number no X server here takes, so a process that was handed no screen never reaches
    one. The framework otherwise falls back to ":0.0", where another test's Xvfb may be running,
    and that server's end would take the process down with an X I/O error. Xvfb choosing its own
    number (below) scans upwards from 0 and stops below 59536, so it never takes this one. */
inline constexpr const char* kNoDisplay = ":65000";

/** Sets DISPLAY to kNoDisplay when it is unset or empty. Called by the test main first. */
void keepAwayFromForeignDisplays();

/** An Xvfb of one test's own. The server picks a free display itself (`-displayfd` with no
    number: it takes the first number whose sockets it can bind, so it never races another
    server for a guessed number) and reports it on a pipe once it accepts connections.

    The report comes in two writes, the number and then a line feed, and Xvfb takes a failed
    second write as fatal: a reader that stops after the number and closes the pipe kills the
    server it just started (it lives on for a few milliseconds, long enough to look ready).
    `start` therefore reads up to the line feed or the end of the pipe before it closes it.

    Stopped (SIGTERM, then SIGKILL after 5 s) and reaped on destruction. Not copyable. */
class XvfbServer
{
public:
    /** Starts a server with one screen of `screen` (as Xvfb's -screen takes it); waits at most
        `readySeconds` for its report. Check running() afterwards. */
    explicit XvfbServer (const std::string& screen = "1280x1024x24", int readySeconds = 60);
    ~XvfbServer();

    XvfbServer (const XvfbServer&) = delete;
    XvfbServer& operator= (const XvfbServer&) = delete;

    /** True when the server reported its display and had not ended by then. */
    bool running() const { return pid > 0; }

    /** The display to hand a client, ":n" (empty when not running). */
    const std::string& display() const { return name; }

    /** What the server wrote to its standard error so far (for a failure message). */
    std::string log() const;

    /** Stops the server now; returns its wait status (0 when it was not running). */
    int stop();

private:
    pid_t pid = -1;
    std::string name;
    std::string logPath;
    std::string why;
};

} // namespace qvtest
