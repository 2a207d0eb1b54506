#pragma once

// Running the built plug-in in a host in a child process, and reading what the host printed:
// shared by the processor suite's tests in real hosts.

#include "support/Subprocess.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace qvtest::hosts
{

/** No X display: a foreign X server at :0 must never be reached by a plug-in under test. */
constexpr const char* kNoDisplay = ":65000";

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

inline std::string describe (const qvtest::ProgramRun& run)
{
    std::ostringstream text;
    text << "exit " << run.exitCode << ", signal " << run.signal << (run.timedOut ? ", killed at the time limit" : "")
         << " after " << run.seconds << " s\n" << run.out.substr (0, 2000) << "\n" << run.err.substr (0, 2000);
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

} // namespace qvtest::hosts
