/*
 * Launches the plug-in host as a child process tied to the given display and JACK server, with its
 * output in a log file in the home folder, and ends it by signal. A positive pid marks a running
 * child, and start and stop go by it.
 */
#include "support/JalvHost.h"

#include "support/TempHome.h"

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace qvtest
{

JalvHost::JalvHost (const XvfbServer& display, const DummyJack& jack, std::string lv2, std::string pluginUri, std::string homeFolder)
    : xvfb (display), server (jack), lv2Path (std::move (lv2)), uri (std::move (pluginUri)), home (std::move (homeFolder))
{
    ::mkdir (home.c_str(), 0700);
    logPath = home + "/jalv.log";
}

JalvHost::~JalvHost()
{
    stop();
}

bool JalvHost::available()
{
    return ! programPath ("jalv.gtk3").empty();
}

bool JalvHost::start (const std::string& clientName, const std::vector<std::string>& extraArgs)
{
    // A second start while the host runs launches nothing and returns true; a missing program,
    // display or server returns false.
    if (running() || ! available() || ! xvfb.running() || ! server.running())
        return running();
    std::vector<std::string> words { programPath ("jalv.gtk3"), "--jack-name", clientName };
    words.insert (words.end(), extraArgs.begin(), extraArgs.end());
    words.push_back (uri);
    auto env = server.clientEnvironment();
    env.insert ({ { "DISPLAY", xvfb.display() }, { "LV2_PATH", lv2Path }, { "HOME", home }, { "TANDEL_HOME", home },
                  // No accessibility bus or settings daemon on a test display: GTK must not wait for one.
                  { "NO_AT_BRIDGE", "1" }, { "GSETTINGS_BACKEND", "memory" } });
    pid = startProgram (words, logPath, env);
    if (pid <= 0)
        pid = -1;
    return running();
}

ChildOutcome JalvHost::stop (int boundMs)
{
    if (! running())
        return {};
    const auto outcome = stopProgram (pid, SIGTERM, boundMs);
    // Forgetting the pid lets start run again and keeps a later stop from signalling another
    // process that has since taken that number.
    pid = -1;
    return outcome;
}

std::string JalvHost::log() const
{
    return readFile (logPath);
}

} // namespace qvtest
