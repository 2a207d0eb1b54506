#pragma once

#include "support/Subprocess.h"

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace qvtest
{

/** A JACK server of one test's own on the dummy backend (48 kHz, 512 frames; no sound card),
    started, stopped and started again under the same name as the test needs: a client that
    plays while its server goes away is a case the studio desk and the live desk must survive.

    The server's command line lives once, in support/jack_dummy.sh (which the real-host scripts
    source); this class runs that script, which becomes jackd. Its name is one of eight fixed ones
    held by a lock while the server lives (`base` names it in messages), so tests side by side
    never meet and a killed server's slot in libjack's registry is taken back by the next. Synchronous by default (every
    cycle waits for every client, up to 2 s): a client slowed by a loaded machine keeps its place
    in the stream. Clients started here never start a server of their own (JACK_NO_START_SERVER).

    Stopped (SIGTERM, SIGKILL after the bound) on destruction. Test thread only; not copyable. */
class DummyJack
{
public:
    /** `driverOptions` go to the dummy backend after its defaults and win over them: "-p", "128"
        for another period, "-C", "0", "-P", "0" for a server without system ports (so that the
        test's own clients are the only devices). */
    explicit DummyJack (const std::string& base, bool synchronous = true, std::vector<std::string> driverOptions = {});
    ~DummyJack();

    DummyJack (const DummyJack&) = delete;
    DummyJack& operator= (const DummyJack&) = delete;

    /** False when jackd or the JACK example tools are missing (the reason in why()). */
    bool available() const;

    /** Starts the server and waits until it takes clients, for at most `boundMs`; while every
        server slot of the machine is taken (eight at most), it waits for one within that bound. */
    bool start (int boundMs = 180000);

    /** Stops the server (SIGTERM) and waits for its end, killing it after `boundMs`. */
    ChildOutcome stop (int boundMs = 20000);

    /** True while the server this fixture started has not ended. */
    bool running() const { return pid > 0; }

    /** The server's name (JACK_DEFAULT_SERVER for its clients), chosen by the first `start`. */
    const std::string& name() const noexcept { return serverName; }

    /** The environment a client of this server gets (its name; no server started by libjack). */
    std::map<std::string, std::string> clientEnvironment() const;

    /** Starts a JACK client program, `argv[0]` a name on the PATH or a path, output appended to
        `logPath`; with `cleanExit` a client that handles no signal closes on SIGTERM first
        (support/JackCleanExit.c). Its process id, or -1. End it with stopProgram. */
    pid_t startClient (std::vector<std::string> argv, const std::string& logPath, bool cleanExit = false) const;

    /** Records `ports` into the WAV file `path` (one channel each, in the same cycles) for
        `seconds` at `bits` bits, with jack_rec as the real-host scripts do. */
    ProgramRun record (const std::vector<std::string>& ports, int seconds, const std::string& path, int bits = 32) const;

    /** Measures a loop's delay with jack_iodelay as the real-host scripts do: its output goes
        into each of `into` and `from` comes back into its input (both empty: its output straight
        back into its input, the bare loop). Runs until it has measured, at most `boundMs`, then
        closes its client cleanly. The delay in whole frames, or -1 when it measured none. */
    int loopDelayFrames (const std::vector<std::string>& into = {}, const std::string& from = {}, int boundMs = 60000) const;

    /** Runs a JACK example tool (jack_lsp, jack_connect, ...) against this server. */
    ProgramRun tool (std::vector<std::string> argv, int boundMs = 30000) const;

    /** The server's own output so far and why the fixture failed, for a failure message. */
    std::string log() const;

    /** The server's period in frames (jack_dummy.sh's -p, unless the options give another): what a loop back into the graph is
        delayed by (a cycle reads what the loop wrote in the one before). */
    static constexpr int kPeriodFrames = 512;

private:
    bool claimSlot (int after);
    void releaseSlot();
    std::vector<std::string> serverWords() const;

    std::string label;
    std::string serverName;
    int slotFd = -1;
    int slotIndex = -1;
    bool sync;
    std::vector<std::string> backendOptions;
    pid_t pid = -1;
    std::string logPath;
    std::string why;
};

} // namespace qvtest
