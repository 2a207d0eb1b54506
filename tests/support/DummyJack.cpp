#include "support/DummyJack.h"

#include "support/TempHome.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>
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

int DummyJack::loopDelayFrames (const std::vector<std::string>& into, const std::string& from, int boundMs) const
{
    const auto folder = makeTempDir ("qv-iodelay");
    const auto clientLog = folder + "/iodelay.txt";
    // Line-buffered: the figures must reach the file while it runs.
    const pid_t pid = startClient ({ "stdbuf", "-oL", programPath ("jack_iodelay") }, clientLog, true);
    int frames = -1;
    if (pid > 0)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (boundMs);
        const auto inTime = [&deadline] { return std::chrono::steady_clock::now() < deadline; };
        while (inTime() && tool ({ "jack_lsp" }).out.find ("jack_delay:in\n") == std::string::npos)
            std::this_thread::sleep_for (std::chrono::milliseconds (100));
        const std::vector<std::string> outs = into.empty() ? std::vector<std::string> { "jack_delay:in" } : into;
        for (const auto& port : outs)
            tool ({ "jack_connect", "jack_delay:out", port });
        if (! from.empty())
            tool ({ "jack_connect", from, "jack_delay:in" });
        while (inTime() && frames < 0)
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (200));
            const auto figure = runProgram ({ programPath ("bash"), QVTEST_JACK_DUMMY_SCRIPT, "iodelay-frames", clientLog }, 10000).out;
            if (! figure.empty() && figure.find_first_not_of ("0123456789\n") == std::string::npos)
                frames = std::stoi (figure);
        }
        stopProgram (pid, SIGTERM, 20000);
    }
    removeTree (folder);
    return frames;
}

std::string DummyJack::log() const
{
    return (why.empty() ? std::string() : why + "\n") + (logPath.empty() ? std::string() : readFile (logPath));
}

} // namespace qvtest
