// The unattended mix on full-length songs made unlike the project's own (HeldOutSong), judged
// from outside (MixJudge), as the test HeldOutMixTest does on short ones: the per-song table of
// every check, each lane's level against where the book's targets put it, and the wall times of
// the quick listen and the bounce of a 13-stem song.
//
//   build/bench/quorven_bench --benchmark_filter=HeldOutMix
//
// runs the tuning songs at 60 s. QUORVEN_HELDOUT_SET=judged runs the judged songs instead (kept
// out of every tuning choice: run them once, when a change is done), QUORVEN_HELDOUT_SET=studied
// the set judged before them (free to run); QUORVEN_HELDOUT_SECONDS sets
// another length; QUORVEN_HELDOUT_SEEDS="11 13" picks seeds of the set;
// QUORVEN_HELDOUT_SECOND_LISTEN=0 leaves out the second listen (and the 1v2 column, half the
// time: a quick look after one listen and the bounce alone). The times are wall
// times on whatever else the machine is doing: quote them with the machine's load.

#include "support/DeskRun.h"
#include "support/HeldOutSong.h"
#include "support/MixJudge.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

namespace
{

std::string envOr (const char* name, const char* fallback)
{
    const char* v = std::getenv (name);
    return v != nullptr && *v != 0 ? v : fallback;
}

std::vector<std::uint32_t> seedsToRun()
{
    const auto set = envOr ("QUORVEN_HELDOUT_SET", "tuning");
    auto seeds = set == "judged" ? qvtest::heldOutJudgedSeeds() : set == "studied" ? qvtest::heldOutStudiedSeeds() : qvtest::heldOutTuningSeeds();
    const auto picked = envOr ("QUORVEN_HELDOUT_SEEDS", "");
    if (picked.empty())
        return seeds;
    std::vector<std::uint32_t> out;
    std::istringstream in (picked);
    for (std::uint32_t s; in >> s;)
        for (auto k : seeds)
            if (k == s)
                out.push_back (s);
    return out;
}

void HeldOutMix (benchmark::State& state)
{
    if (! qvtest::heldOutSongAvailable())
    {
        state.SkipWithError ("fluidsynth or the FluidR3 sound font is missing");
        return;
    }
    const double seconds = std::atof (envOr ("QUORVEN_HELDOUT_SECONDS", "60").c_str());
    const auto book = qvtest::defaultBookTargets();
    std::vector<qvtest::MixVerdict> verdicts;
    std::vector<std::string> labels, lanes;
    for (auto _ : state)
    {
        for (auto seed : seedsToRun())
        {
            std::string error;
            const auto song = qvtest::makeHeldOutSong (seed, seconds, error);
            if (song.stems.empty())
            {
                state.SkipWithError (error.c_str());
                return;
            }
            const auto rootDir = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("quorven-heldout-bench", "");
            rootDir.createDirectory();
            const auto root = rootDir.getFullPathName().toStdString();
            const auto home = root + "/home";
            juce::File (home + "/.tandel/rulebooks").createDirectory();
#ifdef QUORVEN_RULEBOOKS_DIR
            juce::File (QUORVEN_RULEBOOKS_DIR "/ixomar.json").copyFileTo (juce::File (home + "/.tandel/rulebooks/ixomar.json"));
#endif
            const auto stems = root + "/Song " + std::to_string (seed);
            juce::File (stems).createDirectory();
            qvtest::writeHeldOutSong (song, stems, error);
            ::setenv ("TANDEL_HOME", home.c_str(), 1);
            const auto desk = qvtest::DeskRun().run (stems, song.humLane, envOr ("QUORVEN_HELDOUT_SECOND_LISTEN", "1") != "0");
            ::unsetenv ("TANDEL_HOME");
            verdicts.push_back (qvtest::judgeMix (song, desk, book));
            labels.push_back (song.label());
            lanes.push_back (verdicts.back().laneTable());
            std::printf ("[held-out mix] %s\n%s\n%s\n%s", song.label().c_str(), qvtest::MixVerdict::tableHeader().c_str(),
                         verdicts.back().tableRow().c_str(), lanes.back().c_str());
            for (const auto& f : verdicts.back().failures())
                std::printf ("  missed: %s\n", f.c_str());
            std::fflush (stdout);
            if (envOr ("QUORVEN_KEEP_HELDOUT", "").empty())
                rootDir.deleteRecursively();
        }
    }
    std::printf ("\n[held-out mix] %s set, %.0f s songs\n%s\n", envOr ("QUORVEN_HELDOUT_SET", "tuning").c_str(), seconds,
                 qvtest::MixVerdict::tableHeader().c_str());
    int usable = 0;
    double listen = 0.0, bounce = 0.0;
    for (const auto& v : verdicts)
    {
        std::printf ("%s\n", v.tableRow().c_str());
        usable += v.failures().empty();
        listen += v.listenSeconds;
        bounce += v.bounceSeconds;
    }
    std::fflush (stdout);
    const double n = verdicts.empty() ? 1.0 : (double) verdicts.size();
    state.counters["songs"] = (double) verdicts.size();
    state.counters["songs_meeting_every_goal"] = usable;
    state.counters["listen_s_13_stems"] = listen / n;
    state.counters["bounce_s_13_stems"] = bounce / n;
    state.counters["song_s"] = seconds;
}
BENCHMARK (HeldOutMix)->Unit (benchmark::kSecond)->Iterations (1)->UseRealTime();

} // namespace
