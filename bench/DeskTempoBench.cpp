// The tempo the desk shows after one quick listen, on songs of known tempo: the held-out
// generator's songs (HeldOutSong) and the project's own (SongRenderer, every drum style), each
// written as a stems folder, loaded by the studio engine and heard once as the desk hears it
// (ListenDriver). Per song: its tempo, the desk's, whether that is the song's, its half, its
// double or something else, and what each lane locked (with how clearly four even hits filled
// the locked period), shows and is heard as.
//
//   build/bench/quorven_bench --benchmark_filter=DeskTempo
//
// DeskTempoHeldOut runs the tuning seeds at 60 s; QUORVEN_TEMPO_SEEDS="11 40 41" picks others
// (never the judged ones while tuning), QUORVEN_HELDOUT_SECONDS another length. DeskTempoOwnSongs
// runs the 24 songs in every key at 30 s (QUORVEN_TEMPO_OWN="0 5 9" picks some by index).
// QUORVEN_TEMPO_TRACE=1 prints every lane's estimate and lock on every tick.

#include "support/HeldOutSong.h"
#include "support/ListenDriver.h"
#include "support/SongRenderer.h"
#include "support/WavFiles.h"

#include "studio/DeskTempo.h"
#include "studio/StudioEngine.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace
{

std::string envOr (const char* name, const char* fallback)
{
    const char* v = std::getenv (name);
    return v != nullptr && *v != 0 ? v : fallback;
}

std::vector<int> numbersIn (const std::string& text)
{
    std::vector<int> out;
    std::istringstream in (text);
    for (int k; in >> k;)
        out.push_back (k);
    return out;
}

/** Named stems of one song. */
struct Lane
{
    std::string name;
    std::vector<std::vector<float>> audio;
};

const char* verdictOf (double shown, double bpm)
{
    if (! (shown > 0.0))
        return "none";
    for (auto [m, word] : { std::pair { 1.0, "right" }, std::pair { 0.5, "HALF" }, std::pair { 2.0, "DOUBLE" } })
        if (std::abs (shown / (m * bpm) - 1.0) < 0.03)
            return word;
    return "WRONG";
}

/** Writes the stems into a fresh folder, listens once as the desk does, and prints the row. */
std::string listenAndShow (const std::string& label, double bpm, const std::vector<Lane>& lanes, int& right)
{
    const auto root = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("quorven-tempo-bench", "");
    root.createDirectory();
    const auto home = root.getChildFile ("home");
    home.getChildFile (".tandel/rulebooks").createDirectory();
#ifdef QUORVEN_RULEBOOKS_DIR
    juce::File (QUORVEN_RULEBOOKS_DIR "/ixomar.json").copyFileTo (home.getChildFile (".tandel/rulebooks/ixomar.json"));
#endif
    const auto stems = root.getChildFile ("Song");
    stems.createDirectory();
    for (const auto& lane : lanes)
        qvtest::writeWav (stems.getChildFile (lane.name + ".wav").getFullPathName().toStdString(), lane.audio, 48000.0, 24);
    ::setenv ("TANDEL_HOME", home.getFullPathName().toRawUTF8(), 1);

    std::string row;
    {
        tandel::StudioEngine engine;
        juce::String note;
        engine.loadFolder (stems, note);
        engine.setEngineer ("ixomar");
        engine.prepare (48000.0, 512);
        qvtest::ListenDriver driver (engine);
        const bool trace = envOr ("QUORVEN_TEMPO_TRACE", "") == "1";
        int tick = 0;
        driver.beforeTick = [&]
        {
            if (! trace)
                return;
            std::printf ("  t%3d %5.1fs", tick++, engine.listenTickedSec.load());
            for (auto& lane : engine.stems)
                if (lane->processor != nullptr)
                    std::printf (" %s %.1f/%.1f", lane->name.substring (0, 5).toRawUTF8(), (double) lane->processor->tempo.bpm,
                                 (double) lane->processor->tempo.locked);
            std::printf ("\n");
        };
        driver.run (true, 30000.0);
        std::vector<const TandelAudioProcessor*> order;
        for (auto& lane : engine.stems)
            order.push_back (lane->processor.get());
        const double shown = tandel::deskTempoBpm (engine.master.get(), order);
        const char* verdict = verdictOf (shown, bpm);
        right += std::string (verdict) == "right";
        char head[200];
        std::snprintf (head, sizeof (head), "%-44s %6.1f %7.2f %-6s |", label.c_str(), bpm, shown, verdict);
        row = head;
        for (auto& lane : engine.stems)
            if (lane->processor != nullptr)
            {
                char cell[160];
                std::snprintf (cell, sizeof (cell), " %s %.1f/%.1f q%.2f (%s)", lane->name.toRawUTF8(), lane->processor->songMap.bpm,
                               (double) lane->processor->getReadout().tempoBpm, (double) lane->processor->tempo.lockedQuarterClarity,
                               lane->processor->currentInstrument().c_str());
                row += cell;
            }
        if (engine.master != nullptr)
            row += " | master " + std::to_string (engine.master->getReadout().tempoBpm);
    }
    ::unsetenv ("TANDEL_HOME");
    root.deleteRecursively();
    std::printf ("[desk tempo] %s\n", row.c_str());
    std::fflush (stdout);
    return row;
}

void DeskTempoHeldOut (benchmark::State& state)
{
    if (! qvtest::heldOutSongAvailable())
    {
        state.SkipWithError ("fluidsynth or the FluidR3 sound font is missing");
        return;
    }
    const double seconds = std::atof (envOr ("QUORVEN_HELDOUT_SECONDS", "60").c_str());
    std::vector<std::uint32_t> seeds = qvtest::heldOutTuningSeeds();
    if (const auto picked = numbersIn (envOr ("QUORVEN_TEMPO_SEEDS", "")); ! picked.empty())
        seeds.assign (picked.begin(), picked.end());
    int right = 0, songs = 0;
    for (auto _ : state)
        for (const auto seed : seeds)
        {
            std::string error;
            const auto song = qvtest::makeHeldOutSong (seed, seconds, error);
            if (song.stems.empty())
            {
                state.SkipWithError (error.c_str());
                return;
            }
            std::vector<Lane> lanes;
            for (const auto& stem : song.stems)
                lanes.push_back ({ stem.lane, stem.file });
            listenAndShow (song.label(), song.bpm, lanes, right);
            ++songs;
        }
    state.counters["songs"] = songs;
    state.counters["right"] = right;
}
BENCHMARK (DeskTempoHeldOut)->Unit (benchmark::kSecond)->Iterations (1)->UseRealTime();

void DeskTempoOwnSongs (benchmark::State& state)
{
    if (! qvtest::songRendererAvailable())
    {
        state.SkipWithError ("fluidsynth or the General MIDI sound font is missing");
        return;
    }
    auto specs = qvtest::songsInEveryKey();
    std::vector<int> which = numbersIn (envOr ("QUORVEN_TEMPO_OWN", ""));
    if (which.empty())
        for (int k = 0; k < (int) specs.size(); ++k)
            which.push_back (k);
    int right = 0, songs = 0;
    for (auto _ : state)
        for (const int k : which)
        {
            auto spec = specs[(size_t) k % specs.size()];
            spec.seconds = 30.0;
            std::string error;
            const auto s = qvtest::renderSong (spec, error);
            if (s.empty())
            {
                state.SkipWithError (error.c_str());
                return;
            }
            listenAndShow (spec.label(), spec.bpm,
                           { { "Kick", { s.kick } }, { "Drums", { s.drums } }, { "Bass", { s.bass } }, { "Keys", { s.keys } },
                             { "Pad", { s.pad } }, { "Melody", { s.melody } } },
                           right);
            ++songs;
        }
    state.counters["songs"] = songs;
    state.counters["right"] = right;
}
BENCHMARK (DeskTempoOwnSongs)->Unit (benchmark::kSecond)->Iterations (1)->UseRealTime();

} // namespace
