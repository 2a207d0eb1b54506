#include "support/Subprocess.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>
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

} // namespace qvtest
