#pragma once

#include "support/DummyJack.h"
#include "support/Subprocess.h"
#include "support/XvfbServer.h"

#include <sys/types.h>

#include <string>
#include <vector>

namespace qvtest
{

/** A real LV2 host with a screen: jalv.gtk3 showing a plug-in's own editor (its LV2 UI, not
    jalv's generic controls) in a window on an Xvfb display, running as a client of a dummy JACK
    server. A window's test photographs and drives it there (XdoDriver, XvfbServer::windowPixels)
    and checks its teardown: the host asked to leave must leave cleanly, in time.

    jalv quits on SIGTERM as on closing its window (it handles the signal and closes the plug-in
    and its JACK client). The display, the server and the folder stay the caller's and must
    outlive this fixture. Test thread only; not copyable. */
class JalvHost
{
public:
    /** `lv2Path` the folder holding the bundle (LV2_PATH), `uri` the plug-in, `home` its HOME and
        TANDEL_HOME (made when missing). */
    JalvHost (const XvfbServer& display, const DummyJack& jack, std::string lv2Path, std::string uri, std::string home);
    ~JalvHost();

    JalvHost (const JalvHost&) = delete;
    JalvHost& operator= (const JalvHost&) = delete;

    /** False when jalv.gtk3 is not installed. */
    static bool available();

    /** Starts jalv.gtk3 as JACK client `clientName` with `extraArgs` before the URI. */
    bool start (const std::string& clientName = "qvjalv", const std::vector<std::string>& extraArgs = {});

    /** Asks the host to leave (SIGTERM) and waits for its end for at most `boundMs`, then kills it. */
    ChildOutcome stop (int boundMs = 30000);

    /** True while the host started here has not been stopped. */
    bool running() const noexcept { return pid > 0; }

    /** The host's process id (-1 when not running). */
    pid_t processId() const noexcept { return pid; }

    /** What the host printed so far. */
    std::string log() const;

private:
    const XvfbServer& xvfb;
    const DummyJack& server;
    std::string lv2Path, uri, home, logPath;
    pid_t pid = -1;
};

} // namespace qvtest
