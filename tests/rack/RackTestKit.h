#pragma once

#include "rack/ipc/RackPages.h"
#include "support/TestGuests.h"

#include <functional>
#include <string>
#include <vector>

#include <sys/types.h>

/** Helpers for the rack tests: running QuorvenRackHost as a real child process, pages made
    by hand (as the main program or as another user would), and checks on processes and on
    /dev/shm. */
namespace racktest
{

/** The rack host program built beside the tests. */
std::string hostPath();

/** Points tandel::RackFarmHost at the built rack host (tests do not run beside it) and lets
    rack hosts started from now on find the misbehaving test guests (QUORVEN_RACK_LV2_PATH). */
void useBuiltHost();

/** The folder holding the misbehaving guests' LV2 bundle, built beside the tests. */
std::string testGuestFolder();

/** Outcome of one run of the rack host. */
struct HostRun
{
    int exitCode = -1;       ///< -1 when it died by a signal or was killed at the time limit
    bool timedOut = false;
    std::string out;         ///< standard output
    std::string err;         ///< standard error
};

/** Runs the rack host with `args` to its end (killed after `timeoutMs`). */
HostRun runHost (const std::vector<std::string>& args, int timeoutMs = 15000);

/** Starts the rack host with `args` in the background (standard output and error to
    /dev/null); returns its pid or -1. */
pid_t spawnHost (const std::vector<std::string>& args);

/** Waits up to `timeoutMs` for child `pid` to end and reaps it; its exit code, -1 when it
    died by a signal, -2 when it was still running (it is then killed and reaped). */
int reapWithin (pid_t pid, int timeoutMs);

/** Polls `condition` every millisecond for up to `timeoutMs`; true once it holds. */
bool waitUntil (const std::function<bool()>& condition, int timeoutMs);

/** True while `pid` exists in any state (a zombie counts). */
bool processExists (pid_t pid);

/** True when `pid` is a zombie (ended, not yet reaped). */
bool isZombie (pid_t pid);

/** True when `pid` is stopped by a signal (SIGSTOP takes effect after kill() returns). */
bool isStopped (pid_t pid);

/** Sends SIGSTOP to `pid` and waits until it has taken effect; false when it did not. */
bool stopProcess (pid_t pid);

/** True when our child `pid` has ended and can be reaped (it is not reaped by this call). */
bool hasEnded (pid_t pid);

/** The processes in process group `group` (read from /proc), zombies left out
    (an ended process waiting for its parent to collect it runs nothing). */
std::vector<pid_t> processesInGroup (pid_t group);

/** Living (not zombie) processes whose parent is `parent` and whose command is `name`; zombies
    among them are reaped (a subreaper collects orphans this way). */
std::vector<pid_t> livingChildrenNamed (pid_t parent, const std::string& name);

/** The names in folder `path` (empty when it is empty or missing). */
std::vector<std::string> entriesIn (const std::string& path);

/** The names under /dev/shm of the farm and chair pages of process `mainPid`. */
std::vector<std::string> pagesOf (pid_t mainPid);

/** A page made by hand, as the main program makes them; unmapped and unlinked on
    destruction. */
struct HandPage
{
    HandPage (const std::string& name, std::size_t bytes);
    ~HandPage();
    HandPage (const HandPage&) = delete;
    HandPage& operator= (const HandPage&) = delete;

    std::string name;
    std::size_t bytes;
    int fd = -1;
    void* mapped = nullptr;
    bool ok = false;

    tandel::rackipc::Farm& farm()   { return *static_cast<tandel::rackipc::Farm*> (mapped); }
    tandel::rackipc::Shared& chair() { return *static_cast<tandel::rackipc::Shared*> (mapped); }
};

/** Initialises a hand-made farm page (version, then magic). */
void initFarm (tandel::rackipc::Farm& farm);

/** Initialises a hand-made chair page for `sampleRate` Hz, `maxBlock` samples, `channels`. */
void initChair (tandel::rackipc::Shared& page, double sampleRate, int maxBlock, int channels);

/** Issues `command` on a page (arguments must already be in place). */
void postCommand (tandel::rackipc::Shared& page, tandel::rackipc::Command command);

/** Issues `command` and waits up to `timeoutMs` for its acknowledgement. */
bool commandAndWait (tandel::rackipc::Shared& page, tandel::rackipc::Command command, int timeoutMs = 10000);

/** Sets the published parameter named exactly `name` to `normalised` (command 3) and waits up
    to `timeoutMs` for the acknowledgement; false when there is no such parameter or no answer. */
bool setParamAndWait (tandel::rackipc::Shared& page, const char* name, float normalised, int timeoutMs = 5000);

/** Renders the page's audio area (numChannels and numSamples already set) and waits up to
    `timeoutMs` for it; true when done in time. */
bool renderAndWait (tandel::rackipc::Shared& page, int timeoutMs = 5000);

/** The index of the published parameter named exactly `name`, -1 when none. */
int paramIndex (const tandel::rackipc::Shared& page, const std::string& name);

/** Creates a page named `name` of `bytes` owned by the user "nobody" (a child drops to that
    user first); empty on success, else why it could not. The caller removes it. */
std::string createForeignPage (const std::string& name, std::size_t bytes);

/** Plants a FIFO named `name` under /dev/shm as the user "nobody" (through setpriv), with
    `mode`; empty on success, else why it could not. The caller removes it. */
std::string plantForeignFifo (const std::string& name, unsigned mode);

/** The misbehaving guests (tests/rack/guests), named once for every suite. */
using namespace qvtest::guests;

/** The LV2 guests the tests use (Debian packages x42-plugins and zam-plugins). */
constexpr const char* kEqUri = "http://gareus.org/oss/lv2/fil4#stereo";
constexpr const char* kCompUri = "urn:zamaudio:ZamComp";
constexpr const char* kBalanceUri = "http://gareus.org/oss/lv2/balance";
constexpr const char* kCalfMonoCompUri = "http://calf.sourceforge.net/plugins/MonoCompressor";

} // namespace racktest
