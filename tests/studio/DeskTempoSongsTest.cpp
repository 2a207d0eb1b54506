// The tempo the desk shows after one listen of rendered songs of known tempo, each written as a
// stems folder and heard as the desk hears it (the studio engine's quick listen) in a child
// process: the song's tempo, within 3 %; its half or its double is wrong. The project's own songs
// with a half-time kit (kick on one and two-and, snare on three, eighth-note hi-hats), a fast
// rock kit whose kick plays one and three, and two whose kits lock their beat; held-out songs
// (seeds outside the judged set) whose snare and hi-hat lock every second beat.
#include "studio/DeskTempo.h"

#include "processor/PluginProcessor.h"
#include "studio/StudioEngine.h"
#include "support/DeskRun.h"
#include "support/HeldOutSong.h"
#include "support/ListenDriver.h"
#include "support/SongRenderer.h"
#include "support/Subprocess.h"
#include "support/TempHome.h"
#include "support/WavFiles.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace
{

/** QV_STEMS heard once as the desk hears it; the desk's tempo and each lane's lock written to
    QV_RESULTS. */
QVTEST_CHILD (deskTempoListen)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    qvtest::DeskReadings r;
    tandel::StudioEngine engine;
    juce::String note;
    r["lanes"] = std::to_string (engine.loadFolder (juce::File (std::getenv ("QV_STEMS")), note));
    engine.setEngineer ("ixomar");
    engine.prepare (48000.0, 512);
    qvtest::ListenDriver (engine).run (true, 30000.0);
    std::vector<const TandelAudioProcessor*> lanes;
    std::string locks;
    for (auto& lane : engine.stems)
    {
        lanes.push_back (lane->processor.get());
        char text[160];
        std::snprintf (text, sizeof (text), "%s %.1f (clarity %.2f, %s); ", lane->name.toRawUTF8(), lane->processor->songMap.bpm,
                       (double) lane->processor->tempo.lockedQuarterClarity, lane->processor->currentInstrument().c_str());
        locks += text;
    }
    r["tempo"] = std::to_string (tandel::deskTempoBpm (engine.master.get(), lanes));
    r["locks"] = locks;
    return qvtest::writeDeskReadings (r, std::getenv ("QV_RESULTS")) ? 0 : 2;
}

struct SongRow
{
    const char* name;
    int ownSong;                  ///< index into songsInEveryKey, or -1
    std::uint32_t heldOutSeed;    ///< a held-out song's seed when `ownSong` is -1
};
std::ostream& operator<< (std::ostream& os, const SongRow& r) { return os << r.name; }

class DeskTempoOfSongs : public ::testing::TestWithParam<SongRow> {};

TEST_P (DeskTempoOfSongs, TheDeskShowsTheSongsTempoAfterOneListen)
{
    const auto& row = GetParam();
    constexpr double kSeconds = 30.0;
    if (! qvtest::heldOutSongAvailable())
        GTEST_SKIP() << "fluidsynth or a General MIDI sound font is missing";
    const auto root = qvtest::makeTempDir ("quorven-desk-tempo");
    const auto home = root + "/home", stems = root + "/Song";
    juce::File (home + "/.tandel/rulebooks").createDirectory();
    juce::File (stems).createDirectory();
    ASSERT_TRUE (juce::File (QVTEST_STUDIO_DIR).getChildFile ("../../rulebooks/ixomar.json").copyFileTo (juce::File (home + "/.tandel/rulebooks/ixomar.json")));
    double bpm = 0.0;
    std::string label, error;
    if (row.ownSong >= 0)
    {
        auto spec = qvtest::songsInEveryKey()[(size_t) row.ownSong];
        spec.seconds = kSeconds;
        const auto song = qvtest::renderSong (spec, error);
        ASSERT_FALSE (song.empty()) << error;
        bpm = spec.bpm;
        label = spec.label();
        for (const auto& [name, audio] : { std::pair { "Kick", &song.kick }, std::pair { "Drums", &song.drums }, std::pair { "Bass", &song.bass },
                                           std::pair { "Keys", &song.keys }, std::pair { "Pad", &song.pad }, std::pair { "Melody", &song.melody } })
            ASSERT_TRUE (qvtest::writeWav (stems + "/" + name + ".wav", { *audio }, song.sampleRateHz, 24));
    }
    else
    {
        const auto song = qvtest::makeHeldOutSong (row.heldOutSeed, kSeconds, error);
        ASSERT_FALSE (song.stems.empty()) << error;
        bpm = song.bpm;
        label = song.label();
        ASSERT_TRUE (qvtest::writeHeldOutSong (song, stems, error)) << error;
    }
    const auto run = qvtest::runChildBounded ("deskTempoListen", 600000,
                                              { { "TANDEL_HOME", home }, { "QV_STEMS", stems }, { "QV_RESULTS", root + "/run.txt" } });
    auto readings = qvtest::readDeskReadings (root + "/run.txt");
    qvtest::removeTree (root);
    ASSERT_EQ (run.exitCode, 0) << run.err.substr (0, 2000);
    const double shown = std::atof (readings["tempo"].c_str());
    std::printf ("[desk tempo] %s: shown %.2f; %s\n", label.c_str(), shown, readings["locks"].c_str());
    EXPECT_NEAR (shown / bpm, 1.0, 0.03) << label << ": shown " << shown << "; " << readings["locks"];
}

INSTANTIATE_TEST_SUITE_P (Rows, DeskTempoOfSongs, ::testing::Values (
    SongRow { "half_time_130_9", 2, 0 },
    SongRow { "half_time_117_8", 5, 0 },
    SongRow { "half_time_157_0", 20, 0 },
    SongRow { "rock_161_3_kick_on_one_and_three", 3, 0 },
    SongRow { "four_on_the_floor_126_5", 19, 0 },
    SongRow { "rock_96_1", 18, 0 },
    SongRow { "held_out_seed_12_at_124", -1, 12 },
    SongRow { "held_out_seed_42_at_116", -1, 42 },
    SongRow { "held_out_seed_49_at_116", -1, 49 }
), [] (const auto& info) { return std::string (info.param.name); });

} // namespace
