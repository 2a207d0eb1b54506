#include "RackTestKit.h"

#include "rack/RackFarmHost.h"
#include "support/Subprocess.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace racktest
{

namespace ipc = tandel::rackipc;

std::string hostPath()
{
    return QUORVEN_RACKHOST_PATH;
}

std::string testGuestFolder()
{
    return QUORVEN_TEST_LV2_PATH;
}

void useBuiltHost()
{
    tandel::RackFarmHost::setHelperPath (hostPath());
    ::setenv ("QUORVEN_RACK_LV2_PATH", testGuestFolder().c_str(), 1);
}

HostRun runHost (const std::vector<std::string>& args, int timeoutMs)
{
    std::vector<std::string> words { hostPath() };
    words.insert (words.end(), args.begin(), args.end());
    const auto run = qvtest::runProgram (words, timeoutMs);
    HostRun host;
    host.exitCode = run.exitCode;
    host.timedOut = run.timedOut;
    host.out = run.out;
    host.err = run.err;
    return host;
}

pid_t spawnHost (const std::vector<std::string>& args)
{
    std::vector<std::string> words { hostPath() };
    words.insert (words.end(), args.begin(), args.end());
    auto argv = qvtest::argvPointers (words);

    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init (&actions);
    ::posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = ::posix_spawn (&pid, words[0].c_str(), &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy (&actions);
    return spawned == 0 ? pid : -1;
}

int reapWithin (pid_t pid, int timeoutMs)
{
    int status = 0;
    const bool ended = waitUntil ([&] { return ::waitpid (pid, &status, WNOHANG) == pid; }, timeoutMs);
    if (! ended)
    {
        ::kill (pid, SIGKILL);
        ::waitpid (pid, &status, 0);
        return -2;
    }
    return WIFEXITED (status) ? WEXITSTATUS (status) : -1;
}

bool waitUntil (const std::function<bool()>& condition, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    while (! condition())
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    return true;
}

bool processExists (pid_t pid)
{
    return pid > 0 && (::kill (pid, 0) == 0 || errno != ESRCH);
}

namespace
{
    /** The state letter of /proc/<pid>/stat ('R', 'S', 'T', 'Z', ...), 0 when unreadable. */
    char processState (pid_t pid)
    {
        std::ifstream stat ("/proc/" + std::to_string (pid) + "/stat");
        std::string line;
        if (! std::getline (stat, line))
            return 0;
        const auto close = line.rfind (')');
        return close != std::string::npos && close + 2 < line.size() ? line[close + 2] : 0;
    }
}

bool isZombie (pid_t pid)
{
    return processState (pid) == 'Z';
}

bool isStopped (pid_t pid)
{
    return processState (pid) == 'T';
}

bool stopProcess (pid_t pid)
{
    return ::kill (pid, SIGSTOP) == 0 && waitUntil ([pid] { return isStopped (pid); }, 5000);
}

bool hasEnded (pid_t pid)
{
    siginfo_t info {};
    return ::waitid (P_PID, (id_t) pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

std::vector<std::string> pagesOf (pid_t mainPid)
{
    std::vector<std::string> found;
    const std::string farm = "quorven.farm." + std::to_string (mainPid);
    const std::string chairPrefix = "quorven.rack." + std::to_string (mainPid) + ".";
    if (DIR* dir = ::opendir ("/dev/shm"))
    {
        while (const dirent* e = ::readdir (dir))
        {
            const std::string name = e->d_name;
            if (name == farm || name.rfind (farm + ".", 0) == 0 || name.rfind (chairPrefix, 0) == 0)
                found.push_back (name);
        }
        ::closedir (dir);
    }
    return found;
}

//==============================================================================
HandPage::HandPage (const std::string& n, std::size_t b) : name (n), bytes (b)
{
    ok = ipc::createPage (name, bytes, fd, mapped) == ipc::CreateResult::created;
}

HandPage::~HandPage()
{
    ipc::closePage (fd, mapped, bytes);
    if (ok)
        ::shm_unlink (name.c_str());
}

void initFarm (ipc::Farm& farm)
{
    farm.version = ipc::kFarmVersion;
    ipc::storeRelease (farm.magic, ipc::kFarmMagic);
}

void initChair (ipc::Shared& page, double sampleRate, int maxBlock, int channels)
{
    page.sampleRate = sampleRate;
    page.maxBlock = maxBlock;
    page.numChannels = channels;
    page.version = ipc::kChairVersion;
    ipc::storeRelease (page.magic, ipc::kChairMagic);
}

void postCommand (ipc::Shared& page, ipc::Command command)
{
    ipc::storeRelaxed (page.command, (std::int32_t) command);
    ipc::fetchAdd (page.commandSeq, (std::uint64_t) 1);
}

bool commandAndWait (ipc::Shared& page, ipc::Command command, int timeoutMs)
{
    postCommand (page, command);
    const auto seq = ipc::loadAcquire (page.commandSeq);
    return waitUntil ([&] { return ipc::loadAcquire (page.commandAck) == seq; }, timeoutMs);
}

namespace
{
    /** One process as /proc/<pid>/stat tells it. */
    struct ProcessStat
    {
        pid_t pid = 0;
        std::string command;
        char state = 0;
        pid_t parent = 0;
        pid_t group = 0;
    };

    /** Every process on the machine (those that end while being read are left out). */
    std::vector<ProcessStat> everyProcess()
    {
        std::vector<ProcessStat> all;
        DIR* proc = ::opendir ("/proc");
        if (proc == nullptr)
            return all;
        while (const dirent* entry = ::readdir (proc))
        {
            ProcessStat p;
            p.pid = (pid_t) std::atoi (entry->d_name);
            if (p.pid <= 0)
                continue;
            std::ifstream stat ("/proc/" + std::string (entry->d_name) + "/stat");
            const std::string text ((std::istreambuf_iterator<char> (stat)), std::istreambuf_iterator<char>());
            // pid (comm) state ppid pgrp ...: the command may hold blanks and brackets.
            const auto open = text.find ('('), close = text.rfind (')');
            int parent = 0, group = 0;
            if (open == std::string::npos || close == std::string::npos
                || std::sscanf (text.c_str() + close + 1, " %c %d %d", &p.state, &parent, &group) != 3)
                continue;
            p.command = text.substr (open + 1, close - open - 1);
            p.parent = (pid_t) parent;
            p.group = (pid_t) group;
            all.push_back (p);
        }
        ::closedir (proc);
        return all;
    }
}

std::vector<pid_t> processesInGroup (pid_t group)
{
    std::vector<pid_t> found;
    for (const auto& p : everyProcess())
        if (group > 0 && p.group == group && p.state != 'Z')
            found.push_back (p.pid);
    return found;
}

std::vector<pid_t> livingChildrenNamed (pid_t parent, const std::string& name)
{
    std::vector<pid_t> living;
    for (const auto& p : everyProcess())
    {
        if (p.parent != parent || p.command != name)
            continue;
        if (p.state == 'Z')
            ::waitpid (p.pid, nullptr, WNOHANG);
        else
            living.push_back (p.pid);
    }
    return living;
}

std::vector<std::string> entriesIn (const std::string& path)
{
    std::vector<std::string> names;
    if (DIR* folder = ::opendir (path.c_str()))
    {
        while (const dirent* entry = ::readdir (folder))
            if (std::strcmp (entry->d_name, ".") != 0 && std::strcmp (entry->d_name, "..") != 0)
                names.push_back (entry->d_name);
        ::closedir (folder);
    }
    return names;
}

bool setParamAndWait (ipc::Shared& page, const char* name, float normalised, int timeoutMs)
{
    const int index = paramIndex (page, name);
    if (index < 0)
        return false;
    page.paramIndex = index;
    page.paramValue = normalised;
    return commandAndWait (page, ipc::commandSetParam, timeoutMs);
}

bool renderAndWait (ipc::Shared& page, int timeoutMs)
{
    const auto next = ipc::loadRelaxed (page.renderRequest) + 1;
    ipc::storeRelease (page.renderRequest, next);
    ipc::futexWake (ipc::lowHalf (page.renderRequest));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    while (ipc::loadAcquire (page.renderDone) != next)
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

int paramIndex (const ipc::Shared& page, const std::string& name)
{
    const int count = ipc::loadAcquire (page.paramCount);
    for (int i = 0; i < count && i < ipc::kMaxParams; ++i)
        if (ipc::getText (page.params[i].name) == name)
            return i;
    return -1;
}

std::string createForeignPage (const std::string& name, std::size_t bytes)
{
    if (::geteuid() != 0)
        return "these tests are not running as root, so they cannot act as another user";

    int report[2];
    if (::pipe (report) != 0)
        return "no pipe";

    const pid_t child = ::fork();
    if (child == 0)
    {
        // Only async-signal-safe calls between fork and _exit.
        ::close (report[0]);
        char code = 1;
        if (::setgid (65534) == 0 && ::setuid (65534) == 0)
        {
            const int fd = ::shm_open (name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
            code = (fd >= 0 && ::ftruncate (fd, (off_t) bytes) == 0) ? 0 : 2;
        }
        [[maybe_unused]] const auto written = ::write (report[1], &code, 1);
        ::_exit (0);
    }
    ::close (report[1]);
    char code = 3;
    [[maybe_unused]] const auto got = ::read (report[0], &code, 1);
    ::close (report[0]);
    ::waitpid (child, nullptr, 0);

    switch (code)
    {
        case 0:  return {};
        case 1:  return "could not become the user nobody";
        case 2:  return "the user nobody could not create the page";
        default: return "the child that acts as nobody did not answer";
    }
}

std::string plantForeignFifo (const std::string& name, unsigned mode)
{
    if (::geteuid() != 0)
        return "these tests are not running as root, so they cannot act as another user";

    char modeText[16];
    std::snprintf (modeText, sizeof (modeText), "%o", mode);
    std::vector<std::string> words { "/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                     "/usr/bin/mkfifo", "-m", modeText, ipc::shmFilePath (name) };
    auto argv = qvtest::argvPointers (words);
    pid_t pid = 0;
    if (::posix_spawn (&pid, words[0].c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        return "setpriv could not be started";
    int status = 0;
    ::waitpid (pid, &status, 0);
    if (! WIFEXITED (status) || WEXITSTATUS (status) != 0)
        return "setpriv could not plant a FIFO as the user nobody";
    return {};
}

} // namespace racktest
