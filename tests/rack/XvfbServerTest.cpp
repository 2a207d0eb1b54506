// The tests' own X servers (support/XvfbServer): every server reported ready still takes a
// client afterwards, several run side by side on numbers they chose, a test process that was
// handed no display never reaches for one, and the screen size and server arguments a test
// asks for take hold.

#include "support/Subprocess.h"
#include "support/TempHome.h"
#include "support/XvfbServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace
{

/** Xlib's open and close, loaded as the framework loads them (the suite does not link Xlib). */
struct Xlib
{
    Xlib() : handle (::dlopen ("libX11.so.6", RTLD_NOW | RTLD_LOCAL))
    {
        if (handle != nullptr)
        {
            open = reinterpret_cast<void* (*) (const char*)> (::dlsym (handle, "XOpenDisplay"));
            close = reinterpret_cast<int (*) (void*)> (::dlsym (handle, "XCloseDisplay"));
        }
    }
    ~Xlib()
    {
        if (handle != nullptr)
            ::dlclose (handle);
    }
    bool usable() const { return open != nullptr && close != nullptr; }

    /** True when a client can connect to `display` now. */
    bool connects (const std::string& display) const
    {
        void* d = open (display.c_str());
        if (d == nullptr)
            return false;
        close (d);
        return true;
    }

    void* handle;
    void* (*open) (const char*) = nullptr;
    int (*close) (void*) = nullptr;
};

} // namespace

TEST (XvfbServer, EveryServerReportedReadyStillTakesAClientLater)
{
    // Xvfb writes its number, then a line feed, and ends itself when the second write fails: a
    // reader that closed the pipe after the number left about one server in eight dead on a
    // quiet machine and one in three beside other servers, each looking ready.
    Xlib xlib;
    ASSERT_TRUE (xlib.usable()) << "libX11 could not be loaded";
    std::vector<std::unique_ptr<qvtest::XvfbServer>> servers;
    std::set<std::string> names;
    for (int i = 0; i < 12; ++i)
    {
        servers.push_back (std::make_unique<qvtest::XvfbServer> ("320x240x24"));
        const auto& server = *servers.back();
        ASSERT_TRUE (server.running()) << server.log();
        std::this_thread::sleep_for (std::chrono::milliseconds (30));   // the fatal write comes at once
        EXPECT_TRUE (xlib.connects (server.display())) << server.display() << " went away after its report:\n" << server.log();
        EXPECT_NE (server.display(), qvtest::kNoDisplay);
        names.insert (server.display());
    }
    EXPECT_EQ (names.size(), servers.size()) << "two servers on one display";

    // Stopped, a server's display takes no client any more. Another test's server may take the
    // number as soon as it is free: a client that still connects must have reached that one (a
    // server makes its display's socket anew).
    const auto last = servers.back()->display();
    const auto socketOf = [&last]
    {
        struct stat info {};
        return ::stat (("/tmp/.X11-unix/X" + last.substr (1)).c_str(), &info) == 0 ? (long long) info.st_ino : -1LL;
    };
    const auto socket = socketOf();
    ASSERT_NE (socket, -1LL) << "no socket for " << last;
    servers.back()->stop();
    if (xlib.connects (last))
        EXPECT_NE (socketOf(), socket) << last << " still takes clients from the stopped server";
}

QVTEST_CHILD (displayAsGiven)
{
    const char* display = std::getenv ("DISPLAY");
    return display != nullptr && std::string (display) == qvtest::kNoDisplay ? 0 : 1;
}

TEST (XvfbServer, ATestProcessHandedNoDisplayNeverReachesForOne)
{
    // Unset or empty, the framework would try ":0.0", where another test's server may run.
    EXPECT_EQ (qvtest::runChild ("displayAsGiven", {}, { "DISPLAY" }), 0);
    EXPECT_EQ (qvtest::runChild ("displayAsGiven", { { "DISPLAY", "" } }), 0);
    EXPECT_EQ (qvtest::runChild ("displayAsGiven", { { "DISPLAY", ":7" } }), 1) << "a display that was given is kept";
}

namespace
{

struct ServerCase
{
    const char* name;
    int width, height;
    std::vector<std::string> serverArgs;
    bool glx;   ///< whether the server must offer OpenGL (GLX)
};

class XvfbServerArgs : public ::testing::TestWithParam<ServerCase>
{
};

} // namespace

// The screen size and the server's arguments reach the server: read back with xdpyinfo (its
// screen's dimensions, its extensions) and through the root window's own pixels.
TEST_P (XvfbServerArgs, ScreenSizeAndArgumentsTakeHold)
{
    const auto& c = GetParam();
    const auto xdpyinfo = qvtest::programPath ("xdpyinfo");
    if (xdpyinfo.empty())
        GTEST_SKIP() << "xdpyinfo is missing (x11-utils)";
    qvtest::XvfbServer server (c.width, c.height, c.serverArgs);
    ASSERT_TRUE (server.running()) << server.log();
    const auto info = qvtest::runProgram ({ xdpyinfo, "-display", server.display() }, 30000);
    ASSERT_EQ (info.exitCode, 0) << info.err;
    const auto size = std::to_string (c.width) + "x" + std::to_string (c.height) + " pixels";
    EXPECT_NE (info.out.find ("dimensions:    " + size), std::string::npos) << info.out.substr (0, 3000);
    EXPECT_EQ (info.out.find ("    GLX\n") != std::string::npos, c.glx) << info.out.substr (0, 3000);

    const auto screen = server.windowPixels();
    ASSERT_TRUE (screen.valid()) << screen.error;
    EXPECT_EQ (screen.width, c.width);
    EXPECT_EQ (screen.height, c.height);
    // A window id no client made is refused, not fatal.
    const auto none = server.windowPixels (0x3fffffff);
    EXPECT_FALSE (none.valid());
}

INSTANTIATE_TEST_SUITE_P (Table, XvfbServerArgs,
    ::testing::Values (ServerCase { "Plain", 640, 360, {}, true },
                       ServerCase { "NoOpenGL", 800, 600, { "-extension", "GLX" }, false }),
    [] (const auto& info) { return std::string (info.param.name); });

// Xlib last: its macros (None, Status, Bool) must not meet another header.
#include <X11/Xlib.h>

// A window reaching past the screen's edges is read where it is on the screen: the part read
// and each pixel's place in the window follow from where the window was put.
TEST (XvfbServer, AWindowPastTheScreensEdgesIsReadWhereItShows)
{
    qvtest::XvfbServer server (640, 360, {});
    ASSERT_TRUE (server.running()) << server.log();
    Display* display = nullptr;
    for (int i = 0; i < 100 && (display = ::XOpenDisplay (server.display().c_str())) == nullptr; ++i)   // a bound on a hang
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
    ASSERT_NE (display, nullptr);
    const unsigned long colour = 0x123456;   // a 24-bit TrueColor screen takes the pixel as RGB
    const Window window = ::XCreateSimpleWindow (display, DefaultRootWindow (display), -50, 300, 200, 100, 0, 0, colour);
    ::XMapWindow (display, window);
    ::XSync (display, False);

    qvtest::WindowPixels pixels;
    for (int i = 0; i < 100 && ! (pixels = server.windowPixels (window)).valid(); ++i)   // a bound on a hang
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
    ASSERT_TRUE (pixels.valid()) << pixels.error;
    EXPECT_EQ (pixels.left, 50);
    EXPECT_EQ (pixels.top, 0);
    EXPECT_EQ (pixels.width, 150);    // x from 0 to 150 of the screen
    EXPECT_EQ (pixels.height, 60);    // y from 300 to 360
    EXPECT_EQ (pixels.windowWidth, 200);
    EXPECT_EQ (pixels.windowHeight, 100);
    EXPECT_EQ (pixels.at (50, 0), colour);
    EXPECT_EQ (pixels.at (199, 59), colour);
    EXPECT_EQ (pixels.at (49, 0), 0u);    // off the screen: not read
    EXPECT_EQ (pixels.at (60, 60), 0u);
    ::XDestroyWindow (display, window);
    ::XCloseDisplay (display);
}

//==============================================================================
// A server that dies while a test uses it: the test hears of it as a failed read, never as the
// end of its own process (Xlib's default for a broken connection is to exit).


QVTEST_CHILD (readWhileTheServerDies)
{
    // A whole-screen read of a large screen holds its connection for a while (most of it turning
    // the image into pixels, then a round trip): the server is killed from outside half-way
    // through one, as timed by the read before it.
    for (const double part : { 0.3, 0.5, 0.7, 0.8, 0.9, 0.95 })
    {
        qvtest::XvfbServer server (2560, 1600, {});
        if (! server.running())
        {
            std::fprintf (stderr, "no server: %s\n", server.log().c_str());
            return 3;
        }
        // A just-started server on a busy machine may refuse its first clients.
        for (int i = 0; i < 200 && ! server.windowPixels().valid(); ++i)   // a bound on a hang
            std::this_thread::sleep_for (std::chrono::milliseconds (50));
        const auto started = std::chrono::steady_clock::now();
        if (const auto first = server.windowPixels(); ! first.valid())
        {
            // Servers started side by side can lose a display to one another (a number whose
            // last server was killed): that round times nothing and is left out.
            std::fprintf (stderr, "no read to time: %s\n", first.error.c_str());
            continue;
        }
        const auto readTime = std::chrono::steady_clock::now() - started;
        qvtest::WindowPixels during;
        std::thread reader ([&] { during = server.windowPixels(); });
        std::this_thread::sleep_for (std::chrono::duration_cast<std::chrono::microseconds> (readTime * part));
        ::kill (server.processId(), SIGKILL);
        reader.join();
        // The read either finished before the server went or failed; either way this process lives.
        if (! during.valid() && during.error.empty())
            return 4;
        std::fprintf (stderr, "killed at %.2f of a read of %.0f ms: %s\n", part,
                      std::chrono::duration<double, std::milli> (readTime).count(), during.valid() ? "read whole" : during.error.c_str());
    }
    return 0;
}

TEST (XvfbServer, AServerThatDiesDuringAReadFailsTheReadNotTheTestProcess)
{
    // Before, Xlib's default handler printed "X connection to :n broken" and ended the process.
    const auto outcome = qvtest::runChildWithin ("readWhileTheServerDies", 120000);
    EXPECT_TRUE (outcome.ok()) << qvtest::describe (outcome);
}

TEST (XvfbServer, AServerKilledFromOutsideGivesFailedReadsAndStopsAtOnce)
{
    qvtest::XvfbServer server (320, 240, {});
    ASSERT_TRUE (server.running()) << server.log();
    ASSERT_TRUE (server.windowPixels().valid());
    ::kill (server.processId(), SIGKILL);
    // Until it is reaped, the dead server's socket may still be there; a read must fail.
    qvtest::WindowPixels pixels;
    for (int i = 0; i < 200 && (pixels = server.windowPixels()).valid(); ++i)   // a bound on a hang
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    EXPECT_FALSE (pixels.valid());
    EXPECT_FALSE (pixels.error.empty());
    std::string why;
    EXPECT_EQ (server.screenshot ("XvfbServer", "dead-server", 0, &why), "");
    EXPECT_FALSE (why.empty());
    const int status = server.stop();
    EXPECT_TRUE (WIFSIGNALED (status) && WTERMSIG (status) == SIGKILL) << "status " << status;
    EXPECT_FALSE (server.running());
    EXPECT_EQ (server.stop(), 0) << "a second stop has nothing to stop";
}
