/*
 * Runs a Python script as a child process and steers it over two pipes: a command goes to its
 * standard input as one line of JSON, and one line of answer comes back from its standard output.
 * The constructor waits for the ports the script announces; after that, routes, releases and the
 * request log share the same blocking exchange, so commands must not overlap. The destructor
 * closes the pipes and reaps the child.
 */
#include "support/HttpFixture.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace qvtest
{

HttpFixture::HttpFixture (const std::string& tlsPem) : tls (! tlsPem.empty())
{
    ::setenv ("NO_PROXY", "127.0.0.1,localhost,::1", 1);
    ::setenv ("no_proxy", "127.0.0.1,localhost,::1", 1);

    int in[2], out[2];
    // Close-on-exec keeps the parent's pipe ends out of the child, while the dup2 copies on 0 and
    // 1 survive. A child holding the write end of its own input would never see that input close.
    if (::pipe2 (in, O_CLOEXEC) != 0 || ::pipe2 (out, O_CLOEXEC) != 0)
        throw std::runtime_error ("HttpFixture: no pipes");

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_adddup2 (&actions, in[0], 0);
    posix_spawn_file_actions_adddup2 (&actions, out[1], 1);
    const char* script = QVTEST_HTTP_FIXTURE_SCRIPT;
    char* argv[] = { (char*) "python3", (char*) script, tls ? (char*) tlsPem.c_str() : nullptr, nullptr };
    const int rc = ::posix_spawn (&pid, "/usr/bin/python3", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy (&actions);
    ::close (in[0]);
    ::close (out[1]);
    if (rc != 0)
        throw std::runtime_error ("HttpFixture: cannot start python3");

    toServer = ::fdopen (in[1], "w");
    fromServer = ::fdopen (out[0], "r");
    // Blocks until the script prints its ports. The parent has closed its copy of the child's
    // output end, so a script that dies early gives end of file here, not a hang.
    if (std::fscanf (fromServer, "PORTS %d %d %d", &ports[0], &ports[1], &ports[2]) != 3)
        throw std::runtime_error ("HttpFixture: the server did not start");
    // Takes the rest of the PORTS line, or the first command would read its newline as an empty
    // answer.
    for (int ch; (ch = std::fgetc (fromServer)) != EOF && ch != '\n';) {}
}

HttpFixture::~HttpFixture()
{
    if (toServer != nullptr)
        std::fclose (toServer);   // the script ends when its input closes
    if (fromServer != nullptr)
        std::fclose (fromServer);
    // Polls for about 2 s (100 times 20 ms) before the kill; the blocking wait after it leaves no
    // zombie.
    for (int i = 0; i < 100 && pid > 0; ++i)
    {
        if (::waitpid (pid, nullptr, WNOHANG) == pid)
            return;
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }
    if (pid > 0)
    {
        ::kill (pid, SIGKILL);
        ::waitpid (pid, nullptr, 0);
    }
}

std::string HttpFixture::base (int server) const
{
    if (server == 2)
        return "http://[::1]:" + std::to_string (ports[2]);
    return (server == 1 && tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string (ports[server]);
}

std::string HttpFixture::command (const nlohmann::json& c)
{
    // dump() escapes newlines inside strings, so the one added here is the only one and ends the
    // command.
    const auto line = c.dump() + "\n";
    std::fputs (line.c_str(), toServer);
    std::fflush (toServer);
    std::string answer;
    for (int ch; (ch = std::fgetc (fromServer)) != EOF && ch != '\n';)
        answer += (char) ch;
    return answer;
}

void HttpFixture::route (nlohmann::json c)
{
    if (command (c) != "OK")
        throw std::runtime_error ("HttpFixture: route refused");
}

void HttpFixture::reply (const std::string& path, int status, const std::string& body, int server)
{
    route ({ { "route", path }, { "status", status }, { "body", body }, { "server", server } });
}

nlohmann::json HttpFixture::requests()
{
    return nlohmann::json::parse (command ({ { "log", true } }));
}

nlohmann::json HttpFixture::requestsTo (const std::string& path)
{
    auto all = requests();
    auto some = nlohmann::json::array();
    for (auto& r : all)
        if (r["path"] == path)
            some.push_back (r);
    return some;
}

void HttpFixture::release (const std::string& path, int server)
{
    if (command ({ { "release", path }, { "server", server } }) != "OK")
        throw std::runtime_error ("HttpFixture: release refused");
}

void HttpFixture::clear()
{
    command ({ { "clear", true } });
}

void HttpFixture::reset()
{
    command ({ { "reset", true } });
}

} // namespace qvtest
