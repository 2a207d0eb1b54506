#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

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

/** The pixels of one window as the X server holds them (GetImage of that window): what the
    screen shows there, whatever drew it (the framework's software paint, OpenGL, a host's
    frame), unlike a component's own snapshot. Only the part of the window on the screen can be
    read: a window reaching past an edge of the screen is cut there (`left`, `top`, `width`,
    `height` say which part was read). Each pixel 0xRRGGBB. */
struct WindowPixels
{
    int left = 0;                     ///< where the part read starts, in the window's coordinates
    int top = 0;
    int width = 0;                    ///< the part read
    int height = 0;
    int windowWidth = 0;              ///< the whole window
    int windowHeight = 0;
    std::vector<std::uint32_t> rgb;   ///< row by row from (left, top)
    std::string error;                ///< why nothing was read (empty when read)

    bool valid() const noexcept { return width > 0 && height > 0 && error.empty(); }

    /** The pixel at (x, y) of the window (its own coordinates), 0xRRGGBB; 0 outside the part read. */
    std::uint32_t at (int x, int y) const noexcept
    {
        x -= left;
        y -= top;
        return x >= 0 && y >= 0 && x < width && y < height ? rgb[(size_t) y * (size_t) width + (size_t) x] : 0u;
    }
};

/** Where a GUI test keeps a screenshot: <build folder>/screenshots/<suite>/<name>.png (the test
    command lists them all at its end). The folder is made when missing. */
std::string screenshotPath (const std::string& suite, const std::string& name);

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

    /** Starts a server with one screen of `width` x `height` at 24 bits and `serverArgs` added
        to its command line (e.g. {"-extension", "GLX"} for a display without OpenGL). */
    XvfbServer (int width, int height, const std::vector<std::string>& serverArgs, int readySeconds = 60);
    ~XvfbServer();

    XvfbServer (const XvfbServer&) = delete;
    XvfbServer& operator= (const XvfbServer&) = delete;

    /** True when the server reported its display and had not ended by then. */
    bool running() const { return pid > 0; }

    /** The server's process id (-1 when not running), for a test that makes it die. */
    pid_t processId() const noexcept { return pid; }

    /** The display to hand a client, ":n" (empty when not running). */
    const std::string& display() const { return name; }

    /** What the server wrote to its standard error so far (for a failure message). */
    std::string log() const;

    /** Stops the server now; returns its wait status (0 when it was not running). */
    int stop();

    /** The pixels of `window` (an X window id; 0 for the whole screen), read with the server's
        GetImage over a connection of its own. A window that is gone or unmapped gives `error`,
        and so does a server that ends during the read (the process goes on). Any thread. */
    WindowPixels windowPixels (unsigned long window = 0) const;

    /** Photographs `window` (0: the whole screen) with ImageMagick's import into
        screenshotPath (suite, name); returns that path, or "" with `error` set. */
    std::string screenshot (const std::string& suite, const std::string& name, unsigned long window = 0,
                            std::string* error = nullptr) const;

private:
    void start (const std::string& screen, const std::vector<std::string>& serverArgs, int readySeconds);

    pid_t pid = -1;
    std::string name;
    std::string logPath;
    std::string why;
};

} // namespace qvtest
