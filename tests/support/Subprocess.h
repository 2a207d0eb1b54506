#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

/** Checks that need a fresh process: settings a process reads once and caches (environment
    switches), exit handlers. A child body is registered by name and runs in a new process of
    the same test executable (started with exec, so no cached state of the parent is shared). */
namespace qvtest
{

using ChildBody = int (*)();

/** Registers a body under `name`; used by QVTEST_CHILD. */
bool registerChild (const char* name, ChildBody body);

/** Starts the registered body `name` in a fresh process of this executable with `env` set and
    `unset` removed from its environment, without waiting; returns its process id, or -1. */
pid_t startChild (const std::string& name,
                  const std::map<std::string, std::string>& env = {},
                  const std::vector<std::string>& unset = {});

/** Runs the registered body `name` in a fresh process of this executable with `env` set and
    `unset` removed from its environment; returns the body's exit code, -1 when it died by a
    signal or could not be started. */
int runChild (const std::string& name,
              const std::map<std::string, std::string>& env = {},
              const std::vector<std::string>& unset = {});

/** How a bounded child ended. */
struct ChildOutcome
{
    bool exited = false;     ///< it returned or called exit (code below)
    int code = -1;           ///< its exit code when it exited
    int signal = 0;          ///< the signal that ended it (SIGKILL after a time-out)
    bool timedOut = false;   ///< still running after the bound: killed
    double seconds = 0;      ///< from start to its end (or to the kill)

    /** Exited with code 0. */
    bool ok() const noexcept { return exited && code == 0; }
};

/** runChild with a bound: a child still running after `timeoutMs` is killed and reported as
    timed out, so a test of a hang fails instead of hanging. */
ChildOutcome runChildWithin (const std::string& name, int timeoutMs,
                             const std::map<std::string, std::string>& env = {},
                             const std::vector<std::string>& unset = {});

/** Waits for a child started by startChild for at most `timeoutMs`, killing it after that. */
ChildOutcome waitWithin (pid_t pid, int timeoutMs);

/** Why a bounded child failed, for an assertion message. */
std::string describe (const ChildOutcome& outcome);

/** Called first by the test main: when this process was started as a child, runs its body and
    exits with its code. */
void runChildIfAsked();

/** Pointers to `words`' texts followed by a null pointer, as exec and posix_spawn take them
    (valid while `words` is unchanged). */
std::vector<char*> argvPointers (std::vector<std::string>& words);

/** How a bounded run of a program ended. */
struct ProgramRun
{
    bool started = false;
    bool timedOut = false;   ///< killed (SIGKILL) at the time limit
    int exitCode = -1;       ///< -1 when it died by a signal
    int signal = 0;          ///< the signal that ended it, 0 none
    double seconds = 0.0;    ///< wall time to its end
    std::string out;         ///< standard output
    std::string err;         ///< standard error
};

/** Runs `argv` (argv[0] a path) with `env` set and `unset` removed from this process's
    environment, collects its output, and kills it after `timeoutMs`. */
ProgramRun runProgram (const std::vector<std::string>& argv, int timeoutMs,
                       const std::map<std::string, std::string>& env = {},
                       const std::vector<std::string>& unset = {});

/** The first executable file called `name` on this process's PATH (a name holding a slash is
    taken as it stands), or "" when there is none: runProgram and startProgram take paths. */
std::string programPath (const std::string& name);

/** Starts `argv` (argv[0] a path) without waiting, with `env` set and `unset` removed, its
    standard input /dev/null and its standard output and error appended to `logPath`; returns its
    process id, or -1. End it with stopProgram (or waitWithin when it ends by itself). */
pid_t startProgram (const std::vector<std::string>& argv, const std::string& logPath,
                    const std::map<std::string, std::string>& env = {},
                    const std::vector<std::string>& unset = {});

/** Sends `signal` to a process this one started and waits for its end for at most `timeoutMs`,
    killing it (SIGKILL) after that: its outcome, timedOut set when it had to be killed. */
ChildOutcome stopProgram (pid_t pid, int signal, int timeoutMs);

/** Runs the registered child body `name` in a fresh process of this executable, the same way,
    bounded in time: a body that hangs or crashes is reported, not suffered. */
ProgramRun runChildBounded (const std::string& name, int timeoutMs,
                            const std::map<std::string, std::string>& env = {},
                            const std::vector<std::string>& unset = {});

} // namespace qvtest

/** Defines a child body: QVTEST_CHILD (name) { ...; return 0; } */
#define QVTEST_CHILD(name)                                                           \
    static int name();                                                              \
    [[maybe_unused]] static const bool name##Registered = qvtest::registerChild (#name, name); \
    static int name()
