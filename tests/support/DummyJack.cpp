#include "support/DummyJack.h"

#include "support/TempHome.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qvtest
{

namespace
{
    // libjack registers every server of the machine in eight slots and frees a dead server's slot
    // only when a server of the same name starts again: a server that was killed (a test's bound,
    // a crash) keeps its slot for good under a name used once. The tests' servers therefore take
    // their names from eight fixed ones, each held by a lock for as long as its server (or the test
    // that started it) lives; support/jack_dummy.sh takes them the same way.
    constexpr int kServerSlots = 8;

    std::string slotLockPath (int slot) { return "/tmp/qv-jack-slot-" + std::to_string (slot) + ".lock"; }
}

DummyJack::DummyJack (const std::string& base, bool synchronous, std::vector<std::string> driverOptions)
    : label (base), sync (synchronous), backendOptions (std::move (driverOptions))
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
    releaseSlot();
    if (! logPath.empty())
        ::unlink (logPath.c_str());
}

bool DummyJack::claimSlot (int after)
{
    for (int i = 1; i <= kServerSlots; ++i)
    {
        const int slot = (after + i) % kServerSlots;
        // Not close-on-exec: the server inherits the lock, so a server that outlives its test
        // still keeps its name from the next one.
        const int fd = ::open (slotLockPath (slot).c_str(), O_RDWR | O_CREAT, 0666);
        if (fd < 0)
            continue;
        if (::flock (fd, LOCK_EX | LOCK_NB) == 0)
        {
            slotFd = fd;
            slotIndex = slot;
            serverName = "qvjack-" + std::to_string (slot);
            return true;
        }
        ::close (fd);
    }
    return false;
}

void DummyJack::releaseSlot()
{
    if (slotFd >= 0)
        ::close (slotFd);
    slotFd = -1;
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
    // Every slot taken (by other tests' servers, or by a foreign server's) is a wait for one, not
    // a failure: another name is tried until the bound.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (boundMs);
    const auto left = [&deadline] {
        return (int) std::chrono::duration_cast<std::chrono::milliseconds> (deadline - std::chrono::steady_clock::now()).count();
    };
    std::string lastWait;
    for (int attempt = 0;; ++attempt)
    {
        if (slotFd < 0 && ! claimSlot (slotIndex))
        {
            if (left() <= 0)
            {
                why = "every one of the " + std::to_string (kServerSlots) + " server names stayed taken";
                return false;
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (std::min (left(), 200)));
            continue;
        }
        const auto logBefore = readFile (logPath).size();
        pid = startProgram (serverWords(), logPath, clientEnvironment());
        if (pid <= 0)
        {
            pid = -1;
            why = "jackd could not be started";
            return false;
        }
        bool ended = false;
        while (left() > 0)
        {
            int status = 0;
            if (::waitpid (pid, &status, WNOHANG) == pid)
            {
                ended = true;
                pid = -1;
                break;
            }
            // jack_wait connects as a client once the server takes them; -t bounds its own wait.
            const auto waited = tool ({ "jack_wait", "-s", serverName, "-w", "-t", "1" }, 11000);
            if (waited.exitCode == 0 && ::waitpid (pid, &status, WNOHANG) == 0)
                return true;
            lastWait = waited.out + waited.err;
        }
        if (! ended)
            break;
        const auto said = readFile (logPath).substr (logBefore);
        const bool slotsFull = said.find ("Too many servers") != std::string::npos;
        const bool nameTaken = said.find ("already active") != std::string::npos && ! slotsFull;
        if (! (slotsFull || nameTaken) || left() <= 0)
        {
            why = "jackd (" + label + ", as " + serverName + ") ended before it took a client";
            return false;
        }
        // A name another server (one a dead test left running) still uses is given up for the next.
        if (nameTaken)
            releaseSlot();
        std::this_thread::sleep_for (std::chrono::milliseconds (std::min (left(), 200 + 97 * (attempt % 11))));
    }
    why = "the server (" + label + ", as " + serverName + ") took no client within " + std::to_string (boundMs / 1000)
        + " s: " + lastWait.substr (0, 2000);
    stop();
    return false;
}

std::vector<std::string> DummyJack::serverWords() const
{
    std::vector<std::string> words { programPath ("bash"), QVTEST_JACK_DUMMY_SCRIPT, "serve", serverName };
    if (sync)
        words.push_back ("sync");
    words.insert (words.end(), backendOptions.begin(), backendOptions.end());
    return words;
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
