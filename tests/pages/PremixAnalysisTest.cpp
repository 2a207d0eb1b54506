// The pre-mix listening pass against an independent reference: levels, the gate, the anchor,
// the targets and the clamps recomputed in plain Python from the same WAV files
// (tests/pages/premix_reference.py); tempo and key on rendered songs of known tempo and key;
// the file's form as Python reads it, then as the track processor and the studio read it; and
// hostile folders in a child with a memory cap.

#include "pages/PremixAnalysis.h"

#include "processor/PluginProcessor.h"
#include "studio/StudioEngine.h"
#include "rules/DataFiles.h"
#include "support/SongRenderer.h"
#include "support/StudioFakes.h"
#include "support/Subprocess.h"
#include "support/TempHome.h"
#include "support/WavFiles.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <thread>

#include <sys/resource.h>
#include <sys/stat.h>

namespace
{

using tandel::premix::SongAnalysis;

constexpr double pi = 3.14159265358979323846;

/** A stem written for a case: `seconds` of a tone whose loud part sits at `levelDb` RMS (per
    channel), a stretch 26 dB under it (above the pass's gate), one 40 dB under it (below the
    gate) and silence, so an active level differs from the file's plain RMS. Stereo stems carry
    the tone on both sides a little apart in phase, so the channel mean matters. */
struct StemDef
{
    std::string file;
    int channels = 1;
    double rate = 48000.0;
    double seconds = 6.0;
    double levelDb = -20.0;   ///< loud part's RMS; below -200 writes silence
    double hz = 220.0;
};

std::vector<std::vector<float>> stemSignal (const StemDef& d)
{
    const auto n = (size_t) (d.seconds * d.rate);
    std::vector<std::vector<float>> ch ((size_t) d.channels, std::vector<float> (n, 0.0f));
    if (d.levelDb < -200.0)
        return ch;
    const double amp = std::sqrt (2.0) * std::pow (10.0, d.levelDb / 20.0);
    for (size_t i = 0; i < n; ++i)
    {
        const double t = (double) i / d.rate;
        const double part = t / d.seconds;
        const double env = part < 0.4 ? 1.0 : part < 0.6 ? 0.05 : part < 0.8 ? 0.01 : 0.0;
        for (int c = 0; c < d.channels; ++c)
            ch[(size_t) c][i] = (float) (amp * env * std::sin (2.0 * pi * d.hz * t + 0.3 * c));
    }
    return ch;
}

void rawFile (const std::string& path, const std::string& bytes)
{
    juce::File (path).replaceWithData (bytes.data(), bytes.size());
}

/** One folder of the table: the stems written, the files that are not audio at all, and how
    many stems the pass must read. */
struct FolderCase
{
    std::string label;
    std::vector<StemDef> stems;
    std::vector<std::pair<std::string, std::string>> junk;   ///< file name, bytes
    double durSec;                                           ///< the song length the pass must give
};

void PrintTo (const FolderCase& c, std::ostream* os) { *os << c.label; }

class PremixLevels : public qvtest::TempHome, public ::testing::WithParamInterface<FolderCase>
{
};

nlohmann::json pythonReference (const std::vector<std::string>& instruments, const std::vector<std::string>& files,
                                 const std::string& outDir)
{
    std::vector<std::string> argv { "/usr/bin/python3", std::string (QVTEST_PAGES_DIR) + "/premix_reference.py", "levels",
                                    nlohmann::json (instruments).dump() };
    argv.insert (argv.end(), files.begin(), files.end());
    const auto run = qvtest::runProgram (argv, 300000);
    EXPECT_EQ (run.exitCode, 0) << run.err;
    (void) outDir;
    return nlohmann::json::parse (run.out.empty() ? std::string ("{}") : run.out);
}

TEST_P (PremixLevels, MatchPythonFromTheSameFiles)
{
    const auto& c = GetParam();
    const auto dir = home() + "/song/";
    juce::File (dir).createDirectory();
    juce::Array<juce::File> list;
    std::vector<std::string> readable;
    for (const auto& s : c.stems)
    {
        ASSERT_TRUE (qvtest::writeWav (dir + s.file, stemSignal (s), s.rate, 16));
        list.add (juce::File (dir + s.file));
        readable.push_back (dir + s.file);
    }
    for (const auto& [name, bytes] : c.junk)
    {
        rawFile (dir + name, bytes);
        list.insert (0, juce::File (dir + name));   // unreadable files first: they must not fix the song rate
    }

    const auto song = tandel::premix::analyseStems (list);
    ASSERT_EQ (song.stems.size(), c.stems.size());
    std::vector<std::string> instruments;
    for (size_t i = 0; i < song.stems.size(); ++i)
    {
        EXPECT_EQ (song.stems[i].file.toStdString(), readable[i]);   // list order, full paths
        instruments.push_back (song.stems[i].instrument.toStdString());
    }
    EXPECT_NEAR (song.durSec, c.durSec, 1e-6);
    if (c.stems.empty())
    {
        EXPECT_FALSE (song.tempoFound);
        EXPECT_FALSE (song.keyFound);
        EXPECT_EQ (song.durSec, 0.0);
        return;
    }

    const auto ref = pythonReference (instruments, readable, home());
    ASSERT_TRUE (ref.contains ("stems"));
    EXPECT_NEAR (song.durSec, ref["durSec"].get<double>(), 1e-6);
    for (size_t i = 0; i < song.stems.size(); ++i)
    {
        const auto& r = ref["stems"][i];
        SCOPED_TRACE (c.stems[i].file + " (" + instruments[i] + ")");
        EXPECT_NEAR (song.stems[i].levelDb, r["levelDb"].get<double>(), 0.01);
        EXPECT_NEAR (song.stems[i].trimDb, r["trimDb"].get<double>(), 0.01);
        EXPECT_NEAR (song.stems[i].durationSec, r["durSec"].get<double>(), 1e-6);
        EXPECT_TRUE (std::isfinite (song.stems[i].levelDb));
    }
}

std::string textBytes() { return "this is not audio at all, only words in a file named like a stem"; }

INSTANTIATE_TEST_SUITE_P (
    Folders, PremixLevels,
    ::testing::Values (
        // The loudest vocal anchors; backing vocals, bass, kick and keys sit under it by table.
        FolderCase { "vocal_anchor",
                     { { "Lead Vocal.wav", 2, 48000, 6, -18, 220 }, { "Backing Vocals.wav", 1, 48000, 6, -24, 330 },
                       { "Bass.wav", 1, 48000, 6, -12, 55 }, { "Kick.wav", 1, 48000, 6, -10, 60 },
                       { "Piano.wav", 2, 48000, 6, -22, 262 }, { "Shaker.wav", 1, 48000, 6, -300, 0 } },
                     {}, 6.0 },
        // No vocal: the loudest stem anchors, so its trim is its own target.
        FolderCase { "no_vocal",
                     { { "Bass.wav", 1, 48000, 5, -14, 55 }, { "Guitar.wav", 2, 48000, 5, -20, 196 },
                       { "Pad.wav", 1, 48000, 5, -30, 440 } },
                     {}, 5.0 },
        // Trims of -18 and +19 dB are held at -9 and +9.
        FolderCase { "clamped",
                     { { "Vocal.wav", 1, 48000, 4, -20, 220 }, { "Bass.wav", 1, 48000, 4, -5, 55 },
                       { "Pad.wav", 1, 48000, 4, -45, 440 } },
                     {}, 4.0 },
        // A 44.1 kHz stem among 48 kHz ones still gets its level.
        FolderCase { "mixed_rates",
                     { { "Vocal.wav", 1, 48000, 5, -16, 220 }, { "Keys.wav", 2, 44100, 7, -21, 262 } }, {}, 7.0 },
        // A 10-minute stem is heard for its first 480 s.
        FolderCase { "ten_minutes",
                     { { "Vocal.wav", 1, 8000, 10, -16, 220 }, { "Pad.wav", 1, 8000, 600, -26, 440 } }, {}, 480.0 },
        // Files that are no audio are skipped (and do not fix the song rate).
        FolderCase { "unreadable_skipped",
                     { { "Vocal.wav", 1, 44100, 5, -16, 220 }, { "Bass.wav", 1, 44100, 5, -13, 55 } },
                     { { "Broken.wav", textBytes() }, { "Empty.wav", "" }, { "Liar.wav", qvtest::wavHeader (4000000000u, 4800, 9600) } },
                     5.0 },
        // Nothing readable: no stems, no tempo, no key, no length.
        FolderCase { "none_readable", {}, { { "Broken.wav", textBytes() }, { "Empty.wav", "" } }, 0.0 }));

//==============================================================================
// Tempo and key: a click track of 5 s cannot fill the tempo ring (512 blocks of 512 samples
// are 5.46 s at 48 kHz); drums and quiet stems never vote on the key.

std::vector<float> chord (double rate, double seconds, double levelDb, std::initializer_list<double> midiNotes)
{
    std::vector<float> x ((size_t) (rate * seconds), 0.0f);
    const double amp = std::pow (10.0, levelDb / 20.0) / std::sqrt ((double) midiNotes.size());
    for (double m : midiNotes)
    {
        const double hz = 440.0 * std::pow (2.0, (m - 69.0) / 12.0);
        for (int h = 1; h <= 4; ++h)
            for (size_t i = 0; i < x.size(); ++i)
                x[i] += (float) (amp / h * std::sin (2.0 * pi * hz * h * (double) i / rate));
    }
    return x;
}

std::vector<float> clicks (double rate, double seconds, double bpm)
{
    std::vector<float> x ((size_t) (rate * seconds), 0.0f);
    const auto period = (size_t) (rate * 60.0 / bpm);
    for (size_t start = 0; start < x.size(); start += period)
        for (size_t i = 0; i < 2400 && start + i < x.size(); ++i)
            x[start + i] = (float) (0.8 * std::exp (-(double) i / 300.0) * std::sin (2.0 * pi * 80.0 * (double) i / rate));
    return x;
}

class PremixSong : public qvtest::TempHome
{
protected:
    juce::File write (const std::string& name, const std::vector<float>& mono, double rate)
    {
        const auto path = home() + "/" + name;
        EXPECT_TRUE (qvtest::writeWav (path, { mono }, rate, 24));
        return juce::File (path);
    }
};

TEST_F (PremixSong, UnderFiveAndAHalfSecondsHasNoTempo)
{
    const auto song = tandel::premix::analyseStems ({ write ("Kick.wav", clicks (48000, 5.0, 120), 48000) });
    EXPECT_FALSE (song.tempoFound);
    EXPECT_TRUE (tandel::premix::reportText (song).contains ("tempo unclear"));
    // The same clicks for 20 s give the tempo.
    const auto longer = tandel::premix::analyseStems ({ write ("Kick.wav", clicks (48000, 20.0, 120), 48000) });
    ASSERT_TRUE (longer.tempoFound);
    EXPECT_NEAR (longer.bpm, 120.0, 1.5);
}

/** I IV V I in C, each chord `seconds` long, at `levelDb`. */
std::vector<float> cadenceInC (double rate, double seconds, double levelDb)
{
    std::vector<float> x;
    for (const auto& notes : { std::initializer_list<double> { 48, 60, 64, 67 }, { 53, 60, 65, 69 }, { 55, 59, 62, 67 },
                               { 48, 60, 64, 67 } })
    {
        const auto c = chord (rate, seconds, levelDb, notes);
        x.insert (x.end(), c.begin(), c.end());
    }
    return x;
}

TEST_F (PremixSong, DrumsAndQuietStemsAddNoKey)
{
    const auto cMajor = cadenceInC (48000, 3.0, -20);
    // A pitched drum stem and a piano at -70 dB: nothing votes.
    const auto silent = tandel::premix::analyseStems ({ write ("Drum Bus.wav", cMajor, 48000),
                                                        write ("Piano.wav", cadenceInC (48000, 3.0, -70), 48000) });
    ASSERT_EQ (silent.stems.size(), 2u);
    EXPECT_EQ (silent.stems[0].instrument, "drums");
    EXPECT_LE (silent.stems[1].levelDb, -60.0f);
    EXPECT_FALSE (silent.keyFound);
    EXPECT_EQ (silent.keyName(), "");
    // The same chord on a piano at -20 dB names C major.
    const auto heard = tandel::premix::analyseStems ({ write ("Piano.wav", cMajor, 48000) });
    ASSERT_TRUE (heard.keyFound);
    EXPECT_EQ (heard.keyRoot, 0);
    EXPECT_FALSE (heard.keyMinor);
    EXPECT_EQ (heard.keyName(), "C major");
}

//==============================================================================
// Rendered songs of known tempo and key, written as a band's stems.

class PremixRenderedSong : public qvtest::TempHome, public ::testing::WithParamInterface<qvtest::SongSpec>
{
};

TEST_P (PremixRenderedSong, TempoAndKeyAsWritten)
{
    if (! qvtest::songRendererAvailable())
        GTEST_SKIP() << "fluidsynth or the General MIDI sound font is missing (scripts/setup.sh installs them)";
    const auto spec = GetParam();
    std::string error;
    const auto stems = qvtest::renderSong (spec, error);
    ASSERT_FALSE (stems.empty()) << error;
    juce::Array<juce::File> list;
    for (const auto& [name, x] : std::vector<std::pair<std::string, const std::vector<float>*>> {
             { "Kick", &stems.kick }, { "Drums", &stems.drums }, { "Bass", &stems.bass },
             { "Keys", &stems.keys }, { "Pad", &stems.pad }, { "Lead Vocal", &stems.melody } })
    {
        const auto path = home() + "/" + name + ".wav";
        ASSERT_TRUE (qvtest::writeWav (path, { *x }, stems.sampleRateHz, 24));
        list.add (juce::File (path));
    }
    const auto song = tandel::premix::analyseStems (list);
    std::printf ("[ measured ] %s: %.2f BPM (confidence %.2f), %s\n", spec.label().c_str(), song.bpm, song.bpmConfidence,
                 song.keyName().toRawUTF8());
    ASSERT_TRUE (song.tempoFound);
    // The song-wide envelope is the stems' summed block power, as the file documents it: a
    // half-time groove or a kick on 1 and 3 can lock on half or twice the written tempo (34 of
    // 55 rendered songs exact, the rest an octave off; measured with the detection sets).
    const double ratio = song.bpm / spec.bpm;
    const double off = std::min ({ std::abs (ratio - 1.0), std::abs (ratio - 0.5) * 2.0, std::abs (ratio - 2.0) / 2.0 });
    EXPECT_LT (off, 0.02) << "neither the tempo nor an octave of it";
    ASSERT_TRUE (song.keyFound);
    EXPECT_EQ (song.keyRoot, spec.tonic);
    EXPECT_EQ (song.keyMinor, spec.minor);
}

INSTANTIATE_TEST_SUITE_P (Songs, PremixRenderedSong, ::testing::ValuesIn (qvtest::songsForTests()));

//==============================================================================
// The file: written by the page's pass, read by Python (order, CR LF, no BOM), then by a
// track processor named like a stem and by the trims it takes.

TEST_F (PremixSong, FileReadsInPythonAndInTheProcessor)
{
    const auto vocal = write ("Lead Vocal.wav", chord (48000, 8.0, -18, { 57, 60, 64 }), 48000);
    const auto bass = write ("Bass.wav", chord (48000, 8.0, -22, { 33 }), 48000);   // a trim inside +-9
    const auto song = tandel::premix::analyseStems ({ vocal, bass });
    ASSERT_EQ (song.stems.size(), 2u);
    const auto file = tandel::files::dataFolderCreated().getChildFile ("premix.json");
    ASSERT_TRUE (tandel::files::replaceWithText (file, tandel::premix::premixJson (song, juce::Time::getCurrentTime().toISO8601 (true))));

    const auto run = qvtest::runProgram ({ "/usr/bin/python3", std::string (QVTEST_PAGES_DIR) + "/premix_reference.py", "file",
                                           file.getFullPathName().toStdString() },
                                         60000);
    ASSERT_EQ (run.exitCode, 0) << run.err;
    const auto form = nlohmann::json::parse (run.out);
    EXPECT_FALSE (form["bom"].get<bool>());
    EXPECT_EQ (form["bareLf"].get<int>(), 0);
    EXPECT_EQ (form["keys"], nlohmann::json ({ "song", "stems", "stamp" }));
    EXPECT_EQ (form["songKeys"], nlohmann::json ({ "bpm", "bpmConfidence", "keyRoot", "keyMinor", "keyName", "durSec" }));
    EXPECT_EQ (form["stemKeys"], nlohmann::json ({ "file", "name", "instrument", "levelDb", "trimDb" }));

    // The processor on a track named like the bass stem takes the bass's trim.
    juce::ScopedJuceInitialiser_GUI gui;
    TandelAudioProcessor processor;
    processor.trackName = "bass";
    processor.refreshPremixTrim();
    EXPECT_NEAR (processor.premixTrimDb, song.stems[1].trimDb, 1e-4);
    EXPECT_NEAR (song.stems[1].trimDb, -3.0f + song.stems[0].levelDb - song.stems[1].levelDb, 1e-4);

    // The studio opening the same folder knows the song from the stems' full paths.
    tandel::StudioEngine engine;
    engine.makeProcessor = [] { return std::make_unique<qvtest::PassThroughStrip>(); };
    juce::String note;
    ASSERT_EQ (engine.loadFolder (juce::File (home()), note), 2) << note;
    EXPECT_TRUE (engine.premixKnowsThisSong());
    const auto other = tandel::premix::analyseStems ({ vocal });
    ASSERT_TRUE (tandel::files::replaceWithText (file, tandel::premix::premixJson (other, "now")));
    EXPECT_TRUE (engine.premixKnowsThisSong()) << "one of two stems known is half";
    ASSERT_TRUE (tandel::files::replaceWithText (file, tandel::premix::premixJson (tandel::premix::SongAnalysis {}, "now")));
    EXPECT_FALSE (engine.premixKnowsThisSong());
}

//==============================================================================
// Hostile folders, in a child whose address space is capped: a FIFO named like a stem, a
// 0-byte file, a 4 GHz header, a 64-channel header whose length lies, NaN floats, and a folder
// removed while the pass reads it. The pass must end, hold little memory and skip what it
// cannot read; NaN samples count as 0.

QVTEST_CHILD (premixHostileFolder)
{
   #if ! defined (__SANITIZE_ADDRESS__) && ! defined (__SANITIZE_THREAD__)
    const rlimit cap { 2ull << 30, 2ull << 30 };
    ::setrlimit (RLIMIT_AS, &cap);
   #endif
    const auto dir = qvtest::makeTempDir ("premix-hostile");
    const auto at = [&dir] (const char* name) { return juce::File (dir + "/" + name); };
    if (::mkfifo ((dir + "/Fifo.wav").c_str(), 0600) != 0)
        return 10;
    rawFile (dir + "/Empty.wav", "");
    rawFile (dir + "/FourGhz.wav", qvtest::wavHeader (4000000000u, 4800, 9600));
    rawFile (dir + "/Many.wav", qvtest::wavHeader (48000, 2000000000u, 96000, 64));
    std::vector<float> withNan (48000 * 3, 0.1f);
    for (size_t i = 0; i < withNan.size(); i += 997)
        withNan[i] = std::numeric_limits<float>::quiet_NaN();
    if (! qvtest::writeWav (dir + "/Vocal.wav", { withNan }, 48000, 32))
        return 11;

    const juce::Array<juce::File> list { at ("Fifo.wav"), at ("Empty.wav"), at ("FourGhz.wav"), at ("Many.wav"), at ("Vocal.wav") };
    const auto song = tandel::premix::analyseStems (list);
    int code = 0;
    if (song.stems.size() != 2)   // the vocal, and the 64-channel file cut to what its bytes hold
        code = 12;
    for (const auto& s : song.stems)
        if (! std::isfinite (s.levelDb) || ! std::isfinite (s.trimDb))
            code = 13;
    const auto json = tandel::premix::premixJson (song, "now");
    if (json.containsIgnoreCase ("nan") || json.containsIgnoreCase ("inf"))
        code = 14;
    if (! song.stems.empty() && std::abs (song.stems.back().levelDb - (float) (20.0 * std::log10 (0.1))) > 0.05f)
        code = 15;

    // A folder taken away while the pass reads it: the pass ends with what it had.
    const auto gone = qvtest::makeTempDir ("premix-gone");
    juce::Array<juce::File> many;
    for (int i = 0; i < 12; ++i)
    {
        const auto path = gone + "/Keys " + std::to_string (i) + ".wav";
        if (! qvtest::writeWav (path, { std::vector<float> (48000 * 20, 0.2f) }, 48000, 16))
            return 16;
        many.add (juce::File (path));
    }
    std::thread remover ([gone] { std::this_thread::sleep_for (std::chrono::milliseconds (30)); qvtest::removeTree (gone); });
    const auto partial = tandel::premix::analyseStems (many);
    remover.join();
    if (partial.stems.size() > 12)
        code = 17;
    qvtest::removeTree (dir);
    return code;
}

TEST (PremixHostile, FolderOfBadFilesEndsInBoundedMemory)
{
    const auto outcome = qvtest::runChildWithin ("premixHostileFolder", 120000);
    EXPECT_TRUE (outcome.ok()) << qvtest::describe (outcome);
}

} // namespace

//==============================================================================
// Stem names that are not UTF-8 text on disk (a lone surrogate's bytes, a code point past
// U+10FFFF, an overlong form, Latin-1) and a name of 250 bytes beside an ordinary vocal: the
// file the pass writes still reads in the processors, whose vocal keeps its trim. The first two
// were written as "\ud800" and "\udfbf\udfff", which no reader of the file takes: every
// processor lost its trim.
TEST_F (PremixSong, NamesThatAreNotUtf8KeepTheFileReadable)
{
    for (const std::string odd : { std::string ("Bass \xed\xa0\x80"), std::string ("Bass \xf7\xbf\xbf\xbf"), std::string ("Bass \xc0\xaf"),
                                   std::string ("Bass \xe4"), std::string ("Bass ") + std::string (240, 'b') })
    {
        const auto vocal = write ("Lead Vocal.wav", chord (48000, 6.0, -18, { 57, 60, 64 }), 48000);
        write ("plain.wav", chord (48000, 6.0, -22, { 33 }), 48000);
        ASSERT_EQ (::rename ((home() + "/plain.wav").c_str(), (home() + "/" + odd + ".wav").c_str()), 0);
        juce::Array<juce::File> files;
        for (const auto& e : juce::RangedDirectoryIterator (juce::File (home()), false, "*.wav"))
            files.add (e.getFile());
        const auto song = tandel::premix::analyseStems (files);
        const auto file = tandel::files::dataFolderCreated().getChildFile ("premix.json");
        ASSERT_TRUE (tandel::files::replaceWithText (file, tandel::premix::premixJson (song, "now")));
        juce::ScopedJuceInitialiser_GUI gui;
        TandelAudioProcessor processor;
        processor.trackName = "lead vocal";
        processor.refreshPremixTrim();
        EXPECT_GT (processor.premixTrimDb, -100.0f) << "[" << odd << "] " << song.stems.size() << " stems";
        for (const auto& stem : song.stems)
            if (stem.name.startsWith ("Bass"))   // (the overlong form reads as a '/' and names no bass)
            {
                processor.trackName = "bass";
                processor.refreshPremixTrim();
                EXPECT_NEAR (processor.premixTrimDb, stem.trimDb, 1e-4) << "[" << odd << "] the odd stem's own trim: " << stem.name;
            }
        ::unlink ((home() + "/" + odd + ".wav").c_str());
        vocal.deleteFile();
    }
}
