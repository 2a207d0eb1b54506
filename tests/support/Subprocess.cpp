#include "support/Subprocess.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace qvtest
{

namespace
{
    constexpr const char* childVariable = "QVTEST_CHILD";

    std::map<std::string, ChildBody>& registry()
    {
        static std::map<std::string, ChildBody> bodies;
        return bodies;
    }

    /** This process's environment with `env` set and `unset` removed, as "K=V" texts. */
    std::vector<std::string> environmentWith (const std::map<std::string, std::string>& env,
                                              const std::vector<std::string>& unset)
    {
        std::map<std::string, std::string> vars;
        for (char** e = environ; *e != nullptr; ++e)
        {
            const char* eq = std::strchr (*e, '=');
            if (eq != nullptr)
                vars[std::string (*e, (size_t) (eq - *e))] = eq + 1;
        }
        for (const auto& u : unset)
            vars.erase (u);
        for (const auto& [k, v] : env)
            vars[k] = v;
        std::vector<std::string> flat;
        for (const auto& [k, v] : vars)
            flat.push_back (k + "=" + v);
        return flat;
    }

    /** posix_spawn of `args` (argv[0] a path) with `actions` and this environment changed by
        `env` and `unset`; returns posix_spawn's result. */
    int spawnProgram (pid_t& pid, const std::vector<std::string>& args, const posix_spawn_file_actions_t* actions,
                      const std::map<std::string, std::string>& env, const std::vector<std::string>& unset)
    {
        auto words = args;
        auto argv = argvPointers (words);
        auto flat = environmentWith (env, unset);
        auto envp = argvPointers (flat);
        std::fflush (nullptr);
        return ::posix_spawn (&pid, words[0].c_str(), actions, nullptr, argv.data(), envp.data());
    }
}

std::vector<char*> argvPointers (std::vector<std::string>& words)
{
    std::vector<char*> pointers;
    for (auto& w : words)
        pointers.push_back (w.data());
    pointers.push_back (nullptr);
    return pointers;
}

bool registerChild (const char* name, ChildBody body)
{
    registry()[name] = body;
    return true;
}

void runChildIfAsked()
{
    const char* name = std::getenv (childVariable);
    if (name == nullptr)
        return;
    const auto it = registry().find (name);
    if (it == registry().end())
    {
        std::fprintf (stderr, "no child body named %s\n", name);
        std::exit (97);
    }
    ::unsetenv (childVariable);
    int code = 98;
    try { code = it->second(); } catch (...) { code = 99; }
    std::fflush (nullptr);
    std::exit (code); // exit, not _exit: the exit handlers a body registered must run
}

pid_t startChild (const std::string& name, const std::map<std::string, std::string>& env,
                  const std::vector<std::string>& unset)
{
    auto withChild = env;
    withChild[childVariable] = name;
    auto flat = environmentWith (withChild, unset);
    auto envp = argvPointers (flat);

    char exe[] = "/proc/self/exe";
    char* argv[] = { exe, nullptr };
    pid_t pid = 0;
    std::fflush (nullptr);
    return ::posix_spawn (&pid, exe, nullptr, nullptr, argv, envp.data()) == 0 ? pid : -1;
}

int runChild (const std::string& name, const std::map<std::string, std::string>& env,
              const std::vector<std::string>& unset)
{
    const pid_t pid = startChild (name, env, unset);
    if (pid < 0)
        return -1;

    int status = 0;
    if (::waitpid (pid, &status, 0) != pid)
        return -1;
    return WIFEXITED (status) ? WEXITSTATUS (status) : -1;
}

ChildOutcome waitWithin (pid_t pid, int timeoutMs)
{
    ChildOutcome outcome;
    if (pid <= 0)
        return outcome;
    const auto t0 = std::chrono::steady_clock::now();
    const auto end = t0 + std::chrono::milliseconds (timeoutMs);
    int status = 0;
    for (;;)
    {
        const pid_t done = ::waitpid (pid, &status, WNOHANG);
        if (done == pid)
            break;
        if (done < 0)
            return outcome;
        if (std::chrono::steady_clock::now() >= end)
        {
            outcome.timedOut = true;
            ::kill (pid, SIGKILL);
            ::waitpid (pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    outcome.seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count();
    outcome.exited = ! outcome.timedOut && WIFEXITED (status);
    outcome.code = outcome.exited ? WEXITSTATUS (status) : -1;
    outcome.signal = WIFSIGNALED (status) ? WTERMSIG (status) : 0;
    return outcome;
}

ChildOutcome runChildWithin (const std::string& name, int timeoutMs,
                             const std::map<std::string, std::string>& env,
                             const std::vector<std::string>& unset)
{
    return waitWithin (startChild (name, env, unset), timeoutMs);
}

std::string describe (const ChildOutcome& o)
{
    char text[160];
    if (o.timedOut)
        std::snprintf (text, sizeof (text), "still running after %.1f s (killed)", o.seconds);
    else if (o.signal != 0)
        std::snprintf (text, sizeof (text), "died by signal %d (%s) after %.1f s", o.signal, strsignal (o.signal), o.seconds);
    else
        std::snprintf (text, sizeof (text), "exited with %d after %.1f s", o.code, o.seconds);
    return text;
}

ProgramRun runProgram (const std::vector<std::string>& args, int timeoutMs,
                       const std::map<std::string, std::string>& env, const std::vector<std::string>& unset)
{
    ProgramRun run;
    int outPipe[2], errPipe[2];
    if (args.empty() || ::pipe2 (outPipe, O_CLOEXEC) != 0)
        return run;
    if (::pipe2 (errPipe, O_CLOEXEC) != 0)
    {
        ::close (outPipe[0]);
        ::close (outPipe[1]);
        return run;
    }

    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init (&actions);
    ::posix_spawn_file_actions_adddup2 (&actions, outPipe[1], STDOUT_FILENO);
    ::posix_spawn_file_actions_adddup2 (&actions, errPipe[1], STDERR_FILENO);
    const auto started = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = spawnProgram (pid, args, &actions, env, unset);
    ::posix_spawn_file_actions_destroy (&actions);
    ::close (outPipe[1]);
    ::close (errPipe[1]);
    if (spawned != 0)
    {
        ::close (outPipe[0]);
        ::close (errPipe[0]);
        return run;
    }
    run.started = true;

    const auto deadline = started + std::chrono::milliseconds (timeoutMs);
    pollfd fds[2] = { { outPipe[0], POLLIN, 0 }, { errPipe[0], POLLIN, 0 } };
    std::string* sinks[2] = { &run.out, &run.err };
    int open = 2;
    while (open > 0)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
        {
            run.timedOut = true;
            ::kill (pid, SIGKILL);
            break;
        }
        if (::poll (fds, 2, (int) left) <= 0)
            continue;
        for (int i = 0; i < 2; ++i)
        {
            if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP)) == 0)
                continue;
            char chunk[4096];
            const ssize_t n = ::read (fds[i].fd, chunk, sizeof (chunk));
            if (n > 0)
                sinks[i]->append (chunk, (size_t) n);
            else
            {
                ::close (fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (auto& f : fds)
        if (f.fd >= 0)
            ::close (f.fd);

    int status = 0;
    ::waitpid (pid, &status, 0);
    run.seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
    run.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    run.signal = WIFSIGNALED (status) ? WTERMSIG (status) : 0;
    return run;
}

std::string programPath (const std::string& name)
{
    if (name.empty())
        return {};
    if (name.find ('/') != std::string::npos)
        return ::access (name.c_str(), X_OK) == 0 ? name : std::string();
    const char* path = std::getenv ("PATH");
    std::string folders = path != nullptr && *path != '\0' ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t from = 0;
    while (from <= folders.size())
    {
        const auto to = std::min (folders.find (':', from), folders.size());
        const auto folder = folders.substr (from, to - from);
        from = to + 1;
        if (folder.empty())
            continue;
        const auto candidate = folder + "/" + name;
        struct stat info {};
        if (::stat (candidate.c_str(), &info) == 0 && S_ISREG (info.st_mode) && ::access (candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

pid_t startProgram (const std::vector<std::string>& args, const std::string& logPath,
                    const std::map<std::string, std::string>& env, const std::vector<std::string>& unset)
{
    if (args.empty())
        return -1;
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init (&actions);
    ::posix_spawn_file_actions_addopen (&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    ::posix_spawn_file_actions_adddup2 (&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    const int spawned = spawnProgram (pid, args, &actions, env, unset);
    ::posix_spawn_file_actions_destroy (&actions);
    return spawned == 0 ? pid : -1;
}

ChildOutcome stopProgram (pid_t pid, int signal, int timeoutMs)
{
    if (pid <= 0)
        return {};
    ::kill (pid, signal);
    return waitWithin (pid, timeoutMs);
}

ProgramRun runChildBounded (const std::string& name, int timeoutMs,
                            const std::map<std::string, std::string>& env, const std::vector<std::string>& unset)
{
    auto withChild = env;
    withChild[childVariable] = name;
    return runProgram ({ "/proc/self/exe" }, timeoutMs, withChild, unset);
}

} // namespace qvtest
