// A song with planted faults, mixed end to end by the real track processors and their decision
// tick, as the desk would do it: its stems folder loaded, the default engineer's house book in
// the data folder, the hum on the keys heard by the user (who switches De-hum on), the scratch
// vocal muted, the song listened with the desk's ticks, the mix bounced; then the self-audit
// (listening again while it asks), the automatic grouping, a fade on the kick, another listen,
// the mix, the unmastered mix, the mixed and the mastered stems (two of the mixed ones twice),
// the session saved and restored in a fresh process. A second fresh process without pool
// workers listens and bounces the same folder. Each lane's own render is its mixed stem.
//
// Everything is measured from outside: libebur128 and ffmpeg's ebur128 filter for loudness and
// true peak, a narrow Hann-windowed DFT over the song for the hum and rumble lines, the files'
// bytes for determinism, the files read back by a plain WAV reader.
//
// The song lasts 45 s in the suite (QUORVEN_PLANTED_SONG_SECONDS sets another length; the figures
// of a 3-minute run are quoted in the studio's notes): a 3-minute song through eight real strips
// and the master some thirty times over does not fit a test run on a shared machine.

#include "support/DeskRun.h"
#include "support/ListenDriver.h"
#include "support/PlantedSong.h"
#include "support/ReferenceLoudness.h"
#include "support/SongRenderer.h"
#include "support/Subprocess.h"
#include "support/TempHome.h"
#include "support/TruePeak.h"
#include "support/WavFiles.h"

#include "studio/StudioEngine.h"

#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>

namespace
{

juce::String envOr (const char* name, const char* fallback = "")
{
    return juce::SystemStats::getEnvironmentVariable (name, fallback);
}

//==============================================================================
// The child: the desk's work on the song, writing what it read and wrote as "key<TAB>value" lines.

class Results
{
public:
    explicit Results (const juce::String& path) : out (path.toStdString()) {}
    void put (const juce::String& key, const juce::String& value)
    {
        out << key.toStdString() << '\t' << value.replace ("\n", " ").toStdString() << '\n';
        out.flush();
    }
    void put (const juce::String& key, double value) { put (key, juce::String (value, 6)); }

private:
    std::ofstream out;
};

TandelAudioProcessor* laneProcessor (tandel::StudioEngine& engine, const juce::String& name)
{
    for (auto& lane : engine.stems)
        if (lane->name == name)
            return lane->processor.get();
    return nullptr;
}

/** Runs `work` on a job thread and writes its wall time under key + ".seconds". */
void timedJob (Results& results, const juce::String& key, const std::function<void()>& work)
{
    const auto t0 = juce::Time::getMillisecondCounterHiRes();
    qvtest::runOnJobThread (work);
    results.put (key + ".seconds", (juce::Time::getMillisecondCounterHiRes() - t0) / 1000.0);
}

bool bounce (tandel::StudioEngine& engine, const juce::File& file, Results& results, const juce::String& key)
{
    bool ok = false;
    juce::String why;
    timedJob (results, key, [&] { ok = engine.bounceTo (file, 2.0, &why); });
    results.put (key, ok ? file.getFullPathName() : "failed: " + why);
    return ok;
}

bool bounceStems (tandel::StudioEngine& engine, bool mastered, Results& results, const juce::String& key)
{
    const auto dir = engine.nextStemsFolder (mastered);
    juce::StringArray written;
    int count = 0;
    timedJob (results, key, [&] { count = engine.bounceStemsIndividually (dir, mastered, written, 2.0); });
    results.put (key, dir.getFullPathName());
    results.put (key + ".count", count);
    return count > 0;
}

void listen (tandel::StudioEngine& engine, Results& results, const juce::String& key)
{
    engine.audited = false;   // a new listen, as the desk's quick listen starts it
    const auto t0 = juce::Time::getMillisecondCounterHiRes();
    const auto outcome = qvtest::ListenDriver (engine).run (true, 30000.0);
    results.put (key + ".seconds", (juce::Time::getMillisecondCounterHiRes() - t0) / 1000.0);
    results.put (key + ".ticks", outcome.ticks);
    results.put (key + ".settled", outcome.allSettled ? 1.0 : 0.0);
    results.put (key + ".cutShort", outcome.cutShort ? 1.0 : 0.0);
}

/** What the audit just wrote, and what each processor now shows for the fixes it names. */
void recordAudit (tandel::StudioEngine& engine, Results& results, const juce::String& key)
{
    results.put (key + ".report", engine.auditReport);
    results.put (key + ".fixes", engine.auditFixes.size());
    for (int i = 0; i < engine.auditFixes.size(); ++i)
        results.put (key + ".fix." + juce::String (i), engine.auditFixes[i]);
    results.put (key + ".issues", engine.auditIssues.size());
    for (int i = 0; i < engine.auditIssues.size(); ++i)
        results.put (key + ".issue." + juce::String (i), engine.auditIssues[i]);
    results.put (key + ".wantsRelisten", engine.auditWantsRelisten ? 1.0 : 0.0);
    for (auto& lane : engine.stems)
    {
        auto* p = lane->processor.get();
        if (p == nullptr)
            continue;
        const auto r = tandel::StudioEngine::readForAudit (*p);
        const double P = juce::jlimit (-1.0, 1.0, r.panSpreadPct / 100.0 * r.decidedPan);
        const auto* pan = p->parameters.getRawParameterValue ("trimPan");
        results.put (key + ".dial." + lane->name, pan != nullptr ? pan->load() / 100.0 : 0.0);
        results.put (key + ".P." + lane->name, P);
        results.put (key + ".sendTrim." + lane->name, p->auditSendTrimDb);
        results.put (key + ".laneTrim." + lane->name, p->auditTrimDb.load());
    }
    for (int b : engine.busIds())
        if (engine.busProcs[(size_t) b] != nullptr)
            results.put (key + ".busTrim." + engine.busDefs[(size_t) b].name, engine.busProcs[(size_t) b]->auditTrimDb.load());
    if (engine.master != nullptr)
    {
        const juce::SpinLock::ScopedLockType lock (engine.master->decisionLock);
        results.put (key + ".finish", engine.master->finishTargetsNote);
    }
}

/** Lanes as the session must bring them back: name, mute, bus name and glue kind, edits. */
void recordLanes (tandel::StudioEngine& engine, Results& results, const juce::String& key)
{
    results.put (key + ".count", (double) engine.stems.size());
    for (size_t i = 0; i < engine.stems.size(); ++i)
    {
        auto& lane = *engine.stems[i];
        const int b = lane.bus.load();
        juce::String edits;
        for (const auto& e : lane.edits)
            edits << (int) e.kind << "@" << (juce::int64) e.from << "-" << (juce::int64) e.to << ";";
        results.put (key + "." + juce::String ((int) i),
                     lane.name + "|" + (lane.muted.load() ? "muted" : "playing") + "|"
                         + (b > 0 ? engine.busDefs[(size_t) b].name + "|" + juce::String (engine.busDefs[(size_t) b].glue) : "master|0")
                         + "|" + edits);
    }
}

/** QV_MODE "mix": load, listen, bounce; "full": then everything the desk does after; "restore":
    QV_SESSION loaded, prepared and bounced. QV_WORKERS sets the pool; QV_RESULTS names the
    results file. Exit 0 when every step ran. */
QVTEST_CHILD (plantedSongRun)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    Results results (envOr ("QV_RESULTS"));
    tandel::StudioEngine engine;
    engine.poolWorkers = envOr ("QV_WORKERS", "-1").getIntValue();
    const auto mode = envOr ("QV_MODE", "mix");

    if (mode == "restore")
    {
        juce::StringArray missing;
        if (! engine.loadSession (juce::File (envOr ("QV_SESSION")), missing))
            return 3;
        results.put ("restore.missing", missing.joinIntoString (", "));
        engine.prepare (48000.0, 512);
        recordLanes (engine, results, "restored");
        return bounce (engine, engine.bouncesFolder().getChildFile ("restored mix.wav"), results, "restoredMix") ? 0 : 4;
    }

    juce::String note;
    results.put ("lanes", engine.loadFolder (juce::File (envOr ("QV_STEMS")), note));
    results.put ("loadNote", note);
    engine.setEngineer ("ixomar");
    for (auto& lane : engine.stems)
        if (lane->name == "Scratch Vox")
            lane->muted.store (true);
    auto* keys = laneProcessor (engine, "Keys");
    if (keys == nullptr)
        return 5;
    tandel::StudioEngine::setPlain (*keys, "deHum", 1.0f);
    engine.prepare (48000.0, 512);

    listen (engine, results, "listen1");
    if (! bounce (engine, engine.bouncesFolder().getChildFile ("mix 1.wav"), results, "mix1"))
        return 6;
    if (engine.master != nullptr)
    {
        results.put ("master.target", engine.master->masteringTargetLufs.load());
        results.put ("master.offset", engine.master->mastering.targetOffsetDb.load());
        results.put ("master.measured", engine.master->matchReport().measuredLufs);
    }
    for (auto& lane : engine.stems)
        if (lane->processor != nullptr)
        {
            results.put ("instrument." + lane->name, juce::String (lane->processor->currentInstrument()));
            const auto r = tandel::StudioEngine::readForAudit (*lane->processor);
            results.put ("levels." + lane->name, juce::String (r.inLoudDb, 1) + " in, " + juce::String (r.outLoudDb, 1) + " out (loud passages, dB)");
        }
    results.put ("safetyHits", engine.safetyHitsSinceListen.load());
    if (mode == "mix")
        return 0;

    // The audit, listening again while it asks (at most twice a song).
    int rounds = 0;
    for (;;)
    {
        engine.runSelfAudit();
        recordAudit (engine, results, "audit" + juce::String (++rounds));
        if (! engine.auditWantsRelisten || rounds > 3)
            break;
        listen (engine, results, "relisten" + juce::String (rounds));
    }
    results.put ("auditRounds", rounds);


    juce::String grouping;
    results.put ("grouped", engine.autoGroupIntoBuses (grouping, false));
    results.put ("grouping", grouping);
    for (auto& lane : engine.stems)
    {
        const int b = lane->bus.load();
        results.put ("route." + lane->name, b > 0 ? engine.busDefs[(size_t) b].name : juce::String ("master"));
    }
    for (int i = 0; i < (int) engine.stems.size(); ++i)
        if (engine.stems[(size_t) i]->name == "Kick In")
            engine.addEdit (i, 0.0, 0.5, tandel::StemTrack::Edit::fadeIn, 1.0f, {});

    listen (engine, results, "listen2");
    if (! bounce (engine, engine.bouncesFolder().getChildFile ("mix 2.wav"), results, "mix2"))
        return 8;
    engine.skipMaster = true;
    const bool unmastered2 = bounce (engine, engine.bouncesFolder().getChildFile ("unmastered 2.wav"), results, "unmastered2");
    engine.skipMaster = false;
    if (! unmastered2 || ! bounceStems (engine, false, results, "mixedStems2") || ! bounceStems (engine, true, results, "masteredStems"))
        return 9;
    // The mixed stems again, of two lanes only (each stem is its lane alone, the others processed
    // but muted either way, so the rest need not be bounced twice); the mutes come back after.
    std::vector<bool> mutedBefore;
    for (auto& lane : engine.stems)
    {
        mutedBefore.push_back (lane->muted.load());
        lane->muted.store (lane->muted.load() || (lane->name != "Keys" && lane->name != "Lead Vox"));
    }
    const bool again = bounceStems (engine, false, results, "mixedStemsAgain");
    for (size_t i = 0; i < engine.stems.size(); ++i)
        engine.stems[i]->muted.store (mutedBefore[i]);
    if (! again)
        return 11;

    const auto session = tandel::StudioEngine::sessionFileFor (engine.folder);
    auto xml = engine.snapshotSession();
    if (xml == nullptr || ! tandel::StudioEngine::writeSessionXml (*xml, session))
        return 10;
    results.put ("session", session.getFullPathName());
    recordLanes (engine, results, "saved");
    return 0;
}

//==============================================================================
// The parent: the song, the three processes, and the measures.

using Readings = std::map<std::string, std::string>;

Readings readResults (const std::string& path)
{
    Readings r;
    std::ifstream in (path);
    std::string line;
    while (std::getline (in, line))
    {
        const auto tab = line.find ('\t');
        if (tab != std::string::npos)
            r[line.substr (0, tab)] = line.substr (tab + 1);
    }
    return r;
}

double num (const Readings& r, const std::string& key, double fallback = std::nan (""))
{
    const auto it = r.find (key);
    return it == r.end() ? fallback : std::atof (it->second.c_str());
}

std::string text (const Readings& r, const std::string& key)
{
    const auto it = r.find (key);
    return it == r.end() ? std::string() : it->second;
}

using Channels = std::vector<std::vector<float>>;

/** Amplitude of the line at `hz` in one channel: a Hann-windowed DFT over the whole channel. */
double lineAmplitude (const std::vector<float>& x, double rate, double hz)
{
    const double w = 2.0 * M_PI * hz / rate;
    const double n = (double) x.size();
    double re = 0.0, im = 0.0, wsum = 0.0;
    for (size_t i = 0; i < x.size(); ++i)
    {
        const double win = 0.5 - 0.5 * std::cos (2.0 * M_PI * (double) i / (n - 1.0));
        re += win * x[i] * std::cos (w * (double) i);
        im -= win * x[i] * std::sin (w * (double) i);
        wsum += win;
    }
    return 2.0 * std::hypot (re, im) / wsum;
}

/** The line's power over every channel, in dB against the channels' loudness (LUFS). */
double lineAgainstLoudnessDb (const Channels& ch, double rate, double hz)
{
    double power = 0.0;
    for (const auto& c : ch)
        power += std::pow (lineAmplitude (c, rate, hz), 2.0);
    return 10.0 * std::log10 (power + 1e-30) - qvtest::referenceLufs (ch, rate);
}

Channels dualMono (const std::vector<float>& x) { return { x, x }; }

Channels cut (Channels ch, size_t frames)
{
    for (auto& c : ch)
        c.resize (std::min (c.size(), frames));
    return ch;
}

/** Integrated loudness and true peak by ffmpeg's ebur128 filter (a second, independent meter). */
bool ffmpegLoudness (const std::string& file, double& lufs, double& truePeakDb)
{
    const auto run = qvtest::runProgram ({ "/usr/bin/ffmpeg", "-hide_banner", "-nostats", "-i", file, "-filter_complex",
                                           "ebur128=peak=true:framelog=verbose", "-f", "null", "-" },
                                         120000);
    const auto summary = run.err.rfind ("Summary:");
    if (run.exitCode != 0 || summary == std::string::npos)
        return false;
    std::smatch m;
    const std::string tail = run.err.substr (summary);
    if (! std::regex_search (tail, m, std::regex (R"(I:\s+(-?[0-9.]+|-inf) LUFS)")))
        return false;
    lufs = std::atof (m[1].str().c_str());
    if (! std::regex_search (tail, m, std::regex (R"(Peak:\s+(-?[0-9.]+|-inf) dBFS)")))
        return false;
    truePeakDb = std::atof (m[1].str().c_str());
    return true;
}

bool sameBytes (const std::string& a, const std::string& b)
{
    juce::MemoryBlock x, y;
    return juce::File (a).loadFileAsData (x) && juce::File (b).loadFileAsData (y) && x.getSize() > 0 && x == y;
}

/** The song, the full run, the run without workers and the restore, made once for every test
    of this file. */
class PlantedSong : public ::testing::Test
{
protected:
    struct Shared
    {
        std::string root, stems, skip;
        qvtest::PlantedSong song;
        Readings full, plain, restored;
        std::string fullErr, plainErr, restoreErr;
        double fullSeconds = 0.0;
    };
    static Shared* shared;

    static void SetUpTestSuite()
    {
        shared = new Shared;
        auto& s = *shared;
        if (! qvtest::songRendererAvailable())
        {
            s.skip = "fluidsynth or its sound font is missing";
            return;
        }
        const double seconds = envOr ("QUORVEN_PLANTED_SONG_SECONDS", "45").getDoubleValue();
        s.root = qvtest::makeTempDir ("quorven-planted");
        const auto home = s.root + "/home";
        juce::File (home + "/.tandel/rulebooks").createDirectory();
        const auto book = juce::File (QVTEST_STUDIO_DIR).getChildFile ("../../rulebooks/ixomar.json");
        if (! book.copyFileTo (juce::File (home + "/.tandel/rulebooks/ixomar.json")))
        {
            s.skip = "no house book at " + book.getFullPathName().toStdString();
            return;
        }
        // Two copies of the folder: each run writes its own working folder beside its stems.
        std::string error;
        for (const char* name : { "/Planted Song", "/plain/Planted Song" })
            juce::File (s.root + name).createDirectory();
        s.stems = s.root + "/Planted Song";
        s.song = qvtest::writePlantedFaultStems (s.stems, seconds, error);
        if (s.song.stems.empty())
        {
            s.skip = error;
            return;
        }
        for (const auto& f : juce::File (s.stems).findChildFiles (juce::File::findFiles, false, "*.wav"))
            f.copyFileTo (juce::File (s.root + "/plain/Planted Song").getChildFile (f.getFileName()));

        const std::map<std::string, std::string> env { { "TANDEL_HOME", home } };
        auto with = [&] (std::map<std::string, std::string> more)
        {
            more.insert (env.begin(), env.end());
            return more;
        };
        // The full run with one pool worker beside the rendering thread, and at the same time the
        // plain run with none.
        const int bound = (int) (seconds * 20000.0) + 600000;
        const pid_t plain = qvtest::startChild ("plantedSongRun", with ({ { "QV_MODE", "mix" }, { "QV_WORKERS", "0" },
                                                                          { "QV_STEMS", s.root + "/plain/Planted Song" },
                                                                          { "QV_RESULTS", s.root + "/plain.txt" } }));
        const auto started = juce::Time::getMillisecondCounterHiRes();
        const auto full = qvtest::runChildBounded ("plantedSongRun", bound,
                                                   with ({ { "QV_MODE", "full" }, { "QV_WORKERS", "2" }, { "QV_STEMS", s.stems },
                                                           { "QV_RESULTS", s.root + "/full.txt" } }));
        s.fullSeconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
        const auto plainOutcome = qvtest::waitWithin (plain, bound);
        s.full = readResults (s.root + "/full.txt");
        s.plain = readResults (s.root + "/plain.txt");
        if (full.exitCode != 0)
            s.fullErr = "full run ended " + std::to_string (full.exitCode) + (full.timedOut ? " (timed out)" : "") + ": " + full.err.substr (0, 2000);
        if (! plainOutcome.ok())
            s.plainErr = "plain run: " + qvtest::describe (plainOutcome);
        if (! text (s.full, "session").empty())
        {
            const auto restore = qvtest::runChildBounded ("plantedSongRun", bound,
                                                          with ({ { "QV_MODE", "restore" }, { "QV_WORKERS", "1" },
                                                                  { "QV_SESSION", text (s.full, "session") },
                                                                  { "QV_RESULTS", s.root + "/restore.txt" } }));
            s.restored = readResults (s.root + "/restore.txt");
            if (restore.exitCode != 0)
                s.restoreErr = "restore ended " + std::to_string (restore.exitCode) + ": " + restore.err.substr (0, 2000);
        }
        std::printf ("[planted song] %.0f s song; full run %.1f s wall\n", seconds, s.fullSeconds);
    }

    static void TearDownTestSuite()
    {
        if (shared != nullptr && ! shared->root.empty() && envOr ("QUORVEN_KEEP_PLANTED").isEmpty())
            qvtest::removeTree (shared->root);
        delete shared;
        shared = nullptr;
    }

    void SetUp() override
    {
        if (! shared->skip.empty())
            GTEST_SKIP() << shared->skip;
    }

    static const Readings& full() { return shared->full; }
    static const qvtest::PlantedSong& song() { return shared->song; }

    static Channels wav (const std::string& path, double* rate = nullptr)
    {
        return qvtest::readWav (path, rate);
    }

    /** The unmuted lanes' names. */
    static std::vector<std::string> playing()
    {
        std::vector<std::string> names;
        for (const auto& st : song().stems)
            if (! st.muted)
                names.push_back (st.lane);
        return names;
    }
};

PlantedSong::Shared* PlantedSong::shared = nullptr;

//==============================================================================
// The mix: loudness, peak, hum and rumble, no stem buried, the same bytes without workers.

TEST_F (PlantedSong, TheMixMeetsTheMastersTargetUnderTheCeiling)
{
    ASSERT_EQ (shared->fullErr, "");
    const double target = num (full(), "master.target") - num (full(), "master.offset");
    ASSERT_TRUE (std::isfinite (target));
    double rate = 0.0;
    const auto mix = wav (text (full(), "mix1"), &rate);
    ASSERT_EQ (mix.size(), 2u);
    EXPECT_EQ (rate, 48000.0);
    EXPECT_EQ (mix[0].size(), (size_t) ((song().seconds + 2.0) * 48000.0));
    double tp = 0.0;
    const double lufs = qvtest::referenceLufs (mix, rate, &tp);
    double ffLufs = 0.0, ffPeak = 0.0;
    ASSERT_TRUE (ffmpegLoudness (text (full(), "mix1"), ffLufs, ffPeak));
    const double tp32 = qvtest::truePeakDb (mix);
    std::printf ("[planted song] mix: %.2f LUFS (ffmpeg %.2f), true peak %.2f dBTP (ffmpeg %.2f, 32x %.2f); "
                 "target %.2f less offset %.2f; the master measured %.2f; safety hits %s\n",
                 lufs, ffLufs, tp, ffPeak, tp32, num (full(), "master.target"), num (full(), "master.offset"),
                 num (full(), "master.measured"), text (full(), "safetyHits").c_str());
    for (const auto& [key, value] : full())
        if (juce::String (key).endsWith (".seconds"))
            std::printf ("[planted song] %s: %s s wall\n", key.c_str(), value.c_str());
    EXPECT_NEAR (lufs, target, 0.5);
    EXPECT_NEAR (ffLufs, target, 0.5);
    EXPECT_LE (tp, -0.2);
    EXPECT_LE (ffPeak, -0.2 + 0.05);   // ffmpeg prints one decimal
    EXPECT_EQ (num (full(), "listen1.cutShort"), 0.0);
}

// The keys' hum lines come out 21 to 25 dB lower, the lead's rumble lines 15 to 25 dB lower.
// (The 240 Hz line came out 11.5 dB lower while the De-hum cut opened for the comping's B3 and
// A#3 beside it and sat 1.4 Hz off the line, pulled by them.)
TEST_F (PlantedSong, HumAndRumbleComeOutOfTheirLanes)
{
    ASSERT_EQ (shared->fullErr, "");
    const std::string dir = text (full(), "mixedStems2");
    struct Row { const char* lane; std::vector<double> lines; double needDb; };
    for (const Row& row : { Row { "Keys", song().humHz, 15.0 }, Row { "Lead Vox", song().rumbleHz, 12.0 } })
    {
        const auto* st = song().find (row.lane);
        ASSERT_NE (st, nullptr);
        const auto raw = dualMono (st->file[0]);
        const size_t rawFrames = raw[0].size();
        double rate = 0.0;
        const auto render = wav (dir + "/" + row.lane + ".wav", &rate);
        ASSERT_EQ (render.size(), 2u) << row.lane;
        // The render over the raw stem's span (its own length at the engine's rate).
        const auto heard = cut (render, (size_t) ((double) rawFrames / st->fileRateHz * rate));
        for (double hz : row.lines)
        {
            const double before = lineAgainstLoudnessDb (raw, st->fileRateHz, hz);
            const double after = lineAgainstLoudnessDb (heard, rate, hz);
            std::printf ("[planted song] %s %.0f Hz: %.1f dB against the loudness in the stem, %.1f in its render (%.1f dB lower)\n",
                         row.lane, hz, before, after, before - after);
            EXPECT_GE (before - after, row.needDb) << row.lane << " at " << hz << " Hz";
        }
    }
}

// The strip stages a part on its song map's loudest level (the loudest 1.5 s smoothed level):
// the overheads' run driven 16 dB lifted it and buried the kit 7.6 LU further than recorded,
// 6.8 once the flat-topped blocks were stepped over, 4.8 since the blocks between the run's
// clipped hits are stepped over too (6 allowed).
TEST_F (PlantedSong, NoStemIsBuried)
{
    ASSERT_EQ (shared->fullErr, "");
    std::vector<float> cleanSum ((size_t) (song().seconds * 48000.0), 0.0f);
    for (const auto& st : song().stems)
        if (! st.muted)
            for (size_t i = 0; i < cleanSum.size() && i < st.clean.size(); ++i)
                cleanSum[i] += st.clean[i];
    const double cleanMix = qvtest::referenceLufs ({ cleanSum }, 48000.0);
    double rate = 0.0;
    const double mix = qvtest::referenceLufs (wav (text (full(), "unmastered2"), &rate), 48000.0);
    for (const auto& name : playing())
    {
        const double clean = cleanMix - qvtest::referenceLufs ({ song().find (name)->clean }, 48000.0);
        const double heard = mix - qvtest::referenceLufs (wav (text (full(), "mixedStems2") + "/" + name + ".wav"), 48000.0);
        std::printf ("[planted song] %s: %.1f LU under the clean sum as recorded, %.1f LU under the unmastered mix; "
                     "after the first listen its strip read %s\n",
                     name.c_str(), clean, heard, text (full(), "levels." + name).c_str());
        EXPECT_LE (heard - clean, 6.0) << name;
    }
}

TEST_F (PlantedSong, AFreshProcessWithoutWorkersBouncesTheSameBytes)
{
    ASSERT_EQ (shared->fullErr, "");
    ASSERT_EQ (shared->plainErr, "");
    // A listen that gave up its pacing (its desk 3 s late) ticks wherever the render has got to.
    EXPECT_EQ (num (shared->plain, "listen1.cutShort"), 0.0);
    EXPECT_TRUE (sameBytes (text (full(), "mix1"), text (shared->plain, "mix1")))
        << text (full(), "mix1") << " against " << text (shared->plain, "mix1");
}

//==============================================================================
// The working half: audit, grouping, stems, session.

/** Each sentence the audit may say, as a pattern over the names it puts in. */
bool isAuditFix (const std::string& s)
{
    static const std::regex fixes (R"(put back what the .+ group was swallowing|moved .+ to where I said it should stand|pulled the wash off .+)"
                                   R"(|(brought up|pulled down) .+ by [0-9]+\.[0-9] dB)");
    return std::regex_match (s, fixes);
}

bool isAuditIssue (const std::string& s, const std::string& finishNote)
{
    static const std::regex issues (
        R"(I meant to move .+ out to the (left|right) and it is (sitting where you put it, so I left it alone|still sitting in the middle))"
        R"(|on [0-9]+ tracks? I planned more tone moves than the tone engine can hold, so some of them are not in the sound \(worst is .+, [0-9]+ missing\))"
        R"(|the compressor I set on .+ is barely doing any of that work)"
        R"(|I put .+ in a room and none of that room is in the sound)"
        R"(|I gave .+ an echo and none of it is in the sound)"
        R"(|I meant to close .+ down between the hits and it is left open)"
        R"(|.+ is drowning in its own room - the recording is dry between the hits and the mix is not - and the space knob is yours, so I left it)"
        R"(|.+ has come out far quieter than it was recorded, deeper than any seat in the book calls for)"
        R"(|the lead vocal is buried under the band and I could not lift it any further)"
        R"(|the whole mix came out quieter than this engineer's records are)"
        R"(|the mix ran hotter than the output can take and the last gate held it back)"
        R"(|.+ sits [0-9]+\.[0-9] dB (under|over) where I meant to seat it, and its volume is yours, so I left it)"
        R"(|.+ still sits [0-9]+\.[0-9] dB (under|over) where I meant to seat it and I could not move it any further)");
    const auto note = juce::String (finishNote).trim().trimCharactersAtEnd (". ").toStdString();
    return std::regex_match (s, issues) || (! note.empty() && s == note);
}

TEST_F (PlantedSong, TheAuditSpeaksInItsSentencesAndItsFixesShow)
{
    ASSERT_EQ (shared->fullErr, "");
    const int rounds = (int) num (full(), "auditRounds", 0);
    ASSERT_GE (rounds, 1);
    EXPECT_LE (rounds, 3) << "at most two relistens for moved pans";
    for (int round = 1; round <= rounds; ++round)
    {
        const std::string k = "audit" + std::to_string (round);
        std::vector<std::string> fixes, issues;
        for (int i = 0; i < (int) num (full(), k + ".fixes", 0); ++i)
            fixes.push_back (text (full(), k + ".fix." + std::to_string (i)));
        for (int i = 0; i < (int) num (full(), k + ".issues", 0); ++i)
            issues.push_back (text (full(), k + ".issue." + std::to_string (i)));
        std::printf ("[planted song] audit %d: %s\n", round, text (full(), k + ".report").c_str());
        std::string expected;
        if (fixes.empty() && issues.empty())
            expected = "I listened back to my own mix. Nothing to fix.";
        else
        {
            expected = "I listened back. ";
            for (size_t i = 0; i < fixes.size(); ++i)
                expected += fixes[i] + (i + 1 < fixes.size() ? ", " : ". ");
            for (size_t i = 0; i < issues.size(); ++i)
                expected += issues[i] + (i + 1 < issues.size() ? ". " : ".");
            expected = juce::String (expected).trim().toStdString();
        }
        EXPECT_EQ (text (full(), k + ".report"), expected);
        for (const auto& f : fixes)
        {
            EXPECT_TRUE (isAuditFix (f)) << f;
            std::smatch m;
            if (std::regex_match (f, m, std::regex ("moved (.+) to where I said it should stand")))
            {
                EXPECT_LE (std::abs (num (full(), k + ".dial." + m[1].str()) - num (full(), k + ".P." + m[1].str())), 0.12)
                    << "the pan of " << m[1] << " is on its dial";
            }
            if (std::regex_match (f, m, std::regex ("pulled the wash off (.+)")))
            {
                EXPECT_GE (num (full(), k + ".sendTrim." + m[1].str()), 2.0) << m[1];
            }
            if (std::regex_match (f, m, std::regex ("(brought up|pulled down) (.+) by ([0-9.]+) dB")))
            {
                // The lane's own trim holds the move (its sign the fix's word).
                const double trim = num (full(), k + ".laneTrim." + m[2].str());
                EXPECT_GE ((m[1].str() == "brought up" ? trim : -trim), std::atof (m[3].str().c_str()) - 0.05) << f;
            }
            if (std::regex_match (f, m, std::regex ("put back what the (.+) group was swallowing")))
            {
                EXPECT_GT (num (full(), k + ".busTrim." + m[1].str()), 0.0) << m[1];
            }
        }
        for (const auto& i : issues)
            EXPECT_TRUE (isAuditIssue (i, text (full(), k + ".finish"))) << i;
        if (round < rounds)
        {
            EXPECT_EQ (num (full(), k + ".wantsRelisten"), 1.0);
        }
    }
}

TEST_F (PlantedSong, TheGroupingReportMatchesTheRoutingReadBack)
{
    ASSERT_EQ (shared->fullErr, "");
    const std::string report = text (full(), "grouping");
    std::printf ("[planted song] grouping: %s\n", report.c_str());
    std::map<std::string, int> onBus;
    int total = 0;
    for (const auto& st : song().stems)
    {
        const auto bus = text (full(), "route." + st.lane);
        ASSERT_FALSE (bus.empty()) << st.lane;
        if (bus != "master")
        {
            ++onBus[juce::String (bus).toLowerCase().toStdString()];
            ++total;
        }
    }
    std::map<std::string, int> said;
    std::smatch m;
    ASSERT_TRUE (std::regex_match (report, m, std::regex (R"(Grouped ([0-9]+) of ([0-9]+) stems(: ([^.]*)\.(  Left out: .*\.)?|\.  .*))")));
    EXPECT_EQ (std::atoi (m[1].str().c_str()), total);
    EXPECT_EQ (num (full(), "grouped"), total);
    EXPECT_GT (total, 0) << "three instruments make a bus in this book";
    const std::string moves = m[4].str();
    const std::regex move ("([0-9]+) into the ([^,]+)");
    for (std::sregex_iterator it (moves.begin(), moves.end(), move), end; it != end; ++it)
        said[(*it)[2].str()] += std::atoi ((*it)[1].str().c_str());
    EXPECT_EQ (said, onBus);
    EXPECT_EQ (text (full(), "route.Lead Vox"), "master") << "a lead vocal is never grouped";
    EXPECT_EQ (text (full(), "route.Bass DI"), "master") << "nor a bass";
}

TEST_F (PlantedSong, MixedStemsAgainstTheUnmasteredMixAndMasteredStemsUnderTheCeiling)
{
    ASSERT_EQ (shared->fullErr, "");
    {
        const auto mix = wav (text (full(), "unmastered2"));
        ASSERT_EQ (mix.size(), 2u);
        Channels sum (2, std::vector<float> (mix[0].size(), 0.0f));
        for (const auto& name : playing())
        {
            const auto stem = wav (text (full(), "mixedStems2") + "/" + name + ".wav");
            ASSERT_EQ (stem.size(), 2u) << name;
            ASSERT_EQ (stem[0].size(), mix[0].size()) << name << ": (song + tail) x rate frames";
            for (int c = 0; c < 2; ++c)
                for (size_t i = 0; i < mix[0].size(); ++i)
                    sum[(size_t) c][i] += stem[(size_t) c][i];
        }
        double res = 0.0, ref = 0.0;
        for (int c = 0; c < 2; ++c)
            for (size_t i = 0; i < mix[0].size(); ++i)
            {
                res += std::pow ((double) sum[(size_t) c][i] - mix[(size_t) c][i], 2.0);
                ref += std::pow ((double) mix[(size_t) c][i], 2.0);
            }
        // Reported, not judged: a bus compresses each stem alone.
        std::printf ("[planted song] mixed stems summed against the unmastered mix: residual %.1f dB under the mix\n",
                     10.0 * std::log10 (res / ref + 1e-30));
    }
    for (const auto& name : playing())
    {
        double tp = 0.0;
        const auto stem = wav (text (full(), "masteredStems") + "/" + name + ".wav");
        ASSERT_EQ (stem.size(), 2u) << name;
        qvtest::referenceLufs (stem, 48000.0, &tp);
        std::printf ("[planted song] mastered stem %s: true peak %.2f dBTP\n", name.c_str(), tp);
        EXPECT_LE (tp, -0.2) << name;
    }
}

TEST_F (PlantedSong, ASecondStemsBounceGivesTheSameBytes)
{
    ASSERT_EQ (shared->fullErr, "");
    EXPECT_EQ (num (full(), "mixedStemsAgain.count"), 2.0);
    for (const char* name : { "Keys", "Lead Vox" })
        EXPECT_TRUE (sameBytes (text (full(), "mixedStems2") + "/" + name + ".wav", text (full(), "mixedStemsAgain") + "/" + name + ".wav"))
            << name;
}

TEST_F (PlantedSong, TheSavedSessionComesBackInAFreshProcess)
{
    ASSERT_EQ (shared->fullErr, "");
    ASSERT_EQ (shared->restoreErr, "");
    EXPECT_EQ (text (shared->restored, "restore.missing"), "");
    const int lanes = (int) num (full(), "saved.count", 0);
    ASSERT_GT (lanes, 0);
    EXPECT_EQ (num (shared->restored, "restored.count", 0), lanes);
    for (int i = 0; i < lanes; ++i)
        EXPECT_EQ (text (shared->restored, "restored." + std::to_string (i)), text (full(), "saved." + std::to_string (i)));
    const double before = qvtest::referenceLufs (wav (text (full(), "mix2")), 48000.0);
    const double after = qvtest::referenceLufs (wav (text (shared->restored, "restoredMix")), 48000.0);
    std::printf ("[planted song] bounce before saving %.2f LUFS, after restoring %.2f LUFS\n", before, after);
    EXPECT_NEAR (after, before, 0.5);
}

} // namespace
