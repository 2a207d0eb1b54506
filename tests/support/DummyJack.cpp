#include "support/DummyJack.h"

#include "support/TempHome.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <unistd.h>

namespace qvtest
{

namespace
{
    std::atomic<int> serversMade { 0 };
}

DummyJack::DummyJack (const std::string& base, bool synchronous)
    : serverName (base + "-" + std::to_string (::getpid()) + "-" + std::to_string (++serversMade)), sync (synchronous)
{
    char logTemplate[] = "/tmp/qv-jackd-XXXXXX";
    const int fd = ::mkstemp (logTemplate);
    if (fd >= 0)
    {
        ::close (fd);
        logPath = logTemplate;
    }
}

DummyJack::~DummyJack()
{
    stop();
    if (! logPath.empty())
        ::unlink (logPath.c_str());
}

bool DummyJack::available() const
{
    for (const char* tool : { "jackd", "jack_wait", "jack_rec", "jack_lsp", "bash", "timeout" })
        if (programPath (tool).empty())
            return false;
    return true;
}

std::map<std::string, std::string> DummyJack::clientEnvironment() const
{
    return { { "JACK_DEFAULT_SERVER", serverName }, { "JACK_NO_START_SERVER", "1" } };
}

bool DummyJack::start (int boundMs)
{
    why.clear();
    if (running())
        return true;
    if (! available())
    {
        why = "jackd or the JACK example tools are missing (scripts/setup.sh installs them)";
        return false;
    }
    std::vector<std::string> words { programPath ("bash"), QVTEST_JACK_DUMMY_SCRIPT, "serve", serverName };
    if (sync)
        words.push_back ("sync");
    pid = startProgram (words, logPath, clientEnvironment());
    if (pid <= 0)
    {
        pid = -1;
        why = "jackd could not be started";
        return false;
    }
    // jack_wait connects as a client once the server takes them; -t bounds its own wait.
    const int seconds = std::max (1, boundMs / 1000);
    const auto waited = tool ({ "jack_wait", "-s", serverName, "-w", "-t", std::to_string (seconds) }, boundMs + 10000);
    if (waited.exitCode == 0 && ::kill (pid, 0) == 0)
        return true;
    why = "the server took no client within " + std::to_string (seconds) + " s: " + waited.out + waited.err;
    stop();
    return false;
}

ChildOutcome DummyJack::stop (int boundMs)
{
    if (! running())
        return {};
    const auto outcome = stopProgram (pid, SIGTERM, boundMs);
    pid = -1;
    return outcome;
}

pid_t DummyJack::startClient (std::vector<std::string> argv, const std::string& clientLog, bool cleanExit) const
{
    if (argv.empty() || (argv[0] = programPath (argv[0])).empty())
        return -1;
    auto env = clientEnvironment();
    if (cleanExit)
        env["LD_PRELOAD"] = QVTEST_JACK_CLEAN_EXIT;
    return startProgram (argv, clientLog, env);
}

ProgramRun DummyJack::record (const std::vector<std::string>& ports, int seconds, const std::string& path, int bits) const
{
    std::vector<std::string> words { programPath ("bash"), QVTEST_JACK_DUMMY_SCRIPT, "record", path, std::to_string (seconds),
                                     std::to_string (bits) };
    words.insert (words.end(), ports.begin(), ports.end());
    return runProgram (words, (seconds + 130) * 1000, clientEnvironment());
}

ProgramRun DummyJack::tool (std::vector<std::string> argv, int boundMs) const
{
    if (argv.empty() || (argv[0] = programPath (argv[0])).empty())
        return {};
    return runProgram (argv, boundMs, clientEnvironment());
}

std::string DummyJack::log() const
{
    return (why.empty() ? std::string() : why + "\n") + (logPath.empty() ? std::string() : readFile (logPath));
}

} // namespace qvtest
