#include "support/XvfbServer.h"

#include "support/TempHome.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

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

} // namespace qvtest
