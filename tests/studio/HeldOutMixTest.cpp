// The unattended mix judged from outside on songs made unlike the project's own (HeldOutSong):
// each song's stems folder mixed as the desk does it (DeskRun: load, the default engineer,
// De-hum on the humming lane, one quick listen with the desk's ticks, the self-audit, BOUNCE) in
// a child process, then measured by MixJudge against the house book's targets: loudness and
// true peak, every lane's level in the mix by mute and difference, the lead vocal over the rest
// of each section it sings in, hum before and under the humming part, rumble under the lead,
// flat runs, key and tempo after one listen, one listen against two, a second bounce's bytes.
//
// Two sets of seeds: the tuning songs, which anyone may look at while changing the mix, and the
// judged songs, kept out of every such choice and run once when a change is done:
//   test_studio --gtest_also_run_disabled_tests --gtest_filter='JudgedSongs/HeldOutMixJudged.*'
// The goals do not all hold yet, so both goal tests are kept out of the default run (DISABLED_);
// the tuning songs run with --gtest_also_run_disabled_tests --gtest_filter='TuningSongs/*'.
// QUORVEN_HELDOUT_SECONDS sets the songs' length (30 s here; the benchmark HeldOutMix runs 60 s).
// The songs themselves are checked in the default run: every planted fault is where it should be.

#include "support/DeskRun.h"
#include "support/HeldOutSong.h"
#include "support/MixJudge.h"
#include "support/ReferenceLoudness.h"
#include "support/Subprocess.h"
#include "support/TempHome.h"
#include "support/WavFiles.h"

#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace
{

juce::String envOr (const char* name, const char* fallback = "")
{
    return juce::SystemStats::getEnvironmentVariable (name, fallback);
}

double songSeconds()
{
    const double s = envOr ("QUORVEN_HELDOUT_SECONDS", "30").getDoubleValue();
    return s >= 20.0 ? s : 30.0;
}

/** QV_STEMS mixed as the desk does it, QV_HUM the lane that hums; readings written to QV_RESULTS. */
QVTEST_CHILD (heldOutDeskRun)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    const auto readings = qvtest::DeskRun().run (envOr ("QV_STEMS").toStdString(), envOr ("QV_HUM").toStdString(),
                                                 envOr ("QV_SECOND", "1") == "1");
    qvtest::writeDeskReadings (readings, envOr ("QV_RESULTS").toStdString());
    return readings.count ("done") != 0 ? 0 : 2;
}

//==============================================================================
// The songs as made: what the judge leans on must be true of the material.

double peakDb (const std::vector<std::vector<float>>& ch, double fromSec = 0.0, double toSec = 1e9, double rate = 48000.0)
{
    float p = 0.0f;
    for (const auto& c : ch)
        for (std::size_t i = (std::size_t) (fromSec * rate); i < c.size() && i < (std::size_t) (toSec * rate); ++i)
            p = std::max (p, std::abs (c[i]));
    return 20.0 * std::log10 (p + 1e-30);
}

class HeldOutSongKit : public ::testing::TestWithParam<std::uint32_t>
{
};

TEST_P (HeldOutSongKit, ThePlantedFaultsAreWhereTheySay)
{
    if (! qvtest::heldOutSongAvailable())
        GTEST_SKIP() << "fluidsynth or the FluidR3 sound font is missing";
    std::string error;
    const auto song = qvtest::makeHeldOutSong (GetParam(), songSeconds(), error);
    ASSERT_EQ (error, "");
    ASSERT_EQ (song.stems.size(), 13u);
    std::printf ("[held-out song] %s, hum %.0f Hz series from the start, its part from %.1f s, BV 1 %.1f dB over\n",
                 song.label().c_str(), song.humHz.empty() ? 0.0 : song.humHz[0], song.humEntrySec, song.clipOverDb);
    const auto& v = song.sections[1];
    for (const auto& stem : song.stems)
    {
        ASSERT_EQ (stem.file[0].size(), (std::size_t) (song.seconds * 48000.0)) << stem.lane;
        EXPECT_FALSE (stem.plays.empty()) << stem.lane;
    }
    // The levels planted: the bass at -0.3 dBFS, the hi-hat at -30, BV 1 flat at full scale.
    EXPECT_NEAR (peakDb (song.find ("Bass")->file), -0.3, 0.01);
    EXPECT_NEAR (peakDb (song.find ("Hi-Hat")->file), -30.0, 0.05);
    int flat = 0;
    for (float s : song.find ("BV 1")->file[0])
        flat += std::abs (s) >= 0.99999f;
    EXPECT_GT (flat, 480) << "BV 1 clipped";
    // Late entries: the lead and the kick silent (but for rumble and bleed) before the first
    // verse, the backing vocals before the first chorus; the guitar's hum before its part.
    // (The singers' inhale comes in the last 0.3 s before their phrase.)
    EXPECT_LT (peakDb (song.find ("BV 1")->file, 0.0, song.sections[2].fromSec - 0.35), -55.0);
    EXPECT_LT (peakDb (song.find ("BV 2")->file, 0.0, song.sections[2].fromSec - 0.35), -55.0);
    EXPECT_LT (peakDb (song.find ("Lead Vox")->file, 0.0, v.fromSec - 0.3), -15.0) << "rumble alone";
    EXPECT_GT (peakDb (song.find ("Lead Vox")->file, v.fromSec, v.toSec), -10.0);
    const auto kickBefore = peakDb (song.find ("Kick")->file, 0.0, v.fromSec - 0.05);
    const auto kickAfter = peakDb (song.find ("Kick")->file, v.fromSec, v.toSec);
    EXPECT_GT (kickBefore, -60.0) << "bleed before the kick enters";
    EXPECT_GT (kickAfter - kickBefore, 10.0);
    const auto& gtr = song.find ("Elec Gtr")->file;
    const double humOnly = qvtest::referenceLufs ({ std::vector<float> (gtr[0].begin(), gtr[0].begin() + (std::ptrdiff_t) (song.humEntrySec * 48000.0 - 4800)) },
                                                  48000.0);
    EXPECT_GT (humOnly, -60.0);
    EXPECT_LT (humOnly, -35.0);
    EXPECT_GT (song.humEntrySec, song.seconds / 4.0);
    // The same song from the same seed, bit for bit.
    const auto again = qvtest::makeHeldOutSong (GetParam(), songSeconds(), error);
    ASSERT_EQ (again.stems.size(), song.stems.size());
    for (std::size_t i = 0; i < song.stems.size(); ++i)
        EXPECT_EQ (again.stems[i].file, song.stems[i].file) << song.stems[i].lane;
}

INSTANTIATE_TEST_SUITE_P (TuningSongs, HeldOutSongKit, ::testing::ValuesIn (qvtest::heldOutTuningSeeds()));

// The judge on a mix made by hand, whose answer is known without it: every lane's raw stem put
// where the book's targets place it (gain = target - the stem's own loudness where it plays),
// then the lead 10 dB lower and the humming guitar 7 dB higher. The judge must find every other
// lane in its place, the lead 10 dB low and the guitar 7 dB high, every hum and rumble line
// where the stem had it (0 dB down, the lane's gain taken out), nothing moved by a "second
// listen" that is the same files, the same bytes bounced twice.
TEST (HeldOutJudge, ReadsAMixMadeByHand)
{
    if (! qvtest::heldOutSongAvailable())
        GTEST_SKIP() << "fluidsynth or the FluidR3 sound font is missing";
    std::string error;
    const auto song = qvtest::makeHeldOutSong (qvtest::heldOutTuningSeeds()[0], songSeconds(), error);
    ASSERT_EQ (error, "");
    const auto book = qvtest::defaultBookTargets();
    ASSERT_FALSE (book.laneTargetDb.empty());
    const double rate = song.sampleRateHz;
    const auto frames = (std::size_t) ((song.seconds + 2.0) * rate);
    std::vector<std::vector<std::vector<float>>> placed;
    for (const auto& stem : song.stems)
    {
        // The stem's own loudness where it plays, by the same meter on a plain cut.
        std::vector<std::vector<float>> cut (2);
        for (const auto& [from, to] : stem.plays)
            for (int c = 0; c < 2; ++c)
            {
                const auto& src = stem.file[stem.file.size() == 2 ? (std::size_t) c : 0];
                cut[(size_t) c].insert (cut[(size_t) c].end(), src.begin() + (std::ptrdiff_t) (from * rate),
                                        src.begin() + (std::ptrdiff_t) std::min ((double) src.size(), to * rate));
            }
        double gainDb = book.laneTargetDb.at (stem.instrument) - qvtest::referenceLufs (cut, rate) - 12.0;
        gainDb += stem.lane == song.rumbleLane ? -10.0 : stem.lane == song.humLane ? 7.0 : 0.0;
        const auto g = (float) std::pow (10.0, gainDb / 20.0);
        std::vector<std::vector<float>> out (2, std::vector<float> (frames, 0.0f));
        for (int c = 0; c < 2; ++c)
        {
            const auto& src = stem.file[stem.file.size() == 2 ? (std::size_t) c : 0];
            for (std::size_t i = 0; i < src.size(); ++i)
                out[(size_t) c][i] = g * src[i];
        }
        placed.push_back (std::move (out));
    }
    const auto root = qvtest::makeTempDir ("quorven-heldout-judge");
    qvtest::DeskReadings desk;
    auto sumWithout = [&] (int skip)
    {
        std::vector<std::vector<float>> sum (2, std::vector<float> (frames, 0.0f));
        for (std::size_t k = 0; k < placed.size(); ++k)
            if ((int) k != skip)
                for (int c = 0; c < 2; ++c)
                    for (std::size_t i = 0; i < frames; ++i)
                        sum[(size_t) c][i] += placed[k][(size_t) c][i];
        return sum;
    };
    const auto all = sumWithout (-1);
    ASSERT_TRUE (qvtest::writeWav (root + "/all.wav", all, rate, 24));
    ASSERT_TRUE (qvtest::writeWav (root + "/again.wav", all, rate, 24));
    for (const char* round : { "1", "2" })
    {
        desk[std::string ("unmastered") + round] = root + "/all.wav";
        for (std::size_t k = 0; k < song.stems.size(); ++k)
            desk["without" + std::string (round) + "." + song.stems[k].lane] = root + "/without " + song.stems[k].lane + ".wav";
    }
    for (std::size_t k = 0; k < song.stems.size(); ++k)
        ASSERT_TRUE (qvtest::writeWav (root + "/without " + song.stems[k].lane + ".wav", sumWithout ((int) k), rate, 24));
    desk["mix1"] = root + "/all.wav";
    desk["mix1.again"] = root + "/again.wav";
    desk["key"] = song.keyName();
    desk["tempo"] = std::to_string (song.bpm * 2.0);
    desk["done"] = "1";
    const auto v = qvtest::judgeMix (song, desk, book);
    qvtest::removeTree (root);
    ASSERT_EQ (v.error, "");
    std::printf ("%s\n%s\n%s", qvtest::MixVerdict::tableHeader().c_str(), v.tableRow().c_str(), v.laneTable().c_str());
    ASSERT_EQ (v.lanes.size(), song.stems.size());
    for (const auto& l : v.lanes)
    {
        const double expected = l.lane == song.rumbleLane ? -10.0 : l.lane == song.humLane ? 7.0 : 0.0;
        EXPECT_NEAR (l.offsetDb, expected, 0.1) << l.lane;
        EXPECT_NEAR (l.secondLufs, l.levelLufs, 1e-9) << l.lane;
    }
    EXPECT_NEAR (v.worstLaneOffsetDb(), -10.0, 0.1);
    EXPECT_EQ (v.worstLane(), song.rumbleLane);
    ASSERT_EQ (v.humSilentDownDb.size(), song.humHz.size());
    ASSERT_EQ (v.humMusicDownDb.size(), song.humHz.size());
    ASSERT_EQ (v.rumbleDownDb.size(), song.rumbleHz.size());
    for (double d : v.humSilentDownDb)
        EXPECT_NEAR (d, 0.0, 0.1);
    for (double d : v.humMusicDownDb)
        EXPECT_NEAR (d, 0.0, 0.1);
    for (double d : v.rumbleDownDb)
        EXPECT_NEAR (d, 0.0, 0.1);
    EXPECT_TRUE (v.keyRight());
    EXPECT_TRUE (v.tempoRight()) << "the double of the song's tempo counts";
    EXPECT_TRUE (v.rebounceSame);
    EXPECT_NEAR (v.worstListenMoveDb(), 0.0, 1e-9);
    const auto f = v.failures();
    EXPECT_TRUE (std::any_of (f.begin(), f.end(), [] (const std::string& s) { return s.rfind ("lane Lead Vox -10.0", 0) == 0; }));
    EXPECT_TRUE (std::any_of (f.begin(), f.end(), [] (const std::string& s) { return s.rfind ("lane Elec Gtr 7.0", 0) == 0; }));
}

//==============================================================================
// The mix of each song.

qvtest::MixVerdict mixAndJudge (std::uint32_t seed)
{
    qvtest::MixVerdict verdict;
    std::string error;
    const auto song = qvtest::makeHeldOutSong (seed, songSeconds(), error);
    if (song.stems.empty())
    {
        verdict.error = error;
        return verdict;
    }
    // A folder kept by an earlier run (QUORVEN_KEEP_HELDOUT) judged again without mixing.
    if (const auto kept = envOr ("QUORVEN_HELDOUT_REJUDGE"); kept.isNotEmpty())
    {
        verdict = qvtest::judgeMix (song, qvtest::readDeskReadings (kept.toStdString() + "/desk.txt"), qvtest::defaultBookTargets());
        std::printf ("[held-out mix] %s\n%s\n%s\n%s", song.label().c_str(), qvtest::MixVerdict::tableHeader().c_str(),
                     verdict.tableRow().c_str(), verdict.laneTable().c_str());
        return verdict;
    }
    const auto root = qvtest::makeTempDir ("quorven-heldout");
    const auto home = root + "/home";
    juce::File (home + "/.tandel/rulebooks").createDirectory();
    const auto book = juce::File (QVTEST_STUDIO_DIR).getChildFile ("../../rulebooks/ixomar.json");
    const auto stems = root + "/Song " + std::to_string (seed);
    juce::File (stems).createDirectory();
    if (! book.copyFileTo (juce::File (home + "/.tandel/rulebooks/ixomar.json")) || ! qvtest::writeHeldOutSong (song, stems, error))
    {
        verdict.error = error.empty() ? "no house book" : error;
        qvtest::removeTree (root);
        return verdict;
    }
    const auto run = qvtest::runChildBounded ("heldOutDeskRun", (int) (songSeconds() * 60000.0) + 600000,
                                              { { "TANDEL_HOME", home }, { "QV_STEMS", stems }, { "QV_HUM", song.humLane },
                                                { "QV_RESULTS", root + "/desk.txt" } });
    const auto desk = qvtest::readDeskReadings (root + "/desk.txt");
    verdict = qvtest::judgeMix (song, desk, qvtest::defaultBookTargets());
    if (run.exitCode != 0 && verdict.error.empty())
        verdict.error = "the desk's run ended " + std::to_string (run.exitCode) + (run.timedOut ? " (timed out)" : "");
    std::printf ("[held-out mix] %s\n%s\n%s\n%s", song.label().c_str(), qvtest::MixVerdict::tableHeader().c_str(),
                 verdict.tableRow().c_str(), verdict.laneTable().c_str());
    if (envOr ("QUORVEN_KEEP_HELDOUT").isEmpty())
        qvtest::removeTree (root);
    else
        std::printf ("[held-out mix] kept %s\n", root.c_str());
    return verdict;
}

void expectTheGoals (std::uint32_t seed)
{
    if (! qvtest::heldOutSongAvailable())
        GTEST_SKIP() << "fluidsynth or the FluidR3 sound font is missing";
    const auto verdict = mixAndJudge (seed);
    ASSERT_EQ (verdict.error, "");
    for (const auto& failure : verdict.failures())
        ADD_FAILURE() << "seed " << seed << ": " << failure;
}

class HeldOutMixTuning : public ::testing::TestWithParam<std::uint32_t>
{
};

TEST_P (HeldOutMixTuning, DISABLED_MeetsTheGoals) { expectTheGoals (GetParam()); }

INSTANTIATE_TEST_SUITE_P (TuningSongs, HeldOutMixTuning, ::testing::ValuesIn (qvtest::heldOutTuningSeeds()));

class HeldOutMixJudged : public ::testing::TestWithParam<std::uint32_t>
{
};

TEST_P (HeldOutMixJudged, DISABLED_MeetsTheGoals) { expectTheGoals (GetParam()); }

INSTANTIATE_TEST_SUITE_P (JudgedSongs, HeldOutMixJudged, ::testing::ValuesIn (qvtest::heldOutJudgedSeeds()));

} // namespace
