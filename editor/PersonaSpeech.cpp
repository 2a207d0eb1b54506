#include "editor/PersonaSpeech.h"

#include "rack/ipc/ChildSpawn.h"
#include "services/InFlightWorkers.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace tandel
{

std::atomic<bool> sIxoVoiceOn { true };

namespace
{
struct Program
{
    std::mutex lock;
    std::string path { "/usr/bin/espeak-ng" };
    int boundMs = kSpeechBoundMs;
};

Program& program()
{
    static auto* p = new Program;   // never destroyed: a worker may read it during teardown
    return *p;
}
} // namespace

void setSpeechProgram (const std::string& path, int boundMs)
{
    auto& p = program();
    std::lock_guard<std::mutex> g (p.lock);
    p.path = path;
    p.boundMs = boundMs;
}

juce::String spokenText (const juce::String& reply)
{
    return reply.removeCharacters ("*").replace ("try: ", "").replace ("\"", "'").trim();
}

std::vector<std::string> speechArguments (const juce::String& cleaned)
{
    std::string path;
    {
        auto& p = program();
        std::lock_guard<std::mutex> g (p.lock);
        path = p.path;
    }
    // "--" ends the options: a reply that starts with "-" is spoken, never read as one.
    return { path, "-v", "en-us", "--", cleaned.toStdString() };
}

bool ixoSpeak (const juce::String& reply)
{
    if (! sIxoVoiceOn.load())
        return false;
    const auto cleaned = spokenText (reply);
    if (cleaned.isEmpty())
        return false;
    int bound = kSpeechBoundMs;
    {
        auto& p = program();
        std::lock_guard<std::mutex> g (p.lock);
        bound = p.boundMs;
    }
    return InFlightWorkers::start ([arguments = speechArguments (cleaned), bound] { runSpeechProgram (arguments, bound); });
}

SpeechRun runSpeechProgram (const std::vector<std::string>& arguments, int boundMs)
{
    SpeechRun run;
    if (arguments.empty())
        return run;
    std::vector<char*> argv;
    for (const auto& a : arguments)
        argv.push_back (const_cast<char*> (a.c_str()));
    argv.push_back (nullptr);

    // Only /dev/null for the three standard streams: the host's audio devices, sockets and
    // files are none of its business. Default signal handling, its own process group.
    pid_t pid = 0;
    int spawned = 0;
    {
        const rackipc::ChildSpawn spawn (true);
        spawned = ::posix_spawn (&pid, argv[0], &spawn.actions, &spawn.attributes, argv.data(), environ);
    }
    if (spawned != 0)
        return run;
    run.started = true;
    run.pid = pid;

    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds (juce::jmax (0, boundMs));
    int status = 0;
    for (;;)
    {
        const pid_t got = ::waitpid (pid, &status, WNOHANG);
        if (got == pid)
        {
            if (WIFEXITED (status))
                run.exitStatus = WEXITSTATUS (status);
            return run;
        }
        if (got < 0)
            return run;   // reaped elsewhere: nothing left to wait for
        if (Clock::now() >= deadline || InFlightWorkers::stopping())
            break;
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
    // Still speaking at the bound (or the process is shutting down): it and whatever it
    // started go, and it is reaped.
    ::kill (-pid, SIGKILL);
    ::kill (pid, SIGKILL);
    while (::waitpid (pid, &status, 0) < 0 && errno == EINTR) {}
    run.killed = true;
    return run;
}

} // namespace tandel
