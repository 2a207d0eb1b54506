#include "support/XvfbServer.h"

#include "support/Subprocess.h"
#include "support/TempHome.h"


#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Last: Xlib's macros (None, Status, Bool) must not meet any other header.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

namespace qvtest
{

void keepAwayFromForeignDisplays()
{
    const char* display = std::getenv ("DISPLAY");
    if (display == nullptr || *display == '\0')
        ::setenv ("DISPLAY", kNoDisplay, 1);
}

XvfbServer::XvfbServer (const std::string& screen, int readySeconds)
{
    start (screen, {}, readySeconds);
}

XvfbServer::XvfbServer (int width, int height, const std::vector<std::string>& serverArgs, int readySeconds)
{
    start (std::to_string (width) + "x" + std::to_string (height) + "x24", serverArgs, readySeconds);
}

void XvfbServer::start (const std::string& screen, const std::vector<std::string>& serverArgs, int readySeconds)
{
    char logTemplate[] = "/tmp/qv-xvfb-XXXXXX";
    const int logFd = ::mkstemp (logTemplate);
    if (logFd < 0)
    {
        why = "no log file for Xvfb";
        return;
    }
    ::close (logFd);
    logPath = logTemplate;

    // The write end goes to the server under its own number; the read end stays here only.
    int fds[2];
    if (::pipe2 (fds, O_CLOEXEC) != 0)
    {
        why = "no pipe for Xvfb's report";
        return;
    }
    const int writeFd = ::fcntl (fds[1], F_DUPFD, 3);   // a copy without close-on-exec
    ::close (fds[1]);
    if (writeFd < 0)
    {
        ::close (fds[0]);
        why = "no pipe for Xvfb's report";
        return;
    }

    const std::string fd = std::to_string (writeFd);
    std::vector<std::string> args { "Xvfb", "-displayfd", fd, "-screen", "0", screen, "-nolisten", "tcp" };
    args.insert (args.end(), serverArgs.begin(), serverArgs.end());
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back (a.data());
    argv.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init (&actions);
    ::posix_spawn_file_actions_addopen (&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, logPath.c_str(), O_WRONLY | O_APPEND, 0);
    pid_t started = -1;
    const int spawned = ::posix_spawnp (&started, "Xvfb", &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy (&actions);
    ::close (writeFd);
    if (spawned != 0)
    {
        ::close (fds[0]);
        why = "Xvfb could not be started (is it installed?)";
        return;
    }

    // Read the whole report: the number, then its line feed (or the end of the pipe when the
    // server gave up). Closing the pipe before the line feed has been written ends the server.
    std::string report;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (readySeconds);
    bool ended = false;
    while (report.find ('\n') == std::string::npos && ! ended)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            break;
        pollfd p { fds[0], POLLIN, 0 };
        const int ready = ::poll (&p, 1, (int) std::min<long long> (left, 1000));
        if (ready < 0 && errno != EINTR)
            break;
        if (ready <= 0)
            continue;
        char bytes[32];
        const auto got = ::read (fds[0], bytes, sizeof (bytes));
        if (got > 0)
            report.append (bytes, (size_t) got);
        else if (got == 0 || errno != EINTR)
            ended = true;
    }
    ::close (fds[0]);

    const auto digits = report.substr (0, report.find ('\n'));
    const bool number = report.find ('\n') != std::string::npos && ! digits.empty()
                        && digits.find_first_not_of ("0123456789") == std::string::npos;
    pid = started;
    int status = 0;
    if (! number || ::waitpid (pid, &status, WNOHANG) != 0)
    {
        why = report.empty() ? "Xvfb reported no display" : "Xvfb reported \"" + digits + "\" and did not stay";
        stop();
        return;
    }
    name = ":" + digits;
}

XvfbServer::~XvfbServer()
{
    stop();
    if (! logPath.empty())
        ::unlink (logPath.c_str());
}

int XvfbServer::stop()
{
    if (pid <= 0)
        return 0;
    ::kill (pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 500; ++i)
    {
        const pid_t r = ::waitpid (pid, &status, WNOHANG);
        if (r == pid || (r < 0 && errno != EINTR))
        {
            pid = -1;
            name.clear();
            return status;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
    ::kill (pid, SIGKILL);
    while (::waitpid (pid, &status, 0) < 0 && errno == EINTR) {}
    pid = -1;
    name.clear();
    return status;
}

std::string XvfbServer::log() const
{
    auto text = why.empty() ? std::string() : why + "\n";
    return text + (logPath.empty() ? std::string() : readFile (logPath));
}

namespace
{
    // Xlib reports a request's error through one process-wide handler whose default ends the
    // process; a read of a window that has just gone must fail, not end the test.
    std::mutex xErrorLock;
    int lastXError = 0;

    int noteXError (Display*, XErrorEvent* event)
    {
        lastXError = event->error_code;
        return 0;
    }

    /** Where a mask's lowest set bit is, and how many bits it holds, to read one channel. */
    std::uint32_t channel (unsigned long pixel, unsigned long mask)
    {
        if (mask == 0)
            return 0;
        int shift = 0;
        while (((mask >> shift) & 1ul) == 0)
            ++shift;
        const unsigned long bits = mask >> shift;
        const unsigned long value = (pixel & mask) >> shift;
        return (std::uint32_t) ((value * 255ul + bits / 2) / bits);
    }
}

WindowPixels XvfbServer::windowPixels (unsigned long window) const
{
    WindowPixels pixels;
    if (name.empty())
    {
        pixels.error = "no server running";
        return pixels;
    }
    std::lock_guard<std::mutex> hold (xErrorLock);
    Display* display = ::XOpenDisplay (name.c_str());
    if (display == nullptr)
    {
        pixels.error = "cannot connect to " + name;
        return pixels;
    }
    auto* const previous = ::XSetErrorHandler (noteXError);
    lastXError = 0;
    const Window target = window != 0 ? (Window) window : DefaultRootWindow (display);
    XWindowAttributes attributes {};
    if (::XGetWindowAttributes (display, target, &attributes) == 0 || lastXError != 0)
        pixels.error = "no such window";
    else if (attributes.map_state != IsViewable)
        pixels.error = "the window is not shown";
    else
    {
        // XGetImage refuses a rectangle that is not on the screen: read the window's part on it.
        int rootX = 0, rootY = 0;
        Window child = 0;
        ::XTranslateCoordinates (display, target, attributes.root, 0, 0, &rootX, &rootY, &child);
        const int screenWidth = WidthOfScreen (attributes.screen), screenHeight = HeightOfScreen (attributes.screen);
        pixels.windowWidth = attributes.width;
        pixels.windowHeight = attributes.height;
        pixels.left = std::max (0, -rootX);
        pixels.top = std::max (0, -rootY);
        const int right = std::min (attributes.width, screenWidth - rootX), bottom = std::min (attributes.height, screenHeight - rootY);
        XImage* image = nullptr;
        if (right > pixels.left && bottom > pixels.top)
            image = ::XGetImage (display, target, pixels.left, pixels.top, (unsigned) (right - pixels.left),
                                 (unsigned) (bottom - pixels.top), AllPlanes, ZPixmap);
        ::XSync (display, False);
        if (right <= pixels.left || bottom <= pixels.top)
            pixels.error = "the window is off the screen";
        else if (image == nullptr || lastXError != 0)
            pixels.error = "XGetImage refused the window (error " + std::to_string (lastXError) + ")";
        else
        {
            pixels.width = image->width;
            pixels.height = image->height;
            pixels.rgb.resize ((size_t) image->width * (size_t) image->height);
            const auto* visual = attributes.visual;
            for (int y = 0; y < image->height; ++y)
                for (int x = 0; x < image->width; ++x)
                {
                    const unsigned long p = XGetPixel (image, x, y);
                    pixels.rgb[(size_t) y * (size_t) image->width + (size_t) x]
                        = channel (p, visual->red_mask) << 16 | channel (p, visual->green_mask) << 8 | channel (p, visual->blue_mask);
                }
        }
        if (image != nullptr)
            XDestroyImage (image);
    }
    ::XSync (display, False);
    ::XSetErrorHandler (previous);
    ::XCloseDisplay (display);
    return pixels;
}

std::string screenshotPath (const std::string& suite, const std::string& name)
{
    const std::string folder = std::string (QVTEST_SCREENSHOT_DIR) + "/" + suite;
    // Made step by step: the build folder exists, screenshots/ and the suite's folder may not.
    ::mkdir (QVTEST_SCREENSHOT_DIR, 0755);
    ::mkdir (folder.c_str(), 0755);
    return folder + "/" + name + ".png";
}

std::string XvfbServer::screenshot (const std::string& suite, const std::string& name, unsigned long window,
                                    std::string* error) const
{
    const auto fail = [error] (const std::string& why)
    {
        if (error != nullptr)
            *error = why;
        return std::string();
    };
    if (this->name.empty())
        return fail ("no server running");
    const auto import = programPath ("import");
    if (import.empty())
        return fail ("ImageMagick's import is missing (scripts/setup.sh installs it)");
    const auto path = screenshotPath (suite, name);
    ::unlink (path.c_str());
    const auto run = runProgram ({ import, "-display", this->name, "-window", window == 0 ? std::string ("root") : std::to_string (window), path },
                                 60000);
    struct stat info {};
    if (run.exitCode != 0 || ::stat (path.c_str(), &info) != 0 || info.st_size == 0)
        return fail ("import failed (exit " + std::to_string (run.exitCode) + (run.timedOut ? ", timed out" : "") + "): " + run.err);
    return path;
}

} // namespace qvtest
