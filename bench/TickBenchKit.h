#pragma once

// What the decision tick's benchmarks share: a fresh data folder for one benchmark and the
// percentile of a list of timings.

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace qvbench
{

/** TANDEL_HOME on a fresh folder (with its rulebooks folder) for one benchmark. */
struct TickBenchHome
{
    TickBenchHome() : folder (juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("quorven-tick-bench", ""))
    {
        folder.getChildFile (".tandel/rulebooks").createDirectory();
        ::setenv ("TANDEL_HOME", folder.getFullPathName().toRawUTF8(), 1);
    }
    ~TickBenchHome()
    {
        ::unsetenv ("TANDEL_HOME");
        folder.deleteRecursively();
    }

    juce::File book (const std::string& id) const { return folder.getChildFile (".tandel/rulebooks").getChildFile (id + ".json"); }

    juce::File folder;
};

/** The value at share `q` (0..1) of the sorted timings; 0 for none. */
inline double percentile (std::vector<double> v, double q)
{
    if (v.empty())
        return 0.0;
    std::sort (v.begin(), v.end());
    return v[(size_t) std::min<double> ((double) v.size() - 1.0, q * (double) v.size())];
}

} // namespace qvbench
