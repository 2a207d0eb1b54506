#include "support/XvfbServer.h"

#include "support/Subprocess.h"
#include "support/TempHome.h"


#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <xcb/xcb.h>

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
    /** One channel of `pixel` under `mask`, scaled to 0..255. */
    std::uint32_t channel (std::uint32_t pixel, std::uint32_t mask)
    {
        if (mask == 0)
            return 0;
        int shift = 0;
        while (((mask >> shift) & 1u) == 0)
            ++shift;
        const std::uint32_t bits = mask >> shift;
        const std::uint32_t value = (pixel & mask) >> shift;
        return (std::uint32_t) (((std::uint64_t) value * 255u + bits / 2) / bits);
    }

    const xcb_visualtype_t* visualOf (const xcb_screen_t* screen, xcb_visualid_t id)
    {
        for (auto depths = xcb_screen_allowed_depths_iterator (screen); depths.rem > 0; xcb_depth_next (&depths))
            for (auto visuals = xcb_depth_visuals_iterator (depths.data); visuals.rem > 0; xcb_visualtype_next (&visuals))
                if (visuals.data->visual_id == id)
                    return visuals.data;
        return nullptr;
    }

    const xcb_format_t* formatOf (const xcb_setup_t* setup, std::uint8_t depth)
    {
        for (auto formats = xcb_setup_pixmap_formats_iterator (setup); formats.rem > 0; xcb_format_next (&formats))
            if (formats.data->depth == depth)
                return formats.data;
        return nullptr;
    }

    template <typename Reply>
    using Owned = std::unique_ptr<Reply, decltype (&std::free)>;

    template <typename Reply>
    Owned<Reply> own (Reply* reply)
    {
        return Owned<Reply> (reply, &std::free);
    }
}

// The read goes through XCB rather than Xlib: Xlib ends the whole process when a connection
// breaks (a server that dies during a read, even inside XOpenDisplay's own round trips), and
// reports a refused request through one handler for the whole process. XCB returns both as
// errors of this call.
WindowPixels XvfbServer::windowPixels (unsigned long window) const
{
    WindowPixels pixels;
    if (name.empty())
    {
        pixels.error = "no server running";
        return pixels;
    }
    int screenNumber = 0;
    xcb_connection_t* const connection = ::xcb_connect (name.c_str(), &screenNumber);
    const auto broken = [connection] { return ::xcb_connection_has_error (connection) != 0; };
    if (broken())
    {
        ::xcb_disconnect (connection);
        pixels.error = "cannot connect to " + name;
        return pixels;
    }
    const xcb_setup_t* const setup = ::xcb_get_setup (connection);
    auto roots = ::xcb_setup_roots_iterator (setup);
    for (int i = 0; i < screenNumber && roots.rem > 0; ++i)
        ::xcb_screen_next (&roots);
    const xcb_screen_t* const screen = roots.data;
    const xcb_window_t target = window != 0 ? (xcb_window_t) window : screen->root;

    const auto attributes = own (::xcb_get_window_attributes_reply (connection, ::xcb_get_window_attributes (connection, target), nullptr));
    const auto geometry = own (::xcb_get_geometry_reply (connection, ::xcb_get_geometry (connection, target), nullptr));
    const auto place = own (::xcb_translate_coordinates_reply (connection, ::xcb_translate_coordinates (connection, target, screen->root, 0, 0),
                                                               nullptr));
    if (attributes == nullptr || geometry == nullptr || place == nullptr)
        pixels.error = broken() ? "the server went away during the read" : "no such window";
    else if (attributes->map_state != XCB_MAP_STATE_VIEWABLE)
        pixels.error = "the window is not shown";
    else
    {
        // GetImage refuses a rectangle that is not on the screen: read the window's part on it.
        const int rootX = place->dst_x, rootY = place->dst_y;
        pixels.windowWidth = geometry->width;
        pixels.windowHeight = geometry->height;
        pixels.left = std::max (0, -rootX);
        pixels.top = std::max (0, -rootY);
        const int right = std::min ((int) geometry->width, screen->width_in_pixels - rootX);
        const int bottom = std::min ((int) geometry->height, screen->height_in_pixels - rootY);
        const auto* visual = visualOf (screen, attributes->visual);
        const auto* format = formatOf (setup, geometry->depth);
        if (right <= pixels.left || bottom <= pixels.top)
            pixels.error = "the window is off the screen";
        else if (visual == nullptr || format == nullptr || format->bits_per_pixel % 8 != 0 || format->bits_per_pixel > 32)
            pixels.error = "the window's pixel format is not one this reads";
        else
        {
            const int width = right - pixels.left, height = bottom - pixels.top;
            xcb_generic_error_t* refusal = nullptr;
            const auto image = own (::xcb_get_image_reply (connection,
                                                           ::xcb_get_image (connection, XCB_IMAGE_FORMAT_Z_PIXMAP, target, (std::int16_t) pixels.left,
                                                                            (std::int16_t) pixels.top, (std::uint16_t) width, (std::uint16_t) height,
                                                                            ~0u),
                                                           &refusal));
            const int bytesPerPixel = format->bits_per_pixel / 8;
            const int pad = std::max (8, (int) format->scanline_pad);
            const size_t stride = (size_t) (((width * format->bits_per_pixel + pad - 1) / pad) * pad / 8);
            if (image == nullptr || refusal != nullptr)
            {
                pixels.error = broken() ? "the server went away during the read"
                                        : "GetImage refused the window (error " + std::to_string (refusal != nullptr ? refusal->error_code : 0) + ")";
                std::free (refusal);
            }
            else if ((size_t) ::xcb_get_image_data_length (image.get()) < stride * (size_t) height)
                pixels.error = "GetImage gave fewer bytes than the window holds";
            else
            {
                const std::uint8_t* const data = ::xcb_get_image_data (image.get());
                const bool mostSignificantFirst = setup->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;
                pixels.width = width;
                pixels.height = height;
                pixels.rgb.resize ((size_t) width * (size_t) height);
                for (int y = 0; y < height; ++y)
                    for (int x = 0; x < width; ++x)
                    {
                        const std::uint8_t* const at = data + (size_t) y * stride + (size_t) x * (size_t) bytesPerPixel;
                        std::uint32_t p = 0;
                        for (int i = 0; i < bytesPerPixel; ++i)
                            p |= (std::uint32_t) at[i] << (8 * (mostSignificantFirst ? bytesPerPixel - 1 - i : i));
                        pixels.rgb[(size_t) y * (size_t) width + (size_t) x]
                            = channel (p, visual->red_mask) << 16 | channel (p, visual->green_mask) << 8 | channel (p, visual->blue_mask);
                    }
            }
        }
    }
    ::xcb_disconnect (connection);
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
