#include "support/Subprocess.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <spawn.h>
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
    vars[childVariable] = name;

    std::vector<std::string> flat;
    for (const auto& [k, v] : vars)
        flat.push_back (k + "=" + v);
    std::vector<char*> envp;
    for (auto& s : flat)
        envp.push_back (s.data());
    envp.push_back (nullptr);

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

} // namespace qvtest
