#pragma once

// Running the built plug-in in a host in a child process, and reading what the host printed:
// shared by the tests in real hosts (the processor suite's, and every window's teardown and
// screenshots inside a host). The host runners need the built plug-in's locations as the
// including suite's definitions: QUORVEN_LV2_URI, QUORVEN_PLUGIN_LV2_DIR, QUORVEN_LV2_HARNESS.

#include "support/Subprocess.h"
#include "support/XvfbServer.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace qvtest::hosts
{

/** No X display: a foreign X server at :0 must never be reached by a plug-in under test. */
using qvtest::kNoDisplay;

/** Hosts get a minute; a refused state restores in milliseconds. Both bounds are generous. */
inline constexpr int kHostTimeoutMs = 60000;
inline constexpr double kRestoreBoundMs = 5000.0;

/** "RESTORED <ms>" from a host's output, or -1. */
inline double restoredMs (const std::string& out)
{
    std::istringstream lines (out);
    std::string word;
    while (lines >> word)
        if (word == "RESTORED")
        {
            double ms = -1.0;
            lines >> ms;
            return ms;
        }
    return -1.0;
}

/** "VALUE <when> <id> <value>" lines of the harness for one moment. */
inline std::map<std::string, double> valuesAt (const std::string& out, const std::string& when)
{
    std::map<std::string, double> values;
    std::istringstream lines (out);
    std::string line;
    while (std::getline (lines, line))
    {
        std::istringstream words (line);
        std::string tag, moment, id;
        double v = 0.0;
        if (words >> tag >> moment >> id >> v && tag == "VALUE" && moment == when)
            values[id] = v;
    }
    return values;
}

/** The line before a host's crash report in its standard error (see runArdour). */
constexpr const char* kCrashReportMark = "QV-HOST-CRASH-REPORT";

inline std::string describe (const qvtest::ProgramRun& run)
{
    std::ostringstream text;
    // A crash report comes whole: where the host died is what a failure has to show.
    const auto report = run.err.find (kCrashReportMark);
    text << "exit " << run.exitCode << ", signal " << run.signal << (run.timedOut ? ", killed at the time limit" : "")
         << " after " << run.seconds << " s\n" << run.out.substr (0, 2000) << "\n"
         << run.err.substr (0, std::min (report, (size_t) 2000));
    if (report != std::string::npos)
        text << "\n" << run.err.substr (report, 200000);
    return text.str();
}

/** The host ended by itself, cleanly, and the restore returned within the bound. */
inline void expectEndedAndRestoredQuickly (const qvtest::ProgramRun& run)
{
    ASSERT_TRUE (run.started);
    ASSERT_FALSE (run.timedOut) << describe (run);
    ASSERT_EQ (run.signal, 0) << describe (run);
    ASSERT_EQ (run.exitCode, 0) << describe (run);
    const auto ms = restoredMs (run.out);
    EXPECT_GE (ms, 0.0) << describe (run);
    EXPECT_LT (ms, kRestoreBoundMs);
}

#ifdef QUORVEN_LV2_HARNESS
/** Runs the lilv host on the built LV2 bundle with `args` (after the bundle and the URI), with
    HOME and TANDEL_HOME at `home`. */
inline qvtest::ProgramRun runLv2Harness (const std::vector<std::string>& args, const std::string& home,
                                         int timeoutMs = kHostTimeoutMs)
{
    std::vector<std::string> words { QUORVEN_LV2_HARNESS, QUORVEN_PLUGIN_LV2_DIR, QUORVEN_LV2_URI };
    words.insert (words.end(), args.begin(), args.end());
    return qvtest::runProgram (words, timeoutMs, { { "DISPLAY", kNoDisplay }, { "HOME", home }, { "TANDEL_HOME", home } });
}
#endif

#if defined (QUORVEN_LV2_URI) && defined (QUORVEN_PLUGIN_LV2_DIR)
/** Debian's Ardour as a headless Lua session tool (its scripts pick the dummy backend). */
constexpr const char* kArdourLua = "/usr/bin/ardour7-lua";

/** A script for kArdourLua that makes the session QV_SESSION with one track, the plug-in QV_URI
    on it, saves it after the plug-in has run a moment and closes it; prints "MADE". */
constexpr const char* kArdourMakeSession =
    "AudioEngine:set_backend (\"None (Dummy)\", \"\", \"\")\n"
    "AudioEngine:start ()\n"
    "Session = create_session (os.getenv (\"QV_SESSION\"), \"s\", 48000)\n"
    "local tracks = Session:new_audio_track (2, 2, nil, 1, \"T\", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)\n"
    "local strip = ARDOUR.LuaAPI.new_plugin (Session, os.getenv (\"QV_URI\"), ARDOUR.PluginType.LV2, \"\")\n"
    "assert (not strip:isnil ())\n"
    "tracks:front ():add_processor_by_index (strip, 0, nil, true)\n"
    "ARDOUR.LuaAPI.usleep (300000)\n"
    "Session:save_state (\"\", false, false, false, false, false)\n"
    // The tool crashes on leaving when the script still holds a track then (its ports go after
    // the engine that made them): let go of them first.
    "tracks = nil\n"
    "strip = nil\n"
    "collectgarbage ()\n"
    "close_session ()\n"
    "print (\"MADE\")\n";

/** The fault reporter preloaded into Ardour (built beside the lilv host), or "" when missing. */
inline std::string hostCrashFrames()
{
    const auto library = juce::File (QUORVEN_LV2_HARNESS).getSiblingFile ("qv_host_crash_frames.so");
    return library.existsAsFile() ? library.getFullPathName().toStdString() : std::string();
}

/** Runs Ardour's Lua tool on `script` with the built LV2 bundle on its plug-in path, the
    plug-in's URI in QV_URI, `session` in QV_SESSION, HOME and TANDEL_HOME at `home` (made when
    missing) and `env` added (a name in `env` keeps its value there). The fault reporter is
    preloaded: when Ardour dies by a fault signal, the faulting thread's frames (and, with gdb
    installed, every thread's stack) follow kCrashReportMark at the end of the run's standard
    error. */
inline qvtest::ProgramRun runArdour (const std::string& script, const std::string& session, const std::string& home,
                                     int timeoutMs, std::map<std::string, std::string> env = {})
{
    juce::File (home).createDirectory();
    const auto lv2Path = juce::File (QUORVEN_PLUGIN_LV2_DIR).getParentDirectory().getFullPathName().toStdString();
    env.insert ({ { "QV_SESSION", session }, { "QV_URI", QUORVEN_LV2_URI }, { "LV2_PATH", lv2Path },
                  { "HOME", home }, { "TANDEL_HOME", home }, { "DISPLAY", kNoDisplay } });
    const auto crashFile = juce::File (home).getChildFile ("qv-host-crash.txt");
    crashFile.deleteFile();
    if (const auto reporter = hostCrashFrames(); ! reporter.empty())
        env.insert ({ { "LD_PRELOAD", reporter }, { "QV_CRASH_FILE", crashFile.getFullPathName().toStdString() },
                      { "QV_CRASH_GDB", "/usr/bin/gdb" } });
    auto run = qvtest::runProgram ({ kArdourLua, script }, timeoutMs, env);
    if (crashFile.existsAsFile())
        run.err += std::string ("\n") + kCrashReportMark + "\n" + crashFile.loadFileAsString().toStdString();
    return run;
}

/** Whether a run ended by a signal whose crash report shows a frame of the plug-in's library on
    the faulting thread. A signal with no report (the reporter could not run) counts as the
    plug-in's: nothing shows it was not. */
inline bool crashedInPlugin (const qvtest::ProgramRun& run)
{
    if (run.signal == 0)
        return false;
    const auto report = run.err.find (kCrashReportMark);
    if (report == std::string::npos || run.err.find ("QV-FRAME", report) == std::string::npos)
        return true;
    const auto library = juce::File (QUORVEN_PLUGIN_LV2_LIBRARY).getFileName().toStdString();
    std::istringstream lines (run.err.substr (report));
    std::string line;
    while (std::getline (lines, line))
        if (line.rfind ("QV-FRAME ", 0) == 0)
        {
            const auto tab = line.find ('\t');
            const auto module = line.substr (0, tab);
            if (module.size() >= library.size() && module.compare (module.size() - library.size(), library.size(), library) == 0)
                return true;
        }
    return false;
}

/** A plug-in's latest saved state under `folder` (a session's plugins/, or plugins/<id> for
    one plug-in): <folder>/.../state<N>/state.ttl with N largest; none when there is none. */
inline juce::File savedArdourState (const juce::File& folder)
{
    juce::File latest;
    int latestNumber = -1;
    for (const auto& file : folder.findChildFiles (juce::File::findFiles, true, "state.ttl"))
    {
        const auto number = file.getParentDirectory().getFileName().fromFirstOccurrenceOf ("state", false, false).getIntValue();
        if (number > latestNumber)
        {
            latestNumber = number;
            latest = file;
        }
    }
    return latest;
}

/** Where the plug-in's state string sits in a saved state's text: [begin, end) inside its
    quotes, or -1s. */
inline std::pair<int, int> stateStringRange (const juce::String& text)
{
    const auto key = text.indexOf (":StateString>");
    const auto begin = key < 0 ? -1 : text.indexOfChar (key, '"');
    const auto end = begin < 0 ? -1 : text.indexOfChar (begin + 1, '"');
    return { begin < 0 ? -1 : begin + 1, end };
}
#endif

} // namespace qvtest::hosts
