#include "support/Subprocess.h"

#include <cstdio>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

namespace qvtest
{

int runInSubprocess (const std::map<std::string, std::string>& env,
                     const std::function<int()>& body,
                     const std::vector<std::string>& unset)
{
    std::fflush (nullptr);
    const pid_t pid = ::fork();
    if (pid < 0)
        return -1;

    if (pid == 0)
    {
        for (const auto& name : unset)
            ::unsetenv (name.c_str());
        for (const auto& [name, value] : env)
            ::setenv (name.c_str(), value.c_str(), 1);
        int code = 1;
        try { code = body(); } catch (...) { code = 99; }
        // exit() (not _exit) so that exit handlers the body registered run, as in a real process.
        std::exit (code);
    }

    int status = 0;
    if (::waitpid (pid, &status, 0) != pid)
        return -1;
    return WIFEXITED (status) ? WEXITSTATUS (status) : -1;
}

} // namespace qvtest
