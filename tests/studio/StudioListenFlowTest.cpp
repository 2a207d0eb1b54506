// The unattended mix as the desk runs it, on a song whose parts do not all play from the start:
// a quiet intro of keys alone, kick and bass after it, a voice entering later still. Real strips
// and the master with the default engineer's house book; one quick listen (with its settle
// tick), the self-audit, the mix, the unmastered mix, the mixed and the mastered stems, the mix
// again; then a second listen and the mixed stems again.
//
// Measured from outside: each lane's level from its own render in the stems bounce
// (libebur128), the master's gain as the mastered mix over the unmastered one, the files' bytes.
//
// The faults each test found on the code before it: the strips settled in the silent flush
// after the listen's last tick, so nothing settled acted before the bounce (the second listen
// moved the kick 13 dB, the voice 16); the bounce's warm-up of the quiet intro taught the
// master's ride the song again, 10 dB too high at the top; the tempo went unreported after one
// listen.

#include "support/DeskRun.h"
#include "support/ListenDriver.h"
#include "support/Material.h"
#include "support/ReferenceLoudness.h"
#include "support/Subprocess.h"
#include "support/TempHome.h"
#include "support/WavFiles.h"

#include "studio/StudioEngine.h"

#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

#include <cmath>
#include <cstdio>
#include <utility>

namespace
{

using Channels = std::vector<std::vector<float>>;
using Readings = qvtest::DeskReadings;

constexpr double kRate = 48000.0;
constexpr double kSeconds = 20.0;
constexpr double kIntroSeconds = 6.0;   // the keys alone, 20 dB under their song level
constexpr double kVoiceAtSeconds = 8.0;
const char* const kLanes[] = { "Kick", "Bass", "Keys", "Lead Vox" };

juce::String envOr (const char* name) { return juce::SystemStats::getEnvironmentVariable (name, ""); }

/** The song's stems, mono at 48 kHz: an instrument silent (or quiet) until its entry. */
std::vector<std::pair<std::string, std::vector<float>>> songStems()
{
    namespace m = qvtest::material;
    const auto n = (size_t) (kSeconds * kRate);
    auto from = [n] (std::vector<float> x, double atSec, double beforeGain = 0.0)
    {
        x.resize (n, 0.0f);
        for (size_t i = 0; i < std::min (n, (size_t) (atSec * kRate)); ++i)
            x[i] *= (float) beforeGain;
        return x;
    };
    auto voice = m::speech ("the river runs under the old stone bridge tonight", kRate, 8, 0.4);
    std::vector<float> vox (n, 0.0f);
    for (size_t i = 0; i < voice.size() && (size_t) (kVoiceAtSeconds * kRate) + i < n; ++i)
        vox[(size_t) (kVoiceAtSeconds * kRate) + i] = 0.7f * voice[i];
    return { { "Kick", from (m::kick (kRate, kSeconds), kIntroSeconds) },
             { "Bass", from (m::bassLine (kRate, kSeconds), kIntroSeconds) },
             { "Keys", from (m::chords (kRate, kSeconds), kIntroSeconds, 0.1) },
             { "Lead Vox", vox } };
}

//==============================================================================
// The child

/** What the child wrote under `key`, as a number (not a number when missing). */
double num (const Readings& r, const std::string& key)
{
    const auto it = r.find (key);
    return it == r.end() ? std::nan ("") : std::atof (it->second.c_str());
}

std::string text (const Readings& r, const std::string& key)
{
    const auto it = r.find (key);
    return it == r.end() ? std::string() : it->second;
}

QVTEST_CHILD (listenFlowRun)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    Readings r;
    const auto done = [&r] (int code)
    {
        qvtest::writeDeskReadings (r, envOr ("QV_RESULTS").toStdString());
        return code;
    };
    tandel::StudioEngine engine;
    engine.poolWorkers = 0;
    juce::String note;
    r["lanes"] = std::to_string (engine.loadFolder (juce::File (envOr ("QV_STEMS")), note));
    engine.setEngineer ("ixomar");
    engine.prepare (kRate, 512);

    auto listen = [&] (const std::string& key)
    {
        engine.audited = false;
        const auto outcome = qvtest::ListenDriver (engine).run (true, 30000.0);
        r[key + ".settled"] = outcome.allSettled ? "1" : "0";
        r[key + ".settledLanes"] = std::to_string (outcome.settledLanes);
    };
    auto bounce = [&] (const std::string& key, const juce::File& file)
    {
        bool ok = false;
        qvtest::runOnJobThread ([&] { ok = engine.bounceTo (file, 2.0); });
        r[key] = file.getFullPathName().toStdString();
        return ok;
    };
    auto stems = [&] (const std::string& key, bool mastered)
    {
        const auto dir = engine.nextStemsFolder (mastered);
        juce::StringArray written;
        int count = 0;
        qvtest::runOnJobThread ([&] { count = engine.bounceStemsIndividually (dir, mastered, written, 2.0); });
        r[key] = dir.getFullPathName().toStdString();
        r[key + ".count"] = std::to_string (count);
        return count > 0;
    };

    listen ("listen1");
    // The tempo the desk shows: the master's, else the first lane's that has one.
    float tempo = engine.master != nullptr ? engine.master->getReadout().tempoBpm : 0.0f;
    for (auto& lane : engine.stems)
        if (! (tempo > 0.0f) && lane->processor != nullptr)
            tempo = lane->processor->getReadout().tempoBpm;
    r["tempo1"] = std::to_string (tempo);
    engine.runSelfAudit();
    r["audit1"] = engine.auditReport.toStdString();

    const auto dir = engine.bouncesFolder();
    if (! bounce ("mix1", dir.getChildFile ("mix 1.wav")))
        return done (3);
    engine.skipMaster = true;
    const bool unmastered = bounce ("unmastered1", dir.getChildFile ("unmastered 1.wav"));
    engine.skipMaster = false;
    if (! unmastered || ! stems ("stems1", false) || ! stems ("masteredStems1", true))
        return done (4);
    if (! bounce ("mix1again", dir.getChildFile ("mix 1 again.wav")))
        return done (5);

    listen ("listen2");
    return done (stems ("stems2", false) ? 0 : 6);
}

//==============================================================================
// The parent

class StudioListenFlow : public ::testing::Test
{
protected:
    struct Shared
    {
        std::string root, skip, err;
        Readings r;
        double seconds = 0.0;
    };
    static Shared* shared;

    static void SetUpTestSuite()
    {
        shared = new Shared;
        auto& s = *shared;
        const auto stems = songStems();
        if (stems.back().second.empty() || qvtest::material::speech ("a", kRate).empty())
        {
            s.skip = "espeak-ng is missing";
            return;
        }
        s.root = qvtest::makeTempDir ("quorven-listen-flow");
        const auto home = s.root + "/home";
        juce::File (home + "/.tandel/rulebooks").createDirectory();
        const auto book = juce::File (QVTEST_STUDIO_DIR).getChildFile ("../../rulebooks/ixomar.json");
        if (! book.copyFileTo (juce::File (home + "/.tandel/rulebooks/ixomar.json")))
        {
            s.skip = "the house book is missing";
            return;
        }
        const auto folder = s.root + "/Late Song";
        juce::File (folder).createDirectory();
        for (const auto& [name, audio] : stems)
            qvtest::writeWav (folder + "/" + name + ".wav", { audio }, kRate, 24);
        const auto started = juce::Time::getMillisecondCounterHiRes();
        const auto run = qvtest::runChildBounded ("listenFlowRun", 900000,
                                                  { { "TANDEL_HOME", home }, { "QV_STEMS", folder }, { "QV_RESULTS", s.root + "/run.txt" } });
        s.seconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
        s.r = qvtest::readDeskReadings (s.root + "/run.txt");
        if (run.exitCode != 0)
            s.err = "the run ended " + std::to_string (run.exitCode) + (run.timedOut ? " (timed out)" : "") + ": " + run.err.substr (0, 2000);
        std::printf ("[listen flow] %.0f s song, run %.1f s wall\n", kSeconds, s.seconds);
    }

    static void TearDownTestSuite()
    {
        const bool keep = ! envOr ("QUORVEN_KEEP_LISTEN_FLOW").isEmpty();
        if (! keep && ! shared->root.empty())
            qvtest::removeTree (shared->root);
        delete std::exchange (shared, nullptr);
    }

    void SetUp() override
    {
        if (shared->skip.empty())
            ASSERT_EQ (shared->err, "");
        else
            GTEST_SKIP() << shared->skip;
    }

    static const Readings& run() { return shared->r; }

    static double lufsOf (const std::string& path)
    {
        double rate = 0.0;
        const auto ch = qvtest::readWav (path, &rate);
        return ch.empty() ? std::nan ("") : qvtest::referenceLufs (ch, rate);
    }

    /** Mean square over [from, to) seconds of every channel. */
    static double meanSquare (const Channels& ch, double fromSec, double toSec)
    {
        double s = 0.0, n = 0.0;
        for (const auto& c : ch)
            for (size_t i = (size_t) (fromSec * kRate); i < std::min (c.size(), (size_t) (toSec * kRate)); ++i)
            {
                s += (double) c[i] * c[i];
                n += 1.0;
            }
        return n > 0.0 ? s / n : 0.0;
    }
};

StudioListenFlow::Shared* StudioListenFlow::shared = nullptr;

// One listen finishes the mix: each lane, heard alone in the mixed stems, sits within 0.5 dB
// of where a second listen leaves it. The kick came out 2.5 dB louder after one listen than
// after two (-18.51 against -21.02 LUFS): every tick of the listen fell between two of its
// hits, where its output meter reads silence, so it published its level to the hub first on
// the settle tick and took the seat the hub had worked out without it (0 dB against -2.5).
TEST_F (StudioListenFlow, OneListenMixesAsTwoDo)
{
    EXPECT_EQ (num (run(), "listen1.settled"), 1.0);
    for (const char* lane : kLanes)
    {
        const auto file = std::string (lane) + ".wav";
        const double one = lufsOf (text (run(), "stems1") + "/" + file);
        const double two = lufsOf (text (run(), "stems2") + "/" + file);
        std::printf ("[listen flow] %-8s after one listen %.2f LUFS, after two %.2f\n", lane, one, two);
        ASSERT_TRUE (std::isfinite (one) && std::isfinite (two)) << lane;
        EXPECT_NEAR (one, two, 0.5) << lane;
    }
}

// The mix bounced again after the stems bounces is the same file.
TEST_F (StudioListenFlow, ASecondBounceAfterTheStemsIsTheSameBytes)
{
    EXPECT_EQ (num (run(), "stems1.count"), 4.0);
    EXPECT_EQ (num (run(), "masteredStems1.count"), 4.0);
    juce::MemoryBlock first, again;
    ASSERT_TRUE (juce::File (text (run(), "mix1")).loadFileAsData (first));
    ASSERT_TRUE (juce::File (text (run(), "mix1again")).loadFileAsData (again));
    EXPECT_TRUE (first.getSize() > 0 && first == again)
        << lufsOf (text (run(), "mix1")) << " against " << lufsOf (text (run(), "mix1again")) << " LUFS";
}

// The master holds the listen's make-up from the first sample: over the quiet intro it lifts
// the mix by what it lifts the whole song by (plus at most what its limiter takes from the
// loud part, the book's 2 dB of crush), and the song lands on its loudness.
TEST_F (StudioListenFlow, TheMasterHoldsTheListensMakeUpOverAQuietIntro)
{
    const auto mix = qvtest::readWav (text (run(), "mix1"));
    const auto plain = qvtest::readWav (text (run(), "unmastered1"));
    ASSERT_EQ (mix.size(), 2u);
    ASSERT_EQ (plain.size(), 2u);
    const double song = lufsOf (text (run(), "mix1")) - lufsOf (text (run(), "unmastered1"));
    const double intro = 10.0 * std::log10 (meanSquare (mix, 0.5, kIntroSeconds - 0.5) / meanSquare (plain, 0.5, kIntroSeconds - 0.5));
    std::printf ("[listen flow] master gain over the intro %+.2f dB, over the song %+.2f dB; mix %.2f LUFS\n", intro, song,
                 lufsOf (text (run(), "mix1")));
    EXPECT_GE (intro, song - 1.0) << "the intro by its plain mean square, the song by its loudness: the master's tone weighs them apart";
    EXPECT_LE (intro, song + 2.5);
    EXPECT_NEAR (lufsOf (text (run(), "mix1")), -14.5, 1.0) << "the book's -14 LUFS less its 0.5 dB offset";
}

// The song's tempo (120 BPM, or its half or double) is reported after one listen.
TEST_F (StudioListenFlow, TheTempoIsReportedAfterOneListen)
{
    const double bpm = num (run(), "tempo1");
    const bool near = std::abs (bpm - 120.0) < 2.0 || std::abs (bpm - 60.0) < 1.0 || std::abs (bpm - 240.0) < 4.0;
    EXPECT_TRUE (near) << bpm << " BPM";
}

} // namespace
